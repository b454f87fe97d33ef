// Console on USART0: the port itself, decimal and hexadecimal numbers, lines.
//
// Every routine reaches the device only through WriteChar and ReadChar (and
// send, the transmit half they share). The routines are leaves or call only
// each other; they keep their working values in registers and hold no state
// between calls.

// Protected rather than default visibility: the assembler may then reach a
// routine of this file with a 16-bit branch, which it never does for a name
// that the link could bind elsewhere.
#pragma GCC visibility push(protected)
#include "console/terminal.hpp"
#pragma GCC visibility pop

#include "app/efr32mg12p.hpp"

using namespace efr32mg12p;

namespace {

constexpr unsigned CR = 13;
constexpr unsigned LF = 10;

constexpr bool is_line_end(unsigned c) { return c == CR || c == LF; }

}  // namespace

extern "C" {

// ---- Port -----------------------------------------------------------------

void Terminal_setup()
{
    const CMU_WINDOW cmu;
    CMU_HFPERCLKEN0::set_bits(CMU_HFPERCLKEN0_t::USART0, cmu);
    CMU_HFBUSCLKEN0::set_bits(CMU_HFBUSCLKEN0_t::GPIO, cmu);
    const GPIO_WINDOW gpio;
    const USART0_WINDOW usart{gpio};
    USART0_CLKDIV::write(USART0_CLKDIV_t::DIV_115200_AT_19MHZ, usart);
    USART0_ROUTEPEN::write(USART0_ROUTEPEN_t::RXPEN | USART0_ROUTEPEN_t::TXPEN, usart);
    GPIO_PA_MODEL::set_bits(GPIO_PA_MODEL_t::MODE0_PUSHPULL | GPIO_PA_MODEL_t::MODE1_INPUT, gpio);
    // Receiver and transmitter go on only once divider, route and pins are set.
    USART0_CMD::write(USART0_CMD_t::RXEN | USART0_CMD_t::TXEN, usart);
    USART0_IEN::write(USART0_IEN_t::RXDATAV, usart);
}

// The transmit half of WriteChar, which ReadChar's echo ends in as well:
// waits for room, hands the byte over and gives it back. It gets the window
// from its caller, so the echo sets up no base of its own.
[[gnu::noinline]] static unsigned send(unsigned c, USART0_DATA_WINDOW usart)
{
    USART0_IF::wait_until(USART0_IF_t::TXBL, usart);
    USART0_TXDATA::write(c, usart);
    return c;
}

void WriteChar(unsigned c)
{
    send(c, USART0_DATA_WINDOW{});
}

unsigned ReadChar()
{
    const USART0_DATA_WINDOW usart;
    USART0_IF::wait_until(USART0_IF_t::RXDATAV, usart);
    unsigned c = USART0_RXDATA::read(usart);
    // Bytes above CR, the usual case, skip the line-end test.
    if (c <= CR && is_line_end(c)) {
        return c;
    }
    // The echo waits for room like WriteChar, so a typed-ahead byte's echo is not lost.
    return send(c, usart);
}

// CR, then LF, each through WriteChar: WriteString's loop is the shared tail.
void NewLine()
{
    WriteString("\r\n");
}

void WriteString(const char* s)
{
    while (unsigned c = static_cast<unsigned char>(*s++)) {
        WriteChar(c);
    }
}

// ---- Numbers out ----------------------------------------------------------

// The digits of value in base 10 or 16, at least `width` of them (leading
// zeros make up the rest), digits above 9 as A..F, each through WriteChar.
// They come out least significant first; stacked downwards in the store,
// they are sent upwards, most significant first. No Word has more than ten
// decimal or eight hexadecimal digits.
[[gnu::noinline]] static void write_digits(unsigned value, unsigned base, unsigned width)
{
    u8 store[16];
    u8* const end = store + sizeof store;
    u8* first = end;
    do {
        unsigned digit = value % base;
        value /= base;
        if (digit > 9) {
            digit += 'A' - ('9' + 1);
        }
        *--first = static_cast<u8>('0' + digit);
    } while (value != 0 || first > end - width);
    do {
        WriteChar(*first);
    } while (++first != end);
}

void WriteDec(unsigned value)
{
    write_digits(value, 10, 1);
}

void WriteInt(int value)
{
    unsigned magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        WriteChar('-');
        magnitude = 0u - magnitude;  // -2147483648 becomes 2147483648
    }
    WriteDec(magnitude);
}

// Range rule: digit d joins the number while value * 10 + d <= 2147483647,
// otherwise it is dropped. value * 10 + d < 2^35 is exact in 64 bits, and
// fits when its bits 63..31 are all 0. The digit enters as a 64-bit number
// whose high word is digit >> 4: that is the digit itself for 0..9 and only
// makes ReadInt's no-digit marker larger, and unlike a high word of 0 it
// needs no register of its own across the calls of ReadChar.
[[gnu::always_inline]] static inline unsigned fold_digit(unsigned value, unsigned digit)
{
    unsigned long long wide_digit = static_cast<unsigned long long>(digit >> 4) << 32 | digit;
    unsigned long long next = static_cast<unsigned long long>(value) * 10 + wide_digit;
    unsigned high = static_cast<unsigned>(next >> 32);
    unsigned low = static_cast<unsigned>(next);
    return (high | (low >> 31)) == 0 ? low : value;
}

// A branch past the fold's store rather than a conditional one: a dropped
// digit, the usual case in a long entry, then costs one instruction, not two.
[[gnu::optimize("no-if-conversion,no-if-conversion2")]] int ReadInt()
{
    unsigned value = 0;  // stays within 0 .. 2147483647
    bool negative = false;
    // The fold comes first in the loop, so that a digit costs the loop a
    // single branch, the digit test at its end. Where there is no digit to
    // fold it folds one that never fits, which leaves the value as it is.
    unsigned digit = 0;
    for (;;) {
        value = fold_digit(value, digit);
        unsigned c = ReadChar();
        digit = c - '0';
        if (digit <= 9) {
            continue;
        }
        if (is_line_end(c)) {
            break;
        }
        if (c == '-') {
            negative = true;
        }
        digit = ~c;  // at least 2^32 - 256
    }
    NewLine();
    return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

// ---- Hexadecimal and lines ------------------------------------------------
//
// Nothing in this image calls these; the library offers them all the same
// (the linker script keeps them).

void WriteHex(unsigned value)
{
    write_digits(value, 16, 8);
}

// Jump threading would duplicate the loop head for the ignored-character path.
[[gnu::optimize("no-thread-jumps")]] unsigned ReadHex()
{
    unsigned value = 0;
    unsigned wanted = 8;  // digits still to take; at 0 only a CR ends the entry
    for (;;) {
        unsigned c = ReadChar();
        if (c == CR) {
            break;
        }
        if (wanted == 0) {
            continue;  // after the eighth digit everything else is discarded
        }
        if (c == LF) {
            break;
        }
        unsigned digit = c - '0';
        if (digit > 9) {
            // A..F and a..f lie 17..22 and 49..54 past '0'. Setting bit 5
            // folds the first range onto the second, and nothing else onto it.
            digit = (digit | 0x20) - ('a' - '0');
            if (digit > 5) {
                continue;
            }
            digit += 10;
        }
        value = value << 4 | digit;
        --wanted;
    }
    NewLine();
    return value;
}

void ReadString(char* buffer, unsigned limit)
{
    // With limit 0 the loop never runs: nothing is received, only the NUL stored.
    char* const end = buffer + limit;
    char* next = buffer;
    while (next != end) {
        unsigned c = ReadChar();
        if (is_line_end(c)) {
            break;
        }
        *next++ = static_cast<char>(c);
    }
    NewLine();
    *next = 0;
}

}  // extern "C"
