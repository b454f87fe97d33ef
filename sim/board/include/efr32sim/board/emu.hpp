// Energy Management Unit: the power registers of the reset sequence hold what is written.
#pragma once

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

class Emu final : public Peripheral {
public:
    static constexpr uint32_t PWRCFG = 0x038;
    static constexpr uint32_t PWRCTRL = 0x03C;
    static constexpr uint32_t DCDCCTRL = 0x040;
    static constexpr uint32_t DCDCMISCCTRL = 0x04C;
    static constexpr uint32_t DCDCCLIMCTRL = 0x054;

    Emu();
};

}  // namespace efr32
