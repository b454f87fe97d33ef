// A memory-mapped device: it owns its registers and their behaviour behind one
// read/write interface; the bus hands it offsets within its block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "efr32sim/board/clock.hpp"
#include "efr32sim/board/diagnostics.hpp"

namespace efr32 {

// Why a device ends the current run of the core.
enum class Halt {
    WaitingForInput,  // the firmware polls for a byte and nothing more will come without the host
    Stuck,            // the firmware polls for something that can never happen
    Interrupted,      // the host asked to stop while the firmware waited
};

// What a device may ask of the board it sits on.
struct DeviceContext {
    Clock& clock;
    Diagnostics& diagnostics;
    std::function<uint32_t()> pc;                     // exact PC of the accessing instruction
    std::function<std::string(uint32_t)> symbolize;   // "ReadInt" or ""
    std::function<bool()> polling;                    // this read repeats the previous device access
    std::function<void(Halt)> halt;                   // end the run at the next block

    uint64_t now() const { return clock.now(); }
    // "PC 0x000001F4 (ReadInt)"
    std::string where() const;
    void once(std::string key, std::string text) const {
        diagnostics.report_once(now(), std::move(key), std::move(text));
    }
    void report(std::string key, std::string text) const {
        diagnostics.report(now(), std::move(key), std::move(text));
    }
};

class Peripheral {
public:
    Peripheral(std::string name, uint32_t base) : name_(std::move(name)), base_(base) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }

    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, unsigned size, uint32_t value) = 0;
    virtual void reset() = 0;

    // The chip's name of the register at this offset, or "" if it is not modelled.
    virtual const char* register_name(uint32_t offset) const = 0;
    // Offset of a register by its chip name.
    std::optional<uint32_t> offset_of(std::string_view reg) const;

    // Devices behind a clock gate do nothing while it is off.
    virtual bool clock_enabled() const { return true; }
    virtual std::string clock_gate() const { return {}; }  // e.g. "CMU_HFPERCLKEN0 bit 4"

    // Debugger and test access: a register's value without the side effects of a read,
    // and a register set without the side effects of a write.
    virtual uint32_t peek(uint32_t offset) const = 0;
    virtual bool poke(uint32_t offset, uint32_t value) = 0;

private:
    std::string name_;
    uint32_t base_;
};

}  // namespace efr32
