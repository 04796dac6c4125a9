// Shared by the console tests: a board with the loader image at its link address, scratch RAM
// for formats, argument words and buffers, and a recorder of the runs handed to console_write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"

namespace console_test {

using boardsim::Board;
using boardsim::StopKind;

// Free RAM between the kernel area of the test image and the link copy: nothing of the loader
// lives here, so whatever a routine reads or writes here is the test's own data.
constexpr uint32_t kScratch = 0x80100000;
// A stack of the test's own for the formatter, so its frame lies at a known place.
constexpr uint32_t kStackTop = 0x80180000;

inline std::unique_ptr<Board> make_board(boardsim::Options opts = {}) {
    opts.budget = 20'000'000;  // every call here is far shorter; a runaway loop ends as Budget
    auto b = std::make_unique<Board>(opts);
    b->load_link_elf(LINK_ELF_PATH);
    return b;
}

inline void put_bytes(Board& b, uint32_t addr, const std::string& bytes) {
    b.write(addr, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// One call of console_write as it was entered.
struct ConsoleRun {
    uint32_t context = 0;
    uint32_t address = 0;
    int32_t length = 0;
    std::string bytes;  // the run's bytes, read at the call (empty for a length of 0 or less)
    size_t hits_before = 0;  // watch hits recorded when it was entered
};

struct Printed {
    std::vector<ConsoleRun> runs;
    boardsim::StopInfo stop;
    std::string line;  // what reached the UART during the call
};

// Calls a routine and records every console_write entered until it returns or stops otherwise.
inline Printed call_recording_runs(Board& b, const std::string& routine, const std::vector<uint32_t>& args,
                                   uint32_t sp = kStackTop - 16) {
    const uint32_t console_write = b.symbol("console_write");
    b.add_breakpoint(console_write);
    const size_t line_start = b.console().size();
    Printed p;
    boardsim::StopInfo stop = b.call(routine, args, sp).stop;
    // Every stop starts a fresh instruction budget, so a formatter that keeps printing is ended
    // by the count of its runs.
    constexpr size_t kMostRuns = 4096;
    while (stop.kind == StopKind::Breakpoint && stop.pc == console_write && p.runs.size() < kMostRuns) {
        ConsoleRun r;
        r.hits_before = b.watch_hits().size();
        r.context = stop.r(boardsim::reg::a0);
        r.address = stop.r(boardsim::reg::a1);
        r.length = static_cast<int32_t>(stop.r(boardsim::reg::a2));
        if (r.length > 0) {
            const std::vector<uint8_t> bytes = b.read(r.address, static_cast<uint32_t>(r.length));
            r.bytes.assign(bytes.begin(), bytes.end());
        }
        p.runs.push_back(r);
        stop = b.run();
    }
    b.remove_breakpoint(console_write);
    p.stop = stop;
    p.line = b.console().substr(line_start);
    return p;
}

}  // namespace console_test
