// The exception model on the core: pending exceptions taken at instruction
// boundaries through the masks, tail-chaining, entry and return on the two
// stacks, EXC_RETURN's checks, faults with their status bits, escalation to
// HardFault and lock-up.
#include <gtest/gtest.h>

#include "board.hpp"

using namespace efr32;
using efr32::test::Board;

namespace {

constexpr unsigned IRQ0 = exception::FIRST_IRQ, IRQ1 = exception::FIRST_IRQ + 1;

struct ExcBoard : Board {
    ExcBoard() : Board("exc_core") {}
    ExceptionModel& model() { return sim.cpu().exceptions(); }
    uint32_t word(const char* name) {
        uint32_t v = 0;
        sim.cpu().read_memory(symbol(name), &v, 4);
        return v;
    }
    void set_word(const char* name, uint32_t v) { sim.cpu().write_memory(symbol(name), &v, 4); }
    void pend(unsigned n, uint8_t priority = 0) {
        model().set_enabled(n, true);
        model().set_priority_field(n, priority);
        model().set_pending(n);
        sim.cpu().exceptions_changed();
    }
    // The log of IRQ_Handler: IPSR and stacked PC of each entry.
    std::vector<std::pair<uint32_t, uint32_t>> irq_log() {
        std::vector<std::pair<uint32_t, uint32_t>> log;
        const uint32_t end = word("irq_log_end");
        for (uint32_t a = symbol("irq_log"); end != 0 && a < end; a += 8) {
            uint32_t pair[2];
            sim.cpu().read_memory(a, pair, 8);
            log.emplace_back(pair[0], pair[1]);
        }
        return log;
    }
};

// ---- Taking pending exceptions ----

// A pending interrupt is taken before the next instruction, the highest
// priority first, and the next one tail-chains: both return to the very
// instruction that was to run, and the routine then runs to its end.
TEST(Exceptions, PendingInterruptsAreTakenByPriorityAndTailChain) {
    ExcBoard b;
    b.sim.start_call("svc_call", {0});
    b.pend(IRQ0, 0x80);
    b.pend(IRQ1, 0x40);
    ASSERT_EQ(b.sim.run(), RunEnd::Returned) << b.diagnostics();
    const uint32_t entry = b.symbol("svc_call");
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{IRQ1, entry}, {IRQ0, entry}};
    EXPECT_EQ(b.irq_log(), expected);
    EXPECT_FALSE(b.model().pending(IRQ0) || b.model().pending(IRQ1));
    EXPECT_EQ(b.model().active_count(), 0u);
    EXPECT_EQ(b.word("svc_count"), 1u);
    EXPECT_EQ(b.diagnostics(), "  SVCall at " + b.sim.describe(b.symbol("svc_after")) + ": svc\n");  // the interrupts are not faults
}

// Masked, a pending interrupt waits; it is taken right after the instruction
// that lifts the mask.
TEST(Exceptions, InterruptsWaitForTheMaskThatHoldsThemBack) {
    struct Case {
        const char* name;
        Reg mask;
        uint32_t value;
        const char* taken_before;
    };
    const Case cases[] = {
        {"PRIMASK", Reg::PRIMASK, 1, "after_cpsie"},
        {"BASEPRI", Reg::BASEPRI, 0x40, "after_basepri"},
        {"FAULTMASK", Reg::FAULTMASK, 1, "after_faultmask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcBoard b;
        b.sim.start_call("unmask", {0});
        b.sim.set_reg(c.mask, c.value);
        b.pend(IRQ0, 0x40);
        ASSERT_EQ(b.sim.run(), RunEnd::Returned) << b.diagnostics();
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {{IRQ0, b.symbol(c.taken_before)}};
        EXPECT_EQ(b.irq_log(), expected);
    }
}

// An interrupt whose handler is a trap says whose handler it is.
TEST(Exceptions, AnInterruptHandlerThatSpinsIsNamed) {
    ExcBoard b;
    b.sim.start_call("spin");
    b.pend(exception::SYSTICK);
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(b.sim.trap().exception, exception::SYSTICK);
    EXPECT_EQ(b.sim.trap().text,
              "core halted at " + b.sim.describe(b.symbol("Other_Handler")) + " in the SysTick handler (a branch to itself)");
}

// A step before a pending exception ends on the handler's first instruction.
TEST(Exceptions, AStepTakesAPendingException) {
    ExcBoard b;
    b.sim.start_call("spin");
    b.pend(IRQ0);
    const uint64_t n = b.sim.instructions();
    ASSERT_EQ(b.sim.step(), RunEnd::Condition);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("IRQ_Handler"));
    EXPECT_EQ(b.sim.instructions(), n);
    EXPECT_EQ(b.sim.reg(Reg::XPSR) & 0x1FF, IRQ0);
}

// The core stops before the instruction for an exception that preempts, and
// again on the next run while nobody took it.
TEST(Exceptions, TheCoreStopsForADueExceptionUntilItIsTaken) {
    ExcBoard b;
    b.sim.start_call("spin");
    b.pend(IRQ0);
    const uint32_t pc = b.sim.reg(Reg::PC);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b.sim.cpu().run(b.sim.instructions() + 1000).stop, Stop::Exception);
        EXPECT_EQ(b.sim.reg(Reg::PC), pc);
    }
    EXPECT_EQ(b.sim.cpu().take_pending().number, IRQ0);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("IRQ_Handler"));
    EXPECT_EQ(b.sim.cpu().run(b.sim.instructions() + 1000).stop, Stop::Fault);  // its return, for the board to do
    EXPECT_EQ(b.irq_log().size(), 1u);
}

// ---- Entry and return ----

// Thread mode on PSP: the frame goes on PSP, the handler runs on MSP with
// LR 0xFFFFFFFD, and the return pops the frame from PSP.
TEST(Exceptions, ThreadModeOnPspStacksAndUnstacksOnPsp) {
    ExcBoard b;
    constexpr uint32_t PSP_TOP = 0x20001800;
    const uint32_t msp = b.sim.reg(Reg::MSP);
    EXPECT_EQ(b.sim.call("psp_svc", {PSP_TOP}), PSP_TOP) << b.diagnostics();
    EXPECT_EQ(b.word("svc_lr"), 0xFFFFFFFDu);
    uint32_t stacked_pc = 0;
    b.sim.cpu().read_memory(PSP_TOP - 32 + 24, &stacked_pc, 4);
    EXPECT_EQ(stacked_pc, b.symbol("psp_after"));
    EXPECT_EQ(b.sim.reg(Reg::MSP), msp);
}

// Each EXC_RETURN names its frame: handler and thread on MSP (F1, F9).
TEST(Exceptions, NestedEntryFromAHandlerReturnsToIt) {
    ExcBoard b;
    b.sim.start_call("svc_call", {5});  // udf inside SVCall, UsageFault enabled above it
    b.model().set_enabled(exception::USAGEFAULT, true);
    b.model().set_priority_field(exception::SVCALL, 0x80);
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("UsageFault_Handler"));
    EXPECT_EQ(b.sim.reg(Reg::LR), 0xFFFFFFF1u);
    EXPECT_EQ(b.word("svc_lr"), 0xFFFFFFF9u);
    EXPECT_TRUE(b.model().active(exception::SVCALL) && b.model().active(exception::USAGEFAULT));
    EXPECT_EQ(b.model().cfsr, fault_status::UNDEFINSTR);
}

// ---- Faults and escalation ----

struct FaultCase {
    const char* name;
    const char* routine;
    uint32_t r0;
    unsigned fault;     // the configurable fault it is
    uint32_t cfsr;
    uint32_t bfar;
};

const FaultCase FAULTS[] = {
    {"Undefined", "fault_udf", 0, exception::USAGEFAULT, fault_status::UNDEFINSTR, 0},
    {"EvenTarget", "fault_jump", 0x100, exception::USAGEFAULT, fault_status::INVSTATE, 0},
    {"ReadUnmapped", "fault_read", 0x30000000, exception::BUSFAULT,
     fault_status::PRECISERR | fault_status::BFARVALID, 0x30000000},
    {"WriteFlash", "fault_write", 0x100, exception::BUSFAULT, fault_status::PRECISERR | fault_status::BFARVALID, 0x100},
    {"FetchUnmapped", "fault_jump", 0x30000001, exception::BUSFAULT, fault_status::IBUSERR, 0},
    // EXC_RETURN means nothing in thread mode: a branch into the system region, which never executes.
    {"ExcReturnInThreadMode", "fault_jump", 0xFFFFFFF9, exception::MEMMANAGE, fault_status::IACCVIOL, 0},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Enabled in SHCSR, a fault enters its own handler; disabled, HardFault with
// HFSR.FORCED. The status bits and BFAR are set either way.
TEST_P(Faults, TakenWhenEnabledElseForcedToHardFault) {
    const FaultCase& c = GetParam();
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        ExcBoard b;
        b.model().set_enabled(c.fault, enabled);
        b.sim.start_call(c.routine, {c.r0});
        ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
        const unsigned taken = enabled ? c.fault : exception::HARDFAULT;
        EXPECT_EQ(b.sim.reg(Reg::XPSR) & 0x1FF, taken);
        EXPECT_EQ(b.sim.trap().exception, taken);
        EXPECT_EQ(b.model().cfsr, c.cfsr);
        EXPECT_EQ(b.model().hfsr, enabled ? 0 : fault_status::HFSR_FORCED);
        EXPECT_EQ(b.model().bfar, c.bfar);
        EXPECT_EQ(b.sim.trap().text.rfind(exception_name(taken) + " at ", 0), 0u) << b.sim.trap().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Exceptions, Faults, ::testing::ValuesIn(FAULTS), efr32::test::CaseName());

// The fault kinds that the core's traps report, each its UsageFault.
TEST(Exceptions, TrapsBecomeTheirUsageFaults) {
    const std::pair<FaultKind, uint32_t> cases[] = {
        {FaultKind::NoCoprocessor, fault_status::NOCP},
        {FaultKind::DivideByZero, fault_status::DIVBYZERO},
        {FaultKind::Unaligned, fault_status::UNALIGNED},
    };
    for (const auto& [kind, bit] : cases) {
        SCOPED_TRACE(fault_name(kind));
        ExcBoard b;
        b.model().set_enabled(exception::USAGEFAULT, true);
        b.sim.start_call("spin");
        const uint32_t pc = b.sim.reg(Reg::PC);
        const ExceptionOutcome o = b.sim.cpu().raise_fault(Fault{kind, pc, 0, 0, 0});
        EXPECT_EQ(o.number, exception::USAGEFAULT);
        EXPECT_EQ(b.model().cfsr, bit);
        EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("UsageFault_Handler"));
    }
}

// A fault below the execution priority escalates, as does a disabled one.
TEST(Exceptions, AFaultNotAboveTheExecutionPriorityEscalates) {
    ExcBoard b;
    b.sim.start_call("svc_call", {5});  // udf inside SVCall, which outranks UsageFault
    b.model().set_enabled(exception::USAGEFAULT, true);
    b.model().set_priority_field(exception::USAGEFAULT, 0x80);
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("hardfault_trap"));
    EXPECT_EQ(b.model().hfsr, fault_status::HFSR_FORCED);
    EXPECT_EQ(b.model().cfsr, fault_status::UNDEFINSTR);
}

// svc inside the SVCall handler cannot preempt it: a HardFault, once.
TEST(Exceptions, SvcInsideSvcallEscalatesToHardFault) {
    ExcBoard b;
    b.sim.start_call("svc_call", {1});
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
    EXPECT_EQ(b.word("svc_count"), 1u);
    EXPECT_EQ(b.sim.trap().exception, exception::HARDFAULT);
    EXPECT_EQ(b.sim.trap().fault_pc, b.symbol("svc_nested") + 2);
    EXPECT_EQ(b.model().hfsr, fault_status::HFSR_FORCED);
    EXPECT_EQ(b.sim.reg(Reg::SP), 0x20002000u - 64);  // two frames, no more
}

// What HardFault cannot preempt locks the core up, saying why: svc inside
// HardFault, a fault with FAULTMASK set.
TEST(Exceptions, WhatHardFaultCannotPreemptLocksUp) {
    struct Case {
        const char* name;
        uint32_t r0;
        uint32_t faultmask;
        std::string text;  // after "HardFault at <pc>: "
        const char* at;
        uint32_t offset;
    };
    const Case cases[] = {
        {"svc in HardFault", 4, 0, "svc; the core locks up: svc inside the HardFault handler", "hardfault_svc", 2},
        {"FAULTMASK", 0, 1, "undefined instruction; the core locks up: a fault while FAULTMASK is set", "udf_at", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcBoard b;
        b.sim.start_call("fault_udf", {c.r0});
        b.sim.set_reg(Reg::FAULTMASK, c.faultmask);
        EXPECT_EQ(b.sim.run(), RunEnd::Lockup) << b.diagnostics();
        const std::string text = "HardFault at " + b.sim.describe(b.symbol(c.at) + c.offset) + ": " + c.text;
        EXPECT_EQ(b.sim.trap().text, text);
        const Diagnostic* lockup = b.found(Finding::Lockup);
        ASSERT_NE(lockup, nullptr) << b.diagnostics();
        EXPECT_EQ(lockup->pc, b.symbol(c.at) + c.offset);
    }
}

// An NMI while the NMI handler runs waits, and is taken once that returns.
TEST(Exceptions, NmiDoesNotNestAndTailChains) {
    ExcBoard b;
    b.set_word("nmi_hold", 1);
    b.sim.start_call("spin");
    b.sim.inject_nmi();
    ASSERT_EQ(b.sim.run(1000), RunEnd::Budget) << b.diagnostics();
    EXPECT_EQ(b.word("nmi_count"), 1u);
    b.sim.inject_nmi();
    ASSERT_EQ(b.sim.run(1000), RunEnd::Budget) << b.diagnostics();
    EXPECT_EQ(b.word("nmi_count"), 1u);
    EXPECT_TRUE(b.model().pending(exception::NMI));
    b.set_word("nmi_hold", 0);
    ASSERT_EQ(b.sim.run(1000), RunEnd::Budget) << b.diagnostics();
    EXPECT_EQ(b.word("nmi_count"), 2u);
    EXPECT_EQ(b.sim.reg(Reg::XPSR) & 0x1FF, 0u);
    EXPECT_EQ(b.sim.reg(Reg::SP), 0x20002000u);
}

// ---- Bad returns ----

// A bad return faults on the frame in place, with LR as it was: a reserved
// EXC_RETURN is an INVPC UsageFault, a frame that cannot be read an UNSTKERR
// BusFault; either escalates here, and says what was wrong.
TEST(Exceptions, BadReturnsFaultAndSaySo) {
    struct Case {
        const char* name;
        uint32_t r0;  // what SVC_Handler does
        const char* at;
        uint32_t cfsr;
        uint32_t lr;
        const char* what;
    };
    const Case cases[] = {
        {"reserved EXC_RETURN", 2, "svc_bad_return", fault_status::INVPC, 0xFFFFFFF5,
         "exception return with EXC_RETURN 0xFFFFFFF5: a reserved value (INVPC)"},
        {"unreadable frame", 3, "svc_unreadable_return", fault_status::UNSTKERR, 0xFFFFFFF9,
         "exception return: the frame at 0x30000000 on MSP cannot be read (UNSTKERR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcBoard b;
        b.sim.start_call("svc_call", {c.r0});
        ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
        EXPECT_EQ(b.sim.trap().exception, exception::HARDFAULT);
        EXPECT_EQ(b.model().cfsr, c.cfsr);
        EXPECT_EQ(b.model().hfsr, fault_status::HFSR_FORCED);
        EXPECT_EQ(b.sim.reg(Reg::LR), c.lr);
        EXPECT_FALSE(b.model().active(exception::SVCALL));
        EXPECT_EQ(b.sim.trap().text, "HardFault at " + b.sim.describe(b.symbol(c.at)) + ": " + c.what +
                                         "; core halted in HardFault_Handler");
    }
}

// A frame that cannot be written is a STKERR BusFault; the exception stays pending.
TEST(Exceptions, UnwritableEntryFrameIsAStackingBusFault) {
    ExcBoard b;
    b.sim.start_call("psp_svc", {0x30000000});
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
    EXPECT_EQ(b.sim.reg(Reg::XPSR) & 0x1FF, exception::HARDFAULT);
    EXPECT_EQ(b.model().cfsr, fault_status::STKERR);
    EXPECT_EQ(b.model().hfsr, fault_status::HFSR_FORCED);
    EXPECT_TRUE(b.model().pending(exception::SVCALL));
}

// A vector that is no Thumb address: the core locks up at the entry.
TEST(Exceptions, ABadVectorLocksUp) {
    ExcBoard b;
    b.sim.start_call("spin");
    b.pend(exception::FIRST_IRQ + 2);
    EXPECT_EQ(b.sim.run(), RunEnd::Lockup);
    EXPECT_EQ(b.sim.trap().text, "IRQ 2 at " + b.sim.describe(b.symbol("spin")) +
                                     "; the core locks up: vector word 18 holds no Thumb handler address");
}

// ---- The FP context ----

// With the FPU on and an FP context in use, entry reserves the extended frame
// (EXC_RETURN 0xFFFFFFE9) and the return restores s0-s15 that the handler
// changed: saved at once without FPCCR.LSPEN, else before the handler's first
// FP instruction; a handler that uses none needs no save.
TEST(Exceptions, TheFpContextSurvivesAnException) {
    struct Case {
        const char* name;
        bool lazy;
        uint32_t svc;  // 6: the handler writes s0, 0: it uses no FP
    };
    const Case cases[] = {{"saved at entry", false, 6}, {"saved lazily", true, 6}, {"never saved", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExcBoard b;
        b.model().cpacr = 0xFu << 20;
        if (!c.lazy) b.model().fpccr &= ~ExceptionModel::FPCCR_LSPEN;
        const uint32_t fp_insn = b.symbol("svc_fp");
        b.sim.cpu().add_breakpoint(fp_insn);
        b.sim.start_call("fp_svc", {0x3F800000, 0x40000000, c.svc});
        RunEnd e = b.sim.run();
        if (c.svc == 6) {
            ASSERT_EQ(e, RunEnd::Breakpoint) << b.diagnostics();
            EXPECT_EQ(b.model().fpccr & ExceptionModel::FPCCR_LSPACT, c.lazy ? 1u : 0u);
            EXPECT_EQ(b.model().fpcar, c.lazy ? b.sim.reg(Reg::SP) + 32 : 0u);
            b.sim.cpu().before_fp_instruction(fp_insn);
            b.sim.cpu().remove_breakpoint(fp_insn);
            e = b.sim.run();
        }
        ASSERT_EQ(e, RunEnd::Returned) << b.diagnostics();
        EXPECT_EQ(b.sim.reg(Reg::R0), 0x3F800000u);
        EXPECT_EQ(b.word("svc_lr"), 0xFFFFFFE9u);
        EXPECT_EQ(b.model().fpccr & ExceptionModel::FPCCR_LSPACT, 0u);
        EXPECT_EQ(b.sim.reg(Reg::CONTROL), 4u);  // FPCA: the thread's context is live again; nothing but M4 bits
    }
}

}  // namespace
