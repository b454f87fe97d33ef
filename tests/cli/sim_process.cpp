#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace cli_test {
namespace {

[[noreturn]] void exec_sim(const std::vector<std::string>& args) {
    const rlimit no_core{0, 0};  // a test that ends it with SIGQUIT leaves no core file
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(EFR32SIM));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(EFR32SIM, argv.data());
    _exit(127);
}

// A child that ends before reading its input must not kill the test.
const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::string image(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        exec_sim(args);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
}

SimProcess SimProcess::on_terminal(const std::vector<std::string>& args) {
    SimProcess p;
    int master = -1, slave = -1;
    check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    check(::tcgetattr(slave, &p.initial_) == 0, "tcgetattr");
    p.pid_ = ::fork();
    check(p.pid_ >= 0, "fork");
    if (p.pid_ == 0) {
        ::close(master);
        if (::login_tty(slave) != 0) _exit(126);  // new session, controlling terminal, fds 0-2
        exec_sim(args);
    }
    // The slave stays open here: its termios can be read after the child has gone.
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    p.in_ = master;
    p.out_fd_ = master;
    p.terminal_ = slave;
    return p;
}

SimProcess::SimProcess(SimProcess&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_fd_(o.out_fd_), err_fd_(o.err_fd_), terminal_(o.terminal_), status_(o.status_),
      exited_(o.exited_), initial_(o.initial_), out_(std::move(o.out_)), err_(std::move(o.err_)) {
    o.pid_ = -1;
    o.in_ = o.out_fd_ = o.err_fd_ = o.terminal_ = -1;
}

SimProcess::~SimProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_fd_ == in_ ? -1 : out_fd_, err_fd_, terminal_})
        if (fd >= 0) ::close(fd);
}

void SimProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return;  // it has ended without reading: its status tells why
        check(n > 0, "write to efr32sim");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void SimProcess::close_input() {
    if (in_ >= 0 && in_ != out_fd_) {
        ::close(in_);
        in_ = -1;
    }
}

void SimProcess::signal(int sig) { ::kill(pid_, sig); }

void SimProcess::pump(Millis timeout) {
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    if (n == 0 || ::poll(p, n, static_cast<int>(timeout.count())) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (p[i].revents == 0) continue;
        char buf[4096];
        const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
        if (r > 0) {
            (p[i].fd == out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            // End of the pipe; a terminal whose peer is gone reads EIO.
            if (p[i].fd == err_fd_) {
                ::close(err_fd_);
                err_fd_ = -1;
            } else if (out_fd_ != in_) {
                ::close(out_fd_);
                out_fd_ = -1;
            } else {
                return;
            }
        }
    }
}

bool SimProcess::read_until(std::string_view text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        pump(std::min<Millis>(std::chrono::duration_cast<Millis>(deadline - now), 20ms));
    }
    return true;
}

int SimProcess::wait(Millis timeout) {
    if (exited_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            for (int i = 0; i < 100 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) {
                const size_t before = out_.size() + err_.size();
                pump(out_fd_ == in_ ? 20ms : 1000ms);
                if (out_fd_ == in_ && out_.size() + err_.size() == before) break;
            }
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return TIMED_OUT;
        pump(10ms);
    }
}

size_t SimProcess::discard_output(size_t bytes, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t got = 0;
    while (got < bytes && out_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        const ssize_t r = ::read(out_fd_, buf, std::min(sizeof buf, bytes - got));
        if (r > 0) got += static_cast<size_t>(r);
        else if (r == 0 || errno != EINTR) break;
    }
    return got;
}

long SimProcess::resident_kib() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double SimProcess::cpu_seconds() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after the command name
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)  // fields 14 and 15: utime, stime
        if (i >= 14) ticks += std::stoull(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Result run_sim(const std::vector<std::string>& args, std::string_view input, Millis timeout) {
    SimProcess p(args);
    p.write(input);
    p.close_input();
    const int status = p.wait(timeout);
    return {status, p.out(), p.err()};
}

bool read_fd_until(int fd, std::string& got, std::string_view text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.find(text) == std::string::npos) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<Millis>(deadline - now).count())) <= 0) continue;
        char buf[4096];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) got.append(buf, static_cast<size_t>(r));
        else if (r == 0 || errno != EINTR) return false;
    }
    return true;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

}  // namespace cli_test
