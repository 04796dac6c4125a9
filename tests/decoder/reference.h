// Host-side helpers for the decoder tests and benchmarks: the decoding core run on host buffers,
// and liblzma as a black-box reference decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "packet_encoder.h"

namespace lzmatest {

// The word the decoders' test harnesses place after the probability table.
constexpr uint32_t kTableGuard = 0x5EC7E7A5;

struct Outcome {
    bool ok = false;
    std::vector<uint8_t> out;       // the whole output area, kernel_size bytes
    std::vector<uint32_t> table;    // the probability table and the word after it, when asked
};

// The decoding core on exactly sized heap buffers (so a sanitizer sees any access past the input
// end or outside the output area). The output area starts as `fill` bytes.
Outcome host_decode(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size,
                    uint8_t fill = 0xA5, bool want_table = false);

// liblzma's LZMA-alone decoder on a whole stream (header included): the output, or nothing when
// liblzma refuses or fails. `limit` caps the output it may produce.
std::optional<std::vector<uint8_t>> liblzma_decode(const std::vector<uint8_t>& stream, size_t limit);

// Splits an LZMA-alone stream into its properties and body.
Props stream_props(const std::vector<uint8_t>& stream);
std::vector<uint8_t> stream_body(const std::vector<uint8_t>& stream);
uint32_t stream_size(const std::vector<uint8_t>& stream);

// Whether `out` is some prefix of `good` followed only by `fill` bytes: what a decode that
// stopped early may leave in the output area.
bool prefix_then_fill(const std::vector<uint8_t>& out, const std::vector<uint8_t>& good, uint8_t fill);

}  // namespace lzmatest
