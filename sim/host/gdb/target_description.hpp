// The target as GDB's remote protocol describes it: the registers by GDB's
// numbers (the target description) and the memory map that GDB's load follows.
#pragma once

#include <cstddef>
#include <string>

#include "efr32sim/board/debugger.hpp"

namespace efr32 {

struct RegisterSlot {
    unsigned number;  // GDB's
    Reg reg;          // of a double register, its low word; the high one is the next S register
    const char* name;
    const char* type;       // "" for a plain integer
    unsigned words = 1;     // of 32 bits, in the packets
    const char* group = "";  // GDB's register group, where its own default is not the one
};

constexpr RegisterSlot d_reg(unsigned n, const char* name) { return {32 + n, s_reg(2 * n), name, "ieee_double", 2}; }

// r0-r12, sp, lr, pc, then xpsr where GDB's ARM code keeps it, the M-profile
// system registers, and the FPU's: s0-s31 as d0-d15 (GDB makes the s
// registers of them), and fpscr. Ordered by number, as the g packet has them.
inline constexpr RegisterSlot REGISTERS[] = {
    {0, Reg::R0, "r0", ""},        {1, Reg::R1, "r1", ""},          {2, Reg::R2, "r2", ""},
    {3, Reg::R3, "r3", ""},        {4, Reg::R4, "r4", ""},          {5, Reg::R5, "r5", ""},
    {6, Reg::R6, "r6", ""},        {7, Reg::R7, "r7", ""},          {8, Reg::R8, "r8", ""},
    {9, Reg::R9, "r9", ""},        {10, Reg::R10, "r10", ""},       {11, Reg::R11, "r11", ""},
    {12, Reg::R12, "r12", ""},     {13, Reg::SP, "sp", "data_ptr"}, {14, Reg::LR, "lr", ""},
    {15, Reg::PC, "pc", "code_ptr"}, {25, Reg::XPSR, "xpsr", ""},
    {26, Reg::MSP, "msp", "data_ptr"}, {27, Reg::PSP, "psp", "data_ptr"}, {28, Reg::PRIMASK, "primask", ""},
    {29, Reg::BASEPRI, "basepri", ""}, {30, Reg::FAULTMASK, "faultmask", ""}, {31, Reg::CONTROL, "control", ""},
    d_reg(0, "d0"),   d_reg(1, "d1"),   d_reg(2, "d2"),   d_reg(3, "d3"),   d_reg(4, "d4"),   d_reg(5, "d5"),
    d_reg(6, "d6"),   d_reg(7, "d7"),   d_reg(8, "d8"),   d_reg(9, "d9"),   d_reg(10, "d10"), d_reg(11, "d11"),
    d_reg(12, "d12"), d_reg(13, "d13"), d_reg(14, "d14"), d_reg(15, "d15"),
    {48, Reg::FPSCR, "fpscr", "int", 1, "float"},
};

// Each feature of the description: the registers [first, end) of REGISTERS.
struct TargetFeature {
    const char* name;
    size_t first, end;
};
inline constexpr TargetFeature FEATURES[] = {
    {"org.gnu.gdb.arm.m-profile", 0, 17},  // through xpsr
    {"org.gnu.gdb.arm.m-system", 17, 23},
    {"org.gnu.gdb.arm.vfp", 23, std::size(REGISTERS)},
};

// nullptr for a number the description does not have.
const RegisterSlot* register_slot(unsigned number);

const std::string& target_xml();
const std::string& memory_map_xml();

}  // namespace efr32
