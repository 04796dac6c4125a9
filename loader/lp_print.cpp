// The formatting engine behind console_printf. It reads the format once,
// left to right, and hands the console one run per literal stretch, per
// field and per conversion character it does not know, so literal text is
// never copied. Fields are built in a buffer in this routine's own frame.
#include "console.h"

#include "layout.h"

namespace {

constexpr int32_t kFieldLimit = 256;            // longest literal run or field
constexpr int32_t kOverflowMessageLength = 24;  // "fatal error in lp_Print!", no line end

// Where the least significant byte of an argument word lies: a %c prints it
// straight from the word.
constexpr uint32_t kLowByte = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 3 : 0;

static inline bool is_digit(char c) { return static_cast<uint8_t>(c - '0') < 10; }

// Reached before anything of the offending run or field is written or sent,
// so the line shows the output up to it and then this message. The board
// stays here until it is reset.
[[noreturn]] static void overflow() {
    console_write(0, msg_lp_print_fatal, kOverflowMessageLength);
    for (;;) asm volatile("");
}

}  // namespace

extern "C" void lp_Print(const char* format, const uint32_t* args) {
    char field[kFieldLimit];
    for (;;) {
        const char* const run = format;
        while (*format != '\0' && *format != '%') ++format;
        const int32_t run_length = static_cast<int32_t>(format - run);
        if (run_length > kFieldLimit) overflow();
        console_write(0, run, run_length);
        if (*format == '\0') break;

        // The parts after the '%' are each taken at most once and in this
        // order; a byte out of its place becomes the conversion character.
        ++format;
        if (*format == 'l') ++format;
        uint32_t left = 0;
        if (*format == '-') {
            left = 1;
            ++format;
        }
        uint32_t pad = ' ';
        if (*format == '0') {
            pad = '0';
            ++format;
        }
        uint32_t width_bits = 0;  // wraps modulo 2^32, then reads as signed
        while (is_digit(*format)) width_bits = width_bits * 10 + static_cast<uint32_t>(*format++ - '0');
        const int32_t width = static_cast<int32_t>(width_bits);
        if (*format == '.') {
            ++format;
            while (is_digit(*format)) ++format;
        }

        const char conversion = *format;
        // A format that ends inside a conversion ends at its NUL.
        if (conversion == '\0') continue;
        const char* const conversion_at = format++;

        // Folding by bit 5 pairs each capital only with its own small letter.
        const char folded = static_cast<char>(conversion | 0x20);
        uint32_t base = 0;
        if (conversion == 'b') base = 2;
        if (folded == 'o') base = 8;
        if (folded == 'd' || folded == 'u') base = 10;
        if (folded == 'x') base = 16;
        if (base == 0 && conversion != 'c' && conversion != 's') {
            console_write(0, conversion_at, 1);
            continue;
        }

        const uint32_t* const arg = args++;
        uint32_t value = *arg;
        uint32_t negative = 0;
        if (folded == 'd' && static_cast<int32_t>(value) < 0) {
            negative = 1;
            value = 0u - value;
        }
        // A number is at most 33 bytes long, so only its width can pass the
        // limit: its text length counts as 0 here.
        int32_t text_length = conversion == 'c';
        const char* text = reinterpret_cast<const char*>(arg) + kLowByte;
        if (conversion == 's') {
            text = reinterpret_cast<const char*>(value);
            while (text[text_length] != '\0') ++text_length;
        }

        int32_t length = width > text_length ? width : text_length;
        if (length > kFieldLimit) overflow();

        if (base != 0) {
            length = static_cast<int32_t>(
                format_number(field, value, base, negative, width, left, pad, conversion == 'X'));
        } else {
            // Character and string fields are padded with spaces, whatever the '0' flag.
            const int32_t text_at = left ? 0 : length - text_length;
            for (int32_t i = 0; i < length; ++i) {
                const uint32_t k = static_cast<uint32_t>(i - text_at);
                field[i] = k < static_cast<uint32_t>(text_length) ? text[k] : ' ';
            }
        }
        console_write(0, field, length);
    }
    console_write(0, msg_empty, 1);
}
