// GPIO port A: the modes of the console pins PA0 (TX) and PA1 (RX).
#pragma once

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

class Cmu;

class Gpio final : public Peripheral {
public:
    static constexpr uint32_t PA_MODEL = 0x004;
    static constexpr uint32_t MODE_INPUT = 1;
    static constexpr uint32_t MODE_PUSHPULL = 4;

    explicit Gpio(const Cmu& cmu);
    bool clock_enabled() const override;
    std::string clock_gate() const override { return "CMU_HFBUSCLKEN0 bit 3"; }

    // Mode field (0..15) of pin PAn, n < 8.
    uint32_t pa_mode(unsigned pin) const { return (held(PA_MODEL) >> (4 * pin)) & 0xF; }

private:
    const Cmu& cmu_;
};

}  // namespace efr32
