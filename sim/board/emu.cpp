#include "efr32sim/board/emu.hpp"

namespace efr32 {

Emu::Emu() : Peripheral(chip::block("EMU").name, EMU_BASE, described(chip::block("EMU"), {})) {}

}  // namespace efr32
