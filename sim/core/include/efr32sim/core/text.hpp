// Text helpers every layer's messages share.
#pragma once

#include <cstdint>
#include <string>

namespace efr32 {

std::string hex32(uint32_t v);  // "0x0000ABCD"
std::string hex8(uint32_t v);   // "0x41"

}  // namespace efr32
