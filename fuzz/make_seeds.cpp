// Writes the seed inputs of the raw-body fuzz target (decoder_fuzz): real streams (liblzma's and
// the packet encoder's) in its input format, so fuzzing starts from bodies that decode far.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inputs.h"
#include "packet_encoder.h"
#include "payload_stream.h"
#include "reference.h"

using namespace lzmatest;

// Writes 43 files, seed0 to seed42: five inputs with four property sets, each with and without an
// end marker, then three from the packet encoder. The first failed write ends the program.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    int count = 0;
    auto put = [&](Props p, uint32_t size, const std::vector<uint8_t>& body) {
        // The layout must match what decoder_fuzz reads: properties, then three size bytes, low
        // byte first, so 6000 (0x1770) becomes 70 17 00.
        std::vector<uint8_t> in{p.byte(), static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16)};
        in.insert(in.end(), body.begin(), body.end());
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(count++);
        FILE* f = std::fopen(path.c_str(), "wb");
        // fclose is checked too, since buffered bytes may fail to reach the disk only then.
        if (!f || std::fwrite(in.data(), 1, in.size(), f) != in.size() || std::fclose(f)) {
            std::perror(path.c_str());
            std::exit(1);
        }
    };
    const std::vector<std::vector<uint8_t>> inputs = {text(3000), machine_code(6000), runs(5000),
                                                      random_bytes(500), small_varied()};
    const Props props[] = {{3, 0, 2}, {1, 2, 2}, {0, 4, 0}, {4, 0, 4}};
    for (const auto& data : inputs)
        for (const Props& p : props)
            for (bool marker : {false, true}) {
                PayloadOptions o;
                o.lc = p.lc, o.lp = p.lp, o.pb = p.pb, o.preset = 6, o.end_marker = marker;
                put(p, static_cast<uint32_t>(data.size()), stream_body(encode_payload(data, o)));
            }
    // These sets have lc + lp above 4, which liblzma cannot code, so the packet encoder writes
    // them.
    for (const Props& p : {Props{8, 4, 4}, Props{5, 3, 1}, Props{8, 0, 0}})
        put(p, 6000, encode(p, parse(small_varied())));
    return 0;
}
