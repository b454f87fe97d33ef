// The bit-band alias regions: a load of an alias word reads its bit (0 or 1),
// a store sets or clears it by bit 0 of the value, as the core's bus interface
// does it: a read of the target, then a write, of the alias access's width.
// RAM is read and written directly; device targets go through the bus, so the
// trace and the devices see both transfers.
#pragma once

#include <cstdint>

#include "efr32sim/core/cpu.hpp"

namespace efr32 {

class BitBand final : public MmioHandler {
public:
    BitBand(Cpu& cpu, MmioHandler& bus) : cpu_(cpu), bus_(bus) {}

    uint32_t mmio_read(uint32_t alias, unsigned size) override;
    void mmio_write(uint32_t alias, unsigned size, uint32_t value) override;

private:
    uint32_t read_target(uint32_t address, unsigned size);
    void write_target(uint32_t address, unsigned size, uint32_t value);

    Cpu& cpu_;
    MmioHandler& bus_;
};

}  // namespace efr32
