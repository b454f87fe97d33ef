// What every user image shares: register access by the chip's own names, the
// core's bits the images need, and the place where an image says it is done.
#pragma once

#include <efr32mg12p/chip.hpp>

#include "results.hpp"

namespace chip = efr32mg12p::chip;
using namespace user_image;

// The register of that name, at its address in the chip description:
// reg<"SYST_CSR">() = ...
template <chip::Name N>
inline volatile u32& reg()
{
    return *reinterpret_cast<volatile u32*>(chip::address(N.text));
}

// The n-th word of a register array that starts at the named one
// (NVIC_IPR0 + n, for instance).
template <chip::Name N>
inline volatile u32& reg(unsigned n)
{
    return reinterpret_cast<volatile u32*>(chip::address(N.text))[n];
}

// Bits of the core the images need that the chip description does not
// name: CFSR's fields, xPSR and CONTROL (core registers, not memory mapped).
namespace arch {
inline constexpr u32 CFSR_INVSTATE = 1u << 17;
inline constexpr u32 XPSR_T = 1u << 24;
inline constexpr u32 CONTROL_SPSEL = 1u << 1;
}  // namespace arch

// Writes to AIRCR are ignored without this key in VECTKEY.
inline constexpr u32 AIRCR_KEY = 0x05FAu << chip::field("AIRCR", "VECTKEY").offset;

// Priority bytes of the system handlers: SHPR1 holds 4..7, SHPR2 8..11, SHPR3 12..15.
inline void set_system_priority(unsigned exception, u32 priority)
{
    volatile u32& shpr = reg<"SHPR1">((exception - 4) / 4);
    const unsigned shift = 8 * (exception % 4);
    shpr = (shpr & ~(0xFFu << shift)) | (priority << shift);
}

inline void enable_irq(unsigned irq) { reg<"NVIC_ISER0">(irq / 32) = 1u << (irq % 32); }
inline void pend_irq(unsigned irq) { reg<"NVIC_ISPR0">(irq / 32) = 1u << (irq % 32); }

inline void barrier()
{
    asm volatile("dsb\n\tisb" ::: "memory");
}

inline u32 read_control()
{
    u32 v;
    asm volatile("mrs %0, control" : "=r"(v));
    return v;
}

inline u32 read_ipsr()
{
    u32 v;
    asm volatile("mrs %0, ipsr" : "=r"(v));
    return v;
}

extern "C" {
// An image ends here, its results in RAM: the simulator stops at the branch
// to itself, a debugger at a breakpoint on it.
[[noreturn, gnu::noinline]] void done();
}
