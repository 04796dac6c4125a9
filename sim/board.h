// The board simulator: a MIPS32r2 big-endian processor (24Kf model) with RAM
// from physical 0, the SoC's UART at physical 0x18020000, and the role of the
// board's boot loader (place an ELF segment, set registers, jump).
//
// Addressing. RAM is reached at its physical address, through KSEG0
// (0x80000000 + phys) and KSEG1 (0xA0000000 + phys). The emulated processor is
// kept at its reset state (kernel mode, ERL set), in which it translates all
// three itself, so one mapping of the RAM serves every alias. Host accessors
// take any of the three forms.
//
// Coprocessor 0 and cache operations. The firmware's CP0 accesses are served
// from the simulator's own CP0 model, not from the emulator's: the code ranges
// given to instrument() are scanned once, and each mfc0/mtc0/cache/sync/ehb
// found there gets a hook on exactly its address (at every run address of that
// code). At a hooked mfc0/mtc0 the model is read or written, the event logged
// and the instruction skipped. cache, sync and ehb are logged and then left
// to the emulator, which treats them as no-ops. A hook re-decodes the word in
// memory each time, so once other code overwrites the spot it stays silent.
// Instructions outside the scanned ranges run on the emulator's own CP0.
// Limitation: a CP0 move in a branch delay slot is not supported (skipping it
// would lose the branch); the firmware never puts one there.
//
// Instruction counting. Counted per executed translation block (size / 4),
// corrected when a stop or fault cuts a block short, so counts are exact
// without a per-instruction hook. The same block hook detects halts (a branch
// to itself that is always taken; a conditional one is left to the budget)
// and enforces the instruction budget, which a run never exceeds. A halt
// counts the spin loop once, however it was reached.
//
// Stops. Every run ends in a StopInfo. Address stops (hand-off, breakpoints)
// happen before the instruction at that address executes, and never on the
// first instruction of a run, so a run can be continued from where it stopped
// (not from a delay slot). A stopping watchpoint takes effect when the block
// that hit it ends. Faults report the faulting instruction, which has not
// executed; for exceptions that depend on register values it is inferred
// from the block (StopInfo::pc_exact is then false).
//
// Memory callbacks of the emulator see a stale pc (the start of the block),
// so the pc of UART events, watch hits and unmapped accesses is found from
// the block's loads and stores and the registers at the time of the access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// General-purpose register numbers (o32 names).
namespace reg {
constexpr int zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7;
constexpr int t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15;
constexpr int s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21, s6 = 22, s7 = 23;
constexpr int t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, s8 = 30, ra = 31;
const char* name(int r);
}  // namespace reg

// Coprocessor-0 registers (number, select) that the model keeps.
namespace cp0 {
constexpr int kCount = 9, kCompare = 11, kStatus = 12, kCause = 13, kConfig = 16;
constexpr int kWatchLo = 18, kWatchHi = 19;
}  // namespace cp0

constexpr uint32_t kUartPhys = 0x18020000;
constexpr uint32_t kUartSize = 0x1000;
constexpr uint32_t kUartThr = 0x00;
constexpr uint32_t kUartLsr = 0x14;

// ra of a routine started by Board::call(): an address with no memory behind
// it, so returning there ends the call without any code having to exist.
constexpr uint32_t kCallReturnAddress = 0x9FFFFFF0;

// The values a register file starts with unless the caller says otherwise:
// each register holds 0x5A5A0000 | n << 8 | n, so a value that shows up where
// it should not tells which register it came from.
std::array<uint32_t, 32> default_registers();

struct Options {
    uint32_t ram_size = 64u << 20;  // at most 0x18000000, below the UART
    uint32_t kernel_entry = 0x80060000;
    uint64_t budget = 0;  // instructions per run; 0 = unlimited

    // LSR readings served in order, then lsr_default for ever after.
    std::vector<uint32_t> lsr_sequence;
    uint32_t lsr_default = 0x60;  // THRE | TEMT

    // Initial CP0 model; defaults as after reset.
    uint32_t cp0_status = 0x00400004;  // BEV | ERL
    uint32_t cp0_cause = 0;
    uint32_t cp0_config = 0x80008082;
    uint32_t cp0_count = 0, cp0_compare = 0, cp0_watchlo = 0, cp0_watchhi = 0;

    // Register file at entry (load_boot_elf() and a fresh Board); r0 is ignored.
    std::array<uint32_t, 32> gpr = default_registers();

    // Cache events go to the event log unless this is false; they are counted
    // either way (a full boot issues over a million of them).
    bool log_cache_events = true;

    // Stack pointer for call() when the link ELF has no LOADER_STACK_TOP.
    uint32_t call_sp = 0;
};

enum class EventKind : uint8_t { Mfc0, Mtc0, Cache, Sync, Ehb, UartRead, UartWrite };
const char* event_kind_name(EventKind k);

struct Event {
    EventKind kind;
    uint8_t reg = 0;   // Mfc0/Mtc0: CP0 register number
    uint8_t sel = 0;   // Mfc0/Mtc0: select
    uint8_t op = 0;    // Cache: the 5-bit operation field
    uint8_t size = 0;  // Uart*: access size in bytes
    uint32_t pc = 0;
    uint32_t address = 0;  // Cache: effective address; Uart*: offset from the UART base
    uint32_t value = 0;    // Mfc0/Mtc0 and Uart*: value read or written
};

enum class StopKind {
    Handoff,             // about to execute the kernel entry
    Halt,                // reached a branch to itself
    Exception,           // a CPU exception (cause in StopInfo::cause)
    InvalidInstruction,  // reserved instruction or coprocessor unusable
    Unmapped,            // access to an address with nothing behind it
    Budget,              // the instruction budget of the run is used up
    Breakpoint,          // about to execute a registered breakpoint
    Returned,            // a routine started by call() returned
    Watchpoint,          // a stopping watch range was accessed
    Error,               // the emulator stopped for a reason of its own
};
const char* stop_kind_name(StopKind k);

enum class Access : uint8_t { None, Read, Write, Fetch };

struct StopInfo {
    StopKind kind = StopKind::Error;
    uint32_t pc = 0;       // where execution stands (the faulting instruction for faults)
    uint32_t address = 0;  // Unmapped: the address accessed; Watchpoint: the address hit
    Access access = Access::None;
    int cause = -1;            // Exception/InvalidInstruction: the emulator's exception number
    bool pc_exact = true;      // false when a fault's pc had to be guessed within its block
    std::array<uint32_t, 32> gpr{};
    uint32_t hi = 0, lo = 0;
    uint64_t instructions = 0;      // executed since the board was created
    uint64_t run_instructions = 0;  // executed in this run
    std::string detail;

    uint32_t r(int n) const { return gpr[static_cast<size_t>(n)]; }
    std::string describe() const;
};

struct CallResult {
    uint32_t v0 = 0, v1 = 0;
    StopInfo stop;
    uint64_t instructions = 0;
    bool returned() const { return stop.kind == StopKind::Returned; }
};

struct WatchHit {
    uint32_t pc = 0;
    uint32_t vaddr = 0;  // as the program used it
    uint32_t paddr = 0;  // normalised to physical
    uint8_t size = 0;
    bool write = false;
    uint32_t value = 0;  // value written, or value read
};

struct ProfileRange {
    std::string name;
    uint32_t begin = 0, end = 0;  // [begin, end), run addresses
};

class Board {
public:
    explicit Board(Options opts = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const Options& options() const;

    // --- Memory (addresses physical, KSEG0 or KSEG1; throws outside RAM) ---
    std::vector<uint8_t> read(uint32_t addr, uint32_t len) const;
    void write(uint32_t addr, const std::vector<uint8_t>& bytes);
    void write(uint32_t addr, const void* bytes, uint32_t len);
    uint32_t read_u32(uint32_t addr) const;  // big-endian
    void write_u32(uint32_t addr, uint32_t value);
    void fill(uint32_t addr, uint32_t len, uint8_t byte);
    static uint32_t to_phys(uint32_t addr);  // strips KSEG0/KSEG1

    // --- Registers ---
    uint32_t reg(int n) const;
    void set_reg(int n, uint32_t value);
    uint32_t pc() const;
    void set_pc(uint32_t pc);
    uint32_t cp0(int reg, int sel = 0) const;  // the model's current value
    void set_cp0(int reg, int sel, uint32_t value);

    // --- The boot loader's role ---
    // Places the file's one PT_LOAD segment at p_vaddr (or at `start`), sets
    // the register file from Options::gpr with a0..a3 overridden where given,
    // and sets pc to e_entry (or `start`). Returns the start address.
    uint32_t load_boot_elf(const std::string& path, std::optional<uint32_t> start = {},
                           std::optional<std::array<uint32_t, 4>> args = {});
    // The loader image linked at its link address. With place, its allocated
    // PROGBITS sections are written at their addresses (NOBITS are left alone).
    void load_link_elf(const std::string& path, bool place = true);
    bool has_link_elf() const;
    bool has_symbol(const std::string& name) const;
    uint32_t symbol(const std::string& name) const;  // throws if absent
    std::optional<uint32_t> find_symbol(const std::string& name) const;
    // Lowest address of the link ELF's allocated sections.
    uint32_t link_base() const;
    // [begin, end) of the link ELF's code: its executable sections, cut at
    // PAYLOAD_START when that symbol exists.
    std::pair<uint32_t, uint32_t> link_code_range() const;

    // --- Instrumentation ---
    // Hooks every CP0 move, cache, sync and ehb of the code at image offsets
    // [begin, end) at each of run_bases + offset. The words are read from RAM
    // at every run base (a copy not yet made contributes nothing), so call it
    // once the image has been loaded at one of them.
    void instrument(uint32_t begin, uint32_t end, const std::vector<uint32_t>& run_bases);
    // The link ELF's code range, at the link base and at boot_start.
    void instrument_loader(uint32_t boot_start);
    size_t instrumented_addresses() const;

    // --- Running ---
    StopInfo run();  // from pc(), with Options::budget
    StopInfo run(uint64_t budget);
    // o32 call of one routine: args[0..3] in a0..a3, the rest at sp+16, sp+20..
    CallResult call(const std::string& symbol, const std::vector<uint32_t>& args = {},
                    std::optional<uint32_t> sp = {});
    CallResult call(uint32_t address, const std::vector<uint32_t>& args = {},
                    std::optional<uint32_t> sp = {});

    void add_breakpoint(uint32_t addr);
    void remove_breakpoint(uint32_t addr);
    // The hand-off stop is armed until it has been reported once.
    void arm_handoff(bool armed = true);

    // --- Watchpoints (slow; only installed when asked) ---
    // [begin, end) in any alias; hits are recorded by physical address.
    void watch(uint32_t begin, uint32_t end, bool reads, bool writes, bool stop = false);
    const std::vector<WatchHit>& watch_hits() const;
    void clear_watch_hits();

    // --- Observations ---
    const std::vector<Event>& events() const;
    void clear_events();
    uint64_t event_count(EventKind k) const;  // also counts unlogged cache events
    std::string console() const;
    const std::vector<uint32_t>& thr_words() const;
    void on_console(std::function<void(uint8_t)> cb);
    uint64_t instructions() const;
    // Calls cb before every instruction (slow: a hook on every instruction).
    // For debugging and for checking the block-based count; nullptr removes it.
    void set_trace(std::function<void(uint32_t pc)> cb);

    // --- Profiling ---
    void add_profile_range(const std::string& name, uint32_t begin, uint32_t end);
    // One range per FUNC symbol of the link ELF with a size, from st_value.
    void add_function_profile_ranges();
    // Instructions executed per range, by name (ranges of one name add up).
    std::map<std::string, uint64_t> profile() const;
    uint64_t profile_unattributed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardsim
