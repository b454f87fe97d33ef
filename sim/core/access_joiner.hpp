// Unicorn hands a device block an unaligned load as two aligned loads of its
// size around it, and an unaligned store as one byte store per byte. The
// joiner gives the handler the instruction's own access again (any address,
// any width), so that the board can make of it what the core's bus interface
// makes of it.
#pragma once

#include <cstdint>

#include "efr32sim/core/cpu.hpp"

namespace efr32 {

class AccessJoiner {
public:
    // Code in [code_base, code_base + code_size) changes only when forget() is called.
    AccessJoiner(const Cpu& cpu, uint32_t base, MmioHandler& handler, uint32_t code_base, uint32_t code_size)
        : cpu_(cpu), base_(base), handler_(handler), code_base_(code_base), code_size_(code_size) {
        forget();
    }

    // Bytes are never pieces of a load: only wider loads are looked at.
    uint32_t read(uint32_t offset, unsigned size) {
        if (size == 1) [[likely]] return handler_.mmio_read(base_ + offset, 1);
        return read_wide(offset, size);
    }
    // A byte stored by an instruction known to store bytes goes straight on.
    void write(uint32_t offset, unsigned size, uint32_t value) {
        if (size != 1 || (store_.size == 0 && byte_stores_[slot(cpu_.access_pc())] == cpu_.access_pc())) [[likely]]
            return handler_.mmio_write(base_ + offset, size, value);
        write_byte(offset, value);
    }
    // Code may have changed: what was learnt of instructions no longer holds.
    void forget();

private:
    static constexpr uint32_t NO_PC = 1;  // odd: no instruction starts there
    // Slots by halfword address. Two stores that share one are decoded each time
    // they alternate (a console's two byte stores to its data register, say).
    static constexpr unsigned BYTE_STORES = 16;
    static unsigned slot(uint32_t pc) { return pc >> 1 & (BYTE_STORES - 1); }

    uint32_t read_wide(uint32_t offset, unsigned size);
    void write_byte(uint32_t offset, uint32_t value);

    // The accessing instruction's single load or store, when it is one of `size` bytes.
    bool decode(unsigned size, bool load, uint32_t& address) const;
    bool wide_store(unsigned& size) const;

    const Cpu& cpu_;
    uint32_t base_;
    MmioHandler& handler_;
    uint32_t code_base_, code_size_;
    // The second half of an unaligned load, already read.
    struct {
        bool pending = false;
        uint64_t insn = 0;
        uint32_t address = 0;
        uint32_t value = 0;
    } load_;
    // The bytes of an unaligned store, gathered until the last arrives.
    struct {
        unsigned size = 0;  // 0: none under way
        uint64_t insn = 0;
        uint32_t address = 0;
        unsigned got = 0;
        uint32_t value = 0;
    } store_;
    // Byte stores to devices come from a few instructions, over and over: those
    // found to be plain byte stores (in code that forget() covers).
    uint32_t byte_stores_[BYTE_STORES];
};

}  // namespace efr32
