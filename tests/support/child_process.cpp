/*
 * Starts a child either on pipes through posix_spawnp or on a pseudo-terminal through fork and
 * execvp, then collects its output and exit status against steady-clock deadlines. Output reaches
 * out_ and err_ through pump(), which the text-matching reads and wait() call in short slices, so
 * a child that fills a pipe is not stuck while the parent waits. On a terminal one descriptor is
 * both in_ and out_fd_, and that equality is how the closing and draining code knows the case. The
 * exit is collected once; exited_ then stops further signals to the pid. Separate helpers search
 * PATH, read a caller's descriptor and hold temporary files.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace test_process {
namespace {

using Clock = std::chrono::steady_clock;

// The reason comes from errno, so call this directly on the result of the system call; another
// call in between could replace it.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A child that ends before reading its input must not kill its parent through the pipe.
void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

// The pointers lead into argv's own strings, so argv must outlive the result unchanged. The
// closing null pointer is how exec finds the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("a child process needs a program to run");
    std::vector<char*> v;
    for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// A test that ends a child with SIGQUIT must leave no core file. The child
// inherits the limit, so it is lowered around the start and put back after.
class CoreFilesOff {
public:
    CoreFilesOff() {
        if (::getrlimit(RLIMIT_CORE, &saved_) != 0) return;
        rlimit none = saved_;
        // Only the soft limit goes down. Lowering the hard one as well would keep an unprivileged
        // process from restoring it in the destructor.
        none.rlim_cur = 0;
        lowered_ = ::setrlimit(RLIMIT_CORE, &none) == 0;
    }
    ~CoreFilesOff() {
        if (lowered_) ::setrlimit(RLIMIT_CORE, &saved_);
    }
    CoreFilesOff(const CoreFilesOff&) = delete;
    CoreFilesOff& operator=(const CoreFilesOff&) = delete;

private:
    rlimit saved_{};
    bool lowered_ = false;
};

// Clamped at zero because poll() takes a negative time-out as "wait for ever". Less than a whole
// millisecond also counts as zero.
Millis left_until(Clock::time_point deadline) {
    return std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - Clock::now()));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Streams streams) {
    ignore_sigpipe();
    const std::vector<char*> args = c_argv(argv);
    // The -1 marks ends that do not exist: without an input pipe the closing loop skips in[0], and
    // in_ becomes -1, so a later write() throws.
    int in[2] = {-1, -1}, out[2], err[2];
    // O_CLOEXEC keeps these ends out of other children; a stray copy of a write end would keep the
    // reader from seeing the end of the stream. The dup2 copies made for this child's descriptors
    // 0 to 2 stay open across exec.
    if (streams.input_pipe) check(::pipe2(in, O_CLOEXEC) == 0, "pipe");
    check(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
    // posix_spawn rather than fork: the benchmark times start-up, and a fork
    // of a process that has run the simulator copies its page tables.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (streams.input_pipe) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // When merged, nothing is duplicated from err[1]. Once the parent closes it, the first pump()
    // reads the end of that pipe and closes err_fd_, leaving err_ empty.
    posix_spawn_file_actions_adddup2(&fa, streams.merge_stderr ? out[1] : err[1], 2);
    int failed = 0;
    {
        const CoreFilesOff no_core;
        failed = ::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop the child's ends: while it held out[1] itself, reading out[0] would
    // never report the end.
    for (int fd : {in[0], out[1], err[1]})
        if (fd >= 0) ::close(fd);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // posix_spawnp returns the error number instead of setting errno, so check() does not fit
    // here.
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
}

ChildProcess ChildProcess::on_terminal(const std::vector<std::string>& argv) {
    ignore_sigpipe();
    const std::vector<char*> args = c_argv(argv);
    ChildProcess p;
    int master = -1, slave = -1;
    check(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Taken before the fork, so the child cannot have changed the settings yet.
    check(::tcgetattr(slave, &p.initial_) == 0, "tcgetattr");
    p.pid_ = ::fork();
    check(p.pid_ >= 0, "fork");
    if (p.pid_ == 0) {
        ::close(master);
        // The child leaves with _exit, so the parent's exit handlers and buffered output are not
        // run a second time. Failures here show only as a status from wait(): 126 if the terminal
        // could not be set up, 127 if the program could not be run.
        if (::login_tty(slave) != 0) _exit(126);  // new session, controlling terminal, fds 0-2
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    // The slave stays open here: its termios can be read after the child has gone.
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    p.in_ = master;
    p.out_fd_ = master;
    p.terminal_ = slave;
    return p;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_fd_(o.out_fd_), err_fd_(o.err_fd_), terminal_(o.terminal_), status_(o.status_),
      exited_(o.exited_), initial_(o.initial_), usage_(o.usage_), out_(std::move(o.out_)), err_(std::move(o.err_)) {
    // The emptied object must own nothing, or its destructor would kill the child and close
    // descriptors that now belong to the new one.
    o.pid_ = -1;
    o.in_ = o.out_fd_ = o.err_fd_ = o.terminal_ = -1;
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it is signalled only before that.
    // SIGKILL cannot be caught, which is why the waitpid needs no time-out.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // On a terminal both members name the master; the -1 stands in for the second so that it is
    // closed once.
    for (int fd : {in_, out_fd_ == in_ ? -1 : out_fd_, err_fd_, terminal_})
        if (fd >= 0) ::close(fd);
}

// Goes on after a partial write or an interruption until everything is taken. With SIGPIPE
// ignored, a child that has gone shows as EPIPE, and the rest of the bytes is dropped.
void ChildProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return;  // it has ended without reading: its status tells why
        check(n > 0, "write to the child's input");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void ChildProcess::close_input() {
    // Does nothing on a terminal, where closing in_ would take the output away too. On a pipe, the
    // close is what gives the child its end of input.
    if (in_ >= 0 && in_ != out_fd_) {
        ::close(in_);
        in_ = -1;
    }
}

void ChildProcess::close_output() {
    if (out_fd_ >= 0 && out_fd_ != in_) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

void ChildProcess::stop(Millis grace) {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGTERM);
    // If the child ends by itself just after the time-out, it is still unreaped, so the SIGKILL is
    // harmless and its own status is kept. Otherwise the status becomes -9.
    if (wait(grace) != TIMED_OUT) return;
    ::kill(pid_, SIGKILL);
    reaped(0);
}

// One poll and at most one read of 4096 bytes per stream, so callers loop. It returns early as
// soon as either stream has something.
void ChildProcess::pump(Millis timeout) {
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    // With both outputs closed it still sleeps for the time-out; otherwise the loop in wait()
    // would spin.
    if (n == 0) {
        ::poll(nullptr, 0, static_cast<int>(timeout.count()));
        return;
    }
    if (::poll(p, n, static_cast<int>(timeout.count())) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        // Any event leads to a read, not just POLLIN: a closed writer may raise only POLLHUP, and
        // the read returning 0 then tells the end.
        if (p[i].revents == 0) continue;
        char buf[4096];
        const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
        if (r > 0) {
            (p[i].fd == out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            // End of the pipe; a terminal whose peer is gone reads EIO, and stays open for its termios.
            if (p[i].fd == in_) return;
            ::close(p[i].fd);
            (p[i].fd == out_fd_ ? out_fd_ : err_fd_) = -1;
        }
    }
}

bool ChildProcess::read_while(const std::string& from, std::string_view text, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    // `from` must be out_ or err_, since pump() fills only those. The search covers everything
    // collected so far and comes before the deadline test, so text already there succeeds even
    // with a zero time-out.
    while (from.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(std::min(left_until(deadline), Millis(20)));
    }
    return true;
}

bool ChildProcess::read_until(std::string_view text, Millis timeout) { return read_while(out_, text, timeout); }

bool ChildProcess::read_err_until(std::string_view text, Millis timeout) { return read_while(err_, text, timeout); }

bool ChildProcess::read_some(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    // Only output arriving after this point counts. Data on standard error wakes pump() but does
    // not end the loop.
    const size_t before = out_.size();
    while (out_.size() == before) {
        if (Clock::now() >= deadline || out_fd_ < 0) return false;
        pump(std::min(left_until(deadline), Millis(20)));
    }
    return true;
}

// Collects the exit and the resources used, if the child has ended (or, without WNOHANG, once it has).
bool ChildProcess::reaped(int options) {
    int st = 0;
    // With WNOHANG, wait4 returns 0 while the child runs, which gives false. On success it also
    // fills usage_ for cpu_seconds().
    if (::wait4(pid_, &st, options, &usage_) != pid_) return false;
    reap(st);
    return true;
}

void ChildProcess::reap(int raw_status) {
    exited_ = true;
    // An exit code of 3 reads as 3, a death by signal 9 as -9.
    status_ = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -WTERMSIG(raw_status);
    // What it wrote before it ended; a terminal never reaches its end, so it is read until it stays quiet.
    const bool terminal = out_fd_ >= 0 && out_fd_ == in_;
    // The cap ends the loop even if a descendant of the child still holds a write end. A pipe
    // holding 64 KiB needs 16 rounds of 4096 bytes.
    for (int i = 0; i < 100 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) {
        const size_t before = out_.size() + err_.size();
        pump(terminal ? Millis(20) : Millis(1000));
        if (terminal && out_.size() + err_.size() == before) break;
    }
}

int ChildProcess::wait(Millis timeout) {
    if (exited_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tried before the deadline, so wait(0ms) still collects a child that has already ended.
        // The draining in reap() comes on top of the time-out.
        if (reaped(WNOHANG)) return status_;
        if (Clock::now() >= deadline) return TIMED_OUT;
        pump(Millis(10));
    }
}

// Reads the descriptor directly: the bytes never enter out_, and those pump() has already stored
// there are not counted. Standard error is not read meanwhile.
size_t ChildProcess::discard_output(size_t bytes, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t got = 0;
    while (got < bytes && out_fd_ >= 0 && Clock::now() < deadline) {
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        // Never takes more than was asked for: of 100000 bytes, after 65536 have arrived, the next
        // read is limited to 34464.
        const ssize_t r = ::read(out_fd_, buf, std::min(sizeof buf, bytes - got));
        if (r > 0) got += static_cast<size_t>(r);
        else if (r == 0 || errno != EINTR) break;
    }
    return got;
}

long ChildProcess::resident_kib() const {
    // An ended child has no VmRSS line, or no file at all once reaped, and both give -1.
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double ChildProcess::cpu_seconds() const {
    if (exited_) {
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
    }
    const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
    std::ifstream f(path);
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The last ')' is the one that closes the name, since the name may contain one itself. Two
    // characters further on, past the blank, field 3 begins.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) throw std::runtime_error("cannot read " + path + ": has the child ended?");
    // The command name may hold blanks; the fields after it do not.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)  // fields 14 and 15: utime, stime
        if (i >= 14) ticks += std::stoull(field);
    // At 100 ticks a second, 150 user and 50 system ticks make 2.0 seconds.
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool read_fd_until(int fd, std::string& got, std::string_view text, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    // What the caller left in `got` counts too. An early return from poll just leads back to the
    // time check, and EAGAIN is retried in case the descriptor is non-blocking.
    while (got.find(text) == std::string::npos) {
        const Millis left = left_until(deadline);
        if (left.count() == 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) got.append(buf, static_cast<size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN)) return false;
    }
    return true;
}

std::optional<std::string> find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        // The first match in PATH order wins. Empty entries, which a shell takes as the current
        // directory, are skipped.
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

TempFile::TempFile(const std::string& bytes) {
    // A writable array, because mkstemp puts the name it chose over the X's.
    char name[] = "/tmp/efr32sim-test-XXXXXX";
    const int fd = ::mkstemp(name);
    check(fd >= 0, "cannot create a file in /tmp");
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    path_ = name;
    // A constructor that throws gets no destructor call, so the file must be removed here. A short
    // write counts as failure; empty contents do not.
    if (!written) {
        ::unlink(name);
        throw std::runtime_error("cannot write " + path_ + ": is /tmp full?");
    }
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

}  // namespace test_process
