// lp_Print and console_printf: the format language, the runs handed to console_write and where
// each comes from, the argument words taken, the 256-byte limit with its overflow stop, and the
// field buffer's bounds on the stack.
#include <optional>

#include "console_fixture.h"

using namespace std::string_literals;
using namespace console_test;

namespace {

constexpr uint32_t kFormat = kScratch;            // the format, its NUL, then bytes never to be read
constexpr uint32_t kArgs = kScratch + 0x2000;     // the argument words
constexpr uint32_t kStrings = kScratch + 0x3000;  // strings the words point at, 0x400 apart
constexpr uint32_t kSp = kStackTop - 16;          // lp_Print's stack pointer at entry
const std::string kOverflow = "fatal error in lp_Print!";

// An argument word, or a string whose address becomes the word.
struct Arg {
    Arg(uint32_t w) : word(w) {}
    uint32_t word = 0;
    std::optional<std::string> text;
};
Arg str(std::string s) {
    Arg a(0);
    a.text = std::move(s);
    return a;
}

std::vector<uint32_t> place_args(Board& b, const std::vector<Arg>& args) {
    std::vector<uint32_t> words;
    for (size_t i = 0; i < args.size(); ++i) {
        uint32_t w = args[i].word;
        if (args[i].text) {
            w = kStrings + 0x400 * static_cast<uint32_t>(i);
            put_bytes(b, w, *args[i].text + '\0');
        }
        b.write_u32(kArgs + 4 * static_cast<uint32_t>(i), w);
        words.push_back(w);
    }
    return words;
}

Printed print(Board& b, const std::string& format, const std::vector<Arg>& args) {
    // What follows the NUL would print and take words if it were read.
    put_bytes(b, kFormat, format + '\0' + "%d%s%c"s);
    place_args(b, args);
    return call_recording_runs(b, "lp_Print", {kFormat, kArgs}, kSp);
}

// The field buffer's address: where lp_Print's frame puts it for a call with kSp.
uint32_t field_buffer() {
    static const uint32_t addr = [] {
        auto b = make_board();
        const Printed p = print(*b, "%c", {'A'});
        EXPECT_EQ(p.runs.size(), 4u);  // "", "A", "", the marker
        return p.runs.size() == 4 ? p.runs[1].address : 0;
    }();
    return addr;
}

std::string sent_text(const Printed& p) {
    std::string s;
    for (size_t i = 0; i + 1 < p.runs.size(); ++i) s += p.runs[i].bytes;
    return s;
}

bool is_marker(Board& b, const ConsoleRun& r) {
    return r.address == b.symbol("msg_empty") && r.length == 1 && r.bytes == "\0"s;
}

// --- The format language ---

struct FormatCase {
    std::string format;
    std::vector<Arg> args;
    uint32_t taken;    // argument words read, from the first on
    std::string text;  // what the runs before the end-of-format marker hold
    std::optional<std::string> line = {};  // on the line, when it differs from text
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << '"' << c.format << '"'; }

const std::string kAbc = "abc";
const FormatCase kFormatCases[] = {
    {"Starting kernel at %08x...\n\n", {0x80060000}, 1, "Starting kernel at 80060000...\n\n",
     "Starting kernel at 80060000...\n\r\n\r"},
    {"[%d %D]", {42, 0xFFFFFFD6}, 2, "[42 -42]"},
    {"[%d]", {0x80000000}, 1, "[-2147483648]"},
    {"[%u %U]", {0xFFFFFFFF, 0x80000000}, 2, "[4294967295 2147483648]"},
    {"[%x %X %lx]", {0xDEADBEEF, 0xDEADBEEF, 0x1F}, 3, "[deadbeef DEADBEEF 1f]"},
    {"[%o %O %b]", {8, 0xFFFFFFFF, 5}, 3, "[10 37777777777 101]"},
    {"[%5d/%-5d/%05d/%-05d]", {0xFFFFFFD6, 0xFFFFFFD6, 0xFFFFFFD6, 0xFFFFFFD6}, 4,
     "[  -42/-42  /-0042/-42  ]"},
    {"[%08X/%-8x]", {0xABCDEF, 0xABCDEF}, 2, "[00ABCDEF/abcdef  ]"},
    {"[%c/%3c/%-3c/%03c]", {0x41, 0x42, 0x43, 0x44}, 4, "[A/  B/C  /  D]"},
    {"[%c]", {0x141}, 1, "[A]"},
    {"[%s/%6s/%-6s/%06s]", {str(kAbc), str(kAbc), str(kAbc), str(kAbc)}, 4, "[abc/   abc/abc   /   abc]"},
    {"[%.2s/%5.1s]", {str("abcdef"), str("abcdef")}, 2, "[abcdef/abcdef]"},
    {"[%s/%3s]", {str(""), str("")}, 2, "[/   ]"},
    {"[%.d/%.5d/%5.d]", {3, 3, 3}, 3, "[3/3/    3]"},
    {"[%5.3d] %s", {42, str("ok")}, 2, "[   42] ok"},
    {"[%l-5d]", {7}, 1, "[7    ]"},
    {"[%08lx]", {0x1234}, 0, "[lx]"},
    {"[%lld]", {7}, 0, "[ld]"},
    {"[%-lx]", {0x1F}, 0, "[lx]"},
    {"[%5%/%%]", {}, 0, "[%/%]"},
    {"[%--5d]", {7}, 0, "[-5d]"},
    {"[%0-5d]", {7}, 0, "[-5d]"},
    {"[%..d]", {7}, 0, "[.d]"},
    {"[%i/%p/%e/%B/%S/%d]", {1, 2, 3}, 1, "[i/p/e/B/S/1]"},
    {"100%", {}, 0, "100"},
    {"[%4294967301d]", {42}, 1, "[   42]"},
    {"[%4294967295d]", {42}, 1, "[42]"},
    {"[%2147483648s]", {str(kAbc)}, 1, "[abc]"},
    {"%d%d%d%d%d", {1, 2, 3, 4, 5}, 5, "12345"},
    {"%4294967296d/%4294967298d/%4294967301s", {42, 42, str("ab")}, 3, "42/42/   ab"},
    // Bytes 0x80 to 0xFF are literal text, and sent as themselves after a '%'.
    {"caf\xE9 %\xB0!", {}, 0, "caf\xE9 \xB0!"},
    {"", {}, 0, ""},
    // A format that ends inside a conversion.
    {"[%", {7}, 0, "["},
    {"[%-", {7}, 0, "["},
    {"[%5", {7}, 0, "["},
    {"[%.", {7}, 0, "["},
    {"[%l", {7}, 0, "["},
    {"[%-05.3", {7}, 0, "["},
    // A NUL character is the one-byte run the console drops, unless it has padding.
    {"[%c]", {0}, 1, "[\0]"s, "[]"},
    {"[%3c]", {0}, 1, "[  \0]"s},
    {"[%-3c]", {0}, 1, "[\0  ]"s},
    // A %c whose width reads negative prints the character alone, like a width of 0.
    {"[%2147483648c/%-4294967295c]", {'A', 'B'}, 2, "[A/B]"},
};

class LpPrintFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LpPrintFormat, PrintsTheFormat) {
    const FormatCase& c = GetParam();
    auto b = make_board();
    const uint32_t format_end = kFormat + static_cast<uint32_t>(c.format.size());  // its NUL
    b->watch(kFormat, format_end + 16, /*reads=*/true, /*writes=*/true);
    b->watch(kArgs, kArgs + 4 * static_cast<uint32_t>(c.args.size()) + 16, true, true);

    const Printed p = print(*b, c.format, c.args);
    ASSERT_EQ(p.stop.kind, StopKind::Returned) << p.stop.describe();
    EXPECT_EQ(sent_text(p), c.text);
    EXPECT_EQ(p.line, c.line.value_or(c.text));

    // Every run comes straight from the format or from the field buffer, and the marker ends them.
    ASSERT_FALSE(p.runs.empty());
    EXPECT_TRUE(is_marker(*b, p.runs.back()));
    for (const ConsoleRun& r : p.runs) {
        EXPECT_EQ(r.context, 0u);
        if (&r == &p.runs.back()) break;
        const bool in_format = r.address >= kFormat && r.address + static_cast<uint32_t>(r.length) <= format_end;
        EXPECT_TRUE(in_format || r.address == field_buffer())
            << std::hex << "run of " << r.length << " at 0x" << r.address;
    }

    // The format is read up to its NUL and never written; the words are read in order, each one
    // taken and no other, and never written.
    std::vector<uint32_t> words_read;
    for (const auto& h : b->watch_hits()) {
        EXPECT_FALSE(h.write) << std::hex << "write at 0x" << h.vaddr;
        if (h.vaddr >= kArgs) {
            const uint32_t word = (h.vaddr - kArgs) / 4;
            if (words_read.empty() || words_read.back() != word) words_read.push_back(word);
        } else {
            EXPECT_LE(h.vaddr, format_end) << "read past the format's NUL";
        }
    }
    std::vector<uint32_t> taken(c.taken);
    for (uint32_t i = 0; i < c.taken; ++i) taken[i] = i;
    EXPECT_EQ(words_read, taken);
}

INSTANTIATE_TEST_SUITE_P(Table, LpPrintFormat, ::testing::ValuesIn(kFormatCases));

// --- Run structure, through console_printf as the boot flow calls it ---

enum class From { Format, Field, Marker };
struct ExpectedRun {
    From from;
    std::string bytes;
    uint32_t offset = 0;  // From::Format: where in the format the run starts
};

struct RunCase {
    const char* name;
    const char* message;  // a symbol of the message area, or nullptr for `format` placed in scratch
    std::string format;
    std::vector<uint32_t> words;  // console_printf's arguments after the format
    std::vector<ExpectedRun> runs;
    std::string line;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

const RunCase kRunCases[] = {
    {"StartingKernel", "msg_starting_kernel", "", {0x80060000},
     {{From::Format, "Starting kernel at ", 0}, {From::Field, "80060000"}, {From::Format, "...\n\n", 23},
      {From::Marker, "\0"s}},
     "Starting kernel at 80060000...\n\r\n\r"},
    {"EmptyFormat", nullptr, "", {}, {{From::Format, "", 0}, {From::Marker, "\0"s}}, ""},
    {"TwoNumbers", nullptr, "%d%d", {1, 2},
     {{From::Format, "", 0}, {From::Field, "1"}, {From::Format, "", 2}, {From::Field, "2"},
      {From::Format, "", 4}, {From::Marker, "\0"s}},
     "12"},
    {"UnknownConversionSentFromTheFormat", nullptr, "[%5q]", {},
     {{From::Format, "[", 0}, {From::Format, "q", 3}, {From::Format, "]", 4}, {From::Marker, "\0"s}}, "[q]"},
    {"EndsInsideAConversion", nullptr, "[%-05.3", {},
     {{From::Format, "[", 0}, {From::Format, "", 7}, {From::Marker, "\0"s}}, "["},
    {"NulCharacterField", nullptr, "<%c>", {0},
     {{From::Format, "<", 0}, {From::Field, "\0"s}, {From::Format, ">", 3}, {From::Marker, "\0"s}}, "<>"},
    {"StackArgumentsFollowTheRegisterOnes", nullptr, "%x%x%x%x%x%x%x",
     {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17},
     {{From::Format, "", 0}, {From::Field, "a1"}, {From::Format, "", 2}, {From::Field, "b2"},
      {From::Format, "", 4}, {From::Field, "c3"}, {From::Format, "", 6}, {From::Field, "d4"},
      {From::Format, "", 8}, {From::Field, "e5"}, {From::Format, "", 10}, {From::Field, "f6"},
      {From::Format, "", 12}, {From::Field, "17"}, {From::Format, "", 14}, {From::Marker, "\0"s}},
     "a1b2c3d4e5f617"},
};

class ConsolePrintfRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(ConsolePrintfRuns, HandsTheRunsInOrder) {
    const RunCase& c = GetParam();
    auto b = make_board();
    uint32_t format = kFormat;
    if (c.message) format = b->symbol(c.message);
    else put_bytes(*b, kFormat, c.format + '\0');
    std::vector<uint32_t> args{format};
    args.insert(args.end(), c.words.begin(), c.words.end());

    const Printed p = call_recording_runs(*b, "console_printf", args, kSp);
    ASSERT_EQ(p.stop.kind, StopKind::Returned) << p.stop.describe();
    EXPECT_EQ(p.line, c.line);
    ASSERT_EQ(p.runs.size(), c.runs.size());
    // console_printf adds no frame of its own, so lp_Print's field buffer lies where a direct
    // call puts it.
    for (size_t i = 0; i < c.runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const ConsoleRun& r = p.runs[i];
        const ExpectedRun& e = c.runs[i];
        EXPECT_EQ(r.bytes, e.from == From::Marker ? "\0"s : e.bytes);
        EXPECT_EQ(r.length, static_cast<int32_t>(e.bytes.size()));
        EXPECT_EQ(r.context, 0u);
        switch (e.from) {
        case From::Format: EXPECT_EQ(r.address, format + e.offset); break;
        case From::Field: EXPECT_EQ(r.address, field_buffer()); break;
        case From::Marker: EXPECT_TRUE(is_marker(*b, r)); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ConsolePrintfRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The 256-byte limit ---

struct LimitCase {
    const char* name;
    std::string format;
    std::vector<Arg> args;
    bool fits;
    std::string text;  // fits: everything sent; otherwise what is sent before the overflow message
    int32_t field = 0;  // the length of the last field, which must fill the buffer from its start
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

const std::string k256(256, 'x'), k257(257, 'x');
const LimitCase kLimitCases[] = {
    {"Literal256", std::string(256, 'a'), {}, true, std::string(256, 'a')},
    {"Literal257", std::string(257, 'a'), {}, false, ""},
    {"EachLiteralRunByItself", std::string(256, 'a') + "%d" + std::string(256, 'b'), {7}, true,
     std::string(256, 'a') + "7" + std::string(256, 'b')},
    {"Literal257AfterAField", "%d" + std::string(257, 'a'), {7}, false, "7"},
    {"Number256", "%256d", {42}, true, std::string(254, ' ') + "42", 256},
    {"NumberLeft256", "%-256d", {42}, true, "42" + std::string(254, ' '), 256},
    {"NumberZero256", "%0256x", {0xAB}, true, std::string(254, '0') + "ab", 256},
    {"Char256", "%256c", {'A'}, true, std::string(255, ' ') + "A", 256},
    {"String256Wide", "%256s", {str(kAbc)}, true, std::string(253, ' ') + "abc", 256},
    {"String256Long", "%s", {str(k256)}, true, k256, 256},
    {"Number257", "ab%257d", {42}, false, "ab"},
    {"NumberLeft257", "ab%-257d", {42}, false, "ab"},
    {"NumberZero257", "ab%0257x", {42}, false, "ab"},
    {"Char257", "ab%257c", {'A'}, false, "ab"},
    {"CharLeft257", "ab%-257c", {'A'}, false, "ab"},
    {"String257Wide", "ab%257s", {str(kAbc)}, false, "ab"},
    {"StringLeft257Wide", "ab%-257s", {str(kAbc)}, false, "ab"},
    {"String257Long", "ab%s", {str(k257)}, false, "ab"},
    {"AfterAField", "%d %257d", {1, 2}, false, "1 "},
};

class LpPrintLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LpPrintLimit, SendsUpTo256BytesAndStopsBeyond) {
    const LimitCase& c = GetParam();
    const uint32_t field = field_buffer();
    ASSERT_NE(field, 0u);
    auto b = make_board();
    // The whole stack the call may use: the field buffer, the frames around it and below it.
    b->watch(kSp - 2048, kSp, /*reads=*/false, /*writes=*/true);
    const Printed p = print(*b, c.format, c.args);

    const std::string& sent = sent_text(p);
    if (c.fits) {
        ASSERT_EQ(p.stop.kind, StopKind::Returned) << p.stop.describe();
        EXPECT_TRUE(is_marker(*b, p.runs.back()));
        EXPECT_EQ(sent, c.text);
        EXPECT_EQ(p.line, c.text);
    } else {
        // Stopped for good in the formatter, the overflow message the last thing sent.
        ASSERT_EQ(p.stop.kind, StopKind::Halt) << p.stop.describe();
        ASSERT_GE(p.runs.size(), 1u);
        const ConsoleRun& last = p.runs.back();
        EXPECT_EQ(last.address, b->symbol("msg_lp_print_fatal"));
        EXPECT_EQ(last.bytes, kOverflow);
        EXPECT_EQ(sent, c.text);
        EXPECT_EQ(p.line, c.text + kOverflow);
        const auto [code_begin, code_end] = b->link_code_range();
        EXPECT_TRUE(p.stop.pc >= code_begin && p.stop.pc < code_end);
    }

    // Field bytes land only in the buffer; the stack around it sees word stores only (saved
    // registers and outgoing arguments). A failing field writes nothing into the buffer: its
    // check comes before the first byte.
    const uint32_t fp = Board::to_phys(field);
    const size_t checked_from = c.fits || p.runs.size() < 2 ? 0 : p.runs[p.runs.size() - 2].hits_before;
    std::vector<bool> written(256);
    for (size_t i = 0; i < b->watch_hits().size(); ++i) {
        const auto& h = b->watch_hits()[i];
        const bool in_buffer = h.paddr >= fp && h.paddr < fp + 256;
        EXPECT_GE(h.vaddr, kSp - 1024) << "the call uses more than 1 KiB of stack";
        if (in_buffer) {
            EXPECT_LE(h.paddr + h.size, fp + 256);
            written[h.paddr - fp] = true;
            if (!c.fits && i >= checked_from) ADD_FAILURE() << std::hex << "failing field written at 0x" << h.vaddr;
        } else {
            EXPECT_EQ(h.size, 4) << std::hex << "store of " << unsigned(h.size) << " at 0x" << h.vaddr;
        }
    }
    for (int32_t i = 0; i < c.field; ++i) EXPECT_TRUE(written[static_cast<size_t>(i)]) << "field byte " << i;
    if (c.field) {
        // The field is the run before the format's last, empty, literal run and the marker.
        ASSERT_GE(p.runs.size(), 3u);
        EXPECT_EQ(p.runs[p.runs.size() - 3].address, field);
        EXPECT_EQ(p.runs[p.runs.size() - 3].length, c.field);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, LpPrintLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
