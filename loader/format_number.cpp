// Number rendering for lp_Print: the field is built in the caller's buffer,
// least significant digit first, and then reversed in place, so no second
// buffer and no digit count ahead of time are needed.
#include "console.h"

namespace {

static inline void reverse(char* first, char* last) {
    while (first < last) {
        const char t = *first;
        *first++ = *last;
        *last-- = t;
    }
}

}  // namespace

extern "C" uint32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                                  int32_t width, uint32_t left, uint32_t pad, uint32_t upper) {
    // Added to '0' + digit for digits of ten and more, to land on the letters.
    const uint32_t letter_skip = (upper ? 'A' : 'a') - ('9' + 1);
    char* p = buffer;
    for (;;) {
        // One divu per digit: the remainder is the digit, the quotient the rest.
        uint32_t digit = value % base + '0';
        if (digit > '9') digit += letter_skip;
        *p++ = static_cast<char>(digit);
        if (value < base) break;
        value /= base;
    }

    char fill = static_cast<char>(pad);
    if (left) fill = ' ';
    // Right-justified zero padding goes between the sign and the digits, so
    // the sign is held back and put at the far end of the field, which the
    // reversal turns into its front.
    const bool sign_last = negative && fill == '0';
    if (negative && !sign_last) *p++ = '-';
    char* const number_end = p;
    const int32_t n = static_cast<int32_t>(p - buffer) + sign_last;
    const int32_t length = n >= width ? n : width;
    char* const end = buffer + length;
    while (p < end) *p++ = fill;
    if (sign_last) end[-1] = '-';

    // A left-justified field reverses only the number; its spaces stay behind.
    reverse(buffer, (left ? number_end : end) - 1);
    return static_cast<uint32_t>(length);
}
