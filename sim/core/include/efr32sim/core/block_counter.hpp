// Exact instruction counts from Unicorn's block hook: a block is counted
// whole as it is entered, against the run's budget, and a count asked for
// inside it (by a device access, a fault, a watchpoint) is the place of the
// instruction making the access. The block hook is the hot path: fits_fast()
// and enter() stay inline.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace efr32 {

class Cpu;

// What the core learnt of a block of code the first time it ran (32 bytes:
// a shift from its slot's number to its place in the table).
struct BlockInfo {
    // The block's size, with bit 0 set (sizes are even) when the block hook
    // leaves its fast path for it each time it runs: one comparison with the
    // size Unicorn reports says both. 0: not decoded yet.
    uint32_t key = 0;
    uint32_t count = 0;  // instructions in the block
    uint32_t size() const { return key & ~1u; }
    uint32_t address = 0;
    // The counter's access instruction as the block starts: the block's one
    // load or store that may reach a device, which needs no code hook (the
    // block hook knows its PC), else the block's start; bit 0 set when stack
    // accesses without a hook may reach a device too.
    uint32_t access = 0;
    // Bit n set where halfword n is the second half of a 32-bit instruction,
    // over the block's first MAPPED halfwords: an instruction's place in the
    // block is its halfword offset less the 32-bit instructions before it,
    // with no walk over the code.
    static constexpr uint32_t MAPPED = 64;
    uint64_t wide = 0;
    uint32_t last = 0;   // the last instruction (both halfwords of a 32-bit one)
    // Why the block hook leaves its fast path each time the block runs.
    static constexpr uint8_t SELF_LOOP = 1;      // a branch to itself: a trap
    static constexpr uint8_t CHANGES_MASKS = 2;  // ends in cpsie, msr PRIMASK...: look for a pending exception after it
    uint8_t slow = 0;
};
static_assert(sizeof(BlockInfo) == 32);

// Told of each block that ran and how many of its instructions counted (all of
// them, or those before a stop or fault), once that is known: when the next
// block starts, or when the run or step ends. The counts add up to instructions().
// block_ran() must not throw (the core's callbacks cannot pass an exception
// on): an observer that may is told through one that holds what it throws.
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    // `next`: the block the core went on to in the same run, or RUN_ENDED
    // (the run or step ended after this block, or inside it).
    virtual void block_ran(uint32_t address, uint32_t instructions, uint32_t next) = 0;
    static constexpr uint32_t RUN_ENDED = 1;  // odd: no block starts there
};

class BlockCounter {
public:
    // The code is read through `cpu`.
    explicit BlockCounter(Cpu& cpu) : cpu_(cpu) {}

    // Executed instructions; exact also inside an access callback.
    uint64_t instructions() const {
        const uint32_t offset = access_insn() - block_->address;
        if (offset >= block_->size()) return total_;
        return block_base_ + index_at(offset);
    }
    // Every instruction of the blocks entered.
    uint64_t total() const { return total_; }
    void set_total(uint64_t total) { total_ = total; }
    uint64_t limit() const { return limit_; }
    void set_limit(uint64_t limit) {
        limit_ = limit;
        update_gate();
    }
    // The count at which a device has something due (a timer's expiry): the
    // run stops at the first block boundary from there, not exactly.
    uint64_t event() const { return event_; }
    void set_event(uint64_t at) {
        event_ = at;
        update_gate();
    }
    // Whether the block runs whole within the budget and before the event.
    bool fits(const BlockInfo& info) const { return total_ + info.count <= soft_limit(); }
    bool within_budget(const BlockInfo& info) const { return total_ + info.count <= limit_; }
    // The same while the fast path is open, and false while it is closed:
    // the block hook's one test of the count.
    bool fits_fast(const BlockInfo& info) const {
        const uint64_t gate = gate_.load(std::memory_order_relaxed);  // first: the block's loads then serve enter() too
        return total_ + info.count <= gate;
    }
    // Closed, every block takes the slow path: a stop, an exception or a step
    // waits there. Closing is async-signal-safe (a signal's stop).
    void close_fast_path() noexcept {
        open_ = false;
        gate_ = 0;
    }
    void open_fast_path() {
        open_ = true;
        update_gate();
    }

    // Counts the block; `info` stays put until the block has ended or
    // keep_block() was called.
    void enter(const BlockInfo& info) {
        count_in(info);
        // Last, so that the fast path keeps nothing across the call.
        if (observer_ != nullptr) [[unlikely]] report_block(info.address, block_base_);
    }
    // The same where the caller knows whether an observer is there: the
    // block hooks, one for a run observed and one for a run not.
    void enter_unobserved(const BlockInfo& info) { count_in(info); }
    void enter_observed(const BlockInfo& info) {
        count_in(info);
        report_block(info.address, block_base_);
    }
    bool observed() const { return observer_ != nullptr; }
    // The block entered last ran to its end, or the total was set since: it is exact.
    void block_ended() {
        keep_block();
        own_.key = 0;
    }
    // What was learnt of the block entered last is about to be forgotten
    // (its code rewritten, or all code decoded anew): the counter keeps a copy.
    void keep_block() {
        own_ = *block_;
        block_ = &own_;
    }
    uint32_t block_address() const { return block_->address; }
    uint32_t block_size() const { return block_->size(); }
    uint64_t block_entry() const { return block_base_; }  // the total as it was entered
    // The block entered last ran only up to `pc` (when `pc` is in it).
    void settle_at(uint32_t pc);

    // The budget ends at the block at `address` or inside it; inside, the run
    // goes on to an exit at the instruction where it is spent.
    void budget_ends_at(uint32_t address);
    const std::optional<uint32_t>& budget_exit() const { return budget_exit_; }
    void clear_budget_exit() { budget_exit_.reset(); }

    // The instruction making the current access. Bit 0 of the record is set
    // while a device access in a block whose stack accesses have no hook must
    // be found first (found_access()).
    uint32_t access_insn() const { return access_ & ~1u; }
    bool access_known() const { return (access_ & 1) == 0; }
    bool access_in_block() const { return access_insn() - block_->address < block_->size(); }
    void hooked_access(uint32_t pc) { access_ = pc | (access_ & 1); }
    void found_access(uint32_t pc) { access_ = pc | 1; }

    // Null: no observer. The core's block hooks call enter_observed() or
    // enter_unobserved() as it says; enter() tests it.
    void set_observer(BlockObserver* observer) { observer_ = observer; }
    void flush_block() noexcept { flush_until(total_); }  // reports the block entered last
    void reset();

private:
    // The place in the block entered last of the instruction at `offset` in it.
    unsigned index_at(uint32_t offset) const {
        if (offset / 2 >= BlockInfo::MAPPED) [[unlikely]] return index_in_block(block_->address + offset);
        // Few instructions are 32-bit ones: a bit at a time costs less than a popcount call.
        unsigned index = offset / 2;
        for (uint64_t w = block_->wide & ((uint64_t{1} << offset / 2) - 1); w != 0; w &= w - 1) --index;
        return index;
    }
    unsigned index_in_block(uint32_t pc) const;  // walks the block's code
    void count_in(const BlockInfo& info) {
        access_ = info.access;
        block_ = &info;
        block_base_ = total_;
        total_ += info.count;
    }
    uint64_t soft_limit() const { return limit_ < event_ ? limit_ : event_; }
    void update_gate() {
        gate_ = open_ ? soft_limit() : 0;
        if (!open_) gate_ = 0;  // closed by a signal meanwhile
    }
    uint32_t address_of_insn(uint32_t block, unsigned index) const;
    // The block entered just now, at total `base`. Its call of the observer
    // (which never throws) is a tail call.
    void report_block(uint32_t entered, uint64_t base);
    void flush_until(uint64_t total) noexcept;

    Cpu& cpu_;
    // What enter() stores, no two 64-bit ones side by side: each stays one
    // plain store (side by side the compiler pairs them in a vector register).
    uint64_t total_ = 0;
    uint32_t access_ = 0;
    uint64_t block_base_ = 0;
    const BlockInfo* block_ = &own_;  // the block entered last
    BlockInfo own_;  // a copy of it once it ended (its size 0) or was forgotten
    // fits_fast()'s bound: the lesser of the two while the fast path is open, else 0.
    std::atomic<uint64_t> gate_ = 0;
    std::atomic<bool> open_ = true;
    uint64_t limit_ = 0;
    uint64_t event_ = UINT64_MAX;
    std::optional<uint32_t> budget_exit_;  // the budget ends inside a block, before this instruction

    BlockObserver* observer_ = nullptr;
    // The block entered and not yet reported, and total_ as it was entered:
    // NOTHING_PENDING when none is, which no total passes (one test, no flag).
    static constexpr uint64_t NOTHING_PENDING = UINT64_MAX;
    uint32_t observed_address_ = 0;
    uint64_t observed_base_ = NOTHING_PENDING;
};

}  // namespace efr32
