// Energy Management Unit: the power registers of the reset sequence hold what is written.
#pragma once

#include "peripheral.hpp"
#include "register_bank.hpp"

namespace efr32 {

class Emu final : public Peripheral {
public:
    // Byte offsets from EMU_BASE, not absolute addresses; the constructor pairs each with its name
    // in the bank.
    static constexpr uint32_t PWRCFG = 0x038;
    static constexpr uint32_t PWRCTRL = 0x03C;
    static constexpr uint32_t DCDCCTRL = 0x040;
    static constexpr uint32_t DCDCMISCCTRL = 0x04C;
    static constexpr uint32_t DCDCCLIMCTRL = 0x054;

    Emu();
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override { regs_.reset(); }
    const char* register_name(uint32_t offset) const override { return regs_.name(offset); }
    // Returns the stored register value whole, without the lane selection that read() applies.
    uint32_t peek(uint32_t offset) const override { return regs_.get(offset); }
    bool poke(uint32_t offset, uint32_t value) override;

private:
    // The only state this class adds: read, write, peek, poke and reset all act on it.
    RegisterBank regs_;
};

}  // namespace efr32
