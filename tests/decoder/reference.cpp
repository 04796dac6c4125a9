/*
 * Runs the decoding core on host buffers and liblzma on whole streams, so that tests can compare
 * the two, and takes LZMA-alone streams apart. host_decode() wants the bare body with its
 * properties given separately, which stream_props() and stream_body() supply, while
 * liblzma_decode() takes the stream with its header.
 */
#include "reference.h"

#include <lzma.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "lzma_decoder.h"

namespace lzmatest {

Outcome host_decode(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size, uint8_t fill,
                    bool want_table) {
    const uint32_t cells = lzma::table_cells(props.lc, props.lp);
    // Filled with a nonzero pattern, so the core cannot lean on zeroed cells. The extra last word
    // is the guard, which a write past the table would change.
    std::vector<uint32_t> table(cells + 1, 0xDEADBEEF);
    table[cells] = kTableGuard;

    std::unique_ptr<uint8_t[]> in(new uint8_t[body.size()]);
    std::copy(body.begin(), body.end(), in.get());
    std::unique_ptr<uint8_t[]> out(new uint8_t[kernel_size]);
    if (reinterpret_cast<uintptr_t>(out.get()) % 16)
        throw std::runtime_error("host_decode: output buffer not 16-byte aligned");
    std::fill(out.get(), out.get() + kernel_size, fill);

    Outcome r;
    r.ok = lzma::decode(table.data(), props.lc, props.lp, props.pb, in.get(),
                        static_cast<uint32_t>(body.size()), out.get(), kernel_size);
    r.out.assign(out.get(), out.get() + kernel_size);
    if (want_table) r.table = std::move(table);
    return r;
}

std::optional<std::vector<uint8_t>> liblzma_decode(const std::vector<uint8_t>& stream, size_t limit) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return std::nullopt;
    std::vector<uint8_t> out(limit);
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    const size_t produced = out.size() - s.avail_out;
    lzma_end(&s);
    // Only a stream that reached its end counts. Output cut off by `limit` leaves another code and
    // gives nothing, not a partial result.
    if (r != LZMA_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

Props stream_props(const std::vector<uint8_t>& stream) {
    return Props::of_byte(stream.at(0));
}

std::vector<uint8_t> stream_body(const std::vector<uint8_t>& stream) {
    return {stream.begin() + 13, stream.end()};
}

uint32_t stream_size(const std::vector<uint8_t>& stream) {
    // Reads only the low 32 bits of the little-endian size field, bytes 5..8.
    return stream.at(5) | stream.at(6) << 8 | stream.at(7) << 16 | static_cast<uint32_t>(stream.at(8)) << 24;
}

bool prefix_then_fill(const std::vector<uint8_t>& out, const std::vector<uint8_t>& good, uint8_t fill) {
    size_t j = 0;
    while (j < out.size() && j < good.size() && out[j] == good[j]) ++j;
    // With fill A5 and good 1 2 3, output 1 2 A5 A5 passes and 1 2 A5 3 fails.
    for (size_t i = j; i < out.size(); ++i)
        if (out[i] != fill) return false;
    return true;
}

}  // namespace lzmatest
