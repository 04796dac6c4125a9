// The loader image's regions and the memory map that the link fixes, and the build's refusal of
// kernels and images that break the layout's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "image_builder.h"

using namespace testsupport;

namespace {

// The kernel must end below the loader's link address: 0x81800000 - 0x80060000 = 24772608 bytes,
// the figure the limit tests look for in error messages.
constexpr uint32_t kLink = 0x81800000, kLoad = 0x80060000, kMaxKernel = kLink - kLoad;

// Symbols of the linked ELF next to the raw image. An address turns into an image offset by
// subtracting kLink, and an unknown symbol name throws.
struct Layout {
    explicit Layout(const ImagePaths& img) : syms(elf_symbols(img.link_elf)), image(read_file(img.bin)) {}
    uint32_t operator[](const char* name) const { return syms.at(name); }
    std::map<std::string, uint32_t> syms;
    std::vector<uint8_t> image;
};

TEST(Layout, FixedAddressesAndVariables) {
    const Layout l(test_image());
    EXPECT_EQ(l["KERNEL_LOAD_ADDR"], kLoad);
    EXPECT_EQ(l["LOADER_LINK_ADDR"], kLink);
    EXPECT_EQ(l["UART_BASE"], 0xB8020000u);
    EXPECT_EQ(l["startup"], kLink);
    EXPECT_EQ(l["PAYLOAD_END"], kLink + l.image.size());
    EXPECT_EQ(l["LOADER_VARS_START"], (l["PAYLOAD_END"] + 31) & ~31u);
    EXPECT_EQ(l["LOADER_STACK_TOP"], l["LOADER_VARS_START"] + 32 + 8192);
    const char* vars[] = {"payload_remaining", "payload_cursor", "lzma_params", "kernel_size", "kernel_load_addr"};
    const uint32_t offsets[] = {0, 4, 8, 24, 28};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l[vars[i]], l["LOADER_VARS_START"] + offsets[i]) << vars[i];
}

TEST(Layout, MessageAreaThenPayload) {
    const Layout l(test_image());
    const struct { const char* sym; const char* text; } messages[] = {
        {"msg_empty", ""},
        {"msg_lp_print_fatal", "fatal error in lp_Print!"},
        {"msg_banner", "\n\nVelmora kernel loader for AR7XXX/AR9XXX\n"},
        {"msg_bad_properties", "Incorrect LZMA stream properties!\n"},
        {"msg_system_halted", "\nSystem halted!\n"},
        {"msg_decompressing", "Decompressing kernel... "},
        {"msg_done", "done!\n"},
        {"msg_failed", "failed, "},
        {"msg_data_error", "data error!\n"},
        {"msg_starting_kernel", "Starting kernel at %08x...\n\n"},
    };
    for (const auto& m : messages) {
        const uint32_t at = l[m.sym];
        EXPECT_EQ(at % 4, 0u) << m.sym;
        EXPECT_GE(at, l["__messages_start"]) << m.sym;
        EXPECT_LT(at, l["PAYLOAD_START"]) << m.sym;
        const char* s = reinterpret_cast<const char*>(&l.image.at(at - kLink));
        EXPECT_EQ(std::string(s), m.text) << m.sym;
    }
    // The second banner line is one line of our own, without a per-cent sign.
    const std::string banner2(reinterpret_cast<const char*>(&l.image.at(l["msg_banner2"] - kLink)));
    EXPECT_EQ(banner2.find('%'), std::string::npos);
    ASSERT_FALSE(banner2.empty());
    EXPECT_EQ(banner2.find('\n'), banner2.size() - 1);

    // Strings back to back at multiples of 4, zero bytes between, and the payload at the first
    // multiple of 4 after the last NUL.
    uint32_t pos = l["__messages_start"];
    while (pos < l["PAYLOAD_START"]) {
        ASSERT_EQ(pos % 4, 0u);
        const uint32_t nul = static_cast<uint32_t>(
            std::find(l.image.begin() + (pos - kLink), l.image.end(), 0) - l.image.begin()) + kLink;
        for (pos = nul + 1; pos % 4; ++pos) EXPECT_EQ(l.image.at(pos - kLink), 0) << std::hex << pos;
    }
    EXPECT_EQ(pos, l["PAYLOAD_START"]);
    const std::vector<uint8_t> payload = read_file(test_image().payload);
    ASSERT_EQ(l["PAYLOAD_END"] - l["PAYLOAD_START"], payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), l.image.begin() + (l["PAYLOAD_START"] - kLink)));
}

// The variables start at the next 32-byte boundary, or right at the image's end when that is
// one; an odd-sized payload still runs to the image's last byte.
TEST(Layout, VariablesFollowTheImageEnd) {
    const uint32_t start = elf_symbols(test_image().link_elf).at("PAYLOAD_START");
    for (uint32_t extra : {0u, 1u, 3u, 31u}) {
        const uint32_t len = 64 + (32 - start % 32) % 32 + extra;  // extra 0: the end is a multiple of 32
        std::vector<uint8_t> payload(len, 0xA5);
        const ImagePaths img = build_image(payload, "end" + std::to_string(extra));
        const Layout l(img);
        EXPECT_EQ(l["PAYLOAD_END"], start + len);
        EXPECT_EQ(l["LOADER_VARS_START"], (start + len + 31) & ~31u) << extra;
        if (extra == 0) EXPECT_EQ(l["LOADER_VARS_START"], l["PAYLOAD_END"]);
        EXPECT_EQ(l.image.size(), l["PAYLOAD_END"] - kLink);
        EXPECT_EQ(l.image.back(), 0xA5);
    }
}

// Each refusal is the tool's own message and exit status 1: no escaped exception (status 134),
// no assembler output.
TEST(Limits, ToolsRefuseBadKernelsAndPathsInTheirOwnWords) {
    const std::string dir = scratch_dir();
    auto run = [](const char* tool, const std::string& in, const std::string& out) {
        return std::string(tool) + " '" + in + "' '" + out + "'";
    };
    auto kernel = [&](uint32_t size) {
        const std::string k = dir + "/kernel" + std::to_string(size);
        write_file(k, std::vector<uint8_t>(size, 0));
        return k;
    };
    const std::string missing = dir + "/no-such-file";
    const struct { std::string cmd, says; } cases[] = {  // says: empty for a run that succeeds
        {run(MKPAYLOAD_PATH, kernel(0), dir + "/k0.lzma"), "is empty: the kernel must be at least 1 byte"},
        {run(MKPAYLOAD_PATH, kernel(1), dir + "/k1.lzma"), ""},
        {run(MKPAYLOAD_PATH, kernel(kMaxKernel + 1), dir + "/kbig.lzma"), "so it may be at most 24772608 bytes"},
        {run(MKPAYLOAD_PATH, dir, dir + "/kdir.lzma"), "mkpayload: the kernel file " + dir + " is a directory"},
        {run(MKPAYLOAD_PATH, missing, dir + "/kmissing.lzma"), "mkpayload: the kernel file " + missing + " does not exist"},
        {run(MKIMAGE_PATH, missing, dir + "/missing"), "mkimage: the payload file " + missing + " does not exist"},
        {run(MKIMAGE_PATH, dir, dir + "/dir"), "mkimage: the payload file " + dir + " is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        std::string out;
        const int rc = run_command(c.cmd, &out);
        if (c.says.empty()) {
            EXPECT_EQ(rc, 0) << out;
            continue;
        }
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(c.says + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line expected:\n" << out;
    }
}

TEST(Limits, OversizedImageIsRefused) {
    // A payload of this size fits the limit by itself, but the loader's code and messages come
    // before it and push the image over.
    std::vector<uint8_t> payload(kMaxKernel, 0);
    // 0x5D is the properties byte for lc 3, lp 0, pb 2: (2 * 5 + 0) * 9 + 3 = 93.
    payload[0] = 0x5D;
    EXPECT_THROW(
        {
            try {
                build_image(payload, "oversized");
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("larger than 24772608"), std::string::npos) << e.what();
                // The inner catch only inspects the text; without the rethrow EXPECT_THROW would
                // see no exception.
                throw;
            }
        },
        std::runtime_error);
}

TEST(Limits, PayloadShorterThanItsHeaderIsRefused) {
    // The LZMA-alone header is 13 bytes, so 12 is the longest payload refused for this reason and
    // 13, with an empty body, still builds.
    EXPECT_THROW(build_image(std::vector<uint8_t>(12, 0x5D), "short"), std::runtime_error);
    EXPECT_NO_THROW(build_image(std::vector<uint8_t>(13, 0x5D), "header-only"));
}

// Nothing in the loader may use gp, k0 or k1: the boot loader's values reach the kernel.
TEST(Code, NoGlobalPointerOrKernelRegisters) {
    const Layout l(test_image());
    char range[96];
    std::snprintf(range, sizeof range, "--start-address=0x%x --stop-address=0x%x", kLink, l["__messages_start"]);
    std::string out;
    ASSERT_EQ(run_command(std::string(CROSS_PREFIX) + "objdump -d " + range + " '" + test_image().link_elf + "'", &out), 0);
    ASSERT_NE(out.find("<startup>:"), std::string::npos);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        const std::string ops = line.substr(tab + 1);
        for (const char* reg : {"gp", "k0", "k1"}) {
            for (size_t p = ops.find(reg); p != std::string::npos; p = ops.find(reg, p + 1)) {
                const bool start = p == 0 || !std::isalnum(static_cast<unsigned char>(ops[p - 1]));
                const bool end = p + 2 == ops.size() || !std::isalnum(static_cast<unsigned char>(ops[p + 2]));
                EXPECT_FALSE(start && end) << line;
            }
        }
    }
}

}  // namespace
