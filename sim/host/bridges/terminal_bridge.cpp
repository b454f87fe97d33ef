#include "efr32sim/bridges/terminal_bridge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "efr32sim/bridges/signal_watch.hpp"

namespace efr32 {
namespace {

// What restore_now() puts back; one raw terminal per process.
int g_fd = -1;
termios g_saved{};

// Every signal whose default action ends the process and that SignalWatch
// does not turn into a clean stop: the terminal is put back, then the signal
// does what it would have done (a crash, SIGQUIT's core dump, an unhandled
// SIGUSR1 or SIGALRM).
constexpr int ENDING_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGSTKFLT};
constexpr size_t ENDING_COUNT = std::size(ENDING_SIGNALS);
struct sigaction g_previous[ENDING_COUNT];

void on_ending(int sig) {
    RawTerminal::restore_now();
    for (size_t i = 0; i < ENDING_COUNT; ++i)
        if (ENDING_SIGNALS[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);  // delivered once this handler returns
}

// A signal the process was started with ignored stays ignored: handling it
// here would make it end the process.
void catch_ending_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_ending;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < ENDING_COUNT; ++i) {
        ::sigaction(ENDING_SIGNALS[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(ENDING_SIGNALS[i], &sa, nullptr);
    }
}

void release_ending_signals() {
    for (size_t i = 0; i < ENDING_COUNT; ++i) ::sigaction(ENDING_SIGNALS[i], &g_previous[i], nullptr);
}

bool same_terminal(int a, int b) {
    struct stat sa {}, sb {};
    return ::isatty(b) != 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
    if (g_fd >= 0) throw std::runtime_error("the terminal is already in raw mode");
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        throw std::runtime_error(std::string("standard input is not a terminal: ") + std::strerror(errno));
    termios raw = saved;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved = saved;
    g_fd = fd;
    SignalWatch::set_emergency(&RawTerminal::restore_now);
    catch_ending_signals();
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        release();
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") + std::strerror(err));
    }
}

RawTerminal::~RawTerminal() {
    if (g_fd == fd_) release();
}

void RawTerminal::release() {
    restore_now();
    release_ending_signals();
    SignalWatch::set_emergency(nullptr);
    g_fd = -1;
}

void RawTerminal::restore_now() {
    if (g_fd >= 0) ::tcsetattr(g_fd, TCSANOW, &g_saved);
}

TerminalBridge::TerminalBridge()
    : HostBridge(STDIN_FILENO, "standard input", STDOUT_FILENO, "standard output", false),
      raw_(STDIN_FILENO),
      stderr_raw_(same_terminal(STDIN_FILENO, STDERR_FILENO)) {}

void TerminalBridge::filter(std::string& bytes) {
    const size_t quit = bytes.find(QUIT_KEY);
    if (quit == std::string::npos) return;
    bytes.erase(quit);  // what was typed after the quit key stays unsent
    request_quit();
}

}  // namespace efr32
