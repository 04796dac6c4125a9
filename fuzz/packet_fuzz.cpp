// libFuzzer target: the host build of the decoding core on valid streams. The input chooses a
// properties byte (any of 0..224, lc + lp above 4 included), a sequence of packets (literals,
// matches, short reps, long reps 0 to 3) and optionally an end marker; the test packet encoder
// writes them, and the decode is checked against the bytes that the packets mean, L of them:
// - kernel_size <= L: success, with the first kernel_size of those bytes;
// - kernel_size > L with the end marker: success, with exactly L bytes and the rest untouched;
// - kernel_size > L without it: the first L bytes, either outcome.
// Body and output are exactly sized buffers, so a read past the body or a write at or past
// kernel_size is a finding too, and liblzma must agree wherever it decodes the stream.
//
// Input: byte 0 the properties (modulo 225); byte 1 bit 0 the end marker, bits 1-2 how
// kernel_size relates to L; bytes 2-3 the distance from L; bytes 4-5 the marker's length; then
// the packets. Every choice past the end of the input is 0, so every input is a valid stream.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_harness.h"

namespace {

using lzmatest::Packet;

// Enough output for distances in the distance slots up to 41.
constexpr size_t kMaxOutput = 1u << 20;

struct Counts {
    size_t inputs = 0, ours_ok = 0, liblzma = 0;
    size_t within = 0, past_with_marker = 0, past_without = 0;  // by how kernel_size relates to L
    ~Counts() {
        std::fprintf(stderr,
                     "packet_fuzz: %zu inputs compared with the packets' bytes (%zu with kernel_size <= L, "
                     "%zu above L with the end marker, %zu above L without), %zu decoded by ours, "
                     "%zu also compared with liblzma\n",
                     inputs, within, past_with_marker, past_without, ours_ok, liblzma);
    }
} counts;

class Choices {
public:
    Choices(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool left() const { return p_ != end_; }
    uint32_t byte() { return p_ != end_ ? *p_++ : 0; }
    uint32_t bytes(int n) {
        uint32_t v = 0;
        while (n--) v = v << 8 | byte();
        return v;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// 2..273: the low, mid and high coders from one byte, the top 17 lengths from a second.
uint32_t copy_length(Choices& c) {
    const uint32_t b = c.byte();
    return b < 255 ? 2 + b : 257 + c.byte() % 17;
}

// A distance below `produced`, spread evenly over the bit lengths so that every distance slot
// the output allows is reached about equally often.
uint32_t distance(Choices& c, size_t produced) {
    const uint32_t bits = c.byte() % 22;
    const uint32_t d = c.bytes(3) & ((1u << bits) - 1);
    return d < produced ? d : static_cast<uint32_t>(d % produced);
}

Packet choose(Choices& c, const lzmatest::PacketEncoder& e) {
    const uint32_t kind = c.byte();
    const size_t produced = e.produced();
    // A copy needs a byte to copy from; before any output it becomes a literal.
    if (!produced && kind % 8 >= 3) return lzmatest::lit(static_cast<uint8_t>(kind));
    switch (kind % 8) {
    case 0:
    case 1: return lzmatest::lit(static_cast<uint8_t>(c.byte()));
    case 2: {
        // After a match or a rep the literal is decoded against the byte at rep0 until a bit
        // differs: the same byte, or one whose first difference is at a chosen bit.
        const uint32_t b = c.byte(), m = e.match_byte();
        if (b & 0x80) return lzmatest::lit(static_cast<uint8_t>(m));
        const uint32_t first = 0x80u >> (b & 7);
        return lzmatest::lit(static_cast<uint8_t>(m ^ first ^ (c.byte() & (first - 1))));
    }
    case 3:
    case 4: {
        const uint32_t len = copy_length(c);
        return lzmatest::match(len, distance(c, produced));
    }
    case 5: return lzmatest::short_rep();
    default: {
        const uint32_t index = c.byte() & 3;
        return lzmatest::rep(index, copy_length(c));
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Choices c(data, size);
    const lzmatest::Props p = lzmatest::Props::of_byte(static_cast<uint8_t>(c.byte() % 225));
    const uint32_t flags = c.byte();
    const uint32_t offset = c.bytes(2);
    const uint32_t marker_len = 2 + c.bytes(2) % 272;
    const bool with_marker = flags & 1;

    lzmatest::PacketEncoder e(p);
    std::vector<Packet> packets;
    while (c.left() && e.produced() < kMaxOutput) {
        packets.push_back(choose(c, e));
        e.put(packets.back());
    }
    if (with_marker) {
        packets.push_back(lzmatest::end_marker(marker_len));
        e.put(packets.back());
    }
    const std::vector<uint8_t> encoded = e.finish();

    const lzmatest::Meaning m = lzmatest::meaning(packets);
    if (!m.valid || m.bytes.size() != e.produced()) fuzz::finding("the harness chose an invalid packet");
    const uint32_t L = static_cast<uint32_t>(m.bytes.size());
    uint32_t kernel_size = L;
    switch ((flags >> 1) & 3) {
    case 1: kernel_size = L - offset % (L + 1); break;
    case 2: kernel_size = L + 1 + offset; break;
    case 3: kernel_size = L + 1 + offset % 16; break;
    }

    std::unique_ptr<uint8_t[]> body(new uint8_t[encoded.size()]);
    std::memcpy(body.get(), encoded.data(), encoded.size());
    const fuzz::Decoded d = fuzz::decode_exact(p, body.get(), encoded.size(), kernel_size);
    ++counts.inputs;
    counts.ours_ok += d.ok;

    const uint8_t* out = d.out.get();
    if (kernel_size <= L) {
        ++counts.within;
        if (!d.ok) fuzz::finding("a valid stream cut at kernel_size fails");
        if (kernel_size && std::memcmp(out, m.bytes.data(), kernel_size))
            fuzz::finding("output differs from the packets' bytes");
    } else {
        if (L && std::memcmp(out, m.bytes.data(), L)) fuzz::finding("output differs from the packets' bytes");
        if (with_marker) {
            ++counts.past_with_marker;
            if (!d.ok) fuzz::finding("a stream ended by the end marker fails");
            for (uint32_t i = L; i < kernel_size; ++i)
                if (out[i] != fuzz::kFill) fuzz::finding("output written past the end marker");
        } else {
            ++counts.past_without;
        }
    }
    counts.liblzma += fuzz::check_with_liblzma(p, body.get(), encoded.size(), kernel_size, d);
    return 0;
}
