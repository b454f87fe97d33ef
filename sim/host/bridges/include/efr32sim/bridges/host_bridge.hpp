// The host end of USART0's cable. A bridge reads keystrokes from one file
// descriptor and writes the firmware's bytes to another; while the firmware
// waits for a byte it blocks in poll(2) on the input and the signal pipe, so
// a waiting prompt costs no host time. Subclasses say which host end it is
// (terminal, pseudo-terminal, script) and how that end starts, ends and fails.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "efr32sim/board/serial_line.hpp"

namespace efr32 {

class Simulator;

class HostBridge : public HostInput {
public:
    ~HostBridge() override;
    HostBridge(const HostBridge&) = delete;
    HostBridge& operator=(const HostBridge&) = delete;

    // Plugs the bridge into the board's USART0 (keystrokes in, sent bytes out).
    void attach(Simulator& sim);
    void detach();

    // Keystrokes go out at full line speed, whether or not the firmware keeps
    // up (a real terminal); by default they are paced so that none is lost.
    void set_line_rate(bool on) { line_rate_ = on; }

    // HostInput: called by the board's run loop between passes.
    bool poll(std::string& out) override;
    bool wait(std::string& out) override;
    bool wait_until(std::string& out, std::chrono::steady_clock::time_point deadline) override;

    // Writes what the firmware has sent and the bridge still holds.
    void flush();
    // The person at the terminal asked to leave (or the terminal went away).
    bool quit_requested() const { return quit_; }
    // A host I/O failure that ended the bridge, as one line; "" if none.
    const std::string& failure() const { return failure_; }
    // How a line of text written to standard error must end (raw terminals need CR LF).
    virtual std::string_view line_end() const { return "\n"; }
    // The descriptor keystrokes come from, for a caller that waits on it
    // together with others (the GDB server, while the firmware waits for a key).
    int input_fd() const { return in_fd_; }

protected:
    // in_fd is only read after poll(2) says so, so it may be a blocking descriptor
    // shared with other processes (standard input).
    // The names go into failure lines ("standard output", "/dev/pts/7"). Unbuffered
    // bridges write each byte as it is sent, for a person watching.
    HostBridge(int in_fd, std::string in_name, int out_fd, std::string out_name, bool buffered);

    // Takes keystrokes that are not for the firmware out of what was read.
    virtual void filter(std::string& bytes) { (void)bytes; }
    // The input ended (end of file, hang-up).
    virtual void on_end() {}
    // Writes all of it; false (after fail()) if the output is gone.
    virtual bool write_out(const char* data, size_t size);

    void request_quit();
    void fail(std::string what);
    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }

private:
    enum class Got { Nothing, Data, Ended, Interrupted };
    Got take(std::string& out, int timeout_ms);
    Got wait_for_input(int timeout_ms);
    Got read_some(std::string& got);
    void send(uint8_t byte);
    void stop_run();

    int in_fd_;
    std::string in_name_;
    int out_fd_;
    std::string out_name_;
    bool buffered_;
    Simulator* sim_ = nullptr;
    bool line_rate_ = false;
    bool quit_ = false;
    bool ended_ = false;
    std::string failure_;
    std::array<char, 4096> pending_out_;  // written in chunks of this size
    size_t pending_size_ = 0;
    std::chrono::steady_clock::time_point next_poll_{};
};

}  // namespace efr32
