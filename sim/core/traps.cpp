// The faults of a Cortex-M4 that Unicorn 2.0.1 does not raise: an FP
// instruction while CPACR keeps the FPU off (NOCP), a division by zero under
// CCR.DIV_0_TRP, unaligned accesses (always for the multiple, dual and
// exclusive ones, for any halfword or word one under CCR.UNALIGN_TRP). The
// block decoder hooks only the instructions that the controls of the moment
// can make fault, and the hook stops the run before one that does: its PC,
// registers, memory and the count are as before it.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32 {

namespace {

constexpr uint32_t CONTROL_FPCA = 1u << 2;

}  // namespace

Cpu::TrapControls Cpu::trap_controls() const {
    const ExceptionModel& m = exceptions_;
    TrapControls c;
    c.fpu = m.fpu_enabled();
    // With the FPU on, an FP instruction needs a look only while a lazily
    // reserved frame waits, or before the first one of a context (FPCA clear).
    c.fp = !m.fpu_enabled() || (m.fpccr & ExceptionModel::FPCCR_LSPACT) != 0 || (reg(Reg::CONTROL) & CONTROL_FPCA) == 0;
    c.divide = (m.ccr & ExceptionModel::CCR_DIV_0_TRP) != 0;
    c.unaligned = (m.ccr & ExceptionModel::CCR_UNALIGN_TRP) != 0;
    return c;
}

unsigned Cpu::looked_at() const {
    return thumb::TRAP_UNALIGNED | (controls_.fp ? thumb::TRAP_FP : 0u) | (controls_.divide ? thumb::TRAP_DIVIDE : 0u) |
           (controls_.unaligned ? thumb::TRAP_UNALIGNED_TRP : 0u);
}

bool Cpu::hooks_trap(unsigned trap) const {
    if ((trap & looked_at()) == 0) return false;
    // A code hook's stop inside an IT block waits for the next hooked
    // instruction: there only the FP look, which stops nothing, is hooked.
    return (trap & IN_IT) == 0 || ((trap & thumb::TRAP_FP) != 0 && controls_.fpu);
}

void Cpu::system_control_changed() {
    if (trap_controls() == controls_) return;
    if (!in_run_) return sync_trap_controls();
    // From an SCS write inside a block: the next block takes the slow path,
    // which ends the pass there, and the next pass hooks anew.
    controls_changed_ = true;
    for (auto& r : regions_) forget_blocks(*r);
    forget_indices();
}

// At the start of each pass: the controls as the firmware, the SCS or a test left them.
void Cpu::sync_trap_controls() {
    const TrapControls now = trap_controls();
    if (now == controls_ && !controls_changed_) return;
    controls_changed_ = false;
    // The CCR's bits change once at start-up, if ever: all code is decoded
    // anew. FP looks come and go with exceptions: only FP code is.
    if (now.divide != controls_.divide || now.unaligned != controls_.unaligned)
        forget_all_code();
    else if (now.fp != controls_.fp || now.fpu != controls_.fpu)
        forget_fp_code();
    controls_ = now;
}

void Cpu::forget_all_code() {
    for (auto& r : regions_) {
        forget_blocks(*r);
        if (r->code_lo < r->code_hi) uc_ctl_remove_cache(uc_, r->base + r->code_lo, uint64_t{r->base} + r->code_hi);
    }
    unhook_code(0, UINT32_MAX);
    forget_indices();
    fp_blocks_.clear();
    fp_insns_.clear();
    trap_exits_.clear();
}

void Cpu::forget_fp_code() {
    // Every block holding an FP instruction goes, so the hooks of those instructions may.
    for (uint32_t a : fp_insns_)
        if (const auto it = code_hooks_.find(a); it != code_hooks_.end()) {
            uc_hook_del(uc_, it->second);
            code_hooks_.erase(it);
        }
    std::erase_if(trap_exits_, [this](uint32_t a) { return fp_insns_.count(a) != 0; });
    count_.keep_block();
    for (const auto& [address, size] : fp_blocks_) {
        if (Region* r = region_of(address)) r->blocks[(address - r->base) / 2] = {};
        uc_ctl_remove_cache(uc_, address, uint64_t{address} + size);
    }
    forget_indices();
    fp_blocks_.clear();
    fp_insns_.clear();
}

bool Cpu::note_traps(uint32_t address, uint32_t size, const std::vector<TrapInsn>& traps) {
    bool added = false;
    for (const TrapInsn& t : traps) {
        if ((t.trap & thumb::TRAP_FP) != 0) {
            fp_blocks_[address] = size;
            fp_insns_.insert(t.address);
        }
        if ((t.trap & looked_at()) == 0 || hooks_trap(t.trap) || trap_exit_at(t.address)) continue;
        trap_exits_.insert(std::upper_bound(trap_exits_.begin(), trap_exits_.end(), t.address), t.address);
        added = true;
    }
    return added;
}

void Cpu::on_trap_insn(uint32_t address) {
    if (const uint8_t* p = host_pointer(address, 2); p != nullptr && hooks_access(thumb::halfword(p))) on_memory_insn(address);
    const Fault f = look_before(address);
    if (f.kind == FaultKind::None) return;
    // A code hook's stop takes effect before its instruction (outside IT blocks, where none stops).
    pending_fault_ = f;
    why_ = Stop::Fault;
    trap_stop_ = address;
    uc_emu_stop(uc_);
}

Fault Cpu::look_before(uint32_t address) {
    const uint8_t* p = host_pointer(address, 2);
    if (p == nullptr) return {};
    const uint16_t first = thumb::halfword(p);
    uint32_t insn = first;
    if (thumb::is_wide(first) && host_pointer(address, 4) != nullptr) insn |= uint32_t{thumb::halfword(p + 2)} << 16;
    const unsigned trap = thumb::trap_class(insn);
    if (trap == thumb::TRAP_FP && exceptions_.fpu_enabled()) {
        before_fp_instruction(address);
        return {};
    }
    return trap_at(address, insn, trap);
}

Fault Cpu::trap_in_it(uint32_t pc) {
    // ITSTATE: xPSR bits 15-10 and 26-25; the instruction's condition is its top half.
    const uint32_t xpsr = reg(Reg::XPSR);
    const unsigned it = (xpsr >> 8 & 0xFC) | (xpsr >> 25 & 3);
    if ((it & 0xF) != 0 && !thumb::condition_passed(it >> 4, xpsr >> 28)) return {};
    return look_before(pc);
}

// The run stopped at a candidate inside an IT block: its fault, or on past it.
std::optional<Stop> Cpu::past_trap_exit(uint32_t pc) {
    if (const Fault f = trap_in_it(pc); f.kind != FaultKind::None) {
        pending_fault_ = f;
        return Stop::Fault;
    }
    if (count_.total() >= count_.limit()) return Stop::Budget;
    // One step with the exit lifted; the next pass puts it back.
    const bool requested = stop_requested();
    const RunResult r = step_once();
    if (requested) request_stop();
    if (r.stop == Stop::Step) return std::nullopt;
    pending_fault_ = r.fault;
    return r.stop;
}

// The fault the instruction at `address` takes as the registers are now, if any.
Fault Cpu::trap_at(uint32_t address, uint32_t insn, unsigned trap) {
    Fault f;
    f.pc = address;
    const uint32_t ccr = exceptions_.ccr;
    const auto regs = [this](unsigned n) { return reg(static_cast<Reg>(n)); };
    switch (trap) {
        case thumb::TRAP_FP: f.kind = FaultKind::NoCoprocessor; break;
        case thumb::TRAP_DIVIDE:
            if ((ccr & ExceptionModel::CCR_DIV_0_TRP) != 0 && regs(thumb::divisor(insn)) == 0) f.kind = FaultKind::DivideByZero;
            break;
        case thumb::TRAP_UNALIGNED_TRP:
            if ((ccr & ExceptionModel::CCR_UNALIGN_TRP) == 0) break;
            [[fallthrough]];
        case thumb::TRAP_UNALIGNED: {
            const thumb::AccessRange r = thumb::access_range(insn, regs);
            if (!r.valid || thumb::aligned(r.lo, r.hi, trap)) break;
            f.kind = FaultKind::Unaligned;
            f.address = r.lo;
            f.size = r.hi - r.lo;
            break;
        }
        default: break;
    }
    return f;
}

}  // namespace efr32
