// SYSRESETREQ through AIRCR, and a boot counter that survives it: the
// counter lives in .noinit, which the start-up neither copies nor clears,
// while .data and .bss are made anew on every boot.
#include "user.hpp"

[[gnu::section(".noinit")]] ResetResult results;

namespace {

constexpr u32 DATA_VALUE = 0x1234ABCD;
volatile u32 initialised = DATA_VALUE;  // .data
volatile u32 zeroed;                    // .bss

[[noreturn]] void system_reset()
{
    const u32 prigroup = reg<"AIRCR">() & chip::bits("AIRCR", "PRIGROUP");
    reg<"AIRCR">() = AIRCR_KEY | prigroup | chip::bits("AIRCR", "SYSRESETREQ");
    barrier();
    for (;;) asm volatile("");  // the reset comes
}

}  // namespace

int main()
{
    if (results.magic != RESET_MAGIC) {  // power-on: RAM holds anything
        results = {};
        results.magic = RESET_MAGIC;
    }
    const u32 boot = results.boots++;
    if (initialised == DATA_VALUE) results.data_ok |= 1u << boot;
    if (zeroed == 0) results.bss_ok |= 1u << boot;
    // What the next boot's start-up must undo.
    initialised = 0;
    zeroed = ~0u;
    if (results.boots < RESET_BOOTS) system_reset();
    return 0;
}
