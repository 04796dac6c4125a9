/*
 * Tests the hooks that take CP0 moves, cache operations and barriers away from the emulator, serve
 * them from the board's own model and log them as events. The order matters throughout: load a
 * program, instrument its code, run, then read registers and events. The Cp0Model cases check
 * values and log order, the two Instrumentation tests check where hooks stay silent, and
 * RelocatingBoot follows a loader from its start address through its copy at the link address to
 * the kernel.
 */
#include <gtest/gtest.h>

#include "sim_test.h"

namespace boardsim {
namespace {

struct Cp0Case {
    const char* name;
    uint32_t status_in, config_in, status_out, config_out;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of its raw bytes.
void PrintTo(const Cp0Case& c, std::ostream* os) { *os << c.name; }

class Cp0Model : public ::testing::TestWithParam<Cp0Case> {};

// The start-up's processor set-up, run against the simulator's CP0 model:
// values come from Options, land in the model, and the emulator's own CP0
// (which resets to a different Status) never shows through.
TEST_P(Cp0Model, MovesAreServedFromTheModelAndLoggedInOrder) {
    const Cp0Case& c = GetParam();
    Options o;
    o.cp0_status = c.status_in;
    o.cp0_config = c.config_in;
    // These five start out nonzero so that the zeros checked after the run prove that the
    // program's writes reached the model.
    o.cp0_cause = 0x00000300;
    o.cp0_count = 123;
    o.cp0_compare = 456;
    o.cp0_watchlo = 7;
    o.cp0_watchhi = 8;
    Board b(o);
    test::boot(b, "cp0");
    b.instrument(0, 0x100, {0x80060000});
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();

    EXPECT_EQ(s.r(reg::t0), c.status_out);
    EXPECT_EQ(s.r(reg::t2), c.config_out);
    EXPECT_EQ(s.r(reg::t3), 0u) << "a register the model does not keep reads 0";
    EXPECT_EQ(s.r(reg::t4), c.status_out) << "read back from the model";
    EXPECT_EQ(b.cp0(cp0::kStatus), c.status_out);
    EXPECT_EQ(b.cp0(cp0::kConfig), c.config_out);
    for (int r : {cp0::kCause, cp0::kCount, cp0::kCompare, cp0::kWatchLo, cp0::kWatchHi}) EXPECT_EQ(b.cp0(r), 0u) << r;

    struct Want {
        EventKind kind;
        int reg, sel;
        uint32_t value;
    };
    // The expected log in program order: for Mfc0 the value is what the read returned, for Mtc0
    // what was written. Status and Config each appear three times, as read, written and read back.
    const Want want[] = {
        {EventKind::Mtc0, 18, 0, 0},
        {EventKind::Mtc0, 19, 0, 0},
        {EventKind::Mtc0, 13, 0, 0},
        {EventKind::Mfc0, 12, 0, c.status_in},
        {EventKind::Mtc0, 12, 0, c.status_out},
        {EventKind::Ehb, 0, 0, 0},
        {EventKind::Mfc0, 16, 0, c.config_in},
        {EventKind::Mtc0, 16, 0, c.config_out},
        {EventKind::Mtc0, 9, 0, 0},
        {EventKind::Mtc0, 11, 0, 0},
        {EventKind::Ehb, 0, 0, 0},
        {EventKind::Mfc0, 15, 1, 0},
        {EventKind::Mfc0, 12, 0, c.status_out},
        {EventKind::Mfc0, 16, 0, c.config_out},
    };
    const std::vector<Event>& ev = b.events();
    // The three extra events are the two cache operations at index 14 and 15 and the sync at 16,
    // checked after the loop.
    ASSERT_EQ(ev.size(), std::size(want) + 3);
    uint32_t prev_pc = 0;
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].kind, want[i].kind);
        EXPECT_EQ(ev[i].reg, want[i].reg);
        EXPECT_EQ(ev[i].sel, want[i].sel);
        EXPECT_EQ(ev[i].value, want[i].value);
        // This stretch of the program is straight-line code, so each event must come from a higher
        // address than the one before.
        EXPECT_GT(ev[i].pc, prev_pc);
        prev_pc = ev[i].pc;
    }
    EXPECT_EQ(ev[11].pc, b.symbol("read_prid"));
    // cache ops: op field and base + sign-extended offset; then the sync.
    const Event& d = ev[14];
    const Event& i = ev[15];
    EXPECT_EQ(d.kind, EventKind::Cache);
    EXPECT_EQ(d.op, 0x15);
    EXPECT_EQ(d.address, 0x81800020u);
    EXPECT_EQ(i.kind, EventKind::Cache);
    EXPECT_EQ(i.op, 0x10);
    EXPECT_EQ(i.address, 0x81800020u);
    EXPECT_EQ(i.pc, d.pc + 4);
    EXPECT_EQ(ev[16].kind, EventKind::Sync);
}

// In these rows Status comes out with bit 28 set and its low five bits clear, and Config with its
// low three bits set to 3. For example, Status 0x00400004 becomes 0x10400000, and Config
// 0x80008085 becomes 0x80008083. The last row's Config already ends in 3, yet the write is still
// expected in the log.
INSTANTIATE_TEST_SUITE_P(
    StartUpSetUp, Cp0Model,
    ::testing::Values(Cp0Case{"reset", 0x00400004, 0x80008082, 0x10400000, 0x80008083},
                      Cp0Case{"all_ones", 0xFFFFFFFF, 0x80008085, 0xFFFFFFE0, 0x80008083},
                      Cp0Case{"ie_exl_erl", 0x00000007, 0x00000003, 0x10000000, 0x00000003}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Instrumentation, HookStaysSilentOnceItsInstructionIsOverwritten) {
    Board b;
    test::boot(b, "cp0");
    b.instrument(0, 0x100, {0x80060000});
    const uint32_t at = b.symbol("overwritten");
    // The write has to follow instrument(): done earlier, the scan would meet the addiu, place no
    // hook here, and the test would prove nothing.
    b.write_u32(at, 0x240d0007);  // addiu t5, zero, 7
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(s.r(reg::t5), 7u) << "the new instruction ran as itself";
    for (const Event& e : b.events()) EXPECT_NE(e.pc, at);
}

TEST(Instrumentation, CodeNotScannedIsLeftToTheEmulator) {
    Board b;
    test::boot(b, "cp0");
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_TRUE(b.events().empty());
    EXPECT_EQ(b.cp0(cp0::kStatus), 0x00400004u) << "the model was not touched";
}

// A relocating boot, started at each kind of address the boot loader may use.
struct BootCase {
    const char* name;
    const char* file;
    std::optional<uint32_t> start;
    // Whether the start-up is expected to copy the image, and so to run cache operations and a
    // sync.
    bool copies;
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class RelocatingBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(RelocatingBoot, HooksFollowTheCodeToItsLinkAddressAndHandOffIntact) {
    const BootCase& c = GetParam();
    const std::array<uint32_t, 4> args = {0x00000003, 0x83F00000, 0x83F00100, 0x04000000};
    Board b;
    const uint32_t start = b.load_boot_elf(test::prog(c.file), c.start, args);
    // With place=false this supplies symbols but leaves RAM alone, so in the copying cases the
    // code at the link address must come from the program's own copy loop.
    b.load_link_elf(test::prog("miniboot.link"), /*place=*/false);
    b.instrument_loader(start);
    const uint32_t link = b.link_base(), image_end = b.symbol("image_end"), main = b.symbol("main");
    ASSERT_EQ(link, 0x81800000u);
    // The breakpoint splits the boot in two: the events up to main belong to the start-up, those
    // after it to the loader proper.
    b.add_breakpoint(main);

    StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Breakpoint) << s.describe();
    EXPECT_EQ(s.pc, main);
    EXPECT_EQ(s.r(reg::sp), b.symbol("stack_top") - 16);
    EXPECT_EQ(b.read(link, image_end - link), b.read(start, image_end - link)) << "link copy == boot copy";

    std::vector<Event> cache;
    size_t syncs = 0, cp0_moves = 0;
    for (const Event& e : b.events()) {
        if (e.kind == EventKind::Cache) cache.push_back(e);
        if (e.kind == EventKind::Sync) ++syncs;
        if (e.kind == EventKind::Mtc0 || e.kind == EventKind::Mfc0) {
            ++cp0_moves;
            // The subtraction is unsigned, so a pc below start wraps to a huge value and fails as
            // well.
            EXPECT_LT(e.pc - start, 0x100u) << "CP0 set-up runs in the boot copy";
        }
    }
    EXPECT_EQ(cp0_moves, 9u);
    if (c.copies) {
        // Two operations for each 32-byte line, D-cache first and then I-cache: entry 5 must be op
        // 0x10 on link + 64.
        ASSERT_EQ(cache.size(), 2 * (image_end - link) / 32);
        for (size_t i = 0; i < cache.size(); ++i) {
            EXPECT_EQ(cache[i].op, i % 2 ? 0x10 : 0x15);
            EXPECT_EQ(cache[i].address, link + 32 * uint32_t(i / 2));
        }
        EXPECT_EQ(syncs, 1u);
    } else {
        EXPECT_TRUE(cache.empty());
        EXPECT_EQ(syncs, 0u);
    }

    // Without this, the start-up's cache operations would be counted with the two expected from
    // main.
    b.clear_events();
    s = b.run();
    ASSERT_EQ(s.kind, StopKind::Handoff) << s.describe();
    EXPECT_EQ(s.pc, 0x80060000u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.r(reg::a0 + i), args[size_t(i)]) << i;
    const auto initial = default_registers();
    for (int r : {reg::s0, reg::s1, reg::s2, reg::s3, reg::s4, reg::s5, reg::s6, reg::s7, reg::gp, reg::fp})
        EXPECT_EQ(s.r(r), initial[size_t(r)]) << reg::name(r);
    EXPECT_EQ(s.r(reg::t9), 0x80060000u);
    EXPECT_EQ(b.console(), "OK\n");
    // The kernel's cache maintenance ran in the link copy, whose hooks came
    // from the same scan.
    ASSERT_EQ(b.event_count(EventKind::Cache), 2u);
    for (const Event& e : b.events())
        if (e.kind == EventKind::Cache) {
            EXPECT_GE(e.pc, link);
            EXPECT_EQ(e.address, 0x80060000u);
        }

    // The hand-off stop comes before the kernel's first instruction, so it takes one more run for
    // its "K" to reach the console.
    s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(s.pc, 0x8006000Cu);
    EXPECT_EQ(b.console(), "OK\nK");
}

// 0xA1800000 reaches the same RAM as the link address 0x81800000, yet it is listed as copying:
// being at the right physical place does not spare the start-up its copy.
INSTANTIATE_TEST_SUITE_P(
    Starts, RelocatingBoot,
    ::testing::Values(BootCase{"load_address", "miniboot.boot", std::nullopt, true},
                      BootCase{"uncached_load_address", "miniboot.boot", 0xA0060000, true},
                      BootCase{"link_address", "miniboot.link", std::nullopt, false},
                      BootCase{"uncached_link_address", "miniboot.link", 0xA1800000, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardsim
