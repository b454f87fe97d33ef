// The EFR32MG12P as this project knows it, written once: each block's base
// and size, each register's offset, width, reset value and access kind, each
// field's position, width and named values. The firmware's register types,
// the simulator's register tables and memory map, the test images' assembler
// include and the SVD file for debuggers are all derived from these tables.
//
// Freestanding: no library, nothing written at run time. Everything here is
// a constant; looked up by name at compile time only, it leaves no data in
// an image.
//
// Reset values of the peripherals are the ones the simulator models: the
// registers it computes on every read (flags, status, data) are described
// with the value it holds, 0. The core's are the Cortex-M4's documented ones.
#pragma once

namespace efr32mg12p::chip {

using u32 = __UINT32_TYPE__;
using size = decltype(sizeof 0);

// What a load or a store does, as the register tables say.
enum class Access : unsigned char {
    read_write,          // holds what is written
    read_only,           // status and received data: stores are ignored
    write_only,          // commands and transmit data: a store acts, a load reads 0
    write_one_to_clear,  // flags: a 1 stored clears the bit, a 0 leaves it
    write_one_to_set,    // a 1 stored sets the bit, a 0 leaves it (the NVIC's set-enable and set-pending)
};

// A constant array seen from elsewhere: its first element and its length.
template <typename T>
struct List {
    const T* first = nullptr;
    size count = 0;

    constexpr List() = default;
    template <size N>
    constexpr List(const T (&array)[N]) : first(array), count(N) {}
    constexpr const T* begin() const { return first; }
    constexpr const T* end() const { return first + count; }
};

struct Value {
    const char* name;
    u32 value;  // of the field, not shifted
};

struct Field {
    const char* name;
    unsigned offset;  // lowest bit
    unsigned width = 1;
    List<Value> values = {};

    constexpr u32 mask() const { return (width >= 32 ? ~u32{0} : (u32{1} << width) - 1) << offset; }
};

struct Register {
    const char* name;  // the chip's name, "USART0_CMD"
    u32 offset;        // from the block's base
    Access access = Access::read_write;
    u32 reset = 0;
    unsigned width = 32;  // bits
    List<Field> fields = {};
};

enum class Kind : unsigned char { memory, peripheral, core };

struct Block {
    const char* name;
    u32 base;
    u32 size;
    Kind kind;
    const char* description;
    List<Register> registers = {};
};

// ---- Lookups, for compile-time use ---------------------------------------

// A name as a template argument: "USART0_CMD".
template <size N>
struct Name {
    char text[N];
    consteval Name(const char (&name)[N]) {
        for (size i = 0; i < N; ++i) text[i] = name[i];
    }
};

constexpr bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Named things are looked up at compile time only: a name that is not
// there (or anything else the description lacks) calls this, which is no
// constant, so the build stops there.
const char* not_in_the_chip_description();

template <typename T>
consteval const T& named(List<T> list, const char* name) {
    for (const T& t : list)
        if (same(t.name, name)) return t;
    not_in_the_chip_description();
    return *list.first;
}

// ---- EMU -----------------------------------------------------------------

inline constexpr Value EMU_PWRCFG_PWRCFG_VALUES[] = {{"DCDCTODVDD", 2}};
inline constexpr Field EMU_PWRCFG_FIELDS[] = {{"PWRCFG", 0, 4, EMU_PWRCFG_PWRCFG_VALUES}};
inline constexpr Value EMU_PWRCTRL_REGPWRSEL_VALUES[] = {{"DVDD", 1}};
inline constexpr Field EMU_PWRCTRL_FIELDS[] = {{"REGPWRSEL", 10, 1, EMU_PWRCTRL_REGPWRSEL_VALUES}};
inline constexpr Value EMU_DCDCCTRL_DCDCMODE_VALUES[] = {{"BYPASS", 0}};
inline constexpr Field EMU_DCDCCTRL_FIELDS[] = {{"DCDCMODE", 0, 2, EMU_DCDCCTRL_DCDCMODE_VALUES}};
inline constexpr Value EMU_DCDCMISCCTRL_BYPLIMSEL_VALUES[] = {{"MAX", 15}};
inline constexpr Field EMU_DCDCMISCCTRL_FIELDS[] = {{"BYPLIMSEL", 16, 4, EMU_DCDCMISCCTRL_BYPLIMSEL_VALUES}};
inline constexpr Field EMU_DCDCCLIMCTRL_FIELDS[] = {{"BYPLIMEN", 13}};

inline constexpr Register EMU_REGISTERS[] = {
    {"EMU_PWRCFG", 0x038, Access::read_write, 0, 32, EMU_PWRCFG_FIELDS},
    {"EMU_PWRCTRL", 0x03C, Access::read_write, 0, 32, EMU_PWRCTRL_FIELDS},
    {"EMU_DCDCCTRL", 0x040, Access::read_write, 0, 32, EMU_DCDCCTRL_FIELDS},
    {"EMU_DCDCMISCCTRL", 0x04C, Access::read_write, 0, 32, EMU_DCDCMISCCTRL_FIELDS},
    {"EMU_DCDCCLIMCTRL", 0x054, Access::read_write, 0, 32, EMU_DCDCCLIMCTRL_FIELDS},
};

// ---- CMU -----------------------------------------------------------------

inline constexpr Field CMU_OSCENCMD_FIELDS[] = {
    {"HFRCOEN", 0},    {"HFRCODIS", 1},    {"HFXOEN", 2},  {"HFXODIS", 3},  {"AUXHFRCOEN", 4},
    {"AUXHFRCODIS", 5}, {"LFRCOEN", 6}, {"LFRCODIS", 7}, {"LFXOEN", 8},  {"LFXODIS", 9},
};
inline constexpr Value CMU_HFCLKSEL_HF_VALUES[] = {{"HFRCO", 1}, {"HFXO", 2},      {"LFRCO", 3},
                                                   {"LFXO", 4},  {"HFRCODIV2", 5}, {"CLKIN0", 7}};
inline constexpr Field CMU_HFCLKSEL_FIELDS[] = {{"HF", 0, 3, CMU_HFCLKSEL_HF_VALUES}};
inline constexpr Value CMU_LFXO_SELECT_VALUES[] = {{"LFXO", 2}};
inline constexpr Field CMU_LFACLKSEL_FIELDS[] = {{"LFA", 0, 3, CMU_LFXO_SELECT_VALUES}};
inline constexpr Field CMU_LFECLKSEL_FIELDS[] = {{"LFE", 0, 3, CMU_LFXO_SELECT_VALUES}};
inline constexpr Field CMU_STATUS_FIELDS[] = {{"LFXORDY", 9}};
inline constexpr Field CMU_HFBUSCLKEN0_FIELDS[] = {{"LE", 2}, {"GPIO", 3}};
inline constexpr Field CMU_HFPERCLKEN0_FIELDS[] = {{"USART0", 4}};

inline constexpr Register CMU_REGISTERS[] = {
    {"CMU_OSCENCMD", 0x060, Access::write_only, 0, 32, CMU_OSCENCMD_FIELDS},
    {"CMU_HFCLKSEL", 0x074, Access::read_write, 0, 32, CMU_HFCLKSEL_FIELDS},
    {"CMU_LFACLKSEL", 0x080, Access::read_write, 0, 32, CMU_LFACLKSEL_FIELDS},
    {"CMU_LFECLKSEL", 0x088, Access::read_write, 0, 32, CMU_LFECLKSEL_FIELDS},
    {"CMU_STATUS", 0x090, Access::read_only, 0, 32, CMU_STATUS_FIELDS},
    {"CMU_HFBUSCLKEN0", 0x0B0, Access::read_write, 0, 32, CMU_HFBUSCLKEN0_FIELDS},
    {"CMU_HFPERCLKEN0", 0x0C0, Access::read_write, 0, 32, CMU_HFPERCLKEN0_FIELDS},
};

// ---- GPIO ----------------------------------------------------------------

inline constexpr Value GPIO_MODE_VALUES[] = {{"DISABLED", 0}, {"INPUT", 1}, {"PUSHPULL", 4}};
inline constexpr Field GPIO_PA_MODEL_FIELDS[] = {
    {"MODE0", 0, 4, GPIO_MODE_VALUES},  {"MODE1", 4, 4, GPIO_MODE_VALUES},  {"MODE2", 8, 4, GPIO_MODE_VALUES},
    {"MODE3", 12, 4, GPIO_MODE_VALUES}, {"MODE4", 16, 4, GPIO_MODE_VALUES}, {"MODE5", 20, 4, GPIO_MODE_VALUES},
    {"MODE6", 24, 4, GPIO_MODE_VALUES}, {"MODE7", 28, 4, GPIO_MODE_VALUES},
};

inline constexpr Register GPIO_REGISTERS[] = {
    {"GPIO_PA_MODEL", 0x004, Access::read_write, 0, 32, GPIO_PA_MODEL_FIELDS},
};

// ---- USART0 --------------------------------------------------------------

inline constexpr Value USART_OVS_VALUES[] = {{"X16", 0}, {"X8", 1}, {"X6", 2}, {"X4", 3}};
inline constexpr Field USART0_CTRL_FIELDS[] = {{"SYNC", 0}, {"OVS", 5, 2, USART_OVS_VALUES}};
inline constexpr Value USART_DATABITS_VALUES[] = {{"EIGHT", 5}};
inline constexpr Value USART_PARITY_VALUES[] = {{"NONE", 0}, {"EVEN", 2}, {"ODD", 3}};
inline constexpr Value USART_STOPBITS_VALUES[] = {{"HALF", 0}, {"ONE", 1}, {"ONEANDAHALF", 2}, {"TWO", 3}};
inline constexpr Field USART0_FRAME_FIELDS[] = {{"DATABITS", 0, 4, USART_DATABITS_VALUES},
                                                {"PARITY", 8, 2, USART_PARITY_VALUES},
                                                {"STOPBITS", 12, 2, USART_STOPBITS_VALUES}};
inline constexpr Field USART0_CMD_FIELDS[] = {
    {"RXEN", 0},      {"RXDIS", 1},      {"TXEN", 2},     {"TXDIS", 3},     {"MASTEREN", 4},  {"MASTERDIS", 5},
    {"RXBLOCKEN", 6}, {"RXBLOCKDIS", 7}, {"TXTRIEN", 8},  {"TXTRIDIS", 9},  {"CLEARTX", 10}, {"CLEARRX", 11},
};
// baud = HFPERCLK / (16 x (1 + DIV / 32)): the register's value over 256.
inline constexpr Field USART0_CLKDIV_FIELDS[] = {{"DIV", 3, 20}};
inline constexpr Field USART0_RXDATA_FIELDS[] = {{"RXDATA", 0, 8}};
inline constexpr Field USART0_TXDATA_FIELDS[] = {{"TXDATA", 0, 8}};
// The interrupt flags. TXBL, RXDATAV and TXIDLE follow the buffers' state;
// the others latch until USART0_IFC clears them, and USART0_IFS sets them.
inline constexpr Field USART0_IF_FIELDS[] = {
    {"TXC", 0},    {"TXBL", 1},   {"RXDATAV", 2}, {"RXFULL", 3}, {"RXOF", 4},    {"RXUF", 5},
    {"TXOF", 6},   {"TXUF", 7},   {"PERR", 8},    {"FERR", 9},   {"MPAF", 10},   {"SSM", 11},
    {"CCF", 12},   {"TXIDLE", 13}, {"TCMP0", 14}, {"TCMP1", 15}, {"TCMP2", 16},
};
inline constexpr Field USART0_IFS_FIELDS[] = {
    {"TXC", 0},   {"RXFULL", 3}, {"RXOF", 4},  {"RXUF", 5},  {"TXOF", 6},   {"TXUF", 7},   {"PERR", 8},
    {"FERR", 9},  {"MPAF", 10},  {"SSM", 11},  {"CCF", 12},  {"TCMP0", 14}, {"TCMP1", 15}, {"TCMP2", 16},
};
inline constexpr Field USART0_ROUTEPEN_FIELDS[] = {{"RXPEN", 0}, {"TXPEN", 1}, {"CSPEN", 2}, {"CLKPEN", 3}};
inline constexpr Field USART0_ROUTELOC0_FIELDS[] = {
    {"RXLOC", 0, 6}, {"TXLOC", 8, 6}, {"CSLOC", 16, 6}, {"CLKLOC", 24, 6}};

inline constexpr Register USART0_REGISTERS[] = {
    {"USART0_CTRL", 0x000, Access::read_write, 0, 32, USART0_CTRL_FIELDS},
    {"USART0_FRAME", 0x004, Access::read_write, 0, 32, USART0_FRAME_FIELDS},
    {"USART0_CMD", 0x00C, Access::write_only, 0, 32, USART0_CMD_FIELDS},
    {"USART0_CLKDIV", 0x014, Access::read_write, 0, 32, USART0_CLKDIV_FIELDS},
    {"USART0_RXDATA", 0x01C, Access::read_only, 0, 32, USART0_RXDATA_FIELDS},
    {"USART0_TXDATA", 0x034, Access::write_only, 0, 32, USART0_TXDATA_FIELDS},
    {"USART0_IF", 0x040, Access::read_only, 0, 32, USART0_IF_FIELDS},
    {"USART0_IFS", 0x044, Access::write_only, 0, 32, USART0_IFS_FIELDS},
    {"USART0_IFC", 0x048, Access::write_only, 0, 32, USART0_IFS_FIELDS},
    {"USART0_IEN", 0x04C, Access::read_write, 0, 32, USART0_IF_FIELDS},
    {"USART0_ROUTEPEN", 0x074, Access::read_write, 0, 32, USART0_ROUTEPEN_FIELDS},
    {"USART0_ROUTELOC0", 0x078, Access::read_write, 0, 32, USART0_ROUTELOC0_FIELDS},
};

// ---- System Control Space of the Cortex-M4 ------------------------------
//
// SysTick, the NVIC, the System Control Block, the debug and FPU registers
// (ARMv7-M B3.2-B3.4, C1.6, B3.3; Cortex-M4 TRM), and the DWT's cycle
// counter. The NVIC has this chip's DEVICE_INTERRUPTS lines: bits of lines
// it lacks read 0. Reset values are the architecture's where it gives one,
// else 0; this board gives SysTick no reference clock (SYST_CALIB.NOREF),
// so CLKSOURCE reads 1.

inline constexpr Field ICTR_FIELDS[] = {{"INTLINESNUM", 0, 4}};
inline constexpr Field ACTLR_FIELDS[] = {
    {"DISMCYCINT", 0}, {"DISDEFWBUF", 1}, {"DISFOLD", 2}, {"DISFPCA", 8}, {"DISOOFP", 9}};
inline constexpr Field SYST_CSR_FIELDS[] = {{"ENABLE", 0}, {"TICKINT", 1}, {"CLKSOURCE", 2}, {"COUNTFLAG", 16}};
inline constexpr Field SYST_RVR_FIELDS[] = {{"RELOAD", 0, 24}};
inline constexpr Field SYST_CVR_FIELDS[] = {{"CURRENT", 0, 24}};
inline constexpr Field SYST_CALIB_FIELDS[] = {{"TENMS", 0, 24}, {"SKEW", 30}, {"NOREF", 31}};
// Interrupts 0 to 31 in the first word of each NVIC bank, 32 to 50 in the second.
inline constexpr Field NVIC_SETENA0_FIELDS[] = {{"SETENA", 0, 32}};
inline constexpr Field NVIC_SETENA1_FIELDS[] = {{"SETENA", 0, 19}};
inline constexpr Field NVIC_CLRENA0_FIELDS[] = {{"CLRENA", 0, 32}};
inline constexpr Field NVIC_CLRENA1_FIELDS[] = {{"CLRENA", 0, 19}};
inline constexpr Field NVIC_SETPEND0_FIELDS[] = {{"SETPEND", 0, 32}};
inline constexpr Field NVIC_SETPEND1_FIELDS[] = {{"SETPEND", 0, 19}};
inline constexpr Field NVIC_CLRPEND0_FIELDS[] = {{"CLRPEND", 0, 32}};
inline constexpr Field NVIC_CLRPEND1_FIELDS[] = {{"CLRPEND", 0, 19}};
inline constexpr Field NVIC_ACTIVE0_FIELDS[] = {{"ACTIVE", 0, 32}};
inline constexpr Field NVIC_ACTIVE1_FIELDS[] = {{"ACTIVE", 0, 19}};
// One priority byte an interrupt; only its top PRIORITY_BITS are implemented.
inline constexpr Field NVIC_IPR0_FIELDS[] = {{"PRI_0", 0, 8}, {"PRI_1", 8, 8}, {"PRI_2", 16, 8}, {"PRI_3", 24, 8}};
inline constexpr Field NVIC_IPR1_FIELDS[] = {{"PRI_4", 0, 8}, {"PRI_5", 8, 8}, {"PRI_6", 16, 8}, {"PRI_7", 24, 8}};
inline constexpr Field NVIC_IPR2_FIELDS[] = {{"PRI_8", 0, 8}, {"PRI_9", 8, 8}, {"PRI_10", 16, 8}, {"PRI_11", 24, 8}};
inline constexpr Field NVIC_IPR3_FIELDS[] = {
    {"PRI_12", 0, 8}, {"PRI_13", 8, 8}, {"PRI_14", 16, 8}, {"PRI_15", 24, 8}};
inline constexpr Field NVIC_IPR4_FIELDS[] = {
    {"PRI_16", 0, 8}, {"PRI_17", 8, 8}, {"PRI_18", 16, 8}, {"PRI_19", 24, 8}};
inline constexpr Field NVIC_IPR5_FIELDS[] = {
    {"PRI_20", 0, 8}, {"PRI_21", 8, 8}, {"PRI_22", 16, 8}, {"PRI_23", 24, 8}};
inline constexpr Field NVIC_IPR6_FIELDS[] = {
    {"PRI_24", 0, 8}, {"PRI_25", 8, 8}, {"PRI_26", 16, 8}, {"PRI_27", 24, 8}};
inline constexpr Field NVIC_IPR7_FIELDS[] = {
    {"PRI_28", 0, 8}, {"PRI_29", 8, 8}, {"PRI_30", 16, 8}, {"PRI_31", 24, 8}};
inline constexpr Field NVIC_IPR8_FIELDS[] = {
    {"PRI_32", 0, 8}, {"PRI_33", 8, 8}, {"PRI_34", 16, 8}, {"PRI_35", 24, 8}};
inline constexpr Field NVIC_IPR9_FIELDS[] = {
    {"PRI_36", 0, 8}, {"PRI_37", 8, 8}, {"PRI_38", 16, 8}, {"PRI_39", 24, 8}};
inline constexpr Field NVIC_IPR10_FIELDS[] = {
    {"PRI_40", 0, 8}, {"PRI_41", 8, 8}, {"PRI_42", 16, 8}, {"PRI_43", 24, 8}};
inline constexpr Field NVIC_IPR11_FIELDS[] = {
    {"PRI_44", 0, 8}, {"PRI_45", 8, 8}, {"PRI_46", 16, 8}, {"PRI_47", 24, 8}};
inline constexpr Field NVIC_IPR12_FIELDS[] = {{"PRI_48", 0, 8}, {"PRI_49", 8, 8}, {"PRI_50", 16, 8}};
inline constexpr Field CPUID_FIELDS[] = {
    {"REVISION", 0, 4}, {"PARTNO", 4, 12}, {"ARCHITECTURE", 16, 4}, {"VARIANT", 20, 4}, {"IMPLEMENTER", 24, 8}};
inline constexpr Field ICSR_FIELDS[] = {{"VECTACTIVE", 0, 9},  {"RETTOBASE", 11},  {"VECTPENDING", 12, 9},
                                        {"ISRPENDING", 22},    {"PENDSTCLR", 25},  {"PENDSTSET", 26},
                                        {"PENDSVCLR", 27},     {"PENDSVSET", 28},  {"NMIPENDSET", 31}};
inline constexpr Field VTOR_FIELDS[] = {{"TBLOFF", 7, 25}};
inline constexpr Field AIRCR_FIELDS[] = {{"VECTRESET", 0},     {"VECTCLRACTIVE", 1}, {"SYSRESETREQ", 2},
                                         {"PRIGROUP", 8, 3},   {"ENDIANNESS", 15},   {"VECTKEY", 16, 16}};
inline constexpr Field SCR_FIELDS[] = {{"SLEEPONEXIT", 1}, {"SLEEPDEEP", 2}, {"SEVONPEND", 4}};
inline constexpr Field CCR_FIELDS[] = {{"NONBASETHRDENA", 0}, {"USERSETMPEND", 1}, {"UNALIGN_TRP", 3},
                                       {"DIV_0_TRP", 4},      {"BFHFNMIGN", 8},    {"STKALIGN", 9}};
inline constexpr Field SHPR1_FIELDS[] = {{"PRI_4", 0, 8}, {"PRI_5", 8, 8}, {"PRI_6", 16, 8}};
inline constexpr Field SHPR2_FIELDS[] = {{"PRI_11", 24, 8}};
inline constexpr Field SHPR3_FIELDS[] = {{"PRI_12", 0, 8}, {"PRI_14", 16, 8}, {"PRI_15", 24, 8}};
inline constexpr Field SHCSR_FIELDS[] = {{"MEMFAULTACT", 0},    {"BUSFAULTACT", 1},    {"USGFAULTACT", 3},
                                         {"SVCALLACT", 7},      {"MONITORACT", 8},     {"PENDSVACT", 10},
                                         {"SYSTICKACT", 11},    {"USGFAULTPENDED", 12}, {"MEMFAULTPENDED", 13},
                                         {"BUSFAULTPENDED", 14}, {"SVCALLPENDED", 15},  {"MEMFAULTENA", 16},
                                         {"BUSFAULTENA", 17},   {"USGFAULTENA", 18}};
inline constexpr Field CFSR_FIELDS[] = {{"MMFSR", 0, 8}, {"BFSR", 8, 8}, {"UFSR", 16, 16}};
inline constexpr Field HFSR_FIELDS[] = {{"VECTTBL", 1}, {"FORCED", 30}, {"DEBUGEVT", 31}};
inline constexpr Field DFSR_FIELDS[] = {{"HALTED", 0}, {"BKPT", 1}, {"DWTTRAP", 2}, {"VCATCH", 3}, {"EXTERNAL", 4}};
inline constexpr Field MMFAR_FIELDS[] = {{"ADDRESS", 0, 32}};
inline constexpr Field BFAR_FIELDS[] = {{"ADDRESS", 0, 32}};
inline constexpr Field CPACR_FIELDS[] = {{"CP10", 20, 2}, {"CP11", 22, 2}};
inline constexpr Field DEMCR_FIELDS[] = {{"VC_CORERESET", 0}, {"VC_MMERR", 4},  {"VC_NOCPERR", 5}, {"VC_CHKERR", 6},
                                         {"VC_STATERR", 7},   {"VC_BUSERR", 8}, {"VC_INTERR", 9},  {"VC_HARDERR", 10},
                                         {"MON_EN", 16},      {"MON_PEND", 17}, {"MON_STEP", 18},  {"MON_REQ", 19},
                                         {"TRCENA", 24}};
inline constexpr Field STIR_FIELDS[] = {{"INTID", 0, 9}};
inline constexpr Field FPCCR_FIELDS[] = {{"LSPACT", 0}, {"USER", 1},   {"THREAD", 3}, {"HFRDY", 4},  {"MMRDY", 5},
                                         {"BFRDY", 6},  {"MONRDY", 8}, {"LSPEN", 30}, {"ASPEN", 31}};
inline constexpr Field FPCAR_FIELDS[] = {{"ADDRESS", 3, 29}};
inline constexpr Value FPDSCR_RMODE_VALUES[] = {{"RN", 0}, {"RP", 1}, {"RM", 2}, {"RZ", 3}};
inline constexpr Field FPDSCR_FIELDS[] = {{"RMODE", 22, 2, FPDSCR_RMODE_VALUES}, {"FZ", 24}, {"DN", 25}, {"AHP", 26}};

inline constexpr Field DWT_CTRL_FIELDS[] = {
    {"CYCCNTENA", 0},   {"POSTPRESET", 1, 4}, {"POSTINIT", 5, 4}, {"CYCTAP", 9},      {"SYNCTAP", 10, 2},
    {"PCSAMPLENA", 12}, {"EXCTRCENA", 16},    {"CPIEVTENA", 17},  {"EXCEVTENA", 18},  {"SLEEPEVTENA", 19},
    {"LSUEVTENA", 20},  {"FOLDEVTENA", 21},   {"CYCEVTENA", 22},  {"NOPRFCNT", 24},   {"NOCYCCNT", 25},
    {"NOEXTTRIG", 26},  {"NOTRCPKT", 27},     {"NUMCOMP", 28, 4}};
inline constexpr Field DWT_CYCCNT_FIELDS[] = {{"CYCCNT", 0, 32}};

inline constexpr Register DWT_REGISTERS[] = {
    // Four comparators; trace packets, the external match and the profiling counters all present.
    {"DWT_CTRL", 0x000, Access::read_write, 0x40000000, 32, DWT_CTRL_FIELDS},
    {"DWT_CYCCNT", 0x004, Access::read_write, 0, 32, DWT_CYCCNT_FIELDS},
};

inline constexpr Register SCS_REGISTERS[] = {
    // INTLINESNUM: lines in blocks of 32, less one.
    {"ICTR", 0x004, Access::read_only, 0x00000001, 32, ICTR_FIELDS},
    {"ACTLR", 0x008, Access::read_write, 0, 32, ACTLR_FIELDS},
    {"SYST_CSR", 0x010, Access::read_write, 0x00000004, 32, SYST_CSR_FIELDS},
    {"SYST_RVR", 0x014, Access::read_write, 0, 32, SYST_RVR_FIELDS},
    {"SYST_CVR", 0x018, Access::read_write, 0, 32, SYST_CVR_FIELDS},
    {"SYST_CALIB", 0x01C, Access::read_only, 0xC0000000, 32, SYST_CALIB_FIELDS},
    {"NVIC_ISER0", 0x100, Access::write_one_to_set, 0, 32, NVIC_SETENA0_FIELDS},
    {"NVIC_ISER1", 0x104, Access::write_one_to_set, 0, 32, NVIC_SETENA1_FIELDS},
    {"NVIC_ICER0", 0x180, Access::write_one_to_clear, 0, 32, NVIC_CLRENA0_FIELDS},
    {"NVIC_ICER1", 0x184, Access::write_one_to_clear, 0, 32, NVIC_CLRENA1_FIELDS},
    {"NVIC_ISPR0", 0x200, Access::write_one_to_set, 0, 32, NVIC_SETPEND0_FIELDS},
    {"NVIC_ISPR1", 0x204, Access::write_one_to_set, 0, 32, NVIC_SETPEND1_FIELDS},
    {"NVIC_ICPR0", 0x280, Access::write_one_to_clear, 0, 32, NVIC_CLRPEND0_FIELDS},
    {"NVIC_ICPR1", 0x284, Access::write_one_to_clear, 0, 32, NVIC_CLRPEND1_FIELDS},
    {"NVIC_IABR0", 0x300, Access::read_only, 0, 32, NVIC_ACTIVE0_FIELDS},
    {"NVIC_IABR1", 0x304, Access::read_only, 0, 32, NVIC_ACTIVE1_FIELDS},
    {"NVIC_IPR0", 0x400, Access::read_write, 0, 32, NVIC_IPR0_FIELDS},
    {"NVIC_IPR1", 0x404, Access::read_write, 0, 32, NVIC_IPR1_FIELDS},
    {"NVIC_IPR2", 0x408, Access::read_write, 0, 32, NVIC_IPR2_FIELDS},
    {"NVIC_IPR3", 0x40C, Access::read_write, 0, 32, NVIC_IPR3_FIELDS},
    {"NVIC_IPR4", 0x410, Access::read_write, 0, 32, NVIC_IPR4_FIELDS},
    {"NVIC_IPR5", 0x414, Access::read_write, 0, 32, NVIC_IPR5_FIELDS},
    {"NVIC_IPR6", 0x418, Access::read_write, 0, 32, NVIC_IPR6_FIELDS},
    {"NVIC_IPR7", 0x41C, Access::read_write, 0, 32, NVIC_IPR7_FIELDS},
    {"NVIC_IPR8", 0x420, Access::read_write, 0, 32, NVIC_IPR8_FIELDS},
    {"NVIC_IPR9", 0x424, Access::read_write, 0, 32, NVIC_IPR9_FIELDS},
    {"NVIC_IPR10", 0x428, Access::read_write, 0, 32, NVIC_IPR10_FIELDS},
    {"NVIC_IPR11", 0x42C, Access::read_write, 0, 32, NVIC_IPR11_FIELDS},
    {"NVIC_IPR12", 0x430, Access::read_write, 0, 32, NVIC_IPR12_FIELDS},
    {"CPUID", 0xD00, Access::read_only, 0x410FC241, 32, CPUID_FIELDS},
    {"ICSR", 0xD04, Access::read_write, 0, 32, ICSR_FIELDS},
    {"VTOR", 0xD08, Access::read_write, 0, 32, VTOR_FIELDS},
    {"AIRCR", 0xD0C, Access::read_write, 0xFA050000, 32, AIRCR_FIELDS},
    {"SCR", 0xD10, Access::read_write, 0, 32, SCR_FIELDS},
    {"CCR", 0xD14, Access::read_write, 0x00000200, 32, CCR_FIELDS},
    {"SHPR1", 0xD18, Access::read_write, 0, 32, SHPR1_FIELDS},
    {"SHPR2", 0xD1C, Access::read_write, 0, 32, SHPR2_FIELDS},
    {"SHPR3", 0xD20, Access::read_write, 0, 32, SHPR3_FIELDS},
    {"SHCSR", 0xD24, Access::read_write, 0, 32, SHCSR_FIELDS},
    {"CFSR", 0xD28, Access::write_one_to_clear, 0, 32, CFSR_FIELDS},
    {"HFSR", 0xD2C, Access::write_one_to_clear, 0, 32, HFSR_FIELDS},
    {"DFSR", 0xD30, Access::write_one_to_clear, 0, 32, DFSR_FIELDS},
    {"MMFAR", 0xD34, Access::read_write, 0, 32, MMFAR_FIELDS},
    {"BFAR", 0xD38, Access::read_write, 0, 32, BFAR_FIELDS},
    {"AFSR", 0xD3C},
    {"CPACR", 0xD88, Access::read_write, 0, 32, CPACR_FIELDS},
    {"DEMCR", 0xDFC, Access::read_write, 0, 32, DEMCR_FIELDS},
    {"STIR", 0xF00, Access::write_only, 0, 32, STIR_FIELDS},
    {"FPCCR", 0xF34, Access::read_write, 0xC0000000, 32, FPCCR_FIELDS},
    {"FPCAR", 0xF38, Access::read_write, 0, 32, FPCAR_FIELDS},
    {"FPDSCR", 0xF3C, Access::read_write, 0, 32, FPDSCR_FIELDS},
};

// ---- The address map -----------------------------------------------------

inline constexpr Block BLOCKS[] = {
    {"FLASH", 0x00000000, 1024 * 1024, Kind::memory, "Main flash"},
    {"RAM", 0x20000000, 256 * 1024, Kind::memory, "SRAM"},
    {"GPIO", 0x4000A000, 0x400, Kind::peripheral, "General-purpose I/O", GPIO_REGISTERS},
    {"USART0", 0x40010000, 0x400, Kind::peripheral, "Universal synchronous/asynchronous receiver/transmitter 0",
     USART0_REGISTERS},
    {"EMU", 0x400E3000, 0x400, Kind::peripheral, "Energy Management Unit", EMU_REGISTERS},
    {"CMU", 0x400E4000, 0x400, Kind::peripheral, "Clock Management Unit", CMU_REGISTERS},
    {"DWT", 0xE0001000, 0x1000, Kind::core, "Data Watchpoint and Trace unit of the Cortex-M4", DWT_REGISTERS},
    {"SCS", 0xE000E000, 0x1000, Kind::core, "System Control Space of the Cortex-M4", SCS_REGISTERS},
};

// The NVIC of this chip: its device interrupts, and the priority bits it
// implements (the top three of each priority byte).
inline constexpr unsigned DEVICE_INTERRUPTS = 51;
inline constexpr unsigned PRIORITY_BITS = 3;
inline constexpr unsigned IRQ_USART0_RX = 12;
inline constexpr unsigned IRQ_USART0_TX = 13;

// The peripheral window: every peripheral block lies in it.
inline constexpr u32 PERIPHERAL_BASE = 0x40000000;
inline constexpr u32 PERIPHERAL_SIZE = 0x00100000;

consteval const Block& block(const char* name) { return named(List<Block>(BLOCKS), name); }

consteval const Block& block_of(const char* register_name) {
    for (const Block& b : BLOCKS)
        for (const Register& r : b.registers)
            if (same(r.name, register_name)) return b;
    not_in_the_chip_description();
    return BLOCKS[0];
}

// The register of that name, in whichever block holds it.
consteval const Register& reg(const char* name) { return named(block_of(name).registers, name); }

consteval u32 address(const char* register_name) { return block_of(register_name).base + reg(register_name).offset; }

consteval const Field& field(const char* register_name, const char* field_name) {
    return named(reg(register_name).fields, field_name);
}

// The field's mask: for a one-bit field, its bit.
consteval u32 bits(const char* register_name, const char* field_name) {
    return field(register_name, field_name).mask();
}

// Every bit that a field of the register covers.
consteval u32 fields_mask(const char* register_name) {
    u32 m = 0;
    for (const Field& f : reg(register_name).fields) m |= f.mask();
    return m;
}

// A named value of a field, in its place in the register.
consteval u32 value(const char* register_name, const char* field_name, const char* value_name) {
    const Field& f = field(register_name, field_name);
    return named(f.values, value_name).value << f.offset;
}

}  // namespace efr32mg12p::chip
