// SysTick, the core's 24-bit down-counter (ARMv7-M B3.3), on the core clock:
// one cycle of virtual time a count. This board gives it no reference clock
// (SYST_CALIB.NOREF reads 1), so SYST_CSR.CLKSOURCE reads 1 whatever is
// written, as the architecture has it then; a 0 written there is reported.
// Counting from 1 to 0 sets COUNTFLAG and, with TICKINT, pends SysTick; the
// count after 0 loads SYST_RVR, so the period is RELOAD + 1 cycles.
#pragma once

#include <cstdint>
#include <functional>

#include "efr32sim/board/peripheral.hpp"
#include "efr32sim/core/cpu.hpp"

namespace efr32 {

class SysTick final : public EventSource {
public:
    static constexpr uint32_t CSR_ENABLE = chip::bits("SYST_CSR", "ENABLE");
    static constexpr uint32_t CSR_TICKINT = chip::bits("SYST_CSR", "TICKINT");
    static constexpr uint32_t CSR_CLKSOURCE = chip::bits("SYST_CSR", "CLKSOURCE");
    static constexpr uint32_t CSR_COUNTFLAG = chip::bits("SYST_CSR", "COUNTFLAG");
    static constexpr uint32_t RVR_RELOAD = chip::bits("SYST_RVR", "RELOAD");

    SysTick(const DeviceContext& ctx, Cpu& cpu) : ctx_(ctx), cpu_(cpu) {}
    void reset();

    // The registers: what they show, and what a load and a store do.
    uint32_t csr() const;
    uint32_t read_csr();  // COUNTFLAG clears
    void write_csr(uint32_t value);
    void poke_csr(uint32_t value);
    uint32_t rvr() const { return reload_; }
    void write_rvr(uint32_t value);
    uint32_t cvr() const { return enabled_ ? value_at(ctx_.now()) : base_value_; }
    uint32_t read_cvr();
    void write_cvr(uint32_t value);  // any store clears the count and COUNTFLAG
    void poke_cvr(uint32_t value);   // sets the count, nothing else

    // Told the first time the counter is enabled: until then it has nothing
    // due, and the run loop need not ask it (the calculator never enables it).
    void on_first_enable(std::function<void()> armed) { armed_ = std::move(armed); }

    // The next count to 0.
    uint64_t next_event() const override;
    void advance_to(uint64_t now) override;

private:
    uint32_t value_at(uint64_t cycle) const;
    void set_control(uint32_t value);

    const DeviceContext& ctx_;
    Cpu& cpu_;
    std::function<void()> armed_;
    bool enabled_ = false;
    bool tickint_ = false;
    bool countflag_ = false;
    uint32_t reload_ = 0;
    // The count was base_value_ at base_cycle_; while enabled it moves on from there.
    uint64_t base_cycle_ = 0;
    uint32_t base_value_ = 0;
};

}  // namespace efr32
