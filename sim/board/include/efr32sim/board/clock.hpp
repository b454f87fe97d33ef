// Virtual time. One executed instruction is one cycle of the 19 MHz HFRCO;
// while the firmware polls a flag that only time can change, the clock jumps.
#pragma once

#include <cstdint>

#include "efr32sim/core/cpu.hpp"

namespace efr32 {

class Clock {
public:
    // Time counts the core's instructions; without a core (a device alone
    // under test) only the time let pass.
    explicit Clock(const Cpu* cpu = nullptr) : cpu_(cpu) {}

    // Read at every device access: the core's count is read inline.
    uint64_t now() const { return (cpu_ != nullptr ? cpu_->instructions() : 0) + skipped_; }
    // No earlier than now(), and cheaper: what a device asks first when all it
    // needs to know is that its next event is not due yet.
    uint64_t now_at_most() const { return (cpu_ != nullptr ? cpu_->instructions_at_block_end() : 0) + skipped_; }
    // Let virtual time pass without executing anything (the core idles in a poll loop).
    void skip_to(uint64_t cycle) {
        const uint64_t t = now();
        if (cycle > t) skipped_ += cycle - t;
    }
    uint64_t skipped() const { return skipped_; }
    void reset() { skipped_ = 0; }

private:
    const Cpu* cpu_;
    uint64_t skipped_ = 0;
};

}  // namespace efr32
