// The System Control Space of the Cortex-M4 (ARMv7-M B3.2-B3.4): SysTick,
// the NVIC, the System Control Block, DEMCR and the FPU's context
// registers, as a register table like the chip's devices. What the
// registers show and set is the core's exception state (Cpu::exceptions());
// a store that changes what is pending, enabled or a priority tells the
// core, which looks at the next instruction boundary whether to take it.
#pragma once

#include <cstdint>
#include <vector>

#include "efr32sim/board/dwt.hpp"
#include "efr32sim/board/peripheral.hpp"
#include "efr32sim/board/systick.hpp"
#include "efr32sim/core/cpu.hpp"

namespace efr32 {

class Scs final : public Peripheral {
public:
    static constexpr uint32_t ICSR_VECTACTIVE = chip::bits("ICSR", "VECTACTIVE");
    static constexpr uint32_t ICSR_RETTOBASE = chip::bits("ICSR", "RETTOBASE");
    static constexpr uint32_t ICSR_VECTPENDING = chip::bits("ICSR", "VECTPENDING");
    static constexpr uint32_t ICSR_ISRPENDING = chip::bits("ICSR", "ISRPENDING");
    static constexpr uint32_t ICSR_PENDSTCLR = chip::bits("ICSR", "PENDSTCLR");
    static constexpr uint32_t ICSR_PENDSTSET = chip::bits("ICSR", "PENDSTSET");
    static constexpr uint32_t ICSR_PENDSVCLR = chip::bits("ICSR", "PENDSVCLR");
    static constexpr uint32_t ICSR_PENDSVSET = chip::bits("ICSR", "PENDSVSET");
    static constexpr uint32_t ICSR_NMIPENDSET = chip::bits("ICSR", "NMIPENDSET");
    static constexpr uint32_t AIRCR_SYSRESETREQ = chip::bits("AIRCR", "SYSRESETREQ");
    static constexpr uint32_t AIRCR_PRIGROUP = chip::bits("AIRCR", "PRIGROUP");
    static constexpr uint32_t AIRCR_VECTKEY = chip::bits("AIRCR", "VECTKEY");
    static constexpr uint32_t AIRCR_WRITE_KEY = 0x05FA;  // VECTKEY of a store that counts; a load reads 0xFA05
    static constexpr uint32_t DEMCR_TRCENA = chip::bits("DEMCR", "TRCENA");

    Scs(const DeviceContext& ctx, Cpu& cpu, Dwt& dwt);
    void reset() override;

    SysTick& systick() { return systick_; }
    // AIRCR.SYSRESETREQ was written: the board resets at the next instruction
    // boundary (the core was asked to stop). Reading it withdraws the request.
    bool take_reset_request() {
        const bool r = reset_requested_;
        reset_requested_ = false;
        return r;
    }

private:
    static std::vector<Register> declare(Scs* s);
    ExceptionModel& model() const { return cpu_.exceptions(); }
    void changed() const { cpu_.exceptions_changed(); }

    // The NVIC's banks of one bit an interrupt: Bank 0 holds interrupts 0 to 31.
    template <unsigned Bank, bool (ExceptionModel::*State)(unsigned) const>
    uint32_t bank_bits() const;
    template <unsigned Bank>
    void set_enabled_bits(uint32_t bits);
    template <unsigned Bank>
    void set_pending_bits(uint32_t bits);
    // Four priority bytes from exception First on (NVIC_IPR, SHPR).
    template <unsigned First>
    uint32_t priorities() const;
    template <unsigned First>
    void set_priorities(uint32_t bytes);
    // A word of the SCB's plain state; Mask are the bits it holds.
    template <uint32_t ExceptionModel::*Word>
    uint32_t word() const {
        return model().*Word;
    }
    template <uint32_t ExceptionModel::*Word, uint32_t Mask>
    void set_word(uint32_t value) {
        model().*Word = value & Mask;
    }
    template <uint32_t ExceptionModel::*Word, uint32_t Mask>
    static Register plain(Scs* s, const chip::Register& r, uint32_t modelled);

    uint32_t icsr() const;
    uint32_t read_icsr();
    void write_icsr(uint32_t value);
    uint32_t aircr() const;
    void write_aircr(uint32_t value);
    void poke_aircr(uint32_t value);
    uint32_t shcsr() const;
    void write_shcsr(uint32_t value);
    void write_demcr(uint32_t value);
    void write_stir(uint32_t value);

    const DeviceContext& ctx_;
    Cpu& cpu_;
    Dwt& dwt_;
    SysTick systick_;
    bool reset_requested_ = false;
};

}  // namespace efr32
