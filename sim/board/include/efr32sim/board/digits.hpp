// Numbers as text, eight characters at a time in one 64-bit word, for the
// files of millions of lines (the trace, the wave dump): no loop per digit,
// no division but by constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace efr32::digits {

constexpr uint64_t EACH_BYTE = 0x0101010101010101;

// The eight decimal digits of n < 10^8, leading zeros kept, as the values 0..9
// in the bytes of a word, the most significant in its lowest byte (first in memory).
constexpr uint64_t decimal8(uint32_t n) {
    uint64_t x = n / 10000 | uint64_t{n % 10000} << 32;     // two halves of four digits, in 32-bit lanes
    const uint64_t hundreds = (x * 10486 >> 20) & 0x0000007F0000007F;  // x / 100 in each lane
    x = hundreds | (x - hundreds * 100) << 16;                // four pairs, in 16-bit lanes
    const uint64_t tens = (x * 103 >> 10) & 0x000F000F000F000F;  // x / 10 in each lane
    return tens | (x - tens * 10) << 8;
}

constexpr uint64_t ascii(uint64_t word) { return word + '0' * EACH_BYTE; }

// Stores the 8 bytes of `word` at p.
inline char* put8(char* p, uint64_t word) {
    std::memcpy(p, &word, 8);
    return p + 8;
}

// Leading zero digits of decimal8()'s word, keeping the last digit.
inline unsigned leading_zeros(uint64_t word) {
    return word == 0 ? 7 : static_cast<unsigned>(__builtin_ctzll(word)) / 8;
}

// v in decimal, no padding. The bytes up to p + 24 may be written.
inline char* put_decimal(char* p, uint64_t v) {
    if (v >= 10'000'000'000'000'000) {
        const uint64_t top = v / 10'000'000'000'000'000;  // at most 1844
        p = put_decimal(p, top);
        v -= top * 10'000'000'000'000'000;
        p = put8(p, ascii(decimal8(static_cast<uint32_t>(v / 100'000'000))));
        return put8(p, ascii(decimal8(static_cast<uint32_t>(v % 100'000'000))));
    }
    const uint64_t high = v / 100'000'000;
    const uint64_t low = decimal8(static_cast<uint32_t>(v % 100'000'000));
    if (high == 0) {
        const unsigned zeros = leading_zeros(low);
        put8(p, ascii(low) >> (8 * zeros));
        return p + 8 - zeros;
    }
    const uint64_t first = decimal8(static_cast<uint32_t>(high));
    const unsigned zeros = leading_zeros(first);
    put8(p, ascii(first) >> (8 * zeros));
    return put8(p + 8 - zeros, ascii(low));
}

// Leading zeros of decimal8()'s word as spaces, the rest as digits.
inline uint64_t blanked(uint64_t word, unsigned zeros) {
    const uint64_t mask = zeros == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * zeros);
    return (ascii(word) & ~mask) | (' ' * EACH_BYTE & mask);
}

// "00" to "99".
inline constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "000" to "999", each in four bytes.
inline constexpr auto TRIPLES = [] {
    struct Triples {
        char text[1000][4];
    } t{};
    for (unsigned n = 0; n < 1000; ++n) {
        t.text[n][0] = static_cast<char>('0' + n / 100);
        t.text[n][1] = static_cast<char>('0' + n / 10 % 10);
        t.text[n][2] = static_cast<char>('0' + n % 10);
    }
    return t;
}();

// Numbers in decimal, no padding, for numbers that rise, as a wave dump's
// time stamps do: while only the last six digits change, only they are made.
// Each may come framed, as a stamp line "#123\n" is, by a character before
// and one after (none if 0).
class RisingDecimal {
public:
    explicit RisingDecimal(char before = 0, char after = 0) : before_(before), after_(after) {}
    // The bytes up to p + 24 may be written.
    char* put(char* p, uint64_t v) {
        const uint64_t six = v - base_;
        if (six >= short_way_) [[unlikely]] return put_all(p, v);
        const uint32_t high = static_cast<uint32_t>(six) / 1000;
        std::memcpy(p, lead_text_, sizeof lead_text_);
        char* const last_six = p + lead_;
        std::memcpy(last_six, TRIPLES.text[high], 4);
        std::memcpy(last_six + 3, TRIPLES.text[six - high * 1000], 4);
        last_six[6] = after_;
        return p + length_;
    }

private:
    [[gnu::noinline]] char* put_all(char* p, uint64_t v) {
        char* const digits = before_ != 0 ? p + 1 : p;
        p[0] = before_;
        const unsigned n = static_cast<unsigned>(put_decimal(digits, v) - digits);
        digits[n] = after_;
        // Below 10^6, a number that falls may have fewer than six digits: no short way.
        short_way_ = v >= 1'000'000 ? 1'000'000 : 0;
        base_ = v - v % 1'000'000;
        lead_ = static_cast<unsigned>(digits - p) + n - 6;
        std::memcpy(lead_text_, p, sizeof lead_text_);
        length_ = static_cast<unsigned>(digits - p) + n + (after_ != 0 ? 1 : 0);
        return p + length_;
    }

    char lead_text_[16] = {};  // the character before and the digits above the last six
    char before_;
    char after_;
    unsigned lead_ = 0;    // lead_text_'s length
    unsigned length_ = 0;  // all that put() writes
    uint64_t base_ = 0;    // the number the text shows, less its last six digits
    uint32_t short_way_ = 0;  // the numbers from base_ on that only the last six digits tell: 10^6, or none
};

// Numbers in decimal, right-aligned in 12 characters as printf's "%12llu"
// (wider when they have more digits). For numbers that rise a little at a
// time, as the cycles of a trace do: while only the last four digits change,
// only they are made.
class Decimal12 {
public:
    // The bytes up to p + 24 may be written.
    char* put(char* p, uint64_t v) {
        const uint64_t step = v - last_;
        if (step < 10000 - last_four_) [[likely]] {
            last_ = v;
            last_four_ += static_cast<uint32_t>(step);
            std::memcpy(text_ + 8, PAIRS + 2 * (last_four_ / 100), 2);
            std::memcpy(text_ + 10, PAIRS + 2 * (last_four_ % 100), 2);
            std::memcpy(p, text_, 16);
            return p + 12;
        }
        return put_all(p, v);
    }

private:
    [[gnu::noinline]] char* put_all(char* p, uint64_t v) {
        if (v >= 1'000'000'000'000) {
            last_four_ = 10000;  // never the short way: the column is wider
            return put_decimal(p, v);
        }
        const uint64_t high = decimal8(static_cast<uint32_t>(v / 100'000'000)) >> 32;  // its four digits
        const uint64_t low = decimal8(static_cast<uint32_t>(v % 100'000'000));
        const uint32_t left = high == 0 ? 0x20202020 : static_cast<uint32_t>(blanked(high, leading_zeros(high << 32) - 4));
        std::memcpy(text_, &left, 4);
        put8(text_ + 4, blanked(low, high == 0 ? leading_zeros(low) : 0));
        last_ = v;
        last_four_ = v >= 1000 ? static_cast<uint32_t>(v % 10000) : 10000;  // below 1000 some are spaces
        std::memcpy(p, text_, 16);
        return p + 12;
    }

    char text_[16] = {};
    uint64_t last_ = 0;
    uint32_t last_four_ = 10000;  // the last four digits of last_; 10000: none to add to
};

// The eight upper-case hex digits of v, most significant first, as a word to store.
constexpr uint64_t hex8(uint32_t v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFF;
    x = (x | x << 8) & 0x00FF00FF00FF00FF;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0F;  // nibble i in byte i
    const uint64_t letters = ((x + 6 * EACH_BYTE) >> 4) & EACH_BYTE;  // 1 where the nibble is 10 or more
    return __builtin_bswap64(x + '0' * EACH_BYTE + letters * ('A' - '0' - 10));
}

}  // namespace efr32::digits
