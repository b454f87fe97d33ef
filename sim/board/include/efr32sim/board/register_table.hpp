// A device's registers, declared once: name, offset, reset value, access
// kind, the bits the model implements, and the hooks where an access has side
// effects. Loads, stores, the debugger's peek and poke, the trace's names and
// the "not modelled" reports all follow from this table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace efr32 {

// What a load or a store does, as the chip's register tables say.
enum class Access : uint8_t {
    ReadWrite,        // holds what is written
    ReadOnly,         // status and received data: stores are ignored
    WriteOnly,        // commands and transmit data: a store acts, a load reads 0
    WriteOneToClear,  // flags: a 1 stored clears the bit, a 0 leaves it
};

struct BitName {
    unsigned bit;
    const char* name;
};

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;

struct Register {
    const char* name;  // the chip's name, "USART0_CMD"
    uint32_t offset;   // from the device's base, a multiple of 4
    uint32_t reset = 0;
    Access access = Access::ReadWrite;
    // Stores that set a bit outside this mask are reported once per bit: the
    // model gives that bit no effect.
    uint32_t modelled = ALL_BITS;
    std::span<const BitName> bit_names = {};  // for the reports

    // Side effects, all optional.
    // read: what a load returns, in place of the held value (must come with peek).
    std::function<uint32_t()> read = {};
    // peek: what a load would return, without side effects (the debugger's view).
    std::function<uint32_t()> peek = {};
    // write: runs before the held value changes, with the register as the store
    // leaves it (a write-only register: the bytes stored, zero elsewhere).
    std::function<void(uint32_t)> write = {};
    // poke: sets what peek shows, without side effects.
    std::function<void(uint32_t)> poke = {};

    const char* bit_name(unsigned bit) const {
        for (const BitName& b : bit_names)
            if (b.bit == bit) return b.name;
        return nullptr;
    }
};

}  // namespace efr32
