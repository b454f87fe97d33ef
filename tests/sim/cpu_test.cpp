// The core on small hand-assembled images: reset, the memory map, exception
// entry with its stacked frame, lock-ups, traps, and exact instruction counts.
#include <gtest/gtest.h>

#include <array>

#include "board.hpp"
#include "efr32sim/board/debugger.hpp"

using namespace efr32;
using efr32::test::Board;
using efr32::test::image_path;

namespace {

constexpr uint32_t INITIAL_SP = 0x20002000;

TEST(Core, ResetTakesStackAndEntryFromTheVectorTable) {
    Simulator sim;
    sim.load(image_path("echo"));
    EXPECT_EQ(sim.reg(Reg::SP), 0x20002000u);
    EXPECT_EQ(sim.reg(Reg::PC), *sim.image().address_of("Reset_Handler"));
}

TEST(Core, ResetFollowsTheVectorWords) {
    Board b("sim_core");
    const uint32_t entry = b.symbol("count_loop");
    const uint32_t words[2] = {0x20001000, entry | 1};
    ASSERT_TRUE(b.sim.cpu().write_code(0, words, sizeof words));
    b.sim.call("count_loop", {3});
    b.sim.reset();
    EXPECT_EQ(b.sim.reg(Reg::SP), 0x20001000u);
    EXPECT_EQ(b.sim.reg(Reg::PC), entry);
    EXPECT_EQ(b.sim.reg(Reg::XPSR), 1u << 24);
    EXPECT_EQ(b.sim.instructions(), 0u);
    EXPECT_FALSE(b.sim.trap().trapped);

    const uint32_t even = entry;  // bit 0 clear: not a Thumb address
    ASSERT_TRUE(b.sim.cpu().write_code(4, &even, 4));
    b.sim.reset();
    EXPECT_EQ(b.sim.run(), RunEnd::Lockup);
    EXPECT_EQ(b.sim.trap().text, "reset vector (word 1) " + hex32(entry) +
                                     " is not a Thumb address (bit 0 clear): the core locks up at reset");
}

TEST(Core, EchoImageTalksOverTheLine) {
    Simulator sim;
    sim.load(image_path("echo"));
    sim.type("abc");
    EXPECT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sim.sent(), "Hi\r\nabc");
    EXPECT_TRUE(sim.diagnostics().all().empty()) << sim.diagnostics().all().front().text();
}

TEST(Core, CallReturnsR0) {
    Simulator sim;
    sim.load(image_path("echo"));
    EXPECT_EQ(sim.call("add3", {1, 2, 3}), 6u);
}

// Every fault is taken through vector word 3 (Default_Handler in sim_core;
// NMI and the other words lead elsewhere) with the frame a Cortex-M4 stacks.
struct FaultCase {
    const char* name;
    const char* routine;
    uint32_t r0, r1;
    const char* at;      // label of the instruction at fault, or nullptr: the address in r0 & ~1
    FaultKind cause;
    uint32_t address;    // data address reported
    const char* what;    // the trap text after "HardFault at <pc>: "
};

const FaultCase FAULTS[] = {
    {"Undefined", "fault_udf", 0x11, 0x22, "udf_at", FaultKind::UndefinedInstruction, 0, "undefined instruction"},
    {"ReadUnmapped", "fault_read", 0x30000000, 0x22, "read_at", FaultKind::ReadUnmapped, 0x30000000,
     "bus fault: 32-bit read of 0x30000000 (nothing is mapped there)"},
    {"ReadPastFlash", "fault_read", 0x00100000, 0x22, "read_at", FaultKind::ReadUnmapped, 0x00100000,
     "bus fault: 32-bit read of 0x00100000 (nothing is mapped there)"},
    {"ReadPastRam", "fault_read", 0x20040000, 0x22, "read_at", FaultKind::ReadUnmapped, 0x20040000,
     "bus fault: 32-bit read of 0x20040000 (nothing is mapped there)"},
    {"ReadPastEmuBlock", "fault_read", 0x400E3400, 0x22, "read_at", FaultKind::ReadUnmapped, 0x400E3400,
     "bus fault: 32-bit read of 0x400E3400 (nothing is mapped there)"},
    {"ReadBetweenDevices", "fault_read", 0x40000000, 0x22, "read_at", FaultKind::ReadUnmapped, 0x40000000,
     "bus fault: 32-bit read of 0x40000000 (nothing is mapped there)"},
    // Bit-band aliases of addresses where nothing is: past RAM, between devices.
    {"ReadAliasPastRam", "fault_read", 0x22800000, 0x22, "read_at", FaultKind::ReadUnmapped, 0x22800000,
     "bus fault: 32-bit read of 0x22800000 (the bit-band alias of bit 0 of 0x20040000, where nothing is mapped)"},
    {"WriteAliasBetweenDevices", "fault_write", 0x4200001C, 0x22, "write_at", FaultKind::WriteUnmapped, 0x4200001C,
     "bus fault: 32-bit write to 0x4200001C (the bit-band alias of bit 7 of 0x40000000, where nothing is mapped)"},
    {"WriteUnmapped", "fault_write", 0x30000000, 0x22, "write_at", FaultKind::WriteUnmapped, 0x30000000,
     "bus fault: 32-bit write to 0x30000000 (nothing is mapped there)"},
    {"WritePastRam", "fault_write", 0x20040000, 0x22, "write_at", FaultKind::WriteUnmapped, 0x20040000,
     "bus fault: 32-bit write to 0x20040000 (nothing is mapped there)"},
    {"WriteFlash", "fault_write", 0x00000100, 0x22, "write_at", FaultKind::FlashWrite, 0x00000100,
     "bus fault: 32-bit write to 0x00000100 (flash is read-only)"},
    {"FetchUnmapped", "fault_jump", 0x30000001, 0x22, nullptr, FaultKind::FetchUnmapped, 0x30000000,
     "bus fault: instruction fetch from 0x30000000 (nothing is mapped there)"},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, EndsInHardFaultHandlerWithTheStackedFrame) {
    const FaultCase& c = GetParam();
    Board b("sim_core");
    const uint32_t handler = b.symbol("Default_Handler");
    const uint32_t pc = c.at != nullptr ? b.symbol(c.at) : c.r0 & ~1u;

    b.sim.start_call(c.routine, {c.r0, c.r1, 0x33, 0x44});
    b.sim.set_reg(Reg::R12, 0xC0DE0012);
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();

    EXPECT_EQ(b.sim.reg(Reg::PC), handler);
    EXPECT_EQ(b.sim.reg(Reg::LR), 0xFFFFFFF9u);
    EXPECT_EQ(b.sim.reg(Reg::XPSR) & 0x1FF, 3u);
    ASSERT_EQ(b.sim.reg(Reg::SP), INITIAL_SP - 32);
    std::array<uint32_t, 8> frame{};
    ASSERT_TRUE(b.sim.cpu().read_memory(INITIAL_SP - 32, frame.data(), 32));
    // r0-r3, r12, lr as before the fault; the faulting instruction; flags Z and C of the compare.
    EXPECT_EQ(frame[0], c.r0);
    EXPECT_EQ(frame[1], c.r1);
    EXPECT_EQ(frame[2], 0x33u);
    EXPECT_EQ(frame[3], 0x44u);
    EXPECT_EQ(frame[4], 0xC0DE0012u);
    EXPECT_EQ(frame[5], Simulator::CALL_RETURN | 1);
    EXPECT_EQ(frame[6], pc);
    EXPECT_EQ(frame[7], 0x61000000u);

    const TrapState& t = b.sim.trap();
    EXPECT_TRUE(t.trapped);
    EXPECT_EQ(t.exception, 3u);
    EXPECT_EQ(t.cause, c.cause);
    EXPECT_EQ(t.fault_pc, pc);
    EXPECT_EQ(t.fault_address, c.address);
    EXPECT_EQ(t.halt_pc, handler);
    EXPECT_EQ(t.text, "HardFault at " + b.sim.describe(pc) + ": " + c.what + "; core halted in Default_Handler");
    // The exception and the trap are reported at the PCs they name, with the text of the trap.
    const Diagnostic* exception = b.found(Finding::Exception);
    const Diagnostic* trap = b.found(Finding::Trap);
    ASSERT_TRUE(exception != nullptr && trap != nullptr) << b.diagnostics();
    EXPECT_EQ(exception->pc, pc);
    EXPECT_EQ(exception->address, c.address == 0 ? std::nullopt : std::optional(c.address));
    EXPECT_EQ(trap->kind(), DiagnosticKind::Fault);
    EXPECT_EQ(trap->pc, handler);
    EXPECT_EQ(trap->text(), t.text);
    // The trap holds: nothing more runs.
    const uint64_t n = b.sim.instructions();
    EXPECT_EQ(b.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(b.sim.instructions(), n);
}

INSTANTIATE_TEST_SUITE_P(Core, Fault, ::testing::ValuesIn(FAULTS), efr32::test::CaseName());

TEST(Core, BranchWithoutThumbBitFaultsAtTheTarget) {
    Board b("sim_core");
    const uint32_t target = b.symbol("count_loop");  // even: bit 0 clear
    b.sim.start_call("fault_jump", {target});
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
    EXPECT_EQ(b.sim.trap().cause, FaultKind::InvalidState);
    EXPECT_EQ(b.sim.trap().exception, 3u);
    uint32_t stacked_pc = 0;
    b.sim.cpu().read_memory(INITIAL_SP - 32 + 24, &stacked_pc, 4);
    EXPECT_EQ(stacked_pc, target);
    EXPECT_EQ(b.sim.trap().text, "HardFault at " + b.sim.describe(target) +
                                     ": branch to an address with bit 0 clear (not Thumb); core halted in Default_Handler");
}

// A frame that would start 4 bytes off an 8-byte boundary moves down by 4 and says so in xPSR bit 9.
TEST(Core, ExceptionFrameIsEightByteAligned) {
    for (const uint32_t sp : {INITIAL_SP, INITIAL_SP - 4}) {
        SCOPED_TRACE(sp);
        Board b("sim_core");
        b.sim.start_call("fault_udf", {1, 2, 3, 4});
        b.sim.set_reg(Reg::SP, sp);
        ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
        const bool realigned = sp % 8 != 0;
        const uint32_t frame = sp - 32 - (realigned ? 4 : 0);
        EXPECT_EQ(b.sim.reg(Reg::SP), frame);
        uint32_t words[8];
        ASSERT_TRUE(b.sim.cpu().read_memory(frame, words, sizeof words));
        EXPECT_EQ(words[0], 1u);
        EXPECT_EQ(words[6], b.symbol("udf_at"));
        EXPECT_EQ((words[7] >> 9) & 1, realigned ? 1u : 0u);
        EXPECT_EQ(b.sim.lowest_sp(), frame);
    }
}

TEST(Core, InjectedNmiEntersThroughWordTwo) {
    Board b("sim_core");
    b.sim.start_call("count_loop", {5});
    b.sim.inject_nmi();
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    const uint32_t entry = b.symbol("count_loop");
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("NMI_Handler"));
    EXPECT_EQ(b.sim.reg(Reg::XPSR) & 0x1FF, 2u);
    EXPECT_EQ(b.sim.reg(Reg::LR), 0xFFFFFFF9u);
    uint32_t words[8];
    ASSERT_TRUE(b.sim.cpu().read_memory(INITIAL_SP - 32, words, sizeof words));
    EXPECT_EQ(words[0], 5u);
    EXPECT_EQ(words[6], entry);  // taken before the first instruction
    EXPECT_EQ(b.sim.trap().exception, 2u);
    EXPECT_EQ(b.sim.trap().text, "NMI at " + b.sim.describe(entry) + ": NMI (injected); core halted in NMI_Handler");
}

TEST(Core, InjectedFaultsEndInHardFault) {
    Board b("sim_core");
    b.sim.start_call("count_loop", {5});
    b.sim.inject_bus_fault();
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(b.sim.trap().exception, 3u);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("Default_Handler"));

    Board u("sim_core");
    u.sim.start_call("count_loop", {5});
    u.sim.inject_undefined_instruction();
    ASSERT_EQ(u.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(u.sim.trap().cause, FaultKind::UndefinedInstruction);
    EXPECT_EQ(u.sim.trap().fault_pc, u.symbol("count_loop"));
}

// Faults the core cannot take: the run ends in Lockup, and stays there.
TEST(Core, UntakeableFaultsLockUp) {
    struct Case {
        const char* name;
        uint32_t sp;
        unsigned active;  // exception the core is already in
        const char* why;
    };
    const Case cases[] = {
        {"stack outside RAM", 0x10000000, 0, "the exception frame at 0x0FFFFFE0 is outside RAM (SP 0x10000000)"},
        {"fault in HardFault", INITIAL_SP, 3, "a fault inside the HardFault handler"},
        {"fault in NMI", INITIAL_SP, 2, "a fault inside the NMI handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b("sim_core");
        b.sim.start_call("fault_udf");
        b.sim.set_reg(Reg::SP, c.sp);
        if (c.active != 0) b.sim.set_reg(Reg::XPSR, (1u << 24) | c.active);
        EXPECT_EQ(b.sim.run(), RunEnd::Lockup);
        EXPECT_TRUE(b.sim.trap().trapped);
        EXPECT_EQ(b.sim.trap().text, "HardFault at " + b.sim.describe(b.symbol("udf_at")) +
                                         ": undefined instruction; the core locks up: " + c.why);
        EXPECT_EQ(b.sim.run(), RunEnd::Lockup);
    }
}

TEST(Core, BranchToItselfInThreadModeIsATrap) {
    Board b("sim_core");
    b.sim.start_call("hang");
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    const TrapState& t = b.sim.trap();
    EXPECT_EQ(t.exception, 0u);
    EXPECT_EQ(t.halt_pc, b.symbol("hang_at"));
    EXPECT_EQ(t.text, "core halted at " + b.sim.describe(b.symbol("hang_at")) + " (a branch to itself)");
    const Diagnostic* trap = b.found(Finding::Trap);
    ASSERT_NE(trap, nullptr) << b.diagnostics();
    EXPECT_EQ(trap->pc, t.halt_pc);
    EXPECT_EQ(trap->symbol, "hang");
}

TEST(Core, MappedEdgesAreReadable) {
    Board b("sim_core");
    EXPECT_EQ(b.sim.call("fault_read", {0x000FFFFC}), 0xFFFFFFFFu);  // erased flash
    EXPECT_EQ(b.sim.call("fault_write", {0x2003FFFC, 0x12345678}), 0x2003FFFCu);
    EXPECT_EQ(b.sim.call("fault_read", {0x2003FFFC}), 0x12345678u);
    EXPECT_FALSE(b.sim.trap().trapped);
}

// One instruction is one cycle. Instructions that an IT block skips are
// counted too: the core spends a cycle on each, so a count does not depend
// on the flags.
TEST(Core, CountsFromResetAreExact) {
    Board b("sim_core");
    b.sim.set_tracing(true);
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].reg, "USART0_TXDATA");
    EXPECT_EQ(trace[0].cycle, 6u);  // ldr, movs, cmp, ite, moveq, movne (skipped)
    EXPECT_EQ(trace[0].pc, b.symbol("reset_tx1"));
    EXPECT_EQ(trace[0].value, uint32_t{'A'});
    EXPECT_EQ(trace[1].cycle, 28u);  // 7 + movs + 10 x (subs, bne)
    EXPECT_EQ(trace[1].pc, b.symbol("reset_tx2"));
    EXPECT_EQ(trace[1].value, uint32_t{'B'});
    // The branch to itself runs once before the next block shows it as a trap.
    EXPECT_EQ(b.sim.instructions(), 30u);
    EXPECT_EQ(b.sim.cycles(), 30u);
}

TEST(Core, CountsOfCalledRoutinesAreExact) {
    struct Case {
        const char* routine;
        uint32_t arg;
        uint64_t count;
    };
    const Case cases[] = {
        {"count_loop", 1, 3}, {"count_loop", 1000, 2001}, {"count_it", 0, 6}, {"count_it", 1, 6},
    };
    Board b("sim_core");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + " " + std::to_string(c.arg));
        const uint64_t before = b.sim.instructions();
        const uint64_t cycles = b.sim.cycles();
        b.sim.call(c.routine, {c.arg});
        EXPECT_EQ(b.sim.instructions() - before, c.count);
        EXPECT_EQ(b.sim.cycles() - cycles, c.count);
    }
}

// A device access knows how many instructions ran before it, wherever it is
// in its block: also far into a long one, past a wide instruction.
TEST(Core, DeviceAccessesInLongBlocksHaveExactCounts) {
    struct Case {
        const char* routine;
        std::vector<std::pair<const char*, uint64_t>> accesses;  // label, instructions before it
        uint64_t count;
    };
    const Case cases[] = {
        {"long_block", {{"long_tx1", 42}, {"long_tx2", 44}, {"long_tx3", 46}}, 48},
        {"long_single", {{"long_tx4", 35}}, 37},
    };
    Board b("sim_core");
    b.sim.set_tracing(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        b.sim.clear_trace();
        const uint64_t before = b.sim.instructions();
        b.sim.call(c.routine, {USART0_BASE});
        EXPECT_EQ(b.sim.instructions() - before, c.count);
        const auto& trace = b.sim.trace();
        ASSERT_EQ(trace.size(), c.accesses.size());
        for (size_t i = 0; i < trace.size(); ++i) {
            EXPECT_EQ(trace[i].pc, b.symbol(c.accesses[i].first));
            EXPECT_EQ(trace[i].cycle - before, c.accesses[i].second) << c.accesses[i].first;
        }
    }
}

// A budget ends the run with an exact count, also inside a block: three
// instructions for each iteration the loop counter shows as done.
TEST(Core, BudgetEndsTheRunWithAnExactCount) {
    Board b("sim_core");
    constexpr uint32_t N = 1'000'000;
    b.sim.start_call("load_loop", {N, 0x20000000});
    const uint64_t start = b.sim.instructions();
    for (int i = 0; i < 3; ++i) {
        const uint64_t before = b.sim.instructions();
        ASSERT_EQ(b.sim.run(3000), RunEnd::Budget);
        const uint64_t done = N - b.sim.reg(Reg::R0);
        EXPECT_EQ(b.sim.instructions() - start, 3 * done);
        EXPECT_EQ(b.sim.instructions() - before, 3000u);
    }
    EXPECT_EQ(b.sim.cycles(), b.sim.instructions());
}

// A budget of N stops where N steps stop, with N instructions counted, for
// every N of the reset code (straight code, an IT block, a loop), and the run
// resumed from there makes the very accesses of an uninterrupted run. (Up to
// the final store: a run that starts on the branch to itself traps before
// running it once.)
TEST(Core, BudgetStopsWhereAsManyStepsStop) {
    Board whole("sim_core");
    whole.sim.set_tracing(true);
    ASSERT_EQ(whole.sim.run(), RunEnd::Trapped);
    Board stepped("sim_core");
    for (uint64_t n = 1; n < whole.sim.instructions() - 1; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(stepped.sim.step(), RunEnd::Condition);
        Board b("sim_core");
        b.sim.set_tracing(true);
        ASSERT_EQ(b.sim.run(n), RunEnd::Budget);
        EXPECT_EQ(b.sim.instructions(), n);
        EXPECT_EQ(b.sim.reg(Reg::PC), stepped.sim.reg(Reg::PC));
        EXPECT_EQ(b.sim.reg(Reg::R2), stepped.sim.reg(Reg::R2));
        ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
        EXPECT_EQ(b.sim.instructions(), whole.sim.instructions());
        ASSERT_EQ(b.sim.trace().size(), whole.sim.trace().size());
        for (size_t i = 0; i < whole.sim.trace().size(); ++i)
            EXPECT_EQ(format_trace(b.sim.trace()[i]), format_trace(whole.sim.trace()[i]));
    }
}

// The resume image sends byte i as i mod 256 in a polling loop closed by
// direct branches; runs cut after any number of instructions, or as soon as
// a byte is sent, go on exactly where they stopped: nothing lost or repeated.
void expect_counting_bytes(const std::string& sent) {
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(sent[i]), static_cast<uint8_t>(i)) << "byte " << i << " of " << sent.size();
}

TEST(Core, RunsResumedAfterABudgetLoseAndRepeatNothing) {
    BoardOptions instant;
    instant.instant_line = true;
    Board b("resume", instant);
    uint64_t spent = 0;
    for (uint64_t budget = 1; b.sim.sent_total() < 3000; budget = budget % 13 + 1) {
        ASSERT_EQ(b.sim.run(budget), RunEnd::Budget);
        spent += budget;
        ASSERT_EQ(b.sim.instructions(), spent);
    }
    expect_counting_bytes(b.sim.sent());
}

TEST(Core, RunsResumedAfterADeviceStopLoseAndRepeatNothing) {
    Board b("resume");
    for (uint64_t n = 1; n <= 1000; ++n) {
        ASSERT_EQ(b.sim.run_until_sent(n), RunEnd::Condition);
        ASSERT_EQ(b.sim.sent_total(), n);
    }
    expect_counting_bytes(b.sim.sent());
}

// There are no events and no other threads: wfe and yield (narrow and wide)
// do nothing, as nop and sev do.
TEST(Core, EventHintsWithAnEventPendingGoOn) {
    Board b("hints");
    b.sim.cpu().exceptions().event_register = true;
    EXPECT_EQ(b.sim.call("hints"), 7u);
    EXPECT_EQ(b.sim.instructions(), 8u);
    EXPECT_FALSE(b.sim.trap().trapped) << b.sim.trap().text;
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();

    b.sim.start_call("hints");
    b.sim.cpu().exceptions().event_register = true;
    for (uint32_t at = b.symbol("hints"), n = 8; n <= 13; ++n) {
        ASSERT_EQ(b.sim.step(), RunEnd::Condition);
        at += n <= 11 ? 2 : 4;
        EXPECT_EQ(b.sim.reg(Reg::PC), at);
        EXPECT_EQ(b.sim.instructions(), n + 1);
    }
}

// wfi waits for an interrupt, and nothing on this board raises one: the run
// ends as stuck, right after the wfi, and says why.
TEST(Core, WfiWithNothingToWakeTheCoreIsStuck) {
    for (const char* routine : {"sleep", "sleep_wide"}) {
        SCOPED_TRACE(routine);
        Board b("hints");
        b.sim.start_call(routine);
        EXPECT_EQ(b.sim.run(), RunEnd::Stuck);
        EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol(std::string(routine) + "_after"));
        EXPECT_EQ(b.sim.instructions(), 2u);
        const uint32_t wfi = b.symbol(routine) + 2;
        const Diagnostic* d = b.found(Finding::Sleep);
        ASSERT_NE(d, nullptr) << b.diagnostics();
        EXPECT_EQ(d->pc, wfi);
    }
}


// A wait loop with a wfe or a yield in it costs the host what the same loop
// with a nop costs: no round trip through the run loop on each turn.
TEST(Core, EventHintLoopsStayInTheEngine) {
    Board b("hints");
    const auto passes_of = [&](const char* loop) {
        b.sim.call(loop, {1});  // its blocks learnt first
        const uint64_t passes = b.sim.cpu().passes();
        const uint64_t count = b.sim.instructions();
        EXPECT_EQ(b.sim.call(loop, {1000}), 0u);
        EXPECT_EQ(b.sim.instructions() - count, 4001u);
        return b.sim.cpu().passes() - passes;
    };
    const uint64_t plain = passes_of("nop_loop");
    for (const char* loop : {"wfe_loop", "yield_wide_loop"}) {
        SCOPED_TRACE(loop);
        EXPECT_EQ(passes_of(loop), plain);
        // A budget still stops exactly, also right after a hint.
        Board stepped("hints");
        stepped.sim.start_call(loop, {3});
        for (uint64_t n = 1; n <= 12; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(stepped.sim.step(), RunEnd::Condition);
            Board budget("hints");
            budget.sim.start_call(loop, {3});
            ASSERT_EQ(budget.sim.run(n), RunEnd::Budget);
            EXPECT_EQ(budget.sim.reg(Reg::PC), stepped.sim.reg(Reg::PC));
            EXPECT_EQ(budget.sim.reg(Reg::R0), stepped.sim.reg(Reg::R0));
        }
    }
}

// Code run from RAM and rewritten there with code of the same length, by the
// firmware's own stores or by a debugger, runs and is counted as written; RAM
// writes tracked or not make no difference.
struct RamRewrite {
    const char* name;
    bool debugger;
    bool track_ram_writes;
};

class RamCode : public ::testing::TestWithParam<RamRewrite> {
protected:
    static constexpr uint32_t ROUTINE = 0x20000100;
    RamCode() : b("ram_code", BoardOptions{.track_ram_writes = GetParam().track_ram_writes}) {}

    // The four halfwords of a template go to ROUTINE.
    void install(const char* routine) {
        if (!GetParam().debugger) {
            b.sim.call("install", {b.symbol(routine)});
            return;
        }
        std::string code(8, '\0');
        ASSERT_TRUE(b.sim.cpu().read_memory(b.symbol(routine), code.data(), 8));
        ASSERT_TRUE(Debugger(b.sim).write(ROUTINE, code));
    }
    // ROUTINE called n times: what it summed, and the instructions that took.
    std::pair<uint32_t, uint64_t> call_routine(uint32_t n) {
        const uint64_t before = b.sim.instructions();
        const uint32_t sum = b.sim.call("call_routine", {n});
        return {sum, b.sim.instructions() - before};
    }

    Board b;
};

TEST_P(RamCode, RewrittenCodeRunsAndCountsAsWritten) {
    install("add_one");
    EXPECT_EQ(call_routine(1000), std::make_pair(1000u, uint64_t{6005}));
    install("add_two");
    EXPECT_EQ(call_routine(1000), std::make_pair(2000u, uint64_t{5005}));
    install("add_one");
    EXPECT_EQ(call_routine(10), std::make_pair(10u, uint64_t{65}));
}

TEST_P(RamCode, CodeRewrittenIntoABranchToItselfIsATrap) {
    install("just_return");
    EXPECT_EQ(call_routine(3), std::make_pair(0u, uint64_t{17}));
    install("hang");
    b.sim.start_call("call_routine", {1});
    ASSERT_EQ(b.sim.run(1'000'000), RunEnd::Trapped);
    EXPECT_EQ(b.sim.trap().halt_pc, ROUTINE);
}

// A device access is traced with the PC of its instruction as rewritten.
TEST_P(RamCode, DeviceAccessesOfRewrittenCodeHaveTheirPc) {
    const uint32_t clkdiv = b.address("USART0_CLKDIV");
    b.sim.set_tracing(true);
    install("two_stores");
    b.sim.call("call_with", {clkdiv, 0x100});
    install("late_store");
    b.sim.call("call_with", {clkdiv, 0x200});
    std::vector<uint32_t> pcs;
    for (const TraceEntry& e : b.sim.trace())
        if (e.reg == "USART0_CLKDIV") pcs.push_back(e.pc);
    EXPECT_EQ(pcs, (std::vector<uint32_t>{ROUTINE, ROUTINE + 2, ROUTINE + 4}));
}

const RamRewrite RAM_REWRITES[] = {
    {"FirmwareStores", false, true},
    {"FirmwareStoresUntracked", false, false},
    {"DebuggerWrites", true, true},
    {"DebuggerWritesUntracked", true, false},
};
INSTANTIATE_TEST_SUITE_P(Core, RamCode, ::testing::ValuesIn(RAM_REWRITES), efr32::test::CaseName());

}  // namespace
