// Just enough Thumb-2 decoding for the simulator's bookkeeping: instruction
// lengths (to count instructions in a block), which instructions reach memory
// (so that their PC is exact when they touch a device), IT blocks and hints,
// and the calls, returns and conditional branches that the views follow.
#pragma once

#include <cstdint>
#include <cstring>

namespace efr32::thumb {

// A halfword that starts a 32-bit instruction: 0b11101, 0b11110, 0b11111.
constexpr bool is_wide(uint16_t first) { return (first >> 11) >= 0b11101; }

constexpr unsigned length(uint16_t first) { return is_wide(first) ? 4 : 2; }

// The halfword at p, as the core (little-endian) fetches it.
inline uint16_t halfword(const uint8_t* p) {
    uint16_t hw;
    std::memcpy(&hw, p, 2);
    return hw;
}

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

// A single load or store with a base register: the only accesses the core
// lets be unaligned (halfword and word ones), with how it forms its address.
struct SingleAccess {
    unsigned size = 0;  // bytes
    bool load = false;
    unsigned rn = 0;
    int rm = -1;        // register offset, shifted left by `shift`; or none
    unsigned shift = 0;
    int32_t offset = 0;  // immediate offset
    bool indexed = true;  // the offset applies before the access (else after it: post-indexed)
};

// Decodes `insn` (first halfword, second in the upper half); size 0 when it
// is no such instruction. PC-relative loads only read flash, and are not one.
constexpr SingleAccess single_access(uint32_t insn) {
    const uint32_t hw = insn & 0xFFFF;
    SingleAccess a;
    if (!is_wide(static_cast<uint16_t>(hw))) {
        a.rn = hw >> 3 & 7;
        if ((hw & 0xF000) == 0x5000) {  // register offset: str strh strb ldrsb ldr ldrh ldrb ldrsh
            constexpr unsigned SIZES[] = {4, 2, 1, 1, 4, 2, 1, 2};
            const unsigned op = hw >> 9 & 7;
            a.size = SIZES[op];
            a.load = op >= 3;
            a.rm = static_cast<int>(hw >> 6 & 7);
        } else if ((hw & 0xE000) == 0x6000) {  // word or byte, immediate
            a.size = (hw & 0x1000) != 0 ? 1 : 4;
            a.load = (hw & 0x0800) != 0;
            a.offset = static_cast<int32_t>((hw >> 6 & 0x1F) * a.size);
        } else if ((hw & 0xF000) == 0x8000) {  // halfword, immediate
            a.size = 2;
            a.load = (hw & 0x0800) != 0;
            a.offset = static_cast<int32_t>((hw >> 6 & 0x1F) * 2);
        } else if ((hw & 0xF000) == 0x9000) {  // word, SP-relative
            a.size = 4;
            a.load = (hw & 0x0800) != 0;
            a.rn = 13;
            a.offset = static_cast<int32_t>((hw & 0xFF) * 4);
        }
        return a;
    }
    // 1111 100S 1 size L Rn (imm12) or 1111 100S 0 size L Rn (imm8, register)
    if ((hw & 0xFE00) != 0xF800 || (hw & 0x60) == 0x60 || (hw & 0xF) == 15) return a;
    const uint32_t hw2 = insn >> 16;
    const bool imm12 = (hw & 0x80) != 0;
    if (!imm12 && (hw2 & 0x800) == 0 && (hw2 & 0xFC0) != 0) return a;  // neither imm8 nor register form
    if ((hw & 0x100) != 0 && (hw & 0x10) == 0) return a;  // no signed store
    a.size = 1u << (hw >> 5 & 3);
    a.load = (hw & 0x10) != 0;
    a.rn = hw & 0xF;
    if (imm12) {
        a.offset = static_cast<int32_t>(hw2 & 0xFFF);
    } else if ((hw2 & 0x800) != 0) {  // 1 P U W imm8
        a.offset = static_cast<int32_t>(hw2 & 0xFF) * ((hw2 & 0x200) != 0 ? 1 : -1);
        a.indexed = (hw2 & 0x400) != 0;
    } else {
        a.rm = static_cast<int>(hw2 & 0xF);
        a.shift = hw2 >> 4 & 3;
    }
    return a;
}

// The bytes an instruction's loads or stores cover, [lo, hi), as it begins
// (registers before its write-back); none for what it does not decode.
struct AccessRange {
    bool valid = false;
    bool load = false;
    uint32_t lo = 0, hi = 0;
};

template <class Regs>  // Regs(unsigned n) -> uint32_t, the value of register n
constexpr AccessRange access_range(uint32_t insn, Regs regs) {
    const uint32_t hw = insn & 0xFFFF, hw2 = insn >> 16;
    const auto up = [](uint32_t base, unsigned words, bool load) { return AccessRange{true, load, base, base + 4 * words}; };
    const auto down = [](uint32_t base, unsigned words, bool load) { return AccessRange{true, load, base - 4 * words, base}; };
    if (!is_wide(static_cast<uint16_t>(hw))) {
        if ((hw & 0xFE00) == 0xB400)  // push {list, lr}
            return down(regs(13), static_cast<unsigned>(__builtin_popcount(hw & 0x1FF)), false);
        if ((hw & 0xFE00) == 0xBC00)  // pop {list, pc}
            return up(regs(13), static_cast<unsigned>(__builtin_popcount(hw & 0x1FF)), true);
        if ((hw & 0xF000) == 0xC000)  // stm, ldm Rn!, {list}
            return up(regs(hw >> 8 & 7), static_cast<unsigned>(__builtin_popcount(hw & 0xFF)), (hw & 0x800) != 0);
    } else if ((hw & 0xFE40) == 0xE800) {  // ldm, stm: 1110 100 op 0 W L Rn
        const unsigned words = static_cast<unsigned>(__builtin_popcount(hw2));
        const bool load = (hw & 0x10) != 0;
        if ((hw & 0x180) == 0x080) return up(regs(hw & 0xF), words, load);
        if ((hw & 0x180) == 0x100) return down(regs(hw & 0xF), words, load);
        return {};
    } else if ((hw & 0xFE40) == 0xE840) {  // ldrd, strd, ldrex, strex: 1110 100 P U 1 W L Rn
        const uint32_t base = regs(hw & 0xF), imm = (hw2 & 0xFF) * 4;
        const bool load = (hw & 0x10) != 0;
        if ((hw & 0x120) == 0) {  // P and W clear: exclusives (and table branches)
            if ((hw & 0x80) != 0) return {};
            return {true, load, base + imm, base + imm + 4};
        }
        const uint32_t at = (hw & 0x100) == 0 ? base : (hw & 0x80) != 0 ? base + imm : base - imm;
        return {true, load, at, at + 8};
    }
    const SingleAccess a = single_access(insn);
    if (a.size == 0) return {};
    uint32_t at = regs(a.rn);
    if (a.rm >= 0) at += regs(static_cast<unsigned>(a.rm)) << a.shift;
    if (a.indexed) at += static_cast<uint32_t>(a.offset);
    return {true, a.load, at, at + a.size};
}

// The instructions that fault on this core where Unicorn runs them without a
// word: FP instructions (coprocessors 10 and 11) while the FPU is off, a
// division by zero under CCR.DIV_0_TRP, unaligned accesses.
// Its classes, one bit each:
constexpr unsigned TRAP_NONE = 0;
constexpr unsigned TRAP_FP = 1;             // vadd, vldr, vmov, vmrs...: fault while CPACR denies CP10 and CP11
constexpr unsigned TRAP_DIVIDE = 2;         // sdiv, udiv: fault on a zero divisor under CCR.DIV_0_TRP
constexpr unsigned TRAP_UNALIGNED_TRP = 4;  // a halfword or word ldr or str: faults unaligned under CCR.UNALIGN_TRP
constexpr unsigned TRAP_UNALIGNED = 8;      // ldm, stm, ldrd, strd, ldrex, strex: fault unaligned whatever CCR says

// FP data processing, transfers and loads and stores: the coprocessor space
// 1110 11xx (its 1111 half is not FP) with coprocessor 101x.
constexpr bool is_fp(uint32_t insn) {
    return (insn & 0xFC00) == 0xEC00 && (insn >> 16 & 0x0E00) == 0x0A00;
}

// sdiv and udiv: 1111 1011 1001 (or 1011) Rn, 1111 Rd 1111 Rm.
constexpr bool is_divide(uint32_t insn) {
    return ((insn & 0xFFF0) == 0xFB90 || (insn & 0xFFF0) == 0xFBB0) && (insn >> 16 & 0xF0F0) == 0xF0F0;
}

// The register a division divides by.
constexpr unsigned divisor(uint32_t insn) { return insn >> 16 & 0xF; }

// The accesses the core never lets be unaligned: multiple, dual and exclusive
// word ones. Through SP they are aligned (SP is), and need no look.
constexpr bool must_align(uint32_t insn) {
    const uint32_t hw = insn & 0xFFFF;
    if (!is_wide(static_cast<uint16_t>(hw))) return (hw & 0xF000) == 0xC000;  // ldm, stm Rn!, {list}
    if ((hw & 0xF) == 13 || (hw & 0xF) == 15) return false;
    if ((hw & 0xFE40) == 0xE800) return (hw & 0x180) == 0x080 || (hw & 0x180) == 0x100;  // ldm, stm IA or DB
    if ((hw & 0xFE40) != 0xE840) return false;
    return (hw & 0x120) != 0 || (hw & 0x80) == 0;  // ldrd, strd; ldrex, strex (not tbb, tbh, byte and halfword exclusives)
}

constexpr unsigned trap_class(uint32_t insn) {
    if (is_fp(insn)) return TRAP_FP;
    if (is_divide(insn)) return TRAP_DIVIDE;
    if (must_align(insn)) return TRAP_UNALIGNED;
    const SingleAccess a = single_access(insn);
    // SP-relative narrow ones scale their offset by 4: aligned.
    if (a.size >= 2 && (insn & 0xF000) != 0x9000) return TRAP_UNALIGNED_TRP;
    return TRAP_NONE;
}

// Whether condition `cond` (a branch's or an IT block's) holds for the flags N Z C V (bits 3-0).
constexpr bool condition_passed(unsigned cond, unsigned nzcv) {
    const bool n = (nzcv & 8) != 0, z = (nzcv & 4) != 0, c = (nzcv & 2) != 0, v = (nzcv & 1) != 0;
    const bool base[] = {z, c, n, v, c && !z, n == v, n == v && !z, true};
    return (cond & 1) != 0 && cond < 14 ? !base[cond >> 1 & 7] : base[cond >> 1 & 7];
}

// Whether the bytes [lo, hi) of an access are aligned to its element size:
// words for the multiple, dual and exclusive ones, else the access's size.
constexpr bool aligned(uint32_t lo, uint32_t hi, unsigned trap) {
    const uint32_t element = trap == TRAP_UNALIGNED ? 4 : hi - lo;
    return lo % element == 0;
}

constexpr uint16_t B_SELF = 0xE7FE;     // b .
constexpr uint32_t B_W_SELF = 0xBFFEF7FF;  // b.w .

// A branch to itself, as a whole block of `size` bytes starting with `insn`.
constexpr bool is_self_loop(uint32_t insn, uint32_t size) {
    return (size == 2 && static_cast<uint16_t>(insn) == B_SELF) || (size == 4 && insn == B_W_SELF);
}

// The instructions that an IT instruction makes conditional (1 to 4); 0 for any other halfword.
constexpr unsigned it_length(uint16_t hw) {
    if ((hw & 0xFF00) != 0xBF00 || (hw & 0xF) == 0) return 0;
    return 4 - static_cast<unsigned>(__builtin_ctz(hw & 0xFu));
}

// An instruction as it sits in memory: its first halfword, and the second in
// the upper half for a 32-bit one.
constexpr uint32_t hint(uint32_t op) { return 0xBF00 | op << 4; }
constexpr uint32_t wide_hint(uint32_t op) { return 0xF3AF | (0x8000 | op) << 16; }
constexpr uint32_t YIELD = 1, WFE = 2, WFI = 3, SEV = 4;

constexpr bool is_wfi(uint32_t insn) { return insn == hint(WFI) || insn == wide_hint(WFI); }
// The hints that wait for an event or let another thread run: with no event
// source and one thread, they do nothing.
constexpr bool is_event_hint(uint32_t insn) {
    return insn == hint(WFE) || insn == hint(YIELD) || insn == wide_hint(WFE) || insn == wide_hint(YIELD);
}
constexpr bool is_wfe(uint32_t insn) { return insn == hint(WFE) || insn == wide_hint(WFE); }
constexpr bool is_sev(uint32_t insn) { return insn == hint(SEV) || insn == wide_hint(SEV); }

// cpsie, cpsid, or msr to PRIMASK, BASEPRI, BASEPRI_MAX, FAULTMASK or
// CONTROL: an instruction that may lower the execution priority.
constexpr bool changes_masks(uint32_t insn) {
    const uint16_t hw = static_cast<uint16_t>(insn);
    if ((hw & 0xFFE8) == 0xB660) return true;
    const uint32_t sysm = (insn >> 16) & 0xFF;
    return (hw & 0xFFF0) == 0xF380 && (insn >> 16 & 0xF300) == 0x8000 && sysm >= 16 && sysm <= 20;
}

enum class Flow : uint8_t { Plain, Call, CondBranch, Return };

struct Insn {
    unsigned length;   // 2 or 4
    Flow flow;
    uint32_t target;   // a conditional branch's destination
};

constexpr int32_t sign_extend(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ m) - m);
}

// The instruction at `pc`, from its one or two halfwords, as calls, returns and
// conditional branches; everything else is Plain.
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

// The same from host bytes; `p` must hold 4 bytes, or 2 at the end of the code.
inline Insn decode_at(uint32_t pc, const uint8_t* p, uint32_t available) {
    return decode(pc, halfword(p), available >= 4 ? halfword(p + 2) : uint16_t{0});
}

}  // namespace efr32::thumb
