// The Data Watchpoint and Trace unit: its cycle counter alone. DWT_CYCCNT
// counts virtual cycles while DWT_CTRL.CYCCNTENA and DEMCR.TRCENA are both
// set; the comparators and the trace packets are not modelled.
#pragma once

#include <cstdint>
#include <vector>

#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

class Dwt final : public Peripheral {
public:
    static constexpr uint32_t CTRL_CYCCNTENA = chip::bits("DWT_CTRL", "CYCCNTENA");
    // NUMCOMP and the NO* bits say what the unit has: they read as at reset, whatever is written.
    static constexpr uint32_t CTRL_IDENTITY = 0xFF000000;

    explicit Dwt(const DeviceContext& ctx);
    void reset() override;
    // DEMCR.TRCENA, which powers the unit.
    void set_trace_enabled(bool on);

private:
    static std::vector<Register> declare(Dwt* d);
    bool counting() const { return trace_ && (ctrl_ & CTRL_CYCCNTENA) != 0; }
    // The count from now on starts from where it is.
    void settle();
    uint32_t ctrl() const { return (chip::reg("DWT_CTRL").reset & CTRL_IDENTITY) | ctrl_; }
    void write_ctrl(uint32_t value);
    uint32_t cyccnt() const;
    void write_cyccnt(uint32_t value);

    const DeviceContext& ctx_;
    uint32_t ctrl_ = 0;  // the writable bits
    bool trace_ = false;
    uint64_t base_cycle_ = 0;
    uint32_t base_count_ = 0;
};

}  // namespace efr32
