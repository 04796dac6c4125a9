// Polled output on the SoC's UART, which the board's boot loader has already
// set up: the loader only waits for the holding register and writes it.
#include "console.h"

#include "layout.h"

namespace {

constexpr uint32_t kUartThr = 0x00;  // transmit holding register
constexpr uint32_t kUartLsr = 0x14;  // line status register
constexpr uint32_t kLsrThre = 0x20;  // holding register empty

// The registers are 32-bit words: telling the compiler so keeps every access
// a single lw or sw (UART_BASE itself is only a byte-array symbol).
static inline uint32_t uart_read(uint32_t reg) {
    return *static_cast<volatile uint32_t*>(__builtin_assume_aligned(UART_BASE + reg, 4));
}

static inline void uart_write(uint32_t reg, uint32_t value) {
    *static_cast<volatile uint32_t*>(__builtin_assume_aligned(UART_BASE + reg, 4)) = value;
}

static inline void uart_wait_thre() {
    while ((uart_read(kUartLsr) & kLsrThre) == 0) {
    }
}

}  // namespace

extern "C" void uart_write_char(int8_t c) {
    uart_wait_thre();
    uart_write(kUartThr, static_cast<uint32_t>(static_cast<int32_t>(c)));
    // Waiting again after the store means the caller never leaves with a
    // character still in the holding register.
    uart_wait_thre();
}

extern "C" void console_write(uint32_t, const char* buffer, int32_t length) {
    // lp_Print ends every format with a one-NUL run; it must not reach the line.
    if (length == 1 && buffer[0] == '\0') return;
    for (int32_t i = 0; i < length; ++i) {
        uart_write_char(static_cast<int8_t>(buffer[i]));
        if (buffer[i] == '\n') uart_write_char('\r');
    }
}
