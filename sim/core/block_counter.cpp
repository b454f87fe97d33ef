#include "efr32sim/core/block_counter.hpp"

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32 {

void BlockCounter::settle_at(uint32_t pc) {
    // The block was counted whole when it was entered.
    if (pc - block_address() < block_size()) total_ = block_base_ + index_at(pc - block_address());
    block_ended();  // the settled total_ holds, whatever access came before pc
}

void BlockCounter::budget_ends_at(uint32_t address) {
    if (total_ < limit_) budget_exit_ = address_of_insn(address, static_cast<unsigned>(limit_ - total_));
}

uint32_t BlockCounter::address_of_insn(uint32_t block, unsigned index) const {
    const uint8_t* p = cpu_.host_pointer(block, 4 * index);
    uint32_t off = 0;
    for (unsigned i = 0; i < index && p != nullptr; ++i) off += thumb::length(thumb::halfword(p + off));
    return block + off;
}

unsigned BlockCounter::index_in_block(uint32_t pc) const {
    const uint32_t block = block_address(), size = block_size();
    if (pc - block >= size) return 0;
    const uint8_t* p = cpu_.host_pointer(block, size);
    if (p == nullptr) return 0;
    unsigned n = 0;
    for (uint32_t off = 0; block + off < pc; ++n) off += thumb::length(thumb::halfword(p + off));
    return n;
}

void BlockCounter::report_block(uint32_t entered, uint64_t base) {
    // The block before ran up to this one's entry (unless the total was pulled
    // back into it, which the next test excludes); the new one waits for its end.
    const uint32_t before = observed_address_;
    const uint64_t before_base = observed_base_;
    observed_address_ = entered;
    observed_base_ = base;
    if (base > before_base) [[likely]] observer_->block_ran(before, static_cast<uint32_t>(base - before_base), entered);
}

void BlockCounter::flush_until(uint64_t total) noexcept {
    const uint64_t base = observed_base_;
    observed_base_ = NOTHING_PENDING;
    // A step, a fault or a watchpoint may have pulled the total back into the block.
    if (total > base && observer_ != nullptr)
        observer_->block_ran(observed_address_, static_cast<uint32_t>(total - base), BlockObserver::RUN_ENDED);
}

void BlockCounter::reset() {
    total_ = block_base_ = 0;
    own_ = {};
    block_ = &own_;
    access_ = 0;
    observed_base_ = NOTHING_PENDING;
}

}  // namespace efr32
