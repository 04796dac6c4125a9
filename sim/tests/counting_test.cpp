/*
 * Holds the simulator's instruction counts to a second count, taken by a trace callback that fires
 * per instruction. The Counting tests boot one program through Traced and compare the two after a
 * full run, after budget stops and at breakpoints. The Profile test uses no trace; it checks a
 * called routine's total against its split by function.
 */
#include <gtest/gtest.h>

#include "sim_test.h"

namespace boardsim {
namespace {

// counting.s, instrumented so that its CP0 move is skipped and its cache
// operations are hooked, with a per-instruction trace as the reference.
struct Traced {
    Board b;
    uint64_t traced = 0;
    Traced() {
        test::boot(b, "counting");
        b.instrument(0, 0x60, {0x80060000});
        // The callback captures this, so a Traced must stay where it was built: the callback adds
        // to the counter at that address.
        b.set_trace([this](uint32_t) { ++traced; });
    }
};

TEST(Counting, BlockCountEqualsPerInstructionTrace) {
    Traced t;
    const StopInfo s = t.b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(s.pc, t.b.symbol("spin"));
    EXPECT_EQ(s.run_instructions, t.traced);
    EXPECT_EQ(t.b.event_count(EventKind::Mfc0), 1u);
    EXPECT_EQ(t.b.event_count(EventKind::Cache), 4u);
    // Registers start at default_registers() values, not at zero, so the test looks at the
    // difference.
    EXPECT_EQ(s.r(reg::s3) - default_registers()[reg::s3], 1u) << "the likely branch's delay slot ran once";
}

// Stops in the middle of blocks, and runs continued from them, add up to the
// same count as one uninterrupted run.
TEST(Counting, BudgetStopsAreExactAndResumable) {
    uint64_t total = 0;
    {
        Traced t;
        total = t.b.run().run_instructions;
    }
    // The last three budgets straddle the end of the program: total - 1 must still stop on the
    // budget, while total itself already counts as a halt.
    for (uint64_t budget : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{10}, uint64_t{50}, uint64_t{94}, total - 1, total, total + 1}) {
        SCOPED_TRACE(budget);
        Traced t;
        const StopInfo s = t.b.run(budget);
        if (budget < total) {
            ASSERT_EQ(s.kind, StopKind::Budget) << s.describe();
            EXPECT_LE(s.run_instructions, budget);
            EXPECT_EQ(s.run_instructions, t.traced);
            const StopInfo rest = t.b.run();
            ASSERT_EQ(rest.kind, StopKind::Halt) << rest.describe();
            // instructions accumulates over the board's runs, whereas run_instructions restarts
            // with each run, so the resumed run must report the full total here.
            EXPECT_EQ(rest.instructions, total);
        } else {
            ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
            EXPECT_EQ(s.run_instructions, total);
        }
        EXPECT_EQ(t.b.instructions(), t.traced);
    }
}

TEST(Counting, BreakpointsMidBlockStopBeforeTheInstructionAndResume) {
    Traced t;
    const uint32_t after_call = 0x8006001c, after_mfc0 = 0x80060034, loop_branch = 0x80060040;
    for (uint32_t a : {after_call, after_mfc0, loop_branch}) t.b.add_breakpoint(a);
    std::vector<uint32_t> stops;
    StopInfo s;
    // Each run() resumes on the breakpoint it last reported and has to get past it, or this loop
    // would not end.
    while ((s = t.b.run()).kind == StopKind::Breakpoint) {
        stops.push_back(s.pc);
        EXPECT_EQ(s.instructions, t.traced) << std::hex << s.pc;
    }
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(std::count(stops.begin(), stops.end(), after_call), 5);
    EXPECT_EQ(std::count(stops.begin(), stops.end(), after_mfc0), 1);
    EXPECT_EQ(std::count(stops.begin(), stops.end(), loop_branch), 4);
    EXPECT_EQ(s.instructions, t.traced);
    EXPECT_EQ(s.r(reg::s2) - default_registers()[reg::s2], 15u);
}

TEST(Profile, SplitsInstructionsBetweenFunctionRanges) {
    Board b;
    b.load_link_elf(test::prog("calls"));
    b.add_function_profile_ranges();
    const CallResult r = b.call("twice", {10});
    ASSERT_TRUE(r.returned()) << r.stop.describe();
    const auto p = b.profile();
    EXPECT_EQ(p.at("leaf"), 10u * 3);             // addiu, jr, nop
    EXPECT_EQ(p.at("twice"), 4u + 10 * 5 + 4);    // prologue, loop, epilogue
    EXPECT_EQ(p.at("sum6"), 0u);
    EXPECT_EQ(r.instructions, p.at("leaf") + p.at("twice"));
    EXPECT_EQ(b.profile_unattributed(), 0u);
}

}  // namespace
}  // namespace boardsim
