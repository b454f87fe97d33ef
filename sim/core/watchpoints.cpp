#include "efr32sim/core/watchpoints.hpp"

#include <algorithm>

#include "efr32sim/core/cpu.hpp"

namespace efr32 {
namespace {

// The registers an instruction may change before its access is reported: r0-r14 and xPSR.
Reg saved_reg(unsigned i) { return i == 15 ? Reg::XPSR : static_cast<Reg>(i); }

}  // namespace

void Watchpoints::add(uint32_t address, uint32_t length, WatchKind kind) { list_.push_back({address, length, kind}); }

void Watchpoints::remove(uint32_t address, uint32_t length, WatchKind kind) {
    auto it = std::find_if(list_.begin(), list_.end(), [&](const Watchpoint& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it != list_.end()) list_.erase(it);
}

bool Watchpoints::any_reads() const {
    return std::any_of(list_.begin(), list_.end(), [](const Watchpoint& w) { return w.kind != WatchKind::Write; });
}

bool Watchpoints::access(uint64_t insn, uint32_t pc, uint32_t address, int size, bool write) {
    // The first RAM access of an instruction comes before the instruction has
    // changed anything: what it is about to change can still be put back.
    if (insn != access_insn_ && !pending_) {
        access_insn_ = insn;
        save_registers();
        overwritten_.clear();
    }
    if (write) save_bytes(address, size);
    if (pending_) return false;
    const std::optional<WatchHit> hit = match(address, size, write);
    if (!hit) return false;
    hit_ = WatchHit{hit->address, hit->kind, pc};
    pending_ = true;
    hit_insn_ = insn;
    // Unicorn abandons the instruction after this access (its later accesses do
    // not happen, its registers are not written back); undo() puts back what it did before.
    return true;
}

std::optional<WatchHit> Watchpoints::match(uint32_t address, int size, bool write) const {
    const uint64_t lo = address, hi = lo + static_cast<uint32_t>(size);
    for (const Watchpoint& w : list_) {
        if (hi <= w.address || lo >= uint64_t{w.address} + w.length) continue;
        if (write ? w.kind == WatchKind::Read : w.kind == WatchKind::Write) continue;
        return WatchHit{std::max(address, w.address), w.kind, 0};
    }
    return std::nullopt;
}

void Watchpoints::save_registers() {
    for (unsigned r = 0; r < 16; ++r) saved_regs_[r] = cpu_.reg(saved_reg(r));
}

void Watchpoints::save_bytes(uint32_t address, int size) {
    for (int i = 0; i < size; ++i) {
        uint8_t old = 0;
        if (cpu_.read_memory(address + static_cast<uint32_t>(i), &old, 1))
            overwritten_.emplace_back(address + static_cast<uint32_t>(i), old);
    }
}

std::optional<uint64_t> Watchpoints::undo() {
    if (!pending_) return std::nullopt;
    pending_ = false;
    for (auto it = overwritten_.rbegin(); it != overwritten_.rend(); ++it) cpu_.write_memory(it->first, &it->second, 1);
    overwritten_.clear();
    for (unsigned r = 0; r < 16; ++r) cpu_.set_reg(saved_reg(r), saved_regs_[r]);
    cpu_.set_reg(Reg::PC, hit_->pc);
    access_insn_ = NO_INSN;
    return hit_insn_;
}

}  // namespace efr32
