#include "sim_backend.h"

#include <stdexcept>

#include "image_builder.h"
#include "lzma_decoder.h"

namespace lzmatest {

SimDecoder::SimDecoder() {
    boardsim::Options o;
    o.budget = 4'000'000'000ull;
    board_ = std::make_unique<boardsim::Board>(o);
    board_->load_link_elf(testsupport::test_image().link_elf);
}

void SimDecoder::load(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size) {
    boardsim::Board& b = *board_;
    if (!body.empty()) b.write(kInput, body);
    b.write_u32(sym("payload_cursor"), kInput);
    b.write_u32(sym("payload_remaining"), static_cast<uint32_t>(body.size()));
    const uint32_t params = sym("lzma_params");
    // lzma_params is four words: lc, lp, pb and one that starts as zero.
    b.write_u32(params, props.lc);
    b.write_u32(params + 4, props.lp);
    b.write_u32(params + 8, props.pb);
    b.write_u32(params + 12, 0);
    b.write_u32(sym("kernel_size"), kernel_size);
    b.write_u32(sym("kernel_load_addr"), sym("KERNEL_LOAD_ADDR"));
}

Outcome SimDecoder::decode(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size,
                           uint8_t fill, bool want_table) {
    boardsim::Board& b = *board_;
    // The probability table begins where the loader's stack ends.
    const uint32_t kernel = sym("KERNEL_LOAD_ADDR"), table = sym("LOADER_STACK_TOP");
    const uint32_t cells = lzma::table_cells(props.lc, props.lp);
    load(props, body, kernel_size);
    b.fill(kernel, kernel_size, fill);
    if (want_table) {
        b.fill(table, 4 * cells, 0xEE);
        b.write_u32(table + 4 * cells, kTableGuard);
    }

    // Stored before the check, so last() still describes a call that did not return.
    last_ = b.call("decode_payload");
    if (!last_.returned()) throw std::runtime_error("decode_payload did not return: " + last_.stop.describe());

    Outcome r;
    r.ok = last_.v0 != 0;
    r.out = b.read(kernel, kernel_size);
    if (want_table) {
        const std::vector<uint8_t> raw = b.read(table, 4 * (cells + 1));
        // Joins the board's big-endian bytes into words; `<=` takes in the guard word after the
        // last cell.
        for (uint32_t i = 0; i <= cells; ++i)
            r.table.push_back(static_cast<uint32_t>(raw[4 * i]) << 24 | raw[4 * i + 1] << 16 |
                              raw[4 * i + 2] << 8 | raw[4 * i + 3]);
    }
    return r;
}

Backend& backend() {
    // Built on first use and shared by all later callers.
    static SimDecoder d;
    return d;
}

}  // namespace lzmatest
