// The decoder under test, as each test program provides it: the host build of the core
// (decoder_host_tests, under sanitizers) or the firmware's decode_payload on the simulated board
// (decoder_sim_tests). The behaviour tests in behaviour_test.cpp run against either.
#pragma once

#include <cstdint>
#include <vector>

#include "reference.h"

namespace lzmatest {

class Backend {
public:
    virtual ~Backend() = default;
    // Decodes `body` with `props` into a kernel area of kernel_size bytes that starts as `fill`
    // bytes; the table comes back (with the word after it) when asked.
    virtual Outcome decode(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size,
                           uint8_t fill = 0xA5, bool want_table = false) = 0;
};

Backend& backend();

}  // namespace lzmatest
