// The efr32sim command line as a user meets it: how much of a core it takes
// while the firmware waits at a prompt on a pty, and how soon the first
// prompt byte appears after start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "measure.hpp"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text() { return std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A child process we started; ended by its own pid, never by name.
class Child {
public:
    Child(const std::vector<std::string>& args, bool merge_stderr) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + errno_text());
        out_.reset(p[0]);
        Fd write_end(p[1]);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        if (merge_stderr) posix_spawn_file_actions_adddup2(&fa, p[1], 2);
        else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int err = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (err != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(err));
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Appends what the child wrote; false on end of file or when the deadline passes.
    bool read_some(std::string& into, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd pfd{out_.get(), POLLIN, 0};
            const int n = ::poll(&pfd, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            char buf[4096];
            const ssize_t got = ::read(out_.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            into.append(buf, static_cast<size_t>(got));
            return true;
        }
    }

    // Waits for the child to end by itself; false if it is still running at the deadline.
    bool wait_exit(Clock::time_point deadline, int* status = nullptr) {
        while (pid_ > 0) {
            int st = 0;
            const pid_t w = ::waitpid(pid_, &st, WNOHANG);
            if (w == pid_) {
                pid_ = -1;
                if (status) *status = st;
                return true;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_exit(Clock::now() + std::chrono::seconds(2))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    Fd out_;
};

// CPU time the process has used (all its threads), in clock ticks.
uint64_t cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks; the fields after it do not. utime and stime are fields 14 and 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return utime + stime;
}

// A file in /tmp holding `text`, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        char templ[] = "/tmp/efr32bench-XXXXXX";
        const int fd = ::mkstemp(templ);
        if (fd < 0) throw std::runtime_error(std::string("cannot create a file in /tmp: ") + errno_text());
        path_ = templ;
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!ok) throw std::runtime_error("cannot write " + path_ + ": " + errno_text());
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string self_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe: " + errno_text());
    return std::string(buf, static_cast<size_t>(n));
}

std::string read_until(int fd, const std::string& wanted, Clock::time_point deadline) {
    std::string got;
    while (got.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    return got;
}

void idle_cpu(const Options& o, Report& r) {
    Child sim({o.sim, "--pty", o.elf}, true);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string banner;
    std::string pty;
    while (pty.empty()) {
        if (!sim.read_some(banner, deadline))
            throw std::runtime_error(o.sim + " --pty did not name its pty within 10 s (it printed \"" + banner + "\")");
        const size_t at = banner.find("/dev/pts/");
        if (at != std::string::npos) {
            const size_t end = banner.find_first_not_of("/devpts0123456789", at);
            if (end != std::string::npos) pty = banner.substr(at, end - at);
        }
    }
    Fd port(::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (port.get() < 0) throw std::runtime_error("cannot open " + pty + " named by " + o.sim + ": " + errno_text());
    termios t{};
    if (::tcgetattr(port.get(), &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(port.get(), TCSANOW, &t);
    }
    const std::string prompt = "Enter 1st number: ";
    const std::string seen = read_until(port.get(), prompt, Clock::now() + std::chrono::seconds(10));
    if (seen.find(prompt) == std::string::npos)
        throw std::runtime_error("no prompt on " + pty + " within 10 s (read \"" + seen + "\")");
    const double window = o.quick ? 0.3 : 3.0;
    const uint64_t ticks0 = cpu_ticks(sim.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const uint64_t ticks1 = cpu_ticks(sim.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    r.set("idle_cpu_percent", static_cast<double>(ticks1 - ticks0) / hz / wall * 100.0,
          "utime + stime of efr32sim --pty from /proc (ticks of 1/" + std::to_string(static_cast<int>(hz)) +
              " s) over " + std::to_string(window).substr(0, 3) + " s of waiting at the first prompt");
}

void startup(const Options& o, Report& r) {
    char path[] = "/tmp/efr32bench-empty-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error(std::string("cannot create an empty input file in /tmp: ") + errno_text());
    ::close(fd);
    struct Unlink {
        const char* p;
        ~Unlink() { ::unlink(p); }
    } unlink_later{path};

    const int runs = o.quick ? 1 : 7;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        Child sim({o.sim, "--input", path, "--until-idle", o.elf}, false);
        std::string out;
        if (!sim.read_some(out, t0 + std::chrono::seconds(10)))
            throw std::runtime_error(o.sim + " --input (empty) --until-idle printed nothing within 10 s");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        while (sim.read_some(out, t0 + std::chrono::seconds(10))) {
        }
        int status = 0;
        if (!sim.wait_exit(Clock::now() + std::chrono::seconds(5), &status))
            r.warn(o.sim + " --until-idle with an empty input did not exit by itself");
        if (out.rfind("Enter 1st number: ", 0) != 0)
            r.warn(o.sim + " --until-idle with an empty input printed \"" + out.substr(0, 40) +
                   "\", not the first prompt");
    }
    std::sort(ms.begin(), ms.end());
    r.set("startup_ms", ms[ms.size() / 2],
          "from spawning efr32sim --input <empty file> --until-idle to its first stdout byte, median of " +
              std::to_string(runs));
}


// The dialogue cycle 12 / 18, as typed: `cycles` times.
std::string dialogue_input(int cycles) {
    std::string s;
    for (int i = 0; i < cycles; ++i) s += "12\r18\r";
    return s;
}

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((d + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// Host instructions a command executes, as callgrind counts them ("Collected : N").
uint64_t host_instructions(std::vector<std::string> command) {
    command.insert(command.begin(), {"/usr/bin/env", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"});
    Child child(command, true);
    std::string out;
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (child.read_some(out, deadline)) {
    }
    int status = 0;
    if (!child.wait_exit(Clock::now() + std::chrono::seconds(5), &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("valgrind " + command[4] + " did not end with status 0");
    const size_t at = out.find("Collected : ");
    if (at == std::string::npos) throw std::runtime_error("valgrind printed no \"Collected\" count");
    return std::stoull(out.substr(at + 12));
}

// Host instructions of one dialogue cycle: the difference between 1001 cycles and 1.
void dialogue_host_instructions(const Options& o, Report& r) {
    TempFile few(dialogue_input(1)), many(dialogue_input(1001));
    auto cli = [&](const TempFile& f) {
        return host_instructions({o.sim, "--input", f.path(), "--until-idle", o.elf});
    };
    auto library = [&](int cycles) {
        return host_instructions({self_path(), "--elf", o.elf, "--library-dialogue", std::to_string(cycles)});
    };
    const double cli_cycle = static_cast<double>(cli(many) - cli(few)) / 1000.0;
    const double lib_cycle = static_cast<double>(library(1001) - library(1)) / 1000.0;
    r.set("cli_host_insns_per_cycle", cli_cycle,
          "callgrind's count of efr32sim --input (paced line) --until-idle, 1001 cycles minus 1, per cycle");
    r.set("library_host_insns_per_cycle", lib_cycle,
          "callgrind's count of the Simulator on the instant line, 1001 cycles minus 1, per cycle");
}
}  // namespace

void process_figures(const Options& o, Report& r) {
    using K = Target::Kind;
    r.heading("Command line (" + (o.sim.empty() ? std::string("no --sim given") : o.sim) + ")");
    r.add("idle_cpu_percent", "host CPU while waiting at a prompt (pty)", "% of a core", 2, Target{K::Below, 2});
    r.add("startup_ms", "start to first prompt byte", "ms", 1, Target{K::AtMost, 15});
    r.add("cli_host_insns_per_cycle", "host instructions per dialogue cycle 12/18, command line", "instructions", 0,
          Target{K::AtMost, 250'000});
    r.add("library_host_insns_per_cycle", "host instructions per dialogue cycle 12/18, library", "instructions", 0,
          Target{K::AtMost, 180'000});
    const std::vector<std::string> counted = {"cli_host_insns_per_cycle", "library_host_insns_per_cycle"};
    if (o.sim.empty()) {
        r.skip({"idle_cpu_percent", "startup_ms", counted[0], counted[1]}, "no --sim given");
        return;
    }
    if (::access(o.sim.c_str(), X_OK) != 0) {
        r.fail({"idle_cpu_percent", "startup_ms", counted[0], counted[1]},
               o.sim + " is not an executable: build the efr32sim target");
        return;
    }
    attempt(r, {"idle_cpu_percent"}, [&] { idle_cpu(o, r); });
    attempt(r, {"startup_ms"}, [&] { startup(o, r); });
    if (o.quick)
        r.skip(counted, "not measured in a quick run");
    else if (!on_path("valgrind"))
        r.skip(counted, "not measured: valgrind missing");
    else
        attempt(r, counted, [&] { dialogue_host_instructions(o, r); });
}

// The dialogue on the instant line, for host_instructions(): reset, `cycles`
// cycles 12 / 18, and the wait for the next number.
int library_dialogue(const Options& o, int cycles) {
    auto sim = make_board(o.elf, efr32::BoardOptions{.instant_line = true, .track_ram_writes = false});
    if (sim->run() != efr32::RunEnd::WaitingForInput) return 1;
    sim->type(dialogue_input(cycles));
    if (sim->run(uint64_t{1} << 60) != efr32::RunEnd::WaitingForInput) return 1;
    size_t results = 0;
    for (size_t at = sim->sent().find("GCD = 6"); at != std::string::npos; at = sim->sent().find("GCD = 6", at + 1))
        ++results;
    return results == static_cast<size_t>(cycles) ? 0 : 1;
}

}  // namespace bench
