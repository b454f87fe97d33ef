#include "efr32sim/board/cmu.hpp"

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

// The HF field of CMU_HFCLKSEL, by value.
std::string hf_source(uint32_t hf) {
    for (const chip::Value& v : chip::field("CMU_HFCLKSEL", "HF").values)
        if (v.value == hf) return v.name;
    return std::to_string(hf) + ", no clock";
}

}  // namespace

std::vector<Register> Cmu::declare(Cmu* c) {
    // LFRCODIS is taken silently: nothing on this board runs on the LFRCO, so turning it off changes nothing.
    constexpr uint32_t oscencmd_modelled = OSCENCMD_AUXHFRCOEN | OSCENCMD_LFRCODIS | OSCENCMD_LFXOEN;
    return described(chip::block("CMU"),
                     {
                         described(chip::reg("CMU_OSCENCMD"), {.modelled = oscencmd_modelled, .write = on_write<&Cmu::command>(c)}),
                         described(chip::reg("CMU_HFCLKSEL"), {.modelled = HFCLKSEL_HF, .write = on_write<&Cmu::select_hfclk>(c)}),
                         described(chip::reg("CMU_STATUS"), {.read = on_read<&Cmu::read_status>(c), .peek = on_read<&Cmu::status>(c), .poke = on_write<&Cmu::poke_status>(c)}),
                     });
}

// Tests plant the other bits, to prove that only LFXORDY ends the wait.
void Cmu::poke_status(uint32_t value) { status_other_bits_ = value & ~STATUS_LFXORDY; }

Cmu::Cmu(const DeviceContext& ctx) : Peripheral(chip::block("CMU"), declare(this)), ctx_(ctx) {}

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
            ctx_.once(ctx_.found(Finding::LfxoMissing, name()).at(field_of<"CMU_STATUS", "LFXORDY">()));
            ctx_.halt(RunEnd::Stuck);
        } else if (!lfxo_enabled_) {
            Diagnostic found = ctx_.found(Finding::LfxoDisabled, name());
            found.at(field_of<"CMU_OSCENCMD", "LFXOEN">()).accessed = chip::reg("CMU_STATUS").name;
            ctx_.once(std::move(found));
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
    Diagnostic found = ctx_.found(Finding::HfclkNotModelled, name());
    found.at(field_of<"CMU_HFCLKSEL", "HF">()).value = value;
    found.detail = unmodelled_hfclk_;
    ctx_.once(std::move(found));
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
