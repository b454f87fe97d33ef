#include "efr32sim/bridges/host_bridge.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "efr32sim/bridges/signal_watch.hpp"
#include "efr32sim/board/simulator.hpp"

namespace efr32 {
namespace {

// How often a running firmware looks at the host for keystrokes and signals:
// often enough for a person, rarely enough to cost nothing.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(1);

}  // namespace

HostBridge::HostBridge(int in_fd, std::string in_name, int out_fd, std::string out_name, bool buffered)
    : in_fd_(in_fd), in_name_(std::move(in_name)), out_fd_(out_fd), out_name_(std::move(out_name)), buffered_(buffered) {}

HostBridge::~HostBridge() { detach(); }

void HostBridge::attach(Simulator& sim) {
    detach();
    sim_ = &sim;
    sim.set_output_sink({this, [](void* b, uint8_t byte) { static_cast<HostBridge*>(b)->send(byte); }});
    sim.set_host_input(this);
}

void HostBridge::detach() {
    if (sim_ == nullptr) return;
    flush();
    sim_->set_host_input(nullptr);
    sim_->set_output_sink({});
    sim_ = nullptr;
}

// Called for every byte sent: the bytes wait in a fixed buffer.
void HostBridge::send(uint8_t byte) {
    pending_out_[pending_size_++] = static_cast<char>(byte);
    if (!buffered_ || pending_size_ == pending_out_.size()) flush();
}

void HostBridge::flush() {
    if (pending_size_ == 0) return;
    const size_t size = std::exchange(pending_size_, 0);
    if (failure_.empty()) write_out(pending_out_.data(), size);
}

bool HostBridge::write_out(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(out_fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Someone else made the descriptor non-blocking: wait for room, or for a signal.
            pollfd p[2] = {{out_fd_, POLLOUT, 0}, {SignalWatch::fd(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
            if (SignalWatch::caught() != 0) return true;
            continue;
        }
        break;
    }
    if (size == 0) return true;
    fail(out_name_ + ": cannot write the firmware's output: " + std::strerror(errno));
    return false;
}

void HostBridge::request_quit() {
    quit_ = true;
    stop_run();
}

void HostBridge::fail(std::string what) {
    if (failure_.empty()) failure_ = std::move(what);
    ended_ = true;
    stop_run();
}

void HostBridge::stop_run() {
    if (sim_ != nullptr) sim_->cpu().request_stop();
}

// Data once the input has something to read (or has ended), Nothing after
// the time-out, Interrupted by a signal, Ended where it cannot be waited for.
HostBridge::Got HostBridge::wait_for_input(int timeout_ms) {
    for (;;) {
        pollfd p[2] = {{in_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}};
        const int n = ::poll(p, 2, timeout_ms);
        if (SignalWatch::caught() != 0) return Got::Interrupted;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(in_name_ + ": cannot wait for input: " + std::strerror(errno));
            return Got::Ended;
        }
        if (n == 0) return Got::Nothing;
        if ((p[0].revents & POLLNVAL) != 0) {
            fail(in_name_ + ": not an open file descriptor");
            return Got::Ended;
        }
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Got::Data;
    }
}

// One read: Data with the bytes in `got`, Nothing when it must be tried
// again, Ended at the end of the input or on an error.
HostBridge::Got HostBridge::read_some(std::string& got) {
    char buf[4096];
    const ssize_t r = ::read(in_fd_, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return Got::Nothing;
    if (r == 0 || (r < 0 && errno == EIO)) {  // end of file, or the terminal hung up
        ended_ = true;
        on_end();
        return Got::Ended;
    }
    if (r < 0) {
        fail(in_name_ + ": cannot read: " + std::strerror(errno));
        return Got::Ended;
    }
    got.assign(buf, static_cast<size_t>(r));
    return Got::Data;
}

HostBridge::Got HostBridge::take(std::string& out, int timeout_ms) {
    if (ended_) return Got::Ended;
    for (;;) {
        if (const Got waited = wait_for_input(timeout_ms); waited != Got::Data) return waited;
        std::string got;
        const Got read = read_some(got);
        if (read == Got::Ended) return read;
        if (read == Got::Data) {
            filter(got);
            if (got.empty() && quit_) return Got::Interrupted;
        }
        if (got.empty()) {
            if (timeout_ms == 0) return Got::Nothing;
            continue;
        }
        if (line_rate_ && sim_ != nullptr)
            sim_->type_at_line_rate(got);
        else
            out += got;
        return Got::Data;
    }
}

bool HostBridge::poll(std::string& out) {
    if (SignalWatch::caught() != 0 || quit_) {
        stop_run();
        return !ended_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return !ended_;
    next_poll_ = now + POLL_INTERVAL;
    flush();
    switch (take(out, 0)) {
        case Got::Ended: return false;
        case Got::Interrupted: stop_run(); return !ended_;
        case Got::Nothing:
        case Got::Data: return true;
    }
    return true;
}

bool HostBridge::wait(std::string& out) {
    flush();
    if (quit_) return true;  // interrupted: the run ends and the caller sees quit_requested()
    for (;;) {
        switch (take(out, -1)) {
            case Got::Data:
            case Got::Interrupted: return true;
            case Got::Ended: return false;
            case Got::Nothing: break;
        }
    }
}

// A sleeping board waits for keys or for its next event's wall time, whichever comes first.
bool HostBridge::wait_until(std::string& out, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    flush();
    if (quit_) return true;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now() + microseconds(999));
        if (left.count() <= 0) return true;
        switch (take(out, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000)))) {
            case Got::Data: return true;
            case Got::Interrupted: stop_run(); return true;
            case Got::Ended: return false;
            case Got::Nothing: break;
        }
    }
}

}  // namespace efr32
