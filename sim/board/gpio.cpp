/*
 * Sets up the GPIO block without register hooks, its clock state asked of cmu_ at each call.
 */
#include "efr32sim/board/gpio.hpp"

#include "efr32sim/board/cmu.hpp"

namespace efr32 {

Gpio::Gpio(const Cmu& cmu)
    : Peripheral(chip::block("GPIO"), described(chip::block("GPIO"), {})), cmu_(cmu) {}

bool Gpio::clock_enabled() const { return cmu_.gpio_clock_on(); }

}  // namespace efr32
