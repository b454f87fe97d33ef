#include "efr32sim/board/bus.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>

#include "efr32sim/board/digits.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

// The next transfer the core's bus interface makes for an access with `left`
// bytes to go from `address`: the widest aligned one that fits. So an unaligned
// word becomes byte, halfword, byte (or two halfwords), an unaligned halfword
// two bytes, in address order; none crosses a register.
unsigned transfer_size(uint32_t address, unsigned left) {
    if (left >= 4 && address % 4 == 0) return 4;
    if (left >= 2 && address % 2 == 0) return 2;
    return 1;
}

// Whether the access is one such transfer.
constexpr bool one_transfer(uint32_t address, unsigned size) {
    return (size == 1 || size == 2 || size == 4) && (address & (size - 1)) == 0;  // no division
}

constexpr uint32_t low_bytes(unsigned n) { return n >= 4 ? ALL_BITS : (1u << (8 * n)) - 1; }

// "%12llu  %-18s %-5s %2u  0x%08X  pc=0x%08X", by hand: a trace file has
// millions of lines. Names longer than the line allows are cut.
constexpr size_t LONGEST_NAME = 64;
constexpr size_t NAME_WIDTH = 18;
constexpr size_t VALUE_TO_PC = TraceLines::VALUE_TO_PC;
static_assert(20 + 2 + LONGEST_NAME + 7 + 4 + 4 + VALUE_TO_PC + 8 + 1 <= TRACE_LINE_MAX, "a line and its newline fit");

// From the cycle's column to the value's digits: "  NAME<pad> write 32  0x".
// Bytes up to p + 88 may be written.
char* put_access(char* p, const TraceEntry& e) {
    const size_t n = strnlen(e.reg.c_str(), LONGEST_NAME);
    std::memcpy(p, "  ", 2);
    std::memcpy(p + 2, e.reg.c_str(), n);
    if (n < NAME_WIDTH) std::memset(p + 2 + n, ' ', NAME_WIDTH - n);
    p += 2 + std::max(n, NAME_WIDTH);
    std::memcpy(p, e.write ? " write " : " read  ", 8);  // 7 and the NUL, which what follows overwrites
    p += 7;
    if (const unsigned bits = 8u * e.size; bits < 100) {
        p[0] = bits < 10 ? ' ' : static_cast<char>('0' + bits / 10);
        p[1] = static_cast<char>('0' + bits % 10);
        p += 2;
    } else {
        p = digits::put_decimal(p, bits);
    }
    std::memcpy(p, "  0x", 4);
    return p + 4;
}

// The line after the cycle's column. Bytes up to p + 112 may be written.
char* put_rest(char* p, const TraceEntry& e) {
    p = digits::put8(put_access(p, e), digits::hex8(e.value));
    std::memcpy(p, "  pc=0x", 8);  // 7 and the NUL, which the digits overwrite
    return digits::put8(p + 7, digits::hex8(e.pc));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, RegisterName n) { return out << n.c_str(); }

std::string_view format_trace(const TraceEntry& e, std::array<char, TRACE_LINE_MAX>& out) {
    const char* end = put_rest(digits::Decimal12().put(out.data(), e.cycle), e);
    return {out.data(), static_cast<size_t>(end - out.data())};
}

std::string format_trace(const TraceEntry& e) {
    std::array<char, TRACE_LINE_MAX> line;
    return std::string(format_trace(e, line));
}

MmioHandler& Bus::attach(Peripheral& device) {
    devices_.push_back(&device);
    ports_.push_back(std::make_unique<Port>(*this, device));
    // A gate may be held by a device attached after the one it gates.
    for (const auto& p : ports_) p->set_gate_holder(gate_holder(p->device()));
    return *ports_.back();
}

const Peripheral* Bus::gate_holder(const Peripheral& d) const {
    const FieldOf gate = d.clock_gate();
    if (gate.reg == nullptr) return nullptr;
    const std::optional<uint32_t> address = register_address(gate.reg->name);
    return address ? device_at(*address) : nullptr;
}

char* TraceLines::put_remade(Rest& r, const TraceEntry& e, uint32_t kind, char* p) {
    remake(r, e, kind);
    return put_kept(r, p);
}

void TraceLines::remake(Rest& r, const TraceEntry& e, uint32_t kind) {
    r.name = e.reg.c_str();
    r.kind = kind;
    r.value = r.before = e.value;
    r.value_digits = r.before_digits = digits::hex8(e.value);
    r.pc = e.pc;
    char* end = put_rest(r.text, e);
    *end++ = '\n';
    r.length = static_cast<uint8_t>(end - r.text);
    r.value_at = static_cast<uint8_t>(r.length - 1 - 8 - VALUE_TO_PC);
}

Peripheral* Bus::device_at(uint32_t address) const {
    const Port* p = port_at(address);
    return p != nullptr ? &p->device() : nullptr;
}

Bus::Port* Bus::port_at(uint32_t address) const {
    for (const auto& p : ports_)
        if (address - p->device().base() < p->device().size()) return p.get();
    return nullptr;
}

std::string Bus::register_name(uint32_t address) const {
    const Peripheral* d = device_at(address);
    if (d == nullptr) return {};
    const uint32_t off = address - d->base();
    if (const Register* r = d->register_at(off)) return r->name;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s+0x%03X", d->name().c_str(), off);
    return buf;
}

std::optional<uint32_t> Bus::register_address(std::string_view name) const {
    for (const Peripheral* d : devices_)
        if (const Register* r = d->register_named(name)) return d->base() + r->offset;
    return std::nullopt;
}

const char* Bus::trace_name(const Peripheral* d, uint32_t address) {
    if (d != nullptr)
        if (const Register* r = d->register_at(address - d->base())) return r->name;
    auto [it, added] = unmodelled_names_.try_emplace(address);
    if (added) it->second = register_name(address);
    return it->second.c_str();
}

void Bus::record(const Peripheral* d, uint32_t pc, uint32_t address, bool write, unsigned size, uint32_t value) {
    if (recording_) record(trace_name(d, address), pc, address, write, size, value);
}

// The entry is a member, so that handing it to the sink is the last thing
// done; the cycle is counted last, with nothing else to keep meanwhile.
__attribute__((noinline)) void Bus::record(const char* name, uint32_t pc, uint32_t address, bool write, unsigned size, uint32_t value) {
    entry_.pc = pc;
    entry_.address = address;
    entry_.reg = RegisterName(name);
    entry_.write = write;
    entry_.size = static_cast<uint8_t>(size);
    entry_.value = value;
    entry_.cycle = ctx_.now();
    if (tracing_) [[unlikely]]
        return keep_entry();
    if (sink_ != nullptr) sink_(sink_context_, entry_);
}

void Bus::keep_entry() {
    if (sink_ != nullptr) sink_(sink_context_, entry_);
    trace_.push_back(entry_);
}

// A finding about an access to a device whose clock gate is 0.
Diagnostic Bus::gated(const Peripheral& d, Finding f, uint32_t address) const {
    Diagnostic found = ctx_.found(f, d.name());
    const FieldOf gate = d.clock_gate();
    if (gate.reg != nullptr) found.at(*gate.reg, *gate.field);
    found.accessed = register_name(address);
    found.address = address;
    return found;
}

bool Bus::passes_gate(Port& port, uint32_t address, bool write, unsigned size, uint32_t value) {
    if (port.gate_open()) return true;
    Diagnostic found = gated(port.device(), Finding::ClockOff, address);
    found.write = write;
    found.value = write ? std::optional(value) : std::nullopt;
    found.size = 8 * size;
    ctx_.once(std::move(found));
    return false;
}

void Bus::report_unmodelled(Peripheral& d, uint32_t address, bool write, unsigned size) {
    Diagnostic found = ctx_.found(Finding::UnmodelledRegister, d.name());
    found.reg = register_name(address);
    found.address = address;
    found.write = write;
    found.size = 8 * size;
    ctx_.once(std::move(found));
}

void Bus::report_unmodelled_bits(const std::string& device, const Register& r, uint32_t bits) {
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((bits >> bit & 1) == 0) continue;
        Diagnostic found = ctx_.found(Finding::UnmodelledBit, device);
        found.reg = r.name;
        if (const char* n = r.bit_name(bit)) found.field = n;
        found.bit = static_cast<int>(bit);
        found.width = 1;
        ctx_.once(std::move(found));
    }
}

uint32_t Bus::read_transfer(Peripheral& d, uint32_t address, unsigned size) {
    if (const Register* r = d.register_at(address - d.base())) return read_register(d, *r, address, size);
    report_unmodelled(d, address, false, size);
    return 0;
}

__attribute__((always_inline)) inline void Bus::write_register(Peripheral& d, const Register& r, uint32_t offset,
                                                                unsigned size, uint32_t data) {
    const unsigned shift = 8 * (offset % 4);
    const uint32_t lanes = low_bytes(size) << shift;
    const uint32_t stored = (data << shift) & lanes;
    if (const uint32_t stray = stored & ~r.modelled; stray != 0 && r.access != Access::ReadOnly) [[unlikely]]
        report_unmodelled_bits(d.name(), r, stray);
    d.write(r, stored, lanes);
}

void Bus::write_transfer(Peripheral& d, uint32_t address, unsigned size, uint32_t data) {
    const uint32_t offset = address - d.base();
    if (const Register* r = d.register_at(offset))
        write_register(d, *r, offset, size, data);
    else
        report_unmodelled(d, address, true, size);
}

// The register that an access to a device reaches whole, in one transfer;
// nullptr where it takes the transfers' road.
__attribute__((always_inline)) inline const Register* Bus::whole_register(const Port* port, uint32_t address,
                                                                          unsigned size) const {
    if (port == nullptr || !one_transfer(address, size)) return nullptr;
    return port->device().register_within(address - port->device().base());
}

// The same for an untraced access.
__attribute__((always_inline)) inline const Register* Bus::one_register(const Port* port, uint32_t address,
                                                                        unsigned size) const {
    return recording_ ? nullptr : whole_register(port, address, size);
}

// The bytes of a register that an access within it reads.
__attribute__((always_inline)) inline uint32_t Bus::read_register(Peripheral& d, const Register& r, uint32_t address,
                                                                  unsigned size) {
    return (d.read(r) >> (8 * (address % 4))) & low_bytes(size);  // the base is word-aligned
}

// Most accesses are one aligned transfer to a register of an open device,
// with no trace to record: one look-up, the device's load, done. Everything
// else goes transfer by transfer.
__attribute__((always_inline)) inline uint32_t Bus::read(Port* port, uint32_t address, unsigned size) {
    const uint32_t pc = ctx_.pc();
    polling_ = !last_write_ && last_pc_ == pc && last_address_ == address;
    last_pc_ = pc;
    last_address_ = address;
    last_write_ = false;
    uint32_t v;
    if (const Register* r = one_register(port, address, size); r != nullptr && port->gate_open()) [[likely]]
        v = read_register(port->device(), *r, address, size);
    else
        v = read_transfers(port, pc, address, size);
    polling_ = false;
    return v;
}

__attribute__((always_inline)) inline void Bus::write(Port* port, uint32_t address, unsigned size, uint32_t value) {
    const uint32_t pc = ctx_.pc();
    last_pc_ = pc;
    last_address_ = address;
    last_write_ = true;
    if (const Register* r = one_register(port, address, size); r != nullptr && port->gate_open()) [[likely]]
        write_register(port->device(), *r, address - port->device().base(), size, value);
    else
        write_transfers(port, pc, address, size, value);
}

__attribute__((noinline)) bool Bus::Port::ask_gate() {
    if (gate_holder_ == nullptr) return device_.clock_enabled();
    gate_seen_ = gate_holder_->changes();
    gate_was_open_ = device_.clock_enabled();
    return gate_was_open_;
}

uint32_t Bus::Port::mmio_read(uint32_t address, unsigned size) { return bus_.read(this, address, size); }

void Bus::Port::mmio_write(uint32_t address, unsigned size, uint32_t value) { bus_.write(this, address, size, value); }

uint32_t Bus::mmio_read(uint32_t address, unsigned size) { return read(port_at(address), address, size); }

void Bus::mmio_write(uint32_t address, unsigned size, uint32_t value) { write(port_at(address), address, size, value); }

// A traced access that one transfer makes to a register of an open device:
// its name is at hand, no search for it.
__attribute__((always_inline)) inline const Register* Bus::traced_register(Port* port, uint32_t address, unsigned size) {
    if (!recording_) return nullptr;
    const Register* r = whole_register(port, address, size);
    return r != nullptr && port->gate_open() ? r : nullptr;
}

uint32_t Bus::read_transfers(Port* port, uint32_t pc, uint32_t address, unsigned size) {
    if (const Register* r = traced_register(port, address, size)) {
        const uint32_t v = read_register(port->device(), *r, address, size);
        record(r->name, pc, address, false, size, v);
        return v;
    }
    return read_each(port, pc, address, size);
}

__attribute__((noinline)) uint32_t Bus::read_each(Port* port, uint32_t pc, uint32_t address, unsigned size) {
    Peripheral* d = port != nullptr ? &port->device() : nullptr;
    const bool open = d != nullptr && passes_gate(*port, address, false, size, 0);
    if (d != nullptr && !open && polling_) {
        // A loop that reads nothing but a gated register never sees it change.
        ctx_.once(gated(*d, Finding::ClockOffPoll, address));
        ctx_.halt(RunEnd::Stuck);
    }
    uint32_t v = 0;
    for (unsigned done = 0, n = 0; done < size; done += n) {
        const uint32_t a = address + done;
        n = transfer_size(a, size - done);
        // Bytes past the block reach nothing here: the core faults on them.
        const uint32_t part = open && a - d->base() < d->size() ? read_transfer(*d, a, n) : 0;
        record(d, pc, a, false, n, part);
        v |= part << (8 * done);
    }
    return v;
}

void Bus::write_transfers(Port* port, uint32_t pc, uint32_t address, unsigned size, uint32_t value) {
    if (const Register* r = traced_register(port, address, size)) {
        record(r->name, pc, address, true, size, value & low_bytes(size));  // before the device acts on it
        return write_register(port->device(), *r, address - port->device().base(), size, value);
    }
    write_each(port, pc, address, size, value);
}

__attribute__((noinline)) void Bus::write_each(Port* port, uint32_t pc, uint32_t address, unsigned size, uint32_t value) {
    Peripheral* d = port != nullptr ? &port->device() : nullptr;
    const bool open = d != nullptr && passes_gate(*port, address, true, size, value);
    for (unsigned done = 0, n = 0; done < size; done += n) {
        const uint32_t a = address + done;
        n = transfer_size(a, size - done);
        const uint32_t part = (value >> (8 * done)) & low_bytes(n);
        record(d, pc, a, true, n, part);
        if (open && a - d->base() < d->size()) write_transfer(*d, a, n, part);
    }
}

}  // namespace efr32
