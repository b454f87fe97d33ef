// Which RAM bytes were written, and how deep the stack went: what the tests
// and the board ask of a run after it, kept one bit per byte.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace efr32 {

class RamWriteMap {
public:
    void cover(uint32_t base, uint32_t size);
    // Off, nothing is recorded (and the core may skip its write hook).
    bool tracking() const { return tracking_; }
    void set_tracking(bool on) { tracking_ = on; }

    // A write of `size` bytes at `address` while SP was `sp`.
    void record(uint32_t address, uint32_t size, uint32_t sp);
    bool written(uint32_t lo, uint32_t hi) const;  // any byte in [lo, hi)
    std::vector<std::pair<uint32_t, uint32_t>> ranges() const;
    void clear();

    uint32_t lowest_sp() const { return lowest_sp_; }
    void reset_lowest_sp(uint32_t value) { lowest_sp_ = value; }

private:
    uint32_t next_written(uint32_t from, uint32_t to) const;
    uint32_t next_unwritten(uint32_t from, uint32_t to) const;

    bool tracking_ = true;
    uint32_t base_ = 0, size_ = 0;
    std::vector<uint64_t> bits_;       // one bit per RAM byte, 64 to a word
    uint32_t lowest_sp_ = UINT32_MAX;  // above any address: no stack use seen yet
};

}  // namespace efr32
