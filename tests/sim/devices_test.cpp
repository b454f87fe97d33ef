// EMU, CMU and GPIO on the sim_dev image, every access a load or store of the
// core: registers that hold what is written, the oscillator commands, the
// LFXO's start-up, the clock gates, the trace, and set_register().
#include <gtest/gtest.h>

#include "board.hpp"

using namespace efr32;
using efr32::test::Board;

namespace {

TEST(Emu, RegistersHoldWhatIsWritten) {
    Board b("sim_dev");
    const char* regs[] = {"EMU_PWRCFG", "EMU_PWRCTRL", "EMU_DCDCCTRL", "EMU_DCDCMISCCTRL", "EMU_DCDCCLIMCTRL"};
    uint32_t value = 0xA5000001;
    for (const char* r : regs) {
        SCOPED_TRACE(r);
        EXPECT_EQ(b.read(r), 0u);
        b.write(r, value);
        EXPECT_EQ(b.read(r), value);
        EXPECT_EQ(b.sim.register_value(r), value);
        value = value * 3 + 0x1234;
    }
    // A byte store changes its own lane only.
    b.write("EMU_PWRCFG", 0x11223344);
    b.sim.call("wr8", {b.address("EMU_PWRCFG") + 2, 0xAB});
    EXPECT_EQ(b.read("EMU_PWRCFG"), 0x11AB3344u);
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
}

// CMU_OSCENCMD is a command register: one bits act, zero bits do nothing, it reads 0.
TEST(Cmu, OscillatorCommandsActOnTheirOneBitsOnly) {
    struct Case {
        uint32_t cmd;
        bool lfxo, auxhfrco;
    };
    const Case cases[] = {{0x000, false, false}, {0x010, false, true}, {0x080, false, false},
                          {0x100, true, false},  {0x190, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        Board b("sim_dev");
        b.write("CMU_OSCENCMD", c.cmd);
        EXPECT_EQ(b.sim.cmu().lfxo_enabled(), c.lfxo);
        EXPECT_EQ(b.sim.cmu().auxhfrco_enabled(), c.auxhfrco);
        EXPECT_EQ(b.read("CMU_OSCENCMD"), 0u);
        // Every bit the firmware writes is modelled: none is reported as left out.
        EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
        b.write("CMU_OSCENCMD", 0);  // stops nothing
        EXPECT_EQ(b.sim.cmu().lfxo_enabled(), c.lfxo);
        EXPECT_EQ(b.sim.cmu().auxhfrco_enabled(), c.auxhfrco);
    }
}

// LFXORDY (CMU_STATUS bit 9) comes on the Nth read after the enable; reads
// before the enable do not count, and the other bits of CMU_STATUS never end the wait.
TEST(Cmu, LfxoIsReadyAfterTheConfiguredNumberOfReads) {
    for (const unsigned n : {1u, 4u, 100u}) {
        SCOPED_TRACE(n);
        Board b("sim_dev");
        b.sim.lfxo_ready_after(n);
        b.sim.set_register("CMU_STATUS", ~Cmu::STATUS_LFXORDY);
        EXPECT_EQ(b.read("CMU_STATUS") & Cmu::STATUS_LFXORDY, 0u);
        b.write("CMU_OSCENCMD", Cmu::OSCENCMD_LFXOEN);
        EXPECT_EQ(b.sim.call("wait_lfxo"), n);
        EXPECT_EQ(b.sim.register_value("CMU_STATUS"), 0xFFFFFFFFu);
        EXPECT_EQ(b.sim.call("wait_lfxo"), 1u);  // stays ready
    }
    for (const unsigned n : {1u, 4u}) {  // the board option, whose default is 1
        BoardOptions options;
        if (n != 1) options.lfxo_ready_reads = n;
        Board b("sim_dev", options);
        b.write("CMU_OSCENCMD", 0x190);
        EXPECT_EQ(b.sim.call("wait_lfxo"), n);
    }
}

TEST(Cmu, WaitingForAnLfxoThatCannotStartIsStuck) {
    struct Case {
        const char* name;
        bool fitted;
        uint32_t cmd;
        Finding finding;
        const char* at;  // the register and field named
    };
    const Case cases[] = {
        {"no crystal", false, 0x190, Finding::LfxoMissing, "CMU_STATUS.LFXORDY"},
        {"never enabled", true, 0x010, Finding::LfxoDisabled, "CMU_OSCENCMD.LFXOEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b("sim_dev");
        b.sim.set_lfxo_fitted(c.fitted);
        b.write("CMU_OSCENCMD", c.cmd);
        b.sim.start_call("wait_lfxo");
        const uint64_t before = b.sim.instructions();
        EXPECT_EQ(b.sim.run(), RunEnd::Stuck);
        EXPECT_LT(b.sim.instructions() - before, 20u);
        ASSERT_EQ(b.sim.diagnostics().all().size(), 1u) << b.diagnostics();
        const Diagnostic* d = b.found(c.finding);
        ASSERT_NE(d, nullptr) << b.diagnostics();
        EXPECT_EQ(d->device, "CMU");
        EXPECT_EQ(d->reg + "." + d->field, c.at);
        EXPECT_EQ(d->symbol, "wait_lfxo");
    }
}

// CMU_HFCLKSEL: the HFRCO is the one clock modelled; selecting any other is
// reported once, by register, value and source, and HFPERCLK stays 19 MHz.
TEST(Cmu, SelectingAClockOtherThanTheHfrcoIsReportedOnce) {
    struct Case {
        uint32_t hf;
        const char* source;  // nullptr: nothing to report
    };
    const Case cases[] = {{0, nullptr},     {1, nullptr}, {2, "HFXO"},      {3, "LFRCO"},
                          {4, "LFXO"},      {5, "HFRCODIV2"}, {7, "CLKIN0"}, {6, "6, no clock"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hf);
        Board b("sim_dev");
        b.write("CMU_HFCLKSEL", c.hf);
        b.write("CMU_HFCLKSEL", c.hf);
        EXPECT_EQ(b.sim.cmu().hfperclk_hz(), 19'000'000u);
        if (c.source == nullptr) {
            EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
            continue;
        }
        ASSERT_EQ(b.sim.diagnostics().all().size(), 1u) << b.diagnostics();
        const Diagnostic* d = b.found(Finding::HfclkNotModelled);
        ASSERT_NE(d, nullptr) << b.diagnostics();
        EXPECT_EQ(d->kind(), DiagnosticKind::NotModelled);
        EXPECT_EQ(d->reg + "." + d->field, "CMU_HFCLKSEL.HF");
        EXPECT_EQ(d->value, c.hf);
        EXPECT_EQ(d->detail, c.source);
    }
}

// A block whose clock is off ignores reads and writes, and the simulator says so once.
TEST(ClockGate, DeviceDoesNothingWhileItsClockIsOff) {
    struct Case {
        const char* reg;
        const char* enable;
        uint32_t bit;
        const char* device;
        const char* gate;  // the enable's field
    };
    const Case cases[] = {
        {"GPIO_PA_MODEL", "CMU_HFBUSCLKEN0", Cmu::HFBUSCLKEN0_GPIO, "GPIO", "GPIO"},
        {"USART0_CLKDIV", "CMU_HFPERCLKEN0", Cmu::HFPERCLKEN0_USART0, "USART0", "USART0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        Board b("sim_dev");
        b.write(c.enable, ~c.bit);  // every other bit of the enable register leaves the gate shut
        b.write(c.reg, 0x55);
        EXPECT_EQ(b.sim.register_value(c.reg), 0u);
        b.sim.set_register(c.reg, 0x66);
        EXPECT_EQ(b.read(c.reg), 0u);
        const Diagnostic* d = b.found(Finding::ClockOff);
        ASSERT_NE(d, nullptr) << b.diagnostics();
        EXPECT_EQ(d->kind(), DiagnosticKind::GuestMistake);
        EXPECT_EQ(d->device, c.device);
        EXPECT_EQ(d->reg, c.enable);
        EXPECT_EQ(d->field, c.gate);
        EXPECT_EQ(d->accessed, c.reg);
        EXPECT_EQ(d->address, b.address(c.reg));
        EXPECT_TRUE(d->write);
        EXPECT_EQ(d->value, 0x55u);
        EXPECT_EQ(d->symbol, "wr32");

        b.write(c.enable, c.bit);
        b.write(c.reg, 0x77);
        EXPECT_EQ(b.read(c.reg), 0x77u);
        EXPECT_EQ(b.sim.diagnostics().all().size(), 1u) << b.diagnostics();
    }
}

// The console set-up changes the shared registers by read-modify-write: bits
// planted with set_register() survive it.
TEST(SetRegister, PlantedBitsSurviveTheConsoleSetUp) {
    struct Case {
        const char* reg;
        uint32_t before, after;
    };
    const Case cases[] = {
        {"CMU_HFPERCLKEN0", 0xFFFFFFEF, 0xFFFFFFFF},
        {"CMU_HFBUSCLKEN0", 0x00000004, 0x0000000C},
        {"GPIO_PA_MODEL", 0x12345600, 0x12345614},
    };
    Board b("sim_dev");
    for (const Case& c : cases) b.sim.set_register(c.reg, c.before);
    b.console();
    for (const Case& c : cases) EXPECT_EQ(b.sim.register_value(c.reg), c.after) << c.reg;
    EXPECT_EQ(b.sim.register_value("USART0_CLKDIV"), 0x948u);

    EXPECT_THROW(b.sim.set_register("USART0_IF", 1), std::runtime_error);
    EXPECT_THROW(b.sim.set_register("NO_SUCH_REG", 1), std::runtime_error);
    EXPECT_THROW(b.sim.register_value("NO_SUCH_REG"), std::runtime_error);
}

TEST(Bus, UnmodelledRegistersReadZeroAndAreNamed) {
    Board b("sim_dev");
    b.sim.call("wr32", {0x400E3100, 0x1234});
    EXPECT_EQ(b.sim.call("rd32", {0x400E3100}), 0u);
    ASSERT_EQ(b.sim.diagnostics().all().size(), 1u) << b.diagnostics();
    const Diagnostic* d = b.found(Finding::UnmodelledRegister);
    ASSERT_NE(d, nullptr) << b.diagnostics();
    EXPECT_EQ(d->device, "EMU");
    EXPECT_EQ(d->reg, "EMU+0x100");
    EXPECT_EQ(d->address, 0x400E3100u);
    EXPECT_EQ(d->size, 32u);
    EXPECT_TRUE(d->write);
}

// A store that sets a bit the model gives no effect is named once per bit;
// the modelled bits of the same store still act.
TEST(Bus, BitsTheModelLacksAreReportedOnceByName) {
    constexpr uint32_t CLEARRX = 1u << 11;
    Board b("sim_dev");
    b.write("CMU_HFPERCLKEN0", Cmu::HFPERCLKEN0_USART0);
    b.write("USART0_CMD", Usart::CMD_RXEN | CLEARRX);
    b.write("USART0_CMD", CLEARRX);
    EXPECT_TRUE(b.sim.usart().rx_enabled());
    ASSERT_EQ(b.sim.diagnostics().all().size(), 1u) << b.diagnostics();
    const Diagnostic* d = b.found(Finding::UnmodelledBit);
    ASSERT_NE(d, nullptr) << b.diagnostics();
    EXPECT_EQ(d->reg + "." + d->field, "USART0_CMD.CLEARRX");
    EXPECT_EQ(d->bit, 11);
    EXPECT_EQ(d->pc, b.symbol("wr32"));
}

// Every device access is in the trace: cycle, register, direction, width, value, PC.
TEST(Trace, RecordsEveryDeviceAccess) {
    Board b("sim_dev");
    std::vector<TraceEntry> streamed;
    b.sim.set_trace_sink([&](const TraceEntry& e) { streamed.push_back(e); });
    b.sim.set_tracing(true);
    b.console();
    const uint32_t put_tx = b.symbol("put_tx");
    b.sim.call("put", {'Z'});

    struct Expect {
        const char* reg;
        bool write;
        uint8_t size;
        uint32_t value;
    };
    const Expect expected[] = {
        {"CMU_HFPERCLKEN0", false, 4, 0},   {"CMU_HFPERCLKEN0", true, 4, 0x10}, {"CMU_HFBUSCLKEN0", false, 4, 0},
        {"CMU_HFBUSCLKEN0", true, 4, 0x08}, {"USART0_CLKDIV", true, 4, 0x948},  {"USART0_ROUTEPEN", true, 4, 3},
        {"GPIO_PA_MODEL", false, 4, 0},     {"GPIO_PA_MODEL", true, 4, 0x14},   {"USART0_CMD", true, 4, 5},
        {"USART0_IF", false, 1, 2},         {"USART0_TXDATA", true, 1, 'Z'},
    };
    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), std::size(expected));
    for (size_t i = 0; i < trace.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trace[i].reg, expected[i].reg);
        EXPECT_EQ(trace[i].write, expected[i].write);
        EXPECT_EQ(trace[i].size, expected[i].size);
        EXPECT_EQ(trace[i].value, expected[i].value);
        EXPECT_EQ(trace[i].address, b.address(expected[i].reg));
        if (i > 0) {
            EXPECT_GT(trace[i].cycle, trace[i - 1].cycle);
        }
        EXPECT_EQ(streamed[i].cycle, trace[i].cycle);
    }
    EXPECT_EQ(trace.back().pc, put_tx);
    // The store is the 7th instruction of put: ldr, movs, adds, ldrb, tst, beq before it.
    EXPECT_EQ(trace.back().cycle, trace[trace.size() - 2].cycle + 3);
    EXPECT_EQ(b.sim.instructions(), trace.back().cycle + 3);  // strb, mov, bx lr
    EXPECT_EQ(format_trace(trace.back()).substr(12),
              "  USART0_TXDATA      write  8  0x0000005A  pc=" + hex32(put_tx));

    b.sim.clear_trace();
    b.sim.set_tracing(false);
    b.sim.set_trace_sink(nullptr);
    b.sim.call("put", {'Y'});
    EXPECT_TRUE(b.sim.trace().empty());
}

}  // namespace
