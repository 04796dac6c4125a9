// The start-up on the simulated board: processor set-up, relocation from wherever the boot
// loader started the image, cache maintenance over the copy, the zeroed variables, the stack and
// the registers handed to loader_run. Every run stops at a breakpoint on loader_run.
#include <gtest/gtest.h>

#include "board.h"
#include "image_builder.h"

using namespace boardsim;
using namespace testsupport;

namespace {

constexpr uint32_t kLink = 0x81800000, kLoad = 0x80060000;
constexpr std::array<uint32_t, 4> kArgs = {0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03, 0x0D0D0D04};

// An image whose size is one more than a multiple of 4, like a real kernel's tends to be, so the
// byte tail of the copy is exercised. The payload bytes don't matter to the start-up.
const ImagePaths& odd_image() {
    static const ImagePaths img = [] {
        const uint32_t start = elf_symbols(test_image().link_elf).at("PAYLOAD_START");
        std::vector<uint8_t> payload(4096 + 1 + (4 - start % 4) % 4);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
        return build_image(payload, "startup-odd");
    }();
    return img;
}

uint32_t image_size() {
    static const uint32_t size = static_cast<uint32_t>(read_file(odd_image().bin).size());
    return size;
}

struct Started {
    StopInfo stop;
    std::unique_ptr<Board> board;
    uint32_t size = 0;
};

Started start_at(uint32_t start, Options opts = {}, bool watch = false,
                 std::function<void(Board&)> before = nullptr) {
    Started s;
    s.board = std::make_unique<Board>(opts);
    Board& b = *s.board;
    b.load_link_elf(odd_image().link_elf, /*place=*/false);
    s.size = b.symbol("PAYLOAD_END") - kLink;
    b.load_boot_elf(odd_image().elf, start, kArgs);
    b.instrument_loader(start);
    b.fill(b.symbol("LOADER_VARS_START"), 32, 0xA5);  // the variables must be zeroed whatever they hold
    if (watch) {
        b.watch(start + s.size, start + s.size + 256, true, false);  // just past the boot copy
        b.watch(kLink, b.symbol("LOADER_VARS_START") + 32, false, true);
    }
    if (before) before(b);
    b.add_breakpoint(b.symbol("loader_run"));
    s.stop = b.run(50'000'000);
    return s;
}

std::vector<Event> of_kinds(const Board& b, std::initializer_list<EventKind> kinds) {
    std::vector<Event> out;
    for (const Event& e : b.events())
        for (EventKind k : kinds)
            if (e.kind == k) out.push_back(e);
    return out;
}

class StartAddress : public ::testing::TestWithParam<uint32_t> {};

// Wherever it starts, the image arrives intact at its link address, nothing past the loaded
// image is read, and loader_run is entered in the link copy with the hand-over state.
TEST_P(StartAddress, RelocatesAndEntersLoaderRun) {
    // Parameter 0: the highest start below the link address whose boot copy does not reach it.
    const uint32_t start = GetParam() ? GetParam() : (kLink - image_size()) & ~3u;
    Started s = start_at(start, {}, /*watch=*/true);
    Board& b = *s.board;
    ASSERT_EQ(s.stop.kind, StopKind::Breakpoint) << s.stop.describe();
    EXPECT_EQ(s.stop.pc, b.symbol("loader_run"));

    const std::vector<uint8_t> image = read_file(odd_image().bin);
    EXPECT_EQ(b.read(kLink, s.size), image);
    for (const WatchHit& h : b.watch_hits())
        EXPECT_TRUE(h.write) << "read past the boot copy at 0x" << std::hex << h.vaddr << " from pc 0x" << h.pc;

    const bool copied = start != kLink;  // the uncached alias of the link address copies too
    std::vector<WatchHit> writes;
    for (const WatchHit& h : b.watch_hits())
        if (h.write && h.paddr < Board::to_phys(b.symbol("PAYLOAD_END"))) writes.push_back(h);
    if (copied) {
        // Whole words in ascending order, then the odd byte, each once.
        ASSERT_EQ(writes.size(), s.size / 4 + s.size % 4);
        for (size_t i = 0; i < writes.size(); ++i) {
            const uint32_t want = Board::to_phys(kLink) + (i < s.size / 4 ? 4 * i : s.size / 4 * 4 + i - s.size / 4);
            ASSERT_EQ(writes[i].paddr, want) << i;
            ASSERT_EQ(writes[i].size, i < s.size / 4 ? 4 : 1) << i;
        }
    } else {
        EXPECT_TRUE(writes.empty());
    }

    // Variables zero, stack pointer below the argument save area, registers untouched.
    const uint32_t vars = b.symbol("LOADER_VARS_START");
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(b.read_u32(vars + 4 * i), 0u) << "variable " << i;
    EXPECT_EQ(s.stop.r(reg::sp), b.symbol("LOADER_STACK_TOP") - 16);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.stop.r(reg::a0 + i), kArgs[i]) << reg::name(reg::a0 + i);
    const auto initial = default_registers();
    for (int r : {reg::s0, reg::s1, reg::s2, reg::s3, reg::s4, reg::s5, reg::s6, reg::s7, reg::fp,
                  reg::gp, reg::k0, reg::k1, reg::v0, reg::v1, reg::t6, reg::t7, reg::t8})
        EXPECT_EQ(s.stop.r(r), initial[r]) << reg::name(r);
    // ra: the position probe's return address in the copy that was entered.
    Started at_link = start_at(kLink);
    EXPECT_EQ(s.stop.r(reg::ra), start + (at_link.stop.r(reg::ra) - kLink));
}

INSTANTIATE_TEST_SUITE_P(Starts, StartAddress,
                         ::testing::Values(kLoad, kLink, 0xA1800000u, 0xA0060000u,
                                           0u /* highest start below the link address */),
                         [](const auto& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "at_%08X", info.param);
                             return info.param ? std::string(name) : std::string("highest_below_link");
                         });

// The processor set-up, exactly in order: watch, cause, one Status write, EHB, Config, a no-op,
// count and compare, EHB; nothing else of coprocessor 0 is touched.
TEST(Startup, Coprocessor0Sequence) {
    const struct { uint32_t status, status_out, config, config_out; } cases[] = {
        {0x00400004, 0x10400000, 0x80008082, 0x80008083},  // BEV and ERL as after reset
        {0xFFFFFFFF, 0xFFFFFFE0, 0x80008083, 0x80008083},  // K0 already 3: written back unchanged
        {0x00000007, 0x10000000, 0xFFFFFFFF, 0xFFFFFFFB},  // IE, EXL and ERL all set
        {0x10000000, 0x10000000, 0x00000000, 0x00000003},
    };
    for (const auto& c : cases) {
        Options o;
        o.cp0_status = c.status;
        o.cp0_config = c.config;
        o.cp0_count = 0x1234;
        o.cp0_compare = 0x5678;
        o.cp0_watchlo = 0xFFF8;
        Started s = start_at(kLoad, o);
        ASSERT_EQ(s.stop.kind, StopKind::Breakpoint) << s.stop.describe();
        const auto ev = of_kinds(*s.board, {EventKind::Mfc0, EventKind::Mtc0, EventKind::Ehb});
        struct Want { EventKind kind; int reg; uint32_t value; };
        const Want want[] = {
            {EventKind::Mtc0, cp0::kWatchLo, 0}, {EventKind::Mtc0, cp0::kWatchHi, 0},
            {EventKind::Mtc0, cp0::kCause, 0},   {EventKind::Mfc0, cp0::kStatus, c.status},
            {EventKind::Mtc0, cp0::kStatus, c.status_out}, {EventKind::Ehb, 0, 0},
            {EventKind::Mfc0, cp0::kConfig, c.config}, {EventKind::Mtc0, cp0::kConfig, c.config_out},
            {EventKind::Mtc0, cp0::kCount, 0},   {EventKind::Mtc0, cp0::kCompare, 0},
            {EventKind::Ehb, 0, 0},
        };
        ASSERT_EQ(ev.size(), std::size(want)) << std::hex << c.status;
        for (size_t i = 0; i < ev.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ev[i].kind, want[i].kind);
            if (want[i].kind == EventKind::Ehb) continue;
            EXPECT_EQ(ev[i].reg, want[i].reg);
            EXPECT_EQ(ev[i].sel, 0);
            EXPECT_EQ(ev[i].value, want[i].value);
        }
        // The plain no-op sits between the Config write and the Count write.
        EXPECT_EQ(ev[8].pc, ev[7].pc + 8);
        EXPECT_EQ(s.board->read_u32(ev[7].pc + 4), 0u);
        EXPECT_EQ(s.board->cp0(cp0::kStatus), c.status_out);
        EXPECT_EQ(s.board->cp0(cp0::kConfig), c.config_out);
        EXPECT_EQ(s.board->cp0(cp0::kWatchLo), 0u);
        EXPECT_EQ(s.board->cp0(cp0::kCount), 0u);
        EXPECT_EQ(s.board->cp0(cp0::kCompare), 0u);
    }
}

// After a copy: one D-then-I pair per 32-byte line from the link address up to the variables,
// lowest first, then one SYNC and nothing after it. No cache operation without a copy.
TEST(Startup, CacheMaintenanceOverTheCopy) {
    for (uint32_t start : {kLoad, 0xA1800000u, kLink}) {
        Started s = start_at(start);
        ASSERT_EQ(s.stop.kind, StopKind::Breakpoint) << s.stop.describe();
        const auto ev = of_kinds(*s.board, {EventKind::Cache, EventKind::Sync});
        if (start == kLink) {
            EXPECT_TRUE(ev.empty()) << ev.size() << " cache/sync events at the link address";
            continue;
        }
        const uint32_t lines = (s.board->symbol("LOADER_VARS_START") - kLink) / 32;
        ASSERT_EQ(ev.size(), 2 * lines + 1) << std::hex << start;
        for (uint32_t i = 0; i < lines; ++i) {
            ASSERT_EQ(ev[2 * i].kind, EventKind::Cache);
            ASSERT_EQ(ev[2 * i].op, 0x15) << i;
            ASSERT_EQ(ev[2 * i].address, kLink + 32 * i) << i;
            ASSERT_EQ(ev[2 * i + 1].op, 0x10) << i;
            ASSERT_EQ(ev[2 * i + 1].address, kLink + 32 * i) << i;
        }
        EXPECT_EQ(ev.back().kind, EventKind::Sync);
    }
}

// The eight variables are zeroed whatever they held, also without a copy; the alignment gap
// keeps its bytes when nothing is copied.
TEST(Startup, VariablesZeroedGapUntouchedAtLinkAddress) {
    uint32_t vars = 0, end = 0;
    Started s = start_at(kLink, {}, false, [&](Board& b) {
        vars = b.symbol("LOADER_VARS_START");
        end = b.symbol("PAYLOAD_END");
        b.fill(end, vars - end, 0xEE);
        b.fill(vars, 32, 0xA5);
        b.fill(vars + 32, 16, 0x77);  // the first stack bytes are not the start-up's business
    });
    ASSERT_EQ(s.stop.kind, StopKind::Breakpoint) << s.stop.describe();
    ASSERT_GT(vars - end, 0u) << "the test image needs an alignment gap";
    EXPECT_EQ(s.board->read(end, vars - end), std::vector<uint8_t>(vars - end, 0xEE));
    EXPECT_EQ(s.board->read(vars, 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(s.board->read(vars + 32, 16), std::vector<uint8_t>(16, 0x77));
}

}  // namespace
