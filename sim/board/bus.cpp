#include "efr32sim/board/bus.hpp"

#include <cstdio>

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {

std::string format_trace(const TraceEntry& e) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%12llu  %-18s %-5s %2u  0x%08X  pc=0x%08X", static_cast<unsigned long long>(e.cycle),
                  e.reg.c_str(), e.write ? "write" : "read", 8u * e.size, e.value, e.pc);
    return buf;
}

Peripheral* Bus::device_at(uint32_t address) const {
    for (Peripheral* d : devices_)
        if (address - d->base() < PERIPHERAL_BLOCK_SIZE) return d;
    return nullptr;
}

std::string Bus::register_name(uint32_t address) const {
    const Peripheral* d = device_at(address);
    if (d == nullptr) return {};
    const uint32_t off = address - d->base();
    const char* n = d->register_name(off);
    if (*n != '\0') return n;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s+0x%03X", d->name().c_str(), off);
    return buf;
}

std::optional<uint32_t> Bus::register_address(std::string_view name) const {
    for (const Peripheral* d : devices_)
        if (auto off = d->offset_of(name)) return d->base() + *off;
    return std::nullopt;
}

void Bus::record(uint32_t address, bool write, unsigned size, uint32_t value) {
    if (!tracing_ && !sink_) return;
    TraceEntry e{ctx_.now(), ctx_.pc(), address, register_name(address), write, static_cast<uint8_t>(size), value};
    if (sink_) sink_(e);
    if (tracing_) trace_.push_back(std::move(e));
}

bool Bus::gate_open(Peripheral& d, uint32_t address, bool write, unsigned size, uint32_t value) {
    if (d.clock_enabled()) return true;
    std::string what = write ? "writes " + hex32(value) + " to " : "reads ";
    ctx_.once(d.name() + ".clock-off",
              d.name() + " is accessed before its clock is on: " + ctx_.where() + " " + what + register_name(address) +
                  " (" + std::to_string(8 * size) + "-bit) while " + d.clock_gate() +
                  " is 0; a board ignores the access");
    return false;
}

void Bus::check_modelled(Peripheral& d, uint32_t address, bool write, unsigned size) {
    const uint32_t off = address - d.base();
    if (*d.register_name(off) != '\0') return;
    ctx_.once("unmodelled." + register_name(address),
              d.name() + ": " + std::to_string(8 * size) + "-bit " + (write ? "write to " : "read of ") +
                  register_name(address) + " (" + hex32(address) + ") at " + ctx_.where() +
                  ", a register the simulator does not model: reads 0, writes are ignored");
}

uint32_t Bus::mmio_read(uint32_t address, unsigned size) {
    const uint32_t pc = ctx_.pc();
    polling_ = !last_write_ && last_pc_ == pc && last_address_ == address;
    last_pc_ = pc;
    last_address_ = address;
    last_write_ = false;
    Peripheral* d = device_at(address);
    uint32_t v = 0;
    if (d != nullptr && gate_open(*d, address, false, size, 0)) {
        check_modelled(*d, address, false, size);
        v = d->read(address - d->base(), size);
    } else if (d != nullptr && polling_) {
        // A loop that reads nothing but a gated register never sees it change.
        ctx_.once(d->name() + ".clock-off.poll",
                  d->name() + ": the firmware polls " + register_name(address) + " at " + ctx_.where() + " while " +
                      d->clock_gate() + " is 0: it reads 0 for ever");
        ctx_.halt(Halt::Stuck);
    }
    polling_ = false;
    record(address, false, size, v);
    return v;
}

void Bus::mmio_write(uint32_t address, unsigned size, uint32_t value) {
    last_pc_ = ctx_.pc();
    last_address_ = address;
    last_write_ = true;
    Peripheral* d = device_at(address);
    record(address, true, size, value);
    if (d != nullptr && gate_open(*d, address, true, size, value)) {
        check_modelled(*d, address, true, size);
        d->write(address - d->base(), size, value);
    }
}

}  // namespace efr32
