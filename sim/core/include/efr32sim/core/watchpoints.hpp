// Watchpoints on RAM, and the undo that lets a run stop before the
// instruction that hits one: Unicorn reports an access while its instruction
// runs, so what that instruction did until then (its registers, the bytes it
// stored) is kept, to be put back.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace efr32 {

class Cpu;

// What a watchpoint watches for.
enum class WatchKind { Write, Read, Access };

struct WatchHit {
    uint32_t address;  // the watched byte that was accessed first
    WatchKind kind;    // the kind of the watchpoint that matched
    uint32_t pc;       // the instruction making the access (not executed yet)
};

class Watchpoints {
public:
    explicit Watchpoints(Cpu& cpu) : cpu_(cpu) {}

    void add(uint32_t address, uint32_t length, WatchKind kind);
    void remove(uint32_t address, uint32_t length, WatchKind kind);
    void clear() { list_.clear(); }
    bool empty() const { return list_.empty(); }
    bool any_reads() const;  // any that watches loads too

    // A RAM access by instruction number `insn` of the count, at `pc`: true
    // when it hits, and the run must stop before the instruction goes on.
    bool access(uint64_t insn, uint32_t pc, uint32_t address, int size, bool write);
    // Puts back what the instruction that hit did, PC included: its number in
    // the count. None when no hit waits.
    std::optional<uint64_t> undo();
    const std::optional<WatchHit>& hit() const { return hit_; }
    void forget_hit() { hit_.reset(); }

private:
    struct Watchpoint {
        uint32_t address, length;
        WatchKind kind;
    };
    std::optional<WatchHit> match(uint32_t address, int size, bool write) const;
    void save_registers();
    void save_bytes(uint32_t address, int size);

    Cpu& cpu_;
    std::vector<Watchpoint> list_;
    std::optional<WatchHit> hit_;
    bool pending_ = false;  // a hit waits for undo()
    // The instruction making RAM accesses, as its number in the count, and
    // what undoes it: the registers before it and the bytes it overwrote.
    static constexpr uint64_t NO_INSN = UINT64_MAX;  // no RAM access seen yet
    uint64_t access_insn_ = NO_INSN;
    uint32_t saved_regs_[16] = {};
    std::vector<std::pair<uint32_t, uint8_t>> overwritten_;
    uint64_t hit_insn_ = 0;
};

}  // namespace efr32
