#include "boot_flow.h"

#include "console.h"
#include "decoder.h"
#include "layout.h"

namespace {

// (pb * 5 + lp) * 9 + lc with pb and lp at most 4 and lc at most 8 is below this.
constexpr uint32_t kPropertiesLimit = 225;
constexpr uint32_t kCacheLine = 32;
constexpr uint32_t kHitWritebackInvD = 0x15, kHitInvalidateI = 0x10;

template <typename T>
inline uint32_t addr(T* p) {
    return reinterpret_cast<uint32_t>(p);
}

// The decoder wrote the kernel as data: push each of its lines to RAM and drop any stale copy
// from the instruction cache, so the kernel's first fetches see what was decoded. The range is
// the kernel area as the header sized it, whatever the decoder produced.
[[gnu::noinline]] void write_back_kernel() {
    const uint32_t base = addr(kernel_load_addr);
    const uint32_t last = (base + kernel_size - 1) & ~(kCacheLine - 1);
    for (uint32_t line = base & ~(kCacheLine - 1);; line += kCacheLine) {
        asm volatile("cache %1, 0(%0)\n\tcache %2, 0(%0)"
                     :
                     : "r"(line), "i"(kHitWritebackInvD), "i"(kHitInvalidateI)
                     : "memory");
        if (line == last) break;
    }
}

}  // namespace

extern "C" uint32_t payload_next_byte() {
    --payload_remaining;
    return *payload_cursor++;
}

extern "C" void system_halt() {
    console_printf(msg_system_halted);
    for (;;) {
    }
}

extern "C" void boot_flow() {
    console_printf(msg_banner);
    console_printf(msg_banner2);

    kernel_load_addr = reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR);
    payload_cursor = reinterpret_cast<const uint8_t*>(PAYLOAD_START);
    payload_remaining = addr(__payload_size);

    // The LZMA-alone header, little-endian: properties, dictionary size (unused), and a 64-bit
    // size whose low word is the kernel's size and whose high word is unused.
    uint32_t p = payload_next_byte();
    uint32_t size = 0;
    for (uint32_t offset = 1; offset < 13; ++offset) {
        const uint32_t b = payload_next_byte();
        if (offset - 5 < 4) size = size >> 8 | b << 24;
    }
    kernel_size = size;

    if (p >= kPropertiesLimit) {
        console_printf(msg_bad_properties);
        system_halt();
    }
    // The kernel must fit below the loader, and the write-back range must not be empty. This
    // also refuses the "size unknown" marker, whose low word is 0xFFFFFFFF.
    if (size - 1 >= addr(__kernel_size_max)) {
        console_printf(msg_bad_kernel_size, size);
        system_halt();
    }

    // p = (pb * 5 + lp) * 9 + lc, split without a division.
    uint32_t pb = 0, lp = 0;
    for (; p >= 45; p -= 45) ++pb;
    for (; p >= 9; p -= 9) ++lp;
    lzma_params.lc = p;
    lzma_params.lp = lp;
    lzma_params.pb = pb;

    console_printf(msg_decompressing);
    if (!decode_payload()) {
        console_printf(msg_failed);
        console_printf(msg_data_error);
        system_halt();
    }
    console_printf(msg_done);

    write_back_kernel();
    console_printf(msg_starting_kernel, kernel_load_addr);
}
