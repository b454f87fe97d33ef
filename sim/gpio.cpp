/*
 * Keeps a single named register in a bank, and takes the clock state from the Cmu passed at
 * construction.
 */
#include "gpio.hpp"

#include "cmu.hpp"
#include "memory_map.hpp"

namespace efr32 {

Gpio::Gpio(const Cmu& cmu) : Peripheral("GPIO", GPIO_BASE), cmu_(cmu), regs_({{PA_MODEL, "GPIO_PA_MODEL"}}) {}

uint32_t Gpio::read(uint32_t offset, unsigned size) { return lane_read(regs_.get(offset), offset, size); }

void Gpio::write(uint32_t offset, unsigned size, uint32_t value) {
    regs_.set(offset, lane_write(regs_.get(offset), offset, size, value));
}

bool Gpio::poke(uint32_t offset, uint32_t value) {
    if (!regs_.has(offset)) return false;
    regs_.set(offset, value);
    return true;
}

// Asks the Cmu on every call, so no copy of the clock state here can go stale.
bool Gpio::clock_enabled() const { return cmu_.gpio_clock_on(); }

}  // namespace efr32
