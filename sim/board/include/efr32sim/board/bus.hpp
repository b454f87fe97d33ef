// The bus: routes device addresses to the peripherals, makes of each access
// the aligned transfers the core's bus interface makes (devices see whole
// registers and a byte-lane mask), enforces their clock gates, reports what
// the model does not implement, and records every transfer in the trace.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    static constexpr size_t VALUE_TO_PC = 8 + 7;  // the value's digits, "  pc=0x"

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
    char* put_remade(Rest& r, const TraceEntry& e, uint32_t kind, char* p);  // remakes it, then puts it at `p`
    char* put_kept(const Rest& r, char* p);                                   // the rest as kept, at `p`
    void renew(Rest& r, const TraceEntry& e);                   // its value's and PC's digits
    digits::Decimal12 cycles_;
    std::array<Rest, 64> rests_{};
};

// Names are the tables' own text, so a pointer stands for one: the rest of a
// line is kept for each register, width and way, and only its value's or its
// PC's digits change, which a polling loop seldom does. Inline: a trace
// file's writer makes millions of lines.
__attribute__((always_inline)) inline char* TraceLines::put(const TraceEntry& e, char* p) {
    p = cycles_.put(p, e.cycle);
    const uint32_t kind = uint32_t{e.size} << 1 | uint32_t{e.write};
    Rest& r = rests_[((reinterpret_cast<uintptr_t>(e.reg.c_str()) >> 3) ^ kind) % std::size(rests_)];
    if (r.name != e.reg.c_str() || r.kind != kind) [[unlikely]]
        return put_remade(r, e, kind, p);  // a call only here: the usual line makes none
    if (r.value != e.value || r.pc != e.pc) renew(r, e);
    return put_kept(r, p);
}

__attribute__((always_inline)) inline char* TraceLines::put_kept(const Rest& r, char* p) {
    const size_t length = r.length;
    if (length > 64) [[unlikely]]
        std::memcpy(p, r.text, length);
    else
        std::memcpy(p, r.text, 64);  // one fixed copy: what is past the line, the next one overwrites
    return p + length;
}

__attribute__((always_inline)) inline void TraceLines::renew(Rest& r, const TraceEntry& e) {
    if (r.value != e.value) {
        // A status register often goes back and forth between two values.
        if (r.before != e.value) {
            r.before_digits = digits::hex8(e.value);
            r.before = e.value;
        }
        std::swap(r.value, r.before);
        std::swap(r.value_digits, r.before_digits);
        digits::put8(r.text + r.value_at, r.value_digits);
    }
    if (r.pc != e.pc) {
        r.pc = e.pc;
        digits::put8(r.text + r.value_at + VALUE_TO_PC, digits::hex8(e.pc));
    }
}

class Bus final : public MmioHandler {
public:
    explicit Bus(const DeviceContext& ctx) : ctx_(ctx) {}

    // Puts the device on the bus. What it returns is the device's own way in,
    // for the core to map its block to: accesses there reach it with no search.
    MmioHandler& attach(Peripheral& device);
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
    const bool* repeats_flag() const { return &polling_; }  // the same, for a device to read in place

    void set_tracing(bool on) {
        tracing_ = on;
        recording_ = tracing_ || sink_ != nullptr;
    }
    const std::vector<TraceEntry>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }
    // Also streams each entry (for --trace FILE) as it happens. A plain
    // function and its context for a sink called millions of times.
    using TraceSink = void (*)(void* context, const TraceEntry& e);
    void set_trace_sink(TraceSink sink, void* context) {
        sink_ = sink;
        sink_context_ = context;
        recording_ = tracing_ || sink_ != nullptr;
    }
    void set_trace_sink(std::function<void(const TraceEntry&)> sink) {
        sink_function_ = std::move(sink);
        if (sink_function_) set_trace_sink(call_sink_function, &sink_function_);
        else set_trace_sink(nullptr, nullptr);
    }

    // The next access does not continue a poll.
    void forget_last_access() { last_pc_ = NO_PC; }

private:
    // No instruction is at this odd address (Thumb code is halfword-aligned).
    static constexpr uint32_t NO_PC = 1;

    // One device's way in, and whether its clock gate is open.
    class Port final : public MmioHandler {
    public:
        Port(Bus& bus, Peripheral& device) : bus_(bus), device_(device) {}
        uint32_t mmio_read(uint32_t address, unsigned size) override;
        void mmio_write(uint32_t address, unsigned size, uint32_t value) override;

        Peripheral& device() const { return device_; }
        // The gate is asked again only once the device holding it changed.
        bool gate_open() {
            if (gate_holder_ == nullptr || gate_holder_->changes() != gate_seen_) [[unlikely]]
                return ask_gate();
            return gate_was_open_;
        }
        // The device that holds the gate's register, or nullptr: asked at every access.
        void set_gate_holder(const Peripheral* holder) { gate_holder_ = holder; }

    private:
        bool ask_gate();

        Bus& bus_;
        Peripheral& device_;
        const Peripheral* gate_holder_ = nullptr;
        uint64_t gate_seen_ = ~uint64_t{0};  // no device has changed that often
        bool gate_was_open_ = false;
    };

    Port* port_at(uint32_t address) const;
    const Peripheral* gate_holder(const Peripheral& d) const;
    const Register* whole_register(const Port* port, uint32_t address, unsigned size) const;
    const Register* one_register(const Port* port, uint32_t address, unsigned size) const;
    uint32_t read_register(Peripheral& d, const Register& r, uint32_t address, unsigned size);
    // An access through a port (nullptr: outside every device).
    uint32_t read(Port* port, uint32_t address, unsigned size);
    void write(Port* port, uint32_t address, unsigned size, uint32_t value);
    // The same for whatever the one-register road does not take: a traced
    // access to one register, else transfer by transfer.
    uint32_t read_transfers(Port* port, uint32_t pc, uint32_t address, unsigned size);
    void write_transfers(Port* port, uint32_t pc, uint32_t address, unsigned size, uint32_t value);
    // The register a traced access reaches as the one-register road would; nullptr if none.
    const Register* traced_register(Port* port, uint32_t address, unsigned size);
    // The transfer loops themselves.
    uint32_t read_each(Port* port, uint32_t pc, uint32_t address, unsigned size);
    void write_each(Port* port, uint32_t pc, uint32_t address, unsigned size, uint32_t value);
    // `d`: the device accessed (nullptr: none). An address it has no register
    // at (past its block, say) is named as register_name() names it.
    void record(const Peripheral* d, uint32_t pc, uint32_t address, bool write, unsigned size, uint32_t value);
    // The same, the name known (a register's own, from the one-register road).
    void record(const char* name, uint32_t pc, uint32_t address, bool write, unsigned size, uint32_t value);
    void keep_entry();  // the entry recorded last, to the sink and the kept trace
    const char* trace_name(const Peripheral* d, uint32_t address);
    // Whether the gate lets the access through; reports it once where it does not.
    bool passes_gate(Port& port, uint32_t address, bool write, unsigned size, uint32_t value);
    void report_unmodelled(Peripheral& d, uint32_t address, bool write, unsigned size);
    void report_unmodelled_bits(const std::string& device, const Register& r, uint32_t bits);
    Diagnostic gated(const Peripheral& d, Finding f, uint32_t address) const;
    // One aligned transfer of 1, 2 or 4 bytes, within one register.
    uint32_t read_transfer(Peripheral& d, uint32_t address, unsigned size);
    void write_transfer(Peripheral& d, uint32_t address, unsigned size, uint32_t data);
    void write_register(Peripheral& d, const Register& r, uint32_t offset, unsigned size, uint32_t data);

    const DeviceContext& ctx_;
    std::vector<Peripheral*> devices_;
    std::vector<std::unique_ptr<Port>> ports_;  // one a device, in the same order
    bool tracing_ = false;
    bool recording_ = false;  // tracing, or a sink
    std::vector<TraceEntry> trace_;
    TraceEntry entry_{0, 0, 0, RegisterName(""), false, 0, 0};  // the one being recorded
    TraceSink sink_ = nullptr;
    void* sink_context_ = nullptr;
    std::function<void(const TraceEntry&)> sink_function_;  // what set_trace_sink(function) was given
    static void call_sink_function(void* f, const TraceEntry& e) {
        (*static_cast<std::function<void(const TraceEntry&)>*>(f))(e);
    }
    std::map<uint32_t, std::string> unmodelled_names_;  // the trace's names of offsets no table has
    uint32_t last_pc_ = NO_PC;
    uint32_t last_address_ = 0;
    bool last_write_ = true;
    bool polling_ = false;
};

}  // namespace efr32
