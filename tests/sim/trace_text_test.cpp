// The trace's lines and the numbers in them, written by hand for speed, as
// printf writes them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "efr32sim/board/bus.hpp"
#include "efr32sim/board/digits.hpp"

namespace efr32 {
namespace {

std::string printf_line(const TraceEntry& e) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%12" PRIu64 "  %-18.64s %-5s %2u  0x%08X  pc=0x%08X", e.cycle, e.reg.c_str(),
                  e.write ? "write" : "read", 8u * e.size, e.value, e.pc);
    return buf;
}

// Lines through one TraceLines, which keeps what the lines before left it.
std::string lines_of(const std::vector<TraceEntry>& entries) {
    TraceLines lines;
    std::string out;
    for (const TraceEntry& e : entries) {
        char buf[TRACE_LINE_MAX];
        out.append(buf, lines.put(e, buf));
    }
    return out;
}

constexpr uint64_t BOUNDARIES[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99'999'999, 100'000'000,
                                   100'009'999, 999'999'999'999, 1'000'000'000'000, 9'999'999'999'999'999,
                                   10'000'000'000'000'000, UINT64_MAX};

TEST(TraceText, LinesAreWhatPrintfWrites) {
    const std::string long_name(70, 'N');
    const char* names[] = {"", "USART0_IF", "EIGHTEEN_CHARACTER", "NINETEEN_CHARACTERS", long_name.c_str()};
    std::vector<TraceEntry> entries;
    for (const uint64_t cycle : BOUNDARIES)
        for (const char* name : names)
            for (const uint8_t size : {1, 2, 4, 13})
                entries.push_back({cycle, 0x89ABCDEF ^ size, 0, RegisterName(name), size == 2, size,
                                   static_cast<uint32_t>(cycle * 0x9E3779B9)});
    std::string expected;
    for (const TraceEntry& e : entries) {
        SCOPED_TRACE(printf_line(e));
        EXPECT_EQ(format_trace(e), printf_line(e));
        expected += printf_line(e) + "\n";
    }
    EXPECT_EQ(lines_of(entries), expected);
}

// Cycles that rise by small and large steps across every carry, and fall
// back (a reset), with values that go back and forth.
TEST(TraceText, LinesFollowCyclesThatRiseAndFall) {
    std::mt19937_64 random(18);
    std::vector<TraceEntry> entries;
    const char* names[] = {"USART0_IF", "USART0_TXDATA"};
    for (const uint64_t start : {uint64_t{0}, uint64_t{99'990'000}, uint64_t{999'999'000'000}, uint64_t{5}}) {
        uint64_t cycle = start;
        for (int i = 0; i < 4000; ++i) {
            const uint64_t step = i % 3 == 0 ? random() % 20'000 : random() % 12;
            cycle += step;
            entries.push_back({cycle, 0x1A6u + 8u * (i % 2), 0, RegisterName(names[i % 2]), i % 2 == 1, 1,
                               i % 5 == 0 ? static_cast<uint32_t>(random()) : 0xCu + 2u * (i % 2)});
        }
    }
    std::string expected;
    for (const TraceEntry& e : entries) expected += printf_line(e) + "\n";
    EXPECT_EQ(lines_of(entries), expected);
}

// The wave dump's time stamps: numbers that rise by small and large steps
// across every carry and every added digit, and fall back (a reset), framed
// as a stamp line and bare.
TEST(TraceText, RisingDecimalsAreWhatToStringWrites) {
    digits::RisingDecimal stamp('#', '\n');
    digits::RisingDecimal bare;
    const auto same = [&](uint64_t v) {
        char buf[48];
        const std::string framed(buf, stamp.put(buf, v));
        const std::string alone(buf, bare.put(buf, v));
        EXPECT_EQ(framed, "#" + std::to_string(v) + "\n");
        EXPECT_EQ(alone, std::to_string(v));
        return framed == "#" + alone + "\n";
    };
    std::mt19937_64 random(19);
    for (const uint64_t start : {uint64_t{0}, uint64_t{99'000}, uint64_t{999'000}, uint64_t{99'999'990'000},
                                 uint64_t{18'446'744'073'708'000'000u}, uint64_t{7}}) {
        uint64_t v = start;
        for (int i = 0; i < 3000 && v <= UINT64_MAX - 2'000'000; ++i) {
            v += i % 7 == 0 ? random() % 2'000'000 : random() % 9'000;
            ASSERT_TRUE(same(v)) << v;
        }
    }
    for (const uint64_t v : {150'000, 150'001, 99'999, 999'999, 1'000'000, 5}) ASSERT_TRUE(same(v)) << v;
}

TEST(TraceText, DecimalAndHexDigits) {
    for (const uint64_t v : BOUNDARIES) {
        char buf[32];
        EXPECT_EQ(std::string(buf, digits::put_decimal(buf, v)), std::to_string(v));
    }
    for (const uint32_t v : {0u, 0x9u, 0xAu, 0xFu, 0x01234567u, 0x89ABCDEFu, 0xFFFFFFFFu}) {
        char buf[16];
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08X", v);
        digits::put8(buf, digits::hex8(v));
        EXPECT_EQ(std::string(buf, 8), expected);
    }
}

}  // namespace
}  // namespace efr32
