// Decoding of the few MIPS32 instruction forms the simulator must recognise
// itself: the ones it emulates or observes (coprocessor-0 moves, cache, sync,
// ehb) and the unconditional branches to self that mean "halt".
#pragma once

#include <cstdint>

namespace boardsim::mips {

constexpr uint32_t op_of(uint32_t w) { return w >> 26; }
constexpr uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
constexpr int32_t simm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

constexpr uint32_t kOpSpecial = 0x00;
constexpr uint32_t kOpRegimm = 0x01;
constexpr uint32_t kOpJ = 0x02;
constexpr uint32_t kOpJal = 0x03;
constexpr uint32_t kOpBeq = 0x04;
constexpr uint32_t kOpBlez = 0x06;
constexpr uint32_t kOpCop0 = 0x10;
constexpr uint32_t kOpBeql = 0x14;
constexpr uint32_t kOpCache = 0x2F;

constexpr uint32_t kCop0Mf = 0x00;
constexpr uint32_t kCop0Mt = 0x04;

constexpr uint32_t kEhb = 0x000000C0;  // sll $0,$0,3

enum class Special { None, Mfc0, Mtc0, Cache, Sync, Ehb };

// mfc0/mtc0 carry zeros in bits 10..3; anything else with the COP0 opcode
// (eret, tlb ops, di/ei) is not a move and is left to the emulator.
constexpr Special classify(uint32_t w) {
    if (w == kEhb) return Special::Ehb;
    if ((w & 0xFFFFF83F) == 0x0000000F) return Special::Sync;  // any stype
    const uint32_t op = op_of(w);
    if (op == kOpCache) return Special::Cache;
    if (op == kOpCop0 && (w & 0x7F8) == 0) {
        if (rs_of(w) == kCop0Mf) return Special::Mfc0;
        if (rs_of(w) == kCop0Mt) return Special::Mtc0;
    }
    return Special::None;
}

constexpr uint32_t cop0_sel(uint32_t w) { return w & 7; }

// True for a branch or jump at `pc` that always goes back to `pc`: b/beq r,r,
// beql r,r, bgez/bgezal/blez $0, j/jal to its own address.
constexpr bool is_branch_to_self(uint32_t w, uint32_t pc) {
    const uint32_t op = op_of(w);
    if (op == kOpJ || op == kOpJal)
        return (((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2)) == pc;
    if ((w & 0xFFFF) != 0xFFFF) return false;
    switch (op) {
    case kOpBeq:
    case kOpBeql: return rs_of(w) == rt_of(w);
    case kOpBlez: return rs_of(w) == 0 && rt_of(w) == 0;
    case kOpRegimm: return rs_of(w) == 0 && (rt_of(w) == 0x01 || rt_of(w) == 0x11);
    default: return false;
    }
}

}  // namespace boardsim::mips
