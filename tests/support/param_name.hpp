// Readable, stable names for the rows of parameterised tests, for CTest and
// --gtest_filter: what a row types, spelt in letters, digits and underscores
// (the only characters GoogleTest allows in a name).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace test_names {

inline std::string spelt(std::string_view text) {
    if (text.empty()) return "Nothing";
    std::string name;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) {
            name += c;
            continue;
        }
        switch (c) {
            case '\r': name += "Cr"; break;
            case '\n': name += "Lf"; break;
            case '-': name += "Minus"; break;
            case '+': name += "Plus"; break;
            case ' ': name += "Space"; break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "X%02X", u);
                name += hex;
            }
        }
    }
    return name;
}

}  // namespace test_names
