// The board as GDB's requests address it, on the debugger facade alone:
// registers by GDB's numbers, breakpoints by GDB's kinds, memory and flash as
// a probe gives them, and the stop replies that say why the core stopped.
// It does no I/O: the server sends what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "efr32sim/board/debugger.hpp"
#include "image_symbols.hpp"
#include "request.hpp"

namespace efr32 {

class Target {
public:
    explicit Target(Debugger& board) : board_(board), symbols_(board) {}

    Debugger& board() { return board_; }
    ImageSymbols& symbols() { return symbols_; }

    // Which stop reasons GDB takes (its qSupported).
    void gdb_supports(const rsp::Supported& features) { features_ = features; }
    // A GDB attached: the core stopped where it is, for "?".
    void attached();
    // What GDB set must not stop the firmware once GDB is gone.
    void forget_points();

    // In 32-bit words, as the packets carry them (a double register is two,
    // the low one first). The g packet: every register of the description.
    std::vector<uint32_t> registers() const;
    // Whole registers from r0, at least through pc.
    bool set_registers(const std::vector<uint32_t>& words);
    std::optional<std::vector<uint32_t>> reg(unsigned number) const;
    bool set_reg(unsigned number, const std::vector<uint32_t>& words);

    // What can be read; nullopt if nothing could.
    std::optional<std::string> read_memory(uint32_t address, uint32_t length) const;
    // As a probe: what is mapped is written, the first byte past the edge faults.
    bool write_memory(uint32_t address, std::string_view bytes);
    bool set_point(const rsp::Breakpoint& point);
    bool erase_flash(uint32_t address, uint32_t length) { return board_.erase_flash(address, length); }
    bool write_flash(uint32_t address, std::string_view bytes);
    void flash_done() { symbols_.check_flash(); }

    // Resets the board; the core stays stopped at its reset vector.
    void reset();
    // Before a continue or step: the core resumes at pc, if given.
    void resume_at(std::optional<uint32_t> pc);

    // The reply to "?": why the core stopped last.
    const std::string& stop_reply() const { return stop_reply_; }
    void stopped(std::string reply) { stop_reply_ = std::move(reply); }
    // The stop replies for a breakpoint or watchpoint, a trap, GDB's interrupt, a step.
    std::string breakpoint_stop() const;
    std::string trap_stop();
    static std::string interrupt_stop();
    static std::string step_stop();

private:
    Debugger& board_;
    ImageSymbols symbols_;
    rsp::Supported features_{false, false};
    // No instruction is written: the simulator checks the address itself, so
    // software and hardware breakpoints are the same thing but for the stop reply.
    std::set<uint32_t> sw_breakpoints_, hw_breakpoints_;
    std::string stop_reply_;
    uint32_t reported_trap_pc_ = 0;
};

}  // namespace efr32
