// Building boot images for tests: the real loader object relinked with any payload bytes, the
// same way the build makes its own image.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "payload_stream.h"

namespace testsupport {

struct ImagePaths {
    std::string elf;       // the boot ELF wrapper
    std::string link_elf;  // the image at its link address, with symbols
    std::string map;
    std::string bin;       // the raw image
    std::string payload;   // the payload stream linked into it
};

// The image the tests judge: the test kernel's, built by the test build with mkpayload's default
// stream options. build/image/ holds whatever kernel the user chose and is not looked at.
ImagePaths test_image();

// Links the loader with `payload` (any bytes, well-formed or not) into a fresh image named
// `name` under the test scratch directory. Throws std::runtime_error with mkimage's output.
ImagePaths build_image(const std::vector<uint8_t>& payload, const std::string& name);

// Builds an image from a kernel file with the build's own tools, mkpayload then mkimage, exactly
// as the build makes its own image. Throws std::runtime_error with their output.
ImagePaths build_image_from_kernel(const std::string& kernel_path, const std::string& name);

// A scratch directory for this test program, created on first use.
std::string scratch_dir();

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command, returning its exit status and its combined output.
int run_command(const std::string& cmd, std::string* output = nullptr);

// Symbol values of an ELF file (link ELF or boot ELF).
std::map<std::string, uint32_t> elf_symbols(const std::string& path);

// The LZMA-alone header fields of a payload, for tests that build bad ones on purpose.
void set_header_size(std::vector<uint8_t>& payload, uint64_t size);
void set_header_dict(std::vector<uint8_t>& payload, uint32_t dict);

}  // namespace testsupport
