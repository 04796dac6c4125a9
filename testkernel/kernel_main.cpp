// The project's own test kernel. It reports on the serial console what it was started with:
// the four argument registers and a checksum of its own image, so a host can tell that the
// loader decoded it exactly and handed the boot loader's arguments on. Then it halts.
#include <stdint.h>

extern "C" char kernel_entry[], kernel_image_end[];

namespace {

volatile uint32_t* const uart = reinterpret_cast<volatile uint32_t*>(0xB8020000);
constexpr uint32_t kThr = 0, kLsr = 5, kThre = 0x20;

void put(char c) {
    while (!(uart[kLsr] & kThre)) {
    }
    uart[kThr] = static_cast<uint32_t>(static_cast<int32_t>(c));
}

void puts(const char* s) {
    for (; *s; ++s) {
        put(*s);
        if (*s == '\n') put('\r');
    }
}

void puthex(uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[(v >> shift) & 15]);
}

// FNV-1a over the image as linked, which is the kernel file byte for byte.
uint32_t image_checksum() {
    uint32_t h = 2166136261u;
    for (const char* p = kernel_entry; p != kernel_image_end; ++p)
        h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}

}  // namespace

extern "C" void kernel_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    puts("test kernel: a0=");
    puthex(a0);
    puts(" a1=");
    puthex(a1);
    puts(" a2=");
    puthex(a2);
    puts(" a3=");
    puthex(a3);
    puts("\ntest kernel: image ");
    puthex(static_cast<uint32_t>(kernel_image_end - kernel_entry));
    puts(" bytes, checksum ");
    puthex(image_checksum());
    puts("\ntest kernel: halted\n");
}
