// Whole-boot benchmark on the simulated board: the p2 corpus input (15,931,149 bytes of real
// MIPS files) built into an image with the build's own tools and booted from the boot ELF.
// Prints the instructions spent in each phase, the simulator's wall time, and the image's bytes
// before the payload. Numbers only; nothing is asserted.
//
//   boot_bench CORPUS_DIR
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "board.h"
#include "image_builder.h"

using namespace boardsim;
using namespace testsupport;

// Runs build, boot and report in that order, and each phase needs the one before: the addresses
// come from the link ELF, the profile ranges must be set up before the run, and the counts mean
// something only after a hand-off. Returns 2 for wrong usage, and 1 when the image cannot be built
// or the boot stops anywhere but at the hand-off.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: boot_bench CORPUS_DIR\n");
        return 2;
    }
    const std::string kernel = std::string(argv[1]) + "/p2.bin";
    ImagePaths img;
    try {
        img = build_image_from_kernel(kernel, "p2-bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boot_bench: %s\n", e.what());
        return 1;
    }

    Board b;
    b.load_link_elf(img.link_elf, false);
    const uint32_t link = b.symbol("LOADER_LINK_ADDR"), load = b.symbol("KERNEL_LOAD_ADDR");
    // This is a length, not an end address, because the start-up code is linked at
    // LOADER_LINK_ADDR but profiled at KERNEL_LOAD_ADDR.
    const uint32_t startup_size = b.symbol("__startup_end") - link;
    b.load_boot_elf(img.elf);
    b.instrument_loader(load);
    b.add_function_profile_ranges();
    b.add_profile_range("start-up", load, load + startup_size);  // it runs in the boot copy
    // The clock covers the simulated run alone, not building the image or loading the ELFs.
    const auto t0 = std::chrono::steady_clock::now();
    const StopInfo s = b.run(4'000'000'000ull);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s.kind != StopKind::Handoff) {
        std::fprintf(stderr, "boot_bench: no hand-off: %s\n", s.describe().c_str());
        return 1;
    }

    std::map<std::string, uint64_t> prof = b.profile();
    // Sums the named entries and removes them, so that the leftovers can be added up below. A name
    // absent from the profile adds 0 instead of failing, so a renamed function moves silently to
    // the "elsewhere" line.
    auto take = [&](std::initializer_list<const char*> names) {
        uint64_t n = 0;
        for (const char* name : names) {
            n += prof[name];
            prof.erase(name);
        }
        return n;
    };
    const uint64_t startup = take({"start-up"});
    const uint64_t decode = take({"decode_payload"});
    // The key is the mangled name of a function in an unnamed namespace. The noinline on
    // write_back_kernel keeps it a separate symbol with a count of its own.
    const uint64_t writeback = take({"_ZN12_GLOBAL__N_117write_back_kernelEv"});
    const uint64_t printing = take({"console_printf", "lp_Print", "format_number", "console_write", "uart_write_char",
                                    "_ZN12_GLOBAL__N_1L8overflowEv"});
    const uint64_t flow = take({"loader_run", "boot_flow", "payload_next_byte"});
    // This must follow every take call, since what is still in prof counts as unclaimed.
    uint64_t other = b.profile_unattributed();
    for (const auto& [name, n] : prof) other += n;
    const uint64_t total = s.run_instructions;
    const uint32_t size = 15931149;

    std::printf("whole boot of p2 (%u bytes) on the simulated board\n", size);
    std::printf("  %-28s %12llu\n", "start-up (copy + cache)", (unsigned long long)startup);
    std::printf("  %-28s %12llu  (%.2f per output byte)\n", "decode", (unsigned long long)decode, double(decode) / size);
    std::printf("  %-28s %12llu\n", "write-back", (unsigned long long)writeback);
    std::printf("  %-28s %12llu\n", "printing", (unsigned long long)printing);
    std::printf("  %-28s %12llu\n", "rest of the boot flow", (unsigned long long)flow);
    if (other) std::printf("  %-28s %12llu\n", "elsewhere", (unsigned long long)other);
    std::printf("  %-28s %12llu\n", "total", (unsigned long long)total);
    std::printf("  simulator wall time %.2f s (%.1f million instructions per second)\n", secs, total / secs / 1e6);
    const uint32_t msgs = b.symbol("__messages_start"), payload = b.symbol("PAYLOAD_START");
    // The three parts add up to payload - link. The subtractions are unsigned, so they rely on the
    // order link address, start-up end, messages, payload.
    std::printf("image bytes before the payload: %u (start-up %u, routines %u, messages %u)\n", payload - link,
                startup_size, msgs - link - startup_size, payload - msgs);
    return 0;
}
