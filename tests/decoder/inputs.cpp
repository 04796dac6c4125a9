/*
 * Builds the decoder tests' input bytes in memory. The synthetic kinds draw from a generator with
 * fixed seeds, so a failing case repeats with the same bytes; machine code is read from the
 * installed cross toolchain and changes with it. The mixed input is assembled from the other
 * builders, so a change to one of them changes it too.
 */
#include "inputs.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace lzmatest {
namespace {

// A xorshift generator: state 0 would yield 0 forever, so s must start nonzero.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

}  // namespace

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    // The + 1 gives seed 0 the state 1 instead of the stuck 0.
    Rng r{seed * 2654435761u + 1};
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(r.next() >> 24);
    return out;
}

std::vector<uint8_t> text(size_t n) {
    static const char* const words[] = {
        "the", "kernel", "loader", "moves", "itself", "to", "its", "link", "address", "and",
        "decodes", "payload", "into", "place", "before", "jumping", "board", "serial", "console",
        "range", "decoder", "probability", "table", "cache", "line", "write", "back", "of", "a",
        "match", "literal", "distance", "length", "state", "is", "not", "every", "byte", "once"};
    Rng r{12345};
    std::string s;
    while (s.size() < n) {
        s += words[r.next() % (sizeof words / sizeof *words)];
        const uint32_t k = r.next() % 16;
        s += k == 0 ? ".\n" : k == 1 ? ", " : " ";
    }
    // The last word or separator may overshoot n and is cut here, so a shorter text is a prefix of
    // a longer one.
    return {s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<uint8_t> machine_code(size_t n) {
    std::ifstream f("/usr/mips-linux-gnu/lib/libc.so.6", std::ios::binary);
    if (!f) throw std::runtime_error("machine_code: the MIPS libc of the cross toolchain is missing");
    std::vector<uint8_t> all{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // A library shorter than n is returned whole, so callers must take the size from the result.
    if (all.size() > n) all.resize(n);
    return all;
}

std::vector<uint8_t> runs(size_t n) {
    Rng r{777};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const uint8_t b = static_cast<uint8_t>(r.next() >> 24);
        // 1 to 2000 bytes; neighbouring runs that draw the same value merge into a longer one.
        size_t len = 1 + r.next() % 2000;
        while (len-- && out.size() < n) out.push_back(b);
    }
    return out;
}

std::vector<uint8_t> far_match() {
    std::vector<uint8_t> block = random_bytes(40000, 7);
    std::vector<uint8_t> out = block;
    // 40000 + 110000 puts the second copy 150000 bytes after the first.
    std::vector<uint8_t> gap = random_bytes(110000, 8);
    out.insert(out.end(), gap.begin(), gap.end());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<uint8_t> small_varied() {
    std::vector<uint8_t> out = text(2500);
    std::vector<uint8_t> code = machine_code(4096);
    out.insert(out.end(), code.begin() + 1024, code.end());
    std::vector<uint8_t> r = runs(600);
    out.insert(out.end(), r.begin(), r.end());
    std::vector<uint8_t> noise = random_bytes(300, 3);
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), out.begin() + 100, out.begin() + 900);  // a long repeat
    return out;
}

}  // namespace lzmatest
