// The bus: routes device addresses to the peripherals, enforces their clock
// gates, names every register, and records every access in the trace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

struct TraceEntry {
    uint64_t cycle;
    uint32_t pc;
    uint32_t address;
    std::string reg;  // "USART0_IF", or "USART0+0x100" for an unmodelled offset
    bool write;
    uint8_t size;     // bytes
    uint32_t value;
};

std::string format_trace(const TraceEntry& e);  // one line, no newline

class Bus final : public MmioHandler {
public:
    explicit Bus(const DeviceContext& ctx) : ctx_(ctx) {}

    void attach(Peripheral& device) { devices_.push_back(&device); }
    const std::vector<Peripheral*>& devices() const { return devices_; }
    Peripheral* device_at(uint32_t address) const;

    uint32_t mmio_read(uint32_t address, unsigned size) override;
    void mmio_write(uint32_t address, unsigned size, uint32_t value) override;

    // "USART0_IF", "EMU+0x010", or "" outside every device.
    std::string register_name(uint32_t address) const;
    std::optional<uint32_t> register_address(std::string_view name) const;

    // Whether the read in progress repeats the previous device access exactly
    // (same PC, same address, both reads): the firmware is polling.
    bool polling() const { return polling_; }

    void set_tracing(bool on) { tracing_ = on; }
    const std::vector<TraceEntry>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    // Also streams each entry (for --trace FILE) as it happens.
    void set_trace_sink(std::function<void(const TraceEntry&)> sink) { sink_ = std::move(sink); }

    void forget_last_access() { last_pc_ = 1; }

private:
    void record(uint32_t address, bool write, unsigned size, uint32_t value);
    bool gate_open(Peripheral& d, uint32_t address, bool write, unsigned size, uint32_t value);
    void check_modelled(Peripheral& d, uint32_t address, bool write, unsigned size);

    const DeviceContext& ctx_;
    std::vector<Peripheral*> devices_;
    bool tracing_ = false;
    std::vector<TraceEntry> trace_;
    std::function<void(const TraceEntry&)> sink_;
    uint32_t last_pc_ = 1;
    uint32_t last_address_ = 0;
    bool last_write_ = true;
    bool polling_ = false;
};

}  // namespace efr32
