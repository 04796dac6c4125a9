#include "image_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "elf_file.h"

namespace testsupport {

namespace {

// The files mkimage writes for PREFIX, and the payload it was given.
ImagePaths image_files(const std::string& prefix, const std::string& payload) {
    return {prefix + ".elf", prefix + ".link.elf", prefix + ".map", prefix + ".bin", payload};
}

}  // namespace

ImagePaths test_image() {
    return image_files(TEST_IMAGE_DIR "/boot", TEST_IMAGE_DIR "/payload.lzma");
}

std::string scratch_dir() {
    // The static makes the directory once per process, and the process id in its name keeps test
    // programs running at the same time apart.
    static const std::string dir = [] {
        std::string d = std::string(BUILD_DIR) + "/test-scratch/" + std::to_string(getpid());
        std::string cmd = "mkdir -p '" + d + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot create " + d);
        return d;
    }();
    return dir;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

int run_command(const std::string& cmd, std::string* output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + cmd);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    if (output) *output = out;
    // A shell ended by a signal has no exit status, so it yields -1, which callers comparing with
    // 0 treat as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ImagePaths build_image(const std::vector<uint8_t>& payload, const std::string& name) {
    const std::string prefix = scratch_dir() + "/" + name;
    write_file(prefix + ".lzma", payload);
    std::string out;
    if (run_command(std::string(MKIMAGE_PATH) + " '" + prefix + ".lzma' '" + prefix + "'", &out) != 0)
        throw std::runtime_error("mkimage failed for " + name + ":\n" + out);
    return image_files(prefix, prefix + ".lzma");
}

ImagePaths build_image_from_kernel(const std::string& kernel_path, const std::string& name) {
    const std::string prefix = scratch_dir() + "/" + name;
    std::string out;
    if (run_command(std::string(MKPAYLOAD_PATH) + " '" + kernel_path + "' '" + prefix + ".lzma'", &out) != 0 ||
        run_command(std::string(MKIMAGE_PATH) + " '" + prefix + ".lzma' '" + prefix + "'", &out) != 0)
        throw std::runtime_error("building an image from " + kernel_path + " failed:\n" + out);
    return image_files(prefix, prefix + ".lzma");
}

void set_header_size(std::vector<uint8_t>& payload, uint64_t size) {
    // Little-endian at offsets 5 to 12: 0x1234 stores 0x34, 0x12, then six zeros. A payload too
    // short for this makes at() throw std::out_of_range.
    for (int i = 0; i < 8; ++i) payload.at(5 + i) = static_cast<uint8_t>(size >> (8 * i));
}

void set_header_dict(std::vector<uint8_t>& payload, uint32_t dict) {
    for (int i = 0; i < 4; ++i) payload.at(1 + i) = static_cast<uint8_t>(dict >> (8 * i));
}

std::map<std::string, uint32_t> elf_symbols(const std::string& path) {
    std::map<std::string, uint32_t> out;
    // Unnamed symbols are dropped, and of several with one name the last in the table wins.
    for (const boardsim::ElfSymbol& s : boardsim::ElfFile::read(path).symbols)
        if (!s.name.empty()) out[s.name] = s.value;
    if (out.empty()) throw std::runtime_error(path + " has no symbols");
    return out;
}

}  // namespace testsupport
