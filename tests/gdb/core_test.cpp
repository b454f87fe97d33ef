// What a debugger relies on in the simulator core, on the gdb_step image: a
// step executes exactly one instruction, a breakpoint stops before its
// instruction, a watchpoint stops before the access (with everything the
// instruction had begun to do undone), also in IT blocks and after the code
// has been translated by a full-speed run.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "efr32sim/board/debugger.hpp"
#include "efr32sim/board/simulator.hpp"

using namespace efr32;

namespace {

constexpr uint32_t STACK_TOP = 0x20002000;

class StepImage : public ::testing::Test {
protected:
    void SetUp() override {
        sim.load(std::string(IMAGES_DIR) + "/gdb_step.elf");
        // Run the whole program once at full speed, so that what follows meets
        // translated blocks, as a debugger does after a continue.
        sim.cpu().add_breakpoint(at("spin"));
        ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
        sim.cpu().clear_breakpoints();
        sim.reset();
    }
    uint32_t at(const char* symbol, uint32_t offset = 0) const { return *sim.image().address_of(symbol) + offset; }
    uint32_t word(uint32_t address) const {
        uint32_t w = 0;
        sim.cpu().read_memory(address, &w, 4);
        return w;
    }

    Simulator sim;
};

TEST_F(StepImage, EachStepExecutesExactlyOneInstruction) {
    // Every instruction of the program in execution order, the skipped ones in
    // IT blocks included (they execute, as no-ops).
    std::vector<uint32_t> expected = {at("Reset_Handler"), at("Reset_Handler", 2), at("Reset_Handler", 4)};
    for (int i = 0; i < 3; ++i)
        for (uint32_t off : {0u, 2u, 4u, 6u}) expected.push_back(at("loop", off));  // adds, str, subs, bne.w
    for (uint32_t off = 0; off <= 14; off += 2) expected.push_back(at("it_block", off));  // cmp, ite, 2 x mov, itt, 2 x mov, bl
    expected.insert(expected.end(), {at("leaf"), at("leaf", 2)});
    expected.insert(expected.end(), {at("after_call"), at("after_call", 2), at("after_call", 4)});
    expected.insert(expected.end(), {at("spin"), at("spin", 2), at("spin")});

    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(sim.reg(Reg::PC), expected[i]) << "before step " << i;
        const uint64_t n = sim.instructions();
        ASSERT_EQ(sim.step(), RunEnd::Condition) << "step " << i;
        ASSERT_EQ(sim.instructions(), n + 1) << "step " << i << " from " << sim.describe(expected[i]);
    }
    EXPECT_EQ(sim.reg(Reg::R5), 1u);  // moveq ran
    EXPECT_EQ(sim.reg(Reg::R7), 0u);  // movne was skipped
}

TEST_F(StepImage, BreakpointStopsBeforeItsInstruction) {
    struct Case {
        const char* symbol;
        uint32_t offset;
        uint64_t executed;  // instructions before it
    };
    // The loop head, an instruction inside an IT block that runs, and one that is skipped.
    for (const Case c : {Case{"loop", 0, 3}, Case{"it_block", 4, 17}, Case{"it_block", 12, 21}}) {
        SCOPED_TRACE(std::string(c.symbol) + "+" + std::to_string(c.offset));
        sim.reset();
        sim.cpu().add_breakpoint(at(c.symbol, c.offset));
        ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
        EXPECT_EQ(sim.reg(Reg::PC), at(c.symbol, c.offset));
        EXPECT_EQ(sim.instructions(), c.executed);
        // Continuing from a breakpoint stops at once: a debugger steps over it first.
        EXPECT_EQ(sim.run(1000), RunEnd::Breakpoint);
        EXPECT_EQ(sim.instructions(), c.executed);
        sim.cpu().clear_breakpoints();
    }
    sim.reset();
    sim.cpu().add_breakpoint(at("it_block", 4));
    ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
    EXPECT_EQ(sim.reg(Reg::R5), 0u) << "moveq r5, #1 ran before the stop";
}

TEST_F(StepImage, BreakpointInALoopStopsOnEveryPass) {
    sim.cpu().add_breakpoint(at("loop"));
    for (uint32_t pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
        EXPECT_EQ(sim.reg(Reg::R1), pass);
        ASSERT_EQ(sim.step(), RunEnd::Condition);  // over the breakpoint, as GDB does
    }
    sim.cpu().remove_breakpoint(at("loop"));
    sim.cpu().add_breakpoint(at("after_call"));
    EXPECT_EQ(sim.run(1000), RunEnd::Breakpoint);
    EXPECT_EQ(sim.reg(Reg::PC), at("after_call"));
}

TEST_F(StepImage, WriteWatchpointStopsBeforeTheStore) {
    const uint32_t slot = at("slot");
    sim.cpu().write_memory(slot, "\x55\x55\x55\x55", 4);
    ASSERT_TRUE(sim.cpu().add_watchpoint(slot, 4, WatchKind::Write));
    ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
    ASSERT_TRUE(sim.cpu().watch_hit());
    EXPECT_EQ(sim.cpu().watch_hit()->address, slot);
    EXPECT_EQ(sim.cpu().watch_hit()->kind, WatchKind::Write);
    EXPECT_EQ(sim.reg(Reg::PC), at("loop", 2));
    EXPECT_EQ(sim.instructions(), 4u);
    EXPECT_EQ(word(slot), 0x55555555u);
    // A step with the watchpoint still set stops again, having done nothing.
    EXPECT_EQ(sim.step(), RunEnd::Breakpoint);
    EXPECT_EQ(sim.instructions(), 4u);
    sim.cpu().clear_watchpoints();
    EXPECT_EQ(sim.step(), RunEnd::Condition);
    EXPECT_EQ(word(slot), 1u);
    EXPECT_FALSE(sim.cpu().watch_hit());
}

TEST_F(StepImage, WatchpointHitInTheMiddleOfAPushOrPopUndoesTheInstruction) {
    // The push writes r4, r5, lr to STACK_TOP-12..-4: a hit on its last slot
    // comes after it has written the other two, which must be put back.
    const uint32_t pattern[3] = {0xA0A0A0A0, 0xB0B0B0B0, 0xC0C0C0C0};
    sim.cpu().write_memory(STACK_TOP - 12, pattern, sizeof pattern);
    ASSERT_TRUE(sim.cpu().add_watchpoint(STACK_TOP - 4, 4, WatchKind::Write));
    ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
    EXPECT_EQ(sim.reg(Reg::PC), at("after_call"));
    EXPECT_EQ(sim.reg(Reg::SP), STACK_TOP);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(word(STACK_TOP - 12 + 4 * i), pattern[i]) << "slot " << i;
    sim.cpu().clear_watchpoints();
    ASSERT_EQ(sim.step(), RunEnd::Condition);
    EXPECT_EQ(word(STACK_TOP - 4), at("after_call") | 1);  // the return address leaf left in lr

    // The pop reads the r4 slot, then the r5 slot: a hit on the second must
    // leave r4 as it was before the pop.
    sim.set_reg(Reg::R4, 0x12345678);
    ASSERT_TRUE(sim.cpu().add_watchpoint(STACK_TOP - 8, 4, WatchKind::Read));
    ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
    EXPECT_EQ(sim.cpu().watch_hit()->kind, WatchKind::Read);
    EXPECT_EQ(sim.reg(Reg::PC), at("after_call", 2));
    EXPECT_EQ(sim.reg(Reg::R4), 0x12345678u);
    EXPECT_EQ(sim.reg(Reg::SP), STACK_TOP - 12);
}

TEST_F(StepImage, WatchpointKindsMatchTheirAccesses) {
    const uint32_t slot = at("slot");
    // The slot is written in the loop, then read by the ldm.
    struct Case {
        WatchKind kind;
        uint32_t first_stop;
    };
    for (const Case c : {Case{WatchKind::Write, at("loop", 2)}, Case{WatchKind::Read, at("after_call", 4)},
                         Case{WatchKind::Access, at("loop", 2)}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        sim.reset();
        ASSERT_TRUE(sim.cpu().add_watchpoint(slot + 2, 1, c.kind));  // one byte inside the word
        ASSERT_EQ(sim.run(1000), RunEnd::Breakpoint);
        EXPECT_EQ(sim.reg(Reg::PC), c.first_stop);
        EXPECT_EQ(sim.cpu().watch_hit()->address, slot + 2);
        sim.cpu().clear_watchpoints();
    }
    EXPECT_FALSE(sim.cpu().add_watchpoint(0x100, 4, WatchKind::Write)) << "flash is not watched";
    EXPECT_FALSE(sim.cpu().add_watchpoint(0x20000000 + 256 * 1024 - 2, 4, WatchKind::Write)) << "past the end of RAM";
}

TEST_F(StepImage, ABkptHaltsTheDebuggersRunsBeforeItAndIsAHardFaultWithoutOne) {
    const uint16_t bkpt = 0xBE07;  // bkpt #7, where the call returns
    sim.cpu().write_code(at("after_call"), &bkpt, 2);
    Debugger debugger(sim);
    // Reset_Handler 3, the loop 12, the IT block 8, leaf 2: the bkpt itself does not execute.
    for (int i = 0; i < 2; ++i) {  // a continue meets it again
        ASSERT_EQ(debugger.run(1000), RunEnd::Breakpoint) << "run " << i;
        EXPECT_EQ(sim.reg(Reg::PC), at("after_call"));
        EXPECT_EQ(sim.instructions(), 25u);
    }
    EXPECT_EQ(debugger.step(), RunEnd::Breakpoint);
    EXPECT_EQ(sim.reg(Reg::PC), at("after_call"));
    EXPECT_EQ(sim.instructions(), 25u);
    EXPECT_FALSE(sim.trap().trapped);
    EXPECT_TRUE(sim.diagnostics().all().empty()) << "a halt for the debugger is no fault";
    // Moved past it, the program goes on.
    sim.set_reg(Reg::PC, at("after_call", 2));
    EXPECT_EQ(debugger.step(), RunEnd::Condition);

    // With no debugger there, as on a board without one: a HardFault.
    sim.reset();
    EXPECT_EQ(debugger.run_free(1000), RunEnd::Trapped);
    EXPECT_EQ(sim.trap().exception, 3u);
    EXPECT_EQ(sim.trap().cause, FaultKind::Breakpoint);
    EXPECT_EQ(sim.trap().fault_pc, at("after_call"));
    EXPECT_NE(sim.trap().text.find(": bkpt with no debugger attached; core halted in Default_Handler"), std::string::npos)
        << sim.trap().text;
}

// Registers of unprivileged code on its process stack, in a handler, with
// exceptions pending and active: reset puts each where the core's reset does.
TEST_F(StepImage, ResetPutsEveryCoreRegisterWhereTheCoresResetPutsIt) {
    sim.set_reg(Reg::PSP, 0x20001000);
    sim.set_reg(Reg::CONTROL, 3);  // unprivileged, on PSP: the debugger still reaches every register
    const std::pair<Reg, uint32_t> set[] = {{Reg::PRIMASK, 1},   {Reg::BASEPRI, 0xE0}, {Reg::FAULTMASK, 1},
                                            {Reg::MSP, 0x20003000}, {Reg::FPSCR, 0x03000000}, {Reg::LR, 0x1234}};
    for (const auto& [r, v] : set) sim.set_reg(r, v);
    for (unsigned i = 0; i <= 12; ++i) sim.set_reg(static_cast<Reg>(i), 0x100 + i);
    for (unsigned i = 0; i < 32; ++i) sim.set_reg(s_reg(i), 0x3F800000 + i);
    for (const auto& [r, v] : set) EXPECT_EQ(sim.reg(r), v) << "before reset, register " << static_cast<int>(r);
    EXPECT_EQ(sim.reg(Reg::CONTROL), 3u);
    EXPECT_EQ(sim.reg(Reg::PSP), 0x20001000u);
    EXPECT_EQ(sim.reg(Reg::SP), 0x20001000u) << "thread mode on PSP";
    EXPECT_EQ(sim.reg(s_reg(31)), 0x3F80001Fu);
    sim.cpu().exceptions().set_pending(exception::PENDSV);
    sim.cpu().exceptions().activate(exception::SVCALL);
    sim.set_reg(Reg::XPSR, (1u << 24) | exception::SVCALL);

    sim.reset();
    const std::pair<Reg, uint32_t> reset[] = {{Reg::MSP, STACK_TOP}, {Reg::SP, STACK_TOP}, {Reg::PSP, 0},
                                              {Reg::LR, 0xFFFFFFFF}, {Reg::XPSR, 1u << 24}, {Reg::PRIMASK, 0},
                                              {Reg::BASEPRI, 0},     {Reg::FAULTMASK, 0},  {Reg::CONTROL, 0},
                                              {Reg::FPSCR, 0},       {Reg::PC, at("Reset_Handler")}};
    for (const auto& [r, v] : reset) EXPECT_EQ(sim.reg(r), v) << "register " << static_cast<int>(r);
    for (unsigned i = 0; i <= 12; ++i) EXPECT_EQ(sim.reg(static_cast<Reg>(i)), 0u) << "r" << i;
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(sim.reg(s_reg(i)), 0u) << "s" << i;
    EXPECT_FALSE(sim.cpu().exceptions().pending(exception::PENDSV));
    EXPECT_FALSE(sim.cpu().exceptions().active(exception::SVCALL));
}

TEST(Stepping, AWaitLoopSteppedThroughWaitsForNothingButTime) {
    // In a run, the echo image's wait for a byte ends the run (no input will
    // come); stepped through, the same loop just goes round, one cycle a step.
    Simulator sim;
    sim.load(std::string(IMAGES_DIR) + "/echo.elf");
    ASSERT_EQ(sim.run(), RunEnd::WaitingForInput);
    for (int i = 0; i < 12; ++i) {
        const uint64_t t = sim.cycles();
        ASSERT_EQ(sim.step(), RunEnd::Condition);
        EXPECT_EQ(sim.cycles(), t + 1);
    }
    EXPECT_EQ(sim.symbolize(sim.reg(Reg::PC)), "get");
    sim.type("x");
    EXPECT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sim.sent(), "Hi\r\nx");
}

}  // namespace
