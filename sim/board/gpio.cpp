#include "efr32sim/board/gpio.hpp"

#include "efr32sim/board/cmu.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace efr32 {

Gpio::Gpio(const Cmu& cmu) : HoldingDevice("GPIO", GPIO_BASE, {{PA_MODEL, "GPIO_PA_MODEL"}}), cmu_(cmu) {}

bool Gpio::clock_enabled() const { return cmu_.gpio_clock_on(); }

}  // namespace efr32
