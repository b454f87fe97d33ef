// What the calculator says on its line, as the host side expects it: the
// prompts, the shape of one cycle and its result. The tests check the image's own
// strings against these, so they are written here once and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_dialogue {

inline constexpr std::string_view PROMPT1 = "Enter 1st number: ";
inline constexpr std::string_view PROMPT2 = "Enter 2nd number: ";
inline constexpr std::string_view PROMPT3 = "GCD = ";

// The greatest common divisor by Euclid's rule; 0 only for 0 and 0.
constexpr uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The bytes of one cycle after its first prompt: echo, line ends, result.
inline std::string rest_of_cycle(std::string_view first, std::string_view second, std::string_view gcd) {
    std::string s;
    for (std::string_view part : {first, std::string_view("\r\n"), PROMPT2, second, std::string_view("\r\n"), PROMPT3,
                                  gcd, std::string_view("\r\n\r\n")})
        s += part;
    return s;
}

}  // namespace test_dialogue
