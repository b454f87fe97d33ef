// USART0 on the terminal efr32sim runs in: keys go to the firmware as typed
// (raw mode, so Enter sends CR as a serial terminal program does), the
// firmware's bytes go to the screen unchanged, and Ctrl-] leaves.
#pragma once

#include <termios.h>

#include "efr32sim/bridges/host_bridge.hpp"

namespace efr32 {

// Puts a terminal into raw mode and puts it back on every way out: the
// destructor (normal return, exceptions), a forced exit on a repeated signal,
// and every other signal that ends the process (which is then passed on to the
// handler that was there before).
class RawTerminal {
public:
    explicit RawTerminal(int fd);  // throws std::runtime_error if fd is not a terminal
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Async-signal-safe.
    static void restore_now();

private:
    static void release();
    int fd_;
};

class TerminalBridge final : public HostBridge {
public:
    static constexpr char QUIT_KEY = 0x1D;  // Ctrl-], as in telnet and picocom's neighbours

    // Standard input must be a terminal.
    TerminalBridge();
    std::string_view line_end() const override { return stderr_raw_ ? "\r\n" : "\n"; }

private:
    void filter(std::string& bytes) override;
    void on_end() override { request_quit(); }

    RawTerminal raw_;
    bool stderr_raw_;
};

}  // namespace efr32
