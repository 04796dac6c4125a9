/*
 * Compresses a buffer in memory into an LZMA-alone stream. The 13 header bytes are assembled by
 * hand, then liblzma's raw encoder, which writes no header of its own, appends the body in a
 * single call.
 */
#include "payload_stream.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

std::vector<uint8_t> encode_payload(const std::vector<uint8_t>& data, const PayloadOptions& o) {
    lzma_options_lzma opt;
    // The preset fills the whole structure, so it has to come before the individual overrides.
    if (lzma_lzma_preset(&opt, o.preset)) throw std::runtime_error("bad LZMA preset");
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.dict_size = o.dict < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : o.dict;
    // LZMA1EXT with a known size: the encoder stops at that size, with or without end marker.
    opt.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    opt.ext_size_low = static_cast<uint32_t>(data.size());
    opt.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(data.size()) >> 32);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::vector<uint8_t> out;
    // For example lc 1, lp 2, pb 2 gives (2 * 5 + 2) * 9 + 1 = 109.
    out.push_back(static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(o.dict >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(data.size()) >> (8 * i)));

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
        throw std::runtime_error("liblzma refused the encoder options (lc + lp must be at most 4)");
    const size_t header = out.size();
    // One lzma_code call must finish the stream, so the buffer gets room for incompressible data;
    // running out gives no LZMA_STREAM_END and throws.
    out.resize(header + data.size() + data.size() / 2 + 4096);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data() + header;
    strm.avail_out = out.size() - header;
    lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    const size_t left = strm.avail_out;
    lzma_end(&strm);
    if (r != LZMA_STREAM_END) throw std::runtime_error("LZMA compression failed, error " + std::to_string(r));
    out.resize(out.size() - left);
    return out;
}
