// Two tasks on the process stack, switched by PendSV: each task yields by
// pending PendSV after every round of its work, and SysTick pends it too,
// so a switch also cuts into the middle of a round. PendSV saves r4-r11 on
// the outgoing task's PSP and loads the next task's; the hardware frame does
// the rest. main runs on MSP and never comes back.
#include "user.hpp"

TasksResult results;

namespace {

constexpr u32 STACK_WORDS = 256;
alignas(8) u32 stacks[2][STACK_WORDS];
u32* saved_psp[2];
u32 current;
bool finished[2];
volatile u32 seed[2] = {0, 1};  // read at run time, so that no work is folded away

void yield()
{
    // PendSV may be taken right after the store: whatever the task wrote
    // before it must be in memory by then.
    asm volatile("" ::: "memory");
    reg<"ICSR">() = chip::bits("ICSR", "PENDSVSET");
    barrier();
}

u32 read_sp()
{
    u32 sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

[[noreturn]] void run_task(u32 id)
{
    results.control[id] = read_control();
    u32 sum = seed[id];
    for (u32 round = 0; round < TASK_ROUNDS; ++round) {
        sum = task_round(sum, id);
        const u32 sp = read_sp();
        if (sp <= reinterpret_cast<u32>(stacks[id]) || sp > reinterpret_cast<u32>(stacks[id] + STACK_WORDS)) {
            ++results.stack_faults[id];
        }
        results.sums[id] = sum;
        results.rounds[id] = round + 1;
        // A yield while the other task lives is two switches: away and back.
        const u32 before = results.switches;
        yield();
        if (!finished[1 - id] && results.switches < before + 2) ++results.order_faults;
    }
    finished[id] = true;
    while (!finished[1 - id]) yield();
    reg<"SYST_CSR">() = 0;
    done();
}

[[noreturn]] void task0() { run_task(0); }
[[noreturn]] void task1() { run_task(1); }

// A task that has not run yet: r4-r11 as PendSV pops them, then the frame
// that the exception return unstacks, entering the task in Thumb state.
u32* initial_stack(u32 id, void (*entry)())
{
    u32* sp = stacks[id] + STACK_WORDS - 16;
    for (u32 i = 0; i < 16; ++i) sp[i] = 0;
    sp[8 + 6] = reinterpret_cast<u32>(entry);  // PC
    sp[8 + 7] = arch::XPSR_T;                  // xPSR
    return sp;
}

[[noreturn]] void start_first_task(u32* psp, void (*entry)())
{
    asm volatile("mrs %0, msp" : "=r"(results.msp_before));
    asm volatile(
        "msr psp, %0\n\t"
        "msr control, %1\n\t"
        "isb\n\t"
        "bx %2" ::"r"(psp),
        "r"(arch::CONTROL_SPSEL), "r"(entry));
    __builtin_unreachable();
}

}  // namespace

extern "C" {

// Called by PendSV with the outgoing task's saved stack; gives the next one's.
u32* switch_task(u32* psp, u32 exc_return, u32 msp)
{
    ++results.switches;
    results.exc_return = exc_return;
    results.msp_in_pendsv = msp;
    saved_psp[current] = psp;
    current = 1 - current;
    return saved_psp[current];
}

[[gnu::naked]] void PendSV_Handler()
{
    asm volatile(
        "mrs r0, psp\n\t"
        "stmdb r0!, {r4-r11}\n\t"
        "mov r1, lr\n\t"
        "mrs r2, msp\n\t"
        "push {r4, lr}\n\t"
        "bl switch_task\n\t"
        "pop {r4, lr}\n\t"
        "ldmia r0!, {r4-r11}\n\t"
        "msr psp, r0\n\t"
        "bx lr");
}

void SysTick_Handler()
{
    ++results.ticks;
    reg<"ICSR">() = chip::bits("ICSR", "PENDSVSET");
}

}  // extern "C"

int main()
{
    // PendSV below everything, so it switches only once no other handler runs.
    set_system_priority(14, 0xFF);
    set_system_priority(15, 0x80);
    saved_psp[1] = initial_stack(1, task1);
    reg<"SYST_RVR">() = 5000 - 1;
    reg<"SYST_CVR">() = 0;
    reg<"SYST_CSR">() = chip::bits("SYST_CSR", "ENABLE") | chip::bits("SYST_CSR", "TICKINT") |
                        chip::bits("SYST_CSR", "CLKSOURCE");
    start_first_task(stacks[0] + STACK_WORDS, task0);
}
