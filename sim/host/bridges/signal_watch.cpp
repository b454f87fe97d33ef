#include "efr32sim/bridges/signal_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace efr32 {
namespace {

volatile std::sig_atomic_t g_caught = 0;
int g_pipe[2] = {-1, -1};
void (*volatile g_emergency)() = nullptr;
void (*volatile g_on_signal)() = nullptr;

void on_signal(int sig) {
    if (g_caught != 0) {
        // The clean path did not get there in time: the user insists.
        if (void (*hook)() = g_emergency) hook();
        _exit(128 + sig);
    }
    g_caught = sig;
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
    if (void (*hook)() = g_on_signal) hook();
    errno = saved;
}

// A standard stream that the process was started with closed is taken by
// the next descriptor opened, and the pipe would pass for standard input or
// output. /dev/null read-only stands in: an input that has ended, an output
// that fails to write (and says so).
void fill_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace

void SignalWatch::install() {
    if (g_pipe[0] >= 0) return;
    fill_closed_standard_streams();
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot create the signal pipe: ") + std::strerror(errno));
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // poll(2) still returns EINTR; plain reads and writes go on
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int SignalWatch::caught() { return g_caught; }

int SignalWatch::fd() { return g_pipe[0]; }

void SignalWatch::set_emergency(void (*hook)()) { g_emergency = hook; }

void SignalWatch::set_on_signal(void (*hook)()) { g_on_signal = hook; }

}  // namespace efr32
