// The console as the firmware sees it while a debugger may attach: a firmware
// that waits for a keystroke wakes also when something arrives on a watched
// socket (GDB's interrupt byte, a new GDB connection), so that a waiting core
// stops like a running one. Everything else is the console's own behaviour.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "efr32sim/board/serial_line.hpp"

namespace efr32 {

class ConsoleWatch final : public HostInput {
public:
    // console_fd is the descriptor the console reads keystrokes from; -1 if it
    // has none to wait on, in which case the console is looked at every few
    // milliseconds. flush writes out what the firmware has sent; typed puts
    // keys on the line to the firmware; done says the console wants the session to end.
    ConsoleWatch(HostInput& console, int console_fd, std::function<void()> flush = {},
                 std::function<void(std::string_view)> typed = {}, std::function<bool()> done = {});

    // The socket to watch while the firmware waits (-1: none).
    void watch(int fd) { watch_fd_ = fd; }

    // The console's descriptor while it lives, for the server's own waits (-1: none, or it has ended).
    int fd() const { return console_fd_; }
    // The descriptor is readable: takes what was typed (the quit key included,
    // which the console acts on itself). False once the console has ended.
    bool take(std::string& out);
    // The descriptor is no longer open: wait on it no more.
    void forget() { console_fd_ = -1; }
    // The descriptor woke a wait of the server's (poll's revents): keys typed
    // while the core is held or stopped wait on the line for USART0, as they
    // would on a board. False when the console asks to end (the quit key).
    bool take_keys(short revents);
    bool done() const { return done_ && done_(); }
    void flush() const {
        if (flush_) flush_();
    }

    bool poll(std::string& out) override { return console_.poll(out); }
    // Interrupted as soon as the watched socket is readable; otherwise what the console gives.
    bool wait(std::string& out) override;

private:
    HostInput& console_;
    int console_fd_;
    std::function<void()> flush_;
    std::function<void(std::string_view)> typed_;
    std::function<bool()> done_;
    int watch_fd_ = -1;
};

}  // namespace efr32
