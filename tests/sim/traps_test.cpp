// The faults that the core raises itself, before the instruction executes:
// an FP instruction with the FPU off, a division by zero under
// CCR.DIV_0_TRP, unaligned accesses (the multiple, dual and exclusive ones
// always, any halfword or word one under CCR.UNALIGN_TRP).
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "board.hpp"

using namespace efr32;
using efr32::test::Board;

namespace {

constexpr uint32_t INITIAL_SP = 0x20002000;
constexpr uint32_t DATA = 0x20000100;  // bytes 1, 2, 3, ... from here
constexpr uint32_t FPU_ON = 0xFu << 20;
constexpr uint32_t DIV_0_TRP = ExceptionModel::CCR_DIV_0_TRP;
constexpr uint32_t UNALIGN_TRP = ExceptionModel::CCR_UNALIGN_TRP;

struct TrapCase {
    const char* name;
    const char* routine;
    uint32_t r0, r1;
    uint32_t ccr_bits, cpacr;
    FaultKind kind;      // None: the routine returns `result`
    uint32_t result;     // r0 on return; or the data address at fault
};

const TrapCase TRAPS[] = {
    {"FpWithFpuOff", "fp_add", 0x3F800000, 0, 0, 0, FaultKind::NoCoprocessor, 0},
    {"FpWithFpuOn", "fp_add", 0x3F800000, 0, 0, FPU_ON, FaultKind::None, 0x40000000},
    {"UdivByZeroTrapped", "div_u", 7, 0, DIV_0_TRP, 0, FaultKind::DivideByZero, 0},
    {"SdivByZeroTrapped", "div_s", 7, 0, DIV_0_TRP, 0, FaultKind::DivideByZero, 0},
    {"UdivByZeroIsZero", "div_u", 7, 0, 0, 0, FaultKind::None, 0},
    {"SdivByZeroIsZero", "div_s", 7, 0, UNALIGN_TRP, 0, FaultKind::None, 0},
    {"DivideTrappedByNonZero", "div_s", static_cast<uint32_t>(-7), 2, DIV_0_TRP, 0, FaultKind::None,
     static_cast<uint32_t>(-3)},
    {"LdrUnalignedTrapped", "load_word", DATA + 1, 0, UNALIGN_TRP, 0, FaultKind::Unaligned, DATA + 1},
    {"LdrUnaligned", "load_word", DATA + 1, 0, DIV_0_TRP, 0, FaultKind::None, 0x05040302},
    {"LdrAlignedTrapped", "load_word", DATA + 4, 0, UNALIGN_TRP, 0, FaultKind::None, 0x08070605},
    {"LdrhUnalignedTrapped", "load_half", DATA + 1, 0, UNALIGN_TRP, 0, FaultKind::Unaligned, DATA + 3},
    {"LdrhUnaligned", "load_half", DATA + 1, 0, 0, 0, FaultKind::None, 0x0504},
    {"LdrbOddTrapped", "load_byte", DATA + 1, 0, UNALIGN_TRP, 0, FaultKind::None, 0x02},
    {"StrUnalignedTrapped", "store_word", DATA + 2, 0xAABBCCDD, UNALIGN_TRP, 0, FaultKind::Unaligned, DATA + 2},
    {"LdmUnaligned", "load_multiple", DATA + 2, 0, 0, 0, FaultKind::Unaligned, DATA + 2},
    {"LdmAligned", "load_multiple", DATA, 0, UNALIGN_TRP, 0, FaultKind::None, 0x04030201 + 0x08070605},
    {"StrdUnaligned", "store_dual", DATA + 1, 0xAABBCCDD, 0, 0, FaultKind::Unaligned, DATA + 9},
    {"LdrexUnaligned", "load_exclusive", DATA + 2, 0, 0, 0, FaultKind::Unaligned, DATA + 2},
    {"LdrexAligned", "load_exclusive", DATA + 8, 0, 0, 0, FaultKind::None, 0x0C0B0A09},
};

void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.name; }

std::array<uint8_t, 32> data_bytes() {
    std::array<uint8_t, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

// The image, its data bytes in RAM, and the controls of the case.
struct TrapBoard : Board {
    TrapBoard(uint32_t ccr_bits, uint32_t cpacr) : Board("trap_core") {
        const auto bytes = data_bytes();
        EXPECT_TRUE(sim.cpu().write_memory(DATA, bytes.data(), bytes.size()));
        sim.cpu().exceptions().ccr |= ccr_bits;
        sim.cpu().exceptions().cpacr = cpacr;
    }
    std::array<uint32_t, 8> frame() const {
        std::array<uint32_t, 8> words{};
        EXPECT_TRUE(sim.cpu().read_memory(INITIAL_SP - 32, words.data(), 32));
        return words;
    }
    bool data_intact() const {
        std::array<uint8_t, 32> now{};
        return sim.cpu().read_memory(DATA, now.data(), now.size()) && now == data_bytes();
    }
};

class Trap : public ::testing::TestWithParam<TrapCase> {};

// Each routine runs one instruction before the one that may fault.
TEST_P(Trap, FaultsBeforeTheInstructionExecutes) {
    const TrapCase& c = GetParam();
    TrapBoard b(c.ccr_bits, c.cpacr);
    b.sim.start_call(c.routine, {c.r0, c.r1, 0x33});
    const uint64_t before = b.sim.instructions();
    if (c.kind == FaultKind::None) {
        ASSERT_EQ(b.sim.run(), RunEnd::Returned) << b.diagnostics();
        EXPECT_EQ(b.sim.reg(Reg::R0), c.result);
        EXPECT_FALSE(b.sim.trap().trapped);
        return;
    }
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped) << b.diagnostics();
    const uint32_t pc = b.symbol(c.routine) + 2;
    const TrapState& t = b.sim.trap();
    EXPECT_EQ(t.cause, c.kind);
    EXPECT_EQ(t.fault_pc, pc);
    EXPECT_EQ(t.fault_address, c.result);
    EXPECT_EQ(t.halt_pc, b.symbol("Default_Handler"));
    EXPECT_EQ(b.sim.instructions(), before + 1);
    // Nothing of the instruction happened: its registers and memory are as before it.
    const auto frame = b.frame();
    EXPECT_EQ(frame[0], c.r0);
    EXPECT_EQ(frame[1], c.r1);
    EXPECT_EQ(frame[2], 0u);  // the instruction before it ran
    EXPECT_EQ(frame[6], pc);
    EXPECT_TRUE(b.data_intact());
}

INSTANTIATE_TEST_SUITE_P(Core, Trap, ::testing::ValuesIn(TRAPS), efr32::test::CaseName());

TEST(Traps, FaultNamesTheInstructionAndWhy) {
    TrapBoard b(DIV_0_TRP, 0);
    b.sim.start_call("div_u", {7, 0});
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    const uint32_t pc = b.symbol("udiv_at");
    EXPECT_EQ(b.sim.trap().text, "HardFault at " + b.sim.describe(pc) +
                                     ": division by zero (CCR.DIV_0_TRP is set); core halted in Default_Handler");
}

// A step onto the instruction at fault takes the fault and executes nothing,
// also inside an IT block.
TEST(Traps, StepStopsBeforeTheFault) {
    struct Row {
        const char* routine;
        uint32_t r0;
        unsigned steps_before;
        const char* at;
        FaultKind kind;
    };
    for (const Row& row : {Row{"load_multiple", DATA + 2, 1, "ldm_at", FaultKind::Unaligned},
                           Row{"div_if", 5, 2, "divif_at", FaultKind::DivideByZero}}) {
        SCOPED_TRACE(row.routine);
        TrapBoard b(DIV_0_TRP, 0);
        b.sim.start_call(row.routine, {row.r0, 0});
        for (unsigned i = 0; i < row.steps_before; ++i) ASSERT_EQ(b.sim.step(), RunEnd::Condition);
        const uint64_t n = b.sim.instructions();
        ASSERT_EQ(b.sim.step(), RunEnd::Condition);
        EXPECT_EQ(b.sim.instructions(), n);
        EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("Default_Handler"));
        EXPECT_EQ(b.frame()[6], b.symbol(row.at));
        ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
        EXPECT_EQ(b.sim.trap().cause, row.kind);
    }
}

// Controls changed between runs take effect on code that has run already.
TEST(Traps, ControlsChangedBetweenRunsApplyToCodeThatRan) {
    TrapBoard b(0, FPU_ON);
    EXPECT_EQ(b.sim.call("div_u", {7, 0}), 0u);
    EXPECT_EQ(b.sim.call("load_word", {DATA + 1}), 0x05040302u);
    EXPECT_EQ(b.sim.call("fp_add", {0x3F800000}), 0x40000000u);
    b.sim.cpu().exceptions().ccr |= UNALIGN_TRP;
    EXPECT_EQ(b.sim.call("div_u", {7, 0}), 0u);
    b.sim.start_call("load_word", {DATA + 1});
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(b.sim.trap().cause, FaultKind::Unaligned);

    TrapBoard fp(0, FPU_ON);
    EXPECT_EQ(fp.sim.call("fp_add", {0x3F800000}), 0x40000000u);
    fp.sim.cpu().exceptions().cpacr = 0;
    fp.sim.start_call("fp_add", {0x3F800000});
    ASSERT_EQ(fp.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(fp.sim.trap().cause, FaultKind::NoCoprocessor);
    EXPECT_EQ(fp.sim.trap().fault_pc, fp.symbol("fp_at"));
}

// Inside an IT block the fault is looked for where the condition holds only.
TEST(Traps, InsideAnItBlockTheConditionDecides) {
    TrapBoard b(DIV_0_TRP, 0);
    b.sim.start_call("div_if", {5, 0});
    const uint64_t before = b.sim.instructions();
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(b.sim.trap().cause, FaultKind::DivideByZero);
    EXPECT_EQ(b.sim.trap().fault_pc, b.symbol("divif_at"));
    EXPECT_EQ(b.sim.instructions(), before + 2);
    EXPECT_EQ(b.frame()[0], 5u);

    TrapBoard skipped(DIV_0_TRP, 0);
    EXPECT_EQ(skipped.sim.call("div_if", {0, 0}), 0u);
    EXPECT_FALSE(skipped.sim.trap().trapped);
}

// Where it does not fault, the instruction runs as without the trap bit, and counts the same.
TEST(Traps, ItBlockThatDoesNotFaultRunsAsUntrapped) {
    uint64_t counts[2] = {};
    for (const bool trapped : {false, true}) {
        TrapBoard b(trapped ? DIV_0_TRP : 0, 0);
        const uint64_t before = b.sim.instructions();
        EXPECT_EQ(b.sim.call("div_if_loop", {12, 5, 10}), 20u);
        counts[trapped] = b.sim.instructions() - before;
    }
    EXPECT_EQ(counts[1], counts[0]);
}

// A control register as the SCS maps it: a write sets CCR and tells the core.
class ControlRegister : public MmioHandler {
public:
    explicit ControlRegister(Cpu& cpu) : cpu_(cpu) {}
    uint32_t mmio_read(uint32_t, unsigned) override { return cpu_.exceptions().ccr; }
    void mmio_write(uint32_t, unsigned, uint32_t value) override {
        ++writes;
        cpu_.exceptions().ccr = value;
        cpu_.system_control_changed();
    }
    unsigned writes = 0;

private:
    Cpu& cpu_;
};

// Changed inside a run, from the next block on (the isb ends the block).
TEST(Traps, ControlsChangedInsideARunApplyFromTheNextBlock) {
    constexpr uint32_t REG = 0x50000000;
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        TrapBoard b(on ? 0 : DIV_0_TRP, 0);
        ControlRegister ccr(b.sim.cpu());
        b.sim.cpu().map_mmio(REG, 0x400, ccr);
        EXPECT_EQ(b.sim.call("set_then_divide", {REG, b.sim.cpu().exceptions().ccr, 7, 1}), 7u);  // translated before
        b.sim.start_call("set_then_divide", {REG, on ? DIV_0_TRP : 0u, 7, 0});
        if (on) {
            ASSERT_EQ(b.sim.run(), RunEnd::Trapped);
            EXPECT_EQ(b.sim.trap().cause, FaultKind::DivideByZero);
            EXPECT_EQ(b.sim.trap().fault_pc, b.symbol("set_div_at"));
        } else {
            EXPECT_EQ(b.sim.run(), RunEnd::Returned);
            EXPECT_EQ(b.sim.reg(Reg::R0), 0u);
        }
    }
}

// A step of the store that changes them runs it once, and the next step faults.
TEST(Traps, SteppingTheStoreThatSetsTheTrapStoresOnce) {
    constexpr uint32_t REG = 0x50000000;
    TrapBoard b(0, 0);
    ControlRegister ccr(b.sim.cpu());
    b.sim.cpu().map_mmio(REG, 0x400, ccr);
    b.sim.start_call("set_then_divide", {REG, DIV_0_TRP, 7, 0});
    ASSERT_EQ(b.sim.step(), RunEnd::Condition);  // str
    EXPECT_EQ(ccr.writes, 1u);
    ASSERT_EQ(b.sim.step(), RunEnd::Condition);  // isb
    const uint64_t n = b.sim.instructions();
    ASSERT_EQ(b.sim.step(), RunEnd::Condition);  // udiv: the fault, taken
    EXPECT_EQ(b.sim.instructions(), n);
    EXPECT_EQ(b.frame()[6], b.symbol("set_div_at"));
    EXPECT_EQ(ccr.writes, 1u);
}

}  // namespace
