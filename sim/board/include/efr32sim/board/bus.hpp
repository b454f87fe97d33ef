// The bus: routes device addresses to the peripherals, makes of each access
// the aligned transfers the core's bus interface makes (devices see whole
// registers and a byte-lane mask), enforces their clock gates, reports what
// the model does not implement, and records every transfer in the trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efr32sim/core/cpu.hpp"
#include "efr32sim/board/digits.hpp"
#include "efr32sim/board/peripheral.hpp"

namespace efr32 {

// A register's name in the trace: the table's own text, never copied.
class RegisterName {
public:
    explicit RegisterName(const char* text) : text_(text) {}
    const char* c_str() const { return text_; }
    operator std::string_view() const { return text_; }
    operator std::string() const { return text_; }
    friend bool operator==(RegisterName a, std::string_view b) { return std::string_view(a.text_) == b; }
    friend std::ostream& operator<<(std::ostream& out, RegisterName n);

private:
    const char* text_;
};

struct TraceEntry {
    uint64_t cycle;
    uint32_t pc;
    uint32_t address;
    RegisterName reg;  // "USART0_IF", or "USART0+0x100" for an unmodelled offset
    bool write;
    uint8_t size;      // bytes
    uint32_t value;
};

constexpr size_t TRACE_LINE_MAX = 128;
std::string format_trace(const TraceEntry& e);  // one line, no newline
// The same line written into `out`, without allocating (for a trace file).
std::string_view format_trace(const TraceEntry& e, std::array<char, TRACE_LINE_MAX>& out);

// Trace lines for a file of millions of them: format_trace()'s text and a
// newline each, most of each line made once for each register.
class TraceLines {
public:
    // Writes the line at `p`, which has room for TRACE_LINE_MAX bytes; returns its end.
    char* put(const TraceEntry& e, char* p);

private:
    // The line after its cycle's column, and its newline, as last written for one register.
    struct Rest {
        const char* name = nullptr;
        uint32_t kind = 0;  // width and way
        uint32_t value = 0, pc = 0;
        uint32_t before = 0;  // the value before, its digits kept too
        uint64_t value_digits = 0, before_digits = 0;
        uint8_t length = 0;
        uint8_t value_at = 0;  // where the value's digits are
        char text[TRACE_LINE_MAX] = {};
    };
    void remake(Rest& r, const TraceEntry& e, uint32_t kind);  // for another register
    void renew(Rest& r, const TraceEntry& e);                   // its value's and PC's digits
    digits::Decimal12 cycles_;
    std::array<Rest, 64> rests_{};
};

class Bus final : public MmioHandler {
public:
    explicit Bus(const DeviceContext& ctx) : ctx_(ctx) {}

    void attach(Peripheral& device) { devices_.push_back(&device); }
    const std::vector<Peripheral*>& devices() const { return devices_; }
    Peripheral* device_at(uint32_t address) const;

    // Any width at any address: unaligned ones as the core's aligned transfers.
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

    // The next access does not continue a poll.
    void forget_last_access() { last_pc_ = NO_PC; }

private:
    // No instruction is at this odd address (Thumb code is halfword-aligned).
    static constexpr uint32_t NO_PC = 1;

    void record(uint32_t pc, uint32_t address, bool write, unsigned size, uint32_t value);
    const char* trace_name(uint32_t address);
    bool gate_open(Peripheral& d, uint32_t address, bool write, unsigned size, uint32_t value);
    void report_unmodelled(Peripheral& d, uint32_t address, bool write, unsigned size);
    void report_unmodelled_bits(const std::string& device, const Register& r, uint32_t bits);
    Diagnostic gated(const Peripheral& d, Finding f, uint32_t address) const;
    // One aligned transfer of 1, 2 or 4 bytes, within one register.
    uint32_t read_transfer(Peripheral& d, uint32_t address, unsigned size);
    void write_transfer(Peripheral& d, uint32_t address, unsigned size, uint32_t data);

    const DeviceContext& ctx_;
    std::vector<Peripheral*> devices_;
    bool tracing_ = false;
    std::vector<TraceEntry> trace_;
    std::function<void(const TraceEntry&)> sink_;
    std::map<uint32_t, std::string> unmodelled_names_;  // the trace's names of offsets no table has
    uint32_t last_pc_ = NO_PC;
    uint32_t last_address_ = 0;
    bool last_write_ = true;
    bool polling_ = false;
};

}  // namespace efr32
