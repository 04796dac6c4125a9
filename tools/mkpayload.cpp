// Host tool (build only): compresses a kernel image into the payload stream of a boot image.
//
// The stream is LZMA-alone: a 13-byte header (properties byte, 32-bit dictionary size, 64-bit
// uncompressed size, all little-endian) and a range-coded body. The header holds the exact size
// and the body carries no end marker, because the loader stops at the stored size.
//
//   mkpayload [--lc N] [--lp N] [--pb N] [--dict BYTES] [--preset N] KERNEL OUT
#include "payload_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The decoded kernel must end at or below the loader's link address.
constexpr uint64_t kMaxKernelSize = 0x81800000u - 0x80060000u;  // 24,772,608

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "mkpayload: %s\n", msg.c_str());
    std::exit(1);
}

uint32_t number(const char* opt, const char* s) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    if (errno || !*s || *end || v > 0xFFFFFFFFul) die(std::string("bad value for ") + opt + ": " + s);
    return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t lc = 1, lp = 2, pb = 2, dict = 8u << 20, preset = 9;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&]() -> uint32_t {
            if (i + 1 >= argc) die("missing value for " + a);
            return number(a.c_str(), argv[++i]);
        };
        if (a == "--lc") lc = val();
        else if (a == "--lp") lp = val();
        else if (a == "--pb") pb = val();
        else if (a == "--dict") dict = val();
        else if (a == "--preset") preset = val();
        else if (a.size() > 1 && a[0] == '-') die("unknown option " + a);
        else files.push_back(argv[i]);
    }
    if (files.size() != 2) die("usage: mkpayload [--lc N] [--lp N] [--pb N] [--dict BYTES] [--preset N] KERNEL OUT");
    if (lc > 8 || lp > 4 || pb > 4) die("lc must be 0..8, lp 0..4 and pb 0..4");
    if (lc + lp > 4) die("this compressor needs lc + lp <= 4");

    std::ifstream in(files[0], std::ios::binary);
    if (!in) die(std::string("cannot read ") + files[0]);
    std::vector<uint8_t> kernel((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kernel.empty()) die(std::string(files[0]) + " is empty: the kernel must be at least 1 byte");
    if (kernel.size() > kMaxKernelSize)
        die(std::string(files[0]) + " is " + std::to_string(kernel.size()) +
            " bytes: a kernel decoded at 0x80060000 must end at or below the loader's link address "
            "0x81800000, so it may be at most " + std::to_string(kMaxKernelSize) + " bytes");

    PayloadOptions opt;
    opt.lc = lc;
    opt.lp = lp;
    opt.pb = pb;
    opt.dict = dict;
    opt.preset = preset;
    std::vector<uint8_t> out;
    try {
        out = encode_payload(kernel, opt);
    } catch (const std::exception& e) {
        die(e.what());
    }

    std::ofstream o(files[1], std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!o) die(std::string("cannot write ") + files[1]);
    std::printf("mkpayload: %zu bytes -> %zu bytes (lc %u, lp %u, pb %u, dictionary %u)\n",
                kernel.size(), out.size(), lc, lp, pb, dict);
    return 0;
}
