/*
 * Keeps the enabled, pending and active state of the exceptions with their priorities, and decides
 * which one may preempt. Setters that affect pending or enabled state go through change(), which
 * keeps a running count, so that the search for the most urgent exception can stop at once when
 * nothing is due. Priorities compare as signed numbers, lower being more urgent, with the fixed
 * ones below the configurable range. The caller passes in the mask registers and reports entry and
 * return through activate() and deactivate().
 */
#include "efr32sim/core/exception_model.hpp"

#include <algorithm>

namespace efr32 {

std::string exception_name(unsigned n) {
    switch (n) {
        case exception::RESET: return "Reset";
        case exception::NMI: return "NMI";
        case exception::HARDFAULT: return "HardFault";
        case exception::MEMMANAGE: return "MemManage";
        case exception::BUSFAULT: return "BusFault";
        case exception::USAGEFAULT: return "UsageFault";
        case exception::SVCALL: return "SVCall";
        case exception::DEBUGMONITOR: return "DebugMonitor";
        case exception::PENDSV: return "PendSV";
        case exception::SYSTICK: return "SysTick";
        default: break;
    }
    if (n >= exception::FIRST_IRQ) return "IRQ " + std::to_string(n - exception::FIRST_IRQ);
    return "exception " + std::to_string(n);
}

ExceptionModel::ExceptionModel(unsigned irqs, unsigned priority_bits)
    : irqs_(irqs),
      priority_bits_(priority_bits),
      implemented_(static_cast<uint8_t>(0xFF00u >> priority_bits)),
      enabled_(count()),
      pend_(count()),
      active_(count()),
      lines_(irqs),
      priority_(count()) {
    reset();
}

// The interrupt lines are left alone, since they are input levels: a line still high keeps its
// interrupt pending, though disabled, after the reset.
void ExceptionModel::reset() {
    std::fill(enabled_.begin(), enabled_.end(), false);
    std::fill(pend_.begin(), pend_.end(), false);
    std::fill(active_.begin(), active_.end(), false);
    std::fill(priority_.begin(), priority_.end(), uint8_t{0});
    prigroup_ = 0;
    vtor = 0;
    ccr = CCR_STKALIGN;
    scr = cfsr = hfsr = mmfar = bfar = cpacr = fpcar = fpdscr = 0;
    fpccr = FPCCR_ASPEN | FPCCR_LSPEN;
    event_register = false;
    // The fills above bypass change(), so the count has to be rebuilt.
    recount();
}

bool ExceptionModel::enabled(unsigned n) const {
    if (!in_range(n)) return false;
    switch (n) {
        case exception::MEMMANAGE:
        case exception::BUSFAULT:
        case exception::USAGEFAULT: return enabled_[n];
        // System exceptions other than the three configurable faults count as enabled whatever
        // their flag says.
        default: return n < exception::FIRST_IRQ || enabled_[n];
    }
}

bool ExceptionModel::pending(unsigned n) const {
    if (!in_range(n)) return false;
    // A high line pends its interrupt only while that interrupt is inactive, whereas a latched
    // pend also holds during its own handler.
    return pend_[n] || (n >= exception::FIRST_IRQ && lines_[n - exception::FIRST_IRQ] && !active_[n]);
}

// Applies a change to exception n, keeping the count of pending and enabled
// ones, and the event register that SEVONPEND sets when n becomes pending.
template <class F>
void ExceptionModel::change(unsigned n, F&& apply) {
    const bool was_pending = pending(n);
    const bool before = was_pending && enabled(n);
    apply();
    const bool now_pending = pending(n);
    const bool after = now_pending && enabled(n);
    // Only a transition moves the count, so pending an exception twice counts it once.
    if (before != after) pending_enabled_ += after ? 1 : -1;
    // Enablement is not tested here: a disabled interrupt that becomes pending sets the event too.
    if (now_pending && !was_pending && (scr & SCR_SEVONPEND) != 0) event_register = true;
}

void ExceptionModel::set_enabled(unsigned n, bool on) {
    if (in_range(n)) change(n, [&] { enabled_[n] = on; });
}

void ExceptionModel::set_pending(unsigned n) {
    if (in_range(n)) change(n, [&] { pend_[n] = true; });
}

void ExceptionModel::clear_pending(unsigned n) {
    if (in_range(n)) change(n, [&] { pend_[n] = false; });
}

void ExceptionModel::set_line(unsigned irq, bool high) {
    // An unchanged level is ignored; irq counts from 0, without the system exceptions.
    if (irq >= irqs_ || lines_[irq] == high) return;
    change(exception::FIRST_IRQ + irq, [&] { lines_[irq] = high; });
}

// Both flags change in one step, so the count drops at most once. A line that stays high does not
// pend again until deactivation.
void ExceptionModel::activate(unsigned n) {
    if (in_range(n)) change(n, [&] {
            active_[n] = true;
            pend_[n] = false;
        });
}

void ExceptionModel::deactivate(unsigned n) {
    // If the line is still high, the interrupt becomes pending again here, and change() counts it.
    if (in_range(n)) change(n, [&] { active_[n] = false; });
}

bool ExceptionModel::others_active(unsigned n) const {
    for (unsigned i = 1; i < count(); ++i)
        if (i != n && active_[i]) return true;
    return false;
}

unsigned ExceptionModel::active_count() const {
    return static_cast<unsigned>(std::count(active_.begin(), active_.end(), true));
}

void ExceptionModel::set_priority_field(unsigned n, uint8_t value) {
    // Reset, NMI and HardFault keep their fixed priorities. Unimplemented low bits read back as
    // zero: with 3 bits, 0xFF is stored as 0xE0.
    if (in_range(n) && n > exception::HARDFAULT) priority_[n] = value & implemented_;
}

int ExceptionModel::priority(unsigned n) const {
    switch (n) {
        case exception::RESET: return RESET_PRIORITY;
        case exception::NMI: return NMI_PRIORITY;
        case exception::HARDFAULT: return HARDFAULT_PRIORITY;
        default: return in_range(n) ? priority_[n] : THREAD_PRIORITY;
    }
}

// PRIGROUP p splits a priority byte into the group priority, bits 7 to p + 1,
// and the subpriority below.
static int group_of(int priority, unsigned prigroup) {
    // Masking a negative fixed priority would make it non-negative and lose its precedence.
    if (priority < 0) return priority;
    // With PRIGROUP 5 the mask is 0xC0, so 0x60 falls in group 0x40; with PRIGROUP 7 it is 0,
    // putting all configurable priorities in one group.
    return priority & static_cast<int>((0xFFu << (prigroup + 1)) & 0xFF);
}

int ExceptionModel::group_priority(unsigned n) const { return group_of(priority(n), prigroup_); }

int ExceptionModel::execution_priority(const PriorityMasks& masks) const {
    int highest = THREAD_PRIORITY;
    for (unsigned n = 1; n < count(); ++n)
        if (active_[n]) highest = std::min(highest, group_priority(n));
    int boost = THREAD_PRIORITY;
    // A BASEPRI of zero in its implemented bits masks nothing, rather than acting as priority 0.
    if ((masks.basepri & implemented_) != 0) boost = group_of(masks.basepri & implemented_, prigroup_);
    if (masks.primask) boost = std::min(boost, 0);
    if (masks.faultmask) boost = -1;
    // Masks can only raise urgency: an active group of 0x40 with BASEPRI 0x80 still gives 0x40.
    return std::min(highest, boost);
}

std::optional<unsigned> ExceptionModel::highest_pending() const {
    if (pending_enabled_ == 0) return std::nullopt;
    std::optional<unsigned> best;
    // The strict comparison over ascending numbers gives a tie to the lower exception number.
    for (unsigned n = 1; n < count(); ++n)
        if (pending(n) && enabled(n) && (!best || priority(n) < priority(*best))) best = n;
    return best;
}

std::optional<unsigned> ExceptionModel::to_take(const PriorityMasks& masks) const {
    const std::optional<unsigned> n = highest_pending();
    // Subpriority orders the pending ones, but only the group priority preempts: at PRIGROUP 5 a
    // pending 0x40 does not interrupt an active 0x60. Testing the best candidate is enough, as no
    // other has a more urgent group.
    if (n && group_priority(*n) < execution_priority(masks)) return n;
    return std::nullopt;
}

bool ExceptionModel::irq_pending() const {
    // Disabled interrupts count here, so the running count cannot answer this.
    for (unsigned n = exception::FIRST_IRQ; n < count(); ++n)
        if (pending(n)) return true;
    return false;
}

void ExceptionModel::recount() {
    pending_enabled_ = 0;
    for (unsigned n = 1; n < count(); ++n)
        if (pending(n) && enabled(n)) ++pending_enabled_;
}

}  // namespace efr32
