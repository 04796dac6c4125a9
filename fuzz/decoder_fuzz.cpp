// libFuzzer target: the host build of the decoding core on arbitrary properties, output sizes
// and bodies, under AddressSanitizer and UBSan.
//
// Input: byte 0 the properties (taken modulo 225, as the boot flow accepts them), bytes 1-3 the
// output size (low 20 bits, so at most 1 MiB), then the body. The body is read in place from
// libFuzzer's exactly sized buffer and the output goes to an exactly sized heap buffer, so any
// read at or past the input end and any write at or past kernel_size is a finding. The word
// after the table must stay as it was. Where liblzma decodes the same stream to the same size
// and succeeds, the output must be identical.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lzma_decoder.h"

namespace {

constexpr uint32_t kGuard = 0x5EC7E7A5;

// How many inputs liblzma also decoded, so that the run's report shows how much of it was
// differential; printed when libFuzzer exits.
struct Counts {
    size_t inputs = 0, compared = 0, ours_ok = 0;
    ~Counts() {
        std::fprintf(stderr, "decoder_fuzz: %zu inputs, %zu decoded by ours, %zu compared with liblzma\n",
                     inputs, ours_ok, compared);
    }
} counts;

bool liblzma_decode(uint8_t props, uint32_t size, const uint8_t* body, size_t n, std::vector<uint8_t>& out) {
    // A dictionary as large as the output, so every distance below nowPos is within it.
    const uint32_t dict = size < 4096 ? 4096 : size;
    std::vector<uint8_t> stream(13 + n);
    stream[0] = props;
    for (int i = 0; i < 4; ++i) stream[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
    for (int i = 0; i < 8; ++i) stream[5 + i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    if (n) std::memcpy(stream.data() + 13, body, n);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
    out.assign(size, 0);
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    const bool ok = r == LZMA_STREAM_END && s.avail_out == 0;
    lzma_end(&s);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t props = static_cast<uint8_t>(data[0] % 225);
    const uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
    const uint32_t kernel_size = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint8_t* body = data + 4;
    const size_t n = size - 4;

    static std::vector<uint32_t> table(lzma::table_cells(8, 4) + 1);
    const uint32_t cells = lzma::table_cells(lc, lp);
    table[cells] = kGuard;
    std::unique_ptr<uint8_t[]> out(new uint8_t[kernel_size]);
    if (reinterpret_cast<uintptr_t>(out.get()) % 16) abort();
    std::memset(out.get(), 0xA5, kernel_size);

    const bool ok = lzma::decode(table.data(), lc, lp, pb, body, static_cast<uint32_t>(n), out.get(), kernel_size);
    if (table[cells] != kGuard) abort();
    ++counts.inputs;
    counts.ours_ok += ok;

    std::vector<uint8_t> want;
    if (lc + lp <= 4 && liblzma_decode(props, kernel_size, body, n, want)) {
        ++counts.compared;
        if (std::memcmp(want.data(), out.get(), kernel_size)) abort();
        // One step per bit of the size: agreeing streams of different sizes count as new
        // coverage, so the corpus keeps inputs that reach this comparison.
        for (uint32_t s = kernel_size; s; s >>= 1) asm volatile("" ::: "memory");
    }
    return 0;
}
