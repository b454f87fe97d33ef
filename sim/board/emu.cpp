#include "efr32sim/board/emu.hpp"

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {

Emu::Emu()
    : HoldingDevice("EMU", EMU_BASE,
                    {{PWRCFG, "EMU_PWRCFG"},
                     {PWRCTRL, "EMU_PWRCTRL"},
                     {DCDCCTRL, "EMU_DCDCCTRL"},
                     {DCDCMISCCTRL, "EMU_DCDCMISCCTRL"},
                     {DCDCCLIMCTRL, "EMU_DCDCCLIMCTRL"}}) {}

}  // namespace efr32
