#include "efr32sim/bridges/pty_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "efr32sim/bridges/signal_watch.hpp"

namespace efr32 {
namespace {

// A peer that reads drains the pty within this; after it, nobody is reading.
constexpr int DRAIN_WAIT_MS = 100;
// How often the pty is looked at while no terminal has opened it yet (no
// event says so), and how long a terminal program takes to set the line up
// (and flush it) once it has.
constexpr int PEER_LOOK_MS = 20;
constexpr int PEER_SETTLE_MS = 100;

// Sleeps up to ms; false if a signal came.
bool nap(int ms) {
    pollfd p{SignalWatch::fd(), POLLIN, 0};
    ::poll(&p, 1, ms);
    return SignalWatch::caught() == 0;
}

std::runtime_error pty_error(const std::string& what) {
    return std::runtime_error("cannot open a pseudo-terminal: " + what + ": " + std::strerror(errno));
}

}  // namespace

PtyBridge::Master PtyBridge::open_master() {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw pty_error("posix_openpt");
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        throw pty_error("grantpt, unlockpt or ptsname");
    }
    return {fd, name};
}

PtyBridge::PtyBridge() : PtyBridge(open_master()) {}

PtyBridge::PtyBridge(Master m) : HostBridge(m.fd, m.path, m.fd, m.path, false), master_(m.fd), path_(m.path) {
    auto fail_open = [&](const char* what) {
        const int err = errno;
        if (slave_ >= 0) ::close(slave_);
        ::close(master_);
        errno = err;
        throw pty_error(path_ + ": " + what);
    };
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail_open("open");
    // Only the user may attach: other users must not type into, or read, the console.
    if (::fchmod(slave_, 0600) != 0) fail_open("chmod 0600");
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) fail_open("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    if (::tcsetattr(slave_, TCSANOW, &t) != 0) fail_open("tcsetattr");
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail_open("O_NONBLOCK");
}

// With the bridge's own slave descriptor closed, the master reports a hang-up
// until someone else opens the slave.
bool PtyBridge::wait_for_peer() {
    ::close(slave_);
    slave_ = -1;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) break;
        if (!nap(PEER_LOOK_MS)) return false;
    }
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw pty_error(path_ + ": open");
    return nap(PEER_SETTLE_MS);
}

PtyBridge::~PtyBridge() {
    detach();
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
}

// The firmware does not wait for a reader: with nobody attached the pty's
// buffer fills; then what it holds is dropped, as bytes on an unplugged line
// would be, and the newest output is kept for the next peer.
bool PtyBridge::write_out(const char* data, size_t size) {
    bool flushed = false;
    while (size > 0) {
        const ssize_t n = ::write(master_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            fail(path_ + ": cannot write the firmware's output: " + std::strerror(errno));
            return false;
        }
        pollfd p[2] = {{master_, POLLOUT, 0}, {SignalWatch::fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, flushed ? 0 : DRAIN_WAIT_MS);
        if (SignalWatch::caught() != 0) return true;
        if (ready > 0 && (p[0].revents & POLLOUT) != 0) continue;
        if (flushed) return true;  // still full: this output is lost
        ::tcflush(slave_, TCIFLUSH);
        flushed = true;
    }
    return true;
}

}  // namespace efr32
