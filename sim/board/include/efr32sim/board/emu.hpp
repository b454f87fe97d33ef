// Energy Management Unit: the power registers of the reset sequence hold what is written.
#pragma once

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

class Emu final : public Peripheral {
public:
    Emu();
};

}  // namespace efr32
