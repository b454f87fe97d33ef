// What the calculator says on its line, as the host side expects it: the
// prompts and the shape of one cycle. The tests check the image's own
// strings against these, so they are written here once and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace test_dialogue {

inline constexpr std::string_view PROMPT1 = "Enter 1st number: ";
inline constexpr std::string_view PROMPT2 = "Enter 2nd number: ";
inline constexpr std::string_view PROMPT3 = "GCD = ";

// The bytes of one cycle after its first prompt: echo, line ends, result.
inline std::string rest_of_cycle(std::string_view first, std::string_view second, std::string_view gcd) {
    std::string s;
    for (std::string_view part : {first, std::string_view("\r\n"), PROMPT2, second, std::string_view("\r\n"), PROMPT3,
                                  gcd, std::string_view("\r\n\r\n")})
        s += part;
    return s;
}

}  // namespace test_dialogue
