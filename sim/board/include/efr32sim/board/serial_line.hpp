// The cable on USART0: what the firmware sent, and what the terminal at the
// other end has typed and not yet sent. Bridges (a terminal, a pty, a script,
// a test) sit at the far end; the USART never knows which one it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace efr32 {

// A source of keystrokes that arrive in real time (a terminal, a pty).
class HostInput {
public:
    virtual ~HostInput() = default;
    // Appends what has arrived so far, without blocking. False once the source has ended.
    virtual bool poll(std::string& out) = 0;
    // Blocks until something arrives (appended to out), the source ends, or
    // the wait is interrupted (true, nothing appended). False once the source has ended.
    virtual bool wait(std::string& out) = 0;
    // The same, giving up at `deadline` (true, nothing appended): a sleeping
    // board's next event is due then. False once the source has ended. A
    // source that cannot time a wait only looks.
    virtual bool wait_until(std::string& out, std::chrono::steady_clock::time_point /*deadline*/) { return poll(out); }
};

// Where each byte sent goes as it is sent: a plain call, made for every byte.
struct ByteSink {
    void* to = nullptr;
    void (*call)(void* to, uint8_t byte) = nullptr;
    explicit operator bool() const { return call != nullptr; }
    void operator()(uint8_t byte) const { call(to, byte); }
};

struct PendingByte {
    uint8_t byte;
    bool line_rate;     // sent at full line speed, whether or not the receiver has room
    uint64_t earliest;  // virtual time it was typed
};

class SerialLine {
public:
    // Firmware to terminal.
    void transmit(uint8_t byte) {
        if (keep_sent_) sent_.push_back(static_cast<char>(byte));
        ++sent_total_;
        if (output_) output_(byte);
    }
    // Tests and the library's callers read back what was sent; a console
    // that hands every byte to the host as it goes keeps none, so a chatty
    // firmware runs in constant memory. Kept by default.
    void keep_sent(bool on) {
        keep_sent_ = on;
        if (!on) sent_ = {};
    }
    const std::string& sent() const { return sent_; }
    std::string take_sent() { return std::exchange(sent_, {}); }
    uint64_t sent_total() const { return sent_total_; }
    void set_output(ByteSink out) { output_ = out; }

    // Terminal to firmware.
    void type(std::string_view bytes, bool line_rate, uint64_t now) {
        for (char c : bytes) input_.push_back({static_cast<uint8_t>(c), line_rate, now});
        input_changed();
    }
    bool empty() const { return input_.empty(); }
    size_t pending() const { return input_.size(); }
    const PendingByte& front() const { return input_.front(); }
    void pop() {
        input_.pop_front();
        input_changed();
    }
    void clear_input() {
        input_.clear();
        input_changed();
    }
    // Time starts again (a reset): what is still to be typed is typed from `now` on.
    void restamp(uint64_t now) {
        for (PendingByte& p : input_) p.earliest = now;
        input_changed();
    }
    // Moves on whenever what is still to be typed changes, so that the USART can cache what it saw.
    uint64_t input_changes() const { return input_changes_; }
    // `counter` moves on too whenever input_changes() does (the USART's count of all its inputs).
    void count_input_changes_in(uint64_t& counter) { also_counted_ = &counter; }

    void set_host(HostInput* host) {
        host_ = host;
        host_ended_ = host == nullptr;
    }
    bool host_live() const { return host_ != nullptr && !host_ended_; }
    // Takes what the host has typed so far, without blocking.
    void poll_host(uint64_t now) {
        if (!host_live()) return;
        std::string got;
        if (!host_->poll(got)) host_ended_ = true;
        if (!got.empty()) type(got, false, now);
    }
    // Blocks until the host types something (true), or it ends or the wait is
    // interrupted (false; host_live() tells which).
    bool wait_host(uint64_t now) {
        if (!host_live()) return false;
        std::string got;
        if (!host_->wait(got)) host_ended_ = true;
        type(got, false, now);
        return !got.empty();
    }
    // The same until `deadline` at the latest: true when the host typed.
    bool wait_host_until(uint64_t now, std::chrono::steady_clock::time_point deadline) {
        if (!host_live()) return false;
        std::string got;
        if (!host_->wait_until(got, deadline)) host_ended_ = true;
        if (!got.empty()) type(got, false, now);
        return !got.empty();
    }
    // Whether a running firmware should look at the host again: every
    // millisecond of wall time is often enough for a person, and rarely
    // enough to cost nothing.
    bool host_due() {
        const auto t = std::chrono::steady_clock::now();
        if (t < next_look_) return false;
        next_look_ = t + std::chrono::milliseconds(1);
        return true;
    }

private:
    std::string sent_;
    bool keep_sent_ = true;
    uint64_t sent_total_ = 0;
    ByteSink output_;
    std::deque<PendingByte> input_;
    uint64_t input_changes_ = 0;
    uint64_t* also_counted_ = nullptr;
    void input_changed() {
        ++input_changes_;
        if (also_counted_ != nullptr) ++*also_counted_;
    }
    HostInput* host_ = nullptr;
    bool host_ended_ = true;
    std::chrono::steady_clock::time_point next_look_{};
};

}  // namespace efr32
