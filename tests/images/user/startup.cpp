// Start-up of the user images, in the usual style of this core: the vector
// table in its own section, and Reset_Handler, which copies .data, zeroes
// .bss, turns the FPU on when the image is built for it, points VTOR at the
// table and calls main. Handlers are weak: an image defines those it needs.
#include "user.hpp"

extern "C" {

// From the linker script.
extern u32 __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];
extern const char __stack_top[];
extern const u32 __vector_table[];

int main();
void Reset_Handler();
void Default_Handler();

#define WEAK_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))
WEAK_HANDLER(NMI_Handler);
WEAK_HANDLER(HardFault_Handler);
WEAK_HANDLER(MemManage_Handler);
WEAK_HANDLER(BusFault_Handler);
WEAK_HANDLER(UsageFault_Handler);
WEAK_HANDLER(SVC_Handler);
WEAK_HANDLER(DebugMon_Handler);
WEAK_HANDLER(PendSV_Handler);
WEAK_HANDLER(SysTick_Handler);
WEAK_HANDLER(USART0_RX_IRQHandler);
WEAK_HANDLER(USART0_TX_IRQHandler);
#undef WEAK_HANDLER

// The exception that reached no handler of the image's own.
volatile u32 unhandled_exception;

void Reset_Handler()
{
    for (u32 *from = __data_load, *to = __data_start; to < __data_end;) *to++ = *from++;
    for (u32* p = __bss_start; p < __bss_end;) *p++ = 0;
#if defined(__ARM_FP)
    // Full access to CP10 and CP11, before the first FP instruction.
    reg<"CPACR">() |= chip::bits("CPACR", "CP10") | chip::bits("CPACR", "CP11");
    barrier();
#endif
    reg<"VTOR">() = reinterpret_cast<u32>(__vector_table);
    barrier();
    main();
    done();
}

void Default_Handler()
{
    unhandled_exception = read_ipsr() & 0x1FF;
    for (;;) asm volatile("");
}

void done()
{
    for (;;) asm volatile("");
}

}  // extern "C"

namespace {

using Handler = void (*)();
constexpr unsigned vector_words = 16 + chip::DEVICE_INTERRUPTS;

struct VectorTable {
    const void* initial_sp;
    Handler handlers[vector_words - 1];
};

constexpr VectorTable make_vectors()
{
    VectorTable t{__stack_top, {}};
    for (Handler& h : t.handlers) h = Default_Handler;
    Handler* core = t.handlers - 1;  // so that core[n] is exception n
    core[1] = Reset_Handler;
    core[2] = NMI_Handler;
    core[3] = HardFault_Handler;
    core[4] = MemManage_Handler;
    core[5] = BusFault_Handler;
    core[6] = UsageFault_Handler;
    core[7] = core[8] = core[9] = core[10] = core[13] = nullptr;  // reserved
    core[11] = SVC_Handler;
    core[12] = DebugMon_Handler;
    core[14] = PendSV_Handler;
    core[15] = SysTick_Handler;
    core[16 + chip::IRQ_USART0_RX] = USART0_RX_IRQHandler;
    core[16 + chip::IRQ_USART0_TX] = USART0_TX_IRQHandler;
    return t;
}

}  // namespace

extern "C" [[gnu::section(".vectors"), gnu::used]] constinit const VectorTable __Vectors = make_vectors();
