// Address map of the EFR32MG12P as the simulator models it.
#pragma once

#include <cstdint>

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
