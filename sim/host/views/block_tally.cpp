/*
 * Counts how often blocks of instructions run and turns that into counts for each instruction. A
 * block is known by its start address and its number of instructions. Blocks in the image's code
 * get a table slot per halfword; those elsewhere, or of a second length at the same start, go to a
 * map. first_run() finds or makes the record and decodes it once, and first_counted() then has it
 * counted. The tables are sized at the first block, so the image must be loaded by then.
 */
#include "efr32sim/views/block_tally.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32::views {

BlockTally::BlockTally(const Simulator& sim) : sim_(sim) {}

// The tables come from calloc, so they must go back through free and not delete[].
void BlockTally::Free::operator()(BlockRun* p) const { std::free(p); }

namespace {

// The image's code: each executable section with contents, within the memory
// it starts in (a header may claim more), overlapping ranges joined. A
// NOLOAD reservation holds no code of the image; what runs there is counted
// block by block.
std::vector<std::pair<uint32_t, uint32_t>> code_ranges(const ElfImage& image) {
    constexpr std::pair<uint32_t, uint32_t> MEMORY[] = {{FLASH_BASE, FLASH_SIZE}, {RAM_BASE, RAM_SIZE}};
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const Section& s : image.sections()) {
        if (!s.alloc || !s.exec || s.nobits || s.size == 0) continue;
        // The subtraction is unsigned: an address below base wraps to a huge number and fails the
        // same test as one past the end. The end is worked out in 64 bits because address plus
        // size may pass 2^32.
        for (const auto& [base, size] : MEMORY)
            if (s.address - base < size)
                ranges.emplace_back(s.address, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.address} + s.size,
                                                                                          uint64_t{base} + size)));
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> joined;
    for (const auto& r : ranges) {
        // Sorted by start, a range can only meet the last one joined. [0,8), [6,10) and [10,12)
        // become [0,12); max keeps the end when one range lies inside another.
        if (!joined.empty() && r.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, r.second);
        else
            joined.push_back(r);
    }
    return joined;
}

}  // namespace

void BlockTally::make_tables() {
    // Set before anything can throw, so a failed allocation is not tried again at each block.
    sized_ = true;
    for (const auto& [lo, hi] : code_ranges(sim_.image())) {
        const uint32_t slots = (hi - lo + 1) / 2;
        auto* runs = static_cast<BlockRun*>(std::calloc(slots, sizeof(BlockRun)));
        if (runs == nullptr) throw std::bad_alloc();
        tables_.push_back({lo, slots, std::unique_ptr<BlockRun[], Free>(runs)});
    }
    if (!tables_.empty()) {
        first_base_ = tables_.front().base;
        first_slots_ = tables_.front().slots;
        first_runs_ = tables_.front().runs.get();
    }
}

size_t BlockTally::slots() const {
    size_t n = 0;
    for (const Table& t : tables_) n += t.slots;
    return n;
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
        const thumb::Insn insn = thumb::decode_at(pc, p, code(pc, 4) != nullptr ? 4 : 2);
        b.last = pc;
        b.flow = static_cast<uint8_t>(insn.flow);
        b.target = insn.target;
        pc += insn.length;
        b.next = pc;
    }
    return b;
}

BlockRun* BlockTally::slot(uint32_t address, uint32_t instructions) {
    for (Table& t : tables_) {
        const uint32_t i = (address - t.base) / 2;
        if (i >= t.slots) continue;
        BlockRun& b = t.runs[i];
        // The first block to use a slot fixes its length; another length at the same address goes
        // to other().
        if (b.instructions == instructions || b.instructions == 0) return &b;
        break;
    }
    return nullptr;
}

// A block outside the tables, or one cut short. Should memory run out, the
// tally goes on in a spare record and says so when it is written.
__attribute__((noinline)) BlockRun* BlockTally::other(uint32_t address, uint32_t instructions) {
    BlockRun* b = nullptr;
    guard_([&] { b = &others_.try_emplace((uint64_t{address} << 32) | instructions).first->second; });
    if (b != nullptr) return b;
    // Cleared on each use, so counts of different blocks do not mix.
    spare_ = {};
    return &spare_;
}

__attribute__((noinline)) BlockRun* BlockTally::first_run(uint32_t address, uint32_t instructions) {
    // Sized at the first block, so that a tally may be made before the image is loaded.
    if (!sized_) guard_([this] { make_tables(); });
    BlockRun* b = slot(address, instructions);
    if (b == nullptr) b = other(address, instructions);
    if (b->instructions == 0) *b = decode(address, instructions);
    return b;
}

__attribute__((noinline)) BlockRun& BlockTally::first_counted(uint32_t address, uint32_t instructions, bool ways) {
    BlockRun& b = *first_run(address, instructions);
    return ways ? counted<true>(b) : counted<false>(b);
}

std::optional<WayTaken> BlockTally::way_pending() const {
    if (previous_ == nullptr) return std::nullopt;
    const uint32_t pc = sim_.cpu().reg(Reg::PC) & ~1u;
    // The core's present address tells which way the last block's branch went. Anywhere else, the
    // way is unknown and nothing is returned.
    if (pc == previous_->target) return WayTaken{previous_->last, true};
    if (pc == previous_->next) return WayTaken{previous_->last, false};
    return std::nullopt;
}

void BlockTally::for_each(const std::function<void(uint32_t, const BlockRun&)>& visit) const {
    for (const Table& t : tables_)
        for (uint32_t i = 0; i < t.slots; ++i)
            if (t.runs[i].count != 0) visit(t.base + 2 * i, t.runs[i]);
    for (const auto& [key, b] : others_) visit(static_cast<uint32_t>(key >> 32), b);
}

std::unordered_map<uint32_t, uint64_t> BlockTally::instruction_counts() const {
    std::unordered_map<uint32_t, uint64_t> counts;
    for_each([&](uint32_t address, const BlockRun& b) {
        uint32_t pc = address;
        for (uint32_t i = 0; i < b.instructions; ++i) {
            const uint8_t* p = code(pc, 2);
            if (p == nullptr) break;
            // Blocks may overlap, so counts add up: a block covering 0x102 run 5 times and one
            // starting there run twice give it 7.
            counts[pc] += b.count;
            pc += thumb::decode_at(pc, p, code(pc, 4) != nullptr ? 4 : 2).length;
        }
    });
    return counts;
}

}  // namespace efr32::views
