// A device made of nothing but its register table, on a bus of its own: the
// table alone gives loads and stores of every width, the access kinds, the
// debugger's peek and poke, the trace's names and the not-modelled reports.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "efr32sim/board/bus.hpp"

using namespace efr32;

namespace {

constexpr uint32_t BASE = 0x40020000;
constexpr uint32_t DATA = BASE + 0x0, STATUS = BASE + 0x4, GO = BASE + 0x8, FLAGS = BASE + 0xC, MASK = BASE + 0x18,
                   KEPT = BASE + 0x1C;
constexpr uint32_t PROBE_PC = 0x00000100;
constexpr chip::Field GO_BITS[] = {{"START", 0}, {"ABORT", 5}};

// Traced or not: the bus takes a road of its own for an untraced access
// within one register, which must do all that the traced one does.
class TableDevice : public ::testing::TestWithParam<bool> {
protected:
    std::vector<uint32_t> commands;  // what TEST_GO's hook was given
    void go(uint32_t v) { commands.push_back(v); }
    uint32_t kept = 0x0000FF00;  // TEST_KEPT's value, which the device keeps
    uint32_t keep() const { return kept; }
    void set_kept(uint32_t v) { kept = v; }
    Peripheral device{"TEST",
                      BASE,
                      0x400,
                      {
                          {.name = "TEST_DATA", .offset = 0x0, .reset = 0x11223344},
                          {.name = "TEST_STATUS", .offset = 0x4, .reset = 0x5, .access = Access::ReadOnly},
                          {.name = "TEST_GO",
                           .offset = 0x8,
                           .access = Access::WriteOnly,
                           .modelled = 1,
                           .fields = GO_BITS,
                           .write = on_write<&TableDevice::go>(this)},
                          {.name = "TEST_FLAGS", .offset = 0xC, .reset = 0xF0, .access = Access::WriteOneToClear},
                          {.name = "TEST_MASK", .offset = 0x18, .reset = 0x1, .access = Access::WriteOneToSet},
                          {.name = "TEST_KEPT",
                           .offset = 0x1C,
                           .read = on_read<&TableDevice::keep>(this),
                           .peek = on_read<&TableDevice::keep>(this),
                           .write = on_write<&TableDevice::set_kept>(this)},
                      }};
    Diagnostics diagnostics;
    Clock clock;
    DeviceContext ctx{clock,
                      diagnostics,
                      {nullptr, PROBE_PC},
                      [](uint32_t) { return std::string("probe"); },
                      {}, [](RunEnd) {}, {nullptr, [](void*, uint64_t) { return false; }}, [](unsigned, bool) {}, [] {}};
    Bus bus{ctx};

    void SetUp() override {
        bus.attach(device);
        bus.set_tracing(traced());
    }
    bool traced() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Bus, TableDevice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "Traced" : "Untraced"; });

// The bus hands the device whole registers and merges the lanes back:
// bytes, halfwords, words, and an access that straddles two registers.
TEST_P(TableDevice, EveryWidthReachesTheRightLanes) {
    struct Case {
        uint32_t address;
        unsigned size;
        uint32_t reads;
    };
    const Case reads[] = {{DATA, 4, 0x11223344}, {DATA + 1, 1, 0x33},   {DATA + 2, 2, 0x1122},
                          {DATA + 3, 1, 0x11},   {DATA + 3, 2, 0x0511}, {DATA + 2, 4, 0x00051122}};
    for (const Case& c : reads) EXPECT_EQ(bus.mmio_read(c.address, c.size), c.reads) << hex32(c.address) << " " << c.size;

    bus.mmio_write(DATA + 2, 1, 0xAB);
    EXPECT_EQ(device.peek(0x0), 0x11AB3344u);
    bus.mmio_write(DATA, 2, 0xBEEF);
    EXPECT_EQ(device.peek(0x0), 0x11ABBEEFu);
    bus.mmio_write(DATA + 3, 2, 0x6677);  // the top byte of TEST_DATA, the low byte of the read-only TEST_STATUS
    EXPECT_EQ(device.peek(0x0), 0x77ABBEEFu);
    EXPECT_EQ(device.peek(0x4), 0x5u);
    EXPECT_TRUE(diagnostics.all().empty()) << diagnostics.all().front().text();
}

TEST_P(TableDevice, AccessKindsDecideWhatLoadsAndStoresDo) {
    bus.mmio_write(STATUS, 4, 0xFFFF);
    EXPECT_EQ(bus.mmio_read(STATUS, 4), 0x5u) << "read-only";

    bus.mmio_write(GO, 4, 1);
    bus.mmio_write(GO, 1, 0);
    EXPECT_EQ(bus.mmio_read(GO, 4), 0u) << "write-only: reads 0";
    EXPECT_EQ(commands, (std::vector<uint32_t>{1, 0}));

    bus.mmio_write(FLAGS, 4, 0x30);
    EXPECT_EQ(bus.mmio_read(FLAGS, 4), 0xC0u) << "write 1 to clear";
    bus.mmio_write(FLAGS, 4, 0);
    EXPECT_EQ(bus.mmio_read(FLAGS, 4), 0xC0u);

    bus.mmio_write(MASK, 4, 0x30);
    EXPECT_EQ(bus.mmio_read(MASK, 4), 0x31u) << "write 1 to set";
    bus.mmio_write(MASK, 4, 0);
    EXPECT_EQ(bus.mmio_read(MASK, 4), 0x31u);

    // A value the device keeps: a byte stored merges into what it shows.
    bus.mmio_write(KEPT, 1, 0x12);
    EXPECT_EQ(kept, 0x0000FF12u);

    // The debugger sets what is held, and nothing where a store only acts.
    EXPECT_TRUE(device.poke(0x4, 7));
    EXPECT_EQ(bus.mmio_read(STATUS, 4), 7u);
    EXPECT_FALSE(device.poke(0x8, 1));
    EXPECT_FALSE(device.poke(0x10, 1));
    EXPECT_EQ(commands.size(), 2u) << "a poke has no side effect";

    device.reset();
    EXPECT_EQ(device.peek(0x0), 0x11223344u);
    EXPECT_EQ(device.peek(0xC), 0xF0u);
}

TEST_P(TableDevice, TraceAndReportsNameTheTablesRegisters) {
    bus.mmio_write(GO, 4, 0x21);  // START is modelled, ABORT is not
    bus.mmio_write(GO, 4, 0x21);
    bus.mmio_write(GO + 1, 1, 0x01);  // bit 8, which has no name
    EXPECT_EQ(commands, (std::vector<uint32_t>{0x21, 0x21, 0x100}));
    const auto& said = diagnostics.all();
    ASSERT_EQ(said.size(), 2u);
    // The text form of what is not modelled.
    EXPECT_EQ(said[0].text(), "TEST_GO bit 5 (ABORT), set at PC 0x00000100 (probe), is not modelled: the simulator ignores it");
    EXPECT_EQ(said[0].kind(), DiagnosticKind::NotModelled);
    EXPECT_EQ(said[1].finding, Finding::UnmodelledBit);
    EXPECT_EQ(said[1].reg, "TEST_GO");
    EXPECT_EQ(said[1].bit, 8);
    EXPECT_EQ(said[1].field, "");

    bus.mmio_read(BASE + 0x10, 4);
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[2].finding, Finding::UnmodelledRegister);
    EXPECT_EQ(said[2].device, "TEST");
    EXPECT_EQ(said[2].reg, "TEST+0x010");
    EXPECT_EQ(said[2].address, 0x40020010u);
    EXPECT_EQ(said[2].size, 32u);
    EXPECT_FALSE(said[2].write);
    EXPECT_EQ(said[2].pc, PROBE_PC);
    EXPECT_EQ(said[2].symbol, "probe");

    EXPECT_EQ(bus.register_address("TEST_FLAGS"), FLAGS);

    const auto& trace = bus.trace();
    if (!traced()) {
        EXPECT_TRUE(trace.empty());
        return;
    }
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].reg, "TEST_GO");
    EXPECT_EQ(trace[2].size, 1u);
    EXPECT_EQ(trace[2].address, GO + 1);
    EXPECT_EQ(trace[3].reg, "TEST+0x010");
    EXPECT_EQ(format_trace(trace[2]), "           0  TEST_GO            write  8  0x00000001  pc=0x00000100");
}

TEST(RegisterTable, ATableTheBusCannotServeIsRefused) {
    struct Popper {
        uint32_t pop() { return 0; }
    } popper;
    struct Case {
        const char* name;
        Register reg;
        const char* says;
    };
    const Case cases[] = {
        {"unaligned", {.name = "T_ODD", .offset = 0x6}, "TEST register T_ODD at offset 0x00000006"},
        {"outside", {.name = "T_FAR", .offset = 0x400}, "below 0x00000400"},
        {"twice", {.name = "T_TWIN", .offset = 0x0}, "TEST registers T_A and T_TWIN share offset 0x00000000"},
        {"read hook without peek", {.name = "T_POP", .offset = 0x8, .read = on_read<&Popper::pop>(&popper)}, "needs a peek"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Peripheral p("TEST", BASE, 0x400, {{.name = "T_A", .offset = 0x0}, c.reg});
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // The bus takes a register's byte lanes from the address.
    EXPECT_THROW(Peripheral("TEST", BASE + 2, 0x400, {}), std::logic_error);
}

// A block is as large as its description says: the SCS's 4 KiB, not a peripheral's 1 KiB.
TEST(RegisterTable, ABlockSpansTheSizeItIsGiven) {
    constexpr uint32_t CORE = 0xE000E000;
    Peripheral big("BIG", CORE, 0x1000, {{.name = "BIG_LAST", .offset = 0xFFC}});
    Diagnostics diagnostics;
    Clock clock;
    DeviceContext ctx{clock,
                      diagnostics,
                      {nullptr, PROBE_PC},
                      [](uint32_t) { return std::string(); },
                      {}, [](RunEnd) {}, {}, [](unsigned, bool) {}, [] {}};
    Bus bus{ctx};
    bus.attach(big);
    bus.mmio_write(CORE + 0xFFC, 4, 0x12345678);
    EXPECT_EQ(bus.mmio_read(CORE + 0xFFC, 4), 0x12345678u);
    EXPECT_EQ(bus.register_name(CORE + 0x800), "BIG+0x800");
    EXPECT_EQ(bus.device_at(CORE + 0x1000), nullptr);
    EXPECT_EQ(big.register_at(0x1000), nullptr);
    EXPECT_THROW(Peripheral("BIG", CORE, 0x1000, {{.name = "BIG_PAST", .offset = 0x1000}}), std::logic_error);
}

// A device's table from the chip's description: every register of the block,
// the model's hooks where it gives them, and no model of a register the block lacks.
TEST(RegisterTable, ADescribedTableIsTheBlockWithTheModelsHooks) {
    const std::vector<Register> table =
        described(chip::block("USART0"), {described(chip::reg("USART0_CMD"), {.modelled = 1})});
    ASSERT_EQ(table.size(), chip::block("USART0").registers.count);
    const Register& cmd = table[2];
    EXPECT_STREQ(cmd.name, "USART0_CMD");
    EXPECT_EQ(cmd.offset, 0x00Cu);
    EXPECT_EQ(cmd.access, Access::WriteOnly);
    EXPECT_EQ(cmd.modelled, 1u);
    EXPECT_STREQ(cmd.bit_name(11), "CLEARRX");
    EXPECT_EQ(table[0].modelled, ALL_BITS);

    try {
        described(chip::block("GPIO"), {described(chip::reg("USART0_CMD"))});
        ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "GPIO: the model has USART0_CMD, which the chip description does not list there");
    }
}

}  // namespace

// Free text keeps its key and sentence; a value's key follows from the fields
// that tell two findings apart, so "once" means once a device for a clock
// gate whatever register is touched, and once a bit for bits not modelled.
TEST(Diagnostics, OnceFollowsTheFieldsThatTellFindingsApart) {
    Diagnostics list;
    list.report_once(5, "gdb.symbols", "a note");
    list.report_once(6, "gdb.symbols", "another note");
    const auto gated = [](const char* accessed) {
        return Diagnostic{.finding = Finding::ClockOff, .device = "USART0", .accessed = accessed};
    };
    list.report_once(gated("USART0_IF"));
    list.report_once(gated("USART0_CMD"));
    for (const int bit : {5, 8, 5}) list.report_once({.finding = Finding::UnmodelledBit, .reg = "TEST_GO", .bit = bit});

    const auto& all = list.all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind(), DiagnosticKind::Text);
    EXPECT_EQ((std::pair{all[0].cycle, all[0].text()}), (std::pair{uint64_t{5}, std::string("a note")}));
    EXPECT_EQ(all[1].accessed, "USART0_IF");
    EXPECT_EQ(list.count(Finding::UnmodelledBit), 2u);
    EXPECT_TRUE(list.has("gdb.symbols"));
    EXPECT_EQ(list.find("unmodelled-bit.TEST_GO.8"), &all[3]);
}
