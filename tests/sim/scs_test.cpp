// The System Control Space as the core's loads and stores see it: reset
// values, the key of AIRCR, write-one-to-clear and the set/clear pairs, byte
// access to the priority bytes, the NVIC's 51 lines, SysTick and the DWT's
// cycle counter in virtual time, SYSRESETREQ; and that an image that never
// touches the SCS never has it mapped.
#include <gtest/gtest.h>

#include <vector>

#include "board.hpp"
#include "efr32sim/board/debugger.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace efr32::test {
namespace {

// With PRIMASK set, as firmware masks interrupts around such work: what
// these registers pend stays pending for the test to read, and is not taken.
struct ScsBoard : Board {
    ScsBoard() : Board("scs_access") { sim.set_reg(Reg::PRIMASK, 1); }
    ExceptionModel& model() { return sim.cpu().exceptions(); }
    // Runs the image's own rd8, rd16 or rd32, so the access is a load the core executes, with its
    // side effects, where register_value merely peeks. The byte offset is added to the register's
    // address; a width other than 8 or 16 is taken as a word.
    uint32_t load(std::string_view reg, unsigned byte = 0, unsigned bits = 32) {
        const char* routine = bits == 8 ? "rd8" : bits == 16 ? "rd16" : "rd32";
        return sim.call(routine, {address(reg) + byte});
    }
    void store(std::string_view reg, uint32_t value, unsigned byte = 0, unsigned bits = 32) {
        const char* routine = bits == 8 ? "wr8" : bits == 16 ? "wr16" : "wr32";
        sim.call(routine, {address(reg) + byte, value});
    }
};

// One access of a case: a store, or a load that must read `value`.
struct Step {
    // For a Store, value is what is written; for a Load, it is the whole result expected, so
    // unimplemented bits must be listed as zero.
    enum { Store, Load } op;
    const char* reg;
    uint32_t value;
    unsigned byte = 0;
    unsigned bits = 32;
};

struct RegisterCase {
    const char* name;
    std::vector<Step> steps;
};

constexpr auto S = Step::Store;
constexpr auto L = Step::Load;

// Steps of one case share a board, so each load sees the stores before it. With 51 lines, the
// second enable word keeps 51 - 32 = 19 bits: all ones reads 0x0007FFFF. A priority byte keeps its
// top three bits, so 0xFF reads 0xE0. ICSR holds the pending exception's number from bit 12:
// interrupt 32 is exception 48, 0x30 << 12 = 0x30000, which with the interrupt-pending bit
// 0x400000 gives 0x00430000. PendSV, number 14, gives 0xE000 beside its own bit.
const RegisterCase REGISTER_CASES[] = {
    {"ResetValues",
     {{L, "CPUID", 0x410FC241}, {L, "AIRCR", 0xFA050000}, {L, "CCR", 0x00000200}, {L, "FPCCR", 0xC0000000},
      {L, "SYST_CSR", 0x00000004}, {L, "SYST_CALIB", 0xC0000000}, {L, "ICTR", 1}, {L, "DWT_CTRL", 0x40000000},
      {L, "VTOR", 0}, {L, "ICSR", 0}, {L, "SHCSR", 0}, {L, "NVIC_ISER0", 0}}},
    {"AircrIgnoresAStoreWithoutTheKey",
     {{S, "AIRCR", 0x00000500}, {L, "AIRCR", 0xFA050000}, {S, "AIRCR", 0xFA050500}, {L, "AIRCR", 0xFA050000},
      {S, "AIRCR", 0x05FA0500}, {L, "AIRCR", 0xFA050500}, {L, "AIRCR", 0x0500, 0, 16}}},
    {"VtorHoldsTblOffOnly", {{S, "VTOR", 0x20000FFF}, {L, "VTOR", 0x20000F80}}},
    {"CpacrHoldsCp10AndCp11", {{S, "CPACR", 0xFFFFFFFF}, {L, "CPACR", 0x00F00000}}},
    {"SetEnableAndClearEnableShowOneState",
     {{S, "NVIC_ISER0", 0x00003000}, {L, "NVIC_ISER0", 0x00003000}, {L, "NVIC_ICER0", 0x00003000},
      {S, "NVIC_ISER0", 0}, {L, "NVIC_ISER0", 0x00003000}, {S, "NVIC_ICER0", 0x00001000},
      {L, "NVIC_ISER0", 0x00002000}, {S, "NVIC_ISER1", 0xFFFFFFFF}, {L, "NVIC_ISER1", 0x0007FFFF},
      {S, "NVIC_ICER1", 0xFFFFFFFF}, {L, "NVIC_ICER1", 0}, {S, "NVIC_ISER0", 0x80, 1, 8},
      {L, "NVIC_ISER0", 0x0000A000}}},
    {"SetPendingAndClearPendingShowOneState",
     {{S, "NVIC_ISPR1", 0x00040001}, {L, "NVIC_ISPR1", 0x00040001}, {L, "NVIC_ICPR1", 0x00040001},
      {L, "ICSR", 0x00400000}, {S, "NVIC_ICPR1", 0x00040000}, {L, "NVIC_ISPR1", 0x00000001},
      // Enabled, the lowest-numbered pending interrupt of equal priority is VECTPENDING.
      {S, "NVIC_ISER1", 0x00000001}, {L, "ICSR", 0x00430000}, {S, "NVIC_ISPR1", 0x80000000},
      {L, "NVIC_ISPR1", 0x00000001}}},
    {"IcsrSetAndClearPairs",
     {{S, "ICSR", 0x10000000}, {L, "ICSR", 0x1000E000}, {S, "ICSR", 0x04000000}, {L, "ICSR", 0x1400E000},
      {S, "ICSR", 0x08000000}, {L, "ICSR", 0x0400F000}, {S, "ICSR", 0x02000000}, {L, "ICSR", 0}}},
    {"InterruptPrioritiesByByteHalfwordAndWord",
     {{S, "NVIC_IPR3", 0xFF, 1, 8}, {L, "NVIC_IPR3", 0x0000E000}, {L, "NVIC_IPR3", 0xE0, 1, 8},
      {S, "NVIC_IPR3", 0x4060, 2, 16}, {L, "NVIC_IPR3", 0x4060E000}, {S, "NVIC_IPR0", 0x20406080},
      {L, "NVIC_IPR0", 0x20406080}, {S, "NVIC_IPR12", 0xFFFFFFFF}, {L, "NVIC_IPR12", 0x00E0E0E0}}},
    {"SystemPrioritiesOnlyWhereAnExceptionHasOne",
     {{S, "SHPR3", 0x40, 3, 8}, {L, "SHPR3", 0x40000000}, {S, "SHPR3", 0xFFFFFFFF}, {L, "SHPR3", 0xE0E000E0},
      {S, "SHPR2", 0xFFFFFFFF}, {L, "SHPR2", 0xE0000000}, {S, "SHPR1", 0xFFFFFFFF}, {L, "SHPR1", 0x00E0E0E0}}},
    {"ShcsrEnablesAndPendBits",
     {{S, "SHCSR", 0x00070000}, {L, "SHCSR", 0x00070000}, {S, "SHCSR", 0x00028000}, {L, "SHCSR", 0x00028000}}},
    {"StirPendsAnInterruptOfThisChip",
     {{S, "STIR", 13}, {L, "NVIC_ISPR0", 1u << 13}, {S, "STIR", 51}, {L, "NVIC_ISPR1", 0}}},
    {"FaultStatusIsWriteOneToClear",
     {{S, "CFSR", 0xFFFFFFFF}, {L, "CFSR", 0}, {S, "HFSR", 0xFFFFFFFF}, {L, "HFSR", 0}}},
    {"ReadOnlyIdentity",
     {{S, "CPUID", 0}, {L, "CPUID", 0x410FC241}, {S, "DWT_CTRL", 0}, {L, "DWT_CTRL", 0x40000000},
      {S, "SYST_CSR", 0}, {L, "SYST_CSR", 0x00000004}}},
};

class ScsRegisters : public ::testing::TestWithParam<RegisterCase> {};

// Each case gets a fresh board, so no state leaks between cases. A wrong load does not end the
// case, so later mismatches may just follow from the first one reported.
TEST_P(ScsRegisters, BehaveAsTheArchitectureSays) {
    ScsBoard b;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& s = GetParam().steps[i];
        // A failure inside the loop would otherwise show the same source line for every step; the
        // index and register name tell which one it was.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.reg);
        if (s.op == Step::Store)
            b.store(s.reg, s.value, s.byte, s.bits);
        else
            EXPECT_EQ(b.load(s.reg, s.byte, s.bits), s.value) << std::hex;
    }
}

INSTANTIATE_TEST_SUITE_P(Scs, ScsRegisters, ::testing::ValuesIn(REGISTER_CASES), CaseName());

// Checks both directions: stores through the registers must reach the exception model's fields,
// and then changes made in the model must show in the registers.
TEST(Scs, RegistersAreTheExceptionModelsState) {
    ScsBoard b;
    // Priority registers hold four interrupts each, a byte apiece: byte 1 of register 3 is
    // interrupt 3 x 4 + 1 = 13.
    b.store("NVIC_IPR3", 0xA0, 1, 8);
    EXPECT_EQ(b.model().priority_field(exception::FIRST_IRQ + 13), 0xA0);
    // SHPR3 covers exceptions 12 to 15, so byte 2 is exception 14, PendSV.
    b.store("SHPR3", 0x60, 2, 8);
    EXPECT_EQ(b.model().priority_field(exception::PENDSV), 0x60);
    // The upper halfword must be the key 0x05FA or the store is dropped; PRIGROUP is bits 8 to 10,
    // so 0x0300 gives 3.
    b.store("AIRCR", 0x05FA0300);
    EXPECT_EQ(b.model().prigroup(), 3u);
    b.store("SHCSR", 0x00040000);
    EXPECT_TRUE(b.model().enabled(exception::USAGEFAULT));
    EXPECT_FALSE(b.model().enabled(exception::BUSFAULT));
    b.store("NVIC_ISER0", 1u << chip::IRQ_USART0_RX);
    EXPECT_TRUE(b.model().enabled(exception::FIRST_IRQ + chip::IRQ_USART0_RX));
    // 0x218 is 0x200 (STKALIGN) + 0x10 (DIV_0_TRP) + 0x8 (UNALIGN_TRP). STKALIGN is set at reset,
    // so it has to be written again to stay set.
    b.store("CCR", 0x00000218);
    EXPECT_EQ(b.model().ccr, ExceptionModel::CCR_STKALIGN | ExceptionModel::CCR_DIV_0_TRP | ExceptionModel::CCR_UNALIGN_TRP);
    // Bit 31 is set at reset; storing bit 30 alone shows that the two can be changed separately.
    b.store("FPCCR", 0x40000000);
    EXPECT_EQ(b.model().fpccr, ExceptionModel::FPCCR_LSPEN);

    // What the core sets, the registers show.
    b.model().cfsr = fault_status::DIVBYZERO | fault_status::UNDEFINSTR;
    b.model().bfar = 0x40000123;
    b.model().activate(exception::FIRST_IRQ + 12);
    b.model().activate(exception::SVCALL);
    b.model().set_line(40, true);
    EXPECT_EQ(b.load("CFSR"), fault_status::DIVBYZERO | fault_status::UNDEFINSTR);
    // Writing one flag back clears that flag alone; the other must survive, so a handler can
    // acknowledge one fault without losing another.
    b.store("CFSR", fault_status::DIVBYZERO);
    EXPECT_EQ(b.model().cfsr, fault_status::UNDEFINSTR);
    EXPECT_EQ(b.load("BFAR"), 0x40000123u);
    EXPECT_EQ(b.load("NVIC_IABR0"), 1u << 12);
    // The mask is needed because SHCSR still holds the UsageFault enable stored earlier in this
    // test.
    EXPECT_EQ(b.load("SHCSR") & 0x80, 0x80u);  // SVCALLACT
    EXPECT_EQ(b.load("NVIC_ISPR1"), 1u << 8);  // a line high pends its interrupt
}

TEST(Scs, IcsrShowsTheActiveExceptionAndWhetherItIsTheOnlyOne) {
    ScsBoard b;
    // ICSR takes the active number from the exception number in XPSR, which activate() does not
    // set here, so the test writes it. Bit 24 is the Thumb state bit.
    b.sim.set_reg(Reg::XPSR, (1u << 24) | exception::SVCALL);
    b.model().activate(exception::SVCALL);
    EXPECT_EQ(b.sim.register_value("ICSR"), exception::SVCALL | Scs::ICSR_RETTOBASE);
    // A second active exception drops RETTOBASE, while the number shown stays SVCall because XPSR
    // has not changed.
    b.model().activate(exception::PENDSV);
    EXPECT_EQ(b.sim.register_value("ICSR"), uint32_t{exception::SVCALL});
}

TEST(Scs, WhatTheModelDoesNotDoIsReported) {
    ScsBoard b;
    b.store("ACTLR", 0x2);
    // The key is right here, so the store is accepted and VECTRESET itself is what gets reported.
    b.store("AIRCR", 0x05FA0001);
    b.store("SCR", 0x4);
    // Bit 2 asks for a system reset, but the key is wrong: the store must leave a diagnostic and
    // no reset request, which the last line of the test checks.
    b.store("AIRCR", 0x12340004);
    b.store("SYST_CSR", 0x1);
    std::vector<std::pair<std::string, std::string>> unmodelled;
    for (const Diagnostic& d : b.sim.diagnostics().all())
        if (d.finding == Finding::UnmodelledBit) unmodelled.emplace_back(d.reg, d.field);
    // The order matters: diagnostics are compared in the order of the stores that raised them. The
    // bad key and the CLKSOURCE message are not UnmodelledBit findings and are counted by their
    // text below.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ACTLR", "DISDEFWBUF"}, {"AIRCR", "VECTRESET"}, {"SCR", "SLEEPDEEP"}};
    EXPECT_EQ(unmodelled, expected) << b.diagnostics();
    EXPECT_EQ(b.count("AIRCR written with VECTKEY 0x00001234 at PC"), 1u) << b.diagnostics();
    EXPECT_EQ(b.count("SYST_CSR bit 2 (CLKSOURCE) written 0"), 1u) << b.diagnostics();
    b.sim.diagnostics().clear();
    b.store("SYST_CSR", 0x0);  // stopping it asks for no clock
    EXPECT_EQ(b.count("CLKSOURCE"), 0u) << b.diagnostics();
    EXPECT_FALSE(b.sim.scs().take_reset_request());
}

TEST(Scs, TracedByTheRegistersNamesAndPeekedWithoutSideEffects) {
    ScsBoard b;
    b.sim.set_tracing(true);
    b.load("ICSR");
    b.store("NVIC_IPR0", 0x20, 2, 8);
    ASSERT_EQ(b.sim.trace().size(), 2u);
    EXPECT_EQ(b.sim.trace()[0].reg, "ICSR");
    EXPECT_EQ(b.sim.trace()[1].reg, "NVIC_IPR0");
    // The entry carries the containing register's name although the store went to its byte 2; the
    // size tells that it was a byte.
    EXPECT_EQ(b.sim.trace()[1].size, 1u);

    // A debugger's view: COUNTFLAG stays for the firmware's read to clear.
    b.sim.set_register("SYST_CSR", SysTick::CSR_ENABLE | SysTick::CSR_COUNTFLAG);
    // Peeking twice proves that the first peek left the flag alone. The two loads after it show
    // the contrast: the first returns COUNTFLAG and clears it, the second finds it gone.
    EXPECT_EQ(b.sim.register_value("SYST_CSR") & SysTick::CSR_COUNTFLAG, SysTick::CSR_COUNTFLAG);
    EXPECT_EQ(b.sim.register_value("SYST_CSR") & SysTick::CSR_COUNTFLAG, SysTick::CSR_COUNTFLAG);
    EXPECT_EQ(b.load("SYST_CSR") & SysTick::CSR_COUNTFLAG, SysTick::CSR_COUNTFLAG);
    EXPECT_EQ(b.load("SYST_CSR") & SysTick::CSR_COUNTFLAG, 0u);
    b.sim.set_register("VTOR", 0x20000000);
    EXPECT_EQ(b.model().vtor, 0x20000000u);
    b.sim.set_register("AIRCR", 0x00000004);  // no reset from a debugger's write
    EXPECT_FALSE(b.sim.scs().take_reset_request());
}

TEST(Scs, ADebuggerReadsAndWritesItUnmapped) {
    ScsBoard b;
    Debugger debugger(b.sim);
    // The bytes are 0x410FC241 in little-endian order. The explicit length makes the comparison
    // cover exactly the four bytes read.
    EXPECT_EQ(debugger.read(SCS_BASE + 0xD00, 4), std::string("\x41\xC2\x0F\x41", 4));  // CPUID
    // VTOR is at offset 0xD08, so 0xD0B is its byte 3, and 0x20 there makes 0x20000000.
    EXPECT_TRUE(debugger.write(SCS_BASE + 0xD0B, std::string("\x20", 1)));               // VTOR's top byte
    EXPECT_EQ(b.model().vtor, 0x20000000u);
    EXPECT_TRUE(b.sim.cpu().awaits_first_use(SCS_BASE)) << "the core never touched it";
    EXPECT_TRUE(b.sim.trace().empty());
}

TEST(Scs, DwtCountsTheCyclesBetweenTwoReadsExactly) {
    for (const uint32_t rounds : {1u, 10u, 1000u}) {
        ScsBoard b;
        // 2 per round, and the second read itself.
        EXPECT_EQ(b.sim.call("cycles_across", {rounds}), 2 * rounds + 1) << rounds << " rounds";
    }
}

TEST(Scs, DwtCountsOnlyWithTrcenaAndCyccntena) {
    ScsBoard b;
    b.store("DWT_CTRL", Dwt::CTRL_CYCCNTENA);
    b.sim.call("cycles_across", {1});
    // Clearing DEMCR drops TRCENA while CYCCNTENA stays set, so the count must stop on that bit
    // alone.
    b.store("DEMCR", 0);
    const uint32_t held = b.load("DWT_CYCCNT");
    // The value loaded is of no interest; the call just lets cycles pass that a running counter
    // would show.
    b.sim.call("rd32", {SCS_BASE});
    EXPECT_EQ(b.load("DWT_CYCCNT"), held);
    // A stopped counter still takes a store, and without TRCENA it reads back exactly what was
    // written.
    b.store("DWT_CYCCNT", 5);
    EXPECT_EQ(b.load("DWT_CYCCNT"), 5u);
}

struct SysTickCase {
    const char* name;
    // In csr, bit 0 enables the timer, bit 1 (TICKINT) lets it pend the exception and bit 2
    // selects the core clock. For example, reload 9 and 32 rounds read 9 - 64 mod 10 = 5.
    uint32_t reload, rounds, csr;
    uint32_t cvr;  // right after the loop
    bool counted;  // COUNTFLAG
    bool pended;   // SysTick pending
};

// Enabled at cycle c from a count of 0, the read comes 2 x rounds + 1 cycles
// later: the count after 0 loads RELOAD, so it reads RELOAD - (2 x rounds) mod (RELOAD + 1).
const SysTickCase SYSTICK_CASES[] = {
    {"CountsDown", 99, 10, 0x5, 79, false, false},
    {"ReachesZero", 99, 50, 0x7, 99, true, true},
    {"WithoutTickintOnlyCounts", 99, 50, 0x5, 99, true, false},
    {"WrapsAgain", 9, 32, 0x7, 5, true, true},
    {"Disabled", 99, 50, 0x6, 0, false, false},
    {"ReloadZeroStops", 0, 50, 0x7, 0, false, false},
};

class SysTickCounts : public ::testing::TestWithParam<SysTickCase> {};

TEST_P(SysTickCounts, OnTheCoreClock) {
    const SysTickCase& c = GetParam();
    ScsBoard b;
    EXPECT_EQ(b.sim.call("systick_across", {c.reload, c.rounds, c.csr}), c.cvr);
    EXPECT_EQ(b.model().pending(exception::SYSTICK), c.pended);
    EXPECT_EQ((b.load("ICSR") & Scs::ICSR_PENDSTSET) != 0, c.pended);
    // Loading SYST_CSR clears COUNTFLAG, so the flag can be checked just once.
    EXPECT_EQ((b.load("SYST_CSR") & SysTick::CSR_COUNTFLAG) != 0, c.counted);
}

INSTANTIATE_TEST_SUITE_P(Scs, SysTickCounts, ::testing::ValuesIn(SYSTICK_CASES), CaseName());

TEST(Scs, SysTickSaysWhenItIsDueAndPendsThere) {
    ScsBoard b;
    SysTick& t = b.sim.scs().systick();
    EXPECT_EQ(t.next_event(), EventSource::NEVER);
    b.sim.call("systick_across", {999, 1, 0x7});
    const uint64_t due = t.next_event();
    ASSERT_NE(due, EventSource::NEVER);
    EXPECT_GT(due, b.sim.cycles());
    // The timer is advanced directly, without running the core, to pin the expiry to the exact
    // cycle: nothing is pending one cycle before it.
    t.advance_to(due - 1);
    EXPECT_FALSE(b.model().pending(exception::SYSTICK));
    t.advance_to(due);
    EXPECT_TRUE(b.model().pending(exception::SYSTICK));
    // The period is RELOAD + 1, as the count passes through zero: 999 gives 1000 cycles.
    EXPECT_EQ(t.next_event(), due + 1000);

    b.store("SYST_CVR", 1234);  // any store clears the count and COUNTFLAG
    EXPECT_EQ(b.sim.register_value("SYST_CSR") & SysTick::CSR_COUNTFLAG, 0u);
    b.store("ICSR", Scs::ICSR_PENDSTCLR);
    EXPECT_FALSE(b.model().pending(exception::SYSTICK));
}

TEST(Scs, SysresetreqResetsTheBoardAndKeepsRam) {
    Board b("scs_reset");
    EXPECT_EQ(b.sim.run(100'000), RunEnd::Trapped);
    uint32_t resets = 0;
    b.sim.cpu().read_memory(0x20001000, &resets, 4);
    // The image keeps its count in RAM, so reaching 3 shows that RAM outlived the resets.
    EXPECT_EQ(resets, 3u);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("done"));
    EXPECT_GT(b.sim.instructions(), 3 * 6u) << "counts go on across a system reset";
    // What the first two runs set, the reset put back.
    EXPECT_EQ(b.sim.register_value("VTOR"), 0u);
    EXPECT_EQ(b.sim.register_value("NVIC_ISER0"), 0u);
}

TEST(Scs, ASteppedSysresetreqEndsTheStepAtTheResetVector) {
    ScsBoard b;
    b.sim.start_call("wr32", {b.address("AIRCR"), 0x05FA0004});
    // One step executes the store and also carries out the reset it requests, so PC is already at
    // the reset vector's target when the step ends.
    EXPECT_EQ(b.sim.step(), RunEnd::Condition);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("Reset_Handler"));
    EXPECT_EQ(b.sim.run(10), RunEnd::Trapped) << "no reset left over for the next run";
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("Reset_Handler"));
}

TEST(Scs, AnImageThatNeverTouchesItNeverMapsIt) {
    Board b("sim_dev");
    b.read("USART0_IF");
    EXPECT_TRUE(b.sim.cpu().awaits_first_use(SCS_BASE));
    EXPECT_TRUE(b.sim.cpu().awaits_first_use(DWT_BASE));
    // A board that does touch the SCS serves as the contrast: one CPUID load maps the SCS but
    // leaves the DWT waiting, since each is mapped on its own first use.
    ScsBoard s;
    s.load("CPUID");
    EXPECT_FALSE(s.sim.cpu().awaits_first_use(SCS_BASE));
    EXPECT_TRUE(s.sim.cpu().awaits_first_use(DWT_BASE));
}

}  // namespace
}  // namespace efr32::test

namespace efr32::test {
namespace {

// NMIPENDSET pends the NMI, which no mask holds back. It is taken at the next
// block boundary (the architecture asks for a dsb and isb before relying on
// it sooner): here after the routine's return, which then waits for the handler.
TEST(Scs, NmiPendsetIsTakenAtOnceWhateverTheMasks) {
    ScsBoard b;
    // PRIMASK is already set by ScsBoard; FAULTMASK raises the bar further and holds back
    // everything but the NMI.
    b.sim.set_reg(Reg::FAULTMASK, 1);
    EXPECT_THROW(b.store("ICSR", 0x80000000), std::runtime_error);
    EXPECT_TRUE(b.sim.trap().trapped);
    EXPECT_EQ(b.sim.trap().exception, exception::NMI);
    const Diagnostic* nmi = b.found(Finding::Exception);
    ASSERT_NE(nmi, nullptr) << b.diagnostics();
    EXPECT_EQ(nmi->pc, Simulator::CALL_RETURN) << "the return address";
}

}  // namespace
}  // namespace efr32::test
