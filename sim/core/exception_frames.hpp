// Cortex-M exception entry and return with the basic frame: r0-r3, r12, lr,
// the return address and xPSR, eight words on the stack in use, realigned to
// 8 bytes. The core's registers and memory are all it uses, so that a fuller
// model (priorities, two stacks, FP frames) can take its place behind Cpu's
// enter_exception and return_from_exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace efr32 {

class Cpu;
class RamWriteMap;

class ExceptionFrames {
public:
    static constexpr uint32_t FRAME_BYTES = 32;

    // The frame's stores count as RAM writes when `writes` tracks them.
    ExceptionFrames(Cpu& cpu, RamWriteMap& writes) : cpu_(cpu), writes_(writes) {}

    // Stacks the frame and continues at the vector. False if the core would
    // lock up (bad stack or vector), with why in `why`.
    bool enter(unsigned number, uint32_t return_address, std::string* why);
    // Reads the frame at `sp` into `words` and restores all it holds but PC,
    // which the caller sets from words[6]; false if it cannot be read.
    bool unstack(uint32_t sp, uint32_t (&words)[8]);

private:
    // The frame's address, or none when it does not fit in RAM.
    std::optional<uint32_t> stack(uint32_t return_address, std::string* why);
    // The handler of exception `number`, or none when its vector is no Thumb address.
    std::optional<uint32_t> handler(unsigned number, std::string* why) const;

    Cpu& cpu_;
    RamWriteMap& writes_;
};

}  // namespace efr32
