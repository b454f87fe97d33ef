// Text helpers every layer's messages share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace efr32 {

std::string hex32(uint32_t v);  // "0x0000ABCD"
std::string hex8(uint32_t v);   // "0x41"
// Text as one line of a message: control bytes and DEL as "\x0A", the rest
// (UTF-8 included) as it is.
std::string printable(std::string_view text);

}  // namespace efr32
