// EFR32MG12P registers used by this firmware, as the chip's description
// (efr32mg12p/chip.hpp) lists them: block base, offset, width, access, bits.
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
#include "efr32mg12p/chip.hpp"

namespace efr32mg12p {

using u8 = __UINT8_TYPE__;
using u32 = __UINT32_TYPE__;

enum class Access { read_only, write_only, read_write };

// Two bits of one register make a value of it; evaluated by the compiler only, so no call is left even at -O0.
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

// ---- Registers by the chip's names ---------------------------------------

consteval Access access_of(chip::Access a)
{
    switch (a) {
        case chip::Access::read_only: return Access::read_only;
        case chip::Access::write_only: return Access::write_only;
        case chip::Access::read_write: return Access::read_write;
        case chip::Access::write_one_to_clear:
        case chip::Access::write_one_to_set: break;  // no such register is used here
    }
    return chip::not_in_the_chip_description(), Access::read_write;
}

// The register the description names: its address and access kind from there.
template <chip::Name name, typename Bits, typename Word = u32>
using RegisterNamed = Register<chip::address(name.text), Bits, access_of(chip::reg(name.text).access), Word>;
template <chip::Name name, typename Word>
using DataRegisterNamed = DataRegister<chip::address(name.text), Word, access_of(chip::reg(name.text).access)>;

// ---- EMU -----------------------------------------------------------------

enum class EMU_PWRCFG_t : u32 {
    PWRCFG_DCDCTODVDD = chip::value("EMU_PWRCFG", "PWRCFG", "DCDCTODVDD"),  // DC-DC output feeds DVDD
};
enum class EMU_PWRCTRL_t : u32 {
    REGPWRSEL_DVDD = chip::value("EMU_PWRCTRL", "REGPWRSEL", "DVDD"),  // digital regulator powered from DVDD
};
enum class EMU_DCDCCTRL_t : u32 {
    DCDCMODE_BYPASS = chip::value("EMU_DCDCCTRL", "DCDCMODE", "BYPASS"),
};
enum class EMU_DCDCMISCCTRL_t : u32 {
    BYPLIMSEL_MAX = chip::value("EMU_DCDCMISCCTRL", "BYPLIMSEL", "MAX"),  // bypass current-limit select 15
};
enum class EMU_DCDCCLIMCTRL_t : u32 {
    BYPLIMEN = chip::bits("EMU_DCDCCLIMCTRL", "BYPLIMEN"),  // bypass current limiter enabled
};

using EMU_PWRCFG = RegisterNamed<"EMU_PWRCFG", EMU_PWRCFG_t>;
using EMU_PWRCTRL = RegisterNamed<"EMU_PWRCTRL", EMU_PWRCTRL_t>;
using EMU_DCDCCTRL = RegisterNamed<"EMU_DCDCCTRL", EMU_DCDCCTRL_t>;
using EMU_DCDCMISCCTRL = RegisterNamed<"EMU_DCDCMISCCTRL", EMU_DCDCMISCCTRL_t>;
using EMU_DCDCCLIMCTRL = RegisterNamed<"EMU_DCDCCLIMCTRL", EMU_DCDCCLIMCTRL_t>;

// ---- CMU -----------------------------------------------------------------

enum class CMU_OSCENCMD_t : u32 {
    AUXHFRCOEN = chip::bits("CMU_OSCENCMD", "AUXHFRCOEN"),
    LFRCODIS = chip::bits("CMU_OSCENCMD", "LFRCODIS"),
    LFXOEN = chip::bits("CMU_OSCENCMD", "LFXOEN"),
};
enum class CMU_HFCLKSEL_t : u32 {
    HF_HFRCO = chip::value("CMU_HFCLKSEL", "HF", "HFRCO"),
};
enum class CMU_LFACLKSEL_t : u32 {
    LFA_LFXO = chip::value("CMU_LFACLKSEL", "LFA", "LFXO"),
};
enum class CMU_LFECLKSEL_t : u32 {
    LFE_LFXO = chip::value("CMU_LFECLKSEL", "LFE", "LFXO"),
};
enum class CMU_STATUS_t : u32 {
    LFXORDY = chip::bits("CMU_STATUS", "LFXORDY"),
};
enum class CMU_HFBUSCLKEN0_t : u32 {
    LE = chip::bits("CMU_HFBUSCLKEN0", "LE"),
    GPIO = chip::bits("CMU_HFBUSCLKEN0", "GPIO"),
};
enum class CMU_HFPERCLKEN0_t : u32 {
    USART0 = chip::bits("CMU_HFPERCLKEN0", "USART0"),
};

// A command register: its zero bits start or stop nothing, and it reads as nothing useful.
using CMU_OSCENCMD = RegisterNamed<"CMU_OSCENCMD", CMU_OSCENCMD_t>;
using CMU_HFCLKSEL = RegisterNamed<"CMU_HFCLKSEL", CMU_HFCLKSEL_t>;
using CMU_LFACLKSEL = RegisterNamed<"CMU_LFACLKSEL", CMU_LFACLKSEL_t>;
using CMU_LFECLKSEL = RegisterNamed<"CMU_LFECLKSEL", CMU_LFECLKSEL_t>;
using CMU_STATUS = RegisterNamed<"CMU_STATUS", CMU_STATUS_t>;
using CMU_HFBUSCLKEN0 = RegisterNamed<"CMU_HFBUSCLKEN0", CMU_HFBUSCLKEN0_t>;
using CMU_HFPERCLKEN0 = RegisterNamed<"CMU_HFPERCLKEN0", CMU_HFPERCLKEN0_t>;

// ---- GPIO ----------------------------------------------------------------

enum class GPIO_PA_MODEL_t : u32 {
    MODE0_PUSHPULL = chip::value("GPIO_PA_MODEL", "MODE0", "PUSHPULL"),  // PA0, the console's transmit line
    MODE1_INPUT = chip::value("GPIO_PA_MODEL", "MODE1", "INPUT"),        // PA1, the console's receive line
};

using GPIO_PA_MODEL = RegisterNamed<"GPIO_PA_MODEL", GPIO_PA_MODEL_t>;

// ---- USART0 --------------------------------------------------------------

enum class USART0_CMD_t : u32 {
    RXEN = chip::bits("USART0_CMD", "RXEN"),
    TXEN = chip::bits("USART0_CMD", "TXEN"),
};
enum class USART0_CLKDIV_t : u32 {
    // 19 MHz / (16 * (1 + 297/32)) ~ 115 500 baud
    DIV_115200_AT_19MHZ = 297u << chip::field("USART0_CLKDIV", "DIV").offset,
};
enum class USART0_IF_t : u8 {
    TXBL = chip::bits("USART0_IF", "TXBL"),
    RXDATAV = chip::bits("USART0_IF", "RXDATAV"),
};
enum class USART0_IEN_t : u32 {
    RXDATAV = chip::bits("USART0_IEN", "RXDATAV"),
};
enum class USART0_ROUTEPEN_t : u32 {
    RXPEN = chip::bits("USART0_ROUTEPEN", "RXPEN"),
    TXPEN = chip::bits("USART0_ROUTEPEN", "TXPEN"),
};

// A command register, like CMU_OSCENCMD.
using USART0_CMD = RegisterNamed<"USART0_CMD", USART0_CMD_t>;
using USART0_CLKDIV = RegisterNamed<"USART0_CLKDIV", USART0_CLKDIV_t>;
using USART0_RXDATA = DataRegisterNamed<"USART0_RXDATA", u8>;  // a read takes the byte
using USART0_TXDATA = DataRegisterNamed<"USART0_TXDATA", u8>;
using USART0_IF = RegisterNamed<"USART0_IF", USART0_IF_t, u8>;  // its low byte, all it needs
using USART0_IEN = RegisterNamed<"USART0_IEN", USART0_IEN_t>;
using USART0_ROUTEPEN = RegisterNamed<"USART0_ROUTEPEN", USART0_ROUTEPEN_t>;

}  // namespace efr32mg12p
