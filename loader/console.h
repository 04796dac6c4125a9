// The serial console and its formatter: every byte the loader prints goes
// console_printf -> lp_Print -> (format_number) -> console_write -> uart_write_char.
// None of them keeps state between calls or reports anything to its caller.
#pragma once

#include <stdint.h>

extern "C" {

// Waits for THRE (LSR & 0x20), stores c sign-extended to 32 bits into THR,
// waits for THRE again. Reads only LSR and writes only THR, each as one
// 32-bit access; the waits have no timeout.
void uart_write_char(int8_t c);

// Sends length bytes from buffer, each LF followed by a CR. Sends nothing,
// and reads nothing, for a length of 0 or less (signed); sends nothing for
// a run of exactly one NUL (the end-of-format marker). context is never read.
void console_write(uint32_t context, const char* buffer, int32_t length);

// Writes value in base (2 or more) into buffer as a field of
// max(digits + sign, width) bytes (signed comparison) and returns that
// length. Touches no byte outside the field and does not bound its writes:
// the caller limits width to its buffer. A left-justified field is filled
// with spaces; a right-justified one with the low byte of pad, and with '0'
// the zeros go between the '-' and the digits. negative, left and upper
// count as set when non-zero. Digits from ten on are letters, continuing
// past 'z' for bases above 36; a base below 2 is not defined (base 1 never
// ends for a non-zero value).
uint32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                       int32_t width, uint32_t left, uint32_t pad, uint32_t upper);

// Prints format, taking one 32-bit word from args per b o O d D u U x X c s
// conversion (flags '-' then '0', a decimal width, an ignored 'l' and
// precision), and hands the output to console_write run by run, ending with
// the one-NUL marker. A literal run or a field over 256 bytes sends
// "fatal error in lp_Print!" instead, before anything of it is written, and
// spins for ever. A %c whose width reads negative prints the character alone.
void lp_Print(const char* format, const uint32_t* args);

// lp_Print with the variadic arguments laid out as consecutive words.
void console_printf(const char* format, ...);
}
