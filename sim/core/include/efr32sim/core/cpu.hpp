// The Cortex-M4 core on Unicorn. It knows memory regions, registers, exact
// instruction counts and the exception model, and nothing of the devices:
// device blocks are handed to it as plain MMIO handlers. Cpu drives Unicorn
// and its hooks; the counts and the budget (BlockCounter), watchpoints and
// their undo (Watchpoints), the RAM-write map (RamWriteMap), the exception
// state (ExceptionModel) and frames (ExceptionFrames) are units of their own
// behind it, and the exception rules live in exceptions.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efr32sim/core/block_counter.hpp"
#include "efr32sim/core/exception_model.hpp"
#include "efr32sim/core/ram_write_map.hpp"
#include "efr32sim/core/watchpoints.hpp"

struct uc_struct;

namespace efr32 {

struct MmioBinding;
struct WatchBinding;

// The FPU's single-precision registers follow the core's: S0 + n is Sn (D n
// is S 2n and S 2n+1, the low word first).
enum class Reg {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR, MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL,
    S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15,
    S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29, S30, S31, FPSCR
};
constexpr Reg s_reg(unsigned n) { return static_cast<Reg>(static_cast<unsigned>(Reg::S0) + n); }

class MmioHandler {
public:
    virtual ~MmioHandler() = default;
    virtual uint32_t mmio_read(uint32_t address, unsigned size) = 0;
    virtual void mmio_write(uint32_t address, unsigned size, uint32_t value) = 0;
};

// Why a run ended. After every stop PC is the next instruction to execute,
// and a run resumed from there goes on exactly where the last one ended.
enum class Stop {
    Requested,   // request_stop() from a callback, honoured at the next block
    Budget,      // the instruction limit was reached, exactly
    Fault,       // the core raised an exception that the caller must take
    SelfLoop,    // the core spins in a branch to itself
    Breakpoint,  // a breakpoint address is about to execute, or a watchpoint matched
    Step,        // step() executed its one instruction
    Sleep,       // wfi: the core waits for an interrupt (PC after the wfi)
    Exception,   // a pending exception preempts before the instruction at PC: take_pending()
    WaitForEvent,  // wfe with the event register clear (PC after the wfe)
    Event,       // the instruction count of set_event_at() was reached, at a block boundary
};

enum class FaultKind {
    None,
    UndefinedInstruction,
    InvalidState,      // branch to an address with bit 0 clear
    ReadUnmapped,
    WriteUnmapped,
    FetchUnmapped,
    FlashWrite,
    Svc,
    Breakpoint,        // bkpt with no debugger to take it
    ExceptionReturn,   // bx to 0xFFFFFFFx
    NoCoprocessor,     // an FP instruction while CPACR gives no access to CP10/CP11
    DivideByZero,      // sdiv or udiv by zero under CCR.DIV_0_TRP
    Unaligned,         // an unaligned access that the core does not support, or any under CCR.UNALIGN_TRP
    Other,
};

struct Fault {
    FaultKind kind = FaultKind::None;
    uint32_t pc = 0;       // the instruction at fault
    uint32_t address = 0;  // the data address, for access faults
    unsigned size = 0;
    int uc_error = 0;
};

struct RunResult {
    Stop stop;
    Fault fault;
};

// What an exception entry or return came to.
struct ExceptionOutcome {
    bool locked_up = false;
    // The exception whose handler runs now (after escalation), or the one the
    // core could not take when it locked up; 0 when nothing was entered.
    unsigned number = 0;
    uint32_t return_address = 0;  // stacked for it, or the faulting return's instruction
    bool returned = false;        // an exception return completed, before any tail-chained entry
    std::string fault;            // what was wrong with a return that faulted
    std::string why;              // the cause of a lock-up
};

// Told each time a watched instruction executes; an instruction of an IT
// block whose condition fails does not execute.
class InstructionObserver {
public:
    virtual ~InstructionObserver() = default;
    virtual void instruction_ran(uint32_t address) = 0;
};

class Cpu {
public:
    // The NVIC's size: the chip's device interrupts and implemented priority bits.
    explicit Cpu(unsigned device_interrupts = 0, unsigned priority_bits = 8);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Memory the simulator owns; flash is read-only to the core.
    void map_flash(uint32_t base, uint32_t size);
    void map_ram(uint32_t base, uint32_t size);
    void map_mmio(uint32_t base, uint32_t size, MmioHandler& handler);
    // The same, mapped when the core first accesses it (which then goes on):
    // until then the region costs the other accesses nothing.
    void map_mmio_on_first_use(uint32_t base, uint32_t size, MmioHandler& handler);
    // Whether the address lies in such a region that the core has not touched yet.
    bool awaits_first_use(uint32_t address) const {
        for (const UnmappedMmio& m : on_first_use_)
            if (address - m.base < m.size) return true;
        return false;
    }

    // Raw memory access for the loader, tests and the debugger: no hooks, no trace.
    // A write over code that has run drops all that was learnt of that code
    // (its translation, counts and hooks), as a store by the firmware does.
    bool read_memory(uint32_t address, void* out, uint32_t size) const;
    bool write_memory(uint32_t address, const void* in, uint32_t size);
    // Rewrite code, run or not: its translations are dropped in any case.
    bool write_code(uint32_t address, const void* in, uint32_t size);
    uint8_t* host_pointer(uint32_t address, uint32_t size);
    const uint8_t* host_pointer(uint32_t address, uint32_t size) const;

    // As a debugger reaches them: the special registers (MSP to CONTROL) also
    // while unprivileged code runs.
    uint32_t reg(Reg r) const;
    void set_reg(Reg r, uint32_t value);

    // Enabled, pending and active exceptions, priorities and the SCB's state.
    ExceptionModel& exceptions() { return exceptions_; }
    const ExceptionModel& exceptions() const { return exceptions_; }
    // Whoever changes what is pending, enabled or its priority (the SCS, a
    // device's line) says so: the core looks at the next instruction boundary
    // whether an exception preempts.
    void exceptions_changed() {
        if (exceptions_.anything_pending()) attention(EXCEPTIONS);
    }
    // PRIMASK, BASEPRI and FAULTMASK as they are now.
    PriorityMasks masks() const;
    // The exception that preempts now, if one does.
    std::optional<unsigned> exception_due();
    // Takes the exception that preempts now, returning to the instruction at PC.
    ExceptionOutcome take_pending();
    // The core raises the exception that a fault or svc calls for, with its
    // status bits, escalated to HardFault where it cannot be taken.
    ExceptionOutcome raise_fault(const Fault& f);
    // An exception raised from outside the instruction stream (an injected
    // NMI or bus fault): `cfsr` bits are set, a fault escalates as above.
    ExceptionOutcome raise(unsigned number, uint32_t cfsr_bits);
    // The return that loading `exc_return` into PC asks for, from the
    // instruction at `at`; a pending exception that preempts the context
    // returned to is entered at once (tail-chaining).
    ExceptionOutcome exception_return(uint32_t exc_return, uint32_t at);
    // An FP instruction is about to execute at `pc`, with the FPU enabled:
    // CONTROL.FPCA is set, and a lazily reserved FP frame is saved first.
    void before_fp_instruction(uint32_t pc);
    // The SCS changed CCR, CPACR or FPCCR: the instructions that fault under
    // them (FP ones, divisions, unaligned accesses) are looked at, or no
    // longer, from the next block on. Between runs the core sees it itself.
    void system_control_changed();

    // Runs until the instruction count reaches `limit` exactly, or something
    // else stops it. wfe, yield and sev are no-ops: there are no events.
    // An exception that an observer or a device throws inside the run ends
    // it at the next block and is rethrown here; run() may then go on.
    RunResult run(uint64_t limit);
    // A run or step stops with Stop::Event at the first block boundary where
    // the instruction count is at least `instructions` (UINT64_MAX: never):
    // a device's next event, which the run loop then brings about.
    void set_event_at(uint64_t instructions) { count_.set_event(instructions); }
    // Executes exactly one instruction (for debuggers).
    RunResult step();
    // Also from a signal handler: the flag is a lock-free atomic.
    void request_stop() { attention(STOP); }
    // For code called back from inside a run: the exception ends the run and
    // run() or step() throws it (the first one only). Outside a run it is thrown at once.
    void hold_error(std::exception_ptr error);
    // Withdraws a request that the run ended before honouring (the routine returned first).
    void cancel_stop() { attention_done(STOP); }
    bool stop_requested() const { return (attention_ & STOP) != 0; }
    // Times the core entered Unicorn (uc_emu_start) since it was made: each is
    // a round trip of the run loop, far dearer than the code of a wait loop.
    uint64_t passes() const { return passes_; }

    // Executed instructions; exact also inside an access callback.
    uint64_t instructions() const { return count_.instructions(); }
    // The count at the end of the block running: no less than instructions(), and cheaper.
    uint64_t instructions_at_block_end() const { return count_.total(); }
    // The PC of the instruction making the current access (exact inside callbacks).
    uint32_t access_pc() const { return count_.access_insn(); }
    void reset_counters();
    // Null: no observer. Call outside a run.
    void set_block_observer(BlockObserver* observer);
    // Each watched instruction costs a code hook; call outside a run.
    void watch_instruction(uint32_t address, InstructionObserver& observer);
    void unwatch_instructions();

    // Whether RAM writes are recorded (ram_written, lowest_sp). Off, stores
    // and loads take Unicorn's faster paths; watchpoints work either way.
    void track_ram_writes(bool on);

    // Lowest value SP took, seen at every RAM write (the deepest stack use).
    uint32_t lowest_sp() const { return ram_writes_.lowest_sp(); }
    void reset_lowest_sp(uint32_t value) { ram_writes_.reset_lowest_sp(value); }

    // RAM writes, byte by byte, since the last clear (while tracked).
    bool ram_written(uint32_t lo, uint32_t hi) const { return ram_writes_.written(lo, hi); }  // any byte in [lo, hi)
    std::vector<std::pair<uint32_t, uint32_t>> ram_written_ranges() const { return ram_writes_.ranges(); }
    void clear_ram_writes() { ram_writes_.clear(); }

    // Cortex-M exception entry, whatever the priorities: stacks the frame on the
    // stack of the mode interrupted and continues at the vector on MSP. Not
    // entered if the core would lock up (a bad stack or vector).
    ExceptionOutcome enter_exception(unsigned number, uint32_t return_address);
    unsigned active_exception() const { return reg(Reg::XPSR) & 0x1FF; }

    // Breakpoints stop a run before the instruction at the address executes; no
    // code is written. They are Unicorn exits, which stop exactly also inside an IT
    // block, where a stop asked for by a code hook waits for the end of the block.
    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    void clear_breakpoints();
    bool breakpoint_at(uint32_t address) const;

    // Watchpoints on RAM stop a run or step before the instruction that makes a
    // matching access executes (ARM debuggers step over it themselves); the run
    // ends with Stop::Breakpoint and watch_hit() says which. False outside RAM.
    bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
    void remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
    void clear_watchpoints();
    // The watchpoint that ended the last run or step, if one did.
    const std::optional<WatchHit>& watch_hit() const { return watches_.hit(); }

    // Called by the hooks; public for the C trampolines only.
    template <bool observed>
    void on_block(uint32_t address, uint32_t size);
    void on_memory_insn(uint32_t address);
    void on_event_hint(uint32_t address, uint32_t size);
    void on_trap_insn(uint32_t address);
    // Whether a device access knows its instruction. In a block whose stack
    // accesses have no hook find_device_access() must find it first.
    bool device_access_known() const { return count_.access_known(); }
    void find_device_access(uint32_t address, bool write);
    void on_ram_access(uint32_t address, int size, bool write);
    bool on_invalid(int type, uint32_t address, int size);
    void on_interrupt(uint32_t intno);

private:
    // One slot per halfword, all zero (not decoded) from the start: calloc
    // leaves the pages of a large table to the system until code is seen there.
    class BlockTable {
    public:
        explicit BlockTable(uint32_t slots) : slots_(slots) { forget(); }
        void forget();
        BlockInfo& operator[](uint32_t i) { return table_[i]; }
        const BlockInfo& operator[](uint32_t i) const { return table_[i]; }
        BlockInfo* data() { return table_.get(); }

    private:
        struct Free {
            void operator()(BlockInfo* p) const;
        };
        uint32_t slots_;
        std::unique_ptr<BlockInfo[], Free> table_;
    };
    struct Region {
        Region(uint32_t b, uint32_t s) : base(b), size(s), bytes(s), blocks(s / 2) {}
        uint32_t base, size;
        std::vector<uint8_t> bytes;
        BlockTable blocks;
        // Offsets of the code that ran, [code_lo, code_hi), and its longest
        // block: what a write must forget lies in there.
        uint32_t code_lo = UINT32_MAX, code_hi = 0, longest = 0;
        void forget_code_bounds() {
            code_lo = UINT32_MAX;
            code_hi = longest = 0;
        }
    };
    struct CodeRange {
        uint32_t address, size;
    };

    // Memory and what was learnt of the code in it.
    Region* region_of(uint32_t address);
    const Region* region_of(uint32_t address) const;
    bool map_on_first_use(uint32_t address);
    void note_code(uint32_t address, uint32_t size);
    bool forget_code(Region& r, uint32_t address, uint32_t size);
    void forget_blocks(Region& r);
    void forget_indices();
    void unhook_code(uint32_t lo, uint32_t hi);
    void update_write_hook();
    void update_read_hook();
    void set_ram_hook(size_t& hook, bool wanted, int type, void* callback, const char* what);

    // Faults that Unicorn does not raise: the instructions that may fault
    // under the CCR and CPACR (and the FP ones while lazy stacking waits) get
    // a code hook that looks before they execute; other code pays nothing.
    struct TrapControls {
        bool fpu = false;  // CPACR gives access to CP10 and CP11
        bool fp = true;    // FP instructions: the FPU is off, or CONTROL.FPCA or FPCCR.LSPACT asks for a look
        bool divide = false;
        bool unaligned = false;
        bool operator==(const TrapControls&) const = default;
    };
    TrapControls trap_controls() const;
    bool hooks_trap(unsigned trap) const;  // whether the decoder hooks such a candidate now
    void sync_trap_controls();
    void forget_all_code();
    void forget_fp_code();
    Fault trap_at(uint32_t address, uint32_t insn, unsigned trap);
    Fault look_before(uint32_t address);  // the fault the instruction there takes, after an FP look
    unsigned looked_at() const;  // the thumb::TRAP_ classes that the controls can make fault now
    // The decoder's candidates: address and thumb::TRAP_ class, IN_IT set inside an IT block.
    struct TrapInsn {
        uint32_t address;
        unsigned trap;
    };
    static constexpr unsigned IN_IT = 0x100;
    // Records FP code, and the candidates inside IT blocks as exits; true if there are new ones.
    bool note_traps(uint32_t address, uint32_t size, const std::vector<TrapInsn>& traps);
    // A code hook cannot stop inside an IT block: an exit stops there instead,
    // where the fault is looked for, and a step lifts the exit when there is none.
    bool trap_exit_at(uint32_t pc) const { return std::binary_search(trap_exits_.begin(), trap_exits_.end(), pc); }
    Fault trap_in_it(uint32_t pc);
    std::optional<Stop> past_trap_exit(uint32_t pc);

    // Blocks: decoded the first time they run, and counted.
    BlockInfo decode_block(uint32_t address, uint32_t size, std::vector<uint32_t>& memory_insns,
                           std::vector<uint32_t>& event_hints, std::vector<TrapInsn>& trap_insns) const;
    bool hooks_access(uint16_t hw) const;
    void hooked_accesses(uint32_t address, uint32_t size, std::vector<uint32_t>& out) const;
    const BlockInfo* learn_block(uint32_t address, uint32_t size);
    // on_block's slow path: a block not seen before, a stop, a step or the budget's end.
    void enter_block(uint32_t address, uint32_t size) noexcept;
    void learn_and_count(uint32_t address, uint32_t size);
    void stop_before_block(uint32_t address, Stop why);
    void hook_insns(const std::vector<uint32_t>& addresses, void* callback);
    // The instruction making the access (also one that faulted, wherever SP is).
    void find_access(uint32_t address, bool write, bool fault);
    void watch_access(uint32_t address, int size, bool write);

    // Runs and steps.
    // One uc_emu_start from PC. False when it must start again from the same
    // place: the block was retranslated with its accesses hooked.
    bool pass(int& err);
    RunResult run_passes();
    void sync_run_exits();
    std::optional<RunResult> pass_ended(int err);
    std::optional<Stop> exit_stop();
    RunResult step_once();
    RunResult step_passes(uint32_t pc);
    RunResult finish(int err, bool stepping);
    bool ended_on(bool (*is)(uint32_t)) const;
    bool settle_watch_hit();
    // The end of a run or step: the last block reported, a held error thrown.
    RunResult ended(const RunResult& result);
    // Marks a run or step; the last block is reported however it ends.
    struct RunScope {
        explicit RunScope(Cpu& c) : cpu(c) { cpu.in_run_ = true; }
        ~RunScope();
        Cpu& cpu;
    };
    void set_exits(const std::vector<uint32_t>& exits);
    void sync_exits() { if (exits_ != breakpoints_) set_exits(breakpoints_); }
    void drop_translations_at(uint32_t address);

    // The exception rules beside the model (exceptions.cpp).
    void follow_ipsr();
    ExceptionOutcome take(unsigned number, uint32_t return_address);
    std::optional<unsigned> escalated(unsigned number, std::string& why);
    ExceptionOutcome fail_return(uint32_t exc_return, uint32_t at, unsigned number, uint32_t cfsr, std::string what);
    ExceptionOutcome tail_chain(ExceptionOutcome returned);
    bool check_exceptions();
    void reserve_fp_context(uint32_t at);
    void unstack_fp_context(uint32_t at);
    bool save_fp_context(uint32_t at);
    bool restore_fp_context(uint32_t at);
    uint32_t last_insn_address() const;

    uc_struct* uc_ = nullptr;
    ExceptionModel exceptions_;
    // Reasons for on_block to leave its fast path, in one word: a stop asked
    // for, and exceptions that changed and may preempt. The fast path itself
    // tests only the counter's gate, closed while one is set or a step runs.
    static constexpr uint8_t STOP = 1, EXCEPTIONS = 2;
    std::atomic<uint8_t> attention_ = 0;
    void attention(uint8_t reason) noexcept {
        attention_.fetch_or(reason);
        count_.close_fast_path();
    }
    void attention_done(uint8_t reason);
    void update_fast_path();
    bool wait_for_event_ = false;  // a wfe found no event: the run's stop is a sleep
    // Memory.
    struct UnmappedMmio {
        uint32_t base, size;
        MmioHandler* handler;
    };
    std::vector<UnmappedMmio> on_first_use_;
    std::vector<std::unique_ptr<Region>> regions_;
    std::vector<std::unique_ptr<MmioBinding>> bindings_;
    // The one RAM region (map_ram), where writes are tracked and watchpoints may be set.
    uint32_t ram_base_ = 0;
    uint32_t ram_size_ = 0;
    bool in_ram(uint32_t a) const { return a - ram_base_ < ram_size_; }
    RamWriteMap ram_writes_;
    bool ram_code_ = false;  // code has run from RAM: stores are looked at
    size_t block_hook_ = 0;  // the plain one, or the observed one while a block observer listens
    void set_block_hook(bool observed);
    size_t write_hook_ = 0;  // on RAM while writes are tracked or watched, or code ran from RAM
    size_t read_hook_ = 0;   // on RAM while a read or access watchpoint exists

    // Code: the flash region's block table, for on_block's fast path, and the hooks.
    BlockInfo* flash_blocks_ = nullptr;
    uint32_t flash_base_ = 0;
    uint32_t flash_size_ = 0;
    BlockInfo scratch_block_;  // a block outside every region
    std::map<uint32_t, size_t> code_hooks_;  // the code hooks of loads, stores and event hints, by address
    std::vector<uint32_t> pending_hooks_;
    std::vector<uint32_t> pending_hints_;
    std::vector<uint32_t> pending_traps_;
    TrapControls controls_;     // what the blocks decoded so far hook
    bool controls_changed_ = false;  // system_control_changed() inside a run: look at the next block
    bool controls_stop_ = false;     // and the pass stopped there for it
    std::map<uint32_t, uint32_t> fp_blocks_;  // decoded blocks with FP instructions: address, size
    std::set<uint32_t> fp_insns_;             // and those instructions
    std::optional<uint32_t> trap_stop_;       // a trap hook stopped the pass before this instruction
    std::vector<uint32_t> trap_exits_;        // sorted
    std::optional<CodeRange> retranslate_;  // to translate again with its accesses hooked
    bool hook_stack_ = false;  // stack accesses hooked too (once a watchpoint was set)
    std::vector<std::unique_ptr<WatchBinding>> watch_bindings_;
    std::vector<std::pair<uint32_t, size_t>> instruction_hooks_;  // each watched address and its hook

    BlockCounter count_{*this};
    // The last device access found in a block with unhooked stack accesses: its
    // instruction, SP during it, and the block's entry.
    uint32_t found_insn_ = 0;
    uint32_t found_sp_ = 0;
    uint64_t found_entry_ = UINT64_MAX;

    // Stops.
    std::vector<uint32_t> breakpoints_;
    std::vector<uint32_t> exits_;  // Unicorn's exits now: the breakpoints, or a step's end
    bool exits_enabled_ = false;
    Watchpoints watches_{*this};
    bool stepping_ = false;
    bool step_entered_ = false;  // the stepped instruction's block has been entered
    static_assert(std::atomic<uint8_t>::is_always_lock_free, "request_stop() must be async-signal-safe");
    uint64_t passes_ = 0;
    std::optional<Stop> why_;             // why a hook ended the pass; none: an exit or wfi did
    std::optional<uint32_t> block_stop_;  // a block hook stopped the pass before this block ran
    Fault pending_fault_;
    bool in_run_ = false;
    std::exception_ptr held_error_;
    std::optional<RunResult> deferred_;  // what the run that threw came to
};

const char* fault_name(FaultKind k);

}  // namespace efr32
