#include "efr32sim/board/cmu.hpp"

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

constexpr BitName OSCENCMD_BITS[] = {{0, "HFRCOEN"},    {1, "HFRCODIS"}, {2, "HFXOEN"},  {3, "HFXODIS"},
                                     {4, "AUXHFRCOEN"}, {5, "AUXHFRCODIS"}, {6, "LFRCOEN"}, {7, "LFRCODIS"},
                                     {8, "LFXOEN"},     {9, "LFXODIS"}};

// The HF field of CMU_HFCLKSEL, by value.
std::string hf_source(uint32_t hf) {
    switch (hf) {
        case Cmu::HFCLKSEL_HFRCO: return "HFRCO";
        case Cmu::HFCLKSEL_HFXO: return "HFXO";
        case Cmu::HFCLKSEL_LFRCO: return "LFRCO";
        case Cmu::HFCLKSEL_LFXO: return "LFXO";
        case Cmu::HFCLKSEL_HFRCODIV2: return "HFRCODIV2";
        case Cmu::HFCLKSEL_CLKIN0: return "CLKIN0";
        default: return std::to_string(hf) + ", no clock";
    }
}

}  // namespace

std::vector<Register> Cmu::declare(Cmu* c) {
    return {
        {.name = "CMU_OSCENCMD",
         .offset = OSCENCMD,
         .access = Access::WriteOnly,
         // LFRCODIS is taken silently: nothing on this board runs on the LFRCO, so turning it off changes nothing.
         .modelled = OSCENCMD_AUXHFRCOEN | OSCENCMD_LFRCODIS | OSCENCMD_LFXOEN,
         .bit_names = OSCENCMD_BITS,
         .write = [c](uint32_t cmd) { c->command(cmd); }},
        {.name = "CMU_HFCLKSEL",
         .offset = HFCLKSEL,
         .modelled = HFCLKSEL_HF,
         .write = [c](uint32_t value) { c->select_hfclk(value); }},
        {.name = "CMU_LFACLKSEL", .offset = LFACLKSEL},
        {.name = "CMU_LFECLKSEL", .offset = LFECLKSEL},
        {.name = "CMU_STATUS",
         .offset = STATUS,
         .access = Access::ReadOnly,
         .read = [c] { return c->read_status(); },
         .peek = [c] { return c->status(); },
         // Tests plant the other bits, to prove that only LFXORDY ends the wait.
         .poke = [c](uint32_t v) { c->status_other_bits_ = v & ~STATUS_LFXORDY; }},
        {.name = "CMU_HFBUSCLKEN0", .offset = HFBUSCLKEN0},
        {.name = "CMU_HFPERCLKEN0", .offset = HFPERCLKEN0},
    };
}

Cmu::Cmu(const DeviceContext& ctx) : Peripheral("CMU", CMU_BASE, declare(this)), ctx_(ctx) {}

void Cmu::reset() {
    Peripheral::reset();
    lfxo_enabled_ = lfxo_ready_ = false;
    lfxo_reads_ = 0;
    auxhfrco_enabled_ = false;
    status_other_bits_ = 0;
    unmodelled_hfclk_.clear();
    last_status_.reset();
}

uint32_t Cmu::hfperclk_hz() const {
    // Only the HFRCO at its reset band is modelled; no prescaler is.
    return HFRCO_HZ;
}

uint32_t Cmu::status() const { return (status_other_bits_ & ~STATUS_LFXORDY) | (lfxo_ready_ ? STATUS_LFXORDY : 0); }

uint32_t Cmu::read_status() {
    if (lfxo_enabled_ && lfxo_fitted_ && !lfxo_ready_ && ++lfxo_reads_ >= lfxo_ready_after_) lfxo_ready_ = true;
    const uint32_t v = status();
    if (!lfxo_ready_ && v == last_status_ && ctx_.polling()) {
        // Nothing can ever set LFXORDY: say why instead of spinning silently.
        if (!lfxo_fitted_) {
            ctx_.once("cmu.lfxo.missing",
                      "CMU: the firmware waits for the LFXO forever at " + ctx_.where() +
                          ": this board has no LFXO crystal (--no-lfxo), so CMU_STATUS bit 9 (LFXORDY) never reads 1");
            ctx_.halt(RunEnd::Stuck);
        } else if (!lfxo_enabled_) {
            ctx_.once("cmu.lfxo.disabled",
                      "CMU: the firmware waits for the LFXO at " + ctx_.where() +
                          ", but the LFXO was never enabled (CMU_OSCENCMD bit 8), so CMU_STATUS bit 9 never reads 1");
            ctx_.halt(RunEnd::Stuck);
        }
    }
    last_status_ = v;
    return v;
}

// The firmware's clock stays the HFRCO whatever it selects: say so, once a source.
void Cmu::select_hfclk(uint32_t value) {
    const uint32_t hf = value & HFCLKSEL_HF;
    if (hf == 0) return;  // selects nothing, the clock stays as it was
    if (hf == HFCLKSEL_HFRCO) {
        unmodelled_hfclk_.clear();
        return;
    }
    unmodelled_hfclk_ = hf_source(hf);
    ctx_.once("cmu.hfclksel." + unmodelled_hfclk_,
              "CMU_HFCLKSEL = " + hex32(value) + " (HF " + unmodelled_hfclk_ + ") at " + ctx_.where() +
                  " is not modelled: only the HFRCO (19 MHz) is modelled, so HFCLK and HFPERCLK stay on it");
}

// One bits act, zero bits do nothing.
void Cmu::command(uint32_t cmd) {
    if (cmd & OSCENCMD_AUXHFRCOEN) auxhfrco_enabled_ = true;
    if ((cmd & OSCENCMD_LFXOEN) && !lfxo_enabled_) {
        lfxo_enabled_ = true;
        lfxo_reads_ = 0;
    }
}

}  // namespace efr32
