// The decoder's behaviour, run against the backend of the test program: the host build of the
// core, or the firmware's decode_payload on the simulated board.
#include <gtest/gtest.h>

#include "backend.h"
#include "inputs.h"
#include "packet_encoder.h"
#include "payload_stream.h"

using namespace lzmatest;

namespace {

constexpr uint8_t kFill = 0xA5;

std::vector<uint8_t> liblzma_stream(const std::vector<uint8_t>& data, Props p, bool end_marker) {
    PayloadOptions o;
    o.lc = p.lc;
    o.lp = p.lp;
    o.pb = p.pb;
    o.preset = 6;
    o.end_marker = end_marker;
    return encode_payload(data, o);
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& v, size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// Every lc, lp and pb on one small input. Where liblzma can code the properties (lc + lp <= 4)
// both its stream and the packet encoder's are decoded, and liblzma must agree on the latter,
// which also keeps the packet encoder honest for the combinations only it can code.
TEST(DecoderProperties, EveryLcLpPb) {
    const std::vector<uint8_t> data = small_varied();
    const std::vector<Packet> packets = parse(data);
    ASSERT_EQ(meaning(packets).bytes, data);
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (uint32_t lc = 0; lc <= 8; ++lc)
        for (uint32_t lp = 0; lp <= 4; ++lp)
            for (uint32_t pb = 0; pb <= 4; ++pb) {
                SCOPED_TRACE(testing::Message() << "lc " << lc << " lp " << lp << " pb " << pb);
                const Props p{lc, lp, pb};
                const std::vector<uint8_t> ours = encode(p, packets);
                Outcome r = backend().decode(p, ours, size);
                ASSERT_TRUE(r.ok);
                ASSERT_EQ(r.out, data);
                if (lc + lp > 4) continue;
                ASSERT_EQ(liblzma_decode(alone_stream(p, size, ours), size), data);
                const std::vector<uint8_t> theirs = liblzma_stream(data, p, false);
                r = backend().decode(p, stream_body(theirs), size);
                ASSERT_TRUE(r.ok);
                ASSERT_EQ(r.out, data);
            }
}

// Larger inputs of different character, liblzma-coded with and without the end marker; liblzma
// decoding the same stream must give the same bytes.
TEST(DecoderDifferential, LargerInputs) {
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        Props props;
    } cases[] = {
        {"text", text(300000), {3, 0, 2}},
        {"machine code", machine_code(400000), {1, 2, 2}},
        {"incompressible", random_bytes(150000), {0, 0, 0}},
        {"long runs", runs(300000), {4, 0, 4}},
        {"match reaching back 150,000 bytes", far_match(), {2, 2, 1}},
    };
    for (const auto& c : cases)
        for (bool marker : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (marker ? ", end marker" : ""));
            const std::vector<uint8_t> stream = liblzma_stream(c.data, c.props, marker);
            const uint32_t size = static_cast<uint32_t>(c.data.size());
            ASSERT_EQ(liblzma_decode(stream, size), c.data);
            const Outcome r = backend().decode(c.props, stream_body(stream), size);
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(r.out == c.data);
        }
}

// kernel_size is the whole output limit: 0 decodes nothing and succeeds (the five start bytes
// are all it needs), 1 gives the first byte; an end marker ends the decode early.
TEST(DecoderDifferential, KernelSizeZeroAndOne) {
    const std::vector<uint8_t> data = text(5000);
    const Props p{3, 0, 2};
    for (bool marker : {false, true}) {
        const std::vector<uint8_t> body = stream_body(liblzma_stream(data, p, marker));
        Outcome r = backend().decode(p, body, 0);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.out.empty());
        r = backend().decode(p, prefix(body, 5), 0);
        EXPECT_TRUE(r.ok);
        r = backend().decode(p, body, 1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.out, prefix(data, 1));
    }
}

// The range decoder's window: it needs five bytes to start, ignores the first of them, fails
// where the body is cut before the last byte it needs, with the output so far in place, and
// ignores whatever follows the last byte it needs.
TEST(DecoderWindow, ShortCutAndTrailingBodies) {
    const std::vector<uint8_t> data = text(20000);
    const Props p{3, 0, 2};
    const std::vector<uint8_t> body = stream_body(liblzma_stream(data, p, false));
    const uint32_t size = static_cast<uint32_t>(data.size());

    // The shortest prefix that decodes, found on the host build.
    size_t lo = 5, hi = body.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (host_decode(p, prefix(body, mid), size).ok) hi = mid;
        else lo = mid + 1;
    }
    const size_t needed = lo;
    ASSERT_GT(needed, body.size() - 5);

    for (size_t cut : {size_t(0), size_t(1), size_t(4), size_t(5), size_t(6), size_t(100), body.size() / 2,
                       needed - 1}) {
        SCOPED_TRACE(testing::Message() << "body cut to " << cut << " bytes");
        const Outcome r = backend().decode(p, prefix(body, cut), size, kFill);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(prefix_then_fill(r.out, data, kFill));
    }
    // A body of exactly five bytes starts the range decoder but cannot give a first byte.
    EXPECT_FALSE(backend().decode(p, prefix(body, 5), 1).ok);

    std::vector<uint8_t> first_byte = prefix(body, needed);
    for (uint8_t b : {0x00, 0x01, 0x5A, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "first byte " << int(b));
        first_byte[0] = b;
        const Outcome r = backend().decode(p, first_byte, size);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.out == data);
    }
    const Outcome r = backend().decode(p, concat(prefix(body, needed), random_bytes(1000, 99)), size);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out == data);
}

// The final check: a body whose last bit leaves range below 2^24 with no byte left fails though
// its output is complete; one more byte of any value, never read, makes it succeed. When range
// stays at 2^24 or above, the window may end right after the last byte read.
TEST(DecoderWindow, FinalCheck) {
    const Props p{3, 0, 2};
    for (bool want_low : {true, false}) {
        SCOPED_TRACE(want_low ? "range left below 2^24" : "range left at 2^24 or above");
        std::vector<Packet> packets;
        std::vector<uint8_t> body;
        size_t read = 0;
        // The cells' skew after n equal literals varies the range the last bit leaves.
        for (size_t n = 1; n < 400 && body.empty(); ++n) {
            packets = literals(std::string(n, 'a') + "z");
            PacketEncoder e(p);
            e.put(packets);
            if ((e.range_after_last_bit() < (1u << 24)) != want_low) continue;
            read = e.bytes_read_by_decoder();
            body = e.finish();
        }
        ASSERT_FALSE(body.empty()) << "no fixture found";
        const std::vector<uint8_t> want = meaning(packets).bytes;
        const uint32_t size = static_cast<uint32_t>(want.size());

        Outcome r = backend().decode(p, prefix(body, read), size);
        EXPECT_EQ(r.ok, !want_low);
        EXPECT_EQ(r.out, want);
        for (uint8_t extra : {0x00, 0xFF}) {
            r = backend().decode(p, concat(prefix(body, read), {extra}), size);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.out, want);
        }
        if (!want_low) {
            EXPECT_FALSE(backend().decode(p, prefix(body, read - 1), size).ok);
        }
    }
}

// Packet sequences that ordinary compressors never emit. The expected output is what the
// packets mean on their own terms, cut at kernel_size (0 in a row: the packets' own size, as
// a body without end marker needs); the rest of the area keeps its fill.
TEST(DecoderPackets, Table) {
    std::vector<Packet> five = literals("abcde");
    auto with = [](std::vector<Packet> ps, std::initializer_list<Packet> more) {
        ps.insert(ps.end(), more);
        return ps;
    };
    const struct {
        const char* name;
        std::vector<Packet> packets;
        uint32_t kernel_size;
        bool ok;
        Props props;
    } cases[] = {
        {"first packet a match", {match(2, 0)}, 10, false, {}},
        {"first packet a short rep", {short_rep()}, 10, false, {}},
        {"first packet long rep 0", {rep(0, 2)}, 10, false, {}},
        {"first packet long rep 1", {rep(1, 2)}, 10, false, {}},
        {"first packet long rep 2", {rep(2, 2)}, 10, false, {}},
        {"first packet long rep 3", {rep(3, 3)}, 10, false, {}},
        {"end marker first", {end_marker()}, 10, true, {}},
        {"five literals, end marker, limit 100", with(five, {end_marker()}), 100, true, {}},
        {"five literals, end marker, limit 5", with(five, {end_marker()}), 5, true, {}},
        {"end marker with length 273", with(five, {end_marker(273)}), 100, true, {}},
        {"distance n - 1 after n literals", with(five, {match(7, 4)}), 0, true, {}},
        {"distance n after n literals", with(five, {match(7, 5)}), 100, false, {}},
        {"distance 0xFFFFFFFE", with(five, {match(2, 0xFFFFFFFE)}), 100, false, {}},
        {"long rep 1 still holding the first distance", with(five, {match(2, 3), rep(1, 2)}), 0, true, {}},
        {"literal, short rep", {lit('x'), short_rep()}, 0, true, {}},
        {"literal, long rep 3 of 4 with every rep 1", {lit('x'), rep(3, 4)}, 0, true, {}},
        {"literal, long rep 0 of 273", {lit('x'), rep(0, 273)}, 0, true, {}},
        {"copy cut at kernel_size", with(five, {match(20, 2)}), 11, true, {}},
        {"copy ending at kernel_size", with(five, {match(6, 2)}), 0, true, {}},
        {"bad packet after the limit not decoded", with(five, {match(2, 99)}), 5, true, {}},
        {"rep rotation", with(literals("abcdefgh"), {match(2, 1), match(3, 4), match(2, 6), rep(2, 2),
                                                    rep(1, 3), rep(3, 2), rep(0, 4), short_rep(),
                                                    lit('z'), rep(2, 5)}),
         0, true, {}},
        {"every length coder range", with(five, {match(2, 0), match(9, 1), match(10, 2), match(17, 3),
                                                 match(18, 0), match(273, 1), rep(1, 200)}),
         0, true, {}},
        {"distance slots 5 to 9", with(literals("0123456789abcdef"),
                                                    {match(3, 7), match(3, 15), match(4, 31),
                                                     match(5, 17)}),
         0, true, {0, 4, 4}},
        {"all packet kinds, lc 8 lp 4 pb 4", with(five, {short_rep(), match(3, 2), rep(0, 2), lit('q'),
                                                         rep(3, 3), short_rep(), end_marker()}),
         100, true, {8, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Meaning m = meaning(c.packets);
        const uint32_t size = c.kernel_size ? c.kernel_size : static_cast<uint32_t>(m.bytes.size());
        std::vector<uint8_t> want = prefix(m.bytes, size);
        want.resize(size, kFill);
        const Outcome r = backend().decode(c.props, encode(c.props, c.packets), size, kFill);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.out, want);
    }
}

// The table set-up fills exactly 1846 + (768 << (lc + lp)) cells with 1024 and nothing after.
TEST(DecoderTable, SetUpFillsExactlyTheTable) {
    const Props p{1, 2, 2};
    const Outcome r = backend().decode(p, encode(p, {lit('a')}), 0, kFill, true);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.table.size(), 7990u + 1);
    for (uint32_t i = 0; i < 7990; ++i) ASSERT_EQ(r.table[i], 1024u) << "cell " << i;
    EXPECT_EQ(r.table[7990], kTableGuard);
}

// A cell that codes only zeros rises to 2017 and stays; one that codes only ones falls to 31.
TEST(DecoderTable, CellsSaturate) {
    const Props p{0, 0, 0};
    const std::vector<Packet> packets(300, lit(0xFF));
    const Outcome r = backend().decode(p, encode(p, packets), 300, kFill, true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, std::vector<uint8_t>(300, 0xFF));
    EXPECT_EQ(r.table[0], 2017u);  // IsMatch of state 0, posState 0: a 0 for every literal
    for (uint32_t node = 1; node < 256; node = 2 * node + 1)
        EXPECT_EQ(r.table[1846 + node], 31u) << "literal node " << node;
}

}  // namespace
