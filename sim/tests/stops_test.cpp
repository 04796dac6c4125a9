/*
 * Covers the ways a run can end other than by a breakpoint: faults, unmapped accesses, self-loops,
 * an exhausted budget and stopping watches. The tests either boot a small program or write
 * instruction words at kAt, set the pc, run, and compare the StopInfo with a table row or fixed
 * values. Several then call run() again without touching the pc, since a stop must leave the board
 * ready to continue.
 */
#include <gtest/gtest.h>

#include "sim_test.h"

namespace boardsim {
namespace {

using test::kNop;
using test::kSpin;

constexpr uint32_t kAt = 0x80100000;  // away from the kernel entry

// One row for each entry point in the faults program. A cause of -1 means that the cause is not
// checked, and a null at means that the stop is expected at address itself, as when a jump leads
// to a place that cannot be fetched.
struct FaultCase {
    const char* entry;
    StopKind kind;
    int cause;
    const char* at;         // label of the stopping instruction; nullptr: `address`
    uint32_t address;       // for Unmapped
    Access access;
    uint64_t instructions;  // completed before the stop
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.entry; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, StopWithCauseAddressAndExactCount) {
    const FaultCase& c = GetParam();
    Board b;
    test::boot(b, "faults");
    b.set_pc(b.symbol(c.entry));
    const StopInfo s = b.run();
    EXPECT_EQ(s.kind, c.kind) << s.describe();
    EXPECT_EQ(s.pc, c.at ? b.symbol(c.at) : c.address) << s.describe();
    if (c.cause >= 0) {
        EXPECT_EQ(s.cause, c.cause) << s.describe();
    }
    if (c.kind == StopKind::Unmapped) {
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.access, c.access);
    }
    EXPECT_EQ(s.run_instructions, c.instructions) << s.describe();
    // An inexact pc is tolerated for exceptions alone; the other kinds must report an exact one.
    EXPECT_TRUE(s.pc_exact || c.kind == StopKind::Exception);
    EXPECT_EQ(b.pc(), s.pc) << "a later run would continue from the reported pc";
}

// 0x84000000 is the first KSEG0 address past 64 MiB of RAM (0x80000000 + 0x04000000). The last row
// is no fault: a jump to itself has to be reported as a halt from the same program.
INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        FaultCase{"f_syscall", StopKind::Exception, 17, "f_syscall_at", 0, Access::None, 1},
        FaultCase{"f_break", StopKind::Exception, 18, "f_break_at", 0, Access::None, 1},
        FaultCase{"f_reserved", StopKind::InvalidInstruction, 20, "f_reserved_at", 0, Access::None, 1},
        FaultCase{"f_unaligned", StopKind::Exception, 12, "f_unaligned_at", 0, Access::None, 1},
        FaultCase{"f_beyond_ram", StopKind::Unmapped, -1, "f_beyond_ram_at", 0x84000000, Access::Read, 2},
        FaultCase{"f_device", StopKind::Unmapped, -1, "f_device_at", 0xB8000060, Access::Write, 1},
        FaultCase{"f_fetch", StopKind::Unmapped, -1, nullptr, 0x84000000, Access::Fetch, 3},
        FaultCase{"f_kseg2", StopKind::Unmapped, -1, "f_kseg2_at", 0xC0000000, Access::Read, 1},
        FaultCase{"f_overflow", StopKind::Exception, 21, "f_overflow_at", 0, Access::None, 3},
        FaultCase{"f_misaligned_jump", StopKind::Exception, 12, nullptr, 0x80060002, Access::None, 4},
        FaultCase{"f_jump_self", StopKind::Halt, -1, "f_jump_self_at", 0, Access::None, 3}),
    [](const auto& info) { return std::string(info.param.entry); });

// CP0 writes outside the scanned code reach the emulator itself; one that
// leaves kernel mode faults on the next kernel-segment fetch, and the next
// run starts in kernel mode again.
TEST(Faults, EveryRunStartsInKernelMode) {
    Board b;
    test::put_words(b, kAt, {0x40886000,             // mtc0 t0, Status (not instrumented)
                             kNop, kNop, 0x40096000,  // mfc0 t1, Status
                             kNop, kSpin, kNop});
    b.set_reg(reg::t0, 0x10);  // KSU = user, ERL and EXL clear
    b.set_pc(kAt);
    StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Exception) << s.describe();
    EXPECT_EQ(s.cause, 12);
    EXPECT_EQ(s.pc, kAt + 4);
    EXPECT_EQ(s.run_instructions, 1u);
    // The pc still stands at kAt + 4, so this run repeats the fetch that just failed; if the mode
    // were not reset it would end in the same exception.
    s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(s.pc, kAt + 20);
}

struct HaltCase {
    const char* name;
    uint32_t word;        // at kAt + 4, after a nop
    // kAt + 4 when the word itself is the halt, kAt + 12 when it falls through to the spin behind
    // it.
    uint32_t halt_pc;
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

class Halts : public ::testing::TestWithParam<HaltCase> {};

TEST_P(Halts, OnlyBranchesThatAlwaysReturnToThemselvesHalt) {
    const HaltCase& c = GetParam();
    Board b;
    test::put_words(b, kAt, {kNop, c.word, kNop, kSpin, kNop});
    // t0 and t1 differ, so beq t0, t1 is not taken, while beq t0, t0 is taken whatever the
    // register holds.
    b.set_reg(reg::t0, 1);
    b.set_reg(reg::t1, 2);
    b.set_pc(kAt);
    // The budget turns a self-loop that goes unrecognised into a failed check instead of an
    // endless test.
    const StopInfo s = b.run(1000);
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(s.pc, c.halt_pc);
}

// A branch offset of 0xFFFF is -1 word counted from the delay slot, which leads back to the
// branch. The j row builds its target from the low 28 address bits: 0x80100004 gives 0x00100004,
// shifted right by two 0x00040001, and with the opcode 0x08040001.
INSTANTIATE_TEST_SUITE_P(
    Forms, Halts,
    ::testing::Values(HaltCase{"b", 0x1000FFFF, kAt + 4},
                      HaltCase{"beq_same_register", 0x1108FFFF, kAt + 4},
                      HaltCase{"bgez_zero", 0x0401FFFF, kAt + 4},
                      HaltCase{"bal", 0x0411FFFF, kAt + 4},
                      HaltCase{"blez_zero", 0x1800FFFF, kAt + 4},
                      HaltCase{"j", 0x08000000 | ((kAt + 4) & 0x0FFFFFFF) >> 2, kAt + 4},
                      HaltCase{"beq_unequal_falls_through", 0x1109FFFF, kAt + 12}),
    [](const auto& info) { return std::string(info.param.name); });

// This branch is taken each time too, but that depends on register values, so it is no halt. The
// branch and its delay slot make two instructions a round, so the budget of 1000 is used up after
// 500 rounds.
TEST(Halts, ConditionalSelfLoopIsLeftToTheBudget) {
    Board b;
    test::put_words(b, kAt, {0x1509FFFF, kNop});  // bne t0, t1, . with t0 != t1
    b.set_reg(reg::t0, 1);
    b.set_reg(reg::t1, 2);
    b.set_pc(kAt);
    const StopInfo s = b.run(1000);
    EXPECT_EQ(s.kind, StopKind::Budget) << s.describe();
    EXPECT_EQ(s.run_instructions, 1000u);
}

// The relocating program writes its five-word kernel at the load address
// from the link copy; watches see it through any alias.
TEST(Watchpoints, RecordWritesAndReadsByPhysicalAndVirtualAddress) {
    Board b;
    const uint32_t start = b.load_boot_elf(test::prog("miniboot.boot"));
    b.load_link_elf(test::prog("miniboot.link"), false);
    b.instrument_loader(start);
    // 0x14 bytes are the kernel's five words. The range is given as physical addresses, while the
    // writes are expected at 0x80060000 and up.
    b.watch(0x00060000, 0x00060014, /*reads=*/false, /*writes=*/true);
    // This names msg by its KSEG1 alias, offset from 0xA1800000 instead of 0x81800000, although
    // the loader reads it through KSEG0; a watch that compared virtual addresses would record
    // nothing.
    b.watch(0xA1800000 + (b.symbol("msg") - 0x81800000), 0xA1800000 + (b.symbol("msg") - 0x81800000) + 4, true, false);
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Handoff) << s.describe();

    std::vector<WatchHit> writes, reads;
    for (const WatchHit& h : b.watch_hits()) (h.write ? writes : reads).push_back(h);
    ASSERT_EQ(writes.size(), 5u);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].vaddr, 0x80060000u + 4 * i);
        EXPECT_EQ(writes[i].paddr, 0x00060000u + 4 * i);
        EXPECT_EQ(writes[i].size, 4);
        // Comparing with RAM after the run works because each of the five words is written once,
        // so the recorded value is also the final one.
        EXPECT_EQ(writes[i].value, b.read_u32(0x80060000u + 4 * uint32_t(i)));
        EXPECT_GE(writes[i].pc, 0x81800000u) << "written from the link copy";
    }
    ASSERT_EQ(reads.size(), 4u);  // "OK\n" and its NUL, read through KSEG0
    const char text[] = "OK\n";
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reads[i].vaddr, b.symbol("msg") + i);
        EXPECT_EQ(reads[i].size, 1);
        // The reads are one byte wide, so the check looks at the low eight bits and relies on
        // nothing above them.
        EXPECT_EQ(reads[i].value & 0xFF, uint8_t(text[i]));
    }
}

TEST(Watchpoints, StoppingWatchEndsTheRunAfterTheHit) {
    Board b;
    const uint32_t start = b.load_boot_elf(test::prog("miniboot.boot"));
    b.load_link_elf(test::prog("miniboot.link"), false);
    b.instrument_loader(start);
    b.watch(0x80060000, 0x80060014, false, true, /*stop=*/true);
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Watchpoint) << s.describe();
    EXPECT_EQ(s.address, 0x80060000u);
    EXPECT_EQ(b.watch_hits().size(), 1u);
    EXPECT_EQ(b.console(), "OK\n");
    // Running on must not report the first word again: the program carries on from the stop, and
    // its next store into the range ends this run.
    EXPECT_EQ(b.run().kind, StopKind::Watchpoint) << "the next word";
}

}  // namespace
}  // namespace boardsim
