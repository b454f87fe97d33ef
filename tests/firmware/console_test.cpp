// The console library routine by routine, each called on its own on a board
// whose console Terminal_setup has opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_fixture.hpp"
#include "param_name.hpp"

namespace fw {
namespace {

using namespace std::string_literals;

// Opens the console in its constructor, after Board has loaded the image, so a test can call any
// routine straight away. Tests of Terminal_setup itself use plain Board, where it has not yet been
// called.
class Console : public Board {
protected:
    Console() { open(); }

    // The byte the next ReadChar gets, or none: what an entry left behind.
    void expect_left(std::string_view bytes, std::source_location at = std::source_location::current()) {
        for (unsigned char c : bytes) {
            const uint32_t got = call("ReadChar");
            if (got != c)
                ADD_FAILURE_AT(at.file_name(), at.line()) << "left for the next read: " << got << ", expected " << +c;
        }
        // With the expected bytes used up, ReadChar must block, so it is started with start_call
        // and not with call, which is for routines that return. A leftover byte would end the run
        // as returned, with that byte in R0. The call stays unfinished afterwards, so expect_left
        // belongs at the end of a test.
        sim.start_call("ReadChar");
        const RunEnd end = sim.run();
        if (end != RunEnd::WaitingForInput)
            ADD_FAILURE_AT(at.file_name(), at.line())
                << "more input was left than \"" << visible(bytes) << "\": ReadChar " << efr32::run_end_name(end)
                << " with " << sim.reg(Reg::R0);
    }
};

// --- Terminal_setup -------------------------------------------------------

using TerminalSetup = Board;

TEST_F(TerminalSetup, ClocksDividerRoutePinsThenReceiverAndTransmitterKeepingOtherBits) {
    sim.set_tracing(true);
    // The presets set bits that the routine must keep: 0x80000003 gains only 0x10, 0x00000005
    // gains only 0x08, and in 0x76543200 just the two lowest hex digits change, from 00 to 14.
    sim.set_register("CMU_HFPERCLKEN0", 0x80000003);
    sim.set_register("CMU_HFBUSCLKEN0", 0x00000005);
    sim.set_register("GPIO_PA_MODEL", 0x76543200);
    call("Terminal_setup");
    const std::vector<std::string> first = accesses(sim.trace());
    EXPECT_EQ(first, (std::vector<std::string>{
                         "CMU_HFPERCLKEN0 r32 0x80000003",
                         "CMU_HFPERCLKEN0 w32 0x80000013",
                         "CMU_HFBUSCLKEN0 r32 0x00000005",
                         "CMU_HFBUSCLKEN0 w32 0x0000000D",
                         "USART0_CLKDIV w32 0x00000948",
                         "USART0_ROUTEPEN w32 0x00000003",
                         "GPIO_PA_MODEL r32 0x76543200",
                         "GPIO_PA_MODEL w32 0x76543214",
                         "USART0_CMD w32 0x00000005",
                         "USART0_IEN w32 0x00000004",
                     }));
    EXPECT_EQ(sent(), "");

    // Opening an open console again writes the same values and changes nothing.
    const auto is_write = [](const efr32::TraceEntry& e) { return e.write; };
    // Only writes are compared between the two runs: the second run reads back what the first
    // left, such as 0x80000013 where it first read 0x80000003, yet setting bits already set writes
    // the same value.
    const std::vector<std::string> writes = accesses(sim.trace(), is_write);
    const char* regs[] = {"CMU_HFPERCLKEN0", "CMU_HFBUSCLKEN0", "GPIO_PA_MODEL",
                          "USART0_CLKDIV",   "USART0_ROUTEPEN", "USART0_IEN"};
    std::vector<uint32_t> before;
    for (const char* r : regs) before.push_back(sim.register_value(r));
    sim.clear_trace();
    call("Terminal_setup");
    EXPECT_EQ(accesses(sim.trace(), is_write), writes);
    for (size_t i = 0; i < std::size(regs); ++i) EXPECT_EQ(sim.register_value(regs[i]), before[i]) << regs[i];
}

// --- WriteChar, ReadChar, NewLine, WriteString -----------------------------

TEST_F(Console, WriteCharSendsTheLowByteOnly) {
    call("WriteChar", {0x141});
    EXPECT_EQ(sent(), "A");
}

TEST_F(Console, WriteCharWaitsForTxbl) {
    sim.set_instant_line(true);
    sim.set_tracing(true);
    // The hold lasts for three reads of USART0_IF: bit 0x02 is clear in them and set in the
    // fourth, and only then may TXDATA be written. The full trace also shows that the byte is sent
    // once.
    sim.hold_txbl(3);
    call("WriteChar", {'A'});
    EXPECT_EQ(accesses(sim.trace()), (std::vector<std::string>{
                                         "USART0_IF r8 0x00000000",
                                         "USART0_IF r8 0x00000000",
                                         "USART0_IF r8 0x00000000",
                                         "USART0_IF r8 0x00000002",
                                         "USART0_TXDATA w8 0x00000041",
                                     }));
    EXPECT_EQ(sent(), "A");
}

TEST_F(Console, ReadCharEchoesEveryByteButCrAndLfOnceAndReturnsIt) {
    for (unsigned byte : {0u, 8u, 17u, 19u, 27u, 97u, 127u, 128u, 255u}) {
        SCOPED_TRACE(byte);
        type(std::string(1, static_cast<char>(byte)));
        // Bytes 128 and 255 must come back zero-extended: 128 is 0x80, not 0xFFFFFF80.
        EXPECT_EQ(call("ReadChar"), byte) << "returned as 0..255";
        EXPECT_EQ(sent(), std::string(1, static_cast<char>(byte))) << "echoed exactly once";
    }
    for (unsigned byte : {13u, 10u}) {
        SCOPED_TRACE(byte);
        type(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(call("ReadChar"), byte);
        EXPECT_EQ(sent(), "") << "line ends are not echoed";
    }
}

TEST_F(Console, ReadCharWaitsForAByteInSilence) {
    sim.start_call("ReadChar");
    EXPECT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sent(), "");
    type("z");
    EXPECT_EQ(sim.run(), RunEnd::Returned);
    EXPECT_EQ(sim.reg(Reg::R0), uint32_t{'z'});
    EXPECT_EQ(sent(), "z");
}

TEST_F(Console, ReadCharWaitsForTxblBeforeItsEcho) {
    sim.set_instant_line(true);
    sim.set_tracing(true);
    type("x");
    // The first flag read, 0x04, reports the received byte and already uses up one of the three
    // held reads, so only two zero reads follow before 0x02 permits the echo.
    sim.hold_txbl(3);
    EXPECT_EQ(call("ReadChar"), uint32_t{'x'});
    EXPECT_EQ(accesses(sim.trace()), (std::vector<std::string>{
                                         "USART0_IF r8 0x00000004",
                                         "USART0_RXDATA r8 0x00000078",
                                         "USART0_IF r8 0x00000000",
                                         "USART0_IF r8 0x00000000",
                                         "USART0_IF r8 0x00000002",
                                         "USART0_TXDATA w8 0x00000078",
                                     }));
    EXPECT_EQ(sent(), "x");
}

TEST_F(Console, NewLineSendsCrLf) {
    call("NewLine");
    EXPECT_EQ(sent(), "\r\n");
}

TEST_F(Console, WriteStringSendsTheBytesBeforeTheNulUnchanged) {
    // The s suffix keeps the NUL: a plain literal would turn into an empty view and write nothing
    // to the buffer.
    fill_ram(BUFFER, "\0"s);
    call("WriteString", {BUFFER});
    EXPECT_EQ(sent(), "");
    call("WriteString", {address_of("prompt3")});
    EXPECT_EQ(sent(), PROMPT3);
    fill_ram(BUFFER, "a\nb\x80\0c"s);
    call("WriteString", {BUFFER});
    EXPECT_EQ(sent(), "a\nb\x80") << "no byte translated or added, nothing after the NUL";
}

// --- Decimal output --------------------------------------------------------

TEST_F(Console, WriteDecAndWriteInt) {
    // Values are passed as raw register bits, so one pattern can serve both routines: 0x80000000
    // is 2147483648 for WriteDec and -2147483648 for WriteInt, the one negative number whose
    // positive counterpart does not fit in 32 signed bits.
    const struct {
        const char* routine;
        uint32_t value;
        const char* text;
    } table[] = {
        {"WriteDec", 0, "0"},
        {"WriteDec", 7, "7"},
        {"WriteDec", 10, "10"},
        {"WriteDec", 100, "100"},
        {"WriteDec", 2147483648u, "2147483648"},
        {"WriteDec", 4294967295u, "4294967295"},
        {"WriteInt", 0, "0"},
        {"WriteInt", static_cast<uint32_t>(-1), "-1"},
        {"WriteInt", static_cast<uint32_t>(-45), "-45"},
        {"WriteInt", 2147483647, "2147483647"},
        {"WriteInt", static_cast<uint32_t>(-2147483647), "-2147483647"},
        {"WriteInt", 0x80000000u, "-2147483648"},
    };
    for (const auto& row : table) {
        call(row.routine, {row.value});
        EXPECT_EQ(sent(), row.text) << row.routine << " with " << row.value;
    }
}

// --- ReadInt ---------------------------------------------------------------

struct IntEntry {
    std::string typed;  // before the terminator
    int32_t result;
    char terminator = '\r';
};

class ReadInt : public Console, public ::testing::WithParamInterface<IntEntry> {};

TEST_P(ReadInt, ShowsWhatWasTypedThenCrLf) {
    const IntEntry& e = GetParam();
    type(e.typed + e.terminator);
    EXPECT_EQ(static_cast<int32_t>(call("ReadInt")), e.result);
    // Everything typed is echoed, including signs, letters and digits that do not count towards
    // the result; the terminator, CR or LF, is shown as CR LF.
    EXPECT_EQ(visible(sent()), visible(e.typed + "\r\n"));
    expect_left("");
}

// A digit that would push the magnitude past 2147483647 is skipped and reading goes on:
// 21474836485 reaches 214748364, refuses 8 and takes 5, giving 2147483645. The same limit holds
// for negatives, so -2147483648 gives -214748364. A minus counts wherever it stands and two do not
// cancel, other non-digits are ignored, and a backspace erases nothing, so 12, backspace, 3 is
// 123. The Lf suffix keeps names unique where the same text is typed with either terminator.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReadInt,
    ::testing::Values(IntEntry{"", 0}, IntEntry{"", 0, '\n'}, IntEntry{"12", 12}, IntEntry{"12", 12, '\n'},
                      IntEntry{"007", 7}, IntEntry{"-5", -5}, IntEntry{"5-", -5}, IntEntry{"--5", -5},
                      IntEntry{"-5-", -5}, IntEntry{"-", 0}, IntEntry{"-0", 0}, IntEntry{"+7", 7},
                      IntEntry{" 42 ", 42}, IntEntry{"1a2", 12}, IntEntry{"1,000", 1000}, IntEntry{"1.5", 15},
                      IntEntry{"1e3", 13}, IntEntry{"/:5", 5}, IntEntry{"12\b3", 123}, IntEntry{"\x1b\x7f\xff" "9", 9},
                      IntEntry{"000000000000000000009", 9}, IntEntry{"2147483647", 2147483647},
                      IntEntry{"-2147483647", -2147483647}, IntEntry{"2147483648", 214748364},
                      IntEntry{"-2147483648", -214748364}, IntEntry{"21474836485", 2147483645},
                      IntEntry{"4294967296", 429496729}, IntEntry{"5000000000", 500000000},
                      IntEntry{"99999999999", 999999999}),
    [](const auto& row) { return test_names::spelt(row.param.typed) + (row.param.terminator == '\n' ? "Lf" : ""); });

TEST_F(Console, ReadIntTakesOneEntryAndLeavesTheRest) {
    type("12\r34\r");
    EXPECT_EQ(call("ReadInt"), 12u);
    EXPECT_EQ(call("ReadInt"), 34u);
    // Board's call discards earlier output first, so only the second entry's echo is left here.
    EXPECT_EQ(sent(), "34\r\n");

    // CR ends an entry without looking at the next byte, so the LF stays queued and two typed
    // numbers take three reads: 12, 0 and 34.
    type("12\r\n34\r");
    EXPECT_EQ(call("ReadInt"), 12u);
    EXPECT_EQ(sent(), "12\r\n");
    EXPECT_EQ(call("ReadInt"), 0u) << "the LF of a CR LF ends the next entry at once";
    EXPECT_EQ(sent(), "\r\n");
    EXPECT_EQ(call("ReadInt"), 34u);
    EXPECT_EQ(sent(), "34\r\n");
}

// --- Hexadecimal -----------------------------------------------------------

TEST_F(Console, WriteHexSendsEightUpperCaseDigits) {
    const std::pair<uint32_t, const char*> table[] = {
        {0, "00000000"},          {10, "0000000A"},         {15, "0000000F"},         {0x12345678, "12345678"},
        {0xA0000000, "A0000000"}, {0xDEADBEEF, "DEADBEEF"}, {0xFFFFFFFF, "FFFFFFFF"},
    };
    for (const auto& [value, text] : table) {
        call("WriteHex", {value});
        EXPECT_EQ(sent(), text) << value;
    }
}

struct HexEntry {
    std::string typed;  // terminator included
    uint32_t result;
    std::string shows;
};

class ReadHex : public Console, public ::testing::WithParamInterface<HexEntry> {};

TEST_P(ReadHex, TakesAtMostEightDigits) {
    const HexEntry& e = GetParam();
    type(e.typed);
    EXPECT_EQ(call("ReadHex"), e.result) << std::hex << "0x" << e.result << " expected";
    EXPECT_EQ(visible(sent()), visible(e.shows));
    expect_left("");
}

// The first eight hex digits make the value; later ones are echoed but dropped. A leading zero
// counts, so 0x12345678 uses 0 and then 1 to 7, giving 0x01234567, and 000000001 gives 0. Other
// bytes, the x included, are echoed and skipped. Until the eighth digit CR or LF ends the entry;
// from then on just CR does, and an LF vanishes without echo. Bytes with bit 7 set catch a routine
// that masks to seven bits and takes 0xC1 for A.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReadHex,
    ::testing::Values(HexEntry{"\r", 0, "\r\n"}, HexEntry{"\n", 0, "\r\n"}, HexEntry{"1f\r", 0x1F, "1f\r\n"},
                      HexEntry{"1F\r", 0x1F, "1F\r\n"}, HexEntry{"12\n", 0x12, "12\r\n"},
                      HexEntry{"1234567\n", 0x01234567, "1234567\r\n"},
                      HexEntry{"DEADBEEF\r", 0xDEADBEEF, "DEADBEEF\r\n"},
                      HexEntry{"deadbeef\r", 0xDEADBEEF, "deadbeef\r\n"},
                      HexEntry{"123456789\r", 0x12345678, "123456789\r\n"},
                      HexEntry{"0x1F\r", 0x1F, "0x1F\r\n"},
                      HexEntry{"0x12345678\r", 0x01234567, "0x12345678\r\n"},
                      HexEntry{"000000001\r", 0, "000000001\r\n"}, HexEntry{"g1\r", 1, "g1\r\n"},
                      HexEntry{"1g\r", 1, "1g\r\n"},  // a CR right after a byte ignored
                      HexEntry{"@G`g/:1\r", 1, "@G`g/:1\r\n"},  // the neighbours of every digit range
                      HexEntry{"\xC1\xE1\xC6\xE6" "1\r", 1, "\xC1\xE1\xC6\xE6" "1\r\n"},  // A, a, F, f with bit 7 set
                      HexEntry{"ff ff\r", 0xFFFF, "ff ff\r\n"},
                      HexEntry{"DEADBEEFxyz\r", 0xDEADBEEF, "DEADBEEFxyz\r\n"},
                      HexEntry{"DEADBEEF\n\r", 0xDEADBEEF, "DEADBEEF\r\n"},
                      HexEntry{"DEADBEEF12\n34\r", 0xDEADBEEF, "DEADBEEF1234\r\n"}),
    [](const auto& row) { return test_names::spelt(row.param.typed); });

TEST_F(Console, ReadHexAfterEightDigitsWaitsForCr) {
    // The LF comes after the eighth digit, so it must neither end the call nor be echoed; ReadHex
    // is started with start_call because it is still waiting at that point.
    type("DEADBEEF\n");
    sim.start_call("ReadHex");
    EXPECT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sent(), "DEADBEEF");
    type("\r");
    EXPECT_EQ(sim.run(), RunEnd::Returned);
    EXPECT_EQ(sim.reg(Reg::R0), 0xDEADBEEFu);
    EXPECT_EQ(sent(), "\r\n");
}

TEST_F(Console, ReadHexLeavesTheLfOfCrLf) {
    type("12345678\r\n");
    EXPECT_EQ(call("ReadHex"), 0x12345678u);
    EXPECT_EQ(sent(), "12345678\r\n");
    expect_left("\n");
}

// --- ReadString ------------------------------------------------------------

struct LineEntry {
    // Most characters stored, the NUL not counted: a limit of 3 writes four bytes, so the buffer
    // needs limit + 1.
    uint32_t limit;
    std::string typed;
    std::string stored;  // from the buffer's start, NUL included
    std::string shows;
    // Typed bytes that ReadString must leave unread, without echo, for the next call.
    std::string left;
};

class ReadString : public Console, public ::testing::WithParamInterface<LineEntry> {};

constexpr uint32_t GUARD = 24;  // bytes of the buffer checked, beyond what may be written

TEST_P(ReadString, StoresUpToTheLimitAndNothingElse) {
    const LineEntry& e = GetParam();
    fill_ram(BUFFER, std::string(GUARD, '\xEE'));
    // Forgets the RAM writes of set-up, so that the ranges read below are ReadString's own.
    sim.clear_ram_writes();
    type(e.typed);
    call("ReadString", {BUFFER, e.limit});
    EXPECT_EQ(visible(sent()), visible(e.shows));
    EXPECT_EQ(visible(ram(BUFFER, GUARD)), visible(e.stored + std::string(GUARD - e.stored.size(), '\xEE')));
    // Exactly one range may be written outside the stack, for hel with its NUL 0x20000100 up to
    // but not including 0x20000104. This also catches stray writes beyond the GUARD bytes compared
    // above.
    const std::vector<std::pair<uint32_t, uint32_t>> only_the_line = {
        {BUFFER, BUFFER + static_cast<uint32_t>(e.stored.size())}};
    EXPECT_EQ(written_outside_stack(), only_the_line);
    expect_left(e.left);
}

// At its limit ReadString stops without reading further: with hello and CR typed, limit 5 leaves
// the CR, limit 6 consumes it and limit 3 leaves lo and CR. It sends CR LF in each case. Control
// bytes and a typed NUL are stored as data. The limit is part of the test name because hello and
// CR is typed under several limits and names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadString,
    ::testing::Values(LineEntry{10, "hello\r", "hello\0"s, "hello\r\n", ""},
                      LineEntry{10, "hello\n", "hello\0"s, "hello\r\n", ""},
                      LineEntry{3, "hello\r", "hel\0"s, "hel\r\n", "lo\r"},
                      LineEntry{5, "hello\r", "hello\0"s, "hello\r\n", "\r"},
                      LineEntry{6, "hello\r", "hello\0"s, "hello\r\n", ""},
                      LineEntry{1, "\r", "\0"s, "\r\n", ""},
                      LineEntry{1, "a\r", "a\0"s, "a\r\n", "\r"},
                      LineEntry{10, "p\bq\x7fr\r", "p\bq\x7fr\0"s, "p\bq\x7fr\r\n", ""},
                      LineEntry{10, "x\0y\r"s, "x\0y\0"s, "x\0y\r\n"s, ""},
                      LineEntry{10, "\x1b\x80\xff\r", "\x1b\x80\xff\0"s, "\x1b\x80\xff\r\n", ""},
                      // A limit of 0 takes nothing: the typed byte stays for the next read.
                      LineEntry{0, "z", "\0"s, "\r\n", "z"}),
    [](const auto& row) { return "Limit" + std::to_string(row.param.limit) + "_" + test_names::spelt(row.param.typed); });

TEST_F(Console, ReadStringAtItsLimitLeavesTheTerminatorForTheNextLine) {
    fill_ram(BUFFER, std::string(8, '\xEE'));
    type("abc\r");
    call("ReadString", {BUFFER, 3});
    EXPECT_EQ(visible(ram(BUFFER, 5)), visible("abc\0\xEE"s));
    EXPECT_EQ(sent(), "abc\r\n");
    // The CR left by the first call ends this line at once, so only the first byte of the buffer
    // becomes NUL and the old bc and its NUL stay.
    call("ReadString", {BUFFER, 3});
    EXPECT_EQ(visible(ram(BUFFER, 5)), visible("\0bc\0\xEE"s)) << "the empty String, the rest untouched";
    EXPECT_EQ(sent(), "\r\n");
    expect_left("");
}

}  // namespace
}  // namespace fw
