// Host tool (build only): compresses a kernel image into the payload stream of a boot image.
//
// The stream is LZMA-alone: a 13-byte header (properties byte, 32-bit dictionary size, 64-bit
// uncompressed size, all little-endian) and a range-coded body. The header holds the exact size
// and the body carries no end marker, because the loader stops at the stored size.
//
//   mkpayload [--lc N] [--lp N] [--pb N] [--dict BYTES] [--preset N] KERNEL OUT
#include "payload_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

[[noreturn]] void too_large(const std::string& what) {
    die(what + ": a kernel decoded at 0x80060000 must end at or below the loader's link address "
        "0x81800000, so it may be at most " + std::to_string(kMaxKernelSize) + " bytes");
}

// Read with plain system calls, so that every failure (a directory, a missing file, an I/O
// error) is one message of ours and exit status 1, never an escaped stream exception. Reading
// stops one byte past the largest kernel, so that an endless device cannot exhaust memory.
std::vector<uint8_t> read_kernel(const char* path) {
    const std::string what = std::string("the kernel file ") + path;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) die(what + (errno == ENOENT ? " does not exist" : " cannot be read: " + std::string(std::strerror(errno))));
    struct stat st;
    if (fstat(fd, &st) != 0) die(what + " cannot be read: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) die(what + " is a directory");
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxKernelSize)
        too_large(std::string(path) + " is " + std::to_string(st.st_size) + " bytes");
    std::vector<uint8_t> data(kMaxKernelSize + 1);
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n == 0) break;
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) die(what + " cannot be read: " + std::strerror(errno));
    }
    close(fd);
    if (got > kMaxKernelSize) too_large(std::string(path) + " is more than " + std::to_string(kMaxKernelSize) + " bytes");
    data.resize(got);
    return data;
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

    const std::vector<uint8_t> kernel = read_kernel(files[0]);
    if (kernel.empty()) die(std::string(files[0]) + " is empty: the kernel must be at least 1 byte");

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
