/*
 * Turns each access to a bit-band alias into a transfer on the one bit it stands for, in RAM
 * through the CPU's memory or elsewhere through the bus.
 */
#include "efr32sim/board/bit_band.hpp"

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

// The target transfer has the alias access's width, aligned to it, and holds the bit here.
struct Transfer {
    uint32_t address;
    unsigned size;
    uint32_t mask;
};

Transfer transfer_for(uint32_t alias, unsigned size) {
    const BitBandTarget t = *bit_band_target(alias & ~3u);  // only alias regions are mapped here
    // Needs a power-of-two size. With size 4, target byte 0x4000A006 and bit 3 give address
    // 0x4000A004 and mask 1 << 19.
    const uint32_t address = t.address & ~(size - 1);
    return {address, size, 1u << (8 * (t.address - address) + t.bit)};
}

}  // namespace

uint32_t BitBand::read_target(uint32_t address, unsigned size) {
    if (in_ram(address)) {
        // Zeroed because a 1- or 2-byte read leaves the other bytes untouched.
        uint32_t v = 0;
        cpu_.read_memory(address, &v, size);
        return v;
    }
    return bus_.mmio_read(address, size);
}

void BitBand::write_target(uint32_t address, unsigned size, uint32_t value) {
    if (in_ram(address))
        cpu_.write_memory(address, &value, size);
    else
        bus_.mmio_write(address, size, value);
}

uint32_t BitBand::mmio_read(uint32_t alias, unsigned size) {
    const Transfer t = transfer_for(alias, size);
    return (read_target(t.address, t.size) & t.mask) != 0 ? 1 : 0;
}

void BitBand::mmio_write(uint32_t alias, unsigned size, uint32_t value) {
    const Transfer t = transfer_for(alias, size);
    // A store reads the target first, so neighbouring bits are written back as read; only bit 0 of
    // value counts.
    const uint32_t held = read_target(t.address, t.size);
    write_target(t.address, t.size, (value & 1) != 0 ? held | t.mask : held & ~t.mask);
}

}  // namespace efr32
