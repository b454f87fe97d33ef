/*
 * Backs the peripheral with a bank of named registers: bus accesses go through the lane helpers,
 * while poke() stores a whole value directly.
 */
#include "emu.hpp"

#include "memory_map.hpp"

namespace efr32 {

Emu::Emu()
    : Peripheral("EMU", EMU_BASE),
      regs_({{PWRCFG, "EMU_PWRCFG"},
             {PWRCTRL, "EMU_PWRCTRL"},
             {DCDCCTRL, "EMU_DCDCCTRL"},
             {DCDCMISCCTRL, "EMU_DCDCMISCCTRL"},
             {DCDCCLIMCTRL, "EMU_DCDCCLIMCTRL"}}) {}

uint32_t Emu::read(uint32_t offset, unsigned size) { return lane_read(regs_.get(offset), offset, size); }

void Emu::write(uint32_t offset, unsigned size, uint32_t value) {
    regs_.set(offset, lane_write(regs_.get(offset), offset, size, value));
}

bool Emu::poke(uint32_t offset, uint32_t value) {
    // An offset outside the bank is refused with false and nothing is stored.
    if (!regs_.has(offset)) return false;
    regs_.set(offset, value);
    return true;
}

}  // namespace efr32
