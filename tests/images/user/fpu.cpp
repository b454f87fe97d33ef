// The FPU across an exception, with lazy stacking (FPCCR.ASPEN and LSPEN as
// at reset): thread mode holds S0-S15 and FPSCR live and pends PendSV; the
// handler finds the FP state owed but not yet stacked (LSPACT), then runs FP
// code of its own, which stores the thread's S0-S15 and FPSCR into the
// space reserved in the frame; the return brings them back. Then a float
// loop in thread mode runs while SysTick, which uses the FPU too, cuts in.
#include "user.hpp"

FpuResult results;

namespace {

u32 thread_in[16];
volatile float tick_float;
volatile float handler_operand = 2.5f;
volatile u32 loop_steps = FP_LOOP_STEPS;  // read at run time: the loop is not folded away

[[gnu::noinline]] void handler_fp_work()
{
    // Overwrites every caller-saved FP register, as a handler may.
    u32 pattern[16];
    for (u32 i = 0; i < 16; ++i) pattern[i] = fp_handler_pattern(i);
    asm volatile("vldmia %0, {s0-s15}" ::"r"(pattern)
                 : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15",
                   "memory");
    asm volatile("vmrs %0, fpscr" : "=r"(results.handler_fpscr));
    const float r = handler_operand * 3.0f + 0.25f;
    results.handler_result = __builtin_bit_cast(u32, r);
}

}  // namespace

extern "C" {

// No FP instruction may run before FPCCR is read: the FP work is a call.
void PendSV_Handler()
{
    results.exc_return = reinterpret_cast<u32>(__builtin_return_address(0));
    results.control_handler = read_control();
    results.fpccr_entry = reg<"FPCCR">();
    results.fpcar = reg<"FPCAR">();
    handler_fp_work();
    results.fpccr_after = reg<"FPCCR">();
    const volatile u32* saved = reinterpret_cast<const volatile u32*>(results.fpcar);
    for (u32 i = 0; i < 16; ++i) results.stacked_s[i] = saved[i];
    results.stacked_fpscr = saved[16];
}

void SysTick_Handler()
{
    ++results.ticks;
    tick_float = tick_float + 1.5f;
}

}  // extern "C"

namespace {

// S0-S15 and FPSCR loaded, PendSV taken, S0-S15 and FPSCR read back, all in
// one asm statement so that nothing of the compiler's touches them between.
void fp_across_exception()
{
    for (u32 i = 0; i < 16; ++i) thread_in[i] = fp_pattern(i);
    u32 fpscr = FP_THREAD_FPSCR;
    asm volatile(
        "vldmia %[in], {s0-s15}\n\t"
        "vmsr fpscr, %[fpscr]\n\t"
        "str %[pend], [%[icsr]]\n\t"
        "dsb\n\t"
        "isb\n\t"
        "vstmia %[out], {s0-s15}\n\t"
        "vmrs %[fpscr], fpscr"
        : [fpscr] "+r"(fpscr)
        : [in] "r"(thread_in), [out] "r"(results.thread_s), [pend] "r"(chip::bits("ICSR", "PENDSVSET")),
          [icsr] "r"(&reg<"ICSR">())
        : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15",
          "memory");
    results.thread_fpscr = fpscr;
    results.control_thread = read_control();
    asm volatile("vmsr fpscr, %0" ::"r"(0u));
}

// A float sum that SysTick interrupts many times over.
void fp_loop()
{
    reg<"SYST_RVR">() = 3000 - 1;
    reg<"SYST_CVR">() = 0;
    reg<"SYST_CSR">() = chip::bits("SYST_CSR", "ENABLE") | chip::bits("SYST_CSR", "TICKINT") |
                        chip::bits("SYST_CSR", "CLKSOURCE");
    float sum = 0.0f;
    const u32 steps = loop_steps;
    for (u32 i = 0; i < steps; ++i) sum += static_cast<float>(i & 0xFF) * 0.25f;
    reg<"SYST_CSR">() = 0;
    results.loop_quarters = static_cast<u32>(sum * 4.0f);
    results.tick_float_bits = __builtin_bit_cast(u32, static_cast<float>(tick_float));
}

}  // namespace

int main()
{
    fp_across_exception();
    fp_loop();
    return 0;
}
