// What the user images leave in RAM, laid out once for the images and for the
// tests that read it back (from the simulator, or from QEMU through GDB).
// Plain 32-bit words only, so both sides see the same layout.
#pragma once

namespace user_image {

using u32 = __UINT32_TYPE__;

// ---- tasks: two threads on PSP, switched by PendSV ------------------------

inline constexpr u32 TASK_ROUNDS = 40;
inline constexpr u32 TASK_STEPS = 2000;  // per round: long enough for SysTick to cut in

// One round of a task's work: a sum the compiler keeps in registers, so a
// switch that loses a register shows in the result.
constexpr u32 task_round(u32 sum, u32 task)
{
    for (u32 i = 0; i < TASK_STEPS; ++i) {
        sum = sum * 1664525u + 1013904223u + task + (i ^ (sum >> 7));
    }
    return sum;
}

constexpr u32 task_expected_sum(u32 task)
{
    u32 sum = task;
    for (u32 r = 0; r < TASK_ROUNDS; ++r) {
        sum = task_round(sum, task);
    }
    return sum;
}

struct TasksResult {
    u32 rounds[2];
    u32 sums[2];
    u32 control[2];          // CONTROL as each task saw it
    u32 stack_faults[2];     // rounds in which a task's SP was outside its own stack
    u32 order_faults;        // a yield that did not hand over to the other task
    u32 switches;            // PendSV entries
    u32 ticks;               // SysTick entries
    u32 exc_return;          // LR in PendSV
    u32 msp_before;          // MSP as main left it, and as PendSV found it
    u32 msp_in_pendsv;
};

// ---- faults: each configurable fault caught and stepped over -------------

enum FaultCase : u32 {
    FAULT_UDF,             // udf, UsageFault enabled
    FAULT_DIVBYZERO,       // udiv by 0 with DIV_0_TRP
    FAULT_UNALIGNED,       // ldr from an odd address with UNALIGN_TRP
    FAULT_INVSTATE,        // blx to an even address
    FAULT_BUS_PRECISE,     // ldr from nothing, BusFault enabled
    FAULT_SVC,             // svc #42
    FAULT_NOCP,            // an FP instruction with the FPU off in CPACR
    FAULT_UDF_FORCED,      // udf with UsageFault disabled: HardFault
    FAULT_DIV_FORCED,      // udiv by 0, UsageFault disabled
    FAULT_BUS_FORCED,      // ldr from nothing, BusFault disabled
    FAULT_CASES
};

// An address that nothing answers, on this chip and on QEMU's mps2-an386.
inline constexpr u32 NOTHING_THERE = 0x30000000;

struct FaultRecord {
    u32 exception;    // IPSR in the handler
    u32 cfsr;         // as the handler found them
    u32 hfsr;
    u32 bfar;
    u32 stacked_pc;   // in the frame
    u32 expected_pc;  // the faulting instruction (svc: the one after it)
    u32 cfsr_after;   // read again in thread mode, after the handler's write-1-to-clear
    u32 hfsr_after;
    u32 resumed;      // thread mode went on past the faulting instruction
    u32 svc_number;   // the handler's reading of the svc's immediate
};

struct FaultsResult {
    FaultRecord cases[FAULT_CASES];
    u32 handled;  // handler entries in all
};

// ---- fpu: lazy FP stacking across an exception ---------------------------

inline constexpr u32 FP_THREAD_FPSCR = 0x00C00000;  // RMode: round towards zero
inline constexpr u32 fp_pattern(u32 i) { return 0x40000000u + (i << 20) + i; }
inline constexpr u32 fp_handler_pattern(u32 i) { return 0xC1000000u + (i << 16); }

inline constexpr u32 FP_LOOP_STEPS = 20000;

// Thread mode's FP loop: multiples of 0.25 that stay exact in single precision.
constexpr u32 fp_loop_expected()
{
    u32 quarters = 0;
    for (u32 i = 0; i < FP_LOOP_STEPS; ++i) quarters += i & 0xFF;
    return quarters;  // the float sum times 4
}

struct FpuResult {
    u32 exc_return;       // LR in the handler
    u32 fpccr_entry;      // LSPACT set: the FP state is owed, not yet stacked
    u32 fpccr_after;      // LSPACT clear once the handler ran an FP instruction
    u32 fpcar;            // where S0 of the frame is
    u32 handler_fpscr;    // FPSCR inside the handler: FPDSCR's value
    u32 stacked_s[16];    // S0..S15 in the frame after the lazy store
    u32 stacked_fpscr;
    u32 thread_s[16];     // S0..S15 in thread mode after the return
    u32 thread_fpscr;
    u32 control_thread;   // CONTROL in thread mode, FP in use
    u32 control_handler;  // CONTROL inside the handler, before its first FP instruction
    u32 handler_result;   // bits of the handler's own FP result
    u32 loop_quarters;    // thread's FP loop, preempted by SysTick that uses FP too
    u32 ticks;
    u32 tick_float_bits;  // SysTick's own float, 1.5 per tick
};

// ---- vtor: the vector table moved to RAM --------------------------------

inline constexpr u32 VTOR_IRQ = 3;  // a device interrupt pended by software

struct VtorResult {
    u32 vtor_reset;     // VTOR as main found it (the start-up's table)
    u32 vtor_ram;       // VTOR after the move
    u32 table_address;  // the RAM table
    u32 flash_svc;      // SVCall entries through the original handler
    u32 ram_svc;        // through the handler installed at run time
    u32 ram_irq;        // the device interrupt, installed at run time
    u32 sequence;       // which handler ran, in order, 4 bits each (1 flash, 2 RAM svc, 3 RAM irq)
};

// ---- reset: SYSRESETREQ keeps RAM ---------------------------------------

inline constexpr u32 RESET_MAGIC = 0x5EB00715;
inline constexpr u32 RESET_BOOTS = 3;

struct ResetResult {
    u32 magic;      // written on the first boot
    u32 boots;      // counted in RAM that no start-up touches
    u32 data_ok;    // per boot, a bit: .data held its initial value
    u32 bss_ok;     // per boot, a bit: .bss was zero
};

// ---- console: interrupt-driven USART0 ------------------------------------

struct ConsoleResult {
    u32 rx_interrupts;
    u32 tx_interrupts;
    u32 ticks;
    u32 sleeps;      // wfi executed
    u32 lines;       // lines echoed
    u32 overruns;    // bytes the receive ring had no room for
};

}  // namespace user_image
