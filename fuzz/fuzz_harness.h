// What the decoder's fuzz targets share: the host build of the decoding core run on exactly sized
// buffers, with a guard word after the probability table, and liblzma as the reference decoder
// where it can code the properties. Any disagreement aborts, which libFuzzer reports as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lzma_decoder.h"
#include "packet_encoder.h"
#include "reference.h"

namespace fuzz {

constexpr uint8_t kFill = 0xA5;

[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "decoder fuzz: %s\n", what);
    std::abort();
}

struct Decoded {
    bool ok = false;
    std::unique_ptr<uint8_t[]> out;  // kernel_size bytes; kFill wherever nothing was written
};

// `body` must be a buffer of exactly n bytes of its own, so that AddressSanitizer reports any
// read at or past its end; the output is likewise exactly kernel_size bytes.
inline Decoded decode_exact(lzmatest::Props p, const uint8_t* body, size_t n, uint32_t kernel_size) {
    // Sized for the largest table once; the guard sits right after the cells of this decode.
    static std::vector<uint32_t> table(lzma::table_cells(8, 4) + 1);
    const uint32_t cells = lzma::table_cells(p.lc, p.lp);
    table[cells] = lzmatest::kTableGuard;
    Decoded d;
    d.out.reset(new uint8_t[kernel_size]);
    if (reinterpret_cast<uintptr_t>(d.out.get()) % 16) finding("output buffer not 16-byte aligned");
    std::memset(d.out.get(), kFill, kernel_size);
    d.ok = lzma::decode(table.data(), p.lc, p.lp, p.pb, body, static_cast<uint32_t>(n), d.out.get(),
                        kernel_size);
    if (table[cells] != lzmatest::kTableGuard) finding("the word after the table was written");
    return d;
}

// Where liblzma decodes the same body to exactly kernel_size bytes and succeeds, ours must have
// succeeded too, with the same bytes. liblzma failing proves nothing: ours is more lenient by
// design (any first body byte, no test of `code` at the end, bytes after the last one needed are
// ignored). Returns whether liblzma took part.
inline bool check_with_liblzma(lzmatest::Props p, const uint8_t* body, size_t n, uint32_t kernel_size,
                               const Decoded& d) {
    if (p.lc + p.lp > 4) return false;  // beyond what liblzma codes
    // A dictionary as large as the output, so every distance within the output is within it.
    const uint32_t dict = kernel_size < 4096 ? 4096 : kernel_size;
    const std::optional<std::vector<uint8_t>> want = lzmatest::liblzma_decode(
        lzmatest::alone_stream(p, kernel_size, std::vector<uint8_t>(body, body + n), dict), kernel_size);
    if (!want || want->size() != kernel_size) return false;
    if (!d.ok) finding("liblzma decodes the stream, ours reports a data error");
    if (kernel_size && std::memcmp(want->data(), d.out.get(), kernel_size))
        finding("output differs from liblzma's");
    return true;
}

}  // namespace fuzz
