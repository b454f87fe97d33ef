// Clock Management Unit: oscillator commands, the LFXO's start-up, clock
// selects, and the clock gates of GPIO and USART0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

class Cmu final : public Peripheral {
public:
    static constexpr uint32_t OSCENCMD = chip::reg("CMU_OSCENCMD").offset;
    static constexpr uint32_t HFCLKSEL = chip::reg("CMU_HFCLKSEL").offset;
    static constexpr uint32_t STATUS = chip::reg("CMU_STATUS").offset;
    static constexpr uint32_t HFBUSCLKEN0 = chip::reg("CMU_HFBUSCLKEN0").offset;
    static constexpr uint32_t HFPERCLKEN0 = chip::reg("CMU_HFPERCLKEN0").offset;

    static constexpr uint32_t OSCENCMD_AUXHFRCOEN = chip::bits("CMU_OSCENCMD", "AUXHFRCOEN");
    static constexpr uint32_t OSCENCMD_LFRCODIS = chip::bits("CMU_OSCENCMD", "LFRCODIS");
    static constexpr uint32_t OSCENCMD_LFXOEN = chip::bits("CMU_OSCENCMD", "LFXOEN");
    static constexpr uint32_t STATUS_LFXORDY = chip::bits("CMU_STATUS", "LFXORDY");
    static constexpr uint32_t HFBUSCLKEN0_LE = chip::bits("CMU_HFBUSCLKEN0", "LE");
    static constexpr uint32_t HFBUSCLKEN0_GPIO = chip::bits("CMU_HFBUSCLKEN0", "GPIO");
    static constexpr uint32_t HFPERCLKEN0_USART0 = chip::bits("CMU_HFPERCLKEN0", "USART0");
    // The HF field of CMU_HFCLKSEL: the source of HFCLK; 0 selects nothing.
    static constexpr uint32_t HFCLKSEL_HF = chip::bits("CMU_HFCLKSEL", "HF");
    static constexpr uint32_t HFCLKSEL_HFRCO = chip::value("CMU_HFCLKSEL", "HF", "HFRCO");

    explicit Cmu(const DeviceContext& ctx);
    void reset() override;

    // Board options: whether a crystal is fitted, and how many reads of
    // CMU_STATUS after the enable the LFXO takes to report ready (at least 1).
    void set_lfxo_fitted(bool fitted) { lfxo_fitted_ = fitted; }
    void set_lfxo_ready_after(unsigned reads) { lfxo_ready_after_ = reads == 0 ? 1 : reads; }

    bool lfxo_enabled() const { return lfxo_enabled_; }
    bool auxhfrco_enabled() const { return auxhfrco_enabled_; }
    bool gpio_clock_on() const { return (held(HFBUSCLKEN0) & HFBUSCLKEN0_GPIO) != 0; }
    bool usart0_clock_on() const { return (held(HFPERCLKEN0) & HFPERCLKEN0_USART0) != 0; }
    uint32_t hfperclk_hz() const;
    // The HFCLK source the firmware selected that the model lacks ("HFXO"), or
    // empty while it runs on the HFRCO.
    const std::string& unmodelled_hfclk() const { return unmodelled_hfclk_; }

private:
    static std::vector<Register> declare(Cmu* c);
    uint32_t status() const;
    uint32_t read_status();
    void poke_status(uint32_t value);
    void command(uint32_t cmd);
    void select_hfclk(uint32_t value);

    const DeviceContext& ctx_;
    bool lfxo_fitted_ = true;
    unsigned lfxo_ready_after_ = 1;
    bool lfxo_enabled_ = false;
    bool lfxo_ready_ = false;
    unsigned lfxo_reads_ = 0;
    bool auxhfrco_enabled_ = false;
    uint32_t status_other_bits_ = 0;
    std::string unmodelled_hfclk_;
    std::optional<uint32_t> last_status_;  // the last CMU_STATUS read, to see a poll that sees no change
};

}  // namespace efr32
