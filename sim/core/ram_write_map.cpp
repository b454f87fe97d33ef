/*
 * Keeps one bit per RAM byte to record which bytes were written, along with the lowest stack
 * pointer seen at a write. cover() must size the bitmap before record() marks bytes in it.
 * written() and ranges() answer through two scans that skip through the bitmap 64 bytes at a time.
 */
#include "efr32sim/core/ram_write_map.hpp"

#include <algorithm>

namespace efr32 {

void RamWriteMap::cover(uint32_t base, uint32_t size) {
    bits_.assign((size + 63) / 64, 0);
    base_ = base;
    size_ = size;
}

void RamWriteMap::record(uint32_t address, uint32_t size, uint32_t sp) {
    // An address below base_ wraps to a huge offset, so the b < size_ test drops it.
    const uint32_t off = address - base_;
    for (uint32_t b = off; b < off + size && b < size_; ++b) bits_[b / 64] |= uint64_t{1} << (b % 64);
    // During a push the write lands below the SP that is about to be written back.
    uint32_t low = sp;
    if (address < sp && sp - address <= 64) low = address;
    lowest_sp_ = std::min(lowest_sp_, low);
}

// The first RAM byte written in [from, to), as an offset into RAM; `to` if none.
uint32_t RamWriteMap::next_written(uint32_t from, uint32_t to) const {
    while (from < to) {
        const uint64_t word = bits_[from / 64] >> (from % 64);
        if (word != 0) return std::min(to, from + static_cast<uint32_t>(__builtin_ctzll(word)));
        from = (from / 64 + 1) * 64;
    }
    return to;
}

uint32_t RamWriteMap::next_unwritten(uint32_t from, uint32_t to) const {
    while (from < to) {
        // Inverting before the shift matters: the zeros shifted in at the top then mean "nothing
        // found here", not unwritten bytes.
        const uint64_t word = ~bits_[from / 64] >> (from % 64);
        if (word != 0) return std::min(to, from + static_cast<uint32_t>(__builtin_ctzll(word)));
        from = (from / 64 + 1) * 64;
    }
    return to;
}

bool RamWriteMap::written(uint32_t lo, uint32_t hi) const {
    lo = std::max(lo, base_);
    hi = std::min(hi, base_ + size_);
    if (lo >= hi) return false;
    return next_written(lo - base_, hi - base_) < hi - base_;
}

std::vector<std::pair<uint32_t, uint32_t>> RamWriteMap::ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t b = next_written(0, size_); b < size_; b = next_written(b, size_)) {
        const uint32_t end = next_unwritten(b, size_);
        out.emplace_back(base_ + b, base_ + end);
        b = end;
    }
    return out;
}

// Only the bits go; base_, size_ and lowest_sp_ keep their values.
void RamWriteMap::clear() { std::fill(bits_.begin(), bits_.end(), 0); }

}  // namespace efr32
