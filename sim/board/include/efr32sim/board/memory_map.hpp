// Address map of the EFR32MG12P as the simulator models it, from the chip's description.
#pragma once

#include <cstdint>
#include <optional>

#include "efr32mg12p/chip.hpp"

namespace efr32 {

namespace chip = efr32mg12p::chip;

constexpr uint32_t FLASH_BASE = chip::block("FLASH").base;
constexpr uint32_t FLASH_SIZE = chip::block("FLASH").size;
constexpr uint32_t RAM_BASE = chip::block("RAM").base;
constexpr uint32_t RAM_SIZE = chip::block("RAM").size;

constexpr uint32_t GPIO_BASE = chip::block("GPIO").base;
constexpr uint32_t USART0_BASE = chip::block("USART0").base;
constexpr uint32_t EMU_BASE = chip::block("EMU").base;
constexpr uint32_t CMU_BASE = chip::block("CMU").base;

constexpr uint32_t SCS_BASE = chip::block("SCS").base;
constexpr uint32_t DWT_BASE = chip::block("DWT").base;

// The window the peripheral blocks lie in.
constexpr uint32_t PERIPHERAL_WINDOW_BASE = chip::PERIPHERAL_BASE;
constexpr uint32_t PERIPHERAL_WINDOW_SIZE = chip::PERIPHERAL_SIZE;

// The core's bit-band: each bit of the first MiB of SRAM and of the peripheral
// space is also a word of an alias region, bit n of byte a at
// alias + (a - region) * 32 + n * 4. Only aliases of what exists are mapped.
constexpr uint32_t BIT_BAND_REGION_SIZE = 0x100000;
constexpr uint32_t RAM_BIT_BAND_REGION = 0x20000000;
constexpr uint32_t RAM_BIT_BAND_ALIAS = 0x22000000;
constexpr uint32_t PERIPHERAL_BIT_BAND_REGION = 0x40000000;
constexpr uint32_t PERIPHERAL_BIT_BAND_ALIAS = 0x42000000;

struct BitBandTarget {
    uint32_t address;  // of the byte
    unsigned bit;
};

// The alias word of a bit-band region's first byte (bit 0).
constexpr uint32_t bit_band_alias(uint32_t address) {
    const uint32_t region = address & 0xF0000000;
    return region + (RAM_BIT_BAND_ALIAS - RAM_BIT_BAND_REGION) + (address - region) * 32;
}

// The bit an alias word stands for; none outside the alias regions.
constexpr std::optional<BitBandTarget> bit_band_target(uint32_t alias) {
    for (const uint32_t region : {RAM_BIT_BAND_REGION, PERIPHERAL_BIT_BAND_REGION}) {
        const uint32_t off = alias - bit_band_alias(region);
        if (off < BIT_BAND_REGION_SIZE * 32) return BitBandTarget{region + off / 32, off / 4 % 8};
    }
    return std::nullopt;
}

// The HFRCO's frequency out of reset; HFCLK and HFPERCLK run from it undivided.
constexpr uint32_t HFRCO_HZ = 19'000'000;
// The terminal at the other end of USART0.
constexpr uint32_t TERMINAL_BAUD = 115'200;

constexpr bool in_flash(uint32_t a) { return a - FLASH_BASE < FLASH_SIZE; }
constexpr bool in_ram(uint32_t a) { return a - RAM_BASE < RAM_SIZE; }

}  // namespace efr32
