// From reset to main: the power and clock accesses of Reset_Handler, the
// wait for the LFXO, and the untouched stack and RAM that main starts on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_fixture.hpp"

namespace fw {
namespace {

// Register contents before reset's read-modify-writes: bits that are
// already 1 must stay 1, including ones inside the field being set.
constexpr uint32_t DCDCMISCCTRL_BEFORE = 0x00030A01;
// Reset adds bit 13, giving 0x80002100. Bits 31 and 8 are the ones that must survive.
constexpr uint32_t DCDCCLIMCTRL_BEFORE = 0x80000100;
// Reset adds bit 2, giving 0x80000005. A plain write in place of the read-modify-write would lose
// bits 31 and 0.
constexpr uint32_t HFBUSCLKEN0_BEFORE = 0x80000001;

// Turns tracing on and seeds the three registers before the core runs, so the trace starts with
// reset's first access. A test makes its own settings before it calls run_to_main().
class StartUp : public Board {
protected:
    StartUp() {
        sim.set_tracing(true);
        sim.set_register("EMU_DCDCMISCCTRL", DCDCMISCCTRL_BEFORE);
        sim.set_register("EMU_DCDCCLIMCTRL", DCDCCLIMCTRL_BEFORE);
        sim.set_register("CMU_HFBUSCLKEN0", HFBUSCLKEN0_BEFORE);
    }

    // Runs until the core is about to execute main's first instruction.
    void run_to_main() {
        sim.cpu().add_breakpoint(address_of("main"));
        const RunEnd end = sim.run();
        // Left in place, the breakpoint on main would stop the next run at once, and
        // MainOpensTheConsoleNext runs on from here.
        sim.cpu().clear_breakpoints();
        ASSERT_EQ(end, RunEnd::Breakpoint) << "start-up ended " << efr32::run_end_name(end) << " at "
                                           << sim.describe(sim.reg(Reg::PC)) << " before main";
        ASSERT_EQ(sim.reg(Reg::PC), address_of("main"));
    }
};

// Builds the trace expected from reset. The caller gives the CMU_STATUS values, because the number
// of polls depends on the LFXO. Each r32 line of a seeded register repeats its seed and the w32
// line after it is the seed with bits added: 0x00030A01 becomes 0x000F0A01, where bits 16 and 17
// were already 1. A changed seed needs both lines changed.
std::vector<std::string> reset_sequence(const std::vector<uint32_t>& status_reads) {
    std::vector<std::string> v = {
        "EMU_PWRCFG w32 0x00000002",
        "EMU_DCDCMISCCTRL r32 0x00030A01",
        "EMU_DCDCMISCCTRL w32 0x000F0A01",
        "EMU_DCDCCLIMCTRL r32 0x80000100",
        "EMU_DCDCCLIMCTRL w32 0x80002100",
        "EMU_DCDCCTRL w32 0x00000000",
        "EMU_PWRCTRL w32 0x00000400",
        "CMU_OSCENCMD w32 0x00000190",
    };
    // The polls stand between the oscillator command and the clock switch, so a CMU_HFCLKSEL write
    // before the last poll fails the comparison.
    for (uint32_t s : status_reads) v.push_back("CMU_STATUS r32 " + efr32::hex32(s));
    for (const char* s : {"CMU_HFCLKSEL w32 0x00000001", "CMU_HFBUSCLKEN0 r32 0x80000001",
                          "CMU_HFBUSCLKEN0 w32 0x80000005", "CMU_LFACLKSEL w32 0x00000002",
                          "CMU_LFECLKSEL w32 0x00000002"})
        v.push_back(s);
    return v;
}

struct LfxoCase {
    // Counts from 1: with 4, three reads lack bit 9 (0x200) and the fourth has it, so status_reads
    // holds four values.
    unsigned ready_on_read;
    uint32_t other_status_bits;  // must not end the wait
    std::vector<uint32_t> status_reads;
};

class ResetSequence : public StartUp, public ::testing::WithParamInterface<LfxoCase> {};

TEST_P(ResetSequence, PowerAndClockAccessesInOrderThenAJumpToMainOnAnUntouchedStack) {
    const LfxoCase& c = GetParam();
    sim.lfxo_ready_after(c.ready_on_read);
    // 0xFFFFFDFF is every bit but bit 9, so a wait that took any nonzero status as ready would end
    // on its first read.
    if (c.other_status_bits != 0) sim.set_register("CMU_STATUS", c.other_status_bits);
    run_to_main();
    EXPECT_EQ(accesses(sim.trace()), reset_sequence(c.status_reads));
    for (const auto& e : sim.trace()) EXPECT_EQ(sim.symbolize(e.pc), "Reset_Handler") << access(e);
    EXPECT_EQ(sim.reg(Reg::SP), STACK_TOP);
    // A plain branch leaves LR at its reset value, while a bl would put a return address there.
    EXPECT_EQ(sim.reg(Reg::LR), 0xFFFFFFFFu) << "main was called from " << sim.describe(sim.reg(Reg::LR))
                                             << ", not jumped to";
    // A push, a .data copy or a .bss clear before main would show up here.
    EXPECT_TRUE(sim.ram_written_ranges().empty()) << "start-up wrote RAM";
    EXPECT_EQ(sim.sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Lfxo, ResetSequence,
                         ::testing::Values(LfxoCase{1, 0, {0x200}},
                                           LfxoCase{4, 0, {0, 0, 0, 0x200}},
                                           LfxoCase{4, 0xFFFFFDFF, {0xFFFFFDFF, 0xFFFFFDFF, 0xFFFFFDFF, 0xFFFFFFFF}}),
                         [](const auto& row) {
                             // Two rows share ready_on_read 4. The suffix keeps their names apart,
                             // as gtest needs unique names.
                             return "ReadyOnRead" + std::to_string(row.param.ready_on_read) +
                                    (row.param.other_status_bits != 0 ? "WithOtherBitsSet" : "");
                         });

TEST_F(StartUp, WithoutTheLfxoOtherStatusBitsNeverEndTheWait) {
    sim.set_lfxo_fitted(false);
    sim.set_register("CMU_STATUS", 0xFFFFFDFF);
    // Bit 9 never comes, so the loop has no exit and the simulator has to end the run itself.
    EXPECT_EQ(sim.run(), RunEnd::Stuck);
    EXPECT_EQ(sim.symbolize(sim.reg(Reg::PC)), "Reset_Handler");
    ASSERT_FALSE(sim.trace().empty());
    const auto& last = sim.trace().back();
    EXPECT_EQ(access(last), "CMU_STATUS r32 0xFFFFFDFF") << "the wait is left";
    for (const auto& e : sim.trace()) EXPECT_NE(e.reg, "CMU_HFCLKSEL") << "HFCLK was switched without the LFXO";
    EXPECT_EQ(sim.sent(), "");
    EXPECT_TRUE(sim.diagnostics().has("cmu.lfxo.missing"));
    check_diagnostics = false;
}

TEST_F(StartUp, MainOpensTheConsoleNext) {
    run_to_main();
    // Drops reset's accesses, so that front() is the first one made after main was reached.
    sim.clear_trace();
    ASSERT_EQ(sim.run_until_sent(1), RunEnd::Condition);
    ASSERT_FALSE(sim.trace().empty());
    EXPECT_EQ(sim.symbolize(sim.trace().front().pc), "Terminal_setup");
    EXPECT_EQ(access(sim.trace().front()), "CMU_HFPERCLKEN0 r32 0x00000000");
}

}  // namespace
}  // namespace fw
