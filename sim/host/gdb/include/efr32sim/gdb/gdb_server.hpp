// A GDB server inside the simulator: gdb-multiarch attaches over TCP with
// `target remote` as it would to a board through a debug probe. The core is
// held while GDB has it stopped (virtual time stands still), runs between
// GDB's continue and the next stop, and runs on with the console live once
// GDB detaches. GDB sees the board through its debugger facade only.
// Breakpoints and watchpoints are the simulator's own (nothing is written into
// flash); the debugger's memory reads touch no device and leave no trace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace efr32 {

class Simulator;
class HostInput;

struct GdbOptions {
    std::string address = "127.0.0.1";  // loopback only, unless asked otherwise
    uint16_t port = 3333;               // 0: a free port, which port() then gives
    bool exit_on_detach = false;        // end when GDB leaves instead of running on
    bool hold_at_reset = true;          // false: the firmware runs until GDB attaches
};

// The server cannot listen; one line naming the address and what to do about it.
class GdbListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GdbServer {
public:
    enum class End {
        Detached,     // GDB left and exit_on_detach was set
        Killed,       // GDB's kill command
        Signal,       // SIGINT, SIGTERM or SIGHUP (through SignalWatch)
        ConsoleDone,  // the console asked to end (quit key, or its input or output failed)
    };

    explicit GdbServer(Simulator& sim, GdbOptions options = {});
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Binds and listens. Throws GdbListenError.
    void listen();
    uint16_t port() const;
    // "127.0.0.1:3333", "[::1]:3333"
    std::string endpoint() const;

    // The console that the firmware reads (already attached to the simulator):
    // while the firmware waits for a keystroke its descriptor is watched
    // together with GDB's socket. done() says the console wants the session to end.
    void set_console(HostInput& console, int fd, std::function<void()> flush = {}, std::function<bool()> done = {});
    // One line at a time about connections and detaches.
    void set_log(std::function<void(const std::string&)> log);

    // Holds the core at reset (or runs it, without hold_at_reset) until GDB
    // attaches, then serves it; returns when the session ends for one of the
    // reasons above.
    End serve();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace efr32
