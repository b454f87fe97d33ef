#include "efr32sim/board/peripheral.hpp"

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {

std::string DeviceContext::where() const {
    const uint32_t p = pc();
    std::string s = "PC " + hex32(p);
    if (auto sym = symbolize(p); !sym.empty()) s += " (" + sym + ")";
    return s;
}

std::optional<uint32_t> Peripheral::offset_of(std::string_view reg) const {
    for (uint32_t off = 0; off < PERIPHERAL_BLOCK_SIZE; off += 4) {
        const char* n = register_name(off);
        if (n != nullptr && *n != '\0' && reg == n) return off;
    }
    return std::nullopt;
}

}  // namespace efr32
