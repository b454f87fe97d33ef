#include "terminal_input.hpp"

#include <array>
#include <string_view>

namespace rel {
namespace {

// Values at and around the edges of the range rule.
constexpr std::array<std::string_view, 14> EDGES = {
    "2147483647", "-2147483647", "2147483648", "-2147483648", "21474836485", "4294967296", "4294967295",
    "5000000000", "99999999999", "000000000000000000009", "0", "-0", "1", "-1"};

}  // namespace

void TerminalInput::generate(size_t n, std::string& out) {
    const size_t goal = out.size() + n;
    while (out.size() < goal) entry(out);
}

std::string TerminalInput::prefix(uint64_t seed, size_t n) {
    TerminalInput in(seed);
    std::string s;
    in.generate(n, s);
    s.resize(n);
    return s;
}

void TerminalInput::digits(size_t count, std::string& out) {
    for (size_t i = 0; i < count; ++i) out += static_cast<char>('0' + rng_.below(10));
}

void TerminalInput::number(std::string& out) {
    // Small values, often sharing a factor, so that the results are not all 1.
    static constexpr uint64_t FACTORS[] = {1, 2, 3, 6, 7, 12, 25, 128, 1000, 65536};
    const uint64_t v = FACTORS[rng_.below(std::size(FACTORS))] * rng_.below(rng_.chance(50) ? 100 : 100000);
    const std::string text = std::to_string(v);
    if (!rng_.chance(30)) {
        out += text;
        return;
    }
    // Minus signs before, between, after the digits, once or several times.
    const size_t at = rng_.below(text.size() + 1);
    out.append(text, 0, at);
    out.append(1 + rng_.below(rng_.chance(80) ? 1 : 3), '-');
    out.append(text, at);
}

void TerminalInput::noisy(std::string& out) {
    // Any byte value at all, digits among them; a CR or LF in here ends the entry early.
    const size_t n = 1 + rng_.below(24);
    for (size_t i = 0; i < n; ++i) {
        if (rng_.chance(40))
            out += static_cast<char>('0' + rng_.below(10));
        else if (rng_.chance(10))
            out += '-';
        else
            out += static_cast<char>(rng_.below(256));
    }
}

void TerminalInput::entry(std::string& out) {
    const uint64_t kind = rng_.below(1000);
    if (kind < 450) {
        number(out);
    } else if (kind < 550) {
        out += EDGES[rng_.below(EDGES.size())];
    } else if (kind < 650) {
        digits(10 + rng_.below(15), out);  // past the range: digits fall to the range rule
    } else if (kind < 850) {
        noisy(out);
    } else if (kind < 996) {
        // empty entry
    } else {
        if (rng_.chance(50)) out += '-';
        digits(1000 + rng_.below(4000), out);  // a paste of thousands of digits
    }
    switch (rng_.below(4)) {
        case 0:
        case 1: out += '\r'; break;
        case 2: out += '\n'; break;
        default: out += "\r\n"; break;  // two entries for one Enter
    }
}

}  // namespace rel
