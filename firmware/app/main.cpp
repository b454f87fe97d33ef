// The calculator: ask for two numbers, print their greatest common divisor,
// and start over, for ever.
#include "console/terminal.hpp"

// Plain symbol names, so that the image's symbols read like the dialogue.
extern "C" {

static const char prompt1[] __asm__("prompt1") = "Enter 1st number: ";
static const char prompt2[] __asm__("prompt2") = "Enter 2nd number: ";
static const char prompt3[] __asm__("prompt3") = "GCD = ";

// Euclid by remainder. y is tested before every division, so GCD(a, 0) = a,
// GCD(0, 0) = 0, and for x < y the first step merely swaps the two.
// A routine of its own, not folded into main.
[[gnu::noinline]] static unsigned GCD(unsigned x, unsigned y)
{
    while (y != 0) {
        const unsigned r = x % y;
        x = y;
        y = r;
    }
    return x;
}

}  // extern "C"

// The size of a number without its sign: -12 and 18 have the divisor 6.
static unsigned magnitude(int n)
{
    return n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
}

[[noreturn]] int main()
{
    Terminal_setup();
    for (;;) {
        WriteString(prompt1);
        const int first = ReadInt();
        WriteString(prompt2);
        const int second = ReadInt();
        const unsigned result = GCD(magnitude(second), magnitude(first));
        WriteString(prompt3);
        WriteInt(static_cast<int>(result));
        NewLine();  // ends the result's line
        NewLine();  // and leaves an empty one before the next cycle
    }
}
