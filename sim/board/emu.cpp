/*
 * Sets up the EMU block with no register hooks of its own.
 */
#include "efr32sim/board/emu.hpp"

namespace efr32 {

Emu::Emu() : Peripheral(chip::block("EMU"), described(chip::block("EMU"), {})) {}

}  // namespace efr32
