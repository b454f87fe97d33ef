// A device's registers, declared once: name, offset, reset value, access
// kind, the bits the model implements, and the hooks where an access has side
// effects. Loads, stores, the debugger's peek and poke, the trace's names and
// the "not modelled" reports all follow from this table. A device of the chip
// takes the names, offsets, access kinds and fields from its description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efr32mg12p/chip.hpp"

namespace efr32 {

namespace chip = efr32mg12p::chip;

// What a load or a store does, as the chip's register tables say.
enum class Access : uint8_t {
    ReadWrite,        // holds what is written
    ReadOnly,         // status and received data: stores are ignored
    WriteOnly,        // commands and transmit data: a store acts, a load reads 0
    WriteOneToClear,  // flags: a 1 stored clears the bit, a 0 leaves it
    WriteOneToSet,    // a 1 stored sets the bit, a 0 leaves it
};

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;

// A register's side effect: a member function of its device, called through a
// plain function pointer (no allocation, no type erasure beyond the device).
struct ReadHook {
    void* device = nullptr;
    uint32_t (*call)(void*) = nullptr;
    explicit operator bool() const { return call != nullptr; }
    uint32_t operator()() const { return call(device); }
};

struct WriteHook {
    void* device = nullptr;
    void (*call)(void*, uint32_t) = nullptr;
    explicit operator bool() const { return call != nullptr; }
    void operator()(uint32_t value) const { call(device, value); }
};

namespace hook_detail {
template <class>
struct Argument;
template <class D, class A>
struct Argument<void (D::*)(A)> {
    using type = A;
};

template <auto F, class D>
uint32_t read(void* device) {
    return (static_cast<D*>(device)->*F)();
}
template <auto F, class D>
void write(void* device, uint32_t value) {
    (static_cast<D*>(device)->*F)(static_cast<typename Argument<decltype(F)>::type>(value));
}
}  // namespace hook_detail

// `on_read<&Usart::read_if>(u)`: a load (or a peek) of the register calls u->read_if().
template <auto F, class D>
ReadHook on_read(D* device) {
    return {device, &hook_detail::read<F, D>};
}
// `on_write<&Usart::command>(u)`: a store (or a poke) calls u->command(value),
// the value cast to the member's parameter type.
template <auto F, class D>
WriteHook on_write(D* device) {
    return {device, &hook_detail::write<F, D>};
}

struct Register {
    const char* name = nullptr;  // the chip's name, "USART0_CMD"
    uint32_t offset = 0;         // from the device's base, a multiple of 4, within its block
    uint32_t reset = 0;
    Access access = Access::ReadWrite;
    // Stores that set a bit outside this mask are reported once per bit: the
    // model gives that bit no effect.
    uint32_t modelled = ALL_BITS;
    chip::List<chip::Field> fields = {};  // the one-bit ones name bits in the reports

    // Side effects, all optional.
    // read: what a load returns, in place of the held value (must come with peek).
    ReadHook read = {};
    // peek: what a load would return, without side effects (the debugger's view).
    ReadHook peek = {};
    // write: runs before the held value changes, with the register as the store
    // leaves it (a write-only register: the bytes stored, zero elsewhere). With
    // a peek, the store merges into what peek shows: the device keeps the value.
    WriteHook write = {};
    // poke: sets what peek shows, without side effects.
    WriteHook poke = {};

    const char* bit_name(unsigned bit) const {
        for (const chip::Field& f : fields)
            if (f.width == 1 && f.offset == bit) return f.name;
        return nullptr;
    }
};

// The register as the chip's description has it, with the model's mask and
// hooks (its name, offset, reset, access and fields are overwritten).
Register described(const chip::Register& r, Register model = {});

// Every register of a block of the chip: the model given for it, else the
// description alone. Throws std::logic_error for a model of no register there.
std::vector<Register> described(const chip::Block& block, std::vector<Register> models);

// Where a field sits, for diagnostics: "CMU_HFPERCLKEN0 bit 4", "GPIO_PA_MODEL bits 7..4".
std::string bits_place(const chip::Register& r, const chip::Field& f);
template <chip::Name reg, chip::Name field>
std::string bits_place() {
    return bits_place(chip::reg(reg.text), chip::field(reg.text, field.text));
}

}  // namespace efr32
