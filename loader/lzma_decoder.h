// The LZMA decoding core: probability table, range decoder and symbol decoding, in one routine
// that is expanded into its caller. The firmware (decode_payload.cpp) binds it to the loader
// variables and the fixed addresses, so the table base and the output base become immediates;
// host builds (tests, fuzzing, benchmarks) give it buffers. Freestanding: no library calls, no
// data, no tables.
//
// lzma::decode() contract:
// - probs: room for table_cells(lc, lp) cells; every one is set to 1024 first, nothing past them
//   is written.
// - input: in[0 .. in_size); no byte at or past in + in_size is read, and one byte is read only
//   when the range decoder needs it.
// - output: out[0 .. out_size) is written upward, each byte once, and only bytes already written
//   are read back. out must be 16-byte aligned: posState and the literal position are taken
//   from the low bits of the output pointer (pb, lp <= 4).
// - true on success (out_size bytes produced, or the end marker), false on the data error; the
//   decode then stops at once, with what it wrote left in place.
#pragma once

#include <stdint.h>

namespace lzma {

// Layout of the probability table, in cells.
constexpr uint32_t kIsMatch = 0;       // 12 states x 16 posStates
constexpr uint32_t kIsRep = 192;       // 12 states
constexpr uint32_t kIsRepG0 = 204;
constexpr uint32_t kIsRepG1 = 216;
constexpr uint32_t kIsRepG2 = 228;
constexpr uint32_t kIsRep0Long = 240;  // 12 states x 16 posStates
constexpr uint32_t kPosSlot = 432;     // 4 lenStates x 6-bit tree
constexpr uint32_t kSpecPos = 688;     // reverse trees of slots 4..13, packed
constexpr uint32_t kAlign = 802;       // 4-bit reverse tree
constexpr uint32_t kLenCoder = 818;
constexpr uint32_t kRepLenCoder = 1332;
constexpr uint32_t kLiteral = 1846;    // 768 cells per literal coder
constexpr uint32_t kLiteralCoderCells = 768;

// Layout of a length coder, in cells from its start.
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;     // 16 posStates x 3-bit tree
constexpr uint32_t kLenMid = 130;   // 16 posStates x 3-bit tree
constexpr uint32_t kLenHigh = 258;  // one 8-bit tree

constexpr uint32_t kTopValue = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;  // 2048: probability 1 in cell units
constexpr uint32_t kProbInit = kProbOne / 2;
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kInitBytes = 5;
constexpr uint32_t kLiteralStates = 7;  // states below this follow a literal

static inline constexpr uint32_t table_cells(uint32_t lc, uint32_t lp) {
    return kLiteral + (kLiteralCoderCells << (lc + lp));
}

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;
    const uint8_t* end;
};

// Tree walks keep their node number scaled to the node's byte offset in the table (node << 2):
// the address of a node is then one addition, and a step to a child one or two.
constexpr uint32_t kCellBytes = sizeof(uint32_t);

[[gnu::always_inline]] static inline uint32_t* cell_at(uint32_t* tree, uint32_t byte_offset) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(tree) + byte_offset);
}

// The two cell updates. After a 0 the cell gains (2048 - p) >> 5; that amount is formed as the
// arithmetic shift (p - 2017) >> 5, which is exactly its negative, so no register has to hold
// 2048 for the whole decode.
[[gnu::always_inline]] static inline constexpr uint32_t prob_after_zero(uint32_t p) {
    constexpr uint32_t kBias = kProbOne - (1u << kMoveBits) + 1;  // 2017
    return p - static_cast<uint32_t>(static_cast<int32_t>(p - kBias) >> kMoveBits);
}
[[gnu::always_inline]] static inline constexpr uint32_t prob_after_one(uint32_t p) {
    return p - (p >> kMoveBits);
}

static inline constexpr bool prob_updates_exact() {
    for (uint32_t p = 0; p < kProbOne; ++p)
        if (prob_after_zero(p) != p + ((kProbOne - p) >> kMoveBits)) return false;
    return true;
}
static_assert(prob_updates_exact(), "the cell update after a 0 must match its definition");

// Every primitive below returns false when it needed an input byte and the window was used up;
// the caller must then give up at once. They are expanded at every use, so the four values of
// the range decoder stay in registers and no call is made per bit.

[[gnu::always_inline]] static inline bool rc_init(RangeDecoder& rc, const uint8_t* in,
                                                 uint32_t in_size) {
    rc.in = in;
    rc.end = in + in_size;
    rc.code = 0;
    // The first byte is shifted out of the 32-bit code again by the fifth: it has no effect.
    for (uint32_t i = 0; i < kInitBytes; ++i) {
        if (rc.in == rc.end) return false;
        rc.code = (rc.code << 8) | *rc.in++;
    }
    rc.range = 0xFFFFFFFFu;
    return true;
}

// At most one byte per call; the window is tested only when a byte is actually needed.
[[gnu::always_inline]] static inline bool rc_normalize(RangeDecoder& rc) {
    if (__builtin_expect(rc.range >> 24, 1)) return true;
    if (rc.in == rc.end) return false;
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
    return true;
}

// One adaptive bit with `cell`; the cell moves 1/32 of the way towards the bit decoded, which
// keeps it within 31 .. 2017.
[[gnu::always_inline]] static inline bool rc_bit(RangeDecoder& rc, uint32_t* cell, uint32_t& bit) {
    if (!rc_normalize(rc)) return false;
    const uint32_t p = *cell;
    const uint32_t bound = (rc.range >> kProbBits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        *cell = prob_after_zero(p);
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        *cell = prob_after_one(p);
        bit = 1;
    }
    return true;
}

// rc_bit at a tree node, stepping to the child it picks: node 2m for a 0, 2m + 1 for a 1
// (`node` is the scaled node number).
[[gnu::always_inline]] static inline bool rc_bit_walk(RangeDecoder& rc, uint32_t* tree, uint32_t& node,
                                                     uint32_t& bit) {
    uint32_t* const cell = cell_at(tree, node);
    if (!rc_normalize(rc)) return false;
    const uint32_t p = *cell;
    const uint32_t bound = (rc.range >> kProbBits) * p;
    node += node;
    if (rc.code < bound) {
        rc.range = bound;
        *cell = prob_after_zero(p);
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        *cell = prob_after_one(p);
        node += kCellBytes;
        bit = 1;
    }
    return true;
}
[[gnu::always_inline]] static inline bool rc_bit_walk(RangeDecoder& rc, uint32_t* tree, uint32_t& node) {
    uint32_t bit;
    return rc_bit_walk(rc, tree, node, bit);
}

// n bits of probability one half, most significant first, shifted into `value` from below.
// Branch-free: the comparison's result takes range off code through a mask, and is shifted in
// as -(bit 0), i.e. as bit - 1; the ones that this leaves out are added once at the end.
[[gnu::always_inline]] static inline bool rc_direct_bits(RangeDecoder& rc, uint32_t n,
                                                        uint32_t& value) {
    uint32_t v = value;
    for (uint32_t i = n; i; --i) {
        if (!rc_normalize(rc)) return false;
        rc.range >>= 1;
        const uint32_t zero = rc.code < rc.range;
        rc.code -= rc.range & (zero - 1);
        v = (v << 1) - zero;
    }
    value = v + (1u << n) - 1;
    return true;
}

// An n-bit symbol from the tree at `tree` (nodes 1 .. 2^n - 1), most significant bit first.
[[gnu::always_inline]] static inline bool rc_bittree(RangeDecoder& rc, uint32_t* tree, uint32_t n,
                                                    uint32_t& symbol) {
    const uint32_t top = kCellBytes << n;
    uint32_t node = kCellBytes;
    do {
        if (!rc_bit_walk(rc, tree, node)) return false;
    } while (node < top);
    symbol = (node - top) / kCellBytes;
    return true;
}

// An n-bit symbol from the tree at `tree`, least significant bit first, added to `symbol`.
[[gnu::always_inline]] static inline bool rc_bittree_reverse(RangeDecoder& rc, uint32_t* tree, uint32_t n,
                                                            uint32_t& symbol) {
    uint32_t node = kCellBytes;
    const uint32_t top = 1u << n;
    for (uint32_t mask = 1; mask != top; mask += mask) {
        uint32_t bit;
        if (!rc_bit_walk(rc, tree, node, bit)) return false;
        if (bit) symbol += mask;
    }
    return true;
}

// The final check: a range left below 2^24 needs one more byte, which must at least exist.
[[gnu::always_inline]] static inline bool rc_final_check(const RangeDecoder& rc) {
    return rc.range >= kTopValue || rc.in != rc.end;
}

[[gnu::always_inline]] static inline bool decode(uint32_t* probs, uint32_t lc, uint32_t lp, uint32_t pb,
                                                const uint8_t* in, uint32_t in_size, uint8_t* out,
                                                uint32_t out_size) {
    {
        const uint32_t cells = table_cells(lc, lp);
        for (uint32_t i = 0; i < cells; ++i) probs[i] = kProbInit;
    }

    RangeDecoder rc;
    if (!rc_init(rc, in, in_size)) return false;

    const uint32_t pb_mask = (1u << pb) - 1;
    // The literal coder's number, ((nowPos & lp_mask) << lc) + (prevByte >> (8 - lc)), is formed
    // as ((((nowPos << 8) & lp_mask8) | prevByte) << lc) >> 8: one shift amount to keep, not two.
    const uint32_t lp_mask8 = ((1u << lp) - 1) << 8;
    uint8_t* const out_end = out + out_size;
    uint8_t* op = out;
    // The state (0 .. 11) is kept as state << 4, the first cell of its row of 16 posStates in
    // IsMatch and IsRep0Long, which is where it is used most.
    uint32_t state = 0;
    uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;  // distances plus one
    uint32_t prev = 0;

    while (op != out_end) {  // op never passes out_end: a copy stops there
        const uint32_t pos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(op));
        const uint32_t pos_state = pos & pb_mask;
        uint32_t bit;
        if (!rc_bit(rc, probs + kIsMatch + state + pos_state, bit)) return false;

        if (bit == 0) {
            uint32_t* const lit = probs + kLiteral +
                kLiteralCoderCells * (((((pos << 8) & lp_mask8) | prev) << lc) >> 8);
            constexpr uint32_t kByteTop = 0x100 * kCellBytes;  // node 0x100: all eight bits in
            uint32_t node = kCellBytes;
            if (state >= (kLiteralStates << 4)) {
                // Decoded against the byte at rep0 while the bits agree with it; the first
                // disagreement leaves the rest to the plain tree. The match byte is kept scaled
                // like the nodes, so its current bit, in place 0x400, is the byte offset of the
                // coder's half for that bit (cells 0x100 up for a 0, 0x200 up for a 1).
                uint32_t match = static_cast<uint32_t>(op[-static_cast<intptr_t>(rep0)]) * kCellBytes;
                // rc_bit_walk written out, so that each outcome tests the match bit on its own.
                do {
                    match <<= 1;
                    const uint32_t match_bit = match & (0x100 * kCellBytes);
                    uint32_t* const cell = cell_at(lit, match_bit + node) + 0x100;
                    if (!rc_normalize(rc)) return false;
                    const uint32_t p = *cell;
                    const uint32_t bound = (rc.range >> kProbBits) * p;
                    node += node;
                    if (rc.code < bound) {
                        rc.range = bound;
                        *cell = prob_after_zero(p);
                        if (match_bit) break;
                    } else {
                        rc.range -= bound;
                        rc.code -= bound;
                        *cell = prob_after_one(p);
                        node += kCellBytes;
                        if (!match_bit) break;
                    }
                } while (node < kByteTop);
                state = state < (10 << 4) ? state - (3 << 4) : state - (6 << 4);
            } else {
                state = state < (4 << 4) ? 0 : state - (3 << 4);
            }
            while (node < kByteTop) {
                if (!rc_bit_walk(rc, lit, node)) return false;
            }
            prev = (node / kCellBytes) & 0xFF;
            *op++ = static_cast<uint8_t>(prev);
            continue;
        }

        uint32_t* len_coder;
        // Cell `state` of the 12-cell tables: state << 2 as a byte offset, which is state >> 2
        // in the form kept.
        uint32_t* const by_state = cell_at(probs, state >> 2);
        if (!rc_bit(rc, by_state + kIsRep, bit)) return false;
        const bool is_match = bit == 0;
        if (is_match) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len_coder = probs + kLenCoder;
        } else {
            if (!rc_bit(rc, by_state + kIsRepG0, bit)) return false;
            if (bit == 0) {
                if (!rc_bit(rc, probs + kIsRep0Long + state + pos_state, bit)) return false;
                if (bit == 0) {
                    // Short rep: one byte from rep0, which needs a byte to copy from.
                    if (op == out) return false;
                    prev = op[-static_cast<intptr_t>(rep0)];
                    *op++ = static_cast<uint8_t>(prev);
                    state = state < (kLiteralStates << 4) ? 9 << 4 : 11 << 4;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!rc_bit(rc, by_state + kIsRepG1, bit)) return false;
                if (bit == 0) {
                    dist = rep1;
                } else {
                    if (!rc_bit(rc, by_state + kIsRepG2, bit)) return false;
                    if (bit == 0) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len_coder = probs + kRepLenCoder;
        }

        // The length value, 0 .. 271, from the coder chosen above.
        uint32_t len;
        {
            uint32_t* tree;
            uint32_t nbits, base;
            if (!rc_bit(rc, len_coder + kLenChoice, bit)) return false;
            if (bit == 0) {
                tree = len_coder + kLenLow + (pos_state << 3);
                nbits = 3;
                base = 0;
            } else {
                if (!rc_bit(rc, len_coder + kLenChoice2, bit)) return false;
                if (bit == 0) {
                    tree = len_coder + kLenMid + (pos_state << 3);
                    nbits = 3;
                    base = 8;
                } else {
                    tree = len_coder + kLenHigh;
                    nbits = 8;
                    base = 16;
                }
            }
            if (!rc_bittree(rc, tree, nbits, len)) return false;
            len += base + 2;  // the copy length, 2 .. 273
        }

        if (is_match) {
            const uint32_t len_state = len < 5 ? len - 2 : 3;
            uint32_t slot;
            uint32_t* const slot_tree = cell_at(probs + kPosSlot, len_state << 8);
            if (!rc_bittree(rc, slot_tree, 6, slot)) return false;
            uint32_t dist = slot;
            if (slot >= 4) {
                const uint32_t k = (slot >> 1) - 1;
                dist = 2 | (slot & 1);
                uint32_t* tree;
                uint32_t nbits;
                if (slot < 14) {
                    dist <<= k;
                    tree = probs + kSpecPos + dist - slot - 1;
                    nbits = k;
                } else {
                    // The top two bits, then k - 4 direct bits below them, then the four
                    // aligned bits at the bottom.
                    if (!rc_direct_bits(rc, k - 4, dist)) return false;
                    dist <<= 4;
                    tree = probs + kAlign;
                    nbits = 4;
                }
                if (!rc_bittree_reverse(rc, tree, nbits, dist)) return false;
            }
            rep0 = dist + 1;
            if (rep0 == 0) break;  // the end marker
            // Only bytes already produced may be copied from.
            if (rep0 > static_cast<uint32_t>(op - out)) return false;
            state = state < (kLiteralStates << 4) ? 7 << 4 : 10 << 4;
        } else {
            // Every rep is its initial 1 or a distance that passed the check above, and nowPos
            // never falls: a rep reaches before the first byte only while nothing is produced.
            if (op == out) return false;
            state = state < (kLiteralStates << 4) ? 8 << 4 : 11 << 4;
        }

        uint8_t* const stop = static_cast<uint32_t>(out_end - op) > len ? op + len : out_end;
        // Byte by byte in ascending order, so a copy that overlaps its own output repeats the
        // last rep0 bytes; two bytes per pass, after a single one when the count is odd.
        const uint8_t* src = op - rep0;
        uint32_t c = 0;
        if ((stop - op) & 1) {
            c = *src++;
            *op++ = static_cast<uint8_t>(c);
        }
        while (op != stop) {
            op[0] = src[0];
            c = src[1];
            op[1] = static_cast<uint8_t>(c);
            op += 2;
            src += 2;
        }
        prev = c;
    }

    return rc_final_check(rc);
}

}  // namespace lzma
