// Host side (build and tests): the payload stream of a boot image, LZMA-alone with the exact
// size in its header and no end marker, compressed with liblzma.
#pragma once

#include <cstdint>
#include <vector>

struct PayloadOptions {
    uint32_t lc = 1, lp = 2, pb = 2;   // liblzma's encoder needs lc + lp <= 4
    uint32_t dict = 8u << 20;          // written to the header; the loader ignores it
    uint32_t preset = 9;
    bool end_marker = false;           // true: also code the end marker after the data
};

// Throws std::runtime_error when liblzma refuses the options or fails.
std::vector<uint8_t> encode_payload(const std::vector<uint8_t>& data, const PayloadOptions& opt);
