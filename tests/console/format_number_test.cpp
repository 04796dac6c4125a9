// format_number called with all eight argument words (four in registers, four on the stack),
// rendering into a buffer in scratch RAM: the field, the length returned, and that no byte
// outside the field is written.
#include "console_fixture.h"

using namespace console_test;

namespace {

// The test fills and watches from 256 bytes below this address to 768 above it, so even a 256-byte
// field has room on both sides where a stray store shows.
constexpr uint32_t kBuffer = kScratch + 0x1000;

// The first seven members are the argument words after the buffer, in call order. `value` is an
// unsigned magnitude and `negative` only puts a '-' before it: 0x80000000 with the flag set gives
// "-2147483648", and 0 gives "-0". A null `field` stands for the 256-byte result that the test
// builds itself.
struct NumberCase {
    uint32_t value, base, negative;
    int32_t width;
    uint32_t left, pad, upper;
    const char* field;
};

// The suite has no name generator, so this text is what identifies a failing case. `std::dec` is
// restored after each hex word to keep base and width decimal.
std::ostream& operator<<(std::ostream& os, const NumberCase& c) {
    return os << "value 0x" << std::hex << c.value << std::dec << " base " << c.base << " negative 0x"
              << std::hex << c.negative << std::dec << " width " << c.width << " left 0x" << std::hex
              << c.left << " pad 0x" << c.pad << " upper 0x" << c.upper << std::dec;
}

// Width counts the sign: -42 in width 6 takes three pad bytes. A '0' pad goes after the sign
// ("-00042"), any other pad before it ("xxx-42"), and a left-justified field is filled with spaces
// whatever the pad. Only the low byte of the pad word counts, so 0x130 acts as '0', while a flag
// is set by any nonzero word, such as 0x100.
const NumberCase kCases[] = {
    // Layout: justification, pad and sign, with a width below and above the number.
    {42, 10, 0, 1, 0, 0x20, 0, "42"},
    {42, 10, 0, 6, 0, 0x20, 0, "    42"},
    {42, 10, 0, 1, 0, 0x30, 0, "42"},
    {42, 10, 0, 6, 0, 0x30, 0, "000042"},
    {42, 10, 1, 1, 0, 0x20, 0, "-42"},
    {42, 10, 1, 6, 0, 0x20, 0, "   -42"},
    {42, 10, 1, 1, 0, 0x30, 0, "-42"},
    {42, 10, 1, 6, 0, 0x30, 0, "-00042"},
    {42, 10, 0, 1, 1, 0x20, 0, "42"},
    {42, 10, 0, 6, 1, 0x20, 0, "42    "},
    {42, 10, 0, 1, 1, 0x30, 0, "42"},
    {42, 10, 0, 6, 1, 0x30, 0, "42    "},
    {42, 10, 1, 1, 1, 0x20, 0, "-42"},
    {42, 10, 1, 6, 1, 0x20, 0, "-42   "},
    {42, 10, 1, 1, 1, 0x30, 0, "-42"},
    {42, 10, 1, 6, 1, 0x30, 0, "-42   "},
    {42, 10, 1, 3, 0, 0x30, 0, "-42"},
    {42, 10, 1, 4, 0, 0x30, 0, "-042"},
    {42, 10, 1, 3, 0, 0x20, 0, "-42"},
    {42, 10, 0, 0, 0, 0x30, 0, "42"},
    {42, 10, 0, -1, 0, 0x30, 0, "42"},
    {42, 10, 1, INT32_MIN, 0, 0x30, 0, "-42"},
    // Bases, letter case and the extremes of the value.
    {5, 2, 0, 0, 0, 0x20, 0, "101"},
    {5, 2, 0, 8, 0, 0x30, 0, "00000101"},
    {5, 2, 0, 8, 1, 0x30, 0, "101     "},
    {5, 2, 1, 8, 0, 0x30, 0, "-0000101"},
    {511, 8, 0, 0, 0, 0x20, 0, "777"},
    {511, 8, 0, 6, 0, 0x30, 0, "000777"},
    {511, 8, 0, 6, 0, 0x20, 0, "   777"},
    {511, 8, 0, 6, 1, 0x20, 0, "777   "},
    {0xABC, 16, 0, 0, 0, 0x20, 0, "abc"},
    {0xABC, 16, 0, 0, 0, 0x20, 1, "ABC"},
    {0xABC, 16, 0, 6, 0, 0x30, 1, "000ABC"},
    {0xABC, 16, 0, 6, 1, 0x30, 1, "ABC   "},
    {0xABC, 16, 1, 6, 0, 0x30, 0, "-00abc"},
    {0xABC, 16, 1, 6, 0, 0x20, 1, "  -ABC"},
    {0x80060000, 16, 0, 8, 0, 0x30, 0, "80060000"},
    {123, 10, 0, 0, 0, 0x20, 1, "123"},
    {0, 2, 0, 0, 0, 0x20, 0, "0"},
    {0, 16, 0, 4, 0, 0x30, 0, "0000"},
    {0, 10, 1, 0, 0, 0x20, 0, "-0"},
    {0xFFFFFFFF, 2, 0, 0, 0, 0x20, 0, "11111111111111111111111111111111"},
    {0xFFFFFFFF, 2, 1, 0, 0, 0x20, 0, "-11111111111111111111111111111111"},
    {0xFFFFFFFF, 8, 0, 0, 0, 0x20, 0, "37777777777"},
    {0xFFFFFFFF, 10, 0, 0, 0, 0x20, 0, "4294967295"},
    {0xFFFFFFFF, 16, 0, 0, 0, 0x20, 0, "ffffffff"},
    {0xFFFFFFFF, 16, 0, 0, 0, 0x20, 1, "FFFFFFFF"},
    {0x80000000, 10, 1, 0, 0, 0x20, 0, "-2147483648"},
    // Other pad bytes, and flags and pads as whole words.
    {42, 10, 0, 6, 0, 0x78, 0, "xxxx42"},
    {42, 10, 1, 6, 0, 0x78, 0, "xxx-42"},
    {42, 10, 1, 6, 1, 0x78, 0, "-42   "},
    {42, 10, 1, 6, 0, 0x130, 0, "-00042"},
    {42, 10, 1, 6, 0, 0x3020, 0, "   -42"},
    {42, 10, 0x100, 5, 0, 0x20, 0, "  -42"},
    {42, 10, 0, 5, 0x80000000, 0x30, 0, "42   "},
    {0xAB, 16, 0, 0, 0, 0x20, 0x10000, "AB"},
    {42, 10, 0, 6, 0, 0xB0, 0, "\xB0\xB0\xB0\xB0" "42"},
    // A wide field, as lp_Print lets through up to 256.
    {7, 10, 1, 256, 0, 0x30, 0, nullptr},
};

class FormatNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumber, RendersTheField) {
    const NumberCase& c = GetParam();
    // 1 + 254 + 1 bytes make the full width of 256.
    const std::string field = c.field ? c.field : "-" + std::string(254, '0') + "7";
    auto b = make_board();
    // No expected field contains 0xA5, so a position left unwritten fails the comparison.
    b->fill(kBuffer - 256, 1024, 0xA5);
    // Reads are not watched: the routine may read back its own digits.
    b->watch(kBuffer - 256, kBuffer + 768, /*reads=*/false, /*writes=*/true);

    // Width is cast because braces reject a signed variable here; -1 travels as 0xFFFFFFFF.
    const auto r = b->call("format_number", {kBuffer, c.value, c.base, c.negative,
                                             static_cast<uint32_t>(c.width), c.left, c.pad, c.upper});
    ASSERT_TRUE(r.returned()) << r.stop.describe();
    EXPECT_EQ(r.v0, field.size());
    // Sized by the expected field, not by v0, so a wrong length cannot change what is compared.
    const std::vector<uint8_t> got = b->read(kBuffer, static_cast<uint32_t>(field.size()));
    EXPECT_EQ(std::string(got.begin(), got.end()), field);
    const uint32_t phys = Board::to_phys(kBuffer);
    // A terminating NUL would fail here too, as it lies one byte past the field.
    for (const auto& h : b->watch_hits())
        EXPECT_TRUE(h.paddr >= phys && h.paddr + h.size <= phys + field.size())
            << std::hex << "write of " << unsigned(h.size) << " at 0x" << h.vaddr;
}

INSTANTIATE_TEST_SUITE_P(Table, FormatNumber, ::testing::ValuesIn(kCases));

}  // namespace
