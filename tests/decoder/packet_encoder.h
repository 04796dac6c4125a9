// Test-only LZMA packet encoder: a small range encoder with its own probability model that writes
// exactly the packets it is given (literals, matches, short reps, long reps 0-3, the end marker),
// for any lc, lp and pb. Fixtures that no ordinary compressor emits are built with it: a first
// packet that is a match or a rep, distances at or past the output so far, end markers with any
// length, bodies cut where the range decoder needs one more byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzmatest {

struct Props {
    uint32_t lc = 3, lp = 0, pb = 2;
    uint8_t byte() const { return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc); }
    // The inverse of byte(), for a properties byte of 0..224.
    static Props of_byte(uint8_t b) { return {b % 9u, (b / 9u) % 5u, b / 45u}; }
};

enum class Kind { Literal, Match, ShortRep, Rep, End };

struct Packet {
    Kind kind;
    uint32_t value = 0;  // Literal: the byte; Match: the distance (0 = the byte just before); Rep: 0..3
    uint32_t len = 2;    // Match, Rep, End: the copy length, 2..273
};

inline Packet lit(uint8_t b) { return {Kind::Literal, b, 0}; }
inline Packet match(uint32_t len, uint32_t dist) { return {Kind::Match, dist, len}; }
inline Packet short_rep() { return {Kind::ShortRep, 0, 1}; }
inline Packet rep(uint32_t index, uint32_t len) { return {Kind::Rep, index, len}; }
inline Packet end_marker(uint32_t len = 2) { return {Kind::End, 0, len}; }
std::vector<Packet> literals(const std::string& text);

class PacketEncoder {
public:
    explicit PacketEncoder(Props props);
    void put(const Packet& p);
    void put(const std::vector<Packet>& ps) { for (const Packet& p : ps) put(p); }
    // Flushes the range encoder: the body, whose first byte is the encoder's initial zero.
    std::vector<uint8_t> finish();

    // After the last packet: the range the decoder is left with, and how many body bytes it has
    // read by then (five to start, one per normalisation before a bit).
    uint32_t range_after_last_bit() const { return last_range_; }
    size_t bytes_read_by_decoder() const { return 5 + shifts_before_last_; }

    // What a decoder has produced after the packets so far, and the byte a literal put next is
    // decoded against (the one at rep0) once the state says a match came last.
    size_t produced() const { return out_.size(); }
    uint8_t match_byte() const { return history(reps_[0]); }

private:
    void bit(uint16_t& prob, uint32_t b);
    void direct(uint32_t value, uint32_t n);
    void tree(uint16_t* t, uint32_t value, uint32_t n);
    void tree_reverse(uint16_t* t, uint32_t value, uint32_t n);
    void length(uint16_t* coder, uint32_t len, uint32_t pos_state);
    void distance(uint32_t dist, uint32_t len);
    void shift_low();
    void normalize();
    uint8_t history(uint32_t back) const;  // the byte `back` + 1 before the next one, or 0

    Props props_;
    std::vector<uint16_t> probs_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    std::vector<uint8_t> body_;
    uint64_t shifts_ = 0, shifts_before_last_ = 0;
    uint32_t last_range_ = 0xFFFFFFFF;

    uint32_t state_ = 0;
    uint32_t reps_[4] = {0, 0, 0, 0};  // distances (not plus one)
    std::vector<uint8_t> out_;         // what a decoder has produced so far
};

std::vector<uint8_t> encode(Props props, const std::vector<Packet>& packets);

// What the packets mean, worked out on their own terms: the bytes they produce, and whether they
// are all valid (every distance within the output so far, no short rep before any output).
// Production stops at an end marker or at the first invalid packet.
struct Meaning {
    std::vector<uint8_t> bytes;
    bool valid = true;
};
Meaning meaning(const std::vector<Packet>& packets);

// An LZMA-alone stream: the 13-byte header (properties, dictionary size, 64-bit size), then body.
std::vector<uint8_t> alone_stream(Props props, uint64_t size, const std::vector<uint8_t>& body,
                                  uint32_t dict = 1u << 23);

// Packets for `data` from a plain greedy parser that uses every packet kind: rep 0-3 where
// one of the last distances continues the data, short reps, matches found by a hash of three
// bytes, literals otherwise.
std::vector<Packet> parse(const std::vector<uint8_t>& data);

}  // namespace lzmatest
