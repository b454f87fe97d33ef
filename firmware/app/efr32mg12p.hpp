// EFR32MG12P registers used by this firmware.
//
// A register knows its address and its access width. Its fields are an
// enum class of its own, so a bit of one register cannot be handed to
// another one. Stores are `write`, read-modify-write is `set_bits`, waiting
// for a flag is `wait_until`. Everything folds to the plain load or store
// of the register's width; nothing here occupies RAM or flash.
// `volatile` lives here and nowhere else.
#pragma once

namespace efr32mg12p {

using u8 = __UINT8_TYPE__;
using u32 = __UINT32_TYPE__;

// Combining two fields of the same register yields a field of that register.
template <typename Field>
constexpr Field operator|(Field a, Field b)
    requires __is_enum(Field)
{
    return static_cast<Field>(static_cast<u32>(a) | static_cast<u32>(b));
}

template <u32 Address, typename Word, typename Field>
struct Register {
    [[gnu::always_inline]] static volatile Word& cell() { return *reinterpret_cast<volatile Word*>(Address); }

    [[gnu::always_inline]] static Word read() { return cell(); }
    [[gnu::always_inline]] static void write(Field value) { cell() = static_cast<Word>(value); }
    [[gnu::always_inline]] static void set_bits(Field bits) { cell() = static_cast<Word>(cell() | static_cast<Word>(bits)); }
    [[gnu::always_inline]] static bool is_set(Field bit) { return (cell() & static_cast<Word>(bit)) != 0; }
    [[gnu::always_inline]] static void wait_until(Field bit) { while (!is_set(bit)) {} }
};

// Byte register whose content is data rather than fields: a received or a
// sent character. It is read into and written from a whole word with the one
// LDRB or STRB that does that; spelt as volatile C++ byte accesses, GCC
// extends the byte once more (a UXTB) before it uses or stores it.
template <u32 Address>
struct ByteRegister {
    [[gnu::always_inline]] static volatile u8& cell() { return *reinterpret_cast<volatile u8*>(Address); }

    [[gnu::always_inline]] static u32 read()
    {
        u32 value;
        asm volatile("ldrb %0, %1" : "=r"(value) : "m"(cell()));
        return value;
    }
    [[gnu::always_inline]] static void write(u32 value)  // the low 8 bits
    {
        asm volatile("strb %1, %0" : "=m"(cell()) : "r"(value));
    }
};

// ---- Block base addresses ----------------------------------------------

inline constexpr u32 GPIO_BASE = 0x4000A000;
inline constexpr u32 USART0_BASE = 0x40010000;
inline constexpr u32 EMU_BASE = 0x400E3000;
inline constexpr u32 CMU_BASE = 0x400E4000;

// ---- EMU -----------------------------------------------------------------

enum class EMU_PWRCFG_t : u32 {
    PWRCFG_DCDCTODVDD = 2,  // DC-DC output feeds DVDD
};
enum class EMU_PWRCTRL_t : u32 {
    REGPWRSEL_DVDD = 1u << 10,  // digital regulator powered from DVDD
};
enum class EMU_DCDCCTRL_t : u32 {
    DCDCMODE_BYPASS = 0,
};
enum class EMU_DCDCMISCCTRL_t : u32 {
    BYPLIMSEL_MAX = 0xFu << 16,  // bypass current-limit select, bits 19..16 = 15
};
enum class EMU_DCDCCLIMCTRL_t : u32 {
    BYPLIMEN = 1u << 13,  // bypass current limiter enabled
};

using EMU_PWRCFG = Register<EMU_BASE + 0x038, u32, EMU_PWRCFG_t>;
using EMU_PWRCTRL = Register<EMU_BASE + 0x03C, u32, EMU_PWRCTRL_t>;
using EMU_DCDCCTRL = Register<EMU_BASE + 0x040, u32, EMU_DCDCCTRL_t>;
using EMU_DCDCMISCCTRL = Register<EMU_BASE + 0x04C, u32, EMU_DCDCMISCCTRL_t>;
using EMU_DCDCCLIMCTRL = Register<EMU_BASE + 0x054, u32, EMU_DCDCCLIMCTRL_t>;

// ---- CMU -----------------------------------------------------------------

enum class CMU_OSCENCMD_t : u32 {
    AUXHFRCOEN = 1u << 4,
    LFRCODIS = 1u << 7,
    LFXOEN = 1u << 8,
};
enum class CMU_HFCLKSEL_t : u32 {
    HF_HFRCO = 1,
};
enum class CMU_LFACLKSEL_t : u32 {
    LFA_LFXO = 2,
};
enum class CMU_LFECLKSEL_t : u32 {
    LFE_LFXO = 2,
};
enum class CMU_STATUS_t : u32 {
    LFXORDY = 1u << 9,
};
enum class CMU_HFBUSCLKEN0_t : u32 {
    LE = 1u << 2,
    GPIO = 1u << 3,
};
enum class CMU_HFPERCLKEN0_t : u32 {
    USART0 = 1u << 4,
};

using CMU_OSCENCMD = Register<CMU_BASE + 0x060, u32, CMU_OSCENCMD_t>;
using CMU_HFCLKSEL = Register<CMU_BASE + 0x074, u32, CMU_HFCLKSEL_t>;
using CMU_LFACLKSEL = Register<CMU_BASE + 0x080, u32, CMU_LFACLKSEL_t>;
using CMU_LFECLKSEL = Register<CMU_BASE + 0x088, u32, CMU_LFECLKSEL_t>;
using CMU_STATUS = Register<CMU_BASE + 0x090, u32, CMU_STATUS_t>;
using CMU_HFBUSCLKEN0 = Register<CMU_BASE + 0x0B0, u32, CMU_HFBUSCLKEN0_t>;
using CMU_HFPERCLKEN0 = Register<CMU_BASE + 0x0C0, u32, CMU_HFPERCLKEN0_t>;

// ---- GPIO ----------------------------------------------------------------

enum class GPIO_PA_MODEL_t : u32 {
    MODE0_PUSHPULL = 4u << 0,  // PA0, the console's transmit line
    MODE1_INPUT = 1u << 4,     // PA1, the console's receive line
};

using GPIO_PA_MODEL = Register<GPIO_BASE + 0x004, u32, GPIO_PA_MODEL_t>;

// ---- USART0 --------------------------------------------------------------

enum class USART0_CMD_t : u32 {
    RXEN = 1u << 0,
    TXEN = 1u << 2,
};
enum class USART0_CLKDIV_t : u32 {
    DIV_115200_AT_19MHZ = 0x948,  // 19 MHz / (16 * (1 + 2376/256)) ~ 115500 baud
};
enum class USART0_IF_t : u8 {
    TXBL = 1u << 1,
    RXDATAV = 1u << 2,
};
enum class USART0_IEN_t : u32 {
    RXDATAV = 1u << 2,
};
enum class USART0_ROUTEPEN_t : u32 {
    RXPEN = 1u << 0,
    TXPEN = 1u << 1,
};

using USART0_CMD = Register<USART0_BASE + 0x00C, u32, USART0_CMD_t>;
using USART0_CLKDIV = Register<USART0_BASE + 0x014, u32, USART0_CLKDIV_t>;
using USART0_RXDATA = ByteRegister<USART0_BASE + 0x01C>;
using USART0_TXDATA = ByteRegister<USART0_BASE + 0x034>;
using USART0_IF = Register<USART0_BASE + 0x040, u8, USART0_IF_t>;  // low byte only
using USART0_IEN = Register<USART0_BASE + 0x04C, u32, USART0_IEN_t>;
using USART0_ROUTEPEN = Register<USART0_BASE + 0x074, u32, USART0_ROUTEPEN_t>;

}  // namespace efr32mg12p
