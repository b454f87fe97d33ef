#include "efr32sim/core/cpu.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "efr32sim/core/text.hpp"
#include "thumb.hpp"

namespace efr32 {

struct MmioBinding {
    Cpu* cpu;
    uint32_t base;
    MmioHandler* handler;
};

struct WatchBinding {
    Cpu* cpu;
    InstructionObserver* observer;
};

namespace {

// uc_emu_start's stop address: odd, so it never matches and only our hooks end a run.
constexpr uint64_t NO_UNTIL = 0xFFFFFFFF;

int uc_reg_id(Reg r) {
    switch (r) {
        case Reg::R0: return UC_ARM_REG_R0;
        case Reg::R1: return UC_ARM_REG_R1;
        case Reg::R2: return UC_ARM_REG_R2;
        case Reg::R3: return UC_ARM_REG_R3;
        case Reg::R4: return UC_ARM_REG_R4;
        case Reg::R5: return UC_ARM_REG_R5;
        case Reg::R6: return UC_ARM_REG_R6;
        case Reg::R7: return UC_ARM_REG_R7;
        case Reg::R8: return UC_ARM_REG_R8;
        case Reg::R9: return UC_ARM_REG_R9;
        case Reg::R10: return UC_ARM_REG_R10;
        case Reg::R11: return UC_ARM_REG_R11;
        case Reg::R12: return UC_ARM_REG_R12;
        case Reg::SP: return UC_ARM_REG_SP;
        case Reg::LR: return UC_ARM_REG_LR;
        case Reg::PC: return UC_ARM_REG_PC;
        case Reg::XPSR: return UC_ARM_REG_XPSR;
        case Reg::MSP: return UC_ARM_REG_MSP;
        case Reg::PSP: return UC_ARM_REG_PSP;
        case Reg::PRIMASK: return UC_ARM_REG_PRIMASK;
        case Reg::BASEPRI: return UC_ARM_REG_BASEPRI;
        case Reg::FAULTMASK: return UC_ARM_REG_FAULTMASK;
        case Reg::CONTROL: return UC_ARM_REG_CONTROL;
    }
    return UC_ARM_REG_INVALID;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// No exception may unwind through Unicorn's C frames: each callback hands
// what it catches to the core, which ends the run and rethrows it from there.
template <class F>
auto guarded(Cpu* cpu, F&& f) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        cpu->hold_error(std::current_exception());
        return decltype(f())();
    }
}

uint64_t mmio_read_cb(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* b = static_cast<MmioBinding*>(user);
    return guarded(b->cpu, [&] { return b->handler->mmio_read(b->base + static_cast<uint32_t>(offset), size); });
}

void mmio_write_cb(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* b = static_cast<MmioBinding*>(user);
    guarded(b->cpu, [&] {
        b->handler->mmio_write(b->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
    });
}

// on_block throws nothing: its slow path guards itself, off the fast path.
void block_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_block(static_cast<uint32_t>(address), size);
}

// The two code hooks set a register and throw nothing.
void memory_insn_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_memory_insn(static_cast<uint32_t>(address));
}

void event_hint_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_event_hint(static_cast<uint32_t>(address), size);
}

void ram_write_cb(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    guarded(cpu, [&] { cpu->on_ram_access(static_cast<uint32_t>(address), size, true); });
}

void ram_read_cb(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    guarded(cpu, [&] { cpu->on_ram_access(static_cast<uint32_t>(address), size, false); });
}

bool invalid_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    return guarded(cpu, [&] { return cpu->on_invalid(type, static_cast<uint32_t>(address), size); });
}

void watched_insn_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* w = static_cast<WatchBinding*>(user);
    guarded(w->cpu, [&] { w->observer->instruction_ran(static_cast<uint32_t>(address)); });
}

void interrupt_cb(uc_engine*, uint32_t intno, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    guarded(cpu, [&] { cpu->on_interrupt(intno); });
}

}  // namespace

const char* fault_name(FaultKind k) {
    switch (k) {
        case FaultKind::None: return "none";
        case FaultKind::UndefinedInstruction: return "undefined instruction";
        case FaultKind::InvalidState: return "branch to an address with bit 0 clear (not Thumb)";
        case FaultKind::ReadUnmapped: return "read of an unmapped address";
        case FaultKind::WriteUnmapped: return "write to an unmapped address";
        case FaultKind::FetchUnmapped: return "instruction fetch from an unmapped address";
        case FaultKind::FlashWrite: return "write to flash";
        case FaultKind::Svc: return "svc";
        case FaultKind::Breakpoint: return "bkpt with no debugger attached";
        case FaultKind::ExceptionReturn: return "exception return";
        case FaultKind::Other: return "core error";
    }
    return "?";
}

Cpu::Cpu() {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "uc_open");
    // Must come before any memory is mapped.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4 model");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_cb), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(invalid_cb), this, 1, 0),
          "fault hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_cb), this, 1, 0), "interrupt hook");
}

Cpu::~Cpu() {
    if (uc_ != nullptr) uc_close(uc_);
}

void Cpu::BlockTable::Free::operator()(BlockInfo* p) const { std::free(p); }

void Cpu::BlockTable::forget() {
    table_.reset(static_cast<BlockInfo*>(std::calloc(slots_, sizeof(BlockInfo))));
    if (!table_) throw std::bad_alloc();
}

void Cpu::forget_blocks(Region& r) {
    const bool flash = r.blocks.data() == flash_blocks_;
    r.blocks.forget();
    if (flash) flash_blocks_ = r.blocks.data();
}

void Cpu::note_code(uint32_t address, uint32_t size) {
    Region* r = region_of(address);
    if (r == nullptr) return;
    const uint32_t offset = address - r->base;
    r->code_lo = std::min(r->code_lo, offset);
    r->code_hi = std::max(r->code_hi, offset + size);
    r->longest = std::max(r->longest, size);
    if (!ram_code_ && in_ram(address)) {
        // From now on RAM stores are looked at, for those that rewrite this code.
        ram_code_ = true;
        update_write_hook();
    }
}

bool Cpu::forget_code(Region& r, uint32_t address, uint32_t size) {
    const uint32_t lo = address - r.base, hi = lo + size;
    if (hi <= r.code_lo || lo >= r.code_hi) return false;
    if (lo == 0 && hi >= r.size) {  // a new image
        forget_blocks(r);
        unhook_code(r.base + r.code_lo, r.base + r.code_hi);
        r.forget_code_bounds();
    } else {
        // Blocks that start up to the longest block's length before the bytes may cover them.
        const uint32_t from = std::max(r.code_lo, lo > r.longest ? lo - r.longest : 0) & ~1u;
        for (uint32_t o = from; o < std::min(hi, r.code_hi); o += 2) {
            BlockInfo& b = r.blocks[o / 2];
            if (b.size == 0 || o + b.size <= lo) continue;
            unhook_code(r.base + o, r.base + o + b.size);
            b = {};
        }
    }
    if (r.blocks.data() == flash_blocks_) forget_indices();
    return true;
}

void Cpu::unhook_code(uint32_t lo, uint32_t hi) {
    // The hooks of loads, stores and hints that the code there had: the new code gets its own.
    const auto end = code_hooks_.lower_bound(hi);
    for (auto it = code_hooks_.lower_bound(lo); it != end; it = code_hooks_.erase(it)) uc_hook_del(uc_, it->second);
}

void Cpu::map_flash(uint32_t base, uint32_t size) {
    auto r = std::make_unique<Region>(base, size);
    // Read and execute only: a store faults with the exact PC of the store (it is a hooked memory instruction).
    check(uc_mem_map_ptr(uc_, base, size, UC_PROT_READ | UC_PROT_EXEC, r->bytes.data()), "mapping flash");
    flash_blocks_ = r->blocks.data();
    flash_base_ = base;
    flash_size_ = size;
    regions_.push_back(std::move(r));
}

void Cpu::map_ram(uint32_t base, uint32_t size) {
    auto r = std::make_unique<Region>(base, size);
    check(uc_mem_map_ptr(uc_, base, size, UC_PROT_ALL, r->bytes.data()), "mapping RAM");
    ram_written_.assign((size + 63) / 64, 0);
    ram_base_ = base;
    ram_size_ = size;
    regions_.push_back(std::move(r));
    update_write_hook();
}

void Cpu::track_ram_writes(bool on) {
    track_writes_ = on;
    update_write_hook();
}

void Cpu::update_write_hook() {
    const bool wanted = ram_size_ != 0 && (track_writes_ || ram_code_ || !watchpoints_.empty());
    if (wanted == (write_hook_ != 0)) return;
    if (!wanted) {
        uc_hook_del(uc_, write_hook_);
        write_hook_ = 0;
        return;
    }
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(ram_write_cb), this, ram_base_,
                      ram_base_ + ram_size_ - 1),
          "RAM write hook");
    write_hook_ = h;
}

void Cpu::map_mmio(uint32_t base, uint32_t size, MmioHandler& handler) {
    bindings_.push_back(std::make_unique<MmioBinding>(MmioBinding{this, base, &handler}));
    check(uc_mmio_map(uc_, base, size, mmio_read_cb, bindings_.back().get(), mmio_write_cb, bindings_.back().get()),
          "mapping a device block");
}

Cpu::Region* Cpu::region_of(uint32_t a) {
    for (auto& r : regions_)
        if (a - r->base < r->size) return r.get();
    return nullptr;
}

const Cpu::Region* Cpu::region_of(uint32_t a) const {
    for (const auto& r : regions_)
        if (a - r->base < r->size) return r.get();
    return nullptr;
}

uint8_t* Cpu::host_pointer(uint32_t address, uint32_t size) {
    Region* r = region_of(address);
    if (r == nullptr || size > r->size - (address - r->base)) return nullptr;
    return r->bytes.data() + (address - r->base);
}

const uint8_t* Cpu::host_pointer(uint32_t address, uint32_t size) const {
    const Region* r = region_of(address);
    if (r == nullptr || size > r->size - (address - r->base)) return nullptr;
    return r->bytes.data() + (address - r->base);
}

bool Cpu::read_memory(uint32_t address, void* out, uint32_t size) const {
    const uint8_t* p = host_pointer(address, size);
    if (p == nullptr) return false;
    std::memcpy(out, p, size);
    return true;
}

bool Cpu::write_memory(uint32_t address, const void* in, uint32_t size) {
    uint8_t* p = host_pointer(address, size);
    if (p == nullptr) return false;
    std::memcpy(p, in, size);
    // Unicorn sees the firmware's stores, not these: its translations go too.
    if (forget_code(*region_of(address), address, size)) uc_ctl_remove_cache(uc_, address, uint64_t{address} + size);
    return true;
}

void Cpu::forget_indices() { std::fill(std::begin(index_cache_), std::end(index_cache_), IndexEntry{}); }

bool Cpu::write_code(uint32_t address, const void* in, uint32_t size) {
    if (!write_memory(address, in, size)) return false;
    uc_ctl_remove_cache(uc_, address, uint64_t{address} + size);
    return true;
}

uint32_t Cpu::reg(Reg r) const {
    uint32_t v = 0;
    uc_reg_read(uc_, uc_reg_id(r), &v);
    return v;
}

void Cpu::set_reg(Reg r, uint32_t value) {
    // Unicorn takes bit 0 of a PC write as the Thumb bit; a Cortex-M4 is always in Thumb state.
    // A stop left over from a run that threw is moot once the PC moves.
    if (r == Reg::PC) {
        value |= 1;
        deferred_.reset();
    }
    uc_reg_write(uc_, uc_reg_id(r), &value);
}

Cpu::BlockInfo Cpu::decode_block(uint32_t address, uint32_t size, std::vector<uint32_t>& memory_insns,
                                  std::vector<uint32_t>& event_hints) const {
    BlockInfo info;
    info.size = size;
    const uint8_t* p = host_pointer(address, size);
    if (p == nullptr) return info;
    unsigned accesses = 0;
    unsigned in_it = 0;  // instructions left in an IT block
    uint32_t off = 0;
    while (off + 2 <= size) {
        uint16_t hw;
        std::memcpy(&hw, p + off, 2);
        // Every access that may reach a device is hooked for its exact PC; stack
        // accesses only while a watchpoint needs each access's instruction.
        if (thumb::accesses_memory(hw) && (hook_stack_ || !thumb::is_stack_access(hw))) {
            info.access = address + off;
            ++accesses;
        }
        if (off == 0 && size == 2 && hw == thumb::B_SELF) info.self_loop = true;
        if (off == 0 && size == 4 && hw == 0xF7FF) {
            uint16_t hw2;
            std::memcpy(&hw2, p + 2, 2);
            info.self_loop = hw2 == 0xBFFE;  // b.w .
        }
        info.last = hw;
        if (thumb::is_wide(hw) && off + 4 <= size) {
            uint16_t hw2;
            std::memcpy(&hw2, p + off + 2, 2);
            info.last |= uint32_t{hw2} << 16;
        }
        // Unicorn ends the run at every wfe and yield: a code hook steps over
        // them instead, but for one in an IT block, whose state a PC write would lose.
        if (thumb::is_event_hint(info.last) && in_it == 0) event_hints.push_back(address + off);
        in_it = thumb::it_length(hw) != 0 ? thumb::it_length(hw) : in_it - (in_it != 0);
        off += thumb::length(hw);
        ++info.count;
    }
    // Every access that may reach a device needs its exact PC: from the block
    // hook when it is the block's only one, else from a code hook on it.
    info.one_access = accesses == 1;
    if (accesses > 1)
        for (off = 0; off + 2 <= size;) {
            uint16_t hw;
            std::memcpy(&hw, p + off, 2);
            if (thumb::accesses_memory(hw) && (hook_stack_ || !thumb::is_stack_access(hw)))
                memory_insns.push_back(address + off);
            off += thumb::length(hw);
        }
    return info;
}

uint32_t Cpu::address_of_insn(uint32_t block, unsigned index) const {
    const uint8_t* p = host_pointer(block, 4 * index);
    uint32_t off = 0;
    for (unsigned i = 0; i < index && p != nullptr; ++i) {
        uint16_t hw;
        std::memcpy(&hw, p + off, 2);
        off += thumb::length(hw);
    }
    return block + off;
}

unsigned Cpu::index_in_block(uint32_t pc) const {
    if (pc - block_addr_ >= block_size_) return 0;
    const uint8_t* p = host_pointer(block_addr_, block_size_);
    if (p == nullptr) return 0;
    unsigned n = 0;
    for (uint32_t off = 0; block_addr_ + off < pc;) {
        uint16_t hw;
        std::memcpy(&hw, p + off, 2);
        off += thumb::length(hw);
        ++n;
    }
    return n;
}

// Null when the block must be retranslated before it runs.
const Cpu::BlockInfo* Cpu::learn_block(uint32_t address, uint32_t size) {
    Region* r = region_of(address);
    BlockInfo* info = r != nullptr ? &r->blocks[(address - r->base) / 2] : &scratch_block_;
    if (r != nullptr && info->size == size) return info;  // known already
    std::vector<uint32_t> memory_insns, event_hints;
    BlockInfo fresh = decode_block(address, size, memory_insns, event_hints);
    pending_hooks_.clear();
    pending_hints_.clear();
    for (uint32_t a : memory_insns)
        if (code_hooks_.count(a) == 0) pending_hooks_.push_back(a);
    for (uint32_t a : event_hints)
        if (code_hooks_.count(a) == 0) pending_hints_.push_back(a);
    if (!pending_hooks_.empty() || !pending_hints_.empty()) {
        // Retranslate the block with its loads, stores and hints hooked, so
        // that every device access knows its exact PC. The block has not run yet.
        block_addr_ = address;
        block_size_ = size;
        retranslate_ = true;
        stop_before_block(address, Stop::Requested);
        return nullptr;
    }
    *info = fresh;
    return info;
}

void Cpu::stop_before_block(uint32_t address, Stop why) {
    // Unicorn leaves PC wherever it last synced it (a hooked access of an
    // earlier block, say): the block's own address is where to go on.
    why_ = why;
    block_stop_ = address;
    uc_emu_stop(uc_);
}

void Cpu::on_block(uint32_t address, uint32_t size) {
    // Flash holds nearly all code: its table is looked up without searching the
    // regions, and a block seen before, with no stop, step or budget end
    // pending, is counted with no further test.
    const uint32_t offset = address - flash_base_;
    if (offset < flash_size_) [[likely]] {
        const BlockInfo& info = flash_blocks_[offset / 2];
        if (info.size == size && !(stop_requested_ | stepping_ | info.self_loop) && total_ + info.count <= limit_)
            [[likely]] return count_block(info, address);
    }
    enter_block(address, size);
}

__attribute__((noinline)) void Cpu::enter_block(uint32_t address, uint32_t size) noexcept {
    try {
        learn_and_count(address, size);
    } catch (...) {
        hold_error(std::current_exception());
    }
}

void Cpu::learn_and_count(uint32_t address, uint32_t size) {
    // The previous block ran to its end: total_ is exact until this one is entered.
    block_size_ = 0;
    note_code(address, size);
    if (stop_requested_ | stepping_) {
        // A stepped instruction that branched has run once its block is left.
        if (stop_requested_ || step_entered_) return stop_before_block(address, Stop::Requested);
        step_entered_ = true;
    }
    const BlockInfo* info = learn_block(address, size);
    if (info == nullptr) return;
    if (info->self_loop) return stop_before_block(address, Stop::SelfLoop);
    if (total_ + info->count > limit_) {
        // The budget ends at this block or inside it: there, run() goes on
        // to an exit at the instruction where the budget is spent.
        if (total_ < limit_) budget_exit_ = address_of_insn(address, static_cast<unsigned>(limit_ - total_));
        return stop_before_block(address, Stop::Budget);
    }
    count_block(*info, address);
}

void Cpu::watch_instruction(uint32_t address, InstructionObserver& observer) {
    watch_bindings_.push_back(std::make_unique<WatchBinding>(WatchBinding{this, &observer}));
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(watched_insn_cb), watch_bindings_.back().get(),
                      address, address),
          "instruction watch");
    instruction_hooks_.emplace_back(address, h);
    uc_ctl_remove_cache(uc_, address, address + 2);  // translated before the hook existed
}

void Cpu::unwatch_instructions() {
    for (const auto& [address, h] : instruction_hooks_) {
        uc_hook_del(uc_, h);
        uc_ctl_remove_cache(uc_, address, address + 2);
    }
    instruction_hooks_.clear();
    watch_bindings_.clear();
}

void Cpu::report_block(uint32_t next_address) {
    flush_block();
    observed_pending_ = true;
    observed_address_ = next_address;
    observed_base_ = total_;
}

void Cpu::flush_block() noexcept {
    if (!observed_pending_) return;
    observed_pending_ = false;
    // A step, a fault or a watchpoint may have pulled total_ back into the block.
    const uint64_t ran = total_ > observed_base_ ? total_ - observed_base_ : 0;
    if (ran == 0 || observer_ == nullptr) return;
    try {
        observer_->block_ran(observed_address_, static_cast<uint32_t>(ran));
    } catch (...) {
        hold_error(std::current_exception());
    }
}

void Cpu::on_memory_insn(uint32_t address) { current_insn_ = address; }

void Cpu::on_event_hint(uint32_t address, uint32_t size) {
    // Nothing to wait for: on to the next instruction, where Unicorn goes on
    // translating and running without ending the run.
    set_reg(Reg::PC, address + size);
}

void Cpu::hold_error(std::exception_ptr error) {
    if (!in_run_) std::rethrow_exception(error);
    if (!held_error_) held_error_ = error;
    request_stop();
}

void Cpu::on_ram_access(uint32_t address, int size, bool write) {
    if (!watchpoints_.empty()) watch_access(address, size, write);
    if (!write) return;
    if (track_writes_) on_ram_write(address, size);
    // Unicorn drops its own translation of code that a store rewrites; what
    // the core learnt of it goes here.
    if (ram_code_) forget_code(*region_of(address), address, static_cast<uint32_t>(size));
}

void Cpu::watch_access(uint32_t address, int size, bool write) {
    // The first RAM access of an instruction comes before the instruction has
    // changed anything: what it is about to change can still be put back.
    const uint64_t insn = instructions();
    if (insn != access_insn_ && !watch_pending_) {
        access_insn_ = insn;
        for (unsigned r = 0; r < 16; ++r)
            saved_regs_[r] = reg(r == 15 ? Reg::XPSR : static_cast<Reg>(r));
        overwritten_.clear();
    }
    if (write)
        for (int i = 0; i < size; ++i) {
            uint8_t old = 0;
            if (read_memory(address + static_cast<uint32_t>(i), &old, 1))
                overwritten_.emplace_back(address + static_cast<uint32_t>(i), old);
        }
    if (watch_pending_) return;
    const uint64_t lo = address, hi = lo + static_cast<uint32_t>(size);
    for (const Watchpoint& w : watchpoints_) {
        if (hi <= w.address || lo >= uint64_t{w.address} + w.length) continue;
        if (write ? w.kind == WatchKind::Read : w.kind == WatchKind::Write) continue;
        watch_hit_ = WatchHit{std::max(address, w.address), w.kind, current_insn_};
        watch_pending_ = true;
        hit_total_ = insn;
        // Unicorn abandons the instruction after this access (its later accesses do
        // not happen, its registers are not written back); settle_watch_hit() undoes
        // what it did before.
        uc_emu_stop(uc_);
        return;
    }
}

bool Cpu::settle_watch_hit() {
    if (!watch_pending_) return false;
    watch_pending_ = false;
    for (auto it = overwritten_.rbegin(); it != overwritten_.rend(); ++it) write_memory(it->first, &it->second, 1);
    overwritten_.clear();
    for (unsigned r = 0; r < 16; ++r) set_reg(r == 15 ? Reg::XPSR : static_cast<Reg>(r), saved_regs_[r]);
    set_reg(Reg::PC, watch_hit_->pc);
    total_ = hit_total_;
    block_size_ = 0;
    access_insn_ = NO_INSN;
    pending_fault_ = {};
    why_.reset();
    return true;
}

void Cpu::on_ram_write(uint32_t address, int size) {
    const uint32_t off = address - ram_base_;
    for (uint32_t b = off; b < off + static_cast<uint32_t>(size) && b < ram_size_; ++b)
        ram_written_[b / 64] |= uint64_t{1} << (b % 64);
    uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    // During a push the write lands below the SP that is about to be written back.
    uint32_t low = sp;
    if (address < sp && sp - address <= 64) low = address;
    lowest_sp_ = std::min(lowest_sp_, low);
}

bool Cpu::on_invalid(int type, uint32_t address, int size) {
    Fault f;
    f.address = address;
    f.size = static_cast<unsigned>(size);
    switch (type) {
        case UC_MEM_READ_UNMAPPED: f.kind = FaultKind::ReadUnmapped; break;
        case UC_MEM_WRITE_UNMAPPED: f.kind = FaultKind::WriteUnmapped; break;
        case UC_MEM_FETCH_UNMAPPED: f.kind = FaultKind::FetchUnmapped; break;
        case UC_MEM_WRITE_PROT: f.kind = FaultKind::FlashWrite; break;
        default: f.kind = FaultKind::Other; break;
    }
    f.pc = f.kind == FaultKind::FetchUnmapped ? address : current_insn_;
    pending_fault_ = f;
    return false;
}

void Cpu::on_interrupt(uint32_t intno) {
    Fault f;
    f.pc = reg(Reg::PC);
    switch (intno) {
        case 2: f.kind = FaultKind::Svc; break;
        case 7: f.kind = FaultKind::Breakpoint; break;
        case 8: f.kind = FaultKind::ExceptionReturn; break;
        default: f.kind = FaultKind::Other; break;
    }
    pending_fault_ = f;
    why_ = Stop::Fault;
    uc_emu_stop(uc_);
}

void Cpu::settle_after_fault(uint32_t pc) {
    // The block was counted whole when it was entered; it ran only up to pc.
    if (pc - block_addr_ < block_size_) total_ = block_base_ + index_in_block(pc);
    block_size_ = 0;  // the settled total_ holds, whatever access came before pc
}

void Cpu::hook_insns(const std::vector<uint32_t>& addresses, void* callback) {
    for (uint32_t a : addresses) {
        if (code_hooks_.count(a) != 0) continue;
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, callback, this, a, a), "instruction hook");
        code_hooks_[a] = h;
    }
}

RunResult Cpu::finish(int err, bool stepping) {
    Fault f = pending_fault_;
    const uint32_t pc = reg(Reg::PC);
    if (err == UC_ERR_INSN_INVALID || f.kind == FaultKind::None) {
        f = Fault{};
        f.pc = pc;
        f.kind = (reg(Reg::XPSR) & (1u << 24)) == 0 ? FaultKind::InvalidState : FaultKind::UndefinedInstruction;
        if (err != UC_ERR_INSN_INVALID) f.kind = FaultKind::Other;
    }
    // Unicorn leaves PC where it last synced it: at a hooked load or store
    // that hit nothing, at the block's start for the one access of a block.
    // current_insn_ knows either, when the access is in this block.
    if (f.kind == FaultKind::ReadUnmapped || f.kind == FaultKind::WriteUnmapped)
        f.pc = current_insn_ - block_addr_ < block_size_ ? current_insn_ : pc;
    f.uc_error = err;
    if (!stepping) settle_after_fault(f.pc);
    pending_fault_ = {};
    return {Stop::Fault, f};
}

bool Cpu::ended_on(bool (*is)(uint32_t)) const {
    // Such an instruction ends its block: the pass ended right after it
    // when PC is the end of the last block entered.
    const Region* r = region_of(block_addr_);
    if (r == nullptr || block_size_ == 0 || reg(Reg::PC) != block_addr_ + block_size_) return false;
    const BlockInfo& info = r->blocks[(block_addr_ - r->base) / 2];
    return info.size == block_size_ && is(info.last);
}

bool Cpu::pass(int& err) {
    why_.reset();
    block_stop_.reset();
    pending_fault_ = {};
    ++passes_;
    err = uc_emu_start(uc_, reg(Reg::PC) | 1, NO_UNTIL, 0, 0);
    if (block_stop_) set_reg(Reg::PC, *block_stop_);
    if (!retranslate_) return true;
    retranslate_ = false;
    hook_insns(pending_hooks_, reinterpret_cast<void*>(memory_insn_cb));
    hook_insns(pending_hints_, reinterpret_cast<void*>(event_hint_cb));
    uc_ctl_remove_cache(uc_, block_addr_, block_addr_ + block_size_);
    return false;
}

Cpu::RunScope::~RunScope() {
    cpu.flush_block();
    cpu.held_error_ = nullptr;  // ended() has thrown it, or another exception is on its way
    cpu.in_run_ = false;
}

RunResult Cpu::ended(const RunResult& result) {
    flush_block();
    if (!held_error_) return result;
    // The run stopped for the error: no stop is left to honour. A fault or a
    // sleep that it came to is the next run's or step's answer, not lost.
    stop_requested_ = false;
    if (result.stop == Stop::Fault || result.stop == Stop::Sleep) deferred_ = result;
    std::rethrow_exception(std::exchange(held_error_, nullptr));
}

RunResult Cpu::run(uint64_t limit) {
    if (deferred_) return *std::exchange(deferred_, std::nullopt);
    const RunScope scope(*this);
    limit_ = limit;
    return ended(run_passes());
}

RunResult Cpu::run_passes() {
    watch_hit_.reset();
    budget_exit_.reset();
    for (;;) {
        if (budget_exit_) {
            std::vector<uint32_t> exits = breakpoints_;
            exits.push_back(*budget_exit_);
            if (exits_ != exits) set_exits(exits);
        } else {
            sync_exits();
        }
        int err = UC_ERR_OK;
        if (!pass(err)) continue;
        if (settle_watch_hit()) return {Stop::Breakpoint, {}};
        if (err != UC_ERR_OK) {
            // Unicorn takes wfe and yield for undefined instructions; they ran, PC is after them.
            if (err == UC_ERR_INSN_INVALID && ended_on(thumb::is_event_hint)) {
                block_size_ = 0;
                continue;
            }
            return finish(err, false);
        }
        if (!why_) {
            // An exit (a breakpoint, or where the budget is spent), or wfi: the
            // last block ran to its end, and total_ is exact.
            const bool slept = ended_on(thumb::is_wfi);
            block_size_ = 0;
            if (slept) return {Stop::Sleep, {}};
            if (budget_exit_ && reg(Reg::PC) == *budget_exit_) why_ = stop_requested_ ? Stop::Requested : Stop::Budget;
            else if (breakpoint_at(reg(Reg::PC))) return {Stop::Breakpoint, {}};
            else continue;
        }
        switch (*why_) {
            case Stop::Budget:
                // Stopped before a block that the budget ends inside: run up to that instruction.
                if (budget_exit_ && reg(Reg::PC) != *budget_exit_) continue;
                return {Stop::Budget, {}};
            case Stop::Requested: stop_requested_ = false; return {Stop::Requested, {}};
            case Stop::Fault: {
                Fault f = pending_fault_;
                pending_fault_ = {};
                return {Stop::Fault, f};
            }
            default: return {*why_, {}};
        }
    }
}

RunResult Cpu::step() {
    // One instruction, exactly: an exit right after it ends a straight-line step,
    // and the next block's hook ends a step that branched. (A code hook's stop is
    // put off to the end of an IT block, and Unicorn's instruction count runs a
    // whole block that it has translated before.)
    if (deferred_) return *std::exchange(deferred_, std::nullopt);
    const RunScope scope(*this);
    return ended(step_once());
}

RunResult Cpu::step_once() {
    const uint32_t pc = reg(Reg::PC);
    uint16_t first = 0;
    read_memory(pc, &first, 2);
    set_exits({pc + thumb::length(first)});
    const uint64_t saved_limit = limit_;
    limit_ = UINT64_MAX;
    const uint64_t before = total_;
    stop_requested_ = false;
    watch_hit_.reset();
    stepping_ = true;
    RunResult result{Stop::Step, {}};
    for (;;) {
        step_entered_ = false;
        int err = UC_ERR_OK;
        if (!pass(err)) {
            total_ = before;
            set_reg(Reg::PC, pc);
            continue;
        }
        if (settle_watch_hit()) {
            result = {Stop::Breakpoint, {}};
            break;
        }
        // It ran: a stop that a device asked for on the way has nothing left to stop.
        total_ = before + 1;
        if (err != UC_ERR_OK && !(err == UC_ERR_INSN_INVALID && ended_on(thumb::is_event_hint))) {
            total_ = before;
            result = finish(err, true);
        } else if (why_ == Stop::Fault) {
            result = {Stop::Fault, pending_fault_};
            pending_fault_ = {};
        }
        break;
    }
    block_size_ = 0;  // total_ is exact: no access of this block may pull the count back
    stepping_ = false;
    stop_requested_ = false;
    limit_ = saved_limit;
    return result;
}

uint64_t Cpu::index_of_access() const {
    // Devices are polled from a few places, over and over: remember where each
    // access was found in its block (index_in_block walks the block). Flash
    // changes only through write_memory and write_code, which forget it all;
    // code in RAM is walked each time.
    if (block_addr_ - flash_base_ >= flash_size_) return index_in_block(current_insn_);
    // Keyed by both: a loop entered from above and from its branch has two blocks with the same access.
    IndexEntry& e = index_cache_[((block_addr_ >> 1) * 7 + (current_insn_ >> 1)) % std::size(index_cache_)];
    if (e.block != block_addr_ || e.insn != current_insn_) e = {block_addr_, current_insn_, index_in_block(current_insn_)};
    return e.index;
}

uint32_t Cpu::access_pc() const { return current_insn_; }

void Cpu::reset_counters() {
    deferred_.reset();
    total_ = block_base_ = 0;
    block_addr_ = block_size_ = 0;
    current_insn_ = 0;
    stop_requested_ = false;
    observed_pending_ = false;
}

// The first RAM byte written in [from, to), as an offset into RAM; `to` if none.
uint32_t Cpu::next_written(uint32_t from, uint32_t to) const {
    while (from < to) {
        const uint64_t word = ram_written_[from / 64] >> (from % 64);
        if (word != 0) return std::min(to, from + static_cast<uint32_t>(__builtin_ctzll(word)));
        from = (from / 64 + 1) * 64;
    }
    return to;
}

uint32_t Cpu::next_unwritten(uint32_t from, uint32_t to) const {
    while (from < to) {
        const uint64_t word = ~ram_written_[from / 64] >> (from % 64);
        if (word != 0) return std::min(to, from + static_cast<uint32_t>(__builtin_ctzll(word)));
        from = (from / 64 + 1) * 64;
    }
    return to;
}

bool Cpu::ram_written(uint32_t lo, uint32_t hi) const {
    lo = std::max(lo, ram_base_);
    hi = std::min(hi, ram_base_ + ram_size_);
    if (lo >= hi) return false;
    return next_written(lo - ram_base_, hi - ram_base_) < hi - ram_base_;
}

std::vector<std::pair<uint32_t, uint32_t>> Cpu::ram_written_ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t b = next_written(0, ram_size_); b < ram_size_; b = next_written(b, ram_size_)) {
        const uint32_t end = next_unwritten(b, ram_size_);
        out.emplace_back(ram_base_ + b, ram_base_ + end);
        b = end;
    }
    return out;
}

void Cpu::clear_ram_writes() { std::fill(ram_written_.begin(), ram_written_.end(), 0); }

bool Cpu::enter_exception(unsigned number, uint32_t return_address, std::string* why) {
    const uint32_t xpsr = reg(Reg::XPSR);
    const uint32_t sp = reg(Reg::SP);
    uint32_t frame = sp - 32;
    const bool realign = (frame & 4) != 0;
    if (realign) frame -= 4;
    const uint32_t words[8] = {reg(Reg::R0), reg(Reg::R1), reg(Reg::R2),   reg(Reg::R3),
                               reg(Reg::R12), reg(Reg::LR), return_address & ~1u,
                               (xpsr & ~(1u << 9)) | (realign ? 1u << 9 : 0) | (1u << 24)};
    if (!write_memory(frame, words, sizeof words)) {
        if (why) *why = "the exception frame at " + hex32(frame) + " is outside RAM (SP " + hex32(sp) + ")";
        return false;
    }
    if (track_writes_) {
        for (uint32_t a = frame; a < frame + 32; a += 4) on_ram_write(a, 4);
        lowest_sp_ = std::min(lowest_sp_, frame);
    }
    uint32_t vector = 0;
    if (!read_memory(4 * number, &vector, 4) || (vector & 1) == 0) {
        if (why) *why = "vector word " + std::to_string(number) + " holds no Thumb handler address";
        return false;
    }
    const bool from_handler = (xpsr & 0x1FF) != 0;
    set_reg(Reg::SP, frame);
    set_reg(Reg::LR, from_handler ? 0xFFFFFFF1 : 0xFFFFFFF9);
    set_reg(Reg::XPSR, (1u << 24) | number);
    set_reg(Reg::PC, vector & ~1u);
    return true;
}

bool Cpu::return_from_exception() {
    const uint32_t sp = reg(Reg::SP);
    uint32_t words[8];
    if (!read_memory(sp, words, sizeof words)) return false;
    const uint32_t new_sp = sp + 32 + ((words[7] & (1u << 9)) ? 4 : 0);
    set_reg(Reg::R0, words[0]);
    set_reg(Reg::R1, words[1]);
    set_reg(Reg::R2, words[2]);
    set_reg(Reg::R3, words[3]);
    set_reg(Reg::R12, words[4]);
    set_reg(Reg::LR, words[5]);
    set_reg(Reg::XPSR, (words[7] & ~(1u << 9)) | (1u << 24));
    set_reg(Reg::SP, new_sp);
    set_reg(Reg::PC, words[6] & ~1u);
    return true;
}

void Cpu::add_breakpoint(uint32_t address) {
    address &= ~1u;
    if (!breakpoint_at(address)) breakpoints_.push_back(address);
}

void Cpu::remove_breakpoint(uint32_t address) {
    address &= ~1u;
    breakpoints_.erase(std::remove(breakpoints_.begin(), breakpoints_.end(), address), breakpoints_.end());
}

void Cpu::clear_breakpoints() { breakpoints_.clear(); }

bool Cpu::breakpoint_at(uint32_t address) const {
    return std::find(breakpoints_.begin(), breakpoints_.end(), address & ~1u) != breakpoints_.end();
}

void Cpu::drop_translations_at(uint32_t address) {
    // Unicorn looks at its exits when it translates: a block that runs across
    // the address, or ends at it, must be translated again.
    const uint32_t lo = address >= 4 ? address - 4 : 0;
    uc_ctl_remove_cache(uc_, lo, address + 2);
}

void Cpu::set_exits(const std::vector<uint32_t>& exits) {
    if (!exits_enabled_) {
        // From now on uc_emu_start's own stop address is ignored; run() and step() never use it.
        check(uc_ctl_exits_enable(uc_), "enabling exits");
        exits_enabled_ = true;
    }
    for (uint32_t a : exits_)
        if (std::find(exits.begin(), exits.end(), a) == exits.end()) drop_translations_at(a);
    for (uint32_t a : exits)
        if (std::find(exits_.begin(), exits_.end(), a) == exits_.end()) drop_translations_at(a);
    std::vector<uint64_t> list(exits.begin(), exits.end());
    check(uc_ctl_set_exits(uc_, list.data(), list.size()), "setting exits");
    exits_ = exits;
}

bool Cpu::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
    if (length == 0 || !in_ram(address) || !in_ram(address + length - 1) || address + length - 1 < address) return false;
    watchpoints_.push_back({address, length, kind});
    update_write_hook();
    if (!hook_stack_) {
        // From now on stack accesses are hooked too: decode every block again.
        hook_stack_ = true;
        for (auto& r : regions_) forget_blocks(*r);
        uc_ctl_remove_cache(uc_, 0, 0xFFFFFFFF);
    }
    if (kind != WatchKind::Write && read_hook_ == 0) {
        // Reads are hooked only while someone watches them: a read hook slows every load.
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(ram_read_cb), this, ram_base_,
                          ram_base_ + ram_size_ - 1),
              "RAM read hook");
        read_hook_ = h;
    }
    return true;
}

void Cpu::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
    auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it != watchpoints_.end()) watchpoints_.erase(it);
    update_write_hook();
    const bool reads = std::any_of(watchpoints_.begin(), watchpoints_.end(),
                                   [](const Watchpoint& w) { return w.kind != WatchKind::Write; });
    if (!reads && read_hook_ != 0) {
        uc_hook_del(uc_, read_hook_);
        read_hook_ = 0;
    }
}

void Cpu::clear_watchpoints() {
    while (!watchpoints_.empty()) {
        const Watchpoint w = watchpoints_.back();
        remove_watchpoint(w.address, w.length, w.kind);
    }
}

}  // namespace efr32
