// EFR32MG12P registers used by this firmware, as the chip's register tables
// list them: block base, offset, width, access, bits.
//
// A register is a type that knows its address, its width and what may be
// done with it:
//
//   read_only   status and flags         read, is_set, wait_until
//   write_only  commands, data sent      write
//   read_write  configuration            all of the above, and set_bits
//
// Any other use does not compile: a status register cannot be written, and a
// command register cannot be read, so not read-modify-written either. The
// bits of each register are an enum class of its own, so a bit of USART0_IF
// cannot be tested in CMU_STATUS.
//
// Values written and bits tested are template arguments, since they are
// constants of the image: an access is then the one load or store of the
// register's width and nothing else, at every optimisation level, with no
// argument to hold anywhere. Start-up relies on that, as it must not touch
// RAM. Only the data registers take a run-time value.
//
// `volatile` lives here and nowhere else.
#pragma once

namespace efr32mg12p {

using u8 = __UINT8_TYPE__;
using u32 = __UINT32_TYPE__;

enum class Access { read_only, write_only, read_write };

// Two bits of the same register make a value of that register. Evaluated
// by the compiler only, so no call is left behind even at -O0.
template <typename Bits>
    requires __is_enum(Bits)
consteval Bits operator|(Bits a, Bits b)
{
    return static_cast<Bits>(static_cast<u32>(a) | static_cast<u32>(b));
}

// A register of bits and fields: `Bits` is its enum class.
template <u32 Address, typename Bits, Access access, typename Word = u32>
class Register {
    static constexpr bool readable = access != Access::write_only;
    static constexpr bool writable = access != Access::read_only;

    [[gnu::always_inline]] static volatile Word& cell() { return *reinterpret_cast<volatile Word*>(Address); }

public:
    // Stores the whole register: every bit not in `value` becomes 0.
    template <Bits value>
        requires(writable)
    [[gnu::always_inline]] static void write()
    {
        cell() = static_cast<Word>(value);
    }

    // Read, OR, write back: every other bit keeps what it held.
    template <Bits bits>
        requires(readable && writable)
    [[gnu::always_inline]] static void set_bits()
    {
        cell() = cell() | static_cast<Word>(bits);
    }

    template <Bits bit>
        requires(readable)
    [[gnu::always_inline]] static bool is_set()
    {
        return (cell() & static_cast<Word>(bit)) != 0;
    }

    // Reads again at once, without limit, until the bit reads 1.
    template <Bits bit>
        requires(readable)
    [[gnu::always_inline]] static void wait_until()
    {
        while (!is_set<bit>()) {
        }
    }
};

// A register that passes data: a character received or sent.
template <u32 Address, typename Word, Access access>
class DataRegister {
    static constexpr bool readable = access != Access::write_only;
    static constexpr bool writable = access != Access::read_only;

    [[gnu::always_inline]] static volatile Word& cell() { return *reinterpret_cast<volatile Word*>(Address); }

public:
    [[gnu::always_inline]] static Word read()
        requires(readable)
    {
        return cell();
    }
    [[gnu::always_inline]] static void write(Word value)
        requires(writable)
    {
        cell() = value;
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

using EMU_PWRCFG = Register<EMU_BASE + 0x038, EMU_PWRCFG_t, Access::read_write>;
using EMU_PWRCTRL = Register<EMU_BASE + 0x03C, EMU_PWRCTRL_t, Access::read_write>;
using EMU_DCDCCTRL = Register<EMU_BASE + 0x040, EMU_DCDCCTRL_t, Access::read_write>;
using EMU_DCDCMISCCTRL = Register<EMU_BASE + 0x04C, EMU_DCDCMISCCTRL_t, Access::read_write>;
using EMU_DCDCCLIMCTRL = Register<EMU_BASE + 0x054, EMU_DCDCCLIMCTRL_t, Access::read_write>;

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

// A command register: its zero bits start or stop nothing, and it reads as nothing useful.
using CMU_OSCENCMD = Register<CMU_BASE + 0x060, CMU_OSCENCMD_t, Access::write_only>;
using CMU_HFCLKSEL = Register<CMU_BASE + 0x074, CMU_HFCLKSEL_t, Access::read_write>;
using CMU_LFACLKSEL = Register<CMU_BASE + 0x080, CMU_LFACLKSEL_t, Access::read_write>;
using CMU_LFECLKSEL = Register<CMU_BASE + 0x088, CMU_LFECLKSEL_t, Access::read_write>;
using CMU_STATUS = Register<CMU_BASE + 0x090, CMU_STATUS_t, Access::read_only>;
using CMU_HFBUSCLKEN0 = Register<CMU_BASE + 0x0B0, CMU_HFBUSCLKEN0_t, Access::read_write>;
using CMU_HFPERCLKEN0 = Register<CMU_BASE + 0x0C0, CMU_HFPERCLKEN0_t, Access::read_write>;

// ---- GPIO ----------------------------------------------------------------

enum class GPIO_PA_MODEL_t : u32 {
    MODE0_PUSHPULL = 4u << 0,  // PA0, the console's transmit line
    MODE1_INPUT = 1u << 4,     // PA1, the console's receive line
};

using GPIO_PA_MODEL = Register<GPIO_BASE + 0x004, GPIO_PA_MODEL_t, Access::read_write>;

// ---- USART0 --------------------------------------------------------------

enum class USART0_CMD_t : u32 {
    RXEN = 1u << 0,
    TXEN = 1u << 2,
};
enum class USART0_CLKDIV_t : u32 {
    DIV_115200_AT_19MHZ = 0x948,  // 19 MHz / (16 * (1 + 2376/256)) ~ 115 500 baud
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

// A command register, like CMU_OSCENCMD.
using USART0_CMD = Register<USART0_BASE + 0x00C, USART0_CMD_t, Access::write_only>;
using USART0_CLKDIV = Register<USART0_BASE + 0x014, USART0_CLKDIV_t, Access::read_write>;
using USART0_RXDATA = DataRegister<USART0_BASE + 0x01C, u8, Access::read_only>;  // a read takes the byte
using USART0_TXDATA = DataRegister<USART0_BASE + 0x034, u8, Access::write_only>;
using USART0_IF = Register<USART0_BASE + 0x040, USART0_IF_t, Access::read_only, u8>;  // its low byte, all it needs
using USART0_IEN = Register<USART0_BASE + 0x04C, USART0_IEN_t, Access::read_write>;
using USART0_ROUTEPEN = Register<USART0_BASE + 0x074, USART0_ROUTEPEN_t, Access::read_write>;

}  // namespace efr32mg12p
