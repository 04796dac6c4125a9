// Shared by the simulator's tests: where the assembled programs are, and a
// board with one of them loaded.
#pragma once

#include <string>

#include "board.h"

namespace boardsim::test {

inline std::string prog(const std::string& name) { return std::string(SIM_TEST_PROGS) + "/" + name + ".elf"; }

// Loads prog(name) as the boot file and keeps its symbols at hand.
inline void boot(Board& b, const std::string& name) {
    b.load_boot_elf(prog(name));
    b.load_link_elf(prog(name), /*place=*/false);
}

// Instruction words at addr, for programs too small to assemble.
inline void put_words(Board& b, uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        b.write_u32(addr, w);
        addr += 4;
    }
}

constexpr uint32_t kNop = 0x00000000;
constexpr uint32_t kSpin = 0x1000FFFF;  // b .

}  // namespace boardsim::test
