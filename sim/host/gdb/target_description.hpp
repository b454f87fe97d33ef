// The target as GDB's remote protocol describes it: the registers by GDB's
// numbers (the target description) and the memory map that GDB's load follows.
#pragma once

#include <cstddef>
#include <string>

#include "efr32sim/board/debugger.hpp"

namespace efr32 {

struct RegisterSlot {
    unsigned number;  // GDB's
    Reg reg;
    const char* name;
    const char* type;  // "" for a plain integer
};

// r0-r12, sp, lr, pc, then xpsr where GDB's ARM code keeps it, then the
// M-profile system registers. The g packet carries the first CORE_REGS.
inline constexpr RegisterSlot REGISTERS[] = {
    {0, Reg::R0, "r0", ""},        {1, Reg::R1, "r1", ""},          {2, Reg::R2, "r2", ""},
    {3, Reg::R3, "r3", ""},        {4, Reg::R4, "r4", ""},          {5, Reg::R5, "r5", ""},
    {6, Reg::R6, "r6", ""},        {7, Reg::R7, "r7", ""},          {8, Reg::R8, "r8", ""},
    {9, Reg::R9, "r9", ""},        {10, Reg::R10, "r10", ""},       {11, Reg::R11, "r11", ""},
    {12, Reg::R12, "r12", ""},     {13, Reg::SP, "sp", "data_ptr"}, {14, Reg::LR, "lr", ""},
    {15, Reg::PC, "pc", "code_ptr"}, {25, Reg::XPSR, "xpsr", ""},
    {26, Reg::MSP, "msp", "data_ptr"}, {27, Reg::PSP, "psp", "data_ptr"}, {28, Reg::PRIMASK, "primask", ""},
    {29, Reg::BASEPRI, "basepri", ""}, {30, Reg::FAULTMASK, "faultmask", ""}, {31, Reg::CONTROL, "control", ""},
};
constexpr size_t CORE_REGS = 17;  // through xpsr

// nullptr for a number the description does not have.
const RegisterSlot* register_slot(unsigned number);

const std::string& target_xml();
const std::string& memory_map_xml();

}  // namespace efr32
