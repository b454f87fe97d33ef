// How often each block ran, counted as the core reports it (start address
// and instructions run), with the way each conditional branch at a block's
// end went. The coverage and profile writers build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "efr32sim/core/thumb.hpp"
#include "efr32sim/views/counting_guard.hpp"

namespace efr32 {
class Simulator;
}

namespace efr32::views {

struct BlockRun {
    uint32_t instructions = 0;  // 0: an empty slot
    uint8_t flow = 0;           // Flow of the last instruction run
    uint32_t last = 0;          // address of the last instruction run
    uint32_t target = 0;        // a conditional branch's destination
    uint32_t next = 0;          // the address after the last instruction run
    uint64_t count = 0;
    uint64_t taken = 0;      // the branch went to its target
    uint64_t not_taken = 0;  // it fell through
};

// The way a conditional branch went when the core stopped before the next
// block ran (at a branch to itself, say, which the simulator never runs).
struct WayTaken {
    uint32_t branch;  // the branch's address
    bool taken;       // to its target, else it fell through
};

class BlockTally {
public:
    explicit BlockTally(const Simulator& sim);

    // What ran() keeps beside each block's runs: which way branches went (for
    // way_pending() too), or the total of instructions (for total()). Each
    // view asks for the one it needs: a block costs a few instructions less.
    enum class Keeps { Ways, Total };
    // Counts one run of a block; the returned record stays valid until the next call.
    // Inline, for the common block: one seen before, in the image's first range of code.
    template <Keeps keeps = Keeps::Ways>
    const BlockRun& ran(uint32_t address, uint32_t instructions) {
        constexpr bool ways = keeps == Keeps::Ways;
        if (!ways) total_ += instructions;
        if (ways && previous_ != nullptr) went_to(address);
        const uint32_t i = (address - first_base_) / 2;
        if (i < first_slots_ && first_runs_[i].instructions == instructions) [[likely]]
            return counted<ways>(first_runs_[i]);
        return first_counted(address, instructions, ways);  // a tail call: the common path saves no register
    }

    // The record of a block seen before in the image's first range of code,
    // uncounted, else null (ran() counts that one): for a view that looks at
    // the record before it counts the run with count().
    BlockRun* seen(uint32_t address, uint32_t instructions) const {
        const uint32_t i = (address - first_base_) / 2;
        return i < first_slots_ && first_runs_[i].instructions == instructions ? &first_runs_[i] : nullptr;
    }
    void count(BlockRun& b) {  // with Keeps::Total
        total_ += b.instructions;
        ++b.count;
    }

    // Every block seen, with its start address.
    void for_each(const std::function<void(uint32_t address, const BlockRun&)>& visit) const;
    // How often each instruction ran, by address.
    std::unordered_map<uint32_t, uint64_t> instruction_counts() const;
    // The branch that ended the last block, when the core now stands where it
    // leads: the next block has not run, so ran() has not counted its way yet.
    std::optional<WayTaken> way_pending() const;
    // The bytes of code at an address, or null.
    const uint8_t* code(uint32_t address, uint32_t size) const;
    uint64_t total() const { return total_; }  // of runs counted with Keeps::Total
    // Slots of the tables, one per halfword of the image's code.
    size_t slots() const;
    // Throws std::runtime_error naming `path` if the tally ran out of memory: its counts are short.
    void check(const std::string& path, const char* view) const { guard_.check(path, view); }

private:
    struct Free {
        void operator()(BlockRun* p) const;
    };
    // One executable range of the image: zeroed pages, left to the system until a block there runs.
    struct Table {
        uint32_t base;
        uint32_t slots;
        std::unique_ptr<BlockRun[], Free> runs;
    };
    static constexpr uint8_t COND_BRANCH = static_cast<uint8_t>(thumb::Flow::CondBranch);
    template <bool ways>
    BlockRun& counted(BlockRun& b) {
        ++b.count;
        if (ways) previous_ = b.flow == COND_BRANCH ? &b : nullptr;
        return b;
    }
    // Which way the branch that ended the last block went.
    void went_to(uint32_t address) {
        if (address == previous_->target)
            ++previous_->taken;
        else if (address == previous_->next)
            ++previous_->not_taken;
    }
    // A block not seen before, in another range or outside the code, or cut short.
    BlockRun* first_run(uint32_t address, uint32_t instructions);
    BlockRun& first_counted(uint32_t address, uint32_t instructions, bool ways);
    BlockRun decode(uint32_t address, uint32_t instructions) const;
    void make_tables();
    BlockRun* slot(uint32_t address, uint32_t instructions);
    BlockRun* other(uint32_t address, uint32_t instructions);

    const Simulator& sim_;
    bool sized_ = false;
    std::vector<Table> tables_;  // by address
    // The first table's, for the inline path: no slots until the tables are made.
    uint32_t first_base_ = 0;
    uint32_t first_slots_ = 0;
    BlockRun* first_runs_ = nullptr;
    std::unordered_map<uint64_t, BlockRun> others_;  // outside the code, or a block cut short
    BlockRun* previous_ = nullptr;  // ended in a conditional branch, waiting for the next block
    uint64_t total_ = 0;
    BlockRun spare_;  // where a block goes that no memory was left for
    CountingGuard guard_;
};

}  // namespace efr32::views
