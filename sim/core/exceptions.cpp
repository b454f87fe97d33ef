// The Cortex-M4's exception rules (ARMv7-M B1.5): which exception is taken,
// escalation to HardFault and lock-up, entry on the stack of the mode
// interrupted, EXC_RETURN and its checks, tail-chaining. The state is the
// ExceptionModel's; the frames are ExceptionFrames'.
#include <unicorn/unicorn.h>

#include <string>

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/core/text.hpp"
#include "exception_frames.hpp"

namespace efr32 {
namespace {

constexpr uint32_t THUMB = 1u << 24;  // xPSR's T bit
constexpr uint32_t IPSR_MASK = 0x1FF;
constexpr uint32_t CONTROL_SPSEL = 1u << 1;
constexpr uint32_t CONTROL_FPCA = 1u << 2;
constexpr uint32_t CCR_NONBASETHRDENA = 1u << 0;

// EXC_RETURN: bit 4 clear for a frame with the FP context, bits 3:0 where to return.
constexpr uint32_t EXC_RETURN_BASIC_FRAME = 1u << 4;
constexpr uint32_t RETURN_TO_HANDLER = 0x1, RETURN_TO_THREAD_MSP = 0x9, RETURN_TO_THREAD_PSP = 0xD;

bool configurable_fault(unsigned n) { return n >= exception::MEMMANAGE && n <= exception::USAGEFAULT; }

uint32_t exc_return_for(bool from_thread, bool on_psp, bool fp_frame) {
    const uint32_t mode = !from_thread ? RETURN_TO_HANDLER : on_psp ? RETURN_TO_THREAD_PSP : RETURN_TO_THREAD_MSP;
    return 0xFFFFFFE0 | (fp_frame ? 0 : EXC_RETURN_BASIC_FRAME) | mode;
}

}  // namespace

// The FP context of a frame: s0-s15 and FPSCR (the 18th word is reserved).
constexpr unsigned FP_WORDS = 17;

bool Cpu::save_fp_context(uint32_t at) {
    uint32_t words[FP_WORDS];
    for (unsigned i = 0; i < 16; ++i) uc_reg_read(uc_, UC_ARM_REG_S0 + static_cast<int>(i), &words[i]);
    uc_reg_read(uc_, UC_ARM_REG_FPSCR, &words[16]);
    if (!write_memory(at, words, sizeof words)) return false;
    if (ram_writes_.tracking()) ram_writes_.record(at, sizeof words, reg(Reg::SP));
    return true;
}

bool Cpu::restore_fp_context(uint32_t at) {
    uint32_t words[FP_WORDS];
    if (!read_memory(at, words, sizeof words)) return false;
    for (unsigned i = 0; i < 16; ++i) uc_reg_write(uc_, UC_ARM_REG_S0 + static_cast<int>(i), &words[i]);
    uc_reg_write(uc_, UC_ARM_REG_FPSCR, &words[16]);
    return true;
}

void Cpu::before_fp_instruction(uint32_t) {
    // The lazily reserved frame is filled before the handler's first FP instruction changes the registers.
    if ((exceptions_.fpccr & ExceptionModel::FPCCR_LSPACT) != 0) {
        save_fp_context(exceptions_.fpcar);
        exceptions_.fpccr &= ~ExceptionModel::FPCCR_LSPACT;
    }
    if ((exceptions_.fpccr & ExceptionModel::FPCCR_ASPEN) != 0) set_reg(Reg::CONTROL, reg(Reg::CONTROL) | CONTROL_FPCA);
}

PriorityMasks Cpu::masks() const {
    return {(reg(Reg::PRIMASK) & 1) != 0, static_cast<uint8_t>(reg(Reg::BASEPRI)), (reg(Reg::FAULTMASK) & 1) != 0};
}

// A debugger or a harness may set IPSR (or start a routine in thread mode)
// behind the model's back: the exception IPSR names is active, and thread
// mode with NONBASETHRDENA clear has none active.
void Cpu::follow_ipsr() {
    const unsigned ipsr = active_exception();
    if (ipsr == 0 && (exceptions_.ccr & CCR_NONBASETHRDENA) == 0 && exceptions_.active_count() != 0) {
        for (unsigned n = 1; n < exceptions_.count(); ++n) exceptions_.deactivate(n);
    } else if (ipsr != 0 && !exceptions_.active(ipsr)) {
        exceptions_.activate(ipsr);
    }
}

std::optional<unsigned> Cpu::exception_due() {
    if (!exceptions_.anything_pending()) return std::nullopt;
    follow_ipsr();
    return exceptions_.to_take(masks());
}

// Kept asked for while one is due, so that a run ended before it was taken
// stops for it again.
bool Cpu::check_exceptions() {
    if (exception_due()) return true;
    attention_done(EXCEPTIONS);
    return false;
}

ExceptionOutcome Cpu::take_pending() {
    const std::optional<unsigned> n = exception_due();
    if (!n) return {};
    return enter_exception(*n, reg(Reg::PC));
}

// Why nothing can take a fault now: HardFault cannot preempt the execution priority.
static std::string lockup_cause(const ExceptionModel& m, bool svc) {
    const std::string what = svc ? "svc" : "a fault";
    if (m.active(exception::NMI)) return what + " inside the NMI handler";
    if (m.active(exception::HARDFAULT)) return what + " inside the HardFault handler";
    return what + " while FAULTMASK is set";
}

// A fault or svc that cannot be taken (disabled, or not above the execution
// priority) becomes a HardFault; none when not even that can be taken.
std::optional<unsigned> Cpu::escalated(unsigned number, std::string& why) {
    const int execution = exceptions_.execution_priority(masks());
    if (configurable_fault(number) || number == exception::SVCALL) {
        if (exceptions_.enabled(number) && exceptions_.group_priority(number) < execution) return number;
        exceptions_.hfsr |= fault_status::HFSR_FORCED;
        why = lockup_cause(exceptions_, number == exception::SVCALL);
        number = exception::HARDFAULT;
    }
    if (number == exception::HARDFAULT && ExceptionModel::HARDFAULT_PRIORITY >= execution) {
        if (why.empty()) why = lockup_cause(exceptions_, false);
        return std::nullopt;
    }
    return number;
}

ExceptionOutcome Cpu::take(unsigned number, uint32_t return_address) {
    std::string why;
    const std::optional<unsigned> n = escalated(number, why);
    if (!n) {
        ExceptionOutcome out;
        out.locked_up = true;
        out.number = exception::HARDFAULT;
        out.return_address = return_address;
        out.why = why;
        return out;
    }
    return enter_exception(*n, return_address);
}

ExceptionOutcome Cpu::raise_fault(const Fault& f) {
    follow_ipsr();
    unsigned n = exception::HARDFAULT;
    uint32_t bits = 0;
    switch (f.kind) {
        case FaultKind::UndefinedInstruction: n = exception::USAGEFAULT, bits = fault_status::UNDEFINSTR; break;
        case FaultKind::InvalidState: n = exception::USAGEFAULT, bits = fault_status::INVSTATE; break;
        case FaultKind::NoCoprocessor: n = exception::USAGEFAULT, bits = fault_status::NOCP; break;
        case FaultKind::DivideByZero: n = exception::USAGEFAULT, bits = fault_status::DIVBYZERO; break;
        case FaultKind::Unaligned: n = exception::USAGEFAULT, bits = fault_status::UNALIGNED; break;
        case FaultKind::ReadUnmapped:
        case FaultKind::WriteUnmapped:
        case FaultKind::FlashWrite:
            n = exception::BUSFAULT, bits = fault_status::PRECISERR | fault_status::BFARVALID;
            exceptions_.bfar = f.address;
            break;
        case FaultKind::FetchUnmapped: n = exception::BUSFAULT, bits = fault_status::IBUSERR; break;
        case FaultKind::Svc: n = exception::SVCALL; break;
        // bkpt with halting debug off and DebugMonitor disabled.
        case FaultKind::Breakpoint: exceptions_.hfsr |= fault_status::HFSR_DEBUGEVT; break;
        default: break;
    }
    exceptions_.cfsr |= bits;
    return take(n, f.pc);
}

ExceptionOutcome Cpu::raise(unsigned number, uint32_t cfsr_bits) {
    follow_ipsr();
    exceptions_.cfsr |= cfsr_bits;
    if (number != exception::NMI) return take(number, reg(Reg::PC));
    // NMI waits while an NMI is active.
    exceptions_.set_pending(number);
    exceptions_changed();
    return take_pending();
}

ExceptionOutcome Cpu::enter_exception(unsigned number, uint32_t return_address) {
    ExceptionOutcome out;
    out.number = number;
    out.return_address = return_address & ~1u;
    const bool from_thread = active_exception() == 0;
    const uint32_t control = reg(Reg::CONTROL);
    const bool on_psp = from_thread && (control & CONTROL_SPSEL) != 0;
    const ExceptionFrames::Shape shape{exceptions_.fpu_enabled() && (control & CONTROL_FPCA) != 0,
                                       (exceptions_.ccr & ExceptionModel::CCR_STKALIGN) != 0};
    const Reg stack = on_psp ? Reg::PSP : Reg::MSP;
    const uint32_t sp = reg(stack);
    ExceptionFrames frames(*this, ram_writes_);
    const bool stacked = frames.push(sp, return_address, shape, out.why);
    if (!stacked) {
        // A stacking BusFault (STKERR): taken in the place of `number`,
        // which stays pending, on no frame; HardFault or NMI cannot be preempted so.
        exceptions_.cfsr |= fault_status::STKERR;
        const int execution = exceptions_.execution_priority(masks());
        if (number == exception::HARDFAULT || number == exception::NMI || execution <= ExceptionModel::HARDFAULT_PRIORITY) {
            out.locked_up = true;
            return out;
        }
        exceptions_.set_pending(number);
        const bool bus = exceptions_.enabled(exception::BUSFAULT) &&
                         exceptions_.group_priority(exception::BUSFAULT) < std::min(execution, exceptions_.group_priority(number));
        if (!bus) exceptions_.hfsr |= fault_status::HFSR_FORCED;
        out.number = bus ? exception::BUSFAULT : exception::HARDFAULT;
    }
    const std::optional<uint32_t> handler = frames.handler(out.number, exceptions_.vtor, out.why);
    if (!handler) {
        out.locked_up = true;
        return out;
    }
    out.why.clear();
    const uint32_t frame = ExceptionFrames::place(sp, shape);
    if (stacked && shape.extended) reserve_fp_context(frame + ExceptionFrames::FP_OFFSET);
    set_reg(stack, frame);
    // SPSEL cleared while still in thread mode, so that Unicorn swaps the
    // banked stack pointers as the core does; then handler mode.
    set_reg(Reg::CONTROL, control & ~(CONTROL_SPSEL | CONTROL_FPCA));
    set_reg(Reg::XPSR, THUMB | out.number);
    set_reg(Reg::LR, exc_return_for(from_thread, on_psp, shape.extended));
    exceptions_.activate(out.number);
    exceptions_.event_register = true;
    set_reg(Reg::PC, *handler);
    return out;
}

// The fault an exception return raises (INVPC, UNSTKERR) is taken on the
// frame already there, with LR as it was: the returning exception is
// deactivated first, so the priority it held no longer counts.
ExceptionOutcome Cpu::fail_return(uint32_t exc_return, uint32_t at, unsigned returning, uint32_t cfsr,
                                  std::string what) {
    if (returning != 0) exceptions_.deactivate(returning);
    exceptions_.cfsr |= cfsr;
    ExceptionOutcome out;
    out.return_address = at;
    out.fault = std::move(what);
    const std::optional<unsigned> n =
        escalated(cfsr == fault_status::INVPC ? exception::USAGEFAULT : exception::BUSFAULT, out.why);
    if (!n) {
        out.locked_up = true;
        out.number = exception::HARDFAULT;
        return out;
    }
    out.why.clear();
    const std::optional<uint32_t> handler = ExceptionFrames(*this, ram_writes_).handler(*n, exceptions_.vtor, out.why);
    out.number = *n;
    if (!handler) {
        out.locked_up = true;
        return out;
    }
    set_reg(Reg::XPSR, THUMB | *n);
    set_reg(Reg::LR, exc_return);
    exceptions_.activate(*n);
    exceptions_.event_register = true;
    set_reg(Reg::PC, *handler);
    return out;
}

ExceptionOutcome Cpu::exception_return(uint32_t exc_return, uint32_t at) {
    follow_ipsr();
    const unsigned returning = active_exception();
    if (returning == 0) {
        // In thread mode it is a plain branch into the system region, which never executes.
        exceptions_.cfsr |= fault_status::IACCVIOL;
        ExceptionOutcome out = take(exception::MEMMANAGE, exc_return & ~1u);
        out.fault = "instruction fetch from " + hex32(exc_return & ~1u) + " (the system region never executes)";
        return out;
    }
    const uint32_t to = exc_return & 0xF;
    const unsigned nested = exceptions_.active_count();
    std::string bad;
    if (!exceptions_.active(returning))
        bad = "exception " + std::to_string(returning) + " is not active";
    else if ((exc_return | 0x1F) != 0xFFFFFFFF || (to != RETURN_TO_HANDLER && to != RETURN_TO_THREAD_MSP && to != RETURN_TO_THREAD_PSP))
        bad = "a reserved value";
    else if (to == RETURN_TO_HANDLER && nested == 1)
        bad = "a return to handler mode with no other exception active";
    else if (to != RETURN_TO_HANDLER && nested != 1 && (exceptions_.ccr & CCR_NONBASETHRDENA) == 0)
        bad = "a return to thread mode with other exceptions active (CCR.NONBASETHRDENA is clear)";
    if (!bad.empty())
        return fail_return(exc_return, at, returning, fault_status::INVPC,
                           "exception return with EXC_RETURN " + hex32(exc_return) + ": " + bad + " (INVPC)");

    const bool to_psp = to == RETURN_TO_THREAD_PSP;
    const bool extended = (exc_return & EXC_RETURN_BASIC_FRAME) == 0;
    const uint32_t frame = reg(to_psp ? Reg::PSP : Reg::MSP);
    exceptions_.deactivate(returning);
    const std::optional<ExceptionFrames::Popped> popped = ExceptionFrames(*this, ram_writes_).pop(frame, extended);
    if (!popped)
        return fail_return(exc_return, at, 0, fault_status::UNSTKERR,
                           "exception return: the frame at " + hex32(frame) + " on " + (to_psp ? "PSP" : "MSP") +
                               " cannot be read (UNSTKERR)");
    if (extended) unstack_fp_context(frame + ExceptionFrames::FP_OFFSET);
    // Thread mode first, on MSP, and then SPSEL, so that Unicorn swaps the banked stack pointers.
    set_reg(Reg::XPSR, popped->xpsr | THUMB);
    const uint32_t control = reg(Reg::CONTROL) & ~(CONTROL_SPSEL | CONTROL_FPCA);
    set_reg(Reg::CONTROL, control | (to_psp ? CONTROL_SPSEL : 0) | (extended ? CONTROL_FPCA : 0));
    set_reg(to_psp ? Reg::PSP : Reg::MSP, popped->sp);
    set_reg(Reg::PC, popped->pc);
    exceptions_.event_register = true;
    ExceptionOutcome out;
    out.returned = true;
    return tail_chain(out);
}

// With FPCCR.LSPEN the FP context's room is only reserved (FPCAR) and saved
// before the handler's first FP instruction; without, it is saved now.
void Cpu::reserve_fp_context(uint32_t at) {
    if ((exceptions_.fpccr & ExceptionModel::FPCCR_LSPEN) == 0) {
        save_fp_context(at);
        return;
    }
    exceptions_.fpcar = at;
    exceptions_.fpccr |= ExceptionModel::FPCCR_LSPACT;
}

// A context never saved is still in the registers.
void Cpu::unstack_fp_context(uint32_t at) {
    if ((exceptions_.fpccr & ExceptionModel::FPCCR_LSPACT) != 0) {
        exceptions_.fpccr &= ~ExceptionModel::FPCCR_LSPACT;
        return;
    }
    restore_fp_context(at);
}

// A pending exception that preempts the context returned to is entered at once.
ExceptionOutcome Cpu::tail_chain(ExceptionOutcome returned) {
    const std::optional<unsigned> n = exception_due();
    if (!n) return returned;
    ExceptionOutcome entered = enter_exception(*n, reg(Reg::PC));
    entered.returned = true;
    return entered;
}

}  // namespace efr32
