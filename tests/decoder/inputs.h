// Deterministic inputs for the decoder tests: each kind stresses a different part of the decoder
// (literal coders, long matches, reps, incompressible data, far distances).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzmatest {

std::vector<uint8_t> small_varied();               // ~6 KiB: text, binary, runs and repeats mixed
std::vector<uint8_t> text(size_t n);               // word salad with punctuation and line ends
std::vector<uint8_t> machine_code(size_t n);       // the cross toolchain's MIPS libc
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed = 1);
std::vector<uint8_t> runs(size_t n);               // runs of one byte, up to 2,000 long
std::vector<uint8_t> far_match();                  // a block repeated 150,000 bytes later

}  // namespace lzmatest
