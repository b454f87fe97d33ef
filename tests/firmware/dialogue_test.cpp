// The calculator from reset, as the person at the terminal sees it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "console_fixture.hpp"
#include "param_name.hpp"

namespace fw {
namespace {

using Dialogue = Board;

// Each expect_waiting() pins the point where the calculator stops for a key, so output that came
// early or late would show. Of the final total, 4 + 4 + 5 = 13 bytes are the two echoes and the
// result, and the rest is prompt text with PROMPT1 counted twice.
TEST_F(Dialogue, OneCycleByteForByte) {
    expect(PROMPT1);
    expect_waiting();
    type("12\r");
    expect("12\r\n");
    expect(PROMPT2);
    expect_waiting();
    type("18\r");
    expect("18\r\n");
    expect(PROMPT3 + "6\r\n\r\n");
    expect(PROMPT1);
    expect_waiting();
    EXPECT_EQ(sim.sent_total(), 55u + 18u);
}

// The calculator enables RXDATAV in USART0_IEN and nothing in the NVIC: a key
// typed ahead pends USART0_RX (interrupt 12), which is never taken, and the
// pending goes once the byte is read.
TEST_F(Dialogue, AKeyPendsUsart0RxButTheNvicNeverTakesIt) {
    // The exception model counts from the core's own exceptions, so interrupt 12 is exception 16 +
    // 12 = 28.
    constexpr unsigned RX = efr32::exception::FIRST_IRQ + efr32mg12p::chip::IRQ_USART0_RX;
    const efr32::ExceptionModel& nvic = sim.cpu().exceptions();
    type("1");
    // Stopping two bytes short of the full prompt leaves the key unread; the pending check below
    // needs that.
    ASSERT_EQ(sim.run_until_sent(PROMPT1.size() - 2), RunEnd::Condition);  // the key is in while the prompt goes out
    EXPECT_TRUE(nvic.pending(RX));
    EXPECT_FALSE(nvic.enabled(RX));
    EXPECT_EQ(nvic.active_count(), 0u);
    expect(PROMPT1 + "1");
    expect_waiting();
    EXPECT_FALSE(nvic.pending(RX));
}

// The expected text is the same as for CR, so the echo must not depend on which of the two keys
// ended the number.
TEST_F(Dialogue, LfEndsANumberLikeCr) {
    type("12\n18\n");
    expect(PROMPT1 + rest_of_cycle("12", "18", "6") + PROMPT1);
    expect_waiting();
}

// An empty entry counts as zero, and the GCD of two zeros is shown as 0.
TEST_F(Dialogue, EnterAloneAtBothPrompts) {
    type("\r\r");
    expect(PROMPT1 + rest_of_cycle("", "", "0") + PROMPT1);
    expect_waiting();
}

// CR already ends the number, so the LF after it is taken as an empty second entry. The input
// gives GCD(12, 0) = 12 and then GCD(18, 0) = 18, never the 6 of the pair 12 and 18.
TEST_F(Dialogue, TerminalSendingCrLfMakesEverySecondNumberZero) {
    type("12\r\n18\r\n");
    expect(PROMPT1 + rest_of_cycle("12", "", "12") + PROMPT1 + rest_of_cycle("18", "", "18") + PROMPT1);
    expect_waiting();
}

struct Pair {
    std::string first, second, gcd;
};

// Both the Gcd suite and the many-cycles test use this table. The first two fields also form the
// test name, so a pair may stand here only once.
const std::vector<Pair> PAIRS = {
    {"12", "18", "6"},
    {"48", "180", "12"},
    {"180", "48", "12"},
    {"17", "5", "1"},
    {"100", "75", "25"},
    {"2147483647", "1", "1"},
    {"1", "2147483647", "1"},
    {"2147483647", "2147483647", "2147483647"},
    {"0", "0", "0"},
    {"7", "0", "7"},
    {"0", "7", "7"},
    // Negative entries take part by their magnitude.
    {"-12", "18", "6"},
    {"18", "-12", "6"},
    {"-12", "-18", "6"},
    {"-7", "7", "7"},
    {"-5", "0", "5"},
    {"0", "-5", "5"},
    {"-2147483647", "-2147483647", "2147483647"},
};

class Gcd : public Board, public ::testing::WithParamInterface<Pair> {};

TEST_P(Gcd, OfTwoEntries) {
    const Pair& p = GetParam();
    type(p.first + "\r" + p.second + "\r");
    expect(PROMPT1 + rest_of_cycle(p.first, p.second, p.gcd) + PROMPT1);
    expect_waiting();
}

// GoogleTest allows only letters, digits and underscores in a parameter name, so a minus sign
// cannot go in as it is.
INSTANTIATE_TEST_SUITE_P(Pairs, Gcd, ::testing::ValuesIn(PAIRS), [](const auto& row) {
    return test_names::spelt(row.param.first) + "_" + test_names::spelt(row.param.second);
});

// With 18 pairs, 200 cycles make eleven full rounds and two cycles more, so each pair runs again
// after the depth has been recorded.
TEST_F(Dialogue, ManyCyclesRunInTheSameStackAndTouchNoOtherRam) {
    expect(PROMPT1);
    expect_waiting();
    const uint32_t sp_at_prompt = sim.reg(Reg::SP);
    uint32_t deepest = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const Pair& p = PAIRS[static_cast<size_t>(cycle) % PAIRS.size()];
        type(p.first + "\r" + p.second + "\r");
        expect(rest_of_cycle(p.first, p.second, p.gcd) + PROMPT1);
        expect_waiting();
        ASSERT_EQ(sim.reg(Reg::SP), sp_at_prompt) << "the stack depth at the first prompt moved";
        // At cycle 17 every pair has run once, so the low mark now covers the deepest path of
        // each; later repeats must not go below it.
        if (cycle == static_cast<int>(PAIRS.size()) - 1) deepest = sim.lowest_sp();
    }
    EXPECT_EQ(sim.lowest_sp(), deepest) << "later cycles went deeper than the first round of pairs";
    EXPECT_LT(STACK_TOP - sim.lowest_sp(), 256u) << "a few frames, not a growing stack";
    EXPECT_EQ(written_outside_stack(), (std::vector<std::pair<uint32_t, uint32_t>>{}));
}

// Only the three byte-wide USART0 registers are reached 8 bits wide; every
// other device register is read and written whole, and nothing unmodelled.
TEST_F(Dialogue, EveryDeviceAccessHasItsRegistersWidth) {
    // Tracing starts before the first run so that the accesses made during start-up are recorded
    // too.
    sim.set_tracing(true);
    type("12\r18\r");
    expect(PROMPT1 + rest_of_cycle("12", "18", "6") + PROMPT1);
    expect_waiting();
    // The dialogue does not use these routines, so they are called directly to bring their
    // accesses into the trace. Input for the two readers is typed before each call.
    sim.call("WriteHex", {0xDEADBEEF});
    type("1f\r");
    sim.call("ReadHex");
    type("hi\r");
    sim.call("ReadString", {BUFFER, 10});
    const std::map<std::string, unsigned> byte_wide = {{"USART0_IF", 1}, {"USART0_RXDATA", 1}, {"USART0_TXDATA", 1}};
    std::set<std::string> seen;
    for (const auto& e : sim.trace()) {
        const auto wide = byte_wide.find(e.reg);
        const unsigned size = wide == byte_wide.end() ? 4 : wide->second;
        seen.insert(e.reg);
        EXPECT_EQ(e.size, size) << access(e) << " at " << sim.describe(e.pc);
        // The named register must begin exactly at the accessed address, so an access into the
        // middle of a register fails even when its size is right.
        EXPECT_EQ(sim.bus().register_address(e.reg), e.address) << access(e) << " at " << sim.describe(e.pc);
    }
    // The loop above would pass on an empty trace; this list proves that start-up, sending and
    // receiving were really recorded.
    for (const char* reg : {"USART0_IF", "USART0_RXDATA", "USART0_TXDATA", "EMU_PWRCFG", "CMU_STATUS", "CMU_HFPERCLKEN0",
                            "GPIO_PA_MODEL", "USART0_CLKDIV", "USART0_CMD", "USART0_IEN", "USART0_ROUTEPEN"})
        EXPECT_TRUE(seen.count(reg)) << reg << " was never accessed";
}

// --- Faults ------------------------------------------------------------------

enum class Fault { Nmi, BusFault, UndefinedInstruction };

class FaultMidDialogue : public Board, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultMidDialogue, EndsInDefaultHandlerAndTheConsoleFallsSilent) {
    check_diagnostics = false;  // the exception is reported, as it should be
    type("12\r18\r");
    // The 4 is the echo "12\r\n" and the 7 reaches into PROMPT2, so the fault strikes while output
    // is under way and "18" is still to be answered.
    ASSERT_EQ(sim.run_until_sent(PROMPT1.size() + 4 + 7), RunEnd::Condition);  // inside the second prompt
    const uint64_t sent_before = sim.sent_total();
    switch (GetParam()) {
        case Fault::Nmi: sim.inject_nmi(); break;
        case Fault::BusFault: sim.inject_bus_fault(); break;
        case Fault::UndefinedInstruction: sim.inject_undefined_instruction(); break;
    }
    EXPECT_EQ(sim.run(), RunEnd::Trapped);
    EXPECT_EQ(sim.trap().halt_pc, address_of("Default_Handler")) << sim.trap().text;
    // NMI is exception 2. The other two arrive as HardFault, exception 3, because a bus or usage
    // fault whose own handler is not enabled escalates to it.
    EXPECT_EQ(sim.trap().exception, GetParam() == Fault::Nmi ? 2u : 3u) << sim.trap().text;
    type("7\r");
    EXPECT_EQ(sim.run(), RunEnd::Trapped) << "no way out of the trap but reset";
    EXPECT_EQ(sim.sent_total(), sent_before) << "sent after the fault: \"" << visible(sim.sent()) << "\"";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMidDialogue,
                         ::testing::Values(Fault::Nmi, Fault::BusFault, Fault::UndefinedInstruction),
                         [](const auto& row) -> std::string {
                             switch (row.param) {
                                 case Fault::Nmi: return "Nmi";
                                 case Fault::BusFault: return "BusFault";
                                 case Fault::UndefinedInstruction: break;
                             }
                             // The last name is returned after the switch so that the lambda
                             // returns a value on every path.
                             return "UndefinedInstruction";
                         });

}  // namespace
}  // namespace fw
