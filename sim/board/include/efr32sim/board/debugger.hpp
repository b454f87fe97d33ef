// The board as a debugger sees it: registers, memory read and written without
// side effects on the devices, breakpoints and watchpoints, runs and steps
// that always come back, reset, injected faults, time, the trap the core is
// in, and the console line. The GDB server drives the board through this alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "efr32sim/board/simulator.hpp"

namespace efr32 {

// The flash controller erases in pages of 2 KiB.
constexpr uint32_t FLASH_PAGE_SIZE = 2048;

struct MemoryRegion {
    enum class Kind { Flash, Ram, Device };
    Kind kind;
    uint32_t base, size;
    uint32_t page = 0;  // erase unit, for flash
};

class Debugger {
public:
    explicit Debugger(Simulator& sim) : sim_(sim) {}

    // Flash, RAM, the window of device blocks and the core's blocks, lowest first.
    static std::vector<MemoryRegion> memory_regions();

    uint32_t reg(Reg r) const { return sim_.reg(r); }
    void set_reg(Reg r, uint32_t value) { sim_.set_reg(r, value); }

    // Flash and RAM as they are, the registers of every block on the bus (the
    // peripherals, the core's) by peek: no device sees the
    // access and the trace stays as it was. The bytes from address up to the
    // first that cannot be read.
    std::string read(uint32_t address, uint32_t length) const;
    // All the bytes or none: false, with nothing written, if any byte of the
    // range is unmapped or a register refuses its value. Flash takes code as
    // a probe's loader writes it.
    bool write(uint32_t address, std::string_view bytes);
    // Whole pages to the erased state (0xFF); false, with nothing erased, if
    // the range is not whole pages of flash.
    bool erase_flash(uint32_t address, uint32_t length);

    // Breakpoints stop before their instruction; nothing is written into flash.
    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    // On RAM only (false elsewhere).
    bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
    void remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
    // The watchpoint that ended the last run or step, if one did.
    const std::optional<WatchHit>& watch_hit() const;
    // What a debugger set must not stop the firmware once it is gone.
    void clear_breakpoints_and_watchpoints();

    // One instruction, also on a core trapped in a branch to itself.
    // Here, and in run(), a bkpt halts the core before it, with Breakpoint.
    RunEnd step();
    // Runs on. A wait loop goes round once per run, so that a breakpoint in it
    // stops every pass; a trapped core with a breakpoint on its trap passes it at once.
    RunEnd run(uint64_t budget);
    // Runs as if no debugger were there (none is attached): a bkpt is a HardFault.
    RunEnd run_free(uint64_t budget) { return sim_.run(budget); }
    // Power-on reset of the core and the devices.
    void reset() { sim_.reset(); }

    // Taken before the next instruction.
    void inject_nmi() { sim_.inject_nmi(); }
    void inject_bus_fault() { sim_.inject_bus_fault(); }
    // The instruction at PC becomes udf.
    void inject_undefined_instruction() { sim_.inject_undefined_instruction(); }

    // Since reset.
    uint64_t instructions() const { return sim_.instructions(); }
    uint64_t cycles() const { return sim_.cycles(); }

    const TrapState& trap() const { return sim_.trap(); }
    // The core runs again: the debugger moved it away from its trap.
    void clear_trap() { sim_.clear_trap(); }

    // The image whose symbols name code in diagnostics, and another's in its place.
    const ElfImage& image() const { return sim_.image(); }
    void set_symbols(ElfImage image) { sim_.set_symbols(std::move(image)); }
    // "0x000001F4 (ReadInt)"
    std::string describe(uint32_t address) const { return sim_.describe(address); }
    Diagnostics& diagnostics() { return sim_.diagnostics(); }

    // The console line: where the firmware's keystrokes come from, and keys
    // typed while the core is held, which wait on the line for USART0.
    void set_console(HostInput* console) { sim_.set_host_input(console); }
    void type(std::string_view keys) { sim_.type(keys); }

private:
    Simulator& sim_;
};

}  // namespace efr32
