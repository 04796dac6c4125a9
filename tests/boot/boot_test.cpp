// Whole boot images on the simulated board: the console transcripts, the state at the kernel's
// first instruction, the write-back over the kernel area, the header checks and the refused
// sizes, and a boot of a real kernel-sized payload.
#include <gtest/gtest.h>

#include <random>

#include "board.h"
#include "image_builder.h"
#include "packet_encoder.h"

using namespace boardsim;
using namespace testsupport;

namespace {

constexpr uint32_t kLink = 0x81800000, kLoad = 0x80060000, kMaxKernel = kLink - kLoad;
constexpr std::array<uint32_t, 4> kArgs = {0x00000003, 0x83F00000, 0x83F00100, 0x04000000};

const std::string kBanner2 = "Self-relocating LZMA boot image, payload decoded in place\n\r";
const std::string kBanner = "\n\r\n\rVelmora kernel loader for AR7XXX/AR9XXX\n\r" + kBanner2;
const std::string kGood = kBanner + "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
const std::string kHalted = "\n\rSystem halted!\n\r";
const std::string kBadProps = kBanner + "Incorrect LZMA stream properties!\n\r" + kHalted;
const std::string kDataError = kBanner + "Decompressing kernel... failed, data error!\n\r" + kHalted;

std::vector<uint8_t> varied(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 97 < 60 ? "kernel text "[i % 12] : rng());
    return v;
}

struct Booted {
    std::unique_ptr<Board> board;
    StopInfo stop;
    std::map<std::string, uint32_t> sym;
    Board& b() { return *board; }
    uint32_t var(int word) { return board->read_u32(sym.at("LOADER_VARS_START") + 4 * word); }
};

// Boots like the board's boot loader: segment at its address, entry, distinct registers.
Booted boot(const ImagePaths& img, Options o = {}, std::function<void(Board&)> before = nullptr) {
    Booted r;
    r.board = std::make_unique<Board>(o);
    r.b().load_link_elf(img.link_elf, false);
    r.sym = elf_symbols(img.link_elf);
    r.b().load_boot_elf(img.elf, std::nullopt, kArgs);
    r.b().instrument_loader(kLoad);
    if (before) before(r.b());
    r.stop = r.b().run(3'000'000'000ull);
    return r;
}

ImagePaths image_of(const std::vector<uint8_t>& kernel, const std::string& name, PayloadOptions opt = {},
                    std::function<void(std::vector<uint8_t>&)> patch = nullptr) {
    std::vector<uint8_t> payload = encode_payload(kernel, opt);
    if (patch) patch(payload);
    return build_image(payload, name);
}

TEST(Boot, GoodTranscriptAndHandoff) {
    Booted r = boot(test_image(), {}, [](Board& b) {
        const uint32_t top = elf_symbols(test_image().link_elf).at("LOADER_STACK_TOP");
        b.fill(top - 16, 16, 0xC3);
    });
    ASSERT_EQ(r.stop.kind, StopKind::Handoff) << r.stop.describe() << "\n" << r.b().console();
    EXPECT_EQ(r.b().console(), kGood);

    const std::vector<uint8_t> kernel = read_file(TESTKERNEL_BIN_PATH);
    const std::vector<uint8_t> payload = read_file(test_image().payload);
    EXPECT_EQ(r.stop.pc, kLoad);
    EXPECT_EQ(r.stop.r(reg::t9), kLoad);
    const uint32_t top = r.sym.at("LOADER_STACK_TOP");
    EXPECT_EQ(r.stop.r(reg::sp), top - 16);
    EXPECT_EQ(r.b().read(top - 16, 16), std::vector<uint8_t>(16, 0xC3)) << "argument save area written";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.stop.r(reg::a0 + i), kArgs[i]) << reg::name(reg::a0 + i);
    // ra: what the start-up's position probe left, inside the start-up code of the boot copy.
    EXPECT_GT(r.stop.r(reg::ra), kLoad);
    EXPECT_LT(r.stop.r(reg::ra), kLoad + (r.sym.at("__startup_end") - kLink));
    const auto initial = default_registers();
    for (int n : {reg::s0, reg::s1, reg::s2, reg::s3, reg::s4, reg::s5, reg::s6, reg::s7, reg::fp,
                  reg::gp, reg::k0, reg::k1})
        EXPECT_EQ(r.stop.r(n), initial[n]) << reg::name(n);

    const uint32_t p = payload[0];
    const uint32_t want_vars[8] = {static_cast<uint32_t>(payload.size() - 13), r.sym.at("PAYLOAD_START") + 13,
                                   p % 9, (p / 9) % 5, p / 45, top, static_cast<uint32_t>(kernel.size()), kLoad};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.var(i), want_vars[i]) << "loader variable " << i + 1;
    EXPECT_EQ(r.b().read(kLoad, static_cast<uint32_t>(kernel.size())), kernel);

    // The test kernel runs and reports what it was given.
    StopInfo k = r.b().run(100'000'000);
    EXPECT_EQ(k.kind, StopKind::Halt) << k.describe();
    uint32_t h = 2166136261u;
    for (uint8_t c : kernel) h = (h ^ c) * 16777619u;
    char want[256];
    std::snprintf(want, sizeof want,
                  "test kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n\rtest kernel: image %08x bytes, checksum %08x\n\r"
                  "test kernel: halted\n\r",
                  kArgs[0], kArgs[1], kArgs[2], kArgs[3], static_cast<unsigned>(kernel.size()), h);
    EXPECT_EQ(r.b().console(), kGood + want);
}

TEST(Boot, RejectedPropertiesAndDataErrorTranscripts) {
    const std::vector<uint8_t> kernel = varied(3000, 1);
    const struct { const char* name; uint8_t props; size_t cut; const std::string& want; } cases[] = {
        {"props225", 225, 0, kBadProps},
        {"props255", 255, 0, kBadProps},
        {"cut-body", 0, 40, kDataError},
        {"no-body", 0, 13, kDataError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePaths img = image_of(kernel, c.name, {}, [&](std::vector<uint8_t>& p) {
            if (c.props) p[0] = c.props;
            if (c.cut) p.resize(c.cut);
        });
        Booted r = boot(img);
        EXPECT_EQ(r.stop.kind, StopKind::Halt) << r.stop.describe();
        EXPECT_EQ(r.b().console(), c.want);
        if (c.props) {
            for (int i = 2; i < 6; ++i) EXPECT_EQ(r.var(i), 0u) << "lzma_params word " << i - 2;
            EXPECT_EQ(r.var(6), kernel.size());
            // Nothing decoded: the boot copy is still in the kernel area.
            const std::vector<uint8_t> image = read_file(img.bin);
            EXPECT_EQ(r.b().read(kLoad, static_cast<uint32_t>(image.size())), image);
        }
    }
}

}  // namespace

namespace {

// Console bytes on the line before the write-back starts: the good transcript up to "done!".
const size_t kBeforeWriteBack = (kBanner + "Decompressing kernel... done!\n\r").size();

struct CacheOp {
    uint8_t op;
    uint32_t address;
    size_t console_bytes;  // THR stores before it
};

std::vector<CacheOp> cache_ops_after_startup(const Board& b, size_t* syncs_after_startup) {
    std::vector<CacheOp> ops;
    size_t thr = 0;
    *syncs_after_startup = 0;
    for (const Event& e : b.events()) {
        if (e.kind == EventKind::UartWrite && e.address == kUartThr) ++thr;
        if (thr == 0) continue;  // the start-up's own maintenance
        if (e.kind == EventKind::Cache) ops.push_back({e.op, e.address, thr});
        if (e.kind == EventKind::Sync) ++*syncs_after_startup;
    }
    return ops;
}

// The write-back covers the lines of the kernel area as the header sizes it: D then I on each
// line, all of them after "done!\n" and before "Starting kernel", and no SYNC after them.
TEST(Boot, WriteBackCoversTheKernelArea) {
    const struct { uint32_t data, header, lines; bool end_marker; } cases[] = {
        {1, 1, 1, false},     {32, 32, 1, false},   {33, 33, 2, false}, {64, 64, 2, false},
        {65, 65, 3, false},   {1756, 1756, 55, false},
        {100, 1756, 55, true},  // an end marker ends the decode at 100 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + "/" + std::to_string(c.header));
        PayloadOptions opt;
        opt.end_marker = c.end_marker;
        const ImagePaths img = image_of(varied(c.data, c.data), "wb" + std::to_string(c.data) + "-" + std::to_string(c.header),
                                        opt, [&](std::vector<uint8_t>& p) { set_header_size(p, c.header); });
        Booted r = boot(img);
        ASSERT_EQ(r.stop.kind, StopKind::Handoff) << r.stop.describe() << r.b().console();
        EXPECT_EQ(r.b().console(), kGood);
        size_t syncs = 0;
        const std::vector<CacheOp> ops = cache_ops_after_startup(r.b(), &syncs);
        EXPECT_EQ(syncs, 0u);
        ASSERT_EQ(ops.size(), 2 * c.lines);
        for (uint32_t i = 0; i < c.lines; ++i) {
            EXPECT_EQ(ops[2 * i].op, 0x15) << i;
            EXPECT_EQ(ops[2 * i + 1].op, 0x10) << i;
            EXPECT_EQ(ops[2 * i].address, kLoad + 32 * i) << i;
            EXPECT_EQ(ops[2 * i + 1].address, kLoad + 32 * i) << i;
            EXPECT_EQ(ops[2 * i].console_bytes, kBeforeWriteBack);
            EXPECT_EQ(ops[2 * i + 1].console_bytes, kBeforeWriteBack);
        }
        EXPECT_EQ(r.var(6), c.header);
    }
}

// Header fields the loader does not use change nothing: the same kernel is decoded and started.
TEST(Boot, UnusedHeaderFieldsChangeNothing) {
    // Its last 30,000 bytes repeat its first ones from 120,000 bytes back, further than the
    // smaller dictionary sizes below: the decoder must not care.
    std::vector<uint8_t> kernel = varied(120000, 7);
    kernel.insert(kernel.end(), kernel.begin(), kernel.begin() + 30000);
    const struct { const char* name; uint32_t dict; uint64_t size; } cases[] = {
        {"dict0", 0, kernel.size()},
        {"dict1", 1, kernel.size()},
        {"dict4096", 4096, kernel.size()},
        {"dictmax", 0xFFFFFFFF, kernel.size()},
        {"highword1", 8u << 20, (1ull << 32) | kernel.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePaths img = image_of(kernel, c.name, {}, [&](std::vector<uint8_t>& p) {
            set_header_dict(p, c.dict);
            set_header_size(p, c.size);
        });
        Booted r = boot(img);
        ASSERT_EQ(r.stop.kind, StopKind::Handoff) << r.stop.describe() << r.b().console();
        EXPECT_EQ(r.b().console(), kGood);
        EXPECT_EQ(r.b().read(kLoad, static_cast<uint32_t>(kernel.size())), kernel);
        EXPECT_EQ(r.var(6), kernel.size());
    }
}

// Sizes the kernel area cannot hold are refused before anything is decoded, and nothing is
// written to the kernel area or the link copy.
TEST(Boot, RefusedKernelSizes) {
    const std::vector<uint8_t> kernel = varied(2000, 3);
    for (uint32_t size : {0u, kMaxKernel + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        const ImagePaths img = image_of(kernel, "size" + std::to_string(size), {},
                                        [&](std::vector<uint8_t>& p) { set_header_size(p, size); });
        Options o;
        Board b(o);
        b.load_link_elf(img.link_elf, false);
        b.load_boot_elf(img.elf, std::nullopt, kArgs);
        b.instrument_loader(kLoad);
        b.add_breakpoint(b.symbol("loader_run"));
        ASSERT_EQ(b.run(10'000'000).kind, StopKind::Breakpoint);
        b.watch(kLoad, b.symbol("LOADER_VARS_START"), false, true);
        const StopInfo s = b.run(100'000'000);
        EXPECT_EQ(s.kind, StopKind::Halt) << s.describe();
        EXPECT_EQ(b.console(), kBanner + "Incorrect kernel size " + std::to_string(size) +
                                   " in LZMA stream header!\n\r" + kHalted);
        EXPECT_TRUE(b.watch_hits().empty()) << "first write at 0x" << std::hex << b.watch_hits()[0].vaddr;
        const uint32_t vars = b.symbol("LOADER_VARS_START");
        for (int i = 2; i < 6; ++i) EXPECT_EQ(b.read_u32(vars + 4 * i), 0u) << "lzma_params word " << i - 2;
    }
}

// The largest kernel the area holds ends exactly at the link address and boots.
TEST(Boot, LargestKernelFits) {
    std::vector<uint8_t> kernel(kMaxKernel);
    for (size_t i = 0; i < kernel.size(); i += 4096) kernel[i] = static_cast<uint8_t>(i >> 12);
    kernel.back() = 0xEE;
    PayloadOptions opt;
    opt.preset = 1;
    const ImagePaths img = image_of(kernel, "largest", opt);
    Booted r = boot(img);
    ASSERT_EQ(r.stop.kind, StopKind::Handoff) << r.stop.describe() << r.b().console();
    EXPECT_EQ(r.b().console(), kGood);
    EXPECT_TRUE(r.b().read(kLoad, kMaxKernel) == kernel);
}

}  // namespace

namespace {

// Every properties byte below 225 is accepted and split into lc, lp and pb.
TEST(Boot, PropertiesAccepted) {
    const std::vector<uint8_t> kernel = varied(4000, 11);
    const struct { uint8_t props; uint32_t lc, lp, pb; } cases[] = {
        {0, 0, 0, 0}, {0x5D, 3, 0, 2}, {0x6D, 1, 2, 2},
        {224, 8, 4, 4},  // the largest table: 12,590,296 bytes above the stack
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.props));
        std::vector<uint8_t> payload;
        if (c.lc + c.lp <= 4) {
            PayloadOptions opt;
            opt.lc = c.lc;
            opt.lp = c.lp;
            opt.pb = c.pb;
            payload = encode_payload(kernel, opt);
        } else {  // beyond what liblzma encodes
            const lzmatest::Props props{c.lc, c.lp, c.pb};
            payload = lzmatest::alone_stream(props, kernel.size(), lzmatest::encode(props, lzmatest::parse(kernel)));
        }
        const ImagePaths img = build_image(payload, "props" + std::to_string(c.props));
        ASSERT_EQ(read_file(img.bin).at(elf_symbols(img.link_elf).at("PAYLOAD_START") - kLink), c.props);
        Booted r = boot(img);
        ASSERT_EQ(r.stop.kind, StopKind::Handoff) << r.stop.describe() << r.b().console();
        EXPECT_EQ(r.b().console(), kGood);
        EXPECT_EQ(r.var(2), c.lc);
        EXPECT_EQ(r.var(3), c.lp);
        EXPECT_EQ(r.var(4), c.pb);
        EXPECT_EQ(r.var(5), r.sym.at("LOADER_STACK_TOP"));
        EXPECT_EQ(r.b().read(kLoad, static_cast<uint32_t>(kernel.size())), kernel);
    }
}

}  // namespace
