/*
 * Formats numbers as fixed-width hex and makes text printable by escaping control bytes.
 */
#include "efr32sim/core/text.hpp"

#include <cstdio>

namespace efr32 {

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string hex8(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

std::string printable(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences survive; a newline becomes \x0A. A
        // signed char would fail this test for them.
        if (u >= 0x20 && u != 0x7F) {
            s += c;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", u);
        s += buf;
    }
    return s;
}

}  // namespace efr32
