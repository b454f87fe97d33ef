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
    static constexpr uint32_t OSCENCMD = 0x060;
    static constexpr uint32_t HFCLKSEL = 0x074;
    static constexpr uint32_t LFACLKSEL = 0x080;
    static constexpr uint32_t LFECLKSEL = 0x088;
    static constexpr uint32_t STATUS = 0x090;
    static constexpr uint32_t HFBUSCLKEN0 = 0x0B0;
    static constexpr uint32_t HFPERCLKEN0 = 0x0C0;

    static constexpr uint32_t OSCENCMD_AUXHFRCOEN = 1u << 4;
    static constexpr uint32_t OSCENCMD_LFRCODIS = 1u << 7;
    static constexpr uint32_t OSCENCMD_LFXOEN = 1u << 8;
    static constexpr uint32_t STATUS_LFXORDY = 1u << 9;
    static constexpr uint32_t HFBUSCLKEN0_LE = 1u << 2;
    static constexpr uint32_t HFBUSCLKEN0_GPIO = 1u << 3;
    static constexpr uint32_t HFPERCLKEN0_USART0 = 1u << 4;
    // CMU_HFCLKSEL bits 2..0 (HF): the source of HFCLK; 0 selects nothing.
    static constexpr uint32_t HFCLKSEL_HF = 0x7;
    static constexpr uint32_t HFCLKSEL_HFRCO = 1;
    static constexpr uint32_t HFCLKSEL_HFXO = 2;
    static constexpr uint32_t HFCLKSEL_LFRCO = 3;
    static constexpr uint32_t HFCLKSEL_LFXO = 4;
    static constexpr uint32_t HFCLKSEL_HFRCODIV2 = 5;
    static constexpr uint32_t HFCLKSEL_CLKIN0 = 7;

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
