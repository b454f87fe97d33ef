/*
 * Decodes the instruction at the CPU's access PC to tell whether a piece belongs to a wider,
 * unaligned access. A load reads the handler once, on its first piece, and keeps the rest in load_
 * for the second; a store gathers in store_ and writes once, on its last byte. Later pieces are
 * matched by address and instruction count, so they must come in ascending order.
 */
#include "access_joiner.hpp"

#include "efr32sim/core/thumb.hpp"

namespace efr32 {
namespace {

// Shifting a 32-bit value by 32 is undefined, so four bytes get their own case.
constexpr uint32_t low_bytes(unsigned n) { return n >= 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1; }

uint32_t insn_at(const Cpu& cpu, uint32_t pc) {
    uint32_t insn = 0;
    // A halfword instruction may end its region, where a 4-byte read fails.
    if (!cpu.read_memory(pc, &insn, 4)) cpu.read_memory(pc, &insn, 2);
    return insn;
}

}  // namespace

bool AccessJoiner::decode(unsigned size, bool load, uint32_t& address) const {
    const thumb::SingleAccess a = thumb::single_access(insn_at(cpu_, cpu_.access_pc()));
    if (a.size != size || a.load != load) return false;
    // Registers read here are those before the instruction's own write-back.
    address = cpu_.reg(static_cast<Reg>(a.rn));
    if (a.rm >= 0) address += cpu_.reg(static_cast<Reg>(a.rm)) << a.shift;
    if (a.indexed) address += static_cast<uint32_t>(a.offset);
    return true;
}

void AccessJoiner::forget() {
    for (uint32_t& pc : byte_stores_) pc = NO_PC;
}

uint32_t AccessJoiner::read_wide(uint32_t offset, unsigned size) {
    const uint32_t address = base_ + offset;
    if (load_.pending && load_.address == address && load_.insn == cpu_.instructions()) {
        load_.pending = false;
        return load_.value;
    }
    load_.pending = false;
    uint32_t real = 0;
    if (!decode(size, true, real) || real % size == 0 || real - real % size != address)
        return handler_.mmio_read(address, size);
    // Unicorn keeps the upper bytes of the first load and the lower ones of the second.
    const uint32_t v = handler_.mmio_read(real, size);
    const unsigned shift = 8 * (real % size);
    // A word load at 0x1001 comes first as 0x1000: v << 8 fills its upper three bytes, and v >> 24
    // waits for 0x1004.
    load_ = {true, cpu_.instructions(), address + size, v >> (8 * size - shift)};
    return (v << shift) & low_bytes(size);
}

bool AccessJoiner::wide_store(unsigned& size) const {
    const thumb::SingleAccess a = thumb::single_access(insn_at(cpu_, cpu_.access_pc()));
    size = a.size;
    return !a.load && a.size > 1;
}

void AccessJoiner::write_byte(uint32_t offset, uint32_t value) {
    const uint32_t address = base_ + offset;
    if (store_.size != 0 && store_.address + store_.got == address && store_.insn == cpu_.instructions()) {
        store_.value |= (value & 0xFF) << (8 * store_.got);
        if (++store_.got < store_.size) return;
        // Cleared before the call, so that a handler that throws leaves no store under way.
        store_.size = 0;
        return handler_.mmio_write(store_.address, store_.got, store_.value);
    }
    store_.size = 0;
    const uint32_t pc = cpu_.access_pc();
    unsigned wide = 0;
    if (!wide_store(wide)) {
        // Unsigned wrap also rejects a pc below code_base_.
        if (pc - code_base_ < code_size_) byte_stores_[slot(pc)] = pc;
        return handler_.mmio_write(address, 1, value);
    }
    store_ = {wide, cpu_.instructions(), address, 1, value & 0xFF};
}

}  // namespace efr32
