// console_write and uart_write_char against the UART model: which registers are touched, in
// which order and with which store forms, and what reaches the line.
#include <climits>

#include "console_fixture.h"

using namespace std::string_literals;
using namespace console_test;
using boardsim::Event;
using boardsim::EventKind;

namespace {

constexpr uint32_t kRunAddr = kScratch + 0x100;
constexpr uint32_t kLsrDefault = 0x60;  // the model's LSR once a configured sequence is used up

// The UART accesses one character must cause: LSR readings up to and including the first with
// THRE (0x20) set, the THR store, then readings until THRE is set again.
std::vector<Event> expected_accesses(const std::vector<uint32_t>& lsr, const std::vector<uint32_t>& stores) {
    std::vector<Event> out;
    size_t next = 0;
    auto wait_thre = [&] {
        for (;;) {
            const uint32_t v = next < lsr.size() ? lsr[next++] : kLsrDefault;
            Event e{};
            e.kind = EventKind::UartRead;
            e.size = 4;
            e.address = boardsim::kUartLsr;
            e.value = v;
            out.push_back(e);
            if (v & 0x20) return;
        }
    };
    for (uint32_t word : stores) {
        wait_thre();
        Event e{};
        e.kind = EventKind::UartWrite;
        e.size = 4;
        e.address = boardsim::kUartThr;
        e.value = word;
        out.push_back(e);
        wait_thre();
    }
    return out;
}

std::string describe(const std::vector<Event>& events) {
    std::string s;
    char buf[48];
    for (const Event& e : events) {
        snprintf(buf, sizeof buf, "%s %u@0x%02x=0x%08x\n", e.kind == EventKind::UartRead ? "R" : "W",
                 e.size, e.address, e.value);
        s += buf;
    }
    return s;
}

std::vector<Event> uart_events(const Board& b) {
    std::vector<Event> out;
    for (const Event& e : b.events())
        if (e.kind == EventKind::UartRead || e.kind == EventKind::UartWrite) out.push_back(e);
    return out;
}

// --- Runs: what each run sends, in which store form, and which bytes of it are read ---

struct RunCase {
    const char* name;
    std::string run;  // bytes placed at the run's address
    int32_t length;   // the length passed
    uint32_t context;
    std::vector<uint32_t> thr;  // the words stored into THR, in order
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

const RunCase kRunCases[] = {
    {"LoneNulSendsNothing", "\0"s, 1, 0, {}},
    {"OneByte", "A", 1, 0, {0x41}},
    {"LoneLfGetsCr", "\n", 1, 0, {0x0A, 0x0D}},
    {"TwoNuls", "\0\0"s, 2, 0, {0x00, 0x00}},
    {"NulThenByte", "\0A"s, 2, 0, {0x00, 0x41}},
    {"NulInside", "A\0B"s, 3, 0, {0x41, 0x00, 0x42}},
    {"LfCr", "\n\r", 2, 0, {0x0A, 0x0D, 0x0D}},
    {"CrLf", "\r\n", 2, 0, {0x0D, 0x0A, 0x0D}},
    {"LoneCr", "\r", 1, 0, {0x0D}},
    {"StoresSignExtended", "\x7F\x80\xFF", 3, 0, {0x0000007F, 0xFFFFFF80, 0xFFFFFFFF}},
    {"MessageLine", "done!\n", 6, 0, {0x64, 0x6F, 0x6E, 0x65, 0x21, 0x0A, 0x0D}},
    {"ContextIgnored", "done!\n", 6, 0xFFFFFFFF, {0x64, 0x6F, 0x6E, 0x65, 0x21, 0x0A, 0x0D}},
    {"OverflowMessageHasNoLineEnd", "fatal error in lp_Print!", 24, 0,
     {'f', 'a', 't', 'a', 'l', ' ', 'e', 'r', 'r', 'o', 'r', ' ',
      'i', 'n', ' ', 'l', 'p', '_', 'P', 'r', 'i', 'n', 't', '!'}},
    {"LengthZero", "AB", 0, 0, {}},
    {"LengthMinusOne", "AB", -1, 0, {}},
    {"LengthMostNegative", "AB", INT32_MIN, 0, {}},
};

class ConsoleWriteRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ConsoleWriteRun, SendsTheRun) {
    const RunCase& c = GetParam();
    auto b = make_board();
    put_bytes(*b, kRunAddr, c.run);
    b->watch(kRunAddr - 16, kRunAddr + 64, /*reads=*/true, /*writes=*/true);

    const auto r = b->call("console_write", {c.context, kRunAddr, static_cast<uint32_t>(c.length)});
    ASSERT_TRUE(r.returned()) << r.stop.describe();

    EXPECT_EQ(b->thr_words(), c.thr);
    // Default LSR: THRE at every reading, so each character is exactly reading, store, reading.
    EXPECT_EQ(describe(uart_events(*b)), describe(expected_accesses({}, c.thr)));
    // Only the run's own bytes are read, none for an empty or negative length, and none written.
    const uint32_t read_end = kRunAddr + static_cast<uint32_t>(c.length > 0 ? c.length : 0);
    for (const auto& h : b->watch_hits()) {
        EXPECT_FALSE(h.write) << std::hex << "write at 0x" << h.vaddr;
        EXPECT_TRUE(h.vaddr >= kRunAddr && h.vaddr + h.size <= read_end)
            << std::hex << "read of " << unsigned(h.size) << " at 0x" << h.vaddr;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ConsoleWriteRun, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The polling protocol with a UART that is not always ready ---

struct LsrCase {
    const char* name;
    std::vector<uint32_t> lsr;  // LSR readings served in order, then 0x60
    std::string run;            // sent with console_write when not empty, else
    uint32_t c;                 // the character passed to uart_write_char, as o32 passes it
    std::vector<uint32_t> thr;
};

std::ostream& operator<<(std::ostream& os, const LsrCase& c) { return os << c.name; }

const LsrCase kLsrCases[] = {
    {"ReadyAtOnce", {}, "", 0x41, {0x41}},
    {"OnlyThreEndsTheWait", {0x00, 0x01, 0x1F, 0x40, 0x20}, "", 0x41, {0x41}},
    {"ThreWithTemt", {0x00, 0x60}, "", 0x41, {0x41}},
    {"AllBitsSet", {0x40, 0xFF}, "", 0x41, {0x41}},
    {"WaitsAfterTheStore", {0x20, 0x00, 0x1F, 0x40, 0x20}, "", 0x41, {0x41}},
    {"SignExtendedCharacter", {0x00, 0xFF, 0x01, 0x60}, "", 0xFFFFFF80, {0xFFFFFF80}},
    {"LfThenItsCr", {0x00, 0x20, 0x01, 0x20, 0x40, 0x20, 0x1F, 0x20}, "\n", 0, {0x0A, 0x0D}},
};

class UartPolling : public ::testing::TestWithParam<LsrCase> {};

TEST_P(UartPolling, WaitsForThreAroundEachStore) {
    const LsrCase& c = GetParam();
    boardsim::Options opts;
    opts.lsr_sequence = c.lsr;
    opts.lsr_default = kLsrDefault;
    auto b = make_board(opts);
    boardsim::CallResult r;
    if (!c.run.empty()) {
        put_bytes(*b, kRunAddr, c.run);
        r = b->call("console_write", {0, kRunAddr, static_cast<uint32_t>(c.run.size())});
    } else {
        r = b->call("uart_write_char", {c.c});
    }
    ASSERT_TRUE(r.returned()) << r.stop.describe();
    EXPECT_EQ(b->thr_words(), c.thr);
    EXPECT_EQ(describe(uart_events(*b)), describe(expected_accesses(c.lsr, c.thr)));
}

INSTANTIATE_TEST_SUITE_P(Lsr, UartPolling, ::testing::ValuesIn(kLsrCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
