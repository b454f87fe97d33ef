#include "efr32sim/views/block_tally.hpp"

#include <algorithm>

#include "branch_decode.hpp"
#include "efr32sim/board/simulator.hpp"

namespace efr32::views {

BlockTally::BlockTally(const Simulator& sim) : sim_(sim) {}

void BlockTally::size_slots() {
    sized_ = true;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const Section& s : sim_.image().sections())
        if (s.alloc && s.exec && s.size != 0) {
            lo = std::min(lo, s.address);
            hi = std::max(hi, s.address + s.size);
        }
    if (lo < hi) {
        base_ = lo & ~1u;
        slots_.resize((hi - base_ + 1) / 2);
    }
}

const uint8_t* BlockTally::code(uint32_t address, uint32_t size) const {
    return sim_.cpu().host_pointer(address, size);
}

BlockRun BlockTally::decode(uint32_t address, uint32_t instructions) const {
    BlockRun b;
    b.instructions = instructions;
    uint32_t pc = address;
    for (uint32_t i = 0; i < instructions; ++i) {
        const uint8_t* p = code(pc, 2);
        if (p == nullptr) break;
        const Insn insn = decode_at(pc, p, code(pc, 4) != nullptr ? 4 : 2);
        b.last = pc;
        b.flow = static_cast<uint8_t>(insn.flow);
        b.target = insn.target;
        pc += insn.length;
        b.next = pc;
    }
    return b;
}

const BlockRun& BlockTally::ran(uint32_t address, uint32_t instructions) {
    // Sized at the first block, so that a tally may be made before the image is loaded.
    if (!sized_) [[unlikely]] size_slots();
    total_ += instructions;
    if (previous_ != nullptr) {
        // Which way the branch that ended the last block went.
        if (address == previous_->target)
            ++previous_->taken;
        else if (address == previous_->next)
            ++previous_->not_taken;
        previous_ = nullptr;
    }
    BlockRun* b = nullptr;
    const uint32_t slot = (address - base_) / 2;
    if (slot < slots_.size() && (slots_[slot].instructions == instructions || slots_[slot].instructions == 0)) {
        b = &slots_[slot];
    } else {
        const uint64_t key = (uint64_t{address} << 32) | instructions;
        auto it = others_.find(key);
        if (it == others_.end()) it = others_.emplace(key, BlockRun{}).first;
        b = &it->second;
    }
    if (b->instructions == 0) *b = decode(address, instructions);
    ++b->count;
    if (b->flow == static_cast<uint8_t>(Flow::CondBranch)) previous_ = b;
    return *b;
}

void BlockTally::for_each(const std::function<void(uint32_t, const BlockRun&)>& visit) const {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].count != 0) visit(base_ + static_cast<uint32_t>(2 * i), slots_[i]);
    for (const auto& [key, b] : others_) visit(static_cast<uint32_t>(key >> 32), b);
}

std::unordered_map<uint32_t, uint64_t> BlockTally::instruction_counts() const {
    std::unordered_map<uint32_t, uint64_t> counts;
    for_each([&](uint32_t address, const BlockRun& b) {
        uint32_t pc = address;
        for (uint32_t i = 0; i < b.instructions; ++i) {
            const uint8_t* p = code(pc, 2);
            if (p == nullptr) break;
            counts[pc] += b.count;
            pc += decode_at(pc, p, code(pc, 4) != nullptr ? 4 : 2).length;
        }
    });
    return counts;
}

}  // namespace efr32::views
