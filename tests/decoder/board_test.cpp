// What the firmware's decode_payload touches on the board, proven with watchpoints: it reads no
// input byte at or past the window's end, writes output only inside the kernel area up to
// kernel_size, writes the table only where it lies, stores probs and no other loader variable,
// and leaves the 16 bytes below the stack top alone.
#include <gtest/gtest.h>

#include "inputs.h"
#include "lzma_decoder.h"
#include "packet_encoder.h"
#include "payload_stream.h"
#include "sim_backend.h"

using namespace lzmatest;
using boardsim::WatchHit;

namespace {

constexpr uint32_t kRamEnd = 0x84000000;  // the simulated board's 64 MiB

std::vector<uint8_t> text_body(bool end_marker, std::vector<uint8_t>* data = nullptr) {
    const std::vector<uint8_t> d = text(20000);
    if (data) *data = d;
    PayloadOptions o;
    o.lc = 3, o.lp = 0, o.pb = 2, o.preset = 6, o.end_marker = end_marker;
    return stream_body(encode_payload(d, o));
}

std::string describe(const WatchHit& h) {
    char s[96];
    std::snprintf(s, sizeof s, "%s of %u bytes at 0x%08X from pc 0x%08X", h.write ? "write" : "read",
                  h.size, h.vaddr, h.pc);
    return s;
}

TEST(DecoderOnBoard, TouchesOnlyItsAreas) {
    std::vector<uint8_t> data;
    const std::vector<uint8_t> good = text_body(false, &data), marked = text_body(true);
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        uint32_t kernel_size;
        bool ok;
        uint32_t reads;  // input bytes the decode may read; all of the window when 0
    } cases[] = {
        {"whole stream", good, 20000, true, 0},
        {"end marker before kernel_size", marked, 30000, true, 0},
        {"copy cut at kernel_size", good, 12345, true, 0},
        {"body cut short", {good.begin(), good.begin() + 3000}, 20000, false, 0},
        {"kernel_size 0", good, 0, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDecoder d;
        boardsim::Board& b = d.board();
        const Props p{3, 0, 2};
        const uint32_t kernel = d.sym("KERNEL_LOAD_ADDR"), vars = d.sym("LOADER_VARS_START");
        const uint32_t top = d.sym("LOADER_STACK_TOP"), probs = d.sym("lzma_params") + 12;
        const uint32_t table_end = top + 4 * lzma::table_cells(p.lc, p.lp);
        const uint32_t in_end = SimDecoder::kInput + static_cast<uint32_t>(c.body.size());
        b.watch(c.reads ? SimDecoder::kInput + c.reads : in_end, in_end + 4096, true, false);
        b.watch(0x80000000, kernel, false, true);
        b.watch(kernel + c.kernel_size, probs, false, true);
        b.watch(probs + 4, vars + 32, false, true);
        b.watch(top - 16, top, false, true);
        b.watch(table_end, kRamEnd, false, true);

        const Outcome r = d.decode(p, c.body, c.kernel_size);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            const size_t n = std::min<size_t>(c.kernel_size, data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + n, r.out.begin()));
        }
        for (const WatchHit& h : b.watch_hits()) ADD_FAILURE() << describe(h);
        EXPECT_EQ(b.read_u32(probs), top);
    }
}

// The table is found through LOADER_STACK_TOP and probs is stored before the cells are set; the
// decoder reads the properties and window from the loader variables alone.
TEST(DecoderOnBoard, TableAtStackTopAndProbsStored) {
    SimDecoder d;
    const Props p{1, 2, 2};
    const Outcome r = d.decode(p, encode(p, literals("table")), 5, 0xA5, true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(d.board().read_u32(d.sym("lzma_params") + 12), d.sym("LOADER_STACK_TOP"));
    EXPECT_EQ(r.table.size(), 7991u);
    EXPECT_EQ(r.table.back(), kTableGuard);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "table");
}

// A kernel_size past the kernel area is cut at the area's end: nothing is written at or above
// the loader's link address, where the loader runs.
TEST(DecoderOnBoard, OutputNeverReachesTheLoader) {
    SimDecoder d;
    boardsim::Board& b = d.board();
    const Props p{0, 0, 0};
    std::vector<Packet> packets{lit('k')};
    const uint32_t area = d.sym("LOADER_LINK_ADDR") - d.sym("KERNEL_LOAD_ADDR");
    while (packets.size() * 273 < area + 1000) packets.push_back(rep(0, 273));
    const uint32_t link = d.sym("LOADER_LINK_ADDR");
    d.load(p, encode(p, packets), 0xFFFFFFFF);
    const uint32_t probs = d.sym("lzma_params") + 12;
    b.watch(link, probs, false, true);
    b.watch(probs + 4, d.sym("LOADER_VARS_START") + 32, false, true);
    const boardsim::CallResult c = b.call("decode_payload");
    ASSERT_TRUE(c.returned()) << c.stop.describe();
    EXPECT_EQ(c.v0, 1u);
    for (const WatchHit& h : b.watch_hits()) ADD_FAILURE() << describe(h);
    const std::vector<uint8_t> tail = b.read(link - 16, 16);
    EXPECT_EQ(tail, std::vector<uint8_t>(16, 'k'));
}

}  // namespace
