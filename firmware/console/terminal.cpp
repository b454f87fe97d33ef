// Console on USART0: the port itself, decimal and hexadecimal numbers, lines.
//
// Every routine reaches the device only through WriteChar and ReadChar.
// The routines are leaves or call only each other; they keep their working
// values in registers and hold no state between calls.
#include "console/terminal.hpp"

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
    CMU_HFPERCLKEN0::set_bits(CMU_HFPERCLKEN0_t::USART0);
    CMU_HFBUSCLKEN0::set_bits(CMU_HFBUSCLKEN0_t::GPIO);
    USART0_CLKDIV::write(USART0_CLKDIV_t::DIV_115200_AT_19MHZ);
    USART0_ROUTEPEN::write(USART0_ROUTEPEN_t::RXPEN | USART0_ROUTEPEN_t::TXPEN);
    GPIO_PA_MODEL::set_bits(GPIO_PA_MODEL_t::MODE0_PUSHPULL | GPIO_PA_MODEL_t::MODE1_INPUT);
    // Receiver and transmitter go on only once divider, route and pins are set.
    USART0_CMD::write(USART0_CMD_t::RXEN | USART0_CMD_t::TXEN);
    USART0_IEN::write(USART0_IEN_t::RXDATAV);
}

void WriteChar(unsigned c)
{
    USART0_IF::wait_until(USART0_IF_t::TXBL);
    USART0_TXDATA::write(c);
}

unsigned ReadChar()
{
    USART0_IF::wait_until(USART0_IF_t::RXDATAV);
    unsigned c = USART0_RXDATA::read();
    // Bytes above CR, the usual case, skip the line-end test.
    if (c <= CR && is_line_end(c)) {
        return c;
    }
    // The echo waits for room like WriteChar, so a typed-ahead byte's echo is not lost.
    USART0_IF::wait_until(USART0_IF_t::TXBL);
    USART0_TXDATA::write(c);
    return c;
}

void WriteString(const char* s)
{
    while (unsigned c = static_cast<unsigned char>(*s++)) {
        WriteChar(c);
    }
}

// CR, then LF, each through WriteChar: WriteString's loop is the shared tail.
void NewLine()
{
    WriteString("\r\n");
}

// ---- Decimal --------------------------------------------------------------

void WriteDec(unsigned value)
{
    // Digits come out least significant first. Stacked downwards from the top
    // of the store and sent upwards, they leave most significant first.
    // 4294967295 has ten digits; a 16-byte store keeps the frame a single push.
    u8 store[16];
    unsigned top = sizeof store;
    do {
        store[--top] = static_cast<u8>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    do {
        WriteChar(store[top]);
    } while (++top != sizeof store);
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

namespace {

// Range rule: digit d joins the number while value * 10 + d <= 2147483647,
// otherwise it is dropped. value * 10 + d < 2^35 is exact in 64 bits, and
// fits when its bits 63..31 are all 0.
[[gnu::always_inline]] inline unsigned fold_digit(unsigned value, unsigned digit)
{
    unsigned long long next = static_cast<unsigned long long>(value) * 10 + digit;
    unsigned high = static_cast<unsigned>(next >> 32);
    unsigned low = static_cast<unsigned>(next);
    return (high | (low >> 31)) == 0 ? low : value;
}

}  // namespace

int ReadInt()
{
    unsigned value = 0;  // stays within 0 .. 2147483647
    int sign = 1;        // -1 once a minus sign has been seen
    for (;;) {
        unsigned c = ReadChar();
        unsigned digit = c - '0';
        if (digit > 9) {
            if (is_line_end(c)) {
                break;
            }
            if (c == '-') {
                sign = -1;
            }
            continue;
        }
        // A run of digits stays in this inner loop: its one branch back is
        // the digit test itself, the shortest path per typed digit.
        do {
            value = fold_digit(value, digit);
            c = ReadChar();
            digit = c - '0';
        } while (digit <= 9);
        // The character that ended the run is one of the others.
        if (is_line_end(c)) {
            break;
        }
        if (c == '-') {
            sign = -1;
        }
    }
    NewLine();
    return static_cast<int>(value) * sign;
}

// ---- Hexadecimal and lines ------------------------------------------------
//
// Nothing in this image calls these; the library offers them all the same
// (the linker script keeps them).

void WriteHex(unsigned value)
{
    unsigned groups = 8;
    do {
        unsigned group = value >> 28;
        value <<= 4;
        WriteChar(group + (group < 10 ? '0' : 'A' - 10));
    } while (--groups != 0);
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
            // Setting bit 5 folds A..F onto a..f and nothing else into that range.
            digit = (c | 0x20) - 'a';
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
