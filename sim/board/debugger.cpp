#include "efr32sim/board/debugger.hpp"

#include <algorithm>
#include <utility>

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

// A device register as a debugger writes it: one byte of its word replaced.
struct RegisterWrite {
    Peripheral* device;
    uint32_t offset;  // of the word
    uint32_t before;  // its value, to put back if a later write is refused
};

uint32_t with_byte(uint32_t word, uint32_t address, uint8_t byte) {
    const uint32_t shift = 8 * (address & 3);
    return (word & ~(0xFFu << shift)) | (uint32_t{byte} << shift);
}

// In flash, RAM or a device register, every byte of the range.
bool all_mapped(Simulator& sim, uint32_t address, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (a < address) return false;  // past the top of the address space
        if (!in_flash(a) && !in_ram(a) && sim.bus().device_at(a) == nullptr) return false;
    }
    return true;
}

// The bytes that fall on device registers, first: a register that refuses
// its value undoes the ones before it.
bool write_registers(Simulator& sim, uint32_t address, std::string_view bytes) {
    std::vector<RegisterWrite> done;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        Peripheral* d = in_flash(a) || in_ram(a) ? nullptr : sim.bus().device_at(a);
        if (d == nullptr) continue;
        const uint32_t offset = (a - d->base()) & ~3u;
        const uint32_t word = d->peek(offset);
        done.push_back({d, offset, word});
        if (!d->poke(offset, with_byte(word, a, static_cast<uint8_t>(bytes[i])))) {
            for (auto it = done.rbegin(); it != done.rend(); ++it) it->device->poke(it->offset, it->before);
            return false;
        }
    }
    return true;
}

// The bytes that fall on flash or RAM, a run of either at a time: code
// written there (a loader's image) runs as written.
void write_code(Simulator& sim, uint32_t address, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        size_t n = 0;
        const bool flash = in_flash(a);
        while (i + n < bytes.size() && (flash ? in_flash(a + static_cast<uint32_t>(n)) : in_ram(a + static_cast<uint32_t>(n))))
            ++n;
        if (n == 0) {
            ++i;  // a device register, written before
            continue;
        }
        sim.cpu().write_code(a, bytes.data() + i, static_cast<uint32_t>(n));
        i += n;
    }
}

// The debugger's runs and steps, and theirs alone, stop at a bkpt.
class Attached {
public:
    explicit Attached(Simulator& sim) : sim_(sim) { sim_.set_debugger_attached(true); }
    ~Attached() { sim_.set_debugger_attached(false); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    Simulator& sim_;
};

}  // namespace

std::vector<MemoryRegion> Debugger::memory_regions() {
    std::vector<MemoryRegion> regions = {{MemoryRegion::Kind::Flash, FLASH_BASE, FLASH_SIZE, FLASH_PAGE_SIZE},
                                         {MemoryRegion::Kind::Ram, RAM_BASE, RAM_SIZE},
                                         {MemoryRegion::Kind::Device, PERIPHERAL_WINDOW_BASE, PERIPHERAL_WINDOW_SIZE}};
    // The core's own blocks (the SCS, DWT), as the chip's description has them.
    for (const chip::Block& b : chip::BLOCKS)
        if (b.kind == chip::Kind::core) regions.push_back({MemoryRegion::Kind::Device, b.base, b.size});
    std::sort(regions.begin(), regions.end(), [](const MemoryRegion& a, const MemoryRegion& b) { return a.base < b.base; });
    return regions;
}

std::string Debugger::read(uint32_t address, uint32_t length) const {
    std::string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = address + i;
        uint8_t b = 0;
        if (sim_.cpu().read_memory(a, &b, 1)) {
            out.push_back(static_cast<char>(b));
        } else if (const Peripheral* d = sim_.bus().device_at(a)) {
            const uint32_t word = d->peek((a - d->base()) & ~3u);
            out.push_back(static_cast<char>(word >> (8 * (a & 3))));
        } else {
            break;
        }
    }
    return out;
}

bool Debugger::write(uint32_t address, std::string_view bytes) {
    // Every byte must land somewhere before the first is written.
    if (!all_mapped(sim_, address, bytes.size()) || !write_registers(sim_, address, bytes)) return false;
    write_code(sim_, address, bytes);
    return true;
}

bool Debugger::erase_flash(uint32_t address, uint32_t length) {
    if (address % FLASH_PAGE_SIZE != 0 || length % FLASH_PAGE_SIZE != 0 || length == 0) return false;
    if (!in_flash(address) || !in_flash(address + length - 1) || address + length < address) return false;
    return write(address, std::string(length, '\xFF'));
}

void Debugger::add_breakpoint(uint32_t address) { sim_.cpu().add_breakpoint(address); }
void Debugger::remove_breakpoint(uint32_t address) { sim_.cpu().remove_breakpoint(address); }

bool Debugger::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
    return sim_.cpu().add_watchpoint(address, length, kind);
}

void Debugger::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
    sim_.cpu().remove_watchpoint(address, length, kind);
}

const std::optional<WatchHit>& Debugger::watch_hit() const { return sim_.cpu().watch_hit(); }

void Debugger::clear_breakpoints_and_watchpoints() {
    sim_.cpu().clear_breakpoints();
    sim_.cpu().clear_watchpoints();
}

RunEnd Debugger::step() {
    const Attached attached(sim_);
    return sim_.step();
}

RunEnd Debugger::run(uint64_t budget) {
    const Attached attached(sim_);
    // The stop before this run looked at the loop: its next poll starts a new wait.
    sim_.bus().forget_last_access();
    const TrapState& t = sim_.trap();
    if (t.trapped && t.halt_pc != 0 && sim_.cpu().breakpoint_at(sim_.reg(Reg::PC))) {
        // The branch to itself comes back to the breakpoint after one instruction.
        const RunEnd e = sim_.step();
        return e == RunEnd::Condition ? RunEnd::Breakpoint : e;
    }
    return sim_.run(budget);
}

}  // namespace efr32
