/*
 * Runs big-endian MIPS32 code in the Unicorn emulator against one block of RAM and an emulated
 * UART, and counts, logs and stops what that code does. The block hook adds a block's instructions
 * to the count before they execute; the address hook and the fault callbacks take back the part
 * that does not run. Whichever callback ends a run first fills the single `pending` stop record,
 * and run() completes it once the emulator has returned. CP0 registers live in a map beside the
 * emulator, so the instructions that use them have to be instrumented before they execute, which
 * call() does by itself for a link ELF. Host writes and new hooks must drop translated code, or
 * the emulator would go on running the old translation.
 */
#include "board.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include "elf_file.h"
#include "mips_decode.h"

namespace boardsim {

namespace reg {
const char* name(int r) {
    static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                          "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                          "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                          "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    return r >= 0 && r < 32 ? names[r] : "?";
}
}  // namespace reg

// Gives each register a value that names it, so a register used before it is set can be recognised
// in a dump: number 29 (0x1D) starts as 0x5A5A1D1D. Register 0 stays 0.
std::array<uint32_t, 32> default_registers() {
    std::array<uint32_t, 32> r{};
    for (uint32_t i = 1; i < 32; ++i) r[i] = 0x5A5A0000u | i << 8 | i;
    return r;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind without
// a name; the "?" after it serves values outside the enum.
const char* event_kind_name(EventKind k) {
    switch (k) {
    case EventKind::Mfc0: return "mfc0";
    case EventKind::Mtc0: return "mtc0";
    case EventKind::Cache: return "cache";
    case EventKind::Sync: return "sync";
    case EventKind::Ehb: return "ehb";
    case EventKind::UartRead: return "uart-read";
    case EventKind::UartWrite: return "uart-write";
    }
    return "?";
}

const char* stop_kind_name(StopKind k) {
    switch (k) {
    case StopKind::Handoff: return "handoff";
    case StopKind::Halt: return "halt";
    case StopKind::Exception: return "exception";
    case StopKind::InvalidInstruction: return "invalid-instruction";
    case StopKind::Unmapped: return "unmapped";
    case StopKind::Budget: return "budget";
    case StopKind::Breakpoint: return "breakpoint";
    case StopKind::Returned: return "returned";
    case StopKind::Watchpoint: return "watchpoint";
    case StopKind::Error: return "error";
    }
    return "?";
}

namespace {

// The emulator's exception numbers, as its MIPS core numbers them.
enum Excp : int {
    // These are not the ExcCode values of the Cause register: an address error on a load is 12
    // here but 4 there, so the two numberings must not be mixed.
    kExcpAdEL = 12, kExcpAdES = 13, kExcpIBE = 15, kExcpDBp = 16, kExcpSyscall = 17,
    kExcpBreak = 18, kExcpCpU = 19, kExcpRI = 20, kExcpOverflow = 21, kExcpTrap = 22,
    kExcpFPE = 23, kExcpTLBL = 26, kExcpTLBS = 27, kExcpDBE = 28,
};

// An unlisted number gets the plain word; describe() prints the number next to it, so the
// exception can still be identified.
const char* exception_name(int n) {
    switch (n) {
    case kExcpAdEL: return "address error on load or fetch";
    case kExcpAdES: return "address error on store";
    case kExcpIBE: return "bus error on fetch";
    case kExcpDBp: return "debug breakpoint";
    case kExcpSyscall: return "syscall";
    case kExcpBreak: return "break";
    case kExcpCpU: return "coprocessor unusable";
    case kExcpRI: return "reserved instruction";
    case kExcpOverflow: return "integer overflow";
    case kExcpTrap: return "trap";
    case kExcpFPE: return "floating-point exception";
    case kExcpTLBL: return "TLB miss on load or fetch";
    case kExcpTLBS: return "TLB miss on store";
    case kExcpDBE: return "bus error on data access";
    default: return "exception";
    }
}

// The ten characters and the NUL fit in the 16 bytes.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// Packs register and select into one map key, unique as long as sel stays within 0..7: register
// 12, select 0 gives 96, and register 12, select 1 gives 97.
constexpr int cp0_key(int reg, int sel) { return reg * 8 + sel; }

constexpr uint32_t kNeverPc = 0xFFFFFFFF;  // odd: no instruction can live there

}  // namespace

std::string StopInfo::describe() const {
    std::string s;
    switch (kind) {
    case StopKind::Handoff: s = "hand-off to " + hex(pc); break;
    case StopKind::Halt: s = "halted at " + hex(pc) + " (branch to self)"; break;
    case StopKind::Exception:
    case StopKind::InvalidInstruction:
        s = std::string(exception_name(cause)) + " (exception " + std::to_string(cause) + ") at " +
            hex(pc) + (pc_exact ? "" : " (inferred within its block)");
        break;
    case StopKind::Unmapped: {
        const char* what = access == Access::Write ? "write to" : access == Access::Fetch ? "fetch from" : "read from";
        s = std::string("unmapped ") + what + " " + hex(address) + " at pc " + hex(pc);
        break;
    }
    case StopKind::Budget: s = "instruction budget used up at " + hex(pc); break;
    case StopKind::Breakpoint: s = "breakpoint at " + hex(pc); break;
    case StopKind::Returned: s = "returned, v0=" + hex(gpr[reg::v0]); break;
    case StopKind::Watchpoint: s = "watchpoint hit at " + hex(address) + ", stopped at " + hex(pc); break;
    case StopKind::Error: s = "emulator stopped at " + hex(pc); break;
    }
    // This is the board's total over all its runs; the share of the last run is in
    // run_instructions.
    s += " after " + std::to_string(instructions) + " instructions";
    if (!detail.empty()) s += " (" + detail + ")";
    return s;
}

// The hooks receive this object's address as their user data, so it must not move while the engine
// is open; Board therefore holds it through a pointer.
struct Board::Impl {
    Options opt;
    uc_engine* uc = nullptr;
    uint8_t* ram = nullptr;
    uint32_t ram_size = 0;
    // The emulator's own Status register, which run() restores. It is separate from the Status
    // value in `cp0`, which is the one the emulated program reads and writes.
    uint32_t uc_status_at_reset = 0;
    // Until the first run there is no translated code, so invalidate() has nothing to do.
    bool has_run = false;

    // Counting. blk_* is the block the block hook saw last, which is the one
    // running whenever an address hook or a fault fires.
    uint64_t count = 0;
    // Everything in [blk_begin, blk_end) is already in `count`. uncount_from() lowers blk_end
    // together with the count, so the two stay in step.
    uint32_t blk_begin = 0, blk_end = 0;
    // Index into `ranges` of the range the current block was credited to, or -1. Inserting a range
    // shifts the indexes, so it has to be reset then.
    int blk_range = -1;
    uint64_t blk_gen = 0;                // blocks entered so far
    uint64_t loc_gen = 0;                // block of the last located access
    uint32_t loc_next = 0;               // where to look for the next one in it
    // An absolute value of `count`, not a number of instructions per run; the maximum means no
    // limit.
    uint64_t budget_limit = std::numeric_limits<uint64_t>::max();
    uint64_t run_start_count = 0;
    // The first reason to stop wins. The callbacks test this before acting, because more of them
    // can fire between the stop request and the emulator's return.
    std::optional<StopInfo> pending;

    // The CP0 registers as the emulated program sees them, keyed by cp0_key().
    std::map<int, uint32_t> cp0;

    std::vector<Event> events;
    std::array<uint64_t, 7> event_counts{};

    // Runs do not reset this, so the scripted status values are used up across successive runs.
    size_t lsr_next = 0;
    std::string console;
    std::vector<uint32_t> thr;
    std::function<void(uint8_t)> console_cb;

    // One code hook per address, whatever it is there for.
    std::map<uint32_t, uc_hook> addr_hooks;
    // Both sets, and the kernel entry, share the hooks in addr_hooks; a hook may go only when none
    // of the three needs its address.
    std::set<uint32_t> special_addrs, breakpoints;
    // The first hand-off clears this, so a run continued from the kernel entry does not report a
    // hand-off on a later visit until arm_handoff(true).
    bool handoff_armed = true;

    struct Watch {
        // Physical and half-open, so that one entry matches an access through any of the address
        // aliases.
        uint32_t pbegin, pend;
        bool reads, writes, stop;
    };
    std::vector<Watch> watches;
    std::vector<WatchHit> hits;

    std::vector<ProfileRange> ranges;  // sorted by begin
    // Runs parallel to `ranges`: the same index means the same range, so both must be inserted
    // into at the same place.
    std::vector<uint64_t> range_counts;

    std::function<void(uint32_t)> trace_cb;
    uc_hook trace_hook = 0;

    std::optional<ElfFile> link, boot;
    bool link_instrumented = false;

    // --- helpers ---
    static Impl* of(void* ud) { return static_cast<Impl*>(ud); }

    // KSEG0 and KSEG1 are windows onto the same physical memory, so 0x80001000 and 0xA0001000 both
    // become 0x00001000. Addresses below and above those two segments pass through unchanged.
    static uint32_t phys(uint32_t a) {
        return (a >= 0x80000000u && a < 0xC0000000u) ? (a & 0x1FFFFFFFu) : a;
    }
    bool in_ram(uint32_t a, uint32_t len) const {
        const uint32_t p = phys(a);
        // Testing p first keeps ram_size - p from wrapping, and comparing len with that remainder
        // avoids the overflow that p + len could have. A length of 0 just at the end of RAM is
        // accepted.
        return a < 0xC0000000u && p <= ram_size && len <= ram_size - p;
    }
    // Every host-side read and write of RAM through Board goes through this bounds check. The
    // pointer leads straight into the memory the emulator runs on, so a write through it needs an
    // invalidate() afterwards.
    uint8_t* host(uint32_t a, uint32_t len) const {
        if (!in_ram(a, len))
            throw std::out_of_range("board: " + hex(a) + "+" + std::to_string(len) + " is outside RAM");
        return ram + phys(a);
    }
    // Word at a code address, or 0 (a nop) where there is no RAM.
    uint32_t word(uint32_t a) const {
        if (!in_ram(a, 4)) return 0;
        const uint8_t* p = ram + phys(a);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    uint32_t gpr(int n) const {
        uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_0 + n, &v);
        return v;
    }
    void set_gpr(int n, uint32_t v) {
        // Register 0 is hardwired to zero on MIPS, so a write to it is dropped here.
        if (n != 0) uc_reg_write(uc, UC_MIPS_REG_0 + n, &v);
    }
    uint32_t cur_pc() const {
        uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &v);
        return v;
    }

    void log(const Event& e) {
        ++event_counts[static_cast<size_t>(e.kind)];
        // Cache events are counted even when the option keeps them out of the list, so
        // event_count() can be higher than what events() holds.
        if (e.kind != EventKind::Cache || opt.log_cache_events) events.push_back(e);
    }

    int range_of(uint32_t a) const {
        // Finds the first range that begins after `a`; the one before it is the only candidate.
        // With nested ranges 0x100..0x200 and 0x140..0x150, address 0x180 therefore belongs to
        // neither: the candidate is the inner range, which has already ended.
        auto it = std::upper_bound(ranges.begin(), ranges.end(), a,
                                   [](uint32_t x, const ProfileRange& r) { return x < r.begin; });
        if (it == ranges.begin()) return -1;
        --it;
        return a < it->end ? static_cast<int>(it - ranges.begin()) : -1;
    }
    void attribute(int range, int64_t n) {
        // A negative n becomes a large unsigned value, and adding it modulo 2^64 subtracts, which
        // is how uncount_from() takes instructions back.
        if (range >= 0) range_counts[static_cast<size_t>(range)] += static_cast<uint64_t>(n);
    }
    // The current block stops short of `pc`: what lies from pc to its end was
    // counted but does not run (now, or at all).
    void uncount_from(uint32_t pc) {
        if (pc < blk_begin || pc >= blk_end) return;
        // For a block 0x100..0x120 stopped at 0x10C this is 0x14 / 4 = 5, which leaves the three
        // instructions before 0x10C counted. Since blk_end then becomes 0x10C, a second call with
        // the same pc changes nothing.
        const uint64_t n = (blk_end - pc) / 4;
        count -= n;
        // The block was credited as a whole to blk_range, so the refund must go there too, even if
        // pc itself lies in another range.
        if (!ranges.empty()) attribute(blk_range, -static_cast<int64_t>(n));
        blk_end = pc;
    }

    void stop_with(StopKind kind, uint32_t pc, std::string detail = {}) {
        // A later reason never replaces an earlier one. Callers that go on to fill in cause or
        // address have made sure beforehand that nothing was pending, or they would alter another
        // stop's record.
        if (pending) return;
        StopInfo s;
        s.kind = kind;
        s.pc = pc;
        s.detail = std::move(detail);
        pending = std::move(s);
        uc_emu_stop(uc);
    }

    // Drops translated code over [addr, addr+len) so that host writes and new
    // hooks take effect. Translations are keyed by physical address, so one
    // alias covers all three. (A full flush would be far slower: it makes
    // the emulator touch its whole code buffer.)
    void invalidate(uint32_t addr, uint32_t len) {
        if (!has_run) return;
        const uint32_t p = phys(addr);
        if (p >= ram_size) return;
        // Clips the span at the end of RAM, so a caller may pass a length that reaches past it.
        len = std::min(len, ram_size - p);
        uc_ctl_remove_cache(uc, uint64_t(0x80000000u + p), uint64_t(0x80000000u + p + len));
    }

    void ensure_hook(uint32_t addr);
    void drop_hook_if_unused(uint32_t addr);
    uint32_t guess_fault_pc(int intno, bool& exact, bool& in_block) const;
    uint32_t locate_access(uint32_t vaddr_or_phys, bool by_phys, bool write);

    // --- callbacks ---
    static void on_block(uc_engine*, uint64_t address, uint32_t size, void* ud);
    static void on_addr(uc_engine*, uint64_t address, uint32_t size, void* ud);
    static void on_intr(uc_engine*, uint32_t intno, void* ud);
    static bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* ud);
    static void on_watch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* ud);
    static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* ud);
    static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* ud);

    void special(uint32_t addr);
};

void Board::Impl::on_block(uc_engine*, uint64_t address, uint32_t size, void* ud) {
    Impl& m = *of(ud);
    const uint32_t a = static_cast<uint32_t>(address);
    // MIPS32 instructions are four bytes each, so the block size gives the number of instructions.
    const uint32_t n = size / 4;
    ++m.blk_gen;
    // A stop requested here takes effect before the block runs, so the block
    // is not counted.
    if (mips::is_branch_to_self(m.word(a), a)) {
        // Count the spin loop once, whether it was reached by a jump or by
        // falling into it from the block that just ran.
        const uint32_t extra = (m.blk_end == a + 8 && m.blk_begin <= a) ? 0 : 2;
        if (m.count + extra > m.budget_limit) {
            m.stop_with(StopKind::Budget, a);
            return;
        }
        m.count += extra;
        if (!m.ranges.empty()) m.attribute(m.range_of(a), extra);
        m.stop_with(StopKind::Halt, a);
        return;
    }
    // The budget is tested for whole blocks, so a run can end short of it: with three instructions
    // left and a block of five ahead, it stops at the block's first instruction.
    if (m.count + n > m.budget_limit) {
        m.stop_with(StopKind::Budget, a);
        return;
    }
    m.blk_begin = a;
    m.blk_end = a + size;
    m.count += n;
    if (!m.ranges.empty()) {
        // The search is skipped while blocks stay inside the range found last. A block that runs
        // across the end of a range still goes in full to the range of its first instruction.
        if (m.blk_range < 0 || a < m.ranges[size_t(m.blk_range)].begin || a >= m.ranges[size_t(m.blk_range)].end)
            m.blk_range = m.range_of(a);
        m.attribute(m.blk_range, n);
    }
}

void Board::Impl::on_addr(uc_engine*, uint64_t address, uint32_t, void* ud) {
    Impl& m = *of(ud);
    if (m.pending) return;
    const uint32_t a = static_cast<uint32_t>(address);
    // The number of instructions executed before this one: the count includes the whole block, so
    // the part from here to its end is taken off. With a count of 100 in a block 0x100..0x120 and
    // a hook at 0x108, six are still to run and 94 are done.
    const uint64_t done = m.count - (a >= m.blk_begin && a < m.blk_end ? (m.blk_end - a) / 4 : 0);
    // A run that starts on a breakpoint or on the kernel entry must get past it, or continuing
    // after such a stop would stop again at once without progress.
    const bool first_of_run = done == m.run_start_count;
    if (!first_of_run) {
        StopKind kind;
        bool stop = true;
        // The hand-off is tested first, so a breakpoint on the kernel entry is reported as a
        // hand-off while that is armed and as a breakpoint afterwards.
        if (a == m.opt.kernel_entry && m.handoff_armed) {
            kind = StopKind::Handoff;
            m.handoff_armed = false;
        } else if (m.breakpoints.count(a)) {
            kind = StopKind::Breakpoint;
        } else {
            stop = false;
        }
        if (stop) {
            // The hook fires before its instruction executes, so that instruction is taken back as
            // well.
            m.uncount_from(a);
            m.stop_with(kind, a);
            return;
        }
    }
    // The trace hook leaves hooked addresses to this one, so that it sees
    // exactly the instructions that go on to run.
    if (m.trace_cb) m.trace_cb(a);
    if (m.special_addrs.count(a)) m.special(a);
}

void Board::Impl::special(uint32_t a) {
    // The word is decoded at the moment it is reached rather than remembered from the scan,
    // because code may have been copied or changed in between.
    const uint32_t w = word(a);
    Event e{};
    e.pc = a;
    switch (mips::classify(w)) {
    case mips::Special::None: return;  // overwritten since it was scanned
    case mips::Special::Mfc0:
    case mips::Special::Mtc0: {
        const bool to_cp0 = mips::classify(w) == mips::Special::Mtc0;
        const int r = static_cast<int>(mips::rd_of(w)), sel = static_cast<int>(mips::cop0_sel(w));
        const int rt = static_cast<int>(mips::rt_of(w));
        e.kind = to_cp0 ? EventKind::Mtc0 : EventKind::Mfc0;
        e.reg = static_cast<uint8_t>(r);
        e.sel = static_cast<uint8_t>(sel);
        auto it = cp0.find(cp0_key(r, sel));
        if (to_cp0) {
            e.value = gpr(rt);
            // A write to a register that is not in the map is logged but not kept, and a read of
            // one gives 0. set_cp0() adds a register to the map, after which writes to it stick.
            if (it != cp0.end()) it->second = e.value;
        } else {
            e.value = it != cp0.end() ? it->second : 0;
            set_gpr(rt, e.value);
        }
        log(e);
        // Skip the instruction so the emulator's own CP0 never sees it. The
        // PC write makes the emulator leave this block and resume at a+4 in
        // a new one, which the block hook counts afresh.
        uncount_from(a + 4);
        const uint32_t next = a + 4;
        uc_reg_write(uc, UC_MIPS_REG_PC, &next);
        return;
    }
    // Unlike the CP0 moves, cache, sync and ehb are only logged here; the pc is left alone and the
    // emulator goes on to execute them.
    case mips::Special::Cache:
        e.kind = EventKind::Cache;
        e.op = static_cast<uint8_t>(mips::rt_of(w));
        e.address = gpr(static_cast<int>(mips::rs_of(w))) + static_cast<uint32_t>(mips::simm_of(w));
        break;
    case mips::Special::Sync: e.kind = EventKind::Sync; break;
    case mips::Special::Ehb: e.kind = EventKind::Ehb; break;
    }
    log(e);
}

// Memory callbacks see the pc as of the start of the block (the emulator
// brings it up to date only where it must), but the registers as they are at
// the access. So the accessing instruction is the block's first load or
// store, at or after the last one found in this run of the block, whose
// effective address is the one accessed.
uint32_t Board::Impl::locate_access(uint32_t addr, bool by_phys, bool write) {
    // Starting behind the last match tells two accesses to one address apart: with loads of it at
    // 0x104 and 0x10C, the second lookup in the same run of the block starts at 0x108. A new block
    // starts from its beginning.
    const uint32_t from = loc_gen == blk_gen ? loc_next : blk_begin;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t pc = pass ? blk_begin : from; pc + 4 <= blk_end; pc += 4) {
            const uint32_t w = word(pc), op = mips::op_of(w);
            // Opcodes 0x20..0x26 are the byte, halfword and word loads with lwl and lwr, and 0x30
            // is ll. On the store side, 0x28..0x2E hold the matching stores and 0x38 is sc.
            const bool load = (op >= 0x20 && op <= 0x26) || op == 0x30;
            const bool store = (op >= 0x28 && op <= 0x2E) || op == 0x38;
            if (!(write ? store : load)) continue;
            const uint32_t ea = gpr(static_cast<int>(mips::rs_of(w))) + static_cast<uint32_t>(mips::simm_of(w));
            const bool lr = op == 0x22 || op == 0x26 || op == 0x2A || op == 0x2E;  // lwl/lwr/swl/swr
            // The unaligned-access instructions touch only part of a word, and the address
            // reported for them need not be the effective one, so both are compared by word:
            // 0x1002 matches a report at 0x1000.
            const uint32_t x = lr ? (ea & ~3u) : ea, y = lr ? (addr & ~3u) : addr;
            // The UART callbacks know only a physical address while the program uses an alias of
            // it, so for them the effective address is translated before the comparison.
            if ((by_phys ? phys(x) : x) == y) {
                loc_gen = blk_gen;
                loc_next = pc + 4;
                return pc;
            }
        }
    }
    // Nothing matched, so the best available answer is the emulator's own pc.
    return cur_pc();
}

// The emulator reports exceptions without the faulting pc. Those that the
// instruction itself raises end their block, so the pc is the block's last
// instruction; for the others the block is searched for the first
// instruction that the current registers make fault. When none does, the
// fault was on fetching the next block: its address is where the block's
// jump leads, or the block's end.
uint32_t Board::Impl::guess_fault_pc(int intno, bool& exact, bool& in_block) const {
    exact = true;
    in_block = true;
    // At the start of a run both bounds are 0; the test keeps the subtraction from wrapping when
    // no block has been entered.
    const uint32_t last = blk_end >= blk_begin + 4 ? blk_end - 4 : blk_begin;
    switch (intno) {
    case kExcpSyscall: case kExcpBreak: case kExcpCpU: case kExcpRI: case kExcpDBp: case kExcpFPE:
        return last;
    default: break;
    }
    // From here on the answer is a guess: the registers are those at the fault, so an earlier
    // instruction whose base register has changed since may match in its place.
    exact = false;
    for (uint32_t pc = blk_begin; pc + 4 <= blk_end; pc += 4) {
        const uint32_t w = word(pc), op = mips::op_of(w);
        const uint32_t ea = gpr(static_cast<int>(mips::rs_of(w))) + static_cast<uint32_t>(mips::simm_of(w));
        const bool load = (op >= 0x20 && op <= 0x26) || op == 0x30;
        const bool store = (op >= 0x28 && op <= 0x2E) || op == 0x38;
        // The address bits that must be zero: the lowest for halfwords, the lowest two for words,
        // ll and sc. Address 0x80001002 is therefore fine for lh (2 & 1 is 0) but faults for lw (2
        // & 3 is 2). Byte accesses and the unaligned pairs have no such rule.
        const uint32_t align = (op == 0x21 || op == 0x25 || op == 0x29) ? 1 : (op == 0x23 || op == 0x2B || op == 0x30 || op == 0x38) ? 3 : 0;
        switch (intno) {
        case kExcpAdEL: case kExcpTLBL:
            // Addresses from 0xC0000000 up lie in the segments translated by the TLB, so an access
            // there counts as faulting even when it is aligned.
            if (load && ((ea & align) || ea >= 0xC0000000u)) return pc;
            break;
        case kExcpAdES: case kExcpTLBS:
            if (store && ((ea & align) || ea >= 0xC0000000u)) return pc;
            break;
        case kExcpDBE:
            if ((load || store) && !in_ram(ea, 1)) return pc;
            break;
        case kExcpOverflow: {
            const int64_t s = static_cast<int32_t>(gpr(static_cast<int>(mips::rs_of(w))));
            const int64_t t = static_cast<int32_t>(gpr(static_cast<int>(mips::rt_of(w))));
            int64_t r = 0;
            if (op == 0x08) r = s + mips::simm_of(w);
            else if (op == 0 && (w & 0x3F) == 0x20) r = s + t;
            else if (op == 0 && (w & 0x3F) == 0x22) r = s - t;
            else break;
            // The sum was formed in 64 bits, so an overflow shows as a change on narrowing:
            // 0x7FFFFFFF + 1 is 2147483648 there but -2147483648 as a 32-bit value.
            if (r != static_cast<int32_t>(r)) return pc;
            break;
        }
        default: break;
        }
    }
    if (intno == kExcpAdEL || intno == kExcpTLBL || intno == kExcpIBE) {
        // The block ran to its end and the fault lies after it, so on_intr() must take nothing
        // back from the count.
        in_block = false;
        if (blk_end >= blk_begin + 8) {
            // A jump is followed by its delay slot, so it is the last instruction but one of its
            // block.
            const uint32_t j = word(blk_end - 8), op = mips::op_of(j);
            // The jump's 26-bit field counts words within the current 256 MiB region: in a block
            // ending at 0x80001020, a field of 0x800 leads to 0x80002000.
            if (op == mips::kOpJ || op == mips::kOpJal) return (blk_end & 0xF0000000u) | (j & 0x03FFFFFFu) << 2;
            if (op == mips::kOpSpecial && ((j & 0x3F) == 0x08 || (j & 0x3F) == 0x09))
                return gpr(static_cast<int>(mips::rs_of(j)));  // jr, jalr
        }
        return blk_end;
    }
    return last;
}

void Board::Impl::on_intr(uc_engine*, uint32_t intno, void* ud) {
    Impl& m = *of(ud);
    // A stop is already on its way and keeps its reason; this exception only repeats the request.
    if (m.pending) {
        uc_emu_stop(m.uc);
        return;
    }
    bool exact = true, in_block = true;
    const int n = static_cast<int>(intno);
    const uint32_t pc = m.guess_fault_pc(n, exact, in_block);
    // The faulting instruction did not complete, so it is uncounted along with those behind it.
    if (in_block) m.uncount_from(pc);
    const StopKind kind = (n == kExcpRI || n == kExcpCpU) ? StopKind::InvalidInstruction : StopKind::Exception;
    m.stop_with(kind, pc);
    // stop_with() has certainly created the record, since the early return above ruled out an
    // earlier one.
    m.pending->cause = n;
    m.pending->pc_exact = exact;
}

bool Board::Impl::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* ud) {
    Impl& m = *of(ud);
    if (m.pending) return false;
    const uint32_t a = static_cast<uint32_t>(address);
    // call() puts this address in ra, so a fetch from it means that the called function has
    // returned. It is the normal end of a call, not a fault.
    if (type == UC_MEM_FETCH_UNMAPPED && a == kCallReturnAddress) {
        m.stop_with(StopKind::Returned, a);
        return false;
    }
    // For a fetch the failing address is itself the pc. For a load or store the instruction has to
    // be searched for, because the emulator's pc lags behind inside a block.
    const uint32_t pc = type == UC_MEM_FETCH_UNMAPPED ? a : m.locate_access(a, false, type == UC_MEM_WRITE_UNMAPPED);
    m.uncount_from(pc);
    m.stop_with(StopKind::Unmapped, pc);
    m.pending->address = a;
    m.pending->access = type == UC_MEM_WRITE_UNMAPPED ? Access::Write
                        : type == UC_MEM_FETCH_UNMAPPED ? Access::Fetch
                                                        : Access::Read;
    if (!m.in_ram(a, 1) && phys(a) >= m.ram_size && a >= 0x80000000u)
        m.pending->detail = "beyond the end of RAM at " + hex(m.ram_size);
    // Returning false tells the emulator not to retry the access, so its start call ends with an
    // error. run() prefers the pending record to that error.
    return false;
}

void Board::Impl::on_watch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* ud) {
    Impl& m = *of(ud);
    const uint32_t a = static_cast<uint32_t>(address), p = phys(a);
    const bool write = type == UC_MEM_WRITE;
    for (const Watch& w : m.watches) {
        if (p < w.pbegin || p >= w.pend || !(write ? w.writes : w.reads)) continue;
        WatchHit h;
        h.pc = m.locate_access(a, false, write);
        h.vaddr = a;
        h.paddr = p;
        h.size = static_cast<uint8_t>(size);
        h.write = write;
        h.value = static_cast<uint32_t>(value);
        m.hits.push_back(h);
        if (w.stop && !m.pending) {
            // Honoured when the current block ends.
            StopInfo s;
            s.kind = StopKind::Watchpoint;
            s.address = a;
            s.access = write ? Access::Write : Access::Read;
            // Set directly rather than through stop_with(), because the pc where execution really
            // ends is not known yet; run() fills it in.
            m.pending = s;
            uc_emu_stop(m.uc);
        }
        return;  // one hit per access, however many ranges cover it
    }
}

uint64_t Board::Impl::on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* ud) {
    Impl& m = *of(ud);
    // Registers other than the line status read as 0.
    uint32_t v = 0;
    if (offset >= kUartLsr && offset + size <= kUartLsr + 4) {
        // The scripted values are handed out one per read, whatever its width, and then the
        // default repeats.
        const uint32_t lsr = m.lsr_next < m.opt.lsr_sequence.size() ? m.opt.lsr_sequence[m.lsr_next++] : m.opt.lsr_default;
        // A narrower read still sees its bytes of the big-endian word, so a
        // wrong access form is logged rather than hanging the poll loop.
        const unsigned shift = 8 * (kUartLsr + 4 - static_cast<unsigned>(offset) - size);
        // A one-byte read at the register's first address has a shift of 24 and gets the top byte;
        // at its fourth address the shift is 0 and it gets the lowest. Full words take the other
        // branch, since shifting 1u by 32 is undefined.
        v = size >= 4 ? lsr : (lsr >> shift) & ((1u << (8 * size)) - 1);
    }
    Event e{};
    e.kind = EventKind::UartRead;
    e.size = static_cast<uint8_t>(size);
    // Called for its result and for its effect: it also advances the search position for the next
    // access in this block.
    e.pc = m.locate_access(kUartPhys + static_cast<uint32_t>(offset), true, false);
    e.address = static_cast<uint32_t>(offset);
    e.value = v;
    m.log(e);
    return v;
}

void Board::Impl::on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* ud) {
    Impl& m = *of(ud);
    Event e{};
    e.kind = EventKind::UartWrite;
    e.size = static_cast<uint8_t>(size);
    e.pc = m.locate_access(kUartPhys + static_cast<uint32_t>(offset), true, true);
    e.address = static_cast<uint32_t>(offset);
    e.value = static_cast<uint32_t>(value);
    m.log(e);
    // Only a full-word store to the transmit register prints. A narrower one appears in the event
    // log but not on the console.
    if (offset == kUartThr && size == 4) {
        m.thr.push_back(e.value);
        const uint8_t c = static_cast<uint8_t>(e.value);
        m.console.push_back(static_cast<char>(c));
        if (m.console_cb) m.console_cb(c);
    }
}

void Board::Impl::ensure_hook(uint32_t addr) {
    // A second hook on the same address would run on_addr() twice per visit, handling a CP0 move
    // or a trace call twice.
    if (addr_hooks.count(addr)) return;
    uc_hook h;
    if (uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_addr), this, addr, addr) != UC_ERR_OK)
        throw std::runtime_error("board: cannot hook " + hex(addr));
    addr_hooks[addr] = h;
    invalidate(addr, 4);
}

void Board::Impl::drop_hook_if_unused(uint32_t addr) {
    // The kernel entry keeps its hook even while the hand-off is disarmed, because arm_handoff()
    // only flips the flag and installs nothing.
    if (addr == opt.kernel_entry || special_addrs.count(addr) || breakpoints.count(addr)) return;
    auto it = addr_hooks.find(addr);
    if (it == addr_hooks.end()) return;
    uc_hook_del(uc, it->second);
    addr_hooks.erase(it);
    invalidate(addr, 4);
}

// --- Board ---

Board::Board(Options opts) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.opt = std::move(opts);
    // The emulator maps memory in 4 KiB pages, so the size is rounded up: 0x12345 becomes 0x13000.
    m.ram_size = (m.opt.ram_size + 0xFFFu) & ~0xFFFu;
    if (m.ram_size == 0 || m.ram_size > 0x18000000u)
        throw std::invalid_argument("board: RAM size must be between 4 KiB and 384 MiB");

    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &m.uc) != UC_ERR_OK)
        throw std::runtime_error("board: cannot open the MIPS emulator");
    // The model must be chosen right after opening, before any other call makes the engine
    // initialise itself.
    uc_ctl_set_cpu_model(m.uc, UC_CPU_MIPS32_24KF);

    // Anonymous pages start out as zeros and take up host memory only once they are touched. The
    // emulator gets this very memory below, so host and emulated accesses see each other without
    // copying.
    void* p = mmap(nullptr, m.ram_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("board: cannot allocate RAM");
    m.ram = static_cast<uint8_t*>(p);
    if (uc_mem_map_ptr(m.uc, 0, m.ram_size, UC_PROT_ALL, m.ram) != UC_ERR_OK)
        throw std::runtime_error("board: cannot map RAM");
    if (uc_mmio_map(m.uc, kUartPhys, kUartSize, &Impl::on_uart_read, &m, &Impl::on_uart_write, &m) != UC_ERR_OK)
        throw std::runtime_error("board: cannot map the UART");

    uc_hook h;
    // A begin above the end, here 1 and 0, makes a hook apply to every address.
    uc_hook_add(m.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), &m, 1, 0);
    uc_hook_add(m.uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_intr), &m, 1, 0);
    uc_hook_add(m.uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::on_unmapped), &m, 1, 0);
    m.ensure_hook(m.opt.kernel_entry);

    // The emulator resets into kernel mode with ERL set, which also maps
    // KUSEG one-to-one; every run starts from that state again.
    uc_reg_read(m.uc, UC_MIPS_REG_CP0_STATUS, &m.uc_status_at_reset);

    // These seven, all with select 0, are the registers that exist from the start.
    m.cp0[cp0_key(cp0::kStatus, 0)] = m.opt.cp0_status;
    m.cp0[cp0_key(cp0::kCause, 0)] = m.opt.cp0_cause;
    m.cp0[cp0_key(cp0::kConfig, 0)] = m.opt.cp0_config;
    m.cp0[cp0_key(cp0::kCount, 0)] = m.opt.cp0_count;
    m.cp0[cp0_key(cp0::kCompare, 0)] = m.opt.cp0_compare;
    m.cp0[cp0_key(cp0::kWatchLo, 0)] = m.opt.cp0_watchlo;
    m.cp0[cp0_key(cp0::kWatchHi, 0)] = m.opt.cp0_watchhi;

    for (int i = 1; i < 32; ++i) m.set_gpr(i, m.opt.gpr[size_t(i)]);
}

Board::~Board() {
    // The engine holds a pointer into the RAM block, so it has to be closed before the block is
    // unmapped.
    if (impl_->uc) uc_close(impl_->uc);
    if (impl_->ram) munmap(impl_->ram, impl_->ram_size);
}

const Options& Board::options() const { return impl_->opt; }

uint32_t Board::to_phys(uint32_t addr) { return Impl::phys(addr); }

std::vector<uint8_t> Board::read(uint32_t addr, uint32_t len) const {
    const uint8_t* p = impl_->host(addr, len);
    return std::vector<uint8_t>(p, p + len);
}

void Board::write(uint32_t addr, const void* bytes, uint32_t len) {
    std::memcpy(impl_->host(addr, len), bytes, len);
    // Written behind the emulator's back: code it translated may be stale.
    impl_->invalidate(addr, len);
}

void Board::write(uint32_t addr, const std::vector<uint8_t>& bytes) {
    write(addr, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void Board::fill(uint32_t addr, uint32_t len, uint8_t byte) {
    std::memset(impl_->host(addr, len), byte, len);
    impl_->invalidate(addr, len);
}

uint32_t Board::read_u32(uint32_t addr) const {
    // Joined byte by byte in big-endian order, so the result does not depend on the host's byte
    // order and the address need not be aligned.
    const uint8_t* p = impl_->host(addr, 4);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void Board::write_u32(uint32_t addr, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write(addr, b, 4);
}

uint32_t Board::reg(int n) const { return impl_->gpr(n); }
void Board::set_reg(int n, uint32_t v) { impl_->set_gpr(n, v); }
uint32_t Board::pc() const { return impl_->cur_pc(); }
void Board::set_pc(uint32_t pc) { uc_reg_write(impl_->uc, UC_MIPS_REG_PC, &pc); }

uint32_t Board::cp0(int r, int sel) const {
    auto it = impl_->cp0.find(cp0_key(r, sel));
    return it == impl_->cp0.end() ? 0 : it->second;
}
void Board::set_cp0(int r, int sel, uint32_t v) { impl_->cp0[cp0_key(r, sel)] = v; }

uint32_t Board::load_boot_elf(const std::string& path, std::optional<uint32_t> start,
                              std::optional<std::array<uint32_t, 4>> args) {
    ElfFile f = ElfFile::read(path);
    if (f.load_segments.size() != 1)
        throw std::runtime_error(path + ": expected one loadable segment, found " + std::to_string(f.load_segments.size()));
    const ElfSegment& s = f.load_segments.front();
    // A given start replaces both addresses: the segment is copied there and execution begins at
    // its first byte, whatever entry point the ELF names.
    const uint32_t at = start ? *start : s.vaddr;
    write(at, s.bytes);
    // The part of the segment that has no bytes in the file is zeroed, as an ELF loader must do.
    if (s.memsz > s.filesz) fill(at + s.filesz, s.memsz - s.filesz, 0);
    // Puts back the configured start values, so nothing left by an earlier run leaks into this
    // one. The arguments come after it, or they would be overwritten.
    for (int i = 1; i < 32; ++i) set_reg(i, impl_->opt.gpr[size_t(i)]);
    if (args)
        for (int i = 0; i < 4; ++i) set_reg(reg::a0 + i, (*args)[size_t(i)]);
    const uint32_t entry = start ? *start : f.entry;
    set_pc(entry);
    // The file is moved away only now, since `s` refers into it and the entry address was still
    // needed.
    impl_->boot = std::move(f);
    return entry;
}

void Board::load_link_elf(const std::string& path, bool place) {
    ElfFile f = ElfFile::read(path);
    // Without `place`, only symbols and sections are taken and RAM stays as it is, which suits an
    // image that the emulated code copies into position itself.
    if (place) {
        for (const ElfSection& s : f.sections)
            if ((s.flags & 0x2 /* SHF_ALLOC */) && s.type != 8 /* SHT_NOBITS */ && !s.bytes.empty())
                write(s.addr, s.bytes);
    }
    impl_->link = std::move(f);
    // Makes the next call() scan the new image. Hooks set for an earlier one are not removed.
    impl_->link_instrumented = false;
}

bool Board::has_link_elf() const { return impl_->link.has_value(); }

std::optional<uint32_t> Board::find_symbol(const std::string& name) const {
    // The link ELF is searched first, so its value wins when both files define a name.
    for (const auto* f : {&impl_->link, &impl_->boot})
        if (*f)
            if (const ElfSymbol* s = (*f)->find_symbol(name)) return s->value;
    return std::nullopt;
}

bool Board::has_symbol(const std::string& name) const { return find_symbol(name).has_value(); }

uint32_t Board::symbol(const std::string& name) const {
    if (auto v = find_symbol(name)) return *v;
    throw std::runtime_error("board: no symbol " + name);
}

uint32_t Board::link_base() const {
    if (!impl_->link) throw std::runtime_error("board: no link ELF loaded");
    uint32_t base = 0xFFFFFFFF;
    // The second flag is SHF_ALLOC: debug sections take no memory and have address 0, which would
    // otherwise become the base.
    for (const ElfSection& s : impl_->link->sections)
        if ((s.flags & 0x2) && s.size) base = std::min(base, s.addr);
    return base;
}

std::pair<uint32_t, uint32_t> Board::link_code_range() const {
    if (!impl_->link) throw std::runtime_error("board: no link ELF loaded");
    uint32_t b = 0xFFFFFFFF, e = 0;
    for (const ElfSection& s : impl_->link->sections)
        if ((s.flags & 0x2) && (s.flags & 0x4 /* SHF_EXECINSTR */) && s.size) {
            b = std::min(b, s.addr);
            e = std::max(e, s.addr + s.size);
        }
    // The start values have b above e, so this catches an image in which no section qualified.
    if (b > e) throw std::runtime_error("board: the link ELF has no code");
    // Payload bytes behind the code are data and could look like special instructions, so the
    // range ends where they start.
    if (auto ps = find_symbol("PAYLOAD_START"); ps && *ps > b) e = std::min(e, *ps);
    return {b, e};
}

// begin and end are offsets from the start of the image, and run_bases lists the addresses where
// copies of it execute. A word found special in one copy is hooked in all of them: offset 0x40
// with bases 0x80001000 and 0x80500000 gives 0x80001040 and 0x80500040.
void Board::instrument(uint32_t begin, uint32_t end, const std::vector<uint32_t>& run_bases) {
    Impl& m = *impl_;
    // Collected completely before any hook is set; the set also merges a word found both in RAM
    // and in the ELF.
    std::set<uint32_t> offsets;
    auto consider = [&](uint32_t off, uint32_t w) {
        if (mips::classify(w) != mips::Special::None) offsets.insert(off);
    };
    for (uint32_t off = begin & ~3u; off < end; off += 4) {
        for (uint32_t base : run_bases) consider(off, m.word(base + off));
        if (m.link)  // the code as linked, for copies not yet made in RAM
            for (const ElfSection& s : m.link->sections) {
                const uint32_t a = link_base() + off;
                if (!s.bytes.empty() && a >= s.addr && a + 4 <= s.addr + s.size) {
                    const uint8_t* p = &s.bytes[a - s.addr];
                    consider(off, uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
                }
            }
    }
    for (uint32_t off : offsets)
        for (uint32_t base : run_bases) {
            m.special_addrs.insert(base + off);
            m.ensure_hook(base + off);
        }
}

void Board::instrument_loader(uint32_t boot_start) {
    const auto [b, e] = link_code_range();
    const uint32_t base = link_base();
    // The code is hooked both at its link address and at the boot copy, since it may run from
    // either place.
    instrument(b - base, e - base, {base, boot_start});
    impl_->link_instrumented = true;
}

size_t Board::instrumented_addresses() const { return impl_->special_addrs.size(); }

StopInfo Board::run() { return run(impl_->opt.budget); }

StopInfo Board::run(uint64_t budget) {
    Impl& m = *impl_;
    m.has_run = true;
    uint32_t st = 0;
    uc_reg_read(m.uc, UC_MIPS_REG_CP0_STATUS, &st);
    if (st != m.uc_status_at_reset) uc_reg_write(m.uc, UC_MIPS_REG_CP0_STATUS, &m.uc_status_at_reset);

    m.pending.reset();
    m.run_start_count = m.count;
    // A budget of 0 means no limit. Otherwise it counts from here: at a count of 1000, a budget of
    // 500 sets the limit to 1500.
    m.budget_limit = budget ? m.count + budget : std::numeric_limits<uint64_t>::max();
    // Forgets the last run's block, so that its bounds cannot make on_addr() or uncount_from()
    // correct the count for it.
    m.blk_begin = m.blk_end = 0;
    m.blk_range = -1;
    const uint32_t start = m.cur_pc();
    const uc_err err = uc_emu_start(m.uc, start, kNeverPc, 0, 0);

    StopInfo s;
    // The returned error is looked at only when no callback gave a reason, because a stop through
    // on_unmapped() also comes back as an error.
    if (m.pending) {
        s = *m.pending;
        if (s.kind == StopKind::Watchpoint) s.pc = m.cur_pc();
    } else {
        s.pc = m.cur_pc();
        s.kind = err == UC_ERR_INSN_INVALID ? StopKind::InvalidInstruction : StopKind::Error;
        s.detail = uc_strerror(err);
    }
    m.pending.reset();
    uint32_t regs[32];
    for (int i = 0; i < 32; ++i) regs[i] = m.gpr(i);
    std::copy(regs, regs + 32, s.gpr.begin());
    uc_reg_read(m.uc, UC_MIPS_REG_HI, &s.hi);
    uc_reg_read(m.uc, UC_MIPS_REG_LO, &s.lo);
    s.instructions = m.count;
    s.run_instructions = m.count - m.run_start_count;
    // Faults leave the emulator's pc elsewhere; continue from the reported one.
    set_pc(s.pc);
    return s;
}

CallResult Board::call(const std::string& symbol_name, const std::vector<uint32_t>& args, std::optional<uint32_t> sp) {
    return call(symbol(symbol_name), args, sp);
}

CallResult Board::call(uint32_t address, const std::vector<uint32_t>& args, std::optional<uint32_t> sp) {
    Impl& m = *impl_;
    // Done once per link ELF and only for the linked position. A copy that runs elsewhere needs
    // instrument_loader() or instrument() first.
    if (m.link && !m.link_instrumented) {
        const auto [b, e] = link_code_range();
        const uint32_t base = link_base();
        instrument(b - base, e - base, {base});
        m.link_instrumented = true;
    }
    uint32_t stack = 0;
    // An explicit stack pointer comes first, then the loader's own stack less 16 bytes, then the
    // configured one.
    if (sp) stack = *sp;
    else if (auto top = find_symbol("LOADER_STACK_TOP")) stack = *top - 16;
    else stack = m.opt.call_sp;
    if (!stack) throw std::runtime_error("board: call() needs a stack pointer");
    // The o32 convention passes four arguments in a0..a3 and reserves 16 bytes of stack for them,
    // so the fifth goes to sp + 16 and the sixth to sp + 20.
    for (size_t i = 0; i < args.size(); ++i) {
        if (i < 4) set_reg(reg::a0 + static_cast<int>(i), args[i]);
        else write_u32(stack + 16 + 4 * static_cast<uint32_t>(i - 4), args[i]);
    }
    set_reg(reg::sp, stack);
    // Nothing is meant to run at this address; fetching from it is what on_unmapped() reports as
    // Returned.
    set_reg(reg::ra, kCallReturnAddress);
    set_reg(reg::t9, address);  // o32 callees may derive gp from t9
    set_pc(address);
    CallResult r;
    r.stop = run();
    // Filled in for any kind of stop, so v0 is a return value only if stop.kind is Returned.
    r.v0 = r.stop.r(reg::v0);
    r.v1 = r.stop.r(reg::v1);
    r.instructions = r.stop.run_instructions;
    return r;
}

void Board::add_breakpoint(uint32_t addr) {
    impl_->breakpoints.insert(addr);
    impl_->ensure_hook(addr);
}

void Board::remove_breakpoint(uint32_t addr) {
    // The address has to leave the set first, because the check that follows keeps the hook for as
    // long as it is in there.
    impl_->breakpoints.erase(addr);
    impl_->drop_hook_if_unused(addr);
}

void Board::arm_handoff(bool armed) { impl_->handoff_armed = armed; }

void Board::watch(uint32_t begin, uint32_t end, bool reads, bool writes, bool stop) {
    Impl& m = *impl_;
    if (end <= begin) throw std::invalid_argument("board: empty watch range");
    const uint32_t pb = Impl::phys(begin), pe = pb + (end - begin);
    // Recorded before the hooks exist, since on_watch() decides by this list. One list serves all
    // watches, and a read or write hook alone does not say which range it came from.
    m.watches.push_back({pb, pe, reads, writes, stop});
    // Hooks are bounded by the address the program uses, so cover each alias.
    for (uint32_t alias : {0u, 0x80000000u, 0xA0000000u}) {
        if (alias == 0 && pb >= 0x80000000u) continue;
        uc_hook h;
        // The hook that fires after the read is used, so that the recorded value is the one
        // loaded.
        if (reads)
            uc_hook_add(m.uc, &h, UC_HOOK_MEM_READ_AFTER, reinterpret_cast<void*>(&Impl::on_watch), &m,
                        uint64_t(alias + pb), uint64_t(alias + pe - 1));
        if (writes)
            uc_hook_add(m.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_watch), &m,
                        uint64_t(alias + pb), uint64_t(alias + pe - 1));
    }
    // Drops all translated code, so that accesses in blocks translated earlier reach the new hooks
    // too.
    m.invalidate(0, m.ram_size);
}

const std::vector<WatchHit>& Board::watch_hits() const { return impl_->hits; }
void Board::clear_watch_hits() { impl_->hits.clear(); }

const std::vector<Event>& Board::events() const { return impl_->events; }
void Board::clear_events() {
    impl_->events.clear();
    impl_->event_counts.fill(0);
}
uint64_t Board::event_count(EventKind k) const { return impl_->event_counts[static_cast<size_t>(k)]; }
std::string Board::console() const { return impl_->console; }
const std::vector<uint32_t>& Board::thr_words() const { return impl_->thr; }
void Board::on_console(std::function<void(uint8_t)> cb) { impl_->console_cb = std::move(cb); }
uint64_t Board::instructions() const { return impl_->count; }

void Board::set_trace(std::function<void(uint32_t)> cb) {
    Impl& m = *impl_;
    // The old hook goes first; it would otherwise still fire and call an empty function when
    // tracing is switched off.
    if (m.trace_hook) {
        uc_hook_del(m.uc, m.trace_hook);
        m.trace_hook = 0;
    }
    m.trace_cb = std::move(cb);
    if (m.trace_cb) {
        // The plus turns the lambda into a plain function pointer, the form the cast below needs;
        // it can capture nothing, so the board comes in through `ud`.
        auto fn = +[](uc_engine*, uint64_t address, uint32_t, void* ud) {
            Impl& b = *Impl::of(ud);
            const uint32_t a = static_cast<uint32_t>(address);
            if (!b.pending && !b.addr_hooks.count(a)) b.trace_cb(a);
        };
        uc_hook_add(m.uc, &m.trace_hook, UC_HOOK_CODE, reinterpret_cast<void*>(fn), &m, 1, 0);
    }
    // Blocks translated before the change have no call to the new hook, so they must be translated
    // again.
    m.invalidate(0, m.ram_size);
}

void Board::add_profile_range(const std::string& name, uint32_t begin, uint32_t end) {
    Impl& m = *impl_;
    ProfileRange r{name, begin, end};
    auto it = std::upper_bound(m.ranges.begin(), m.ranges.end(), r,
                               [](const ProfileRange& x, const ProfileRange& y) { return x.begin < y.begin; });
    // Taken before the insertion, which invalidates the iterator; the counter then goes in at the
    // same index.
    const size_t idx = static_cast<size_t>(it - m.ranges.begin());
    m.ranges.insert(it, r);
    m.range_counts.insert(m.range_counts.begin() + static_cast<long>(idx), 0);
    // The cached index may now point at a different range, so the next block has to search again.
    m.blk_range = -1;
}

void Board::add_function_profile_ranges() {
    if (!impl_->link) throw std::runtime_error("board: no link ELF loaded");
    for (const ElfSymbol& s : impl_->link->symbols)
        if (s.type == 2 /* STT_FUNC */ && s.size) add_profile_range(s.name, s.value, s.value + s.size);
}

std::map<std::string, uint64_t> Board::profile() const {
    std::map<std::string, uint64_t> out;
    // Adding rather than assigning merges ranges that share a name, as local functions of several
    // source files can.
    for (size_t i = 0; i < impl_->ranges.size(); ++i) out[impl_->ranges[i].name] += impl_->range_counts[i];
    return out;
}

uint64_t Board::profile_unattributed() const {
    uint64_t in_ranges = 0;
    for (uint64_t n : impl_->range_counts) in_ranges += n;
    // This also includes instructions that ran before the ranges were added, since those were
    // never credited to any of them.
    return impl_->count - in_ranges;
}

}  // namespace boardsim
