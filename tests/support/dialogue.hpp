// What the calculator says on its line, as the host side expects it: the
// prompts, what ReadInt makes of an entry, the shape of one cycle and its result. The tests check the image's own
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

// What ReadInt makes of the bytes typed, one at a time.
class ReadIntModel {
public:
    // False while the entry goes on; true when the byte ended it (CR or LF).
    bool take(uint8_t byte) {
        if (byte == '\r' || byte == '\n') return true;
        if (byte == '-') {
            negative_ = true;
        } else if (byte >= '0' && byte <= '9') {
            // A digit that would carry the value past 2147483647 is dropped; later digits still count.
            const int64_t next = int64_t{value_} * 10 + (byte - '0');
            if (next <= INT32_MAX) value_ = static_cast<int32_t>(next);
        }
        return false;
    }
    int32_t result() const { return negative_ ? -value_ : value_; }
    void clear() { value_ = 0, negative_ = false; }

private:
    int32_t value_ = 0;
    bool negative_ = false;
};

// What ReadInt returns for an entry, up to its first CR or LF.
inline int32_t read_int(std::string_view entry) {
    ReadIntModel model;
    for (char c : entry)
        if (model.take(static_cast<uint8_t>(c))) break;
    return model.result();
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
