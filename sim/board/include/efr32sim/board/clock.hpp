// Virtual time. One executed instruction is one cycle of the 19 MHz HFRCO;
// while the firmware polls a flag that only time can change, the clock jumps.
#pragma once

#include <cstdint>
#include <functional>

namespace efr32 {

class Clock {
public:
    using Counter = std::function<uint64_t()>;

    explicit Clock(Counter instructions) : instructions_(std::move(instructions)) {}

    uint64_t now() const { return instructions_() + skipped_; }
    // Let virtual time pass without executing anything (the core idles in a poll loop).
    void skip_to(uint64_t cycle) {
        const uint64_t t = now();
        if (cycle > t) skipped_ += cycle - t;
    }
    uint64_t skipped() const { return skipped_; }
    void reset() { skipped_ = 0; }

private:
    Counter instructions_;
    uint64_t skipped_ = 0;
};

}  // namespace efr32
