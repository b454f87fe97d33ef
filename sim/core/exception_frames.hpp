// Cortex-M exception frames: the basic frame (r0-r3, r12, lr, the return
// address and xPSR, eight words) and the extended one that adds s0-s15 and
// FPSCR (26 words), pushed below a stack pointer and popped from one. Which
// stack, and what the frame means, is the exception rules' business (Cpu).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace efr32 {

class Cpu;
class RamWriteMap;

class ExceptionFrames {
public:
    static constexpr uint32_t BASIC_BYTES = 32;
    static constexpr uint32_t EXTENDED_BYTES = 104;
    static constexpr uint32_t FP_OFFSET = 32;    // s0 in an extended frame
    static constexpr uint32_t XPSR_REALIGNED = 1u << 9;  // the frame sits 4 bytes below an 8-byte aligned SP

    // The frame's stores count as RAM writes when `writes` tracks them.
    ExceptionFrames(Cpu& cpu, RamWriteMap& writes) : cpu_(cpu), writes_(writes) {}

    struct Shape {
        bool extended = false;  // room for the FP context
        bool align8 = true;     // CCR.STKALIGN
    };
    // The frame's address below `sp`.
    static uint32_t place(uint32_t sp, Shape shape);
    // Stacks the core registers in the frame below `sp` (the FP words are the
    // caller's); false when it does not fit in RAM, with why in `why`.
    bool push(uint32_t sp, uint32_t return_address, Shape shape, std::string& why);

    struct Popped {
        uint32_t sp;    // above the frame, its padding undone
        uint32_t pc;
        uint32_t xpsr;  // as stacked, bit 9 cleared
    };
    // Restores r0-r3, r12 and lr from the frame at `frame`; none when it cannot be read.
    std::optional<Popped> pop(uint32_t frame, bool extended);

    // The handler of exception `number` in the table at `vtor`, or none when
    // its vector is no Thumb address.
    std::optional<uint32_t> handler(unsigned number, uint32_t vtor, std::string& why) const;

private:
    Cpu& cpu_;
    RamWriteMap& writes_;
};

}  // namespace efr32
