// A memory-mapped device: its declared registers and what they hold. The bus
// adapts access widths and hands it whole-register loads and stores.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "efr32sim/board/clock.hpp"
#include "efr32sim/board/diagnostics.hpp"
#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/register_table.hpp"
#include "efr32sim/board/run_end.hpp"

namespace efr32 {

// What a device may ask of the board it sits on.
struct DeviceContext {
    Clock& clock;
    Diagnostics& diagnostics;
    // The exact PC of the accessing instruction: the core's, read inline (it is
    // asked at every device access), or without a core (a device alone under
    // test) a fixed one.
    struct AccessPc {
        const Cpu* core = nullptr;
        uint32_t fixed = 0;
        uint32_t operator()() const { return core != nullptr ? core->access_pc() : fixed; }
    } pc;
    std::function<std::string(uint32_t)> symbolize;   // "ReadInt" or ""
    // This read repeats the previous device access, and no debugger steps the
    // core. Asked at every status read: two flags read in place.
    struct PollingFlags {
        static constexpr bool NO = false;
        const bool* repeats = &NO;  // the bus's
        const bool* stepping = &NO;
        bool operator()() const { return *repeats && !*stepping; }
    } polling;
    std::function<void(RunEnd)> halt;                 // end the run at the next block, for this reason
    // The firmware polls this device and nothing it does changes what it
    // reads before cycle `until` (NEVER: nothing it waits for is due). The
    // run loop lets virtual time pass towards it, stopping at another
    // device's earlier event, or ends the run's pass to wait for the host.
    // True when time got to `until`. Asked at every poll: a plain call.
    struct IdleHook {
        void* loop = nullptr;
        bool (*call)(void* loop, uint64_t until) = nullptr;
        bool operator()(uint64_t until) const { return call(loop, until); }
    } idle;
    // Raises or lowers a device interrupt line (level-sensitive, by its number in the NVIC).
    std::function<void(unsigned irq, bool high)> interrupt;
    // A device's next event moved (a timer started or reloaded) or may now
    // matter (an interrupt enabled): the run loop looks at the events again.
    std::function<void()> timing_changed;

    uint64_t now() const { return clock.now(); }
    // "PC 0x000001F4 (ReadInt)"
    std::string where() const;
    // A finding of this device at the accessing instruction.
    Diagnostic found(Finding f, std::string device) const;
    void once(Diagnostic d) const {
        d.cycle = now();
        diagnostics.report_once(std::move(d));
    }
    void report(Diagnostic d) const {
        d.cycle = now();
        diagnostics.report(std::move(d));
    }
    void once(std::string key, std::string text) const {
        diagnostics.report_once(now(), std::move(key), std::move(text));
    }
    void report(std::string key, std::string text) const {
        diagnostics.report(now(), std::move(key), std::move(text));
    }
};

// A device with something due in virtual time: a frame's end, a timer's
// expiry. The run loop lets time pass to the earliest next_event() and
// advances the device there; a device never waits.
class EventSource {
public:
    static constexpr uint64_t NEVER = ~uint64_t{0};
    virtual ~EventSource() = default;
    // The cycle of the next thing due, or NEVER.
    virtual uint64_t next_event() const = 0;
    // Brings the device up to `now` (a cycle at or after the last one it saw).
    virtual void advance_to(uint64_t now) = 0;
};

class Peripheral {
public:
    // Throws std::logic_error if the table is not one a bus can serve (an
    // offset outside the block or not word-aligned, two registers at one
    // offset, a read hook without a peek).
    Peripheral(std::string name, uint32_t base, uint32_t size, std::vector<Register> registers);
    // A block of the chip: its name, base and size from the description.
    Peripheral(const chip::Block& block, std::vector<Register> registers)
        : Peripheral(block.name, block.base, block.size, std::move(registers)) {}
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    const std::vector<Register>& registers() const { return table_; }

    // The register holding the byte at this offset, or nullptr where the model has none.
    const Register* register_at(uint32_t offset) const { return offset < size_ ? register_within(offset) : nullptr; }
    // The same for an offset known to be within the block.
    const Register* register_within(uint32_t offset) const {
        const int8_t i = index_[offset / 4];
        return i < 0 ? nullptr : &table_[static_cast<size_t>(i)];
    }
    const Register* register_named(std::string_view name) const;

    // A load or store of the whole register; `lanes` has ones in the bytes
    // that the store covers.
    uint32_t read(const Register& r) {
        if (r.read) return r.read();
        return r.access == Access::WriteOnly ? 0 : values_[slot(r)];
    }
    void write(const Register& r, uint32_t value, uint32_t lanes) {
        // Commands and data first: most stores are, and they hold nothing.
        switch (r.access) {
            case Access::ReadOnly: return;
            case Access::WriteOnly:
                if (r.write) r.write(value & lanes);
                return;
            default: return write_held(r, value, lanes);
        }
    }

    // Debugger and test access by offset, without side effects: 0 and false
    // where no register is, false where nothing is held to set (commands,
    // flags, data).
    uint32_t peek(uint32_t offset) const;
    bool poke(uint32_t offset, uint32_t value);

    // Every register to its reset value; devices add their own state.
    virtual void reset();

    // Moves on whenever what a register holds changes, at every poke and at
    // reset: a device that depends on registers caches what it saw against
    // it. Commands and data hold nothing and leave it be.
    uint64_t changes() const { return changes_; }
    // `counter` moves on too whenever changes() does: a device that depends
    // on several others caches what it saw against one count of them all.
    void count_changes_in(uint64_t& counter) { also_counted_.push_back(&counter); }

    // Devices behind a clock gate do nothing while it is off.
    virtual bool clock_enabled() const { return true; }
    // The field that gates it ("CMU_HFPERCLKEN0" "USART0"), or none.
    virtual FieldOf clock_gate() const { return {}; }

protected:
    // What a register of the table holds.
    uint32_t held(uint32_t offset) const { return values_[slot(offset)]; }

private:
    void write_held(const Register& r, uint32_t value, uint32_t lanes);
    void changed() {
        ++changes_;
        for (uint64_t* c : also_counted_) ++*c;
    }
    size_t slot(uint32_t offset) const { return static_cast<size_t>(index_[offset / 4]); }
    size_t slot(const Register& r) const { return static_cast<size_t>(&r - table_.data()); }

    std::string name_;
    uint32_t base_;
    uint32_t size_;
    std::vector<Register> table_;
    std::vector<uint32_t> values_;
    uint64_t changes_ = 0;
    std::vector<uint64_t*> also_counted_;
    // Every device access looks its register up here: one table read, a word of the block an entry.
    std::vector<int8_t> index_;
};

}  // namespace efr32
