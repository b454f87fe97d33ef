/*
 * Models a down-counting timer without ticking it: a base cycle and the value held then are enough
 * to work out any later value. Register accesses first bring that base up to the present with
 * advance_to, which also records a pass through zero, and only then change state. Changes that
 * move the next zero end with timing_changed.
 */
#include "efr32sim/board/systick.hpp"

#include <utility>

namespace efr32 {

void SysTick::reset() {
    enabled_ = tickint_ = countflag_ = false;
    reload_ = 0;
    base_cycle_ = ctx_.now();
    base_value_ = 0;
}

uint32_t SysTick::value_at(uint64_t cycle) const {
    if (cycle <= base_cycle_) return base_value_;
    const uint64_t counts = cycle - base_cycle_;
    if (counts <= base_value_) return base_value_ - static_cast<uint32_t>(counts);
    if (reload_ == 0) return 0;  // a reload of 0 stops the counter at 0
    const uint64_t since_zero = counts - base_value_;
    // Leaving 0 takes one count to load the reload, so the period is reload + 1. With reload 3,
    // counts 1 to 4 past zero give 3, 2, 1, 0.
    return reload_ - static_cast<uint32_t>((since_zero - 1) % (uint64_t{reload_} + 1));
}

uint64_t SysTick::next_event() const {
    if (!enabled_) return NEVER;
    if (base_value_ != 0) return base_cycle_ + base_value_;
    return reload_ == 0 ? NEVER : base_cycle_ + 1 + reload_;
}

void SysTick::advance_to(uint64_t now) {
    if (!enabled_ || now < base_cycle_) return;
    // Must precede the rebase below, which would lose the zero crossing. Several crossings in one
    // step set the flag and pend the exception once.
    if (next_event() <= now) {
        countflag_ = true;
        if (tickint_) {
            cpu_.exceptions().set_pending(exception::SYSTICK);
            cpu_.exceptions_changed();
        }
    }
    base_value_ = value_at(now);
    base_cycle_ = now;
}

uint32_t SysTick::csr() const {
    // Includes a zero reached since the last advance, without changing state.
    const bool counted = countflag_ || next_event() <= ctx_.now();
    return (enabled_ ? CSR_ENABLE : 0) | (tickint_ ? CSR_TICKINT : 0) | CSR_CLKSOURCE | (counted ? CSR_COUNTFLAG : 0);
}

uint32_t SysTick::read_csr() {
    advance_to(ctx_.now());
    const uint32_t v = csr();
    countflag_ = false;
    return v;
}

void SysTick::set_control(uint32_t value) {
    advance_to(ctx_.now());
    enabled_ = (value & CSR_ENABLE) != 0;
    tickint_ = (value & CSR_TICKINT) != 0;
    // advance_to leaves the base alone while disabled, so stopped time would otherwise count.
    base_cycle_ = ctx_.now();
    // Cleared before the call, so the hook runs once.
    if (enabled_ && armed_) std::exchange(armed_, nullptr)();
    ctx_.timing_changed();
}

void SysTick::write_csr(uint32_t value) {
    set_control(value);
    // Stopping the counter with a plain 0 is no request for the reference clock.
    if ((value & CSR_ENABLE) != 0 && (value & CSR_CLKSOURCE) == 0)
        ctx_.once("systick.clksource",
                  "SYST_CSR bit 2 (CLKSOURCE) written 0 at " + ctx_.where() +
                      ": this board gives SysTick no reference clock (SYST_CALIB NOREF is 1), so it counts the "
                      "core clock");
}

void SysTick::poke_csr(uint32_t value) {
    set_control(value);
    countflag_ = (value & CSR_COUNTFLAG) != 0;
}

// A new reload takes effect at the next reload; the counts so far used the old one.
void SysTick::write_rvr(uint32_t value) {
    advance_to(ctx_.now());
    reload_ = value & RVR_RELOAD;
    ctx_.timing_changed();
}

uint32_t SysTick::read_cvr() {
    advance_to(ctx_.now());
    return base_value_;
}

void SysTick::write_cvr(uint32_t) {
    advance_to(ctx_.now());
    // Any written value clears the counter; setting 0 here pends no exception.
    base_value_ = 0;
    countflag_ = false;
    ctx_.timing_changed();
}

void SysTick::poke_cvr(uint32_t value) {
    advance_to(ctx_.now());
    // Unlike write_cvr, loads the value and keeps the count flag.
    base_value_ = value & RVR_RELOAD;
    ctx_.timing_changed();
}

}  // namespace efr32
