/*
 * Works out the cycle counter when it is read, as a base count plus the cycles passed since a base
 * cycle. Nothing runs per cycle. Control and trace changes therefore call settle() first, which
 * folds the cycles counted under the old setting into the base.
 */
#include "efr32sim/board/dwt.hpp"

namespace efr32 {

std::vector<Register> Dwt::declare(Dwt* d) {
    const ReadHook ctrl = on_read<&Dwt::ctrl>(d);
    const WriteHook write_ctrl = on_write<&Dwt::write_ctrl>(d);
    const ReadHook cyccnt = on_read<&Dwt::cyccnt>(d);
    const WriteHook write_cyccnt = on_write<&Dwt::write_cyccnt>(d);
    return described(chip::block("DWT"),
                     {
                         described(chip::reg("DWT_CTRL"), {.modelled = CTRL_CYCCNTENA | CTRL_IDENTITY, .read = ctrl,
                                                           .peek = ctrl, .write = write_ctrl, .poke = write_ctrl}),
                         described(chip::reg("DWT_CYCCNT"),
                                   {.read = cyccnt, .peek = cyccnt, .write = write_cyccnt, .poke = write_cyccnt}),
                     });
}

Dwt::Dwt(const DeviceContext& ctx) : Peripheral(chip::block("DWT"), declare(this)), ctx_(ctx) {}

void Dwt::reset() {
    Peripheral::reset();
    ctrl_ = 0;
    trace_ = false;
    base_count_ = 0;
    base_cycle_ = ctx_.now();
}

void Dwt::settle() {
    // Taken before base_cycle_ moves: cyccnt() subtracts it, so the other order would lose the
    // cycles counted since.
    base_count_ = cyccnt();
    base_cycle_ = ctx_.now();
}

void Dwt::set_trace_enabled(bool on) {
    settle();
    trace_ = on;
}

void Dwt::write_ctrl(uint32_t value) {
    settle();
    ctrl_ = value & ~CTRL_IDENTITY;
}

uint32_t Dwt::cyccnt() const {
    if (!counting()) return base_count_;
    // Wraps at 32 bits: from a base of 0xFFFFFFF0, 0x20 cycles later it reads 0x10.
    return base_count_ + static_cast<uint32_t>(ctx_.now() - base_cycle_);
}

void Dwt::write_cyccnt(uint32_t value) {
    base_count_ = value;
    base_cycle_ = ctx_.now();
}

}  // namespace efr32
