// The Cortex-M4's exception state as the architecture defines it (ARMv7-M
// B1.5, B3.2, B3.4): which exceptions are enabled, pending and active, their
// priorities, and what that makes the execution priority and the exception
// to take. It is the state behind the System Control Space's registers and
// knows nothing of Unicorn or of the chip's devices; the chip says how many
// device interrupts it has and how many priority bits it implements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace efr32 {

// Exception numbers (IPSR values).
namespace exception {
inline constexpr unsigned RESET = 1;
inline constexpr unsigned NMI = 2;
inline constexpr unsigned HARDFAULT = 3;
inline constexpr unsigned MEMMANAGE = 4;
inline constexpr unsigned BUSFAULT = 5;
inline constexpr unsigned USAGEFAULT = 6;
inline constexpr unsigned SVCALL = 11;
inline constexpr unsigned DEBUGMONITOR = 12;
inline constexpr unsigned PENDSV = 14;
inline constexpr unsigned SYSTICK = 15;
inline constexpr unsigned FIRST_IRQ = 16;  // device interrupt n is exception 16 + n
}  // namespace exception

// "HardFault", "SysTick", "IRQ 12", as the diagnostics name them.
std::string exception_name(unsigned n);

// Configurable Fault Status Register bits (MMFSR, BFSR, UFSR) and HardFault status.
namespace fault_status {
inline constexpr uint32_t IACCVIOL = 1u << 0;
inline constexpr uint32_t DACCVIOL = 1u << 1;
inline constexpr uint32_t MUNSTKERR = 1u << 3;
inline constexpr uint32_t MSTKERR = 1u << 4;
inline constexpr uint32_t MLSPERR = 1u << 5;
inline constexpr uint32_t MMARVALID = 1u << 7;
inline constexpr uint32_t IBUSERR = 1u << 8;
inline constexpr uint32_t PRECISERR = 1u << 9;
inline constexpr uint32_t IMPRECISERR = 1u << 10;
inline constexpr uint32_t UNSTKERR = 1u << 11;
inline constexpr uint32_t STKERR = 1u << 12;
inline constexpr uint32_t LSPERR = 1u << 13;
inline constexpr uint32_t BFARVALID = 1u << 15;
inline constexpr uint32_t UNDEFINSTR = 1u << 16;
inline constexpr uint32_t INVSTATE = 1u << 17;
inline constexpr uint32_t INVPC = 1u << 18;
inline constexpr uint32_t NOCP = 1u << 19;
inline constexpr uint32_t UNALIGNED = 1u << 24;
inline constexpr uint32_t DIVBYZERO = 1u << 25;

inline constexpr uint32_t HFSR_VECTTBL = 1u << 1;
inline constexpr uint32_t HFSR_FORCED = 1u << 30;
inline constexpr uint32_t HFSR_DEBUGEVT = 1u << 31;
}  // namespace fault_status

// The special-purpose registers that boost the execution priority.
struct PriorityMasks {
    bool primask = false;
    uint8_t basepri = 0;
    bool faultmask = false;
};

class ExceptionModel {
public:
    // Priorities of the exceptions whose priority is fixed.
    static constexpr int RESET_PRIORITY = -3;
    static constexpr int NMI_PRIORITY = -2;
    static constexpr int HARDFAULT_PRIORITY = -1;
    // The execution priority of thread mode with nothing boosting it.
    static constexpr int THREAD_PRIORITY = 256;

    ExceptionModel(unsigned irqs, unsigned priority_bits);

    unsigned irqs() const { return irqs_; }
    // Exception numbers run from 1 to count() - 1.
    unsigned count() const { return exception::FIRST_IRQ + irqs_; }
    unsigned priority_bits() const { return priority_bits_; }

    // Every exception inactive, not pending, disabled, at priority 0; lines kept as they are.
    void reset();

    // ---- Enabled, pending, active, by exception number ----

    // Device interrupts: NVIC_ISER; MemManage, BusFault, UsageFault: SHCSR's
    // enables; every other exception is always enabled.
    bool enabled(unsigned n) const;
    void set_enabled(unsigned n, bool on);
    // Pending: the pend bit, or for a device interrupt a line that is high
    // while the interrupt is not active (level-sensitive, as the NVIC is).
    bool pending(unsigned n) const;
    void set_pending(unsigned n);
    void clear_pending(unsigned n);  // a line still high pends it again
    // A device's interrupt line, by device interrupt number (0 to irqs() - 1).
    void set_line(unsigned irq, bool high);
    bool line(unsigned irq) const { return lines_[irq]; }
    bool active(unsigned n) const { return active_[n]; }
    // Exception entry: active, no longer pending (the pend bit cleared).
    void activate(unsigned n);
    // Exception return from n.
    void deactivate(unsigned n);
    // Active exceptions other than n: RETTOBASE is their absence.
    bool others_active(unsigned n) const;
    unsigned active_count() const;

    // ---- Priorities ----

    // The byte of NVIC_IPR or SHPR: the implemented (top) bits as written, the others zero.
    uint8_t priority_field(unsigned n) const { return priority_[n]; }
    void set_priority_field(unsigned n, uint8_t value);
    // Reset -3, NMI -2, HardFault -1, the others their field.
    int priority(unsigned n) const;
    // The priority with the subpriority bits that AIRCR.PRIGROUP gives masked off.
    int group_priority(unsigned n) const;
    unsigned prigroup() const { return prigroup_; }
    void set_prigroup(unsigned value) { prigroup_ = value & 7; }

    // The execution priority (B1.5.4): the highest group priority of the active
    // exceptions, boosted by PRIMASK (0), FAULTMASK (-1) and BASEPRI.
    int execution_priority(const PriorityMasks& masks) const;
    // The highest-priority pending and enabled exception (ICSR.VECTPENDING),
    // whatever the execution priority; ties go to the lower number.
    std::optional<unsigned> highest_pending() const;
    // The exception to take now: highest_pending() when its group priority is
    // higher (lower in value) than the execution priority.
    std::optional<unsigned> to_take(const PriorityMasks& masks) const;
    // Whether any pending, enabled exception could ever preempt, masks aside:
    // false lets the core run without looking at the masks.
    bool anything_pending() const { return pending_enabled_ != 0; }
    // Whether a device interrupt is pending (ICSR.ISRPENDING).
    bool irq_pending() const;

    // ---- The System Control Block's state beside the exceptions ----
    uint32_t vtor = 0;
    uint32_t ccr = 0x00000200;  // STKALIGN
    uint32_t scr = 0;
    uint32_t cfsr = 0;
    uint32_t hfsr = 0;
    uint32_t mmfar = 0;
    uint32_t bfar = 0;
    uint32_t cpacr = 0;
    uint32_t fpccr = 0xC0000000;  // ASPEN, LSPEN
    uint32_t fpcar = 0;
    uint32_t fpdscr = 0;
    bool event_register = false;  // set by sev, an exception entry or return, SEVONPEND

    static constexpr uint32_t CCR_UNALIGN_TRP = 1u << 3;
    static constexpr uint32_t CCR_DIV_0_TRP = 1u << 4;
    static constexpr uint32_t CCR_STKALIGN = 1u << 9;
    static constexpr uint32_t SCR_SLEEPONEXIT = 1u << 1;
    static constexpr uint32_t SCR_SEVONPEND = 1u << 4;
    static constexpr uint32_t FPCCR_LSPACT = 1u << 0;
    static constexpr uint32_t FPCCR_LSPEN = 1u << 30;
    static constexpr uint32_t FPCCR_ASPEN = 1u << 31;
    // Full access to CP10 and CP11, the FPU.
    bool fpu_enabled() const { return ((cpacr >> 20) & 0xF) != 0; }

private:
    bool in_range(unsigned n) const { return n >= 1 && n < count(); }
    template <class F>
    void change(unsigned n, F&& apply);
    void recount();

    unsigned irqs_;
    unsigned priority_bits_;
    uint8_t implemented_;  // the priority byte's implemented bits
    unsigned prigroup_ = 0;
    std::vector<bool> enabled_, pend_, active_, lines_;
    std::vector<uint8_t> priority_;
    unsigned pending_enabled_ = 0;  // pending and enabled exceptions
};

}  // namespace efr32
