// USART0 on the sim_dev image: reset values, the transmit and receive
// buffers, frame timing from USART0_CLKDIV, the baud check, the strict pin
// and enable rules, idling in virtual time, and the run conditions that the
// line gives (waiting for input, bytes sent).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "board.hpp"

using namespace efr32;
using efr32::test::Board;
using efr32::test::image_path;

namespace {

constexpr uint32_t CONSOLE = Usart::CMD_RXEN | Usart::CMD_TXEN;

std::vector<TraceEntry> writes_to(const Simulator& sim, const char* reg) {
    std::vector<TraceEntry> out;
    for (const TraceEntry& e : sim.trace())
        if (e.write && e.reg == reg) out.push_back(e);
    return out;
}

TEST(Usart, RegistersComeOutOfResetAndHoldWhatIsWritten) {
    struct Case {
        const char* reg;
        uint32_t reset;
        uint32_t written, reads;
    };
    const Case cases[] = {
        {"USART0_CTRL", 0, 0x20, 0x20},          {"USART0_FRAME", 0, 0x1005, 0x1005},
        {"USART0_CLKDIV", 0, 0x948, 0x948},      {"USART0_IEN", 0, 4, 4},
        {"USART0_ROUTEPEN", 0, 3, 3},            {"USART0_ROUTELOC0", 0, 0x101, 0x101},
        {"USART0_CMD", 0, Usart::CMD_TXEN, 0},   // a command: reads 0
        {"USART0_IF", Usart::IF_TXBL, 0, Usart::IF_TXBL},  // flags are not written
    };
    Board b("sim_dev");
    b.write("CMU_HFPERCLKEN0", Cmu::HFPERCLKEN0_USART0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(b.read(c.reg), c.reset);
        b.write(c.reg, c.written);
        EXPECT_EQ(b.read(c.reg), c.reads);
    }
}

// Shift register plus a 2-deep buffer: three bytes are taken at once, TXBL
// reads 0 once all three places are full, and a fourth byte is lost.
TEST(Usart, TransmitBufferTakesThreeBytesAndLosesTheFourth) {
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        Board b("sim_dev");
        b.console();
        b.sim.call("blast", {n, 'A'});
        EXPECT_EQ(b.sim.sent(), std::string("ABC").substr(0, std::min(n, 3u)));
        EXPECT_EQ(b.sim.register_value("USART0_IF") & Usart::IF_TXBL, n < 3 ? Usart::IF_TXBL : 0u);
        EXPECT_EQ(b.sim.usart().tx_overflows(), n > 3 ? 1u : 0u);
        ASSERT_EQ(b.count(Finding::TxOverflow), n > 3 ? 1u : 0u) << b.diagnostics();
        if (n <= 3) continue;
        const Diagnostic* d = b.found(Finding::TxOverflow);
        EXPECT_EQ(d->value, 0x44u);
        EXPECT_EQ(d->symbol, "blast");
        EXPECT_EQ(d->reg, "USART0_TXDATA");
    }
}

// While the firmware polls TXBL with a full buffer, virtual time jumps to the
// end of the frame on the line: one byte leaves every frame time, exactly,
// and the core executes only a few instructions a byte.
TEST(Usart, FrameTimeFollowsClkdivAndIdleTimeIsSkipped) {
    struct Case {
        uint32_t clkdiv;
        uint64_t frame;  // 10 bits of 16 x (1 + CLKDIV / 256) cycles of the 19 MHz clock
    };
    const Case cases[] = {{0x948, 1645}, {0x000, 160}, {0x1290, 3130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clkdiv);
        Board b("sim_dev");
        b.console();
        b.write("USART0_CLKDIV", c.clkdiv);
        b.sim.set_tracing(true);
        const uint64_t cycles = b.sim.cycles();
        const uint64_t insns = b.sim.instructions();
        constexpr uint32_t N = 20;
        b.sim.call("send", {N, 'a'});
        EXPECT_EQ(b.sim.sent(), "abcdefghijklmnopqrst");
        EXPECT_EQ(b.sim.usart().tx_overflows(), 0u);
        const auto tx = writes_to(b.sim, "USART0_TXDATA");
        ASSERT_EQ(tx.size(), N);
        for (size_t i = 4; i < N; ++i) EXPECT_EQ(tx[i].cycle - tx[i - 1].cycle, c.frame) << i;
        EXPECT_NEAR(static_cast<double>(b.sim.cycles() - cycles), (N - 3) * c.frame, 300);
        EXPECT_LT(b.sim.instructions() - insns, 20u * N);
    }
}

TEST(Usart, BaudMoreThanTwoPercentOffIsReported) {
    struct Case {
        uint32_t clkdiv;
        bool reported;
    };
    // 0x948: 115 502 baud (+0.26 %); 2332: +1.97 %, 2331: +2.01 %; 2436: -1.97 %, 2437: -2.01 %.
    const Case cases[] = {{0x948, false}, {2332, false}, {2331, true}, {2436, false}, {2437, true}, {0x900, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clkdiv);
        Board b("sim_dev");
        b.console();
        b.write("USART0_CLKDIV", c.clkdiv);
        b.sim.call("put", {'x'});
        b.sim.call("put", {'y'});
        EXPECT_EQ(b.sim.sent(), "xy");  // the byte still leaves; the terminal would misread it
        EXPECT_EQ(b.count(Finding::BaudOff), c.reported ? 1u : 0u) << b.diagnostics();
    }
    Board b("sim_dev");
    b.console();
    b.write("USART0_CLKDIV", 0x900);
    b.sim.call("put", {'x'});
    const Diagnostic* d = b.found(Finding::BaudOff);
    ASSERT_NE(d, nullptr) << b.diagnostics();
    EXPECT_EQ(d->kind(), DiagnosticKind::GuestMistake);
    EXPECT_EQ(d->reg, "USART0_CLKDIV");
    EXPECT_EQ(d->value, 0x900u);
    EXPECT_DOUBLE_EQ(d->baud, 118750.0);
    EXPECT_NEAR(d->off, 0.0308, 0.0001);
    EXPECT_EQ(d->clock_hz, 19'000'000u);
    // The text form of a guest's mistake.
    EXPECT_EQ(d->text(), "USART0 runs at 118750 baud (USART0_CLKDIV = 0x900, HFPERCLK 19000000 Hz), 3.1 % off the "
                         "terminal's 115200 baud: a real terminal would see garbage");
}

// A divider set for the HFXO's 38.4 MHz runs at half the baud on the HFRCO:
// the report blames the clock select, not the divider.
TEST(Usart, BaudOffFromAClockNotModelledNamesTheClock) {
    Board b("sim_dev");
    b.console();
    b.write("CMU_HFCLKSEL", 2);
    b.write("USART0_CLKDIV", 5077);  // 115 200 baud from 38.4 MHz
    b.sim.call("put", {'x'});
    const Diagnostic* d = b.found(Finding::BaudOff);
    ASSERT_NE(d, nullptr) << b.diagnostics();
    EXPECT_EQ(d->kind(), DiagnosticKind::NotModelled);
    EXPECT_EQ(d->detail, "HFXO");
    EXPECT_EQ(d->value, 0x13D5u);
    EXPECT_EQ(d->clock_hz, 19'000'000u);
}

// hold_txbl(n): the next n reads of USART0_IF show TXBL 0, whatever the buffer holds.
TEST(Usart, HoldTxblDelaysTheWriter) {
    for (const unsigned n : {0u, 1u, 5u}) {
        SCOPED_TRACE(n);
        Board b("sim_dev");
        b.console();
        b.sim.hold_txbl(n);
        EXPECT_EQ(b.sim.call("put", {'h'}), n + 1);  // reads of USART0_IF
        EXPECT_EQ(b.sim.sent(), "h");
    }
}

// A byte reaches the terminal only through a clocked, enabled, routed
// transmitter on a push-pull PA0; otherwise it goes nowhere, and the
// diagnostic names what is missing, once.
struct Gating {
    const char* name;
    uint32_t cmd;
    const char* reg;  // register spoiled after the set-up, or nullptr
    uint32_t value;
    Finding finding;  // Finding::Text: nothing is reported
    const char* at_reg = "";  // the register and field named
    const char* at_field = "";
};

void PrintTo(const Gating& c, std::ostream* os) { *os << c.name; }

// The diagnostic names the gate's register and field.
void expect_gate(const Diagnostic& d, const Gating& c) {
    EXPECT_EQ(d.device, "USART0");
    EXPECT_EQ(d.reg, c.at_reg);
    EXPECT_EQ(d.field, c.at_field);
}

class TransmitGate : public ::testing::TestWithParam<Gating> {};

TEST_P(TransmitGate, ByteGoesNowhereAndTheReasonIsNamed) {
    const Gating& c = GetParam();
    Board b("sim_dev");
    b.console(c.cmd);
    if (c.reg != nullptr) b.sim.set_register(c.reg, c.value);
    b.sim.call("blast", {2, 'A'});  // no TXBL poll: with the clock off USART0_IF reads 0
    if (c.finding == Finding::Text) {
        EXPECT_EQ(b.sim.sent(), "AB");
        EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
        return;
    }
    EXPECT_EQ(b.sim.sent(), "");
    ASSERT_EQ(b.sim.diagnostics().all().size(), 1u) << b.diagnostics();
    const Diagnostic& d = b.sim.diagnostics().all().front();
    EXPECT_EQ(d.finding, c.finding) << d.text();
    expect_gate(d, c);
    EXPECT_EQ(d.value, 0x41u);
    EXPECT_EQ(d.symbol, "blast");  // where the byte was written
}

const Gating TRANSMIT_GATES[] = {
    {"AllSet", CONSOLE, nullptr, 0, Finding::Text},
    {"UsartClockOff", CONSOLE, "CMU_HFPERCLKEN0", 0, Finding::ClockOff, "CMU_HFPERCLKEN0", "USART0"},
    {"TxenNeverCommanded", Usart::CMD_RXEN, nullptr, 0, Finding::TxDisabled, "USART0_CMD", "TXEN"},
    {"TxPinNotRouted", CONSOLE, "USART0_ROUTEPEN", Usart::ROUTEPEN_RXPEN, Finding::TxSilent, "USART0_ROUTEPEN", "TXPEN"},
    {"TxPinElsewhere", CONSOLE, "USART0_ROUTELOC0", 0x100, Finding::TxSilent, "USART0_ROUTELOC0", "TXLOC"},
    {"GpioClockOff", CONSOLE, "CMU_HFBUSCLKEN0", 0, Finding::TxSilent, "CMU_HFBUSCLKEN0", "GPIO"},
    {"Pa0NotPushPull", CONSOLE, "GPIO_PA_MODEL", 0x10, Finding::TxSilent, "GPIO_PA_MODEL", "MODE0"},
};

INSTANTIATE_TEST_SUITE_P(Usart, TransmitGate, ::testing::ValuesIn(TRANSMIT_GATES), efr32::test::CaseName());

// Input reaches USART0_RXDATA only through an enabled, routed receiver on an
// input PA1. Otherwise the byte is lost (not delayed): it never shows up,
// even once the receiver is put right.
class ReceiveGate : public ::testing::TestWithParam<Gating> {};

TEST_P(ReceiveGate, ByteIsLostAndTheReasonIsNamed) {
    const Gating& c = GetParam();
    Board b("sim_dev");
    b.console(c.cmd);
    if (c.reg != nullptr) b.sim.set_register(c.reg, c.value);
    b.sim.type("x");
    b.sim.start_call("get");
    if (c.finding == Finding::Text) {
        EXPECT_EQ(b.sim.run(), RunEnd::Returned);
        EXPECT_EQ(b.sim.reg(Reg::R0), uint32_t{'x'});
        EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
        return;
    }
    EXPECT_EQ(b.sim.run(), RunEnd::WaitingForInput);
    const Diagnostic* d = b.found(Finding::RxDropped);
    ASSERT_NE(d, nullptr) << b.diagnostics();
    expect_gate(*d, c);
    EXPECT_EQ(d->value, uint32_t{'x'});
    b.console(CONSOLE);  // puts every spoiled register right but ROUTELOC0
    b.sim.set_register("USART0_ROUTELOC0", 0);
    b.sim.start_call("get");
    EXPECT_EQ(b.sim.run(), RunEnd::WaitingForInput);
}

const Gating RECEIVE_GATES[] = {
    {"AllSet", CONSOLE, nullptr, 0, Finding::Text},
    {"RxenNeverCommanded", Usart::CMD_TXEN, nullptr, 0, Finding::RxDropped, "USART0_CMD", "RXEN"},
    {"RxPinNotRouted", CONSOLE, "USART0_ROUTEPEN", Usart::ROUTEPEN_TXPEN, Finding::RxDropped, "USART0_ROUTEPEN", "RXPEN"},
    {"RxPinElsewhere", CONSOLE, "USART0_ROUTELOC0", 0x100, Finding::RxDropped, "USART0_ROUTELOC0", "RXLOC"},
    {"GpioClockOff", CONSOLE, "CMU_HFBUSCLKEN0", 0, Finding::RxDropped, "CMU_HFBUSCLKEN0", "GPIO"},
    {"Pa1NotInput", CONSOLE, "GPIO_PA_MODEL", 0x04, Finding::RxDropped, "GPIO_PA_MODEL", "MODE1"},
};

INSTANTIATE_TEST_SUITE_P(Usart, ReceiveGate, ::testing::ValuesIn(RECEIVE_GATES), efr32::test::CaseName());

// A register of the console's path set elsewhere than in USART0.
struct Elsewhere {
    const char* reg;
    uint32_t spoiled;
    bool by_core;  // a store of the core, else a poke
    std::string name() const { return std::string(reg) + (by_core ? " stored" : " poked"); }
    void set(Board& b, uint32_t value) const { by_core ? b.write(reg, value) : (void)b.sim.set_register(reg, value); }
};

// The transmitter keeps what it made of its path between bytes. Spoiling the
// path through another device's registers after a byte went out, by the core
// or by the debugger, silences the next byte; putting it right lets the one
// after through.
TEST(Usart, TransmitterSeesItsPathChangeElsewhere) {
    const Elsewhere cases[] = {
        {"GPIO_PA_MODEL", 0x10, true},   {"GPIO_PA_MODEL", 0x10, false},
        {"CMU_HFBUSCLKEN0", 0, true},    {"CMU_HFBUSCLKEN0", 0, false},
        {"USART0_ROUTEPEN", Usart::ROUTEPEN_RXPEN, false},
    };
    for (const Elsewhere& c : cases) {
        SCOPED_TRACE(c.name());
        Board b("sim_dev");
        b.console();
        const uint32_t good = b.sim.register_value(c.reg);
        b.sim.call("put", {'a'});
        c.set(b, c.spoiled);
        b.sim.call("put", {'b'});
        c.set(b, good);
        b.sim.call("put", {'c'});
        EXPECT_EQ(b.sim.sent(), "ac");
        EXPECT_EQ(b.count(Finding::TxSilent), 1u) << b.diagnostics();
    }
}

// With the USART0 clock off the receiver never even sees USART0_IF change:
// the firmware spins until the budget, and the clock is named.
TEST(Usart, ReceiverWithItsClockOffIsNeverReady) {
    Board b("sim_dev");
    b.console();
    b.sim.set_register("CMU_HFPERCLKEN0", 0);
    b.sim.type("x");
    b.sim.start_call("get");
    // The poll can never end: the run stops and says why instead of spinning.
    EXPECT_EQ(b.sim.run(100'000), RunEnd::Stuck);
    EXPECT_LT(b.sim.instructions(), 1'000u);
    for (const Finding f : {Finding::ClockOff, Finding::ClockOffPoll}) {
        const Diagnostic* d = b.found(f);
        ASSERT_NE(d, nullptr) << finding_name(f) << "\n" << b.diagnostics();
        EXPECT_EQ(d->device, "USART0");
        EXPECT_EQ(d->reg + "." + d->field, "CMU_HFPERCLKEN0.USART0");
        EXPECT_EQ(d->accessed, "USART0_IF");
    }
}

// A considerate terminal waits while the receiver is not ready, and the
// USART keeps what it saw of its inputs between polls. Putting the receiver
// right through another device's registers, by the core or by the debugger,
// with no USART0 access in between, must still let the byte in.
TEST(Usart, ReceiverSeesItsInputsPutRightElsewhere) {
    const Elsewhere cases[] = {
        {"GPIO_PA_MODEL", 0x04, true},   {"GPIO_PA_MODEL", 0x04, false},
        {"CMU_HFBUSCLKEN0", 0, true},    {"CMU_HFBUSCLKEN0", 0, false},
        {"USART0_ROUTEPEN", Usart::ROUTEPEN_TXPEN, false},
    };
    for (const Elsewhere& c : cases) {
        SCOPED_TRACE(c.name());
        Board b("sim_dev");
        b.console();
        const uint32_t good = b.sim.register_value(c.reg);
        b.sim.set_register(c.reg, c.spoiled);
        b.sim.type("x");
        b.sim.call("idle", {20'000});
        EXPECT_EQ(b.read("USART0_IF") & Usart::IF_RXDATAV, 0u);
        c.set(b, good);
        b.sim.start_call("get");
        EXPECT_EQ(b.sim.run(), RunEnd::Returned) << b.diagnostics();
        EXPECT_EQ(b.sim.reg(Reg::R0), uint32_t{'x'});
    }
}

// A considerate terminal (type) never overruns the receiver; one at line
// rate does: the 2-deep buffer and the shift register hold three bytes, the
// rest are lost and reported. 8-bit reads of USART0_RXDATA take the oldest byte.
TEST(Usart, ReceiveBufferHoldsThreeBytesAtLineRate) {
    for (const bool line_rate : {false, true}) {
        SCOPED_TRACE(line_rate);
        Board b("sim_dev");
        b.console();
        const std::string typed = "abcdef";
        line_rate ? b.sim.type_at_line_rate(typed) : b.sim.type(typed);
        b.sim.call("idle", {20'000});  // ~24 frames, and the firmware reads nothing
        EXPECT_EQ(b.read("USART0_IF") & Usart::IF_RXDATAV, Usart::IF_RXDATAV);
        const size_t kept = line_rate ? 3 : typed.size();
        std::string got;
        for (size_t i = 0; i < kept; ++i) got += static_cast<char>(b.sim.call("get"));
        EXPECT_EQ(got, typed.substr(0, kept));
        EXPECT_EQ(b.sim.usart().rx_overflows(), typed.size() - kept);
        EXPECT_EQ(b.count(Finding::RxOverflow), typed.size() - kept) << b.diagnostics();
        if (line_rate) {
            EXPECT_EQ(b.sim.diagnostics().find(Finding::RxOverflow)->value, uint32_t{'d'});
        }
        EXPECT_EQ(b.read("USART0_IF") & Usart::IF_RXDATAV, 0u);
        b.sim.start_call("get");
        EXPECT_EQ(b.sim.run(), RunEnd::WaitingForInput);
    }
}

// Overflow reports stop after 16, the 16th saying that any more go unshown;
// finish() gives the total lost, receive and transmit alike (none, nothing said).
TEST(Usart, OverflowReportsAreCappedAndFinishGivesTheTotal) {
    struct Case {
        uint32_t lost;
        size_t shown;
    };
    const Case cases[] = {{0, 0}, {5, 5}, {16, 16}, {40, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lost);
        Board b("sim_dev");
        b.console();
        b.sim.type_at_line_rate(std::string(3 + c.lost, 'r'));
        b.sim.call("idle", {(4 + c.lost) * 1700});  // a frame is some 1650 cycles; the firmware reads nothing
        b.sim.call("blast", {3 + c.lost, 'A'});
        ASSERT_EQ(b.sim.usart().rx_overflows(), c.lost);
        ASSERT_EQ(b.sim.usart().tx_overflows(), c.lost);
        EXPECT_EQ(b.count(Finding::RxOverflow), c.shown) << b.diagnostics();
        EXPECT_EQ(b.count(Finding::TxOverflow), c.shown) << b.diagnostics();
        const auto& all = b.sim.diagnostics().all();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Diagnostic& d) { return d.last_shown; }), c.lost >= 16 ? 2 : 0)
            << b.diagnostics();
        b.sim.finish();
        // The text form of a run's totals.
        const std::string n = std::to_string(c.lost);
        EXPECT_EQ(b.count("USART0: " + n + " bytes from the terminal lost to receive overflows in all"),
                  c.lost > 0 ? 1u : 0u) << b.diagnostics();
        EXPECT_EQ(b.count("USART0: " + n + " bytes written to a full transmit buffer lost in all"), c.lost > 0 ? 1u : 0u)
            << b.diagnostics();
    }
}

// Polling for a byte that has not come, with nothing left to feed, ends the
// run at once; typing resumes it, the byte arriving a frame later.
TEST(Usart, PollingForInputThatNeverComesEndsTheRun) {
    Board b("sim_dev");
    b.console();
    b.sim.start_call("get");
    uint64_t before = b.sim.instructions();
    ASSERT_EQ(b.sim.run(), RunEnd::WaitingForInput);
    EXPECT_LT(b.sim.instructions() - before, 20u);
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();

    b.sim.type("q");
    before = b.sim.instructions();
    const uint64_t cycles = b.sim.cycles();
    ASSERT_EQ(b.sim.run(), RunEnd::Returned);
    EXPECT_EQ(b.sim.reg(Reg::R0), uint32_t{'q'});
    EXPECT_LT(b.sim.instructions() - before, 20u);
    EXPECT_GE(b.sim.cycles() - cycles, b.sim.usart().terminal_frame_cycles());
}

TEST(Usart, RunUntilSentStopsAtTheByte) {
    Simulator sim;
    sim.load(image_path("echo"));
    sim.type("abcdef");
    ASSERT_EQ(sim.run_until_sent(6), RunEnd::Condition);
    EXPECT_EQ(sim.sent(), "Hi\r\nab");
    const uint64_t n = sim.instructions();
    EXPECT_EQ(sim.run_until_sent(3), RunEnd::Condition);  // already there: nothing runs
    EXPECT_EQ(sim.instructions(), n);
    ASSERT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sim.sent(), "Hi\r\nabcdef");  // no byte twice, none lost
    EXPECT_EQ(sim.take_sent(), "Hi\r\nabcdef");
    EXPECT_EQ(sim.sent(), "");
    EXPECT_EQ(sim.sent_total(), 10u);
}

// A stop the simulator asks for inside a routine (the byte count reached, a
// poll with nothing to come) must neither leak into the next run when the
// routine returns first, nor be lost when a fault comes first.
TEST(Usart, StopsAskedForOnTheWayOutEndTheRightRun) {
    Board b("sim_dev");
    b.console();
    b.sim.start_call("put", {'A'});  // strb and bx lr in one block
    EXPECT_EQ(b.sim.run_until_sent(1), RunEnd::Returned);
    EXPECT_EQ(b.sim.call("put", {'B'}), 1u);
    EXPECT_EQ(b.sim.sent(), "AB");

    b.sim.start_call("tx_then_udf", {'C'});
    EXPECT_EQ(b.sim.run_until_sent(3), RunEnd::Condition);
    EXPECT_FALSE(b.sim.trap().trapped);
    EXPECT_EQ(b.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(b.sim.sent(), "ABC");
}

// Two calls that read the same flag register are two reads, not a poll: no
// wait for input, no stuck LFXO.
TEST(Usart, ConsecutiveCallsAreNotAPoll) {
    Board b("sim_dev");
    b.console();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.read("USART0_IF"), Usart::IF_TXBL);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.read("CMU_STATUS"), 0u);
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
}

// ---- Interrupt flags and lines ---------------------------------------------

constexpr unsigned RX_IRQ = exception::FIRST_IRQ + chip::IRQ_USART0_RX;
constexpr unsigned TX_IRQ = exception::FIRST_IRQ + chip::IRQ_USART0_TX;

// USART0_IFS sets and USART0_IFC clears the flags that latch; TXBL and
// RXDATAV follow the buffers whatever is written.
TEST(UsartInterrupts, IfsSetsAndIfcClearsTheLatchedFlagsOnly) {
    Board b("sim_dev");
    b.console();
    b.write("USART0_IFS", ~0u);
    EXPECT_EQ(b.read("USART0_IF"), Usart::IF_LATCHED | Usart::IF_TXBL);
    b.write("USART0_IFC", Usart::IF_RXOF | Usart::IF_TXBL);
    EXPECT_EQ(b.read("USART0_IF"), (Usart::IF_LATCHED & ~Usart::IF_RXOF) | Usart::IF_TXBL);
    b.write("USART0_IFC", ~0u);
    EXPECT_EQ(b.read("USART0_IF"), Usart::IF_TXBL);
}

// Each flag the model sets, set where the chip sets it, and only then.
TEST(UsartInterrupts, TheLineSetsEachLatchedFlagWhenItHappens) {
    struct Case {
        const char* name;
        uint32_t flag;
        std::function<void(Board&)> before, after;
        uint32_t also = 0;  // latched on the way
    };
    const Case cases[] = {
        {"TXC once the last frame has gone", Usart::IF_TXC, [](Board& b) { b.sim.call("put", {'a'}); },
         [](Board& b) { b.sim.call("idle", {1000}); }},
        {"TXOF for a byte written to a full buffer", Usart::IF_TXOF, [](Board& b) { b.sim.call("blast", {3, 'a'}); },
         [](Board& b) { b.sim.call("blast", {1, 'd'}); }},
        {"RXFULL once the buffer holds two", Usart::IF_RXFULL, [](Board& b) { b.sim.type("xy"); },
         [](Board& b) { b.sim.call("idle", {2000}); }},
        {"RXOF for a byte with no room", Usart::IF_RXOF, [](Board& b) { b.sim.type_at_line_rate("wxyz"); },
         [](Board& b) { b.sim.call("idle", {4000}); }, Usart::IF_RXFULL},
        {"RXUF for a read of an empty buffer", Usart::IF_RXUF, [](Board&) {},
         [](Board& b) { b.read("USART0_RXDATA"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b("sim_dev");
        b.console();
        c.before(b);
        EXPECT_EQ(b.read("USART0_IF") & c.flag, 0u);
        c.after(b);
        EXPECT_EQ(b.read("USART0_IF") & c.flag, c.flag);
        EXPECT_EQ(b.read("USART0_IF") & Usart::IF_LATCHED, c.flag | c.also) << "no other flag latched";
    }
}

// USART0_RX and USART0_TX are (IF & IEN & their flags): level-sensitive,
// pending in the NVIC while high, and nothing pends with USART0_IEN clear.
TEST(UsartInterrupts, EachLineFollowsItsEnabledFlagsAndPendsItsInterrupt) {
    Board b("sim_dev");
    const ExceptionModel& nvic = b.sim.cpu().exceptions();
    b.console();
    b.sim.type("z");
    b.sim.call("idle", {2000});
    EXPECT_EQ(b.read("USART0_IF"), Usart::IF_TXBL | Usart::IF_RXDATAV);
    EXPECT_FALSE(nvic.pending(RX_IRQ) || nvic.pending(TX_IRQ));

    b.write("USART0_IEN", Usart::IF_TXBL);
    EXPECT_TRUE(b.sim.usart().tx_line() && nvic.pending(TX_IRQ));
    EXPECT_FALSE(b.sim.usart().rx_line() || nvic.pending(RX_IRQ));

    b.write("USART0_IEN", Usart::IF_RXDATAV | Usart::IF_RXOF);
    EXPECT_FALSE(nvic.pending(TX_IRQ));
    EXPECT_TRUE(nvic.pending(RX_IRQ));
    EXPECT_EQ(b.sim.call("get"), uint32_t{'z'});
    EXPECT_FALSE(nvic.pending(RX_IRQ)) << "the byte read, the line is low";

    b.write("USART0_IFS", Usart::IF_RXOF);
    EXPECT_TRUE(nvic.pending(RX_IRQ));
    b.write("USART0_IFC", Usart::IF_RXOF);
    EXPECT_FALSE(nvic.pending(RX_IRQ));
    EXPECT_FALSE(nvic.enabled(RX_IRQ) || nvic.enabled(TX_IRQ));
    EXPECT_EQ(nvic.active_count(), 0u);
}

}  // namespace
