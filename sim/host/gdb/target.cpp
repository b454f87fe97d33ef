/*
 * Carries out GDB's requests on the board and words the stop replies. Register packets are mapped
 * through the REGISTERS table, while memory, flash and points go to the debugger with the checks
 * GDB's answers need. Two sets record which breakpoints GDB asked for as software and which as
 * hardware; breakpoint_stop() reads them to name the reason. attached() and trap_stop() note the
 * PC, and resume_at() compares it with the current one to decide whether a trap is cleared.
 */
#include "target.hpp"

#include "efr32sim/board/memory_map.hpp"
#include "rsp.hpp"
#include "target_description.hpp"

namespace efr32 {
namespace {

// Signal numbers as the protocol has them.
constexpr unsigned SIG_INT = 2, SIG_ILL = 4, SIG_TRAP = 5, SIG_SEGV = 11;

std::string plain_stop(unsigned signal) {
    return "T" + rsp::hex(std::string(1, static_cast<char>(signal))) + "thread:1;";
}

// A cause of None, Svc or Breakpoint is SIGTRAP when halt_pc is set and SIGSEGV when it is zero.
unsigned trap_signal(const TrapState& t) {
    switch (t.cause) {
        case FaultKind::UndefinedInstruction:
        case FaultKind::InvalidState: return SIG_ILL;
        case FaultKind::None:
        case FaultKind::Svc:
        case FaultKind::Breakpoint: return t.halt_pc != 0 ? SIG_TRAP : SIG_SEGV;
        default: return SIG_SEGV;
    }
}

// The word after `r` of a register wider than 32 bits.
Reg next_reg(Reg r, unsigned i) { return static_cast<Reg>(static_cast<unsigned>(r) + i); }

WatchKind watch_kind(rsp::PointKind kind) {
    switch (kind) {
        case rsp::PointKind::Write: return WatchKind::Write;
        case rsp::PointKind::Read: return WatchKind::Read;
        default: return WatchKind::Access;
    }
}

}  // namespace

void Target::attached() {
    features_ = {false, false};  // until its qSupported says otherwise
    stop_reply_ = board_.trap().trapped ? trap_stop() : plain_stop(SIG_TRAP);
    reported_trap_pc_ = board_.reg(Reg::PC);
}

// The sets go with the board's points: an address left in one would keep set_point() from removing
// that breakpoint later.
void Target::forget_points() {
    board_.clear_breakpoints_and_watchpoints();
    sw_breakpoints_.clear();
    hw_breakpoints_.clear();
}

// Words follow the table, not GDB's numbers: xpsr is number 25 but word 16, and d0 takes words 23
// and 24.
std::vector<uint32_t> Target::registers() const {
    std::vector<uint32_t> words;
    for (const RegisterSlot& r : REGISTERS)
        for (unsigned i = 0; i < r.words; ++i) words.push_back(board_.reg(next_reg(r.reg, i)));
    return words;
}

bool Target::set_registers(const std::vector<uint32_t>& words) {
    // Whole registers from r0, at least through pc.
    size_t covered = 0, slots = 0;
    while (slots < std::size(REGISTERS) && covered + REGISTERS[slots].words <= words.size()) covered += REGISTERS[slots++].words;
    // Tested before the first write, so a refused packet changes nothing. 16 words set r0 to pc;
    // 24 would end inside d0, leave covered at 23 and fail.
    if (covered != words.size() || slots < 16) return false;
    size_t w = 0;
    for (size_t s = 0; s < slots; ++s)
        for (unsigned i = 0; i < REGISTERS[s].words; ++i) board_.set_reg(next_reg(REGISTERS[s].reg, i), words[w++]);
    return true;
}

std::optional<std::vector<uint32_t>> Target::reg(unsigned number) const {
    const RegisterSlot* r = register_slot(number);
    if (r == nullptr) return std::nullopt;
    std::vector<uint32_t> words;
    for (unsigned i = 0; i < r->words; ++i) words.push_back(board_.reg(next_reg(r->reg, i)));
    return words;
}

bool Target::set_reg(unsigned number, const std::vector<uint32_t>& words) {
    const RegisterSlot* r = register_slot(number);
    if (r == nullptr || words.size() != r->words) return false;
    for (unsigned i = 0; i < r->words; ++i) board_.set_reg(next_reg(r->reg, i), words[i]);
    return true;
}

std::optional<std::string> Target::read_memory(uint32_t address, uint32_t length) const {
    std::string bytes = board_.read(address, length);
    // A zero length gives an empty string, not a failure.
    if (bytes.empty() && length > 0) return std::nullopt;
    return bytes;
}

// GDB splits a write at the edges of its memory map itself, with the same outcome.
bool Target::write_memory(uint32_t address, std::string_view bytes) {
    // The read is made for its length only. If 10 of 16 bytes can be read, those 10 are written
    // and the result is still false.
    const size_t mapped = board_.read(address, static_cast<uint32_t>(bytes.size())).size();
    const bool written = board_.write(address, bytes.substr(0, mapped));
    if (written && mapped > 0 && in_flash(address)) symbols_.check_flash();
    return written && mapped == bytes.size();
}

bool Target::set_point(const rsp::Breakpoint& point) {
    if (point.kind != rsp::PointKind::Software && point.kind != rsp::PointKind::Hardware) {
        if (point.insert) return board_.add_watchpoint(point.address, point.length, watch_kind(point.kind));  // RAM only
        board_.remove_watchpoint(point.address, point.length, watch_kind(point.kind));
        return true;
    }
    const bool software = point.kind == rsp::PointKind::Software;
    std::set<uint32_t>& mine = software ? sw_breakpoints_ : hw_breakpoints_;
    const std::set<uint32_t>& other = software ? hw_breakpoints_ : sw_breakpoints_;
    // Bit 0 is no part of an instruction's address: 0x101 becomes 0x100, the form in which
    // breakpoint_stop() looks up the PC.
    const uint32_t a = point.address & ~1u;
    if (point.insert) {
        mine.insert(a);
        board_.add_breakpoint(a);
    } else {
        mine.erase(a);
        // Both kinds share one breakpoint on the board, so it stays while the other set still
        // holds the address.
        if (other.count(a) == 0) board_.remove_breakpoint(a);
    }
    return true;
}

bool Target::write_flash(uint32_t address, std::string_view bytes) {
    const bool in_flash_only =
        in_flash(address) && (bytes.empty() || in_flash(address + static_cast<uint32_t>(bytes.size()) - 1));
    // The symbols are not checked here, unlike in write_memory(); flash_done() does that.
    return in_flash_only && board_.write(address, bytes);
}

// A stop reply may not follow a monitor command, so GDB keeps its copies of
// the registers until "maintenance flush register-cache".
void Target::reset() {
    board_.reset();
    stop_reply_ = plain_stop(SIG_TRAP);
}

void Target::resume_at(std::optional<uint32_t> pc) {
    // Must precede the test below, which reads the PC back from the board; a PC written earlier by
    // a register packet counts too.
    if (pc) board_.set_reg(Reg::PC, *pc);
    // A trapped core runs again once GDB has moved it away from its trap.
    if (board_.trap().trapped && board_.reg(Reg::PC) != reported_trap_pc_) board_.clear_trap();
}

// The reply is only returned; stopped() has to store it for a later "?". A watchpoint hit is named
// before a breakpoint, as in "T05watch:20000010;thread:1;".
std::string Target::breakpoint_stop() const {
    if (const auto& hit = board_.watch_hit()) {
        const char* kind = hit->kind == WatchKind::Write ? "watch" : hit->kind == WatchKind::Read ? "rwatch" : "awatch";
        return "T05" + std::string(kind) + ":" + rsp::hex_number(hit->address) + ";thread:1;";
    }
    const uint32_t pc = board_.reg(Reg::PC);
    std::string why;
    if (features_.swbreak && sw_breakpoints_.count(pc) != 0) why = "swbreak:;";
    else if (features_.hwbreak && hw_breakpoints_.count(pc) != 0) why = "hwbreak:;";
    return "T05" + why + "thread:1;";
}

std::string Target::trap_stop() {
    reported_trap_pc_ = board_.reg(Reg::PC);
    return plain_stop(trap_signal(board_.trap()));
}

std::string Target::interrupt_stop() { return plain_stop(SIG_INT); }
std::string Target::step_stop() { return plain_stop(SIG_TRAP); }

}  // namespace efr32
