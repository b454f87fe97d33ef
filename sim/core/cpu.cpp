#include "efr32sim/core/cpu.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "access_joiner.hpp"
#include "exception_frames.hpp"
#include "efr32sim/core/text.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32 {

struct MmioBinding {
    Cpu& cpu;
    uint32_t base;
    AccessJoiner joiner;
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
        case Reg::FPSCR: return UC_ARM_REG_FPSCR;
        default: break;
    }
    if (r >= Reg::S0 && r <= Reg::S31) return UC_ARM_REG_S0 + (static_cast<int>(r) - static_cast<int>(Reg::S0));
    return UC_ARM_REG_INVALID;
}

uint32_t raw_reg(uc_struct* uc, Reg r) {
    uint32_t v = 0;
    uc_reg_read(uc, uc_reg_id(r), &v);
    return v;
}

void set_raw_reg(uc_struct* uc, Reg r, uint32_t v) { uc_reg_write(uc, uc_reg_id(r), &v); }

// Unicorn reaches the special registers as MRS and MSR do: in unprivileged
// thread mode it ignores their writes and reads most as 0. A probe reaches
// them whatever the code's privilege, so the access is made in handler mode
// (privileged), which Unicorn enters and leaves with the stacks in their places.
template <class F>
auto privileged(uc_struct* uc, Reg r, F&& access) {
    const bool special = r >= Reg::MSP && r <= Reg::CONTROL;
    const uint32_t xpsr = special ? raw_reg(uc, Reg::XPSR) : 0;
    if (!special || (xpsr & 0x1FF) != 0 || (raw_reg(uc, Reg::CONTROL) & 1) == 0) return access();
    set_raw_reg(uc, Reg::XPSR, xpsr | 1);
    const auto result = access();
    set_raw_reg(uc, Reg::XPSR, xpsr);
    return result;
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

// Apart, so that the common path keeps no registers.
__attribute__((noinline)) uint64_t read_found(MmioBinding* b, uint32_t offset, unsigned size) {
    b->cpu.find_device_access(b->base + offset, false);
    return b->joiner.read(offset, size);
}

__attribute__((noinline)) void write_found(MmioBinding* b, uint32_t offset, unsigned size, uint32_t value) {
    b->cpu.find_device_access(b->base + offset, true);
    b->joiner.write(offset, size, value);
}

uint64_t mmio_read_cb(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* b = static_cast<MmioBinding*>(user);
    return guarded(&b->cpu, [&]() -> uint64_t {
        if (!b->cpu.device_access_known()) [[unlikely]] return read_found(b, static_cast<uint32_t>(offset), size);
        return b->joiner.read(static_cast<uint32_t>(offset), size);
    });
}

void mmio_write_cb(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* b = static_cast<MmioBinding*>(user);
    guarded(&b->cpu, [&] {
        if (!b->cpu.device_access_known()) [[unlikely]]
            return write_found(b, static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
        b->joiner.write(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
    });
}

// on_block throws nothing: its slow path guards itself, off the fast path,
// which is made part of the hook itself.
__attribute__((flatten)) void block_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_block<false>(static_cast<uint32_t>(address), size);
}

// The same while a block observer listens (coverage, a profile).
__attribute__((flatten)) void observed_block_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_block<true>(static_cast<uint32_t>(address), size);
}

// The two code hooks set a register and throw nothing.
void memory_insn_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
    static_cast<Cpu*>(user)->on_memory_insn(static_cast<uint32_t>(address));
}

void event_hint_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Cpu*>(user)->on_event_hint(static_cast<uint32_t>(address), size);
}

// An instruction that may fault where Unicorn would run it: a look before it does.
void trap_insn_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    guarded(cpu, [&] { cpu->on_trap_insn(static_cast<uint32_t>(address)); });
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
        case FaultKind::NoCoprocessor: return "FP instruction with the FPU off (CPACR gives no access to CP10 and CP11)";
        case FaultKind::DivideByZero: return "division by zero (CCR.DIV_0_TRP is set)";
        case FaultKind::Unaligned: return "unaligned access";
        case FaultKind::Other: return "core error";
    }
    return "?";
}

Cpu::Cpu(unsigned device_interrupts, unsigned priority_bits) : exceptions_(device_interrupts, priority_bits) {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "uc_open");
    // Must come before any memory is mapped.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4 model");
    set_block_hook(false);
    uc_hook h;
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
    count_.keep_block();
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
    count_.keep_block();
    if (lo == 0 && hi >= r.size) {  // a new image
        forget_blocks(r);
        unhook_code(r.base + r.code_lo, r.base + r.code_hi);
        r.forget_code_bounds();
    } else {
        // Blocks that start up to the longest block's length before the bytes may cover them.
        const uint32_t from = std::max(r.code_lo, lo > r.longest ? lo - r.longest : 0) & ~1u;
        for (uint32_t o = from; o < std::min(hi, r.code_hi); o += 2) {
            BlockInfo& b = r.blocks[o / 2];
            if (b.key == 0 || o + b.size() <= lo) continue;
            unhook_code(r.base + o, r.base + o + b.size());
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
    ram_writes_.cover(base, size);
    ram_base_ = base;
    ram_size_ = size;
    regions_.push_back(std::move(r));
    update_write_hook();
}

void Cpu::track_ram_writes(bool on) {
    ram_writes_.set_tracking(on);
    update_write_hook();
}

void Cpu::update_write_hook() {
    const bool wanted = ram_size_ != 0 && (ram_writes_.tracking() || ram_code_ || !watches_.empty());
    set_ram_hook(write_hook_, wanted, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(ram_write_cb), "RAM write hook");
}

void Cpu::update_read_hook() {
    // Reads are hooked only while someone watches them: a read hook slows every load.
    set_ram_hook(read_hook_, watches_.any_reads(), UC_HOOK_MEM_READ, reinterpret_cast<void*>(ram_read_cb), "RAM read hook");
}

void Cpu::set_ram_hook(size_t& hook, bool wanted, int type, void* callback, const char* what) {
    if (wanted == (hook != 0)) return;
    if (!wanted) {
        uc_hook_del(uc_, hook);
        hook = 0;
        return;
    }
    uc_hook h;
    check(uc_hook_add(uc_, &h, type, callback, this, ram_base_, ram_base_ + ram_size_ - 1), what);
    hook = h;
}

void Cpu::map_mmio(uint32_t base, uint32_t size, MmioHandler& handler) {
    bindings_.push_back(std::make_unique<MmioBinding>(MmioBinding{*this, base, AccessJoiner(*this, base, handler, flash_base_, flash_size_)}));
    check(uc_mmio_map(uc_, base, size, mmio_read_cb, bindings_.back().get(), mmio_write_cb, bindings_.back().get()),
          "mapping a device block");
}

void Cpu::map_mmio_on_first_use(uint32_t base, uint32_t size, MmioHandler& handler) {
    on_first_use_.push_back({base, size, &handler});
}

bool Cpu::map_on_first_use(uint32_t address) {
    for (auto it = on_first_use_.begin(); it != on_first_use_.end(); ++it)
        if (address - it->base < it->size) {
            map_mmio(it->base, it->size, *it->handler);
            on_first_use_.erase(it);
            return true;
        }
    return false;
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

void Cpu::forget_indices() {
    for (auto& b : bindings_) b->joiner.forget();
}

bool Cpu::write_code(uint32_t address, const void* in, uint32_t size) {
    if (!write_memory(address, in, size)) return false;
    uc_ctl_remove_cache(uc_, address, uint64_t{address} + size);
    return true;
}

uint32_t Cpu::reg(Reg r) const {
    uint32_t v = privileged(uc_, r, [&] { return raw_reg(uc_, r); });
    // Unicorn's CONTROL is an ARMv8-M one: an FP instruction sets SFPA (bit 3) beside FPCA.
    if (r == Reg::CONTROL) v &= 7;
    return v;
}

void Cpu::set_reg(Reg r, uint32_t value) {
    // Unicorn takes bit 0 of a PC write as the Thumb bit; a Cortex-M4 is always in Thumb state.
    // A stop left over from a run that threw is moot once the PC moves.
    if (r == Reg::PC) {
        value |= 1;
        deferred_.reset();
    }
    // Unicorn's core runs its FP context as ARMv8-M's secure state does: an
    // active context is FPCA and SFPA (bit 3) together, and FPCA alone makes
    // the next FP instruction open a new one (FPSCR from FPDSCR). SFPA follows FPCA.
    if (r == Reg::CONTROL) value = (value & 7) | ((value & 4) != 0 ? 8 : 0);
    privileged(uc_, r, [&] {
        set_raw_reg(uc_, r, value);
        return true;
    });
}

BlockInfo Cpu::decode_block(uint32_t address, uint32_t size, std::vector<uint32_t>& memory_insns,
                             std::vector<uint32_t>& event_hints, std::vector<TrapInsn>& trap_insns) const {
    BlockInfo info;
    info.key = size;
    info.address = address;
    const uint8_t* p = host_pointer(address, size);
    if (p == nullptr) return info;
    unsigned accesses = 0;
    unsigned in_it = 0;  // instructions left in an IT block
    bool stack = false;  // stack accesses without a hook
    for (uint32_t off = 0; off + 2 <= size; ++info.count) {
        const uint16_t hw = thumb::halfword(p + off);
        if (thumb::length(hw) == 4 && off / 2 + 1 < BlockInfo::MAPPED) info.wide |= uint64_t{1} << (off / 2 + 1);
        if (hooks_access(hw)) {
            info.access = address + off;
            ++accesses;
        } else if (thumb::accesses_memory(hw)) {
            stack = true;
        }
        info.last = hw;
        if (thumb::is_wide(hw) && off + 4 <= size) info.last |= uint32_t{thumb::halfword(p + off + 2)} << 16;
        if (off == 0 && thumb::is_self_loop(info.last, size)) info.slow |= BlockInfo::SELF_LOOP;
        if (thumb::changes_masks(info.last)) info.slow |= BlockInfo::CHANGES_MASKS;
        // Unicorn ends the run at every wfe and yield: a code hook steps over
        // them instead, but for one in an IT block, whose state a PC write would lose.
        if ((thumb::is_event_hint(info.last) || thumb::is_sev(info.last)) && in_it == 0) event_hints.push_back(address + off);
        if (const unsigned trap = thumb::trap_class(info.last); trap != thumb::TRAP_NONE)
            trap_insns.push_back({address + off, trap | (in_it != 0 ? IN_IT : 0)});
        in_it = thumb::it_length(hw) != 0 ? thumb::it_length(hw) : in_it - (in_it != 0);
        off += thumb::length(hw);
    }
    // Every access that may reach a device needs its exact PC: from the block
    // hook when it is the block's only one, else from a code hook on it.
    // Hooks say which access runs; and where stack accesses have none, a device
    // access is looked for from the start.
    if (accesses != 1 || stack) info.access = address | (stack ? 1 : 0);
    if (accesses > 1) hooked_accesses(address, size, memory_insns);
    if (info.slow != 0) info.key |= 1;
    return info;
}

// Every access that may reach a device is hooked for its exact PC; stack
// accesses only while a watchpoint needs each access's instruction.
bool Cpu::hooks_access(uint16_t hw) const {
    return thumb::accesses_memory(hw) && (hook_stack_ || !thumb::is_stack_access(hw));
}

void Cpu::hooked_accesses(uint32_t address, uint32_t size, std::vector<uint32_t>& out) const {
    const uint8_t* p = host_pointer(address, size);
    for (uint32_t off = 0; off + 2 <= size; off += thumb::length(thumb::halfword(p + off)))
        if (hooks_access(thumb::halfword(p + off))) out.push_back(address + off);
}

// Null when the block must be retranslated before it runs.
const BlockInfo* Cpu::learn_block(uint32_t address, uint32_t size) {
    Region* r = region_of(address);
    BlockInfo* info = r != nullptr ? &r->blocks[(address - r->base) / 2] : &scratch_block_;
    if (r != nullptr && info->size() == size) return info;  // known already
    std::vector<uint32_t> memory_insns, event_hints;
    std::vector<TrapInsn> trap_insns;
    BlockInfo fresh = decode_block(address, size, memory_insns, event_hints, trap_insns);
    const bool new_exits = note_traps(address, size, trap_insns);
    pending_hooks_.clear();
    pending_hints_.clear();
    pending_traps_.clear();
    // A trap's hook does the work of an access's hook too.
    for (const TrapInsn& t : trap_insns)
        if (hooks_trap(t.trap) && code_hooks_.count(t.address) == 0) pending_traps_.push_back(t.address);
    for (uint32_t a : memory_insns)
        if (code_hooks_.count(a) == 0) pending_hooks_.push_back(a);
    for (uint32_t a : event_hints)
        if (code_hooks_.count(a) == 0) pending_hints_.push_back(a);
    if (!pending_hooks_.empty() || !pending_hints_.empty() || !pending_traps_.empty() || new_exits) {
        // Retranslate the block with its loads, stores and hints hooked, so
        // that every device access knows its exact PC. The block has not run yet.
        retranslate_ = CodeRange{address, size};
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

template <bool observed>
void Cpu::on_block(uint32_t address, uint32_t size) {
    // Flash holds nearly all code: its table is looked up without searching the
    // regions, and a block seen before, of no slow kind, that runs whole within
    // the budget and with nothing asking for a look at each block, is counted
    // with no further test.
    const uint32_t offset = address - flash_base_;
    if (offset < flash_size_) [[likely]] {
        const BlockInfo& info = flash_blocks_[offset / 2];
        if (info.key == size && count_.fits_fast(info)) [[likely]] {
            if constexpr (observed)
                return count_.enter_observed(info);
            else
                return count_.enter_unobserved(info);
        }
    }
    enter_block(address, size);
}

template void Cpu::on_block<false>(uint32_t, uint32_t);
template void Cpu::on_block<true>(uint32_t, uint32_t);

void Cpu::set_block_observer(BlockObserver* observer) {
    const bool was = count_.observed();
    count_.set_observer(observer);
    if (count_.observed() != was) set_block_hook(count_.observed());
}

// Whether a block observer listens is settled by which hook runs, not by a
// test at every block.
void Cpu::set_block_hook(bool observed) {
    if (block_hook_ != 0) uc_hook_del(uc_, block_hook_);
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(observed ? observed_block_cb : block_cb), this, 1, 0),
          "block hook");
    block_hook_ = h;
}

void Cpu::attention_done(uint8_t reason) {
    attention_.fetch_and(static_cast<uint8_t>(~reason));
    update_fast_path();
}

void Cpu::update_fast_path() {
    if (stepping_ || attention_ != 0) return count_.close_fast_path();
    count_.open_fast_path();
    if (attention_ != 0) count_.close_fast_path();  // a signal's stop came meanwhile
}

__attribute__((noinline)) void Cpu::enter_block(uint32_t address, uint32_t size) noexcept {
    try {
        learn_and_count(address, size);
    } catch (...) {
        hold_error(std::current_exception());
    }
}

void Cpu::learn_and_count(uint32_t address, uint32_t size) {
    // The previous block ran to its end: the count is exact until this one is entered.
    count_.block_ended();
    note_code(address, size);
    // A stepped instruction that branched has run once its block is left.
    if (stop_requested() || (stepping_ && step_entered_)) return stop_before_block(address, Stop::Requested);
    // The SCS changed what faults: the pass starts again from here, with that looked at.
    if (controls_changed_) {
        controls_stop_ = true;
        return stop_before_block(address, Stop::Requested);
    }
    // An exception that preempts is taken before the block runs (kept for the
    // next run when a stop comes first).
    if ((attention_ & EXCEPTIONS) != 0 && check_exceptions()) return stop_before_block(address, Stop::Exception);
    if (stepping_) step_entered_ = true;
    const BlockInfo* info = learn_block(address, size);
    if (info == nullptr) return;
    if ((info->slow & BlockInfo::SELF_LOOP) != 0) return stop_before_block(address, Stop::SelfLoop);
    // The masks change as the block ends: the next block looks for what they let through.
    if ((info->slow & BlockInfo::CHANGES_MASKS) != 0 && exceptions_.anything_pending()) attention(EXCEPTIONS);
    if (!count_.fits(*info)) {
        if (count_.total() >= count_.event()) return stop_before_block(address, Stop::Event);
        if (!count_.within_budget(*info)) {
            count_.budget_ends_at(address);
            return stop_before_block(address, Stop::Budget);
        }
        // The event falls inside this block: it is seen at the next boundary.
    }
    count_.enter(*info);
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

void Cpu::on_memory_insn(uint32_t address) { count_.hooked_access(address); }

void Cpu::find_device_access(uint32_t address, bool write) { find_access(address, write, false); }

void Cpu::find_access(uint32_t address, bool write, bool fault) {
    // An access through SP reaches a device only while SP is outside RAM;
    // else it is the block's next access that is not a stack access. The
    // instruction found last is done once SP has changed (a new instruction).
    const uint32_t sp = reg(Reg::SP);
    const bool through_sp = fault || !in_ram(sp);
    const bool again = found_entry_ == count_.block_entry() && found_insn_ == count_.access_insn();
    const uint32_t block = count_.block_address(), size = count_.block_size();
    const uint8_t* p = host_pointer(block, size);
    uint32_t fallback = count_.access_insn();
    for (uint32_t a = count_.access_insn(); p != nullptr && a - block < size;) {
        uint32_t code = 0;
        std::memcpy(&code, p + (a - block), std::min<uint32_t>(4, block + size - a));
        const uint32_t here = a;
        a += thumb::length(static_cast<uint16_t>(code));
        if (!thumb::accesses_memory(static_cast<uint16_t>(code))) continue;
        if (!through_sp) {
            if (thumb::is_stack_access(static_cast<uint16_t>(code))) continue;
            fallback = here;
            break;
        }
        if (again && here == found_insn_ && found_sp_ != sp) continue;
        const thumb::AccessRange r = thumb::access_range(code, [this](unsigned n) { return reg(static_cast<Reg>(n)); });
        if (r.valid && r.load != write && address - r.lo < r.hi - r.lo) {
            fallback = here;
            break;
        }
    }
    found_insn_ = fallback;
    found_sp_ = sp;
    found_entry_ = count_.block_entry();
    count_.found_access(fallback);
}

void Cpu::on_event_hint(uint32_t address, uint32_t size) {
    // Unicorn would end the run at wfe and yield: the hook steps over them
    // (sev it runs as a nop; a PC written there would run the rest of its
    // block twice). A wfe with no event sleeps: the run ends at the next
    // block, which starts right after the wfe.
    uint16_t hw[2] = {0, 0};
    read_memory(address, hw, size);
    const uint32_t insn = size == 4 ? hw[0] | uint32_t{hw[1]} << 16 : hw[0];
    if (thumb::is_sev(insn)) {
        exceptions_.event_register = true;
        return;
    }
    set_reg(Reg::PC, address + size);
    if (thumb::is_wfe(insn) && !std::exchange(exceptions_.event_register, false)) {
        wait_for_event_ = true;
        request_stop();
    }
}

void Cpu::hold_error(std::exception_ptr error) {
    if (!in_run_) std::rethrow_exception(error);
    if (!held_error_) held_error_ = error;
    request_stop();
}

void Cpu::on_ram_access(uint32_t address, int size, bool write) {
    if (!watches_.empty()) watch_access(address, size, write);
    if (!write) return;
    if (ram_writes_.tracking()) ram_writes_.record(address, static_cast<uint32_t>(size), reg(Reg::SP));
    // Unicorn drops its own translation of code that a store rewrites; what
    // the core learnt of it goes here.
    if (ram_code_) forget_code(*region_of(address), address, static_cast<uint32_t>(size));
}

void Cpu::watch_access(uint32_t address, int size, bool write) {
    if (watches_.access(instructions(), count_.access_insn(), address, size, write)) uc_emu_stop(uc_);
}

bool Cpu::settle_watch_hit() {
    const std::optional<uint64_t> hit = watches_.undo();
    if (!hit) return false;
    count_.set_total(*hit);
    count_.block_ended();
    pending_fault_ = {};
    why_.reset();
    return true;
}

bool Cpu::on_invalid(int type, uint32_t address, int size) {
    // Unicorn looks the address up again and goes on with the access.
    if ((type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED) && map_on_first_use(address)) return true;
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
    if (!count_.access_known() && f.kind != FaultKind::FetchUnmapped)
        find_access(address, f.kind != FaultKind::ReadUnmapped, true);
    f.pc = f.kind == FaultKind::FetchUnmapped ? address : count_.access_insn();
    pending_fault_ = f;
    return false;
}

void Cpu::on_interrupt(uint32_t intno) {
    Fault f;
    f.pc = reg(Reg::PC);
    switch (intno) {
        case 2: f.kind = FaultKind::Svc; break;
        case 7: f.kind = FaultKind::Breakpoint; break;
        case 8:
            // PC holds the EXC_RETURN value loaded, Thumb bit cleared; the
            // return instruction ends the block entered last.
            f.kind = FaultKind::ExceptionReturn;
            f.address = f.pc | 1;
            f.pc = last_insn_address();
            break;
        default: f.kind = FaultKind::Other; break;
    }
    // A bkpt halts or faults before it completes, as udf does: it is not counted.
    if (f.kind == FaultKind::Breakpoint) count_.settle_at(f.pc);
    pending_fault_ = f;
    why_ = Stop::Fault;
    uc_emu_stop(uc_);
}

uint32_t Cpu::last_insn_address() const {
    const uint32_t block = count_.block_address(), size = count_.block_size();
    const uint8_t* p = host_pointer(block, size);
    if (p == nullptr || size == 0) return block;
    uint32_t at = 0;
    for (uint32_t off = 0; off + 2 <= size; off += thumb::length(thumb::halfword(p + off))) at = off;
    return block + at;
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
    // The counter knows either, when the access is in this block.
    if (f.kind == FaultKind::ReadUnmapped || f.kind == FaultKind::WriteUnmapped)
        f.pc = count_.access_in_block() ? count_.access_insn() : pc;
    f.uc_error = err;
    if (!stepping) count_.settle_at(f.pc);  // the block was counted whole; it ran only up to f.pc
    pending_fault_ = {};
    return {Stop::Fault, f};
}

bool Cpu::ended_on(bool (*is)(uint32_t)) const {
    // Such an instruction ends its block: the pass ended right after it
    // when PC is the end of the last block entered.
    const uint32_t block = count_.block_address(), size = count_.block_size();
    const Region* r = region_of(block);
    if (r == nullptr || size == 0 || reg(Reg::PC) != block + size) return false;
    const BlockInfo& info = r->blocks[(block - r->base) / 2];
    return info.size() == size && is(info.last);
}

bool Cpu::pass(int& err) {
    sync_trap_controls();
    why_.reset();
    block_stop_.reset();
    trap_stop_.reset();
    controls_stop_ = false;
    pending_fault_ = {};
    ++passes_;
    err = uc_emu_start(uc_, reg(Reg::PC) | 1, NO_UNTIL, 0, 0);
    if (block_stop_) set_reg(Reg::PC, *block_stop_);
    if (trap_stop_) set_reg(Reg::PC, *trap_stop_);
    if (controls_stop_) return false;
    if (!retranslate_) return true;
    hook_insns(pending_traps_, reinterpret_cast<void*>(trap_insn_cb));
    hook_insns(pending_hooks_, reinterpret_cast<void*>(memory_insn_cb));
    hook_insns(pending_hints_, reinterpret_cast<void*>(event_hint_cb));
    uc_ctl_remove_cache(uc_, retranslate_->address, uint64_t{retranslate_->address} + retranslate_->size);
    retranslate_.reset();
    return false;
}

Cpu::RunScope::~RunScope() {
    cpu.count_.flush_block();
    cpu.held_error_ = nullptr;  // ended() has thrown it, or another exception is on its way
    cpu.in_run_ = false;
}

RunResult Cpu::ended(const RunResult& result) {
    count_.flush_block();
    if (!held_error_) return result;
    // The run stopped for the error: no stop is left to honour. A fault or a
    // sleep that it came to is the next run's or step's answer, not lost.
    cancel_stop();
    if (result.stop == Stop::Fault || result.stop == Stop::Sleep || result.stop == Stop::WaitForEvent) deferred_ = result;
    std::rethrow_exception(std::exchange(held_error_, nullptr));
}

RunResult Cpu::run(uint64_t limit) {
    if (deferred_) return *std::exchange(deferred_, std::nullopt);
    const RunScope scope(*this);
    count_.set_limit(limit);
    return ended(run_passes());
}

RunResult Cpu::run_passes() {
    watches_.forget_hit();
    count_.clear_budget_exit();
    for (;;) {
        sync_run_exits();
        int err = UC_ERR_OK;
        if (!pass(err)) continue;
        if (const std::optional<RunResult> result = pass_ended(err)) return *result;
    }
}

void Cpu::sync_run_exits() {
    if (!count_.budget_exit() && trap_exits_.empty()) return sync_exits();
    std::vector<uint32_t> exits = breakpoints_;
    exits.insert(exits.end(), trap_exits_.begin(), trap_exits_.end());
    if (count_.budget_exit()) exits.push_back(*count_.budget_exit());
    if (exits_ != exits) set_exits(exits);
}

// How a run's pass ended: none when the run goes on.
std::optional<RunResult> Cpu::pass_ended(int err) {
    if (settle_watch_hit()) return RunResult{Stop::Breakpoint, {}};
    if (err != UC_ERR_OK) {
        // Unicorn takes wfe and yield for undefined instructions; they ran, PC is after them.
        if (err == UC_ERR_INSN_INVALID && ended_on(thumb::is_event_hint)) {
            count_.block_ended();
            return std::nullopt;
        }
        return finish(err, false);
    }
    if (!why_) why_ = exit_stop();
    if (!why_) return std::nullopt;
    switch (*why_) {
        case Stop::Budget:
            // Stopped before a block that the budget ends inside: run up to that instruction.
            if (count_.budget_exit() && reg(Reg::PC) != *count_.budget_exit()) return std::nullopt;
            return RunResult{Stop::Budget, {}};
        case Stop::Requested:
            cancel_stop();
            return RunResult{std::exchange(wait_for_event_, false) ? Stop::WaitForEvent : Stop::Requested, {}};
        case Stop::Fault:
            if (trap_stop_) count_.settle_at(*trap_stop_);  // stopped before the instruction at fault
            return RunResult{Stop::Fault, std::exchange(pending_fault_, Fault{})};
        default: return RunResult{*why_, {}};
    }
}

// An exit (a breakpoint, or where the budget is spent), or wfi: the last block
// ran to its end, and the count is exact. Why the run stops there, if it does.
std::optional<Stop> Cpu::exit_stop() {
    const bool slept = ended_on(thumb::is_wfi);
    count_.block_ended();
    if (slept) return Stop::Sleep;
    const uint32_t pc = reg(Reg::PC);
    if (count_.budget_exit() == pc) return stop_requested() ? Stop::Requested : Stop::Budget;
    if (breakpoint_at(pc)) return Stop::Breakpoint;
    if (trap_exit_at(pc)) return past_trap_exit(pc);
    return std::nullopt;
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
    if (trap_exit_at(pc)) {
        const Fault f = trap_in_it(pc);
        if (f.kind != FaultKind::None) return {Stop::Fault, f};
    }
    uint16_t first = 0;
    read_memory(pc, &first, 2);
    set_exits({pc + thumb::length(first)});
    const uint64_t saved_limit = count_.limit(), saved_event = count_.event();
    count_.set_limit(UINT64_MAX);
    count_.set_event(UINT64_MAX);  // a step runs its instruction whatever is due
    cancel_stop();
    watches_.forget_hit();
    stepping_ = true;
    update_fast_path();
    const RunResult result = step_passes(pc);
    count_.block_ended();  // the count is exact: no access of this block may pull it back
    stepping_ = false;
    cancel_stop();
    count_.set_limit(saved_limit);
    count_.set_event(saved_event);
    return result;
}

// Passes from `pc` until its instruction has run, or a watchpoint stopped it.
RunResult Cpu::step_passes(uint32_t pc) {
    const uint64_t before = count_.total();
    int err = UC_ERR_OK;
    for (step_entered_ = false; !pass(err); step_entered_ = false) {
        count_.set_total(before);
        set_reg(Reg::PC, pc);
    }
    if (settle_watch_hit()) return {Stop::Breakpoint, {}};
    if (why_ == Stop::Exception) return {Stop::Exception, {}};  // taken before the instruction ran
    // It ran: a stop that a device asked for on the way has nothing left to stop.
    count_.set_total(before + 1);
    if (err != UC_ERR_OK && !(err == UC_ERR_INSN_INVALID && ended_on(thumb::is_event_hint))) {
        count_.set_total(before);
        return finish(err, true);
    }
    if (why_ == Stop::Fault) {
        // A bkpt does not complete, and a trapped instruction does not execute.
        if (trap_stop_ || pending_fault_.kind == FaultKind::Breakpoint) count_.set_total(before);
        return {Stop::Fault, std::exchange(pending_fault_, Fault{})};
    }
    return {Stop::Step, {}};
}



void Cpu::reset_counters() {
    deferred_.reset();
    count_.reset();
    cancel_stop();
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
    watches_.add(address, length, kind);
    update_write_hook();
    if (!hook_stack_) {
        // From now on stack accesses are hooked too: decode every block again.
        hook_stack_ = true;
        for (auto& r : regions_) forget_blocks(*r);
        uc_ctl_remove_cache(uc_, 0, 0xFFFFFFFF);
    }
    update_read_hook();
    return true;
}

void Cpu::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
    watches_.remove(address, length, kind);
    update_write_hook();
    update_read_hook();
}

void Cpu::clear_watchpoints() {
    watches_.clear();
    update_write_hook();
    update_read_hook();
}

}  // namespace efr32
