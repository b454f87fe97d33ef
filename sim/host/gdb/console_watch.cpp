#include "console_watch.hpp"

#include <poll.h>

#include <cerrno>

#include "efr32sim/bridges/signal_watch.hpp"

namespace efr32 {
namespace {

// How often a console without a descriptor is looked at while the firmware waits.
constexpr int BLIND_POLL_MS = 5;

}  // namespace

ConsoleWatch::ConsoleWatch(HostInput& console, int console_fd, std::function<void()> flush,
                           std::function<void(std::string_view)> typed, std::function<bool()> done)
    : console_(console),
      console_fd_(console_fd),
      flush_(std::move(flush)),
      typed_(std::move(typed)),
      done_(std::move(done)) {}

bool ConsoleWatch::wait(std::string& out) {
    flush();
    for (;;) {
        // The signal pipe belongs to the console's own wait: a signal wakes it there.
        pollfd p[3] = {{watch_fd_, POLLIN, 0}, {console_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}};
        const int n = ::poll(p, 3, console_fd_ < 0 ? BLIND_POLL_MS : -1);
        if (n < 0 && errno != EINTR) return console_.wait(out);
        if (p[0].revents != 0) return true;  // interrupted: nothing typed
        if (p[1].revents != 0 || p[2].revents != 0) return console_.wait(out);
        if (console_fd_ < 0) {
            if (!console_.poll(out)) return false;
            if (!out.empty()) return true;
        }
    }
}

bool ConsoleWatch::take(std::string& out) {
    if (console_.wait(out)) return true;
    forget();  // an ended console stays readable (end of file): look no more
    return false;
}

bool ConsoleWatch::take_keys(short revents) {
    std::string typed;
    if ((revents & POLLNVAL) != 0) forget();  // closed under us: nothing to read
    else take(typed);
    if (!typed.empty() && typed_) typed_(typed);
    return !done();
}

}  // namespace efr32
