// The console as the firmware sees it while a debugger may attach: a firmware
// that waits for a keystroke wakes also when something arrives on a watched
// socket (GDB's interrupt byte, a new GDB connection), so that a waiting core
// stops like a running one. Everything else is the console's own behaviour.
#pragma once

#include <functional>
#include <string>

#include "efr32sim/board/serial_line.hpp"

namespace efr32 {

class ConsoleWatch final : public HostInput {
public:
    // console_fd is the descriptor the console reads keystrokes from; -1 if it
    // has none to wait on, in which case the console is looked at every few
    // milliseconds. flush writes out what the firmware has sent.
    ConsoleWatch(HostInput& console, int console_fd, std::function<void()> flush = {});

    // The socket to watch while the firmware waits (-1: none).
    void watch(int fd) { watch_fd_ = fd; }

    // The console's descriptor while it lives, for the server's own waits (-1: none, or it has ended).
    int fd() const { return console_fd_; }
    // The descriptor is readable: takes what was typed (the quit key included,
    // which the console acts on itself). False once the console has ended.
    bool take(std::string& out);
    // The descriptor is no longer open: wait on it no more.
    void forget() { console_fd_ = -1; }

    bool poll(std::string& out) override { return console_.poll(out); }
    // Interrupted as soon as the watched socket is readable; otherwise what the console gives.
    bool wait(std::string& out) override;

private:
    HostInput& console_;
    int console_fd_;
    std::function<void()> flush_;
    int watch_fd_ = -1;
};

}  // namespace efr32
