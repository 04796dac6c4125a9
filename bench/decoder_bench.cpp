// Decoder benchmark (prints numbers; not a test). For each corpus input p1, p2, p3:
//  - MIPS instructions that the firmware's decode_payload executes per output byte on the
//    simulated board (exact: the simulator's block counting, attributed by function symbol);
//  - host throughput in MB/s of output: the same core's host build and liblzma's LZMA-alone
//    decoder, on the same stream (median of several runs);
// then the decoder's code size in the firmware: decode_payload and every routine it calls.
//
//   decoder_bench LINK_ELF CORPUS_DIR [RUNS]
#include <elf.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "elf_file.h"
#include "lzma_decoder.h"

namespace {

// Reads the whole file unaltered: binary mode and istreambuf_iterator neither translate nor skip
// any byte. A file that cannot be opened throws, which main turns into exit status 1.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// xz writes an unknown size and an end marker; the loader is given the exact size instead.
std::vector<uint8_t> with_size(std::vector<uint8_t> s, uint64_t size) {
    // The LZMA-alone header is 13 bytes: one of properties, four of dictionary size and eight of
    // output size. A stream of exactly 13 bytes passes, with an empty body.
    if (s.size() < 13) throw std::runtime_error("stream too short");
    // The size field starts at offset 5, low byte first: 15,931,149 is 0xF3170D and is stored as
    // 0D 17 F3 followed by five zeros.
    for (int i = 0; i < 8; ++i) s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return s;
}

// Times each call of f separately and returns the middle time, so one slow run does not shift the
// result. Five runs give the third smallest; an even count gives the upper of the two middle ones.
template <class F>
double median_seconds(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Puts the loader's variables in the state boot_flow leaves after reading the header, then calls
// decode_payload directly, so neither start-up nor header parsing runs. The output is compared
// with want before the count is returned, so a wrong decode never yields a figure.
uint64_t board_instructions(const std::string& link_elf, const std::vector<uint8_t>& stream,
                            const std::vector<uint8_t>& want) {
    constexpr uint32_t kInput = 0x83000000;  // above the table, below the end of the 64 MiB RAM
    boardsim::Board b;
    b.load_link_elf(link_elf);
    b.add_function_profile_ranges();
    // The 13 header bytes are left out because boot_flow has already consumed them through
    // payload_next_byte when it calls the decoder; payload_remaining is reduced to match.
    b.write(kInput, stream.data() + 13, static_cast<uint32_t>(stream.size() - 13));
    b.write_u32(b.symbol("payload_cursor"), kInput);
    b.write_u32(b.symbol("payload_remaining"), static_cast<uint32_t>(stream.size() - 13));
    const uint32_t params = b.symbol("lzma_params");
    // The three words are lc, lp and pb, unpacked from (pb * 5 + lp) * 9 + lc. A properties byte
    // of 93 gives 93 % 9 = 3, 93 / 9 % 5 = 0 and 93 / 45 = 2.
    b.write_u32(params, stream[0] % 9);
    b.write_u32(params + 4, stream[0] / 9 % 5);
    b.write_u32(params + 8, stream[0] / 45);
    b.write_u32(b.symbol("kernel_size"), static_cast<uint32_t>(want.size()));
    const boardsim::CallResult r = b.call("decode_payload");
    if (!r.returned() || r.v0 != 1) throw std::runtime_error("decode_payload failed: " + r.stop.describe());
    if (b.read(b.symbol("KERNEL_LOAD_ADDR"), static_cast<uint32_t>(want.size())) != want)
        throw std::runtime_error("decode_payload's output differs from the input");
    return b.profile().at("decode_payload");
}

// The probability table and the output buffer are allocated once, outside the timed lambda, so the
// time is that of lzma::decode alone. The bytes are checked once, after the last run.
double host_decoder_seconds(const std::vector<uint8_t>& stream, uint32_t size, int runs,
                            const std::vector<uint8_t>& want) {
    const uint32_t p = stream[0], lc = p % 9, lp = p / 9 % 5, pb = p / 45;
    std::vector<uint32_t> table(lzma::table_cells(lc, lp));
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    bool ok = true;
    const double t = median_seconds(runs, [&] {
        // The &= keeps an earlier failure and still evaluates its right side, so every run does
        // the full decode.
        ok &= lzma::decode(table.data(), lc, lp, pb, stream.data() + 13,
                           static_cast<uint32_t>(stream.size() - 13), out.get(), size);
    });
    if (!ok || !std::equal(want.begin(), want.end(), out.get()))
        throw std::runtime_error("host decoder: wrong output");
    return t;
}

// Unlike the host decoder's timing, each run here includes creating and freeing the liblzma
// decoder; only the output buffer is shared between runs.
double liblzma_seconds(const std::vector<uint8_t>& stream, uint32_t size, int runs,
                       const std::vector<uint8_t>& want) {
    std::vector<uint8_t> out(size);
    bool ok = true;
    const double t = median_seconds(runs, [&] {
        lzma_stream s = LZMA_STREAM_INIT;
        ok &= lzma_alone_decoder(&s, UINT64_MAX) == LZMA_OK;
        s.next_in = stream.data();
        s.avail_in = stream.size();
        s.next_out = out.data();
        s.avail_out = out.size();
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        // A full output buffer also counts as success, because the end may not have been reported
        // yet when the last byte is written. The comparison with want still decides whether the
        // bytes are right.
        ok &= r == LZMA_STREAM_END || (r == LZMA_OK && s.avail_out == 0);
        lzma_end(&s);
    });
    if (!ok || out != want) throw std::runtime_error("liblzma: wrong output");
    return t;
}

// A function covers the half-open byte range from addr to addr + size.
struct Function {
    uint32_t addr, size;
};

// Function symbols of the link ELF, with sizes.
std::map<std::string, Function> functions(const std::string& path) {
    std::map<std::string, Function> out;
    for (const boardsim::ElfSymbol& sym : boardsim::ElfFile::read(path).symbols)
        if (sym.type == STT_FUNC) out[sym.name] = {sym.value, sym.size};
    return out;
}

// decode_payload's size plus that of every routine it reaches through jal, transitively; an
// indirect call (jalr) is reported, since its target cannot be followed.
uint32_t decoder_code_size(const std::string& link_elf, std::vector<std::string>& parts) {
    const auto funcs = functions(link_elf);
    boardsim::Board b;
    b.load_link_elf(link_elf);
    // Names are checked against this set when popped, not when pushed, so a routine called from
    // several places is counted once and recursion ends.
    std::set<std::string> seen;
    std::vector<std::string> todo{"decode_payload"};
    uint32_t total = 0;
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        if (!seen.insert(name).second) continue;
        // Throws if the name has no function symbol, which can happen only for the starting name:
        // the others are taken from funcs itself.
        const Function f = funcs.at(name);
        total += f.size;
        parts.push_back(name + " " + std::to_string(f.size));
        for (uint32_t a = f.addr; a < f.addr + f.size; a += 4) {
            const uint32_t w = b.read_u32(a);
            // A MIPS instruction's top six bits are its opcode; opcode 0 with 9 in the low six
            // bits is jalr. The report goes into parts, so it is printed among the sizes.
            if ((w >> 26) == 0 && (w & 0x3F) == 9) parts.push_back("indirect call at " + std::to_string(a));
            if ((w >> 26) != 3) continue;
            // Opcode 3 is jal. Its 26-bit field counts words within the 256 MiB region of the
            // delay slot: 0x0C000500 at 0x80001000 calls 0x80001400.
            const uint32_t target = ((a + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2);
            for (const auto& [n, g] : funcs)
                if (target >= g.addr && target < g.addr + g.size) todo.push_back(n);
        }
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: decoder_bench LINK_ELF CORPUS_DIR [RUNS]\n");
        return 2;
    }
    const std::string elf = argv[1], dir = argv[2];
    // RUNS affects only the two host timings; the board's count is taken once per input.
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    try {
        std::printf("%-4s %12s %12s %14s %12s %14s %14s\n", "", "output B", "body B", "instr (board)",
                    "instr/B", "host MB/s", "liblzma MB/s");
        for (const char* name : {"p1", "p2", "p3"}) {
            const std::vector<uint8_t> want = read_file(dir + "/" + name + ".bin");
            const std::vector<uint8_t> stream = with_size(read_file(dir + "/" + name + ".lzma"), want.size());
            const uint32_t size = static_cast<uint32_t>(want.size());
            const uint64_t instr = board_instructions(elf, stream, want);
            const double ours = host_decoder_seconds(stream, size, runs, want);
            const double theirs = liblzma_seconds(stream, size, runs, want);
            // Both rates divide the output size, not the compressed size, by the median time, with
            // 1 MB as 1,000,000 bytes.
            std::printf("%-4s %12u %12zu %14llu %12.2f %14.1f %14.1f\n", name, size, stream.size() - 13,
                        static_cast<unsigned long long>(instr), double(instr) / size, size / ours / 1e6,
                        size / theirs / 1e6);
        }
        std::vector<std::string> parts;
        // The call fills parts, so it has to come before the loop that prints them.
        const uint32_t code = decoder_code_size(elf, parts);
        std::printf("decoder code in the firmware: %u bytes (", code);
        for (size_t i = 0; i < parts.size(); ++i) std::printf("%s%s", i ? ", " : "", parts[i].c_str());
        std::printf(")\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decoder_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
