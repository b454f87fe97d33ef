// How often each block ran, counted as the core reports it (start address
// and instructions run), with the way each conditional branch at a block's
// end went. The coverage and profile writers build on it.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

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

class BlockTally {
public:
    explicit BlockTally(const Simulator& sim);

    // Counts one run of a block; the returned record stays valid until the next call.
    const BlockRun& ran(uint32_t address, uint32_t instructions);

    // Every block seen, with its start address.
    void for_each(const std::function<void(uint32_t address, const BlockRun&)>& visit) const;
    // How often each instruction ran, by address.
    std::unordered_map<uint32_t, uint64_t> instruction_counts() const;
    // The bytes of code at an address, or null.
    const uint8_t* code(uint32_t address, uint32_t size) const;
    uint64_t total() const { return total_; }

private:
    BlockRun decode(uint32_t address, uint32_t instructions) const;
    void size_slots();

    const Simulator& sim_;
    uint32_t base_ = 0;  // the slots cover the image's code, one per halfword
    bool sized_ = false;
    std::vector<BlockRun> slots_;
    std::unordered_map<uint64_t, BlockRun> others_;  // outside the code, or a block cut short
    BlockRun* previous_ = nullptr;  // ended in a conditional branch, waiting for the next block
    uint64_t total_ = 0;
};

}  // namespace efr32::views
