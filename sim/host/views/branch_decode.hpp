// The few Thumb-2 instruction classes the views care about: calls, returns,
// and conditional branches with their targets. Everything else is "plain".
#pragma once

#include <cstdint>
#include <cstring>

namespace efr32::views {

enum class Flow : uint8_t { Plain, Call, CondBranch, Return };

struct Insn {
    unsigned length;   // 2 or 4
    Flow flow;
    uint32_t target;   // a conditional branch's destination
};

constexpr bool is_wide(uint16_t first) { return (first >> 11) >= 0b11101; }

constexpr int32_t sign_extend(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ m) - m);
}

// Decodes the instruction at `pc` from its one or two halfwords.
constexpr Insn decode(uint32_t pc, uint16_t hw1, uint16_t hw2) {
    if (!is_wide(hw1)) {
        if ((hw1 & 0xF000) == 0xD000 && ((hw1 >> 8) & 0xF) < 0xE)  // b<cond> (T1)
            return {2, Flow::CondBranch, pc + 4 + static_cast<uint32_t>(sign_extend((hw1 & 0xFFu) << 1, 9))};
        if ((hw1 & 0xF500) == 0xB100)  // cbz, cbnz
            return {2, Flow::CondBranch, pc + 4 + ((((hw1 >> 9) & 1u) << 6) | (((hw1 >> 3) & 0x1Fu) << 1))};
        if ((hw1 & 0xFF87) == 0x4780) return {2, Flow::Call, 0};  // blx rm
        if (hw1 == 0x4770 || hw1 == 0x46F7 || (hw1 & 0xFF00) == 0xBD00) return {2, Flow::Return, 0};  // bx lr, mov pc, lr, pop {..pc}
        return {2, Flow::Plain, 0};
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) return {4, Flow::Call, 0};  // bl
    if ((hw1 == 0xE8BD && (hw2 & 0x8000) != 0) || (hw1 == 0xF85D && hw2 == 0xFB04))  // pop.w {..pc}, ldr pc, [sp], #4
        return {4, Flow::Return, 0};
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 && ((hw1 >> 6) & 0xF) < 0xE) {  // b<cond>.w (T3)
        const uint32_t imm = (((hw1 >> 10) & 1u) << 20) | (((hw2 >> 11) & 1u) << 19) | (((hw2 >> 13) & 1u) << 18) |
                             ((hw1 & 0x3Fu) << 12) | ((hw2 & 0x7FFu) << 1);
        return {4, Flow::CondBranch, pc + 4 + static_cast<uint32_t>(sign_extend(imm, 21))};
    }
    return {4, Flow::Plain, 0};
}

// Decodes from host bytes; `p` must hold 4 bytes, or 2 at the end of the code.
inline Insn decode_at(uint32_t pc, const uint8_t* p, uint32_t available) {
    uint16_t hw1 = 0, hw2 = 0;
    std::memcpy(&hw1, p, 2);
    if (available >= 4) std::memcpy(&hw2, p + 2, 2);
    return decode(pc, hw1, hw2);
}

}  // namespace efr32::views
