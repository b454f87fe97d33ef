// The bus as the core's bus interface drives it: what reaches the devices and
// the trace for unaligned accesses, bit-band aliases and stack accesses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

using test::Board;
using test::CaseName;

// One transfer on the bus, as the trace shows it.
struct Transfer {
    const char* reg;
    uint32_t offset;  // from EMU_BASE
    uint8_t bits;
    uint32_t value;
};

std::string show(const std::vector<TraceEntry>& trace) {
    std::string s;
    for (const TraceEntry& e : trace) s += "  " + format_trace(e) + "  @" + hex32(e.address) + "\n";
    return s;
}

// Three adjacent registers that hold what is written and nothing else.
constexpr uint32_t PWRCFG = 0x38, PWRCTRL = 0x3C, DCDCCTRL = 0x40;

struct UnalignedCase {
    const char* name;
    const char* routine;
    uint32_t offset;  // of the access, from EMU_BASE
    bool write;
    uint32_t value;   // stored, or the load's result
    std::vector<Transfer> transfers;
    uint32_t pwrctrl, dcdcctrl;  // after the access
    friend void PrintTo(const UnalignedCase& c, std::ostream* out) { *out << c.name; }
};

class Unaligned : public ::testing::TestWithParam<UnalignedCase> {};

// The Cortex-M4's bus interface turns an unaligned load or store into aligned
// transfers in address order: a byte, a halfword or both, never a wider one.
TEST_P(Unaligned, ReachesTheDeviceAsTheCoresAlignedTransfers) {
    const UnalignedCase& c = GetParam();
    Board b("bus");
    b.sim.set_register("EMU_PWRCFG", 0x44332211);
    b.sim.set_register("EMU_PWRCTRL", 0x88776655);
    b.sim.set_register("EMU_DCDCCTRL", 0xCCBBAA99);
    b.sim.set_tracing(true);
    const uint32_t result = b.sim.call(c.routine, {EMU_BASE + c.offset, c.value});

    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), c.transfers.size()) << show(trace);
    for (size_t i = 0; i < trace.size(); ++i) {
        SCOPED_TRACE(show(trace));
        const Transfer& t = c.transfers[i];
        EXPECT_EQ(trace[i].reg, t.reg);
        EXPECT_EQ(trace[i].address, EMU_BASE + t.offset);
        EXPECT_EQ(8u * trace[i].size, t.bits);
        EXPECT_EQ(trace[i].value, t.value);
        EXPECT_EQ(trace[i].write, c.write);
        EXPECT_EQ(trace[i].pc, trace[0].pc);
        EXPECT_EQ(trace[i].cycle, trace[0].cycle);
    }
    if (!c.write) {
        EXPECT_EQ(result, c.value);
    }
    EXPECT_EQ(b.sim.register_value("EMU_PWRCFG"), 0x44332211u);
    EXPECT_EQ(b.sim.register_value("EMU_PWRCTRL"), c.pwrctrl);
    EXPECT_EQ(b.sim.register_value("EMU_DCDCCTRL"), c.dcdcctrl);
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
}

constexpr uint32_t CTRL = 0x88776655, DCDC = 0xCCBBAA99;
const char* const PC_ = "EMU_PWRCTRL";
const char* const DC_ = "EMU_DCDCCTRL";

INSTANTIATE_TEST_SUITE_P(
    Bus, Unaligned,
    ::testing::Values(
        // Aligned accesses stay one transfer.
        UnalignedCase{"WordAligned", "ldr_imm5", PWRCTRL, false, CTRL, {{PC_, PWRCTRL, 32, CTRL}}, CTRL, DCDC},
        UnalignedCase{"HalfwordAligned", "ldrh_imm5", 0x3E, false, 0x8877, {{PC_, 0x3E, 16, 0x8877}}, CTRL, DCDC},
        // Loads, at offsets 1, 2 and 3 of a word; all but halfword 1 cross into the next register.
        UnalignedCase{"Load1", "ldr_imm5", 0x3D, false, 0x99887766,
                      {{PC_, 0x3D, 8, 0x66}, {PC_, 0x3E, 16, 0x8877}, {DC_, 0x40, 8, 0x99}}, CTRL, DCDC},
        UnalignedCase{"Load2", "ldr_imm5", 0x3E, false, 0xAA998877,
                      {{PC_, 0x3E, 16, 0x8877}, {DC_, 0x40, 16, 0xAA99}}, CTRL, DCDC},
        UnalignedCase{"Load3", "ldr_imm5", 0x3F, false, 0xBBAA9988,
                      {{PC_, 0x3F, 8, 0x88}, {DC_, 0x40, 16, 0xAA99}, {DC_, 0x42, 8, 0xBB}}, CTRL, DCDC},
        UnalignedCase{"Halfword1", "ldrh_imm5", 0x3D, false, 0x7766, {{PC_, 0x3D, 8, 0x66}, {PC_, 0x3E, 8, 0x77}}, CTRL, DCDC},
        UnalignedCase{"Halfword3", "ldrh_imm5", 0x3F, false, 0x9988, {{PC_, 0x3F, 8, 0x88}, {DC_, 0x40, 8, 0x99}}, CTRL, DCDC},
        // The load's address as each encoding forms it.
        UnalignedCase{"SignedHalfwordRegister", "ldrsh_reg", 0x3F, false, 0xFFFF9988,
                      {{PC_, 0x3F, 8, 0x88}, {DC_, 0x40, 8, 0x99}}, CTRL, DCDC},
        UnalignedCase{"WideImmediate", "ldr_imm12", 0x3E, false, 0xAA998877,
                      {{PC_, 0x3E, 16, 0x8877}, {DC_, 0x40, 16, 0xAA99}}, CTRL, DCDC},
        UnalignedCase{"ShiftedRegister", "ldr_lsl", 0x3D, false, 0x99887766,
                      {{PC_, 0x3D, 8, 0x66}, {PC_, 0x3E, 16, 0x8877}, {DC_, 0x40, 8, 0x99}}, CTRL, DCDC},
        UnalignedCase{"PreIndexedDown", "ldrh_pre", 0x3F, false, 0x9988, {{PC_, 0x3F, 8, 0x88}, {DC_, 0x40, 8, 0x99}}, CTRL, DCDC},
        UnalignedCase{"PostIndexed", "ldr_post", 0x3E, false, 0xAA998877,
                      {{PC_, 0x3E, 16, 0x8877}, {DC_, 0x40, 16, 0xAA99}}, CTRL, DCDC},
        // Stores.
        UnalignedCase{"Store1", "str_imm5", 0x3D, true, 0xDDCCBBAA,
                      {{PC_, 0x3D, 8, 0xAA}, {PC_, 0x3E, 16, 0xCCBB}, {DC_, 0x40, 8, 0xDD}}, 0xCCBBAA55, 0xCCBBAADD},
        UnalignedCase{"Store2", "str_imm5", 0x3E, true, 0xDDCCBBAA,
                      {{PC_, 0x3E, 16, 0xBBAA}, {DC_, 0x40, 16, 0xDDCC}}, 0xBBAA6655, 0xCCBBDDCC},
        UnalignedCase{"Store3", "str_imm12", 0x3F, true, 0xDDCCBBAA,
                      {{PC_, 0x3F, 8, 0xAA}, {DC_, 0x40, 16, 0xCCBB}, {DC_, 0x42, 8, 0xDD}}, 0xAA776655, 0xCCDDCCBB},
        UnalignedCase{"HalfwordStore1", "strh_imm5", 0x3D, true, 0xBBAA,
                      {{PC_, 0x3D, 8, 0xAA}, {PC_, 0x3E, 8, 0xBB}}, 0x88BBAA55, DCDC},
        UnalignedCase{"HalfwordStore3", "strh_imm5", 0x3F, true, 0xBBAA,
                      {{PC_, 0x3F, 8, 0xAA}, {DC_, 0x40, 8, 0xBB}}, 0xAA776655, 0xCCBBAABB}),
    CaseName{});

// A word stored two bytes past USART0+0x030 puts its upper half in
// USART0_TXDATA: one byte leaves, not a byte for each lane.
TEST(Bus, UnalignedStoreSendsOneByte) {
    Board b("bus", {.instant_line = true});
    b.sim.call("console_on", {});
    b.sim.set_tracing(true);
    b.sim.call("str_imm5", {USART0_BASE + 0x32, 0x00620000});
    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), 2u) << show(trace);
    EXPECT_EQ(format_trace(trace[0]).substr(12, 29), "  USART0+0x032       write 16");
    EXPECT_EQ(format_trace(trace[1]).substr(12, 41), "  USART0_TXDATA      write 16  0x00000062");
    EXPECT_EQ(b.sim.sent(), "b");
}

// Bit n of byte a is the word at alias + (a - region) * 32 + n * 4.
uint32_t alias_of(uint32_t address, unsigned bit) {
    const uint32_t region = address & 0xF0000000;
    return region + 0x02000000 + (address - region) * 32 + bit * 4;
}

// A word of the alias reads as its bit and sets or clears just that bit:
// in RAM, and in a device register, where the trace shows the bus's read and
// write of the whole register.
TEST(BitBand, SetsAndClearsOneBitOfRamAndOfADevice) {
    Board b("bus", {.instant_line = true});
    constexpr uint32_t WORD = RAM_BASE + 0x100;
    const auto ram = [&] {
        uint32_t v = 0;
        b.sim.cpu().read_memory(WORD, &v, 4);
        return v;
    };
    const uint32_t before = 0x00FF00F0;
    b.sim.cpu().write_memory(WORD, &before, 4);
    const uint32_t bit11 = alias_of(WORD + 1, 3);
    EXPECT_EQ(b.sim.call("ldr_imm5", {bit11}), 0u);
    b.sim.call("str_imm5", {bit11, 3});  // bit 0 of the value is the bit's new state
    EXPECT_EQ(ram(), before | 1u << 11);
    EXPECT_EQ(b.sim.call("ldr_imm5", {bit11}), 1u);
    b.sim.call("str_imm5", {alias_of(WORD + 2, 7), 0});
    EXPECT_EQ(ram(), (before | 1u << 11) & ~(1u << 23));

    b.sim.call("console_on", {});
    b.sim.set_tracing(true);
    EXPECT_EQ(b.sim.call("ldr_imm5", {alias_of(b.address("USART0_ROUTEPEN"), 1)}), 1u);  // TXPEN
    b.sim.call("str_imm5", {alias_of(b.address("USART0_ROUTEPEN"), 1), 0});
    EXPECT_EQ(b.sim.register_value("USART0_ROUTEPEN"), 1u);
    b.sim.call("str_imm5", {alias_of(b.address("USART0_ROUTEPEN"), 1), 1});
    b.sim.call("str_imm5", {alias_of(b.address("USART0_TXDATA"), 6), 1});
    EXPECT_EQ(b.sim.sent(), "@");  // 0x40: a set bit of a write-only register is a byte sent

    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), 7u) << show(trace);
    const std::string lines[] = {"USART0_ROUTEPEN    read  32  0x00000003", "USART0_ROUTEPEN    read  32  0x00000003",
                                 "USART0_ROUTEPEN    write 32  0x00000001", "USART0_ROUTEPEN    read  32  0x00000001",
                                 "USART0_ROUTEPEN    write 32  0x00000003", "USART0_TXDATA      read  32  0x00000000",
                                 "USART0_TXDATA      write 32  0x00000040"};
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(format_trace(trace[i]).substr(14, 39), lines[i]) << show(trace);
        EXPECT_EQ(trace[i].pc, b.symbol(i == 0 ? "ldr_imm5" : "str_imm5")) << show(trace);
    }
    EXPECT_EQ(trace[1].cycle, trace[2].cycle);  // one instruction
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
}

struct StackCase {
    const char* name;
    const char* routine;
    uint32_t sp;  // from EMU_BASE
    bool write;
    std::vector<uint32_t> offsets;  // of the transfers, from EMU_BASE
    friend void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }
};

class StackAccess : public ::testing::TestWithParam<StackCase> {};

// Stack instructions reach a device only when SP points at one; each of their
// transfers is traced with their own PC and cycle, as any other access.
TEST_P(StackAccess, IsTracedWithItsOwnPcAndCycle) {
    const StackCase& c = GetParam();
    Board b("bus");
    b.sim.set_tracing(true);
    b.sim.call(c.routine, {EMU_BASE + c.sp, 0x11111111, 0x22222222});

    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), 1 + c.offsets.size()) << show(trace);
    EXPECT_EQ(trace[0].address, EMU_BASE + c.sp);  // the ldr before, two instructions earlier
    for (size_t i = 1; i < trace.size(); ++i) {
        SCOPED_TRACE(show(trace));
        EXPECT_EQ(trace[i].address, EMU_BASE + c.offsets[i - 1]);
        EXPECT_EQ(trace[i].write, c.write);
        EXPECT_EQ(trace[i].pc, b.symbol((std::string(c.routine) + "_at").c_str()));
        EXPECT_EQ(trace[i].cycle, trace[0].cycle + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, StackAccess,
                         ::testing::Values(StackCase{"Push", "push_dev", 0x40, true, {0x38, 0x3C}},
                                           StackCase{"Pop", "pop_dev", 0x38, false, {0x38, 0x3C}},
                                           StackCase{"LoadMultiple", "ldm_dev", 0x38, false, {0x38, 0x3C}},
                                           StackCase{"LoadDual", "ldrd_dev", 0x38, false, {0x38, 0x3C}},
                                           StackCase{"StoreDual", "strd_dev", 0x40, true, {0x38, 0x3C}},
                                           StackCase{"Store", "str_sp_dev", 0x38, true, {0x3C}},
                                           StackCase{"Load", "ldr_sp_dev", 0x3C, false, {0x3C}},
                                           StackCase{"StoreMultipleNotThroughSp", "stm_dev", 0x38, true, {0x38, 0x3C}}),
                         CaseName{});

// Two pushes in a row: the second writes below the first, with its own PC.
TEST(StackAccess, EachOfTwoPushesHasItsOwnPc) {
    Board b("bus");
    b.sim.set_tracing(true);
    b.sim.call("push_twice_dev", {EMU_BASE + 0x40, 0x11111111, 0x22222222});
    const auto& trace = b.sim.trace();
    ASSERT_EQ(trace.size(), 3u) << show(trace);
    const uint32_t at = b.symbol("push_twice_dev_at");
    EXPECT_EQ(format_trace(trace[1]).substr(12), "  EMU_PWRCTRL        write 32  0x11111111  pc=" + hex32(at)) << show(trace);
    EXPECT_EQ(format_trace(trace[2]).substr(12), "  EMU_PWRCFG         write 32  0x22222222  pc=" + hex32(at + 2)) << show(trace);
    EXPECT_EQ(trace[2].cycle, trace[1].cycle + 1);
}

}  // namespace
}  // namespace efr32
