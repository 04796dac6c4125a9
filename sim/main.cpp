// board-sim: boots a boot ELF file on the simulated board, the way the board's
// boot loader would, and shows what the board's serial line receives.
//
// Console bytes go to stdout, raw and as they arrive; the closing summary and
// the optional reports go to stderr, so stdout is exactly the line's traffic.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <sys/stat.h>

#include "board.h"
#include "elf_file.h"

using namespace boardsim;

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: board-sim [options] BOOT.elf\n"
                 "  --link-elf FILE     loader image linked at its link address (default: BOOT.link.elf if present)\n"
                 "  --link-addr ADDR    link address to instrument without a link ELF (default 0x81800000)\n"
                 "  --start ADDR        place the segment and enter there instead of at p_vaddr\n"
                 "  --a0..--a3 VALUE    boot loader arguments (default 0x00000003 0x83F00000 0x83F00100 0x04000000)\n"
                 "  --ram-mib N         RAM size (default 64)\n"
                 "  --budget N          stop after N instructions (default: unlimited)\n"
                 "  --stop-at-handoff   stop when the kernel entry is reached\n"
                 "  --events            report CP0, cache and sync events\n"
                 "  --stats             report instruction counts, speed and the per-function profile\n");
}

// Base 0 lets strtoull take decimal, 0x hex and leading-zero octal, so "010" is 8. Success needs
// the whole string consumed: "12k" fails on *end and "" on *s. errno is cleared first because
// strtoull sets it on overflow but does not reset it on success. out is written even on failure.
bool parse_u64(const char* s, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(s, &end, 0);
    return errno == 0 && end && *end == 0 && *s;
}

bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The totals come from the board's counters and the lines below them from its event log, so the
// details need log_cache_events to have been on during the run.
void print_events(const Board& b) {
    std::fprintf(stderr, "board-sim: events: %" PRIu64 " mfc0, %" PRIu64 " mtc0, %" PRIu64 " cache, %" PRIu64
                         " sync, %" PRIu64 " ehb, %" PRIu64 " UART reads, %" PRIu64 " UART writes\n",
                 b.event_count(EventKind::Mfc0), b.event_count(EventKind::Mtc0), b.event_count(EventKind::Cache),
                 b.event_count(EventKind::Sync), b.event_count(EventKind::Ehb), b.event_count(EventKind::UartRead),
                 b.event_count(EventKind::UartWrite));
    // CP0 moves, sync and ehb one per line; cache operations folded into runs
    // of one op over consecutive lines.
    struct Run {
        uint8_t op;
        uint32_t first, last, pc;
        uint64_t n;
    };
    std::vector<Run> open;  // one per op, so interleaved D/I pairs fold too
    // Prints a run but leaves it in the list; the caller has to remove it.
    auto flush = [&](const Run& r) {
        std::fprintf(stderr, "  cache op 0x%02x x%" PRIu64 " 0x%08x..0x%08x (pc 0x%08x)\n", r.op, r.n, r.first,
                     r.last, r.pc);
    };
    auto flush_all = [&] {
        for (const Run& r : open) flush(r);
        open.clear();
    };
    for (const Event& e : b.events()) {
        switch (e.kind) {
        case EventKind::Cache: {
            auto it = std::find_if(open.begin(), open.end(), [&](const Run& r) { return r.op == e.op; });
            // A run grows only while the same instruction moves on by one 32-byte line. From
            // 0x80001000, an event at 0x80001020 extends it to n = 2; one at 0x80001060 leaves a
            // gap and starts a new run, as does a different pc.
            if (it != open.end() && it->pc == e.pc && e.address == it->last + 32) {
                it->last = e.address;
                ++it->n;
            } else {
                if (it != open.end()) {
                    flush(*it);
                    // Removing the old run before adding the new one keeps at most one run per op,
                    // which the find_if above relies on.
                    open.erase(it);
                }
                open.push_back(Run{e.op, e.address, e.address, e.pc, 1});
            }
            break;
        }
        case EventKind::Mfc0:
        case EventKind::Mtc0:
            // Pending cache runs are printed first, so that the output keeps them ahead of the CP0
            // move that followed them.
            flush_all();
            std::fprintf(stderr, "  0x%08x %s $%u,%u = 0x%08x\n", e.pc, event_kind_name(e.kind), e.reg, e.sel,
                         e.value);
            break;
        case EventKind::Sync:
        case EventKind::Ehb:
            flush_all();
            std::fprintf(stderr, "  0x%08x %s\n", e.pc, event_kind_name(e.kind));
            break;
        // UART accesses appear only in the totals.
        default: break;
        }
    }
    flush_all();
}

}  // namespace

// Parses the options, loads and instruments the image, runs it up to the hand-off and, unless told
// to stop there, beyond it. Exit status is 0 for a halt or a requested hand-off stop, 1 for other
// stops, and 2 for bad usage or an exception.
int main(int argc, char** argv) {
    std::string boot, link;
    uint32_t link_addr = 0x81800000;
    std::optional<uint32_t> start;
    std::array<uint32_t, 4> args = {0x00000003, 0x83F00000, 0x83F00100, 0x04000000};
    Options opt;
    bool stop_at_handoff = false, events = false, stats = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the argument after the current option by advancing the loop's own i, so the
        // number is not parsed again as an option. A missing or malformed number ends the program
        // with status 2.
        auto value = [&](uint64_t& v) {
            if (i + 1 >= argc || !parse_u64(argv[i + 1], v)) {
                std::fprintf(stderr, "board-sim: %s needs a number\n", a.c_str());
                std::exit(2);
            }
            ++i;
        };
        uint64_t v = 0;
        // A trailing --link-elf with no file name fails this test, matches no later branch and
        // ends in the usage text.
        if (a == "--link-elf" && i + 1 < argc) link = argv[++i];
        else if (a == "--link-addr") { value(v); link_addr = uint32_t(v); }
        else if (a == "--start") { value(v); start = uint32_t(v); }
        else if (a.size() == 4 && a.compare(0, 3, "--a") == 0 && a[3] >= '0' && a[3] <= '3') { value(v); args[size_t(a[3] - '0')] = uint32_t(v); }
        else if (a == "--ram-mib") { value(v); opt.ram_size = uint32_t(v << 20); }
        else if (a == "--budget") { value(v); opt.budget = v; }
        else if (a == "--stop-at-handoff") stop_at_handoff = true;
        else if (a == "--events") events = true;
        else if (a == "--stats") stats = true;
        else if (a == "-h" || a == "--help") { usage(); return 0; }
        else if (!a.empty() && a[0] != '-' && boot.empty()) boot = a;
        else { usage(); return 2; }
    }
    if (boot.empty()) { usage(); return 2; }
    // An explicit --link-elf takes precedence over the guess. Otherwise "fw.elf" leads to
    // "fw.link.elf", which is used only if it is a regular file; without it the run goes on with
    // no symbols.
    if (link.empty() && boot.size() > 4 && boot.compare(boot.size() - 4, 4, ".elf") == 0) {
        const std::string guess = boot.substr(0, boot.size() - 4) + ".link.elf";
        if (file_exists(guess)) link = guess;
    }
    // Events are only printed as a summary; without --events, folding a
    // million cache operations into the log would be wasted memory.
    opt.log_cache_events = events;

    try {
        // The board takes its options by value, so they must all be settled by now.
        Board b(opt);
        // Loading comes before instrumentation: the scan reads instruction words from RAM, and the
        // returned start address is one of the places to hook.
        const uint32_t entry = b.load_boot_elf(boot, start, args);
        if (!link.empty()) {
            // Only the symbols and the code range are wanted here. The boot image is already in
            // RAM, so the link ELF's sections are not written.
            b.load_link_elf(link, /*place=*/false);
            b.instrument_loader(entry);
            if (stats) b.add_function_profile_ranges();
        } else {
            // Without the link's symbols, the loader's code is taken to be
            // within the image's first 16 KiB.
            const ElfFile f = ElfFile::read(boot);
            // A segment shorter than 16 KiB limits the scan to its own length: a filesz of 0x2000
            // gives 8192 bytes.
            const uint32_t size = std::min<uint32_t>(16384, f.load_segments.front().filesz);
            // The same offsets are hooked at both bases, since the code may run where it was
            // placed or at its link address. Offset 0x100 is hooked at entry + 0x100 and, by
            // default, at 0x81800100.
            b.instrument(0, size, {entry, link_addr});
        }
        b.on_console([](uint8_t c) {
            std::fputc(c, stdout);
            // Flushing after each byte makes partial lines and prompts show up at once.
            std::fflush(stdout);
        });

        const auto t0 = std::chrono::steady_clock::now();
        StopInfo s = b.run();
        bool handed_off = false;
        if (s.kind == StopKind::Handoff) {
            handed_off = true;
            std::fprintf(stderr, "\nboard-sim: hand-off to 0x%08x after %" PRIu64
                                 " instructions; a0=0x%08x a1=0x%08x a2=0x%08x a3=0x%08x sp=0x%08x t9=0x%08x ra=0x%08x\n",
                         s.pc, s.instructions, s.r(reg::a0), s.r(reg::a1), s.r(reg::a2), s.r(reg::a3), s.r(reg::sp),
                         s.r(reg::t9), s.r(reg::ra));
            if (!stop_at_handoff) {
                const uint64_t used = s.instructions;
                // The budget covers both runs together: with 1000 allowed and 400 used before the
                // hand-off, the second run gets 600. When nothing is left, run() must not be
                // called with the remainder, because a budget of 0 means unlimited.
                s = opt.budget ? (used < opt.budget ? b.run(opt.budget - used) : s) : b.run(0);
                // With the budget used up exactly at the hand-off, no second run took place and s
                // still says Handoff. Relabelling it makes the summary and the exit status report
                // the budget stop.
                if (opt.budget && used >= opt.budget) s.kind = StopKind::Budget;
            }
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // When the hand-off was the requested end, its own line has already reported the stop.
        if (!(handed_off && stop_at_handoff)) std::fprintf(stderr, "%sboard-sim: %s\n", handed_off ? "" : "\n", s.describe().c_str());

        if (events) print_events(b);
        if (stats) {
            std::fprintf(stderr, "board-sim: %" PRIu64 " instructions in %.3f s, %.1f million per second\n",
                         b.instructions(), secs, secs > 0 ? double(b.instructions()) / secs / 1e6 : 0.0);
            for (const auto& [name, n] : b.profile())
                if (n) std::fprintf(stderr, "  %-24s %12" PRIu64 "\n", name.c_str(), n);
            // Without profile ranges, "(elsewhere)" would have nothing to be compared with, so it
            // is left out.
            if (!b.profile().empty())
                std::fprintf(stderr, "  %-24s %12" PRIu64 "\n", "(elsewhere)", b.profile_unattributed());
        }
        // Handoff gets this far only with --stop-at-handoff; otherwise the second run or the
        // budget relabelling has replaced it.
        switch (s.kind) {
        case StopKind::Halt: return 0;
        case StopKind::Handoff: return 0;
        default: return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "board-sim: %s\n", e.what());
        return 2;
    }
}
