// The firmware's decode_payload on the simulated board, called with the loader variables set the
// way the boot flow leaves them; the input can lie anywhere in RAM.
#pragma once

#include <memory>

#include "backend.h"
#include "board.h"

namespace lzmatest {

class SimDecoder : public Backend {
public:
    static constexpr uint32_t kInput = 0x83000000;  // above the largest table, below the RAM's end

    SimDecoder();
    boardsim::Board& board() { return *board_; }
    uint32_t sym(const char* name) const { return board_->symbol(name); }

    // Sets the loader variables and places the body at kInput, as the boot flow would leave them.
    void load(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size);
    Outcome decode(Props props, const std::vector<uint8_t>& body, uint32_t kernel_size,
                   uint8_t fill = 0xA5, bool want_table = false) override;
    const boardsim::CallResult& last() const { return last_; }

private:
    std::unique_ptr<boardsim::Board> board_;
    boardsim::CallResult last_;
};

}  // namespace lzmatest
