#include "efr32sim/board/emu.hpp"

namespace efr32 {

Emu::Emu()
    : Peripheral("EMU", EMU_BASE,
                 {{.name = "EMU_PWRCFG", .offset = PWRCFG},
                  {.name = "EMU_PWRCTRL", .offset = PWRCTRL},
                  {.name = "EMU_DCDCCTRL", .offset = DCDCCTRL},
                  {.name = "EMU_DCDCMISCCTRL", .offset = DCDCMISCCTRL},
                  {.name = "EMU_DCDCCLIMCTRL", .offset = DCDCCLIMCTRL}}) {}

}  // namespace efr32
