/*
 * Checks how programs get onto the board and how single routines in them are called. A boot ELF
 * goes to its own or a given address and sets the pc and argument registers; a link ELF supplies
 * symbols, the code range and, by default, the bytes in RAM. The Call tests build on the link ELF:
 * call() runs a routine by name or address and hands back v0 together with the stop that ended it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "elf_file.h"
#include "sim_test.h"

namespace boardsim {
namespace {

TEST(BootElf, SegmentPlacedAtItsAddressOrAtTheGivenStart) {
    const ElfFile f = ElfFile::read(test::prog("miniboot.boot"));
    ASSERT_EQ(f.load_segments.size(), 1u);
    const ElfSegment& seg = f.load_segments.front();
    ASSERT_EQ(seg.vaddr, 0x80060000u);
    const std::array<uint32_t, 4> args = {1, 2, 3, 4};
    for (std::optional<uint32_t> start : {std::optional<uint32_t>{}, std::optional<uint32_t>{0x80100000}}) {
        Board b;
        const uint32_t entry = b.load_boot_elf(test::prog("miniboot.boot"), start, args);
        const uint32_t at = start.value_or(seg.vaddr);
        EXPECT_EQ(entry, at);
        EXPECT_EQ(b.pc(), at);
        EXPECT_EQ(b.read(at, seg.filesz), seg.bytes);
        if (start) {
            EXPECT_EQ(b.read_u32(seg.vaddr), 0u) << "nothing at p_vaddr";
        }
        const auto initial = default_registers();
        // Register 0 is left out; r = 5, which is a1, must hold args[1] = 2, and registers outside
        // a0 to a3 keep their start values.
        for (int r = 1; r < 32; ++r)
            EXPECT_EQ(b.reg(r), r >= reg::a0 && r <= reg::a3 ? args[size_t(r - reg::a0)] : initial[size_t(r)]) << r;
    }
}

TEST(BootElf, RefusesFilesItCannotBoot) {
    const std::string junk = ::testing::TempDir() + "/not-elf.bin";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load_boot_elf opens the file.
    std::ofstream(junk) << "this is not an ELF file";
    for (const std::string& path : {junk, std::string("/nonexistent/boot.elf")}) {
        Board b;
        EXPECT_THROW(b.load_boot_elf(path), std::runtime_error) << path;
    }
    std::remove(junk.c_str());
}

TEST(LinkElf, SymbolsAndCodeRangeStopAtThePayload) {
    Board b;
    b.load_link_elf(test::prog("calls"));
    EXPECT_TRUE(b.has_symbol("sum6"));
    EXPECT_FALSE(b.has_symbol("no_such_symbol"));
    EXPECT_THROW(b.symbol("no_such_symbol"), std::runtime_error);
    EXPECT_EQ(b.link_base(), 0x81800000u);
    const auto [begin, end] = b.link_code_range();
    EXPECT_EQ(begin, 0x81800000u);
    EXPECT_EQ(end, b.symbol("PAYLOAD_START"));
    EXPECT_EQ(b.read_u32(b.symbol("sum6")), 0x00851021u) << "placed: addu v0, a0, a1";
}

TEST(Call, PassesO32ArgumentsInRegistersAndOnTheStack) {
    Board b;
    b.load_link_elf(test::prog("calls"));
    const uint32_t top = b.symbol("LOADER_STACK_TOP");
    // Each argument fills its own decimal digit, so a lost, doubled or misplaced one shows in the
    // sum 654321.
    CallResult r = b.call("sum6", {1, 20, 300, 4000, 50000, 600000});
    ASSERT_TRUE(r.returned()) << r.stop.describe();
    EXPECT_EQ(r.v0, 654321u);
    EXPECT_EQ(r.stop.r(reg::sp), top - 16) << "default stack pointer";
    EXPECT_EQ(b.read_u32(top), 50000u) << "fifth argument at sp+16";
    EXPECT_EQ(r.instructions, 8u);

    // Five ones plus 0xFFFFFFFF wrap around to 4; the third parameter replaces the default stack
    // pointer, which puts the sixth argument at 0x81F00000 + 20.
    r = b.call(b.symbol("sum6"), {1, 1, 1, 1, 1, 0xFFFFFFFF}, 0x81F00000);
    ASSERT_TRUE(r.returned()) << r.stop.describe();
    EXPECT_EQ(r.v0, 4u);
    EXPECT_EQ(b.read_u32(0x81F00014), 0xFFFFFFFFu) << "sixth argument at sp+20";
}

TEST(Call, ScansTheLinkCodeForCp0ButNotThePayload) {
    Options o;
    o.cp0_status = 0x12345678;
    Board b(o);
    b.load_link_elf(test::prog("calls"));
    const CallResult r = b.call("read_status");
    ASSERT_TRUE(r.returned()) << r.stop.describe();
    EXPECT_EQ(r.v0, 0x12345678u);
    EXPECT_EQ(b.instrumented_addresses(), 1u) << "the mfc0 and sync in the payload are data";
}

TEST(Call, RoutineThatNeverReturnsStopsOtherwise) {
    Board b;
    b.load_link_elf(test::prog("calls"));
    const CallResult r = b.call("hang");
    // A halt inside the routine is not a return, so callers must check returned() before they use
    // v0.
    EXPECT_FALSE(r.returned());
    EXPECT_EQ(r.stop.kind, StopKind::Halt);
    EXPECT_EQ(r.stop.pc, b.symbol("hang"));
}

}  // namespace
}  // namespace boardsim
