// The vector table copied to RAM and VTOR moved there, then handlers
// replaced at run time by writing the RAM table: SVCall, and a device
// interrupt pended by software through the NVIC.
#include "user.hpp"

VtorResult results;

namespace {

constexpr u32 TABLE_WORDS = 16 + chip::DEVICE_INTERRUPTS;
// VTOR needs the table aligned to its size rounded up to a power of two.
alignas(512) u32 ram_table[TABLE_WORDS];

void note(u32 which) { results.sequence = results.sequence << 4 | which; }

}  // namespace

extern "C" {

extern const u32 __vector_table[];

void SVC_Handler()
{
    ++results.flash_svc;
    note(1);
}

void ram_svc_handler()
{
    ++results.ram_svc;
    note(2);
}

void ram_irq_handler()
{
    ++results.ram_irq;
    note(3);
}

}  // extern "C"

int main()
{
    results.vtor_reset = reg<"VTOR">();
    asm volatile("svc #0" ::: "memory");  // the table in flash

    for (u32 i = 0; i < TABLE_WORDS; ++i) ram_table[i] = __vector_table[i];
    results.table_address = reinterpret_cast<u32>(ram_table);
    reg<"VTOR">() = reinterpret_cast<u32>(ram_table);
    barrier();
    results.vtor_ram = reg<"VTOR">();
    asm volatile("svc #0" ::: "memory");  // the copy: still the same handler

    ram_table[11] = reinterpret_cast<u32>(&ram_svc_handler);
    ram_table[16 + VTOR_IRQ] = reinterpret_cast<u32>(&ram_irq_handler);
    barrier();
    asm volatile("svc #0" ::: "memory");  // the handler put in at run time
    enable_irq(VTOR_IRQ);
    pend_irq(VTOR_IRQ);
    barrier();
    return 0;
}
