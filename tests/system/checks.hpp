// What the user images must leave in RAM, checked the same way whichever
// machine ran them: the simulator, or QEMU's mps2-an386 as a second opinion.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "efr32sim/core/exception_model.hpp"
#include "results.hpp"

namespace user_checks {

using namespace user_image;

namespace status = efr32::fault_status;
namespace exception = efr32::exception;
using Scb = efr32::ExceptionModel;

// EXC_RETURN values: bit 3 set returns to thread mode, bit 2 picks PSP over MSP, and bit 4 clear
// means a frame with floating-point state. So 0x...FD is a basic frame on PSP, and 0x...E9 an
// extended one on MSP.
constexpr u32 RETURN_THREAD_PSP = 0xFFFFFFFD;
constexpr u32 RETURN_THREAD_MSP_FP = 0xFFFFFFE9;
constexpr u32 CONTROL_SPSEL = 1u << 1;
constexpr u32 CONTROL_FPCA = 1u << 2;

inline void expect_tasks(const TasksResult& r)
{
    for (u32 task = 0; task < 2; ++task) {
        SCOPED_TRACE("task " + std::to_string(task));
        EXPECT_EQ(r.rounds[task], TASK_ROUNDS);
        EXPECT_EQ(r.sums[task], task_expected_sum(task)) << "a switch lost or swapped a register";
        // Compared whole, so FPCA and the unprivileged bit must be clear as well.
        EXPECT_EQ(r.control[task], CONTROL_SPSEL) << "threads run on PSP";
        EXPECT_EQ(r.stack_faults[task], 0u) << "SP outside the task's own stack";
    }
    EXPECT_EQ(r.order_faults, 0u) << "a yield that did not reach the other task and come back";
    // A lower bound only: both tasks' rounds need this many, and further switches are accepted.
    EXPECT_GE(r.switches, 2 * TASK_ROUNDS);
    EXPECT_GT(r.ticks, 0u);
    EXPECT_EQ(r.exc_return, RETURN_THREAD_PSP);
    EXPECT_EQ(r.msp_in_pendsv, r.msp_before) << "a frame went onto MSP";
}

// `exception` is the number of the handler that ran, while `cfsr` and `hfsr` are complete register
// values, so an extra status bit fails too.
struct FaultExpectation {
    FaultCase which;
    const char* name;
    u32 exception;
    u32 cfsr;
    u32 hfsr;
};

// A fault whose own handler is disabled escalates to HardFault: HFSR shows FORCED while CFSR still
// names the original cause.
constexpr u32 FORCED = status::HFSR_FORCED;
constexpr u32 PRECISE = status::PRECISERR | status::BFARVALID;

// Rows find their record through `which`, not by position. The svc row is no fault, so it expects
// both status registers to be zero.
inline constexpr FaultExpectation FAULT_EXPECTATIONS[] = {
    {FAULT_UDF, "udf", exception::USAGEFAULT, status::UNDEFINSTR, 0},
    {FAULT_DIVBYZERO, "udiv by 0", exception::USAGEFAULT, status::DIVBYZERO, 0},
    {FAULT_UNALIGNED, "unaligned ldr", exception::USAGEFAULT, status::UNALIGNED, 0},
    {FAULT_INVSTATE, "blx to ARM state", exception::USAGEFAULT, status::INVSTATE, 0},
    {FAULT_BUS_PRECISE, "ldr from nothing", exception::BUSFAULT, PRECISE, 0},
    {FAULT_SVC, "svc #42", exception::SVCALL, 0, 0},
    {FAULT_NOCP, "FP instruction, FPU off", exception::USAGEFAULT, status::NOCP, 0},
    {FAULT_UDF_FORCED, "udf, UsageFault off", exception::HARDFAULT, status::UNDEFINSTR, FORCED},
    {FAULT_DIV_FORCED, "udiv by 0, UsageFault off", exception::HARDFAULT, status::DIVBYZERO, FORCED},
    {FAULT_BUS_FORCED, "ldr from nothing, BusFault off", exception::HARDFAULT, PRECISE, FORCED},
};

inline void expect_fault(const FaultRecord& r, const FaultExpectation& e)
{
    SCOPED_TRACE(e.name);
    EXPECT_EQ(r.exception, e.exception);
    EXPECT_EQ(r.cfsr, e.cfsr);
    EXPECT_EQ(r.hfsr, e.hfsr);
    // BFAR holds a meaningful address only while BFARVALID is set, so the other rows leave it
    // unchecked.
    if (e.cfsr & status::BFARVALID) {
        EXPECT_EQ(r.bfar, NOTHING_THERE);
    }
    if (e.which == FAULT_SVC) {
        EXPECT_EQ(r.svc_number, 42u);
    }
    // The right address depends on the case: an svc stacks the address of the instruction after
    // it, a udf its own. Each record therefore carries its expected_pc.
    EXPECT_EQ(r.stacked_pc, r.expected_pc);
    EXPECT_EQ(r.cfsr_after, 0u) << "CFSR is write-1-to-clear";
    EXPECT_EQ(r.hfsr_after, 0u) << "HFSR is write-1-to-clear";
    EXPECT_EQ(r.resumed, 1u) << "the thread did not go on past the faulting instruction";
}

inline void expect_faults(const FaultsResult& r)
{
    for (const FaultExpectation& e : FAULT_EXPECTATIONS) expect_fault(r.cases[e.which], e);
    // The total catches what the single records cannot, such as a handler that ran once too often.
    EXPECT_EQ(r.handled, static_cast<u32>(FAULT_CASES));
}

inline void expect_fpu(const FpuResult& r)
{
    EXPECT_EQ(r.exc_return, RETURN_THREAD_MSP_FP) << "an extended frame, for thread mode on MSP";
    // With both bits set, entry only reserves room for the FP registers and sets LSPACT. The
    // handler's first FP instruction does the saving and clears it, which the next two checks
    // follow.
    EXPECT_EQ(r.fpccr_entry & (Scb::FPCCR_ASPEN | Scb::FPCCR_LSPEN), Scb::FPCCR_ASPEN | Scb::FPCCR_LSPEN);
    EXPECT_NE(r.fpccr_entry & Scb::FPCCR_LSPACT, 0u) << "the FP state is owed on entry";
    EXPECT_EQ(r.fpccr_after & Scb::FPCCR_LSPACT, 0u) << "the handler's FP instruction stacked it";
    EXPECT_EQ(r.fpcar % 8, 0u);
    EXPECT_EQ(r.handler_fpscr, 0u) << "a handler starts with FPDSCR's FPSCR";
    // S0 to S15 are the registers an extended frame holds. Checking both the frame and the thread
    // tells a bad save from a bad restore.
    for (u32 i = 0; i < 16; ++i) {
        SCOPED_TRACE("S" + std::to_string(i));
        EXPECT_EQ(r.stacked_s[i], fp_pattern(i)) << "in the frame";
        EXPECT_EQ(r.thread_s[i], fp_pattern(i)) << "after the return";
    }
    EXPECT_EQ(r.stacked_fpscr, FP_THREAD_FPSCR);
    EXPECT_EQ(r.thread_fpscr, FP_THREAD_FPSCR);
    EXPECT_NE(r.control_thread & CONTROL_FPCA, 0u);
    EXPECT_EQ(r.control_handler & CONTROL_FPCA, 0u) << "exception entry clears FPCA";
    // Bits are compared, with no tolerance, because 7.75 is exact in binary.
    EXPECT_EQ(r.handler_result, std::bit_cast<u32>(7.75f));
    EXPECT_EQ(r.loop_quarters, fp_loop_expected());
    EXPECT_GT(r.ticks, 0u);
    // Also exact for modest counts: 4 ticks must give precisely 6.0.
    EXPECT_EQ(r.tick_float_bits, std::bit_cast<u32>(1.5f * static_cast<float>(r.ticks)));
}

inline void expect_vtor(const VtorResult& r)
{
    EXPECT_EQ(r.vtor_reset, 0u);
    EXPECT_EQ(r.vtor_ram, r.table_address);
    // VTOR needs a table aligned to its size rounded up to a power of two; 512 bytes hold 128
    // vectors of four bytes.
    EXPECT_EQ(r.table_address % 512, 0u);
    EXPECT_EQ(r.flash_svc, 2u) << "the copied table keeps the original handler";
    EXPECT_EQ(r.ram_svc, 1u);
    EXPECT_EQ(r.ram_irq, 1u);
    EXPECT_EQ(r.sequence, 0x1123u);
}

inline void expect_reset(const ResetResult& r)
{
    EXPECT_EQ(r.magic, RESET_MAGIC);
    EXPECT_EQ(r.boots, RESET_BOOTS) << "the counter in .noinit survives SYSRESETREQ";
    // One bit for each boot: three boots would need 0b111, so a single bad boot leaves a gap that
    // shows which it was.
    EXPECT_EQ(r.data_ok, (1u << RESET_BOOTS) - 1) << "every boot copies .data";
    EXPECT_EQ(r.bss_ok, (1u << RESET_BOOTS) - 1) << "every boot zeroes .bss";
}

}  // namespace user_checks
