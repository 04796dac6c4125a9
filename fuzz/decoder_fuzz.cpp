// libFuzzer target: the host build of the decoding core on arbitrary properties, output sizes
// and bodies, under AddressSanitizer and UBSan.
//
// Input: byte 0 the properties (taken modulo 225, as the boot flow accepts them), bytes 1-3 the
// output size (low 20 bits, so at most 1 MiB), then the body, read in place from libFuzzer's
// exactly sized buffer. Any read past the body, any write past kernel_size or into the word
// after the table is a finding, and so is any stream that liblzma decodes to the same size where
// ours fails or writes other bytes. Most such inputs fail early; packet_fuzz.cpp covers the
// streams that decode far.
#include <cstdint>
#include <cstdio>

#include "fuzz_harness.h"

namespace {

// How many inputs liblzma also decoded, so that the run's report shows how much of it was
// differential; printed when libFuzzer exits.
struct Counts {
    size_t inputs = 0, ours_ok = 0, compared = 0;
    ~Counts() {
        std::fprintf(stderr, "decoder_fuzz: %zu inputs, %zu decoded by ours, %zu compared with liblzma\n",
                     inputs, ours_ok, compared);
    }
} counts;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const lzmatest::Props p = lzmatest::Props::of_byte(static_cast<uint8_t>(data[0] % 225));
    const uint32_t kernel_size = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint8_t* body = data + 4;
    const size_t n = size - 4;

    const fuzz::Decoded d = fuzz::decode_exact(p, body, n, kernel_size);
    ++counts.inputs;
    counts.ours_ok += d.ok;
    if (fuzz::check_with_liblzma(p, body, n, kernel_size, d)) {
        ++counts.compared;
        // One step per bit of the size: agreeing streams of different sizes count as new
        // coverage, so the corpus keeps inputs that reach this comparison.
        for (uint32_t s = kernel_size; s; s >>= 1) asm volatile("" ::: "memory");
    }
    return 0;
}
