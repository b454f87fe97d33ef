// Console on USART0: the port itself, decimal and hexadecimal numbers, lines.
//
// Every routine reaches the device only through WriteChar and ReadChar, and
// holds no state between calls.
#include "console/terminal.hpp"

#include "chip/efr32mg12p.hpp"

using namespace efr32mg12p;

namespace {

constexpr unsigned CR = 13;
constexpr unsigned LF = 10;

constexpr bool is_line_end(unsigned c) { return c == CR || c == LF; }

constexpr bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

constexpr bool is_lower_hex_letter(unsigned c) { return c >= 'a' && c <= 'f'; }

// ASCII upper and lower case differ in bit 5 alone: 'A'..'F' become 'a'..'f',
// and no byte outside those two ranges lands in 'a'..'f'.
constexpr unsigned lower_case(unsigned c) { return c | 0x20; }

// The largest magnitude ReadInt takes.
constexpr unsigned largest_entry = 2147483647;

// 0..9, then A..F: one addition of one of two offsets.
constexpr unsigned digit_char(unsigned digit) { return digit + (digit < 10 ? '0' : 'A' - 10); }

// One writer for decimal and hexadecimal: the digits of value in base, most
// significant first. `place` is the least place value the leading digit may
// have: 1 for no leading zeros, 16 to the 7th for eight hexadecimal digits.
// WriteDec and WriteHex share its code section, so their tail calls to it
// take 16-bit branches: a branch to another section takes a 32-bit one.
[[gnu::section(".text.digits")]] void write_digits(unsigned value, unsigned base, unsigned place)
{
    // Up to the leading digit's place, which gives the leading digit too;
    // place * base never exceeds value, so never overflows.
    unsigned digit;
    while ((digit = value / place) >= base) {
        place *= base;
    }
    for (;;) {
        WriteChar(static_cast<unsigned char>(digit_char(digit)));
        if (place < base) {
            break;  // the units digit: nothing is left to divide
        }
        value -= digit * place;
        place /= base;
        digit = value / place;
    }
}

}  // namespace

extern "C" {

// ---- Port -----------------------------------------------------------------

void Terminal_setup()
{
    CMU_HFPERCLKEN0::set_bits<CMU_HFPERCLKEN0_t::USART0>();
    CMU_HFBUSCLKEN0::set_bits<CMU_HFBUSCLKEN0_t::GPIO>();
    USART0_CLKDIV::write<USART0_CLKDIV_t::DIV_115200_AT_19MHZ>();
    USART0_ROUTEPEN::write<USART0_ROUTEPEN_t::RXPEN | USART0_ROUTEPEN_t::TXPEN>();
    GPIO_PA_MODEL::set_bits<GPIO_PA_MODEL_t::MODE0_PUSHPULL | GPIO_PA_MODEL_t::MODE1_INPUT>();
    // Receiver and transmitter go on only once divider, route and pins are set.
    USART0_CMD::write<USART0_CMD_t::RXEN | USART0_CMD_t::TXEN>();
    USART0_IEN::write<USART0_IEN_t::RXDATAV>();
}

void WriteChar(unsigned char c)
{
    USART0_IF::wait_until<USART0_IF_t::TXBL>();
    USART0_TXDATA::write(c);
}

unsigned ReadChar()
{
    USART0_IF::wait_until<USART0_IF_t::RXDATAV>();
    const u8 c = USART0_RXDATA::read();
    // The echo waits for room like any byte sent, so that a byte typed
    // while a prompt is still going out keeps its echo.
    if (!is_line_end(c)) {
        USART0_IF::wait_until<USART0_IF_t::TXBL>();
        USART0_TXDATA::write(c);
    }
    return c;
}

void NewLine()
{
    WriteChar(CR);
    WriteChar(LF);
}

void WriteString(const char* s)
{
    for (; *s != 0; ++s) {
        WriteChar(static_cast<unsigned char>(*s));
    }
}

// ---- Decimal --------------------------------------------------------------

[[gnu::section(".text.digits")]] void WriteDec(unsigned value) { write_digits(value, 10, 1); }

void WriteInt(int value)
{
    if (value < 0) {
        WriteChar('-');
        WriteDec(0u - static_cast<unsigned>(value));  // -2147483648 gives 2147483648
    } else {
        WriteDec(static_cast<unsigned>(value));
    }
}

int ReadInt()
{
    unsigned value = 0;
    bool negative = false;
    for (;;) {
        const unsigned c = ReadChar();
        if (is_digit(c)) {
            const unsigned digit = c - '0';
            // A digit that would take the value past the largest entry is
            // dropped. Below a tenth of it every digit fits; at a tenth, only
            // digits up to its last one. No division, and nothing overflows.
            if (value < largest_entry / 10 || (value == largest_entry / 10 && digit <= largest_entry % 10)) {
                value = value * 10 + digit;
            }
        } else if (is_line_end(c)) {
            break;
        } else if (c == '-') {
            negative = true;
        }  // anything else is ignored
    }
    NewLine();
    const int number = static_cast<int>(value);
    return negative ? -number : number;
}

// ---- Hexadecimal and lines ------------------------------------------------
//
// Nothing in this image calls these; the library offers them all the same
// (the linker script keeps them).

// Always eight digits: the leading one has the place value 16 to the 7th.
[[gnu::section(".text.digits")]] void WriteHex(unsigned value) { write_digits(value, 16, 0x10000000); }

unsigned ReadHex()
{
    unsigned value = 0;
    unsigned digits = 0;
    for (;;) {
        const unsigned c = ReadChar();
        if (c == CR) {
            break;
        }
        if (digits == 8) {
            continue;  // eight digits taken: only a CR ends the entry, all else is discarded
        }
        if (c == LF) {
            break;
        }
        unsigned digit;
        if (is_digit(c)) {
            digit = c - '0';
        } else if (is_lower_hex_letter(lower_case(c))) {
            digit = lower_case(c) - 'a' + 10;
        } else {
            continue;  // not a digit: ignored
        }
        value = value << 4 | digit;
        ++digits;
    }
    NewLine();
    return value;
}

void ReadString(char* buffer, unsigned limit)
{
    // With limit 0 nothing is received: only the NUL is stored.
    unsigned count = 0;
    while (count < limit) {
        const unsigned c = ReadChar();
        if (is_line_end(c)) {
            break;
        }
        buffer[count++] = static_cast<char>(c);
    }
    NewLine();
    buffer[count] = 0;
}

}  // extern "C"
