// The calculator: ask for two numbers, print their greatest common divisor,
// and start over, for ever.
#include "console/terminal.hpp"

// Plain symbol names (not mangled), so the image's symbol table reads like the dialogue.
static const char prompt1[] __asm__("prompt1") = "Enter 1st number: ";
static const char prompt2[] __asm__("prompt2") = "Enter 2nd number: ";
static const char prompt3[] __asm__("prompt3") = "GCD = ";

// Euclid by remainder. y is tested before every division, so GCD(a, 0) = a,
// GCD(0, 0) = 0, and for x < y the first step merely swaps the two.
// Kept out of line, its own routine.
[[gnu::noinline, gnu::noclone]] static unsigned GCD(unsigned x, unsigned y) __asm__("GCD");
static unsigned GCD(unsigned x, unsigned y)
{
    while (y != 0) {
        unsigned r = x % y;
        x = y;
        y = r;
    }
    return x;
}

// Magnitude of an entry, so that signs do not change the divisor: -12 and 18 give 6.
static unsigned magnitude(int n)
{
    return n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
}

// One entry of the dialogue: its prompt, then the number typed, as a magnitude.
// Out of line, since the dialogue asks twice. Its frame fits the stack budget
// of 40 bytes: main, ask, ReadInt and WriteString (behind NewLine) take 8,
// 8, 16 and 8.
[[gnu::noinline]] static unsigned ask(const char* prompt) __asm__("ask");
static unsigned ask(const char* prompt)
{
    WriteString(prompt);
    return magnitude(ReadInt());
}

// The prompt addresses are cheaper loaded where they are used than held in
// registers across the whole loop.
[[noreturn, gnu::optimize("no-move-loop-invariants")]] int main()
{
    Terminal_setup();
    for (;;) {
        unsigned first = ask(prompt1);
        unsigned second = ask(prompt2);
        unsigned result = GCD(second, first);
        WriteString(prompt3);
        WriteInt(static_cast<int>(result));
        NewLine();  // ends the result's line
        NewLine();  // and leaves an empty one before the next cycle
    }
}
