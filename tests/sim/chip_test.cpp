// The chip description against the chip's documentation, typed in here on
// their own from the EFR32xG12 reference manual and the ARMv7-M
// Architecture Reference Manual: every register's address and the bits the
// firmware and the simulator rely on.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "efr32mg12p/chip.hpp"

namespace chip = efr32mg12p::chip;

namespace {

// As the manuals list them, absolute addresses.
const std::map<std::string, uint32_t> DOCUMENTED_ADDRESSES = {
    {"EMU_PWRCFG", 0x400E3038},       {"EMU_PWRCTRL", 0x400E303C},     {"EMU_DCDCCTRL", 0x400E3040},
    {"EMU_DCDCMISCCTRL", 0x400E304C}, {"EMU_DCDCCLIMCTRL", 0x400E3054}, {"CMU_OSCENCMD", 0x400E4060},
    {"CMU_HFCLKSEL", 0x400E4074},     {"CMU_LFACLKSEL", 0x400E4080},   {"CMU_LFECLKSEL", 0x400E4088},
    {"CMU_STATUS", 0x400E4090},       {"CMU_HFBUSCLKEN0", 0x400E40B0}, {"CMU_HFPERCLKEN0", 0x400E40C0},
    {"GPIO_PA_MODEL", 0x4000A004},    {"USART0_CTRL", 0x40010000},     {"USART0_FRAME", 0x40010004},
    {"USART0_CMD", 0x4001000C},       {"USART0_CLKDIV", 0x40010014},   {"USART0_RXDATA", 0x4001001C},
    {"USART0_TXDATA", 0x40010034},    {"USART0_IF", 0x40010040},       {"USART0_IFS", 0x40010044},
    {"USART0_IFC", 0x40010048},       {"USART0_IEN", 0x4001004C},
    {"USART0_ROUTEPEN", 0x40010074},  {"USART0_ROUTELOC0", 0x40010078},
    {"ICTR", 0xE000E004},             {"ACTLR", 0xE000E008},           {"SYST_CSR", 0xE000E010},
    {"SYST_RVR", 0xE000E014},         {"SYST_CVR", 0xE000E018},        {"SYST_CALIB", 0xE000E01C},
    {"NVIC_ISER0", 0xE000E100},       {"NVIC_ICER0", 0xE000E180},      {"NVIC_ISPR0", 0xE000E200},
    {"NVIC_ICPR0", 0xE000E280},       {"NVIC_IABR0", 0xE000E300},      {"NVIC_IPR0", 0xE000E400},
    {"CPUID", 0xE000ED00},            {"ICSR", 0xE000ED04},            {"VTOR", 0xE000ED08},
    {"AIRCR", 0xE000ED0C},            {"SCR", 0xE000ED10},             {"CCR", 0xE000ED14},
    {"SHPR1", 0xE000ED18},            {"SHPR2", 0xE000ED1C},           {"SHPR3", 0xE000ED20},
    {"SHCSR", 0xE000ED24},            {"CFSR", 0xE000ED28},            {"HFSR", 0xE000ED2C},
    {"DFSR", 0xE000ED30},             {"MMFAR", 0xE000ED34},           {"BFAR", 0xE000ED38},
    {"AFSR", 0xE000ED3C},             {"CPACR", 0xE000ED88},           {"STIR", 0xE000EF00},
    {"NVIC_ISER1", 0xE000E104},       {"NVIC_ICER1", 0xE000E184},      {"NVIC_ISPR1", 0xE000E204},
    {"NVIC_ICPR1", 0xE000E284},       {"NVIC_IABR1", 0xE000E304},      {"NVIC_IPR12", 0xE000E430},
    {"NVIC_IPR1", 0xE000E404},        {"NVIC_IPR2", 0xE000E408},       {"NVIC_IPR3", 0xE000E40C},
    {"NVIC_IPR4", 0xE000E410},        {"NVIC_IPR5", 0xE000E414},       {"NVIC_IPR6", 0xE000E418},
    {"NVIC_IPR7", 0xE000E41C},        {"NVIC_IPR8", 0xE000E420},       {"NVIC_IPR9", 0xE000E424},
    {"NVIC_IPR10", 0xE000E428},       {"NVIC_IPR11", 0xE000E42C},      {"DEMCR", 0xE000EDFC},
    {"FPCCR", 0xE000EF34},            {"FPCAR", 0xE000EF38},           {"FPDSCR", 0xE000EF3C},
    {"DWT_CTRL", 0xE0001000},         {"DWT_CYCCNT", 0xE0001004},
};

// One row for each field to check. Both names are looked up as text in chip::BLOCKS, so a misspelt
// or renamed one fails the test rather than being passed over.
struct DocumentedField {
    const char* reg;
    const char* field;
    // Offset is the field's lowest bit and width its number of bits: DIV of USART0_CLKDIV, with 3
    // and 20, takes bits 3 to 22.
    unsigned offset, width;
};

// This list is checked one way only: a field that is described but has no row here goes unnoticed
// by the test, unlike a register without an address above. Rows about the same hardware have to
// agree. NVIC_ISER1 starts at interrupt 32, so its 19 bits end at interrupt 50; NVIC_IPR12 holds
// the priorities from 48 on, one byte each, which puts PRI_50 at bit 16.
const DocumentedField DOCUMENTED_FIELDS[] = {
    {"USART0_CMD", "RXEN", 0, 1},         {"USART0_CMD", "RXDIS", 1, 1},       {"USART0_CMD", "TXEN", 2, 1},
    {"USART0_CMD", "TXDIS", 3, 1},        {"USART0_CMD", "CLEARRX", 11, 1},    {"USART0_CLKDIV", "DIV", 3, 20},
    {"USART0_IF", "TXBL", 1, 1},          {"USART0_IF", "RXDATAV", 2, 1},      {"USART0_IEN", "RXDATAV", 2, 1},
    {"USART0_IF", "TXC", 0, 1},           {"USART0_IF", "RXFULL", 3, 1},       {"USART0_IF", "RXOF", 4, 1},
    {"USART0_IF", "RXUF", 5, 1},          {"USART0_IF", "TXOF", 6, 1},         {"USART0_IF", "TXUF", 7, 1},
    {"USART0_IFS", "RXFULL", 3, 1},       {"USART0_IFC", "TXOF", 6, 1},        {"USART0_IEN", "TXBL", 1, 1},
    {"USART0_ROUTEPEN", "RXPEN", 0, 1},   {"USART0_ROUTEPEN", "TXPEN", 1, 1},  {"USART0_ROUTELOC0", "RXLOC", 0, 6},
    {"USART0_ROUTELOC0", "TXLOC", 8, 6},  {"USART0_FRAME", "DATABITS", 0, 4},  {"USART0_FRAME", "STOPBITS", 12, 2},
    {"USART0_CTRL", "OVS", 5, 2},         {"USART0_RXDATA", "RXDATA", 0, 8},   {"USART0_TXDATA", "TXDATA", 0, 8},
    {"CMU_OSCENCMD", "AUXHFRCOEN", 4, 1}, {"CMU_OSCENCMD", "LFRCODIS", 7, 1},  {"CMU_OSCENCMD", "LFXOEN", 8, 1},
    {"CMU_HFCLKSEL", "HF", 0, 3},         {"CMU_LFACLKSEL", "LFA", 0, 3},      {"CMU_LFECLKSEL", "LFE", 0, 3},
    {"CMU_STATUS", "LFXORDY", 9, 1},      {"CMU_HFBUSCLKEN0", "LE", 2, 1},     {"CMU_HFBUSCLKEN0", "GPIO", 3, 1},
    {"CMU_HFPERCLKEN0", "USART0", 4, 1},  {"GPIO_PA_MODEL", "MODE0", 0, 4},    {"GPIO_PA_MODEL", "MODE1", 4, 4},
    {"GPIO_PA_MODEL", "MODE7", 28, 4},    {"EMU_PWRCFG", "PWRCFG", 0, 4},      {"EMU_PWRCTRL", "REGPWRSEL", 10, 1},
    {"EMU_DCDCCTRL", "DCDCMODE", 0, 2},   {"EMU_DCDCMISCCTRL", "BYPLIMSEL", 16, 4},
    {"EMU_DCDCCLIMCTRL", "BYPLIMEN", 13, 1},
    {"SYST_CSR", "ENABLE", 0, 1},         {"SYST_CSR", "COUNTFLAG", 16, 1},    {"SYST_RVR", "RELOAD", 0, 24},
    {"CPUID", "PARTNO", 4, 12},           {"ICSR", "VECTACTIVE", 0, 9},        {"ICSR", "PENDSTSET", 26, 1},
    {"VTOR", "TBLOFF", 7, 25},            {"AIRCR", "SYSRESETREQ", 2, 1},      {"AIRCR", "VECTKEY", 16, 16},
    {"CCR", "STKALIGN", 9, 1},            {"HFSR", "FORCED", 30, 1},           {"CPACR", "CP10", 20, 2},
    {"SYST_CSR", "TICKINT", 1, 1},        {"SYST_CSR", "CLKSOURCE", 2, 1},     {"SYST_CVR", "CURRENT", 0, 24},
    {"SYST_CALIB", "NOREF", 31, 1},       {"SYST_CALIB", "TENMS", 0, 24},      {"ICSR", "RETTOBASE", 11, 1},
    {"ICSR", "VECTPENDING", 12, 9},       {"ICSR", "ISRPENDING", 22, 1},       {"ICSR", "PENDSTCLR", 25, 1},
    {"ICSR", "PENDSVCLR", 27, 1},         {"ICSR", "PENDSVSET", 28, 1},        {"ICSR", "NMIPENDSET", 31, 1},
    {"AIRCR", "VECTRESET", 0, 1},         {"AIRCR", "VECTCLRACTIVE", 1, 1},    {"AIRCR", "PRIGROUP", 8, 3},
    {"SCR", "SLEEPONEXIT", 1, 1},         {"SCR", "SLEEPDEEP", 2, 1},          {"SCR", "SEVONPEND", 4, 1},
    {"CCR", "NONBASETHRDENA", 0, 1},      {"CCR", "UNALIGN_TRP", 3, 1},        {"CCR", "DIV_0_TRP", 4, 1},
    {"SHPR1", "PRI_4", 0, 8},             {"SHPR1", "PRI_6", 16, 8},           {"SHPR2", "PRI_11", 24, 8},
    {"SHPR3", "PRI_14", 16, 8},           {"SHPR3", "PRI_15", 24, 8},          {"SHCSR", "MEMFAULTACT", 0, 1},
    {"SHCSR", "USGFAULTACT", 3, 1},       {"SHCSR", "SVCALLACT", 7, 1},        {"SHCSR", "SYSTICKACT", 11, 1},
    {"SHCSR", "SVCALLPENDED", 15, 1},     {"SHCSR", "MEMFAULTENA", 16, 1},     {"SHCSR", "USGFAULTENA", 18, 1},
    {"CFSR", "BFSR", 8, 8},               {"CFSR", "UFSR", 16, 16},            {"HFSR", "VECTTBL", 1, 1},
    {"CPACR", "CP11", 22, 2},             {"DEMCR", "TRCENA", 24, 1},          {"STIR", "INTID", 0, 9},
    {"NVIC_IPR12", "PRI_50", 16, 8},      {"NVIC_ISER1", "SETENA", 0, 19},     {"FPCCR", "LSPACT", 0, 1},
    {"FPCCR", "LSPEN", 30, 1},            {"FPCCR", "ASPEN", 31, 1},           {"FPCAR", "ADDRESS", 3, 29},
    {"FPDSCR", "RMODE", 22, 2},           {"FPDSCR", "AHP", 26, 1},            {"DWT_CTRL", "CYCCNTENA", 0, 1},
    {"DWT_CTRL", "NUMCOMP", 28, 4},
};

// Reset values the manuals give (Cortex-M4 r0p1, with the FPU, four DWT comparators).
const std::map<std::string, uint32_t> DOCUMENTED_RESETS = {
    {"CPUID", 0x410FC241}, {"AIRCR", 0xFA050000}, {"CCR", 0x00000200},  {"FPCCR", 0xC0000000},
    {"DWT_CTRL", 0x40000000}, {"ICTR", 0x00000001}, {"ICSR", 0},         {"VTOR", 0},
    {"SHCSR", 0},          {"CPACR", 0},           {"DEMCR", 0},         {"NVIC_ISER0", 0},
};

// Searches the blocks in order and returns the first register with that exact name, as a pointer
// into the chip description itself, not to a copy. The result is nullptr for an unknown name, so
// callers assert on it before they use it.
const chip::Register* find_register(const std::string& name, uint32_t* address = nullptr) {
    for (const chip::Block& b : chip::BLOCKS)
        for (const chip::Register& r : b.registers)
            if (name == r.name) {
                // Register offsets count from the base of their block: CPUID is 0xD00 into SCS at
                // 0xE000E000, which gives 0xE000ED00. The caller's variable is written on a match
                // only and otherwise keeps its value.
                if (address != nullptr) *address = b.base + r.offset;
                return &r;
            }
    return nullptr;
}

}  // namespace

// Compares both ways: the loop looks up each described register in the documented list, and the
// count at the end shows whether the list holds more than was described. A register added to the
// chip description therefore needs its address added above too.
TEST(ChipDescription, EveryRegisterIsWhereTheManualsPutIt) {
    size_t described = 0;
    for (const chip::Block& b : chip::BLOCKS)
        for (const chip::Register& r : b.registers) {
            ++described;
            const auto it = DOCUMENTED_ADDRESSES.find(r.name);
            // This has to be an ASSERT: the next line dereferences the iterator, which is
            // undefined for end().
            ASSERT_NE(it, DOCUMENTED_ADDRESSES.end()) << r.name << " is described but not documented here";
            EXPECT_EQ(b.base + r.offset, it->second) << r.name;
            // The size is exclusive, so an offset equal to it is already outside. STIR, at 0xF00
            // in the 0x1000 bytes of SCS, passes.
            EXPECT_LT(r.offset, b.size) << r.name << " lies outside " << b.name;
        }
    // Reached only if every lookup above succeeded, since a failed ASSERT leaves the test at once.
    EXPECT_EQ(described, DOCUMENTED_ADDRESSES.size()) << "a documented register is missing from the description";
}

TEST(ChipDescription, TheBitsAreWhereTheManualsPutThem) {
    for (const DocumentedField& d : DOCUMENTED_FIELDS) {
        const chip::Register* r = find_register(d.reg);
        ASSERT_NE(r, nullptr) << d.reg;
        const chip::Field* found = nullptr;
        // The std::string makes this a comparison of text; d.field is a plain char pointer, and
        // two of those would be compared by address.
        for (const chip::Field& f : r->fields)
            if (std::string(f.name) == d.field) found = &f;
        // Stops before the null pointer is used below. The remaining rows are then not checked in
        // this run.
        ASSERT_NE(found, nullptr) << d.reg << "." << d.field;
        EXPECT_EQ(found->offset, d.offset) << d.reg << "." << d.field;
        EXPECT_EQ(found->width, d.width) << d.reg << "." << d.field;
    }
}

// Compares whole reset words, not single fields. They fit the fields listed above: 0x00000200 in
// CCR is STKALIGN at bit 9, 0xC0000000 in FPCCR is ASPEN and LSPEN, and 0x40000000 in DWT_CTRL is
// a NUMCOMP of 4 at bit 28. The zero entries count as well, as they catch a reset value set by
// mistake.
TEST(ChipDescription, TheCoreResetsAsTheManualsSay) {
    for (const auto& [name, reset] : DOCUMENTED_RESETS) {
        const chip::Register* r = find_register(name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->reset, reset) << name;
    }
}

TEST(ChipDescription, MemoriesAndTheCoreAreWhereTheManualsPutThem) {
    EXPECT_EQ(chip::block("FLASH").base, 0x00000000u);
    // 0x100000 bytes, so the last flash word is at 0x000FFFFC. The fault cases of the core tests
    // read just past this end and expect a bus fault.
    EXPECT_EQ(chip::block("FLASH").size, 1024u * 1024);
    EXPECT_EQ(chip::block("RAM").base, 0x20000000u);
    // 0x40000 bytes, so RAM ends just below 0x20040000, the address the core tests use as the
    // first one past it.
    EXPECT_EQ(chip::block("RAM").size, 256u * 1024);
    EXPECT_EQ(chip::block("SCS").base, 0xE000E000u);
    EXPECT_EQ(chip::block("SCS").size, 0x1000u);
    EXPECT_EQ(chip::block("DWT").base, 0xE0001000u);
    EXPECT_EQ(chip::reg("CPUID").reset, 0x410FC241u);  // Cortex-M4 r0p1
    EXPECT_EQ(chip::value("CMU_HFCLKSEL", "HF", "HFRCO"), 1u);
    EXPECT_EQ(chip::value("GPIO_PA_MODEL", "MODE0", "PUSHPULL"), 4u);
    // Shows that chip::value returns the value already shifted to its field: INPUT is 1 and MODE1
    // starts at bit 4, which gives 0x10. The two checks before it use fields at bit 0, where a
    // missing shift would not show.
    EXPECT_EQ(chip::value("GPIO_PA_MODEL", "MODE1", "INPUT"), 1u << 4);
}

TEST(ChipDescription, FieldsOfARegisterDoNotOverlapAndFitItsWidth) {
    for (const chip::Block& b : chip::BLOCKS)
        for (const chip::Register& r : b.registers) {
            // Collects the bits taken so far and starts afresh for each register, as fields of
            // different registers may use the same bits.
            uint32_t seen = 0;
            for (const chip::Field& f : r.fields) {
                // The sum is the first bit above the field, so equality is allowed: PRI_11 at 24
                // with 8 bits just fills 32.
                EXPECT_LE(f.offset + f.width, r.width) << r.name << "." << f.name;
                EXPECT_EQ(seen & f.mask(), 0u) << r.name << "." << f.name << " overlaps another field";
                // Must come after the overlap check, or every field would collide with itself.
                // CP10 of CPACR adds 0x00300000, and CP11 with 0x00C00000 then shares no bit with
                // it.
                seen |= f.mask();
                // Values are stored unshifted, and the shift binds tighter than the &, so the
                // shifted value is tested against the bits outside the field. For a 4-bit field at
                // bit 4, 4 becomes 0x40 and passes, while 16 would become 0x100 and fail.
                for (const chip::Value& v : f.values)
                    EXPECT_EQ(v.value << f.offset & ~f.mask(), 0u) << r.name << "." << f.name << "." << v.name;
            }
        }
}
