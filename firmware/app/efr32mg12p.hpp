// EFR32MG12P registers used by this firmware.
//
// A register knows its address and its access width. Its fields are an
// enum class of its own, so a bit of one register cannot be handed to
// another one. Stores are `write`, read-modify-write is `set_bits`, waiting
// for a flag is `wait_until`. Everything folds to the plain load or store
// of the register's width; nothing here occupies RAM, and in flash only a
// window's base address (below) does. `volatile` lives here and nowhere else.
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

// A window: a base address placed among a group of registers, so that each
// of them is one 16-bit load or store away from it (offsets up to 124 for
// words, 31 for bytes). Left to itself GCC splits every register address at
// a 4 KiB boundary, and the larger offsets from there take 32-bit forms.
// Every register belongs to one; a routine sets the window up once and hands
// it to each access of the group.
template <u32 Base>
class Window {
public:
    // The assembler's literal load: GCC does not see the value, so it keeps
    // this base instead of splitting it again, and the assembler keeps a
    // single copy of the word for all routines of a code section.
    [[gnu::always_inline]] Window() { asm("ldr %0, =%c1" : "=r"(base_) : "i"(Base)); }

    // The same window, reached from another one with a single add.
    template <u32 Near>
    [[gnu::always_inline]] explicit Window(const Window<Near>& near) : base_(near.base_ + (Base - Near))
    {
        asm("" : "+r"(base_));  // opaque again, or GCC would split the sum
    }

    template <typename Word, u32 Address>
    [[gnu::always_inline]] volatile Word& at() const
    {
        return *reinterpret_cast<volatile Word*>(base_ + (Address - Base));
    }

private:
    template <u32>
    friend class Window;
    u8* base_;
};

template <u32 Address, typename Word, typename Field, typename In>
struct Register {
    [[gnu::always_inline]] static volatile Word& cell(const In& window) { return window.template at<Word, Address>(); }

    [[gnu::always_inline]] static Word read(const In& window) { return cell(window); }
    [[gnu::always_inline]] static void write(Field value, const In& window)
    {
        cell(window) = static_cast<Word>(value);
    }
    [[gnu::always_inline]] static void set_bits(Field bits, const In& window)
    {
        cell(window) = static_cast<Word>(cell(window) | static_cast<Word>(bits));
    }
    [[gnu::always_inline]] static bool is_set(Field bit, const In& window)
    {
        return (cell(window) & static_cast<Word>(bit)) != 0;
    }
    [[gnu::always_inline]] static void wait_until(Field bit, const In& window)
    {
        while (!is_set(bit, window)) {
        }
    }
};

// Byte register whose content is data rather than fields: a received or a
// sent character. It is read into and written from a whole word with the one
// LDRB or STRB that does that; spelt as volatile C++ byte accesses, GCC
// extends the byte once more (a UXTB) before it uses or stores it.
template <u32 Address, typename In>
struct ByteRegister {
    [[gnu::always_inline]] static volatile u8& cell(const In& window) { return window.template at<u8, Address>(); }

    [[gnu::always_inline]] static u32 read(const In& window)
    {
        u32 value;
        asm volatile("ldrb %0, %1" : "=r"(value) : "m"(cell(window)));
        return value;
    }
    [[gnu::always_inline]] static void write(u32 value, const In& window)  // the low 8 bits
    {
        asm volatile("strb %1, %0" : "=m"(cell(window)) : "r"(value));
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

// The EMU registers used lie at 0x038..0x054, in reach of the block's base.
using EMU_WINDOW = Window<EMU_BASE>;

using EMU_PWRCFG = Register<EMU_BASE + 0x038, u32, EMU_PWRCFG_t, EMU_WINDOW>;
using EMU_PWRCTRL = Register<EMU_BASE + 0x03C, u32, EMU_PWRCTRL_t, EMU_WINDOW>;
using EMU_DCDCCTRL = Register<EMU_BASE + 0x040, u32, EMU_DCDCCTRL_t, EMU_WINDOW>;
using EMU_DCDCMISCCTRL = Register<EMU_BASE + 0x04C, u32, EMU_DCDCMISCCTRL_t, EMU_WINDOW>;
using EMU_DCDCCLIMCTRL = Register<EMU_BASE + 0x054, u32, EMU_DCDCCLIMCTRL_t, EMU_WINDOW>;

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

// The CMU registers used lie at 0x060..0x0C0, all in reach of 0x060.
using CMU_WINDOW = Window<CMU_BASE + 0x060>;

using CMU_OSCENCMD = Register<CMU_BASE + 0x060, u32, CMU_OSCENCMD_t, CMU_WINDOW>;
using CMU_HFCLKSEL = Register<CMU_BASE + 0x074, u32, CMU_HFCLKSEL_t, CMU_WINDOW>;
using CMU_LFACLKSEL = Register<CMU_BASE + 0x080, u32, CMU_LFACLKSEL_t, CMU_WINDOW>;
using CMU_LFECLKSEL = Register<CMU_BASE + 0x088, u32, CMU_LFECLKSEL_t, CMU_WINDOW>;
using CMU_STATUS = Register<CMU_BASE + 0x090, u32, CMU_STATUS_t, CMU_WINDOW>;
using CMU_HFBUSCLKEN0 = Register<CMU_BASE + 0x0B0, u32, CMU_HFBUSCLKEN0_t, CMU_WINDOW>;
using CMU_HFPERCLKEN0 = Register<CMU_BASE + 0x0C0, u32, CMU_HFPERCLKEN0_t, CMU_WINDOW>;

// ---- GPIO ----------------------------------------------------------------

enum class GPIO_PA_MODEL_t : u32 {
    MODE0_PUSHPULL = 4u << 0,  // PA0, the console's transmit line
    MODE1_INPUT = 1u << 4,     // PA1, the console's receive line
};

using GPIO_WINDOW = Window<GPIO_BASE>;

using GPIO_PA_MODEL = Register<GPIO_BASE + 0x004, u32, GPIO_PA_MODEL_t, GPIO_WINDOW>;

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

// The word registers that open the port lie at 0x00C..0x074, in reach of
// the block's base. The byte registers that WriteChar and ReadChar poll and
// pass data through are in reach of 0x024, USART0_IF and USART0_TXDATA that
// is; USART0_RXDATA, read once per byte, takes a 32-bit load from there.
using USART0_WINDOW = Window<USART0_BASE>;
using USART0_DATA_WINDOW = Window<USART0_BASE + 0x024>;

using USART0_CMD = Register<USART0_BASE + 0x00C, u32, USART0_CMD_t, USART0_WINDOW>;
using USART0_CLKDIV = Register<USART0_BASE + 0x014, u32, USART0_CLKDIV_t, USART0_WINDOW>;
using USART0_RXDATA = ByteRegister<USART0_BASE + 0x01C, USART0_DATA_WINDOW>;
using USART0_TXDATA = ByteRegister<USART0_BASE + 0x034, USART0_DATA_WINDOW>;
using USART0_IF = Register<USART0_BASE + 0x040, u8, USART0_IF_t, USART0_DATA_WINDOW>;  // low byte only
using USART0_IEN = Register<USART0_BASE + 0x04C, u32, USART0_IEN_t, USART0_WINDOW>;
using USART0_ROUTEPEN = Register<USART0_BASE + 0x074, u32, USART0_ROUTEPEN_t, USART0_WINDOW>;

}  // namespace efr32mg12p
