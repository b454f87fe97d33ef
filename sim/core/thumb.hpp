// Just enough Thumb-2 decoding for the simulator's bookkeeping: instruction
// lengths (to count instructions in a block) and which instructions reach
// memory (so that their PC is exact when they touch a device).
#pragma once

#include <cstdint>

namespace efr32::thumb {

// A halfword that starts a 32-bit instruction: 0b11101, 0b11110, 0b11111.
constexpr bool is_wide(uint16_t first) { return (first >> 11) >= 0b11101; }

constexpr unsigned length(uint16_t first) { return is_wide(first) ? 4 : 2; }

// Loads and stores other than PC-relative literal loads, which only read flash.
constexpr bool accesses_memory(uint16_t first) {
    if (!is_wide(first)) {
        if ((first & 0xF000) == 0x5000) return true;                       // register offset
        if ((first & 0xE000) == 0x6000) return true;                       // word/byte immediate
        if ((first & 0xF000) == 0x8000 || (first & 0xF000) == 0x9000) return true;  // halfword, SP
        if ((first & 0xF600) == 0xB400) return true;                       // push, pop
        if ((first & 0xF000) == 0xC000) return true;                       // stm, ldm
        return false;
    }
    if ((first & 0xFE00) == 0xE800) return true;  // ldm/stm, ldrd/strd, exclusives, tbb/tbh
    if ((first & 0xFE00) == 0xF800) return true;  // single loads and stores (0xF800-0xF9FF)
    if ((first & 0xEE00) == 0xEC00) return true;  // coprocessor and FP loads and stores
    return false;
}

// Accesses through SP only: pushes, pops and SP-relative loads and stores.
// They never reach a device, so they need no exact PC at an access.
constexpr bool is_stack_access(uint16_t first) {
    if (!is_wide(first)) return (first & 0xF000) == 0x9000 || (first & 0xF600) == 0xB400;
    return ((first & 0xFE00) == 0xE800 || (first & 0xFE00) == 0xF800) && (first & 0xF) == 13;
}

constexpr uint16_t B_SELF = 0xE7FE;  // b .

// The instructions that an IT instruction makes conditional (1 to 4); 0 for any other halfword.
constexpr unsigned it_length(uint16_t hw) {
    if ((hw & 0xFF00) != 0xBF00 || (hw & 0xF) == 0) return 0;
    return 4 - static_cast<unsigned>(__builtin_ctz(hw & 0xFu));
}

// An instruction as it sits in memory: its first halfword, and the second in
// the upper half for a 32-bit one.
constexpr uint32_t hint(uint32_t op) { return 0xBF00 | op << 4; }
constexpr uint32_t wide_hint(uint32_t op) { return 0xF3AF | (0x8000 | op) << 16; }
constexpr uint32_t YIELD = 1, WFE = 2, WFI = 3;

constexpr bool is_wfi(uint32_t insn) { return insn == hint(WFI) || insn == wide_hint(WFI); }
// The hints that wait for an event or let another thread run: with no event
// source and one thread, they do nothing.
constexpr bool is_event_hint(uint32_t insn) {
    return insn == hint(WFE) || insn == hint(YIELD) || insn == wide_hint(WFE) || insn == wide_hint(YIELD);
}

}  // namespace efr32::thumb
