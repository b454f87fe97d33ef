// GPIO port A: the modes of the console pins PA0 (TX) and PA1 (RX).
#pragma once

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

class Cmu;

class Gpio final : public Peripheral {
public:
    static constexpr uint32_t PA_MODEL = chip::reg("GPIO_PA_MODEL").offset;
    // Values of a pin's mode field.
    static constexpr uint32_t MODE_INPUT = chip::value("GPIO_PA_MODEL", "MODE0", "INPUT");
    static constexpr uint32_t MODE_PUSHPULL = chip::value("GPIO_PA_MODEL", "MODE0", "PUSHPULL");

    explicit Gpio(const Cmu& cmu);
    bool clock_enabled() const override;
    FieldOf clock_gate() const override { return field_of<"CMU_HFBUSCLKEN0", "GPIO">(); }

    // Mode field (0..15) of pin PAn, n < 8.
    uint32_t pa_mode(unsigned pin) const { return (held(PA_MODEL) >> (4 * pin)) & 0xF; }

private:
    const Cmu& cmu_;
};

}  // namespace efr32
