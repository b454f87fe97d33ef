// Each configurable fault, caught by a handler that reads CFSR, HFSR and
// BFAR, records them, clears them (write 1 to clear) and steps over the
// faulting instruction by moving the stacked PC, so that the thread goes on.
// First with UsageFault and BusFault enabled in SHCSR, then without, when
// the same faults escalate to HardFault with HFSR.FORCED.
#include "user.hpp"

FaultsResult results;

namespace {

volatile u32 current_case;
volatile u32 zero = 0;
alignas(4) volatile unsigned char words[8];

// A Thumb instruction is 32 bits when its first halfword starts 0b11101,
// 0b11110 or 0b11111.
u32 instruction_size(u32 pc)
{
    const u32 first = *reinterpret_cast<const volatile unsigned short*>(pc);
    return (first >> 11) >= 0x1D ? 4 : 2;
}

}  // namespace

extern "C" {

// The faulting instructions, by label, so the handler's stacked PC can be
// checked against them.
extern const char at_udf[], at_udf_forced[], at_div[], at_div_forced[], at_unaligned[];
extern const char at_bus[], at_bus_forced[], at_svc_return[], at_fp[];

void record_fault(u32* frame)
{
    FaultRecord& r = results.cases[current_case];
    r.exception = read_ipsr() & 0x1FF;
    r.cfsr = reg<"CFSR">();
    r.hfsr = reg<"HFSR">();
    r.bfar = reg<"BFAR">();
    r.stacked_pc = frame[6];
    ++results.handled;
    reg<"CFSR">() = r.cfsr;
    reg<"HFSR">() = r.hfsr;
    if (r.exception == 11) {  // SVCall: PC is past the svc already; its immediate is the low byte
        r.svc_number = *reinterpret_cast<const volatile unsigned short*>(frame[6] - 2) & 0xFF;
    } else if (r.cfsr & arch::CFSR_INVSTATE) {
        // The branch left Thumb state: go back to after the branch, in Thumb state.
        frame[6] = frame[5] & ~1u;
        frame[7] |= arch::XPSR_T;
    } else {
        frame[6] += instruction_size(frame[6]);
    }
}

// Every fault handler is the same: the frame is on the stack that
// EXC_RETURN names, and record_fault returns through EXC_RETURN.
#define FAULT_HANDLER(name)                \
    [[gnu::naked]] void name()             \
    {                                      \
        asm volatile("tst lr, #4\n\t"      \
                     "ite eq\n\t"          \
                     "mrseq r0, msp\n\t"   \
                     "mrsne r0, psp\n\t"   \
                     "b record_fault");    \
    }
FAULT_HANDLER(HardFault_Handler)
FAULT_HANDLER(BusFault_Handler)
FAULT_HANDLER(UsageFault_Handler)
FAULT_HANDLER(SVC_Handler)
#undef FAULT_HANDLER

}  // extern "C"

namespace {

[[gnu::noinline]] void udf() { asm volatile(".global at_udf\nat_udf: udf #0"); }
[[gnu::noinline]] void udf_forced() { asm volatile(".global at_udf_forced\nat_udf_forced: udf #1"); }

[[gnu::noinline]] void divide()
{
    u32 q;
    asm volatile(".global at_div\nat_div: udiv %0, %1, %2" : "=r"(q) : "r"(1), "r"(zero));
}

[[gnu::noinline]] void divide_forced()
{
    u32 q;
    asm volatile(".global at_div_forced\nat_div_forced: udiv %0, %1, %2" : "=r"(q) : "r"(1), "r"(zero));
}

[[gnu::noinline]] void unaligned()
{
    u32 v;
    asm volatile(".global at_unaligned\nat_unaligned: ldr %0, [%1]" : "=r"(v) : "r"(&words[1]));
}

// Never run in Thumb state: the branch below reaches it in ARM state.
[[gnu::noinline]] void invstate_target() { asm volatile("nop"); }

// A branch that clears the Thumb bit: the fault comes at its target.
[[gnu::noinline]] void invstate()
{
    const u32 target = reinterpret_cast<u32>(&invstate_target) & ~1u;
    results.cases[FAULT_INVSTATE].expected_pc = target;
    asm volatile("blx %0" ::"r"(target) : "lr", "memory");
}

[[gnu::noinline]] void bus()
{
    u32 v;
    asm volatile(".global at_bus\nat_bus: ldr %0, [%1]" : "=r"(v) : "r"(NOTHING_THERE));
}

[[gnu::noinline]] void bus_forced()
{
    u32 v;
    asm volatile(".global at_bus_forced\nat_bus_forced: ldr %0, [%1]" : "=r"(v) : "r"(NOTHING_THERE));
}

// vmov.f32 s0, s1, written as its encoding: this image is built without
// the FPU, and CPACR leaves it off.
[[gnu::noinline]] void fp_instruction() { asm volatile(".global at_fp\nat_fp: .inst.w 0xeeb00a60"); }

[[gnu::noinline]] void svc() { asm volatile("svc #42\n.global at_svc_return\nat_svc_return:"); }

void run(FaultCase c, void (*provoke)(), const char* expected_pc)
{
    current_case = c;
    if (expected_pc != nullptr) results.cases[c].expected_pc = reinterpret_cast<u32>(expected_pc);
    provoke();
    FaultRecord& r = results.cases[c];
    r.cfsr_after = reg<"CFSR">();
    r.hfsr_after = reg<"HFSR">();
    r.resumed = 1;
}

}  // namespace

int main()
{
    reg<"CCR">() |= chip::bits("CCR", "DIV_0_TRP") | chip::bits("CCR", "UNALIGN_TRP");
    const u32 enables = chip::bits("SHCSR", "USGFAULTENA") | chip::bits("SHCSR", "BUSFAULTENA");
    reg<"SHCSR">() |= enables;
    barrier();
    run(FAULT_UDF, udf, at_udf);
    run(FAULT_DIVBYZERO, divide, at_div);
    run(FAULT_UNALIGNED, unaligned, at_unaligned);
    run(FAULT_INVSTATE, invstate, nullptr);
    run(FAULT_BUS_PRECISE, bus, at_bus);
    run(FAULT_SVC, svc, at_svc_return);
    run(FAULT_NOCP, fp_instruction, at_fp);

    reg<"SHCSR">() &= ~enables;
    barrier();
    run(FAULT_UDF_FORCED, udf_forced, at_udf_forced);
    run(FAULT_DIV_FORCED, divide_forced, at_div_forced);
    run(FAULT_BUS_FORCED, bus_forced, at_bus_forced);
    return 0;
}
