#include "efr32sim/board/cmu.hpp"

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {

Cmu::Cmu(const DeviceContext& ctx)
    : Peripheral("CMU", CMU_BASE),
      ctx_(ctx),
      regs_({{OSCENCMD, "CMU_OSCENCMD"},
             {HFCLKSEL, "CMU_HFCLKSEL"},
             {LFACLKSEL, "CMU_LFACLKSEL"},
             {LFECLKSEL, "CMU_LFECLKSEL"},
             {STATUS, "CMU_STATUS"},
             {HFBUSCLKEN0, "CMU_HFBUSCLKEN0"},
             {HFPERCLKEN0, "CMU_HFPERCLKEN0"}}) {}

void Cmu::reset() {
    regs_.reset();
    lfxo_enabled_ = lfxo_ready_ = false;
    lfxo_reads_ = 0;
    auxhfrco_enabled_ = false;
    lfrco_enabled_ = false;
    status_other_bits_ = 0;
    last_status_ = 0xFFFFFFFF;
}

uint32_t Cmu::hfperclk_hz() const {
    // Only the HFRCO at its reset band is modelled; no prescaler is.
    return HFRCO_HZ;
}

uint32_t Cmu::read_status() {
    if (lfxo_enabled_ && lfxo_fitted_ && !lfxo_ready_ && ++lfxo_reads_ >= lfxo_ready_after_) lfxo_ready_ = true;
    const uint32_t v = (status_other_bits_ & ~STATUS_LFXORDY) | (lfxo_ready_ ? STATUS_LFXORDY : 0);
    if (!lfxo_ready_ && v == last_status_ && ctx_.polling()) {
        // Nothing can ever set LFXORDY: say why instead of spinning silently.
        if (!lfxo_fitted_) {
            ctx_.once("cmu.lfxo.missing",
                      "CMU: the firmware waits for the LFXO forever at " + ctx_.where() +
                          ": this board has no LFXO crystal (--no-lfxo), so CMU_STATUS bit 9 (LFXORDY) never reads 1");
            ctx_.halt(Halt::Stuck);
        } else if (!lfxo_enabled_) {
            ctx_.once("cmu.lfxo.disabled",
                      "CMU: the firmware waits for the LFXO at " + ctx_.where() +
                          ", but the LFXO was never enabled (CMU_OSCENCMD bit 8), so CMU_STATUS bit 9 never reads 1");
            ctx_.halt(Halt::Stuck);
        }
    }
    last_status_ = v;
    return v;
}

uint32_t Cmu::read(uint32_t offset, unsigned size) {
    const uint32_t reg = offset & ~3u;
    if (reg == STATUS) return lane_read(read_status(), offset, size);
    if (reg == OSCENCMD) return 0;  // a command register reads as zero
    return lane_read(regs_.get(offset), offset, size);
}

void Cmu::write(uint32_t offset, unsigned size, uint32_t value) {
    const uint32_t reg = offset & ~3u;
    if (reg == STATUS) return;  // read-only
    if (reg == OSCENCMD) {
        // A command: one bits act, zero bits do nothing.
        const uint32_t cmd = lane_write(0, offset, size, value);
        if (cmd & OSCENCMD_AUXHFRCOEN) auxhfrco_enabled_ = true;
        if (cmd & OSCENCMD_LFRCODIS) lfrco_enabled_ = false;
        if ((cmd & OSCENCMD_LFXOEN) && !lfxo_enabled_) {
            lfxo_enabled_ = true;
            lfxo_reads_ = 0;
        }
        return;
    }
    regs_.set(offset, lane_write(regs_.get(offset), offset, size, value));
}

uint32_t Cmu::peek(uint32_t offset) const {
    const uint32_t reg = offset & ~3u;
    if (reg == STATUS) return (status_other_bits_ & ~STATUS_LFXORDY) | (lfxo_ready_ ? STATUS_LFXORDY : 0);
    if (reg == OSCENCMD) return 0;
    return regs_.get(offset);
}

bool Cmu::poke(uint32_t offset, uint32_t value) {
    const uint32_t reg = offset & ~3u;
    if (!regs_.has(reg)) return false;
    if (reg == STATUS)
        status_other_bits_ = value & ~STATUS_LFXORDY;
    else if (reg != OSCENCMD)
        regs_.set(reg, value);
    return true;
}

}  // namespace efr32
