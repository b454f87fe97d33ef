// Address map of the EFR32MG12P as the simulator models it.
#pragma once

#include <cstdint>
#include <optional>

namespace efr32 {

constexpr uint32_t FLASH_BASE = 0x00000000;
constexpr uint32_t FLASH_SIZE = 1024 * 1024;
constexpr uint32_t RAM_BASE = 0x20000000;
constexpr uint32_t RAM_SIZE = 256 * 1024;

constexpr uint32_t GPIO_BASE = 0x4000A000;
constexpr uint32_t USART0_BASE = 0x40010000;
constexpr uint32_t EMU_BASE = 0x400E3000;
constexpr uint32_t CMU_BASE = 0x400E4000;
constexpr uint32_t PERIPHERAL_BLOCK_SIZE = 0x400;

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

// Cortex-M exception numbers (vector-table words).
constexpr unsigned EXC_RESET = 1;
constexpr unsigned EXC_NMI = 2;
constexpr unsigned EXC_HARDFAULT = 3;
constexpr unsigned EXC_SVCALL = 11;

constexpr bool in_flash(uint32_t a) { return a - FLASH_BASE < FLASH_SIZE; }
constexpr bool in_ram(uint32_t a) { return a - RAM_BASE < RAM_SIZE; }

}  // namespace efr32
