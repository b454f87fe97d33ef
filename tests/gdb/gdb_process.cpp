/*
 * Runs child programs for the tests, collects their output from pipes, and provides temporary
 * files. pump() does all the reading: the read_*_until() calls and wait() loop over it until their
 * condition or deadline, so out_ and err_ grow only during those calls. A pipe that has ended has
 * its descriptor set to -1, and once both have ended no more text can come. When wait() has reaped
 * the child, exited_ keeps the pid from being signalled or waited for again.
 */
#include "gdb_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gdb_test {
namespace {

// A child that ends early must not kill the test through a pipe.
const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    // The value only gives the lambda a constant to initialise, so it runs during static
    // initialisation. An ignored signal stays ignored across exec, so the children inherit this.
    return true;
}();

}  // namespace

// The first match in PATH order wins.
std::optional<std::string> find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Process::Process(const std::vector<std::string>& argv, bool merge_stderr) {
    int out[2], err[2];
    // With O_CLOEXEC a later child does not inherit these write ends, which would hold back the
    // end of file. The dup2 copies lose the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(merge_stderr ? out[1] : err[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. 127 is the
        // shell's status for a command not found.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Process::~Process() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::signal(int sig) {
    if (!exited_) ::kill(pid_, sig);
}

// Waits once, up to the timeout, and reads at most 4096 bytes from each ready pipe. Callers have
// to loop.
void Process::pump(Millis timeout) {
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    // Sleeps even with nothing to read, so that wait() does not spin.
    if (n == 0) {
        ::poll(nullptr, 0, static_cast<int>(timeout.count()));
        return;
    }
    if (::poll(p, n, static_cast<int>(timeout.count())) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (p[i].revents == 0) continue;
        char buf[4096];
        const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
        if (r > 0) {
            (p[i].fd == out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            ::close(p[i].fd);
            (p[i].fd == out_fd_ ? out_fd_ : err_fd_) = -1;
        }
    }
}

// Searches everything collected so far, so text that came before the call matches at once.
bool Process::read_out_until(std::string_view text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(Millis(20));
    }
    return true;
}

bool Process::read_err_until(std::string_view text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (err_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(Millis(20));
    }
    return true;
}

int Process::wait(Millis timeout) {
    if (exited_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            // Exit status 3 gives 3, and a SIGKILL gives -9. The loop below then drains both
            // pipes, so the output is complete on return.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            while (out_fd_ >= 0 || err_fd_ >= 0) pump(Millis(1000));
            return status_;
        }
        // The child keeps running after a time-out, and wait() may be called again.
        if (std::chrono::steady_clock::now() >= deadline) return TIMED_OUT;
        pump(Millis(10));
    }
}

double Process::cpu_seconds() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The program name in field 2 may hold spaces and brackets, so counting starts after the last
    // ')', at field 3. The child must not have been reaped yet, or its /proc entry is gone.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)  // fields 14 and 15: utime, stime
        if (i >= 14) ticks += std::stoull(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TempFile::TempFile(const std::string& bytes) {
    char name[] = "/tmp/efr32sim-gdb-test-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    // mkstemp has replaced the X's in name with the characters it chose.
    path_ = name;
    if (!written) throw std::runtime_error(path_ + ": cannot write the test's file");
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

}  // namespace gdb_test
