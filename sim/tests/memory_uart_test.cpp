#include <gtest/gtest.h>

#include "sim_test.h"

namespace boardsim {
namespace {

using test::kNop;
using test::kSpin;
using test::put_words;

TEST(Memory, GuestReachesOneRamThroughKseg0Kseg1AndPhysical) {
    Board b;
    put_words(b, 0x80060000, {
        0x3c088000,              // lui   t0, 0x8000
        0x3c091122, 0x35293344,  // li    t1, 0x11223344
        0xad091000,              // sw    t1, 0x1000(t0)    KSEG0
        0x3c0aa000,              // lui   t2, 0xa000
        0x8d4b1004,              // lw    t3, 0x1004(t2)    KSEG1
        0x8c0c1000,              // lw    t4, 0x1000(zero)  physical
        kSpin, kNop});
    b.write_u32(0x1004, 0xCAFEF00D);
    b.set_pc(0x80060000);
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();
    EXPECT_EQ(s.r(reg::t3), 0xCAFEF00Du);
    EXPECT_EQ(s.r(reg::t4), 0x11223344u);
    for (uint32_t a : {0x1000u, 0x80001000u, 0xA0001000u}) EXPECT_EQ(b.read_u32(a), 0x11223344u) << std::hex << a;
    EXPECT_EQ(b.read(0xA0001000, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));  // big-endian
}

TEST(Memory, HostAccessOutsideRamThrows) {
    Board b;  // 64 MiB
    const struct { uint32_t addr, len; } cases[] = {
        {0x04000000, 1},  // first byte past RAM
        {0x83FFFFFF, 2},  // straddles the end
        {0xB8020000, 4},  // the UART is a device, not RAM
        {0xC0000000, 4},  // mapped segment
    };
    for (const auto& c : cases) EXPECT_THROW(b.read(c.addr, c.len), std::out_of_range) << std::hex << c.addr;
    EXPECT_NO_THROW(b.read(0x83FFFFFC, 4));
}

// The console as the loader drives it: each character waits for THRE, is
// stored once as a sign-extended word, and is followed by another wait.
TEST(Uart, ServesLsrSequenceAndRecordsEveryAccessInOrder) {
    Options o;
    o.lsr_sequence = {0x00, 0x01, 0x1F, 0x40, 0x20,  // before 'H': only the last has THRE
                      0x00, 0xFF};                   // after it
    Board b(o);
    test::boot(b, "uart");
    std::string live;
    b.on_console([&](uint8_t c) { live.push_back(static_cast<char>(c)); });
    const StopInfo s = b.run();
    ASSERT_EQ(s.kind, StopKind::Halt) << s.describe();

    EXPECT_EQ(b.thr_words(), (std::vector<uint32_t>{0x48, 0xFFFFFF80, 0xFFFFFFFF, 0x0A}));
    EXPECT_EQ(b.console(), std::string("H\x80\xFF\n"));
    EXPECT_EQ(live, b.console());

    const uint32_t before = b.symbol("poll_before"), store = b.symbol("store"), after = b.symbol("poll_after");
    const std::vector<Event>& ev = b.events();
    ASSERT_GE(ev.size(), 8u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ev[i].kind, EventKind::UartRead);
        EXPECT_EQ(ev[i].address, kUartLsr);
        EXPECT_EQ(ev[i].size, 4);
        EXPECT_EQ(ev[i].pc, before);
        EXPECT_EQ(ev[i].value, o.lsr_sequence[i]);
    }
    EXPECT_EQ(ev[5].kind, EventKind::UartWrite);
    EXPECT_EQ(ev[5].address, kUartThr);
    EXPECT_EQ(ev[5].value, 0x48u);
    EXPECT_EQ(ev[5].pc, store);
    EXPECT_EQ(ev[6].pc, after);
    EXPECT_EQ(ev[7].pc, after);
    EXPECT_EQ(ev[7].value, 0xFFu);

    // Then one read per wait at the default 0x60, and the stray byte store,
    // which is logged but is no THR write.
    const Event& last = ev.back();
    EXPECT_EQ(last.kind, EventKind::UartWrite);
    EXPECT_EQ(last.size, 1);
    EXPECT_EQ(last.address, 3u);
    EXPECT_EQ(last.value, 0x41u);
    EXPECT_EQ(last.pc, b.symbol("byte_store"));
    EXPECT_EQ(ev.size(), 8u + 3 * 3 + 1);
    EXPECT_EQ(b.event_count(EventKind::UartWrite), 5u);
}

}  // namespace
}  // namespace boardsim
