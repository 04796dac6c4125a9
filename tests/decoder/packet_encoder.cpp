/*
 * Turns a list of packets into the range-coded body of an LZMA stream. put() breaks a packet into
 * decisions and sends them through bit(), direct() and the tree helpers, which narrow low_ and
 * range_; normalize() and shift_low() then move settled bytes into body_. The state, the last
 * distances and the output so far choose the cells for the next packet, so packets go in stream
 * order and finish() comes once, last. meaning() works out the decoded bytes without any coding,
 * and parse() makes packets from data.
 */
#include "packet_encoder.h"

#include <stdexcept>
#include <unordered_map>

namespace lzmatest {
namespace {

// The probability model, laid out in cells as the format's decoder lays out its table.
constexpr uint32_t kIsMatch = 0, kIsRep = 192, kIsRepG0 = 204, kIsRepG1 = 216, kIsRepG2 = 228,
                   kIsRep0Long = 240, kPosSlot = 432, kSpecPos = 688, kAlign = 802,
                   kLenCoder = 818, kRepLenCoder = 1332, kLiteral = 1846;
// Offsets inside one length coder: two choice cells, 16 low trees of 8 cells, 16 mid trees of 8,
// one high tree of 256. That is 514 cells, the gap from kLenCoder (818) to kRepLenCoder (1332) and
// from there to kLiteral (1846).
constexpr uint32_t kChoice = 0, kChoice2 = 1, kLow = 2, kMid = 130, kHigh = 258;

// States 0..6 mean the last packet was a literal, 7..11 that it was a copy. Literals step back
// towards 0: 11 goes to 5, then 2, then 0.
uint32_t after_literal(uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
uint32_t after_match(uint32_t s) { return s < 7 ? 7 : 10; }
uint32_t after_rep(uint32_t s) { return s < 7 ? 8 : 11; }
uint32_t after_short_rep(uint32_t s) { return s < 7 ? 9 : 11; }

}  // namespace

std::vector<Packet> literals(const std::string& text) {
    std::vector<Packet> out;
    for (unsigned char c : text) out.push_back(lit(c));
    return out;
}

PacketEncoder::PacketEncoder(Props props)
    : props_(props), probs_(kLiteral + (768u << (props.lc + props.lp)), 1024) {}

void PacketEncoder::shift_low() {
    // A later addition to low_ can still carry into bytes already shifted out. cache_ holds the
    // oldest such byte and cache_size_ counts it plus the 0xFF bytes behind it. While the top byte
    // is 0xFF and there is no carry, nothing can be settled and only the count grows.
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t b = cache_;
        do {
            // With a carry, the cached byte goes up by one and each waiting 0xFF wraps to 0x00.
            body_.push_back(static_cast<uint8_t>(b + carry));
            b = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
}

void PacketEncoder::normalize() {
    // A decoder normalises before it reads a bit, this encoder after it writes one. Range and
    // shift count are therefore noted before the loop, to match what a decoder holds after the
    // last bit.
    last_range_ = range_;
    shifts_before_last_ = shifts_;
    while (range_ < (1u << 24)) {
        range_ <<= 8;
        ++shifts_;
        shift_low();
    }
}

void PacketEncoder::bit(uint16_t& prob, uint32_t b) {
    // prob is the chance of a 0 out of 2048. From 1024 a 0 moves it to 1056 and a 1 to 992; the
    // shifts by 5 hold it within 31..2017, so neither part of the range is ever empty.
    const uint32_t bound = (range_ >> 11) * prob;
    if (b == 0) {
        range_ = bound;
        prob = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
    } else {
        low_ += bound;
        range_ -= bound;
        prob = static_cast<uint16_t>(prob - (prob >> 5));
    }
    normalize();
}

void PacketEncoder::direct(uint32_t value, uint32_t n) {
    while (n--) {
        range_ >>= 1;
        // n has already been decremented here, so it is the index of the current bit, highest
        // first.
        if ((value >> n) & 1) low_ += range_;
        normalize();
    }
}

void PacketEncoder::tree(uint16_t* t, uint32_t value, uint32_t n) {
    // m is the path so far behind a leading 1, so cell 0 stays unused. Value 5 in 3 bits uses
    // cells 1, 3 and 6.
    uint32_t m = 1;
    while (n--) {
        const uint32_t b = (value >> n) & 1;
        bit(t[m], b);
        m = 2 * m + b;
    }
}

void PacketEncoder::tree_reverse(uint16_t* t, uint32_t value, uint32_t n) {
    // Same cell numbering as tree(), but the lowest bit goes first: value 6 in 3 bits uses cells
    // 1, 2 and 5.
    uint32_t m = 1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = (value >> i) & 1;
        bit(t[m], b);
        m = 2 * m + b;
    }
}

void PacketEncoder::length(uint16_t* coder, uint32_t len, uint32_t pos_state) {
    if (len < 2 || len > 273) throw std::invalid_argument("copy length outside 2..273");
    // Lengths 2..9 take the low tree, 10..17 the mid tree and 18..273 the high one, which is
    // shared by all position states.
    const uint32_t v = len - 2;
    if (v < 8) {
        bit(coder[kChoice], 0);
        tree(coder + kLow + 8 * pos_state, v, 3);
    } else if (v < 16) {
        bit(coder[kChoice], 1);
        bit(coder[kChoice2], 0);
        tree(coder + kMid + 8 * pos_state, v - 8, 3);
    } else {
        bit(coder[kChoice], 1);
        bit(coder[kChoice2], 1);
        tree(coder + kHigh, v - 16, 8);
    }
}

void PacketEncoder::distance(uint32_t dist, uint32_t len) {
    const uint32_t len_state = len - 2 < 3 ? len - 2 : 3;
    uint32_t slot = dist;
    if (dist >= 4) {
        uint32_t top = 31;
        while (!(dist >> top)) --top;
        // The slot is twice the top bit's index plus the bit below it. Distance 100 (1100100 in
        // binary) has top 6 and slot 13, hence k 5, base 96 and extra 4. The end marker's
        // 0xFFFFFFFF gives slot 63.
        slot = 2 * top + ((dist >> (top - 1)) & 1);
    }
    tree(&probs_[kPosSlot + 64 * len_state], slot, 6);
    if (slot < 4) return;
    const uint32_t k = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << k;
    const uint32_t extra = dist - base;
    if (slot < 14) {
        // The extra -1 offsets m starting at 1: slot 4 (base 4) begins exactly at kSpecPos, and
        // slot 13 ends at cell 801, just before kAlign.
        tree_reverse(&probs_[kSpecPos + base - slot - 1], extra, k);
    } else {
        direct(extra >> 4, k - 4);
        tree_reverse(&probs_[kAlign], extra & 15, 4);
    }
}

uint8_t PacketEncoder::history(uint32_t back) const {
    return back < out_.size() ? out_[out_.size() - 1 - back] : 0;
}

void PacketEncoder::put(const Packet& p) {
    const uint32_t pos = static_cast<uint32_t>(out_.size());
    const uint32_t pos_state = pos & ((1u << props_.pb) - 1);
    // Chosen with the state before this packet; each case moves state_ on only after its last use
    // as an index. probs_ keeps its size after construction, so the reference stays valid.
    uint16_t& is_match = probs_[kIsMatch + 16 * state_ + pos_state];
    auto copy = [&](uint32_t dist, uint32_t len) {
        // Each byte is appended before the next is looked up, so a copy may overlap its own
        // output: distance 0 repeats the last byte. A distance past the start yields zeros through
        // history() instead of an error.
        for (uint32_t i = 0; i < len; ++i) out_.push_back(history(dist));
    };
    switch (p.kind) {
    case Kind::Literal: {
        bit(is_match, 0);
        const uint32_t prev = history(0);
        const uint32_t coder = ((pos & ((1u << props_.lp) - 1)) << props_.lc) + (prev >> (8 - props_.lc));
        uint16_t* t = &probs_[kLiteral + 768 * coder];
        const uint32_t byte = p.value & 0xFF;
        bool matched = state_ >= 7;
        const uint32_t match_byte = history(reps_[0]);
        uint32_t m = 1;
        for (int i = 7; i >= 0; --i) {
            const uint32_t b = (byte >> i) & 1;
            // After a copy, the byte at rep0 picks one of two extra 256-cell tables until the
            // first differing bit, itself still coded there. For 0x41 against 0x61 bits 7 to 5 are
            // matched and bits 4 to 0 use the plain table.
            if (matched) {
                const uint32_t mb = (match_byte >> i) & 1;
                bit(t[0x100 + (mb << 8) + m], b);
                matched = b == mb;
            } else {
                bit(t[m], b);
            }
            m = 2 * m + b;
        }
        out_.push_back(static_cast<uint8_t>(byte));
        state_ = after_literal(state_);
        break;
    }
    case Kind::Match:
    case Kind::End: {
        bit(is_match, 1);
        bit(probs_[kIsRep + state_], 0);
        length(&probs_[kLenCoder], p.len, pos_state);
        // The end marker is coded as a match with the largest distance; it shifts the reps and
        // state too, but produces no bytes.
        const uint32_t dist = p.kind == Kind::End ? 0xFFFFFFFFu : p.value;
        distance(dist, p.len);
        reps_[3] = reps_[2];
        reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = dist;
        state_ = after_match(state_);
        if (p.kind == Kind::Match) copy(dist, p.len);
        break;
    }
    case Kind::ShortRep:
        bit(is_match, 1);
        bit(probs_[kIsRep + state_], 1);
        bit(probs_[kIsRepG0 + state_], 0);
        bit(probs_[kIsRep0Long + 16 * state_ + pos_state], 0);
        state_ = after_short_rep(state_);
        copy(reps_[0], 1);
        break;
    case Kind::Rep: {
        if (p.value > 3) throw std::invalid_argument("rep index outside 0..3");
        bit(is_match, 1);
        bit(probs_[kIsRep + state_], 1);
        // After the rep bit, index 0 is coded as 0 then a 1 for "long", index 1 as 1 0, index 2 as
        // 1 1 0 and index 3 as 1 1 1.
        bit(probs_[kIsRepG0 + state_], p.value != 0);
        if (p.value == 0) {
            bit(probs_[kIsRep0Long + 16 * state_ + pos_state], 1);
        } else {
            bit(probs_[kIsRepG1 + state_], p.value != 1);
            if (p.value != 1) bit(probs_[kIsRepG2 + state_], p.value == 3);
        }
        const uint32_t dist = reps_[p.value];
        // Moves the used distance to the front: index 2 turns a, b, c, d into c, a, b, d.
        for (uint32_t i = p.value; i > 0; --i) reps_[i] = reps_[i - 1];
        reps_[0] = dist;
        length(&probs_[kRepLenCoder], p.len, pos_state);
        state_ = after_rep(state_);
        copy(dist, p.len);
        break;
    }
    }
}

std::vector<uint8_t> PacketEncoder::finish() {
    // One call releases the cached byte and four more the bytes of low_. With no packets the body
    // is five zero bytes.
    for (int i = 0; i < 5; ++i) shift_low();
    return body_;
}

std::vector<uint8_t> encode(Props props, const std::vector<Packet>& packets) {
    PacketEncoder e(props);
    e.put(packets);
    return e.finish();
}

Meaning meaning(const std::vector<Packet>& packets) {
    Meaning m;
    std::vector<uint8_t>& out = m.bytes;
    uint32_t reps[4] = {0, 0, 0, 0};
    auto copy = [&](uint32_t dist, uint32_t len) {
        // Unlike put(), a distance past the start is refused here, before any byte is added. Empty
        // output refuses even distance 0, which covers a short rep as first packet.
        if (dist >= out.size()) return false;
        for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - 1 - dist]);
        return true;
    };
    for (const Packet& p : packets) {
        bool ok = true;
        switch (p.kind) {
        case Kind::Literal: out.push_back(static_cast<uint8_t>(p.value)); break;
        case Kind::End: return m;
        case Kind::Match:
            reps[3] = reps[2];
            reps[2] = reps[1];
            reps[1] = reps[0];
            reps[0] = p.value;
            ok = copy(p.value, p.len);
            break;
        case Kind::ShortRep: ok = copy(reps[0], 1); break;
        case Kind::Rep: {
            const uint32_t d = reps[p.value];
            for (uint32_t i = p.value; i > 0; --i) reps[i] = reps[i - 1];
            reps[0] = d;
            ok = copy(d, p.len);
            break;
        }
        }
        if (!ok) {
            m.valid = false;
            return m;
        }
    }
    return m;
}

std::vector<uint8_t> alone_stream(Props props, uint64_t size, const std::vector<uint8_t>& body,
                                  uint32_t dict) {
    std::vector<uint8_t> s;
    s.push_back(props.byte());
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(dict >> (8 * i)));
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<uint8_t>(size >> (8 * i)));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

std::vector<Packet> parse(const std::vector<uint8_t>& data) {
    std::vector<Packet> out;
    std::unordered_map<uint32_t, uint32_t> last;  // three bytes -> latest position
    uint32_t reps[4] = {0, 0, 0, 0};
    const uint32_t n = static_cast<uint32_t>(data.size());
    auto run = [&](uint32_t pos, uint32_t dist) {
        uint32_t len = 0;
        // Also rejects the initial zero distances at position 0, where there is no earlier byte.
        if (dist >= pos) return len;
        while (pos + len < n && len < 273 && data[pos + len] == data[pos + len - dist - 1]) ++len;
        return len;
    };
    auto key = [&](uint32_t pos) { return data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16; };
    for (uint32_t pos = 0; pos < n;) {
        uint32_t best_rep = 4, best_len = 1;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t l = run(pos, reps[i]);
            if (l > best_len) best_len = l, best_rep = i;
        }
        uint32_t match_len = 0, match_dist = 0;
        if (pos + 3 <= n) {
            auto it = last.find(key(pos));
            if (it != last.end()) {
                match_dist = pos - it->second - 1;
                match_len = run(pos, match_dist);
            }
            // Stored after the lookup, so a position cannot find itself. The key is the three
            // bytes themselves, so a hit means a run of at least 3.
            last[key(pos)] = pos;
        }
        uint32_t step = 1;
        // A rep needs no coded distance, so it wins even when one byte shorter: rep 5 beats match
        // 6 but loses to match 7.
        if (best_rep < 4 && best_len >= 2 && best_len + 1 >= match_len) {
            out.push_back(rep(best_rep, best_len));
            const uint32_t d = reps[best_rep];
            for (uint32_t i = best_rep; i > 0; --i) reps[i] = reps[i - 1];
            reps[0] = d;
            step = best_len;
        } else if (match_len >= 3) {
            out.push_back(match(match_len, match_dist));
            reps[3] = reps[2];
            reps[2] = reps[1];
            reps[1] = reps[0];
            reps[0] = match_dist;
            step = match_len;
        } else if (pos > reps[0] && data[pos] == data[pos - reps[0] - 1] && !out.empty() &&
                   out.back().kind == Kind::Literal) {
            out.push_back(short_rep());
        } else {
            out.push_back(lit(data[pos]));
        }
        // Positions inside the packet are indexed too, so later matches can start there.
        for (uint32_t i = 1; i < step && pos + i + 3 <= n; ++i) last[key(pos + i)] = pos + i;
        pos += step;
    }
    return out;
}

}  // namespace lzmatest
