// The efr32sim command line as a user meets it: how much of a core it takes
// while the firmware waits at a prompt on a pty, and how soon the first
// prompt byte appears after start.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"
#include "dialogue.hpp"
#include "measure.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using test_process::ChildProcess;
using test_process::Millis;
using test_process::TempFile;

// Reads errno at the moment of the call, so call it before any other library call can overwrite
// the value.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::string self_path() {
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length n and
    // not from buf as a C string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe: " + errno_text());
    return std::string(buf, static_cast<size_t>(n));
}

namespace {

// Gets the load from outside the process: it finds the pty in the printed banner, opens it as a
// terminal program would, waits for the prompt, then compares CPU time used with wall time while
// nothing is typed.
void idle_cpu(const Options& o, Report& r) {
    ChildProcess sim({o.sim, "--pty", o.elf}, {.merge_stderr = true});
    // One deadline covers the whole search. Each read gets only the time still left, so a banner
    // arriving in small pieces cannot stretch the wait beyond 10 s.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string pty;
    while (pty.empty()) {
        if (!sim.read_some(std::chrono::duration_cast<Millis>(deadline - Clock::now())))
            throw std::runtime_error(o.sim + " --pty did not name its pty within 10 s (it printed \"" + sim.out() + "\")");
        const std::string& banner = sim.out();
        const size_t at = banner.find("/dev/pts/");
        if (at != std::string::npos) {
            // The argument is a set of characters, not a prefix: the name ends at the first
            // character outside it. Without such a character the name may still be arriving, so
            // the loop reads on. With "/dev/pts/1" read so far nothing is taken; once
            // "/dev/pts/12" and a line end are there, pty becomes "/dev/pts/12".
            const size_t end = banner.find_first_not_of("/devpts0123456789", at);
            if (end != std::string::npos) pty = banner.substr(at, end - at);
        }
    }
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_NONBLOCK
    // makes a read without data return at once instead of blocking.
    const int port = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) throw std::runtime_error("cannot open " + pty + " named by " + o.sim + ": " + errno_text());
    // Closes the port on every way out, the throw below included. Declared after sim, it is
    // destroyed first, so an exception closes the port before the child object goes.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_later{port};
    // In the default line mode the terminal would hold received bytes back until a line end and
    // echo them to the simulator as if typed. Raw mode stops both before the prompt is read.
    termios t{};
    if (::tcgetattr(port, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(port, TCSANOW, &t);
    }
    const std::string prompt{test_dialogue::PROMPT1};
    std::string seen;
    // Seeing the prompt first keeps start-up work out of the window measured below.
    if (!test_process::read_fd_until(port, seen, prompt, std::chrono::seconds(10)))
        throw std::runtime_error("no prompt on " + pty + " within 10 s (read \"" + seen + "\")");
    const double window = o.quick ? 0.3 : 3.0;
    // The CPU time is a difference of two readings, so what the process used before the window
    // drops out. The divisor is the measured wall time, because a sleep may last longer than
    // asked: 0.03 s of CPU over 3.0 s gives 1 percent.
    const double cpu0 = sim.cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const double cpu1 = sim.cpu_seconds();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // The tick length bounds the resolution. At 100 ticks per second, one tick is about 0.33
    // percent of a 3 s window, but 3.3 percent of the 0.3 s window of a quick run.
    const int hz = static_cast<int>(::sysconf(_SC_CLK_TCK));
    r.set("idle_cpu_percent", (cpu1 - cpu0) / wall * 100.0,
          "utime + stime of efr32sim --pty from /proc (ticks of 1/" + std::to_string(hz) + " s) over " +
              std::to_string(window).substr(0, 3) + " s of waiting at the first prompt");
    sim.stop(std::chrono::seconds(2));
}

void startup(const Options& o, Report& r) {
    const TempFile empty("");

    // An odd number of runs leaves one middle element after sorting: index 3 of 7, or index 0 of
    // the single quick run.
    const int runs = o.quick ? 1 : 7;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        // Taken before the child is constructed, so spawning it counts towards the figure.
        const auto t0 = Clock::now();
        ChildProcess sim({o.sim, "--input", empty.path(), "--until-idle", o.elf});
        if (!sim.read_some(std::chrono::seconds(10)))
            throw std::runtime_error(o.sim + " --input (empty) --until-idle printed nothing within 10 s");
        // The sample is stored before the wait for exit, so shutdown time stays out of it. The
        // checks that follow only warn, and the time is kept.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (sim.wait(std::chrono::seconds(15)) == test_process::TIMED_OUT)
            r.warn(o.sim + " --until-idle with an empty input did not exit by itself");
        const std::string& out = sim.out();
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        if (out.rfind(test_dialogue::PROMPT1, 0) != 0)
            r.warn(o.sim + " --until-idle with an empty input printed \"" + out.substr(0, 40) +
                   "\", not the first prompt");
    }
    std::sort(ms.begin(), ms.end());
    r.set("startup_ms", ms[ms.size() / 2],
          "from spawning efr32sim --input <empty file> --until-idle to its first stdout byte, median of " +
              std::to_string(runs));
}

}  // namespace

std::string dialogue_input(int cycles) {
    std::string s;
    for (int i = 0; i < cycles; ++i) s += "12\r18\r";
    return s;
}

// Host instructions a command executes, as callgrind counts them ("Collected : N").
uint64_t host_instructions(std::vector<std::string> command) {
    // These four words go in front, so command[4] in the error below is the program being counted.
    // The profile itself is discarded; the count is read from the printed text, with stderr merged
    // into it.
    command.insert(command.begin(), {"/usr/bin/env", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"});
    ChildProcess child(command, {.merge_stderr = true});
    if (child.wait(std::chrono::seconds(305)) != 0)
        throw std::runtime_error("valgrind " + command[4] + " did not end with status 0");
    const std::string& out = child.out();
    const size_t at = out.find("Collected : ");
    if (at == std::string::npos) throw std::runtime_error("valgrind printed no \"Collected\" count");
    // The marker is 12 characters long, and stoull stops at the first character that is not a
    // digit: "Collected : 123456" gives 123456.
    return std::stoull(out.substr(at + 12));
}

namespace {

// Host instructions of one dialogue cycle: the difference between 1001 cycles and 1.
void dialogue_host_instructions(const Options& o, Report& r) {
    TempFile few(dialogue_input(1)), many(dialogue_input(1001));
    auto cli = [&](const TempFile& f) {
        return host_instructions({o.sim, "--input", f.path(), "--until-idle", o.elf});
    };
    auto library = [&](int cycles) {
        // Runs this program again as the child. library_dialogue's status becomes the child's exit
        // status, so a dialogue with wrong results throws in host_instructions instead of giving a
        // count.
        return host_instructions({self_path(), "--elf", o.elf, "--library-dialogue", std::to_string(cycles)});
    };
    const uint64_t plain = cli(many);
    // Start-up and loading occur in both runs and cancel out. With 155,000,000 for 1001 cycles and
    // 5,000,000 for one, the result is 150,000 per cycle.
    const double cli_cycle = static_cast<double>(plain - cli(few)) / 1000.0;
    const double lib_cycle = static_cast<double>(library(1001) - library(1)) / 1000.0;
    r.set("cli_host_insns_per_cycle", cli_cycle,
          "callgrind's count of efr32sim --input (paced line) --until-idle, 1001 cycles minus 1, per cycle");
    r.set("library_host_insns_per_cycle", lib_cycle,
          "callgrind's count of the Simulator on the instant line, 1001 cycles minus 1, per cycle");

    // What a file of every edge or every access, or a view of every block, costs, counted as the run above is.
    const TempFile wave(""), trace(""), coverage(""), profile("");
    // Unlike the per-cycle figures, these ratios compare whole runs, start-up included on both
    // sides; 1.25 means the option adds a quarter.
    const auto with = [&](const char* option, const TempFile& out) {
        const uint64_t n = host_instructions({o.sim, "--input", many.path(), "--until-idle", option, out.path(), o.elf});
        return static_cast<double>(n) / static_cast<double>(plain);
    };
    const std::string how = "callgrind's count of efr32sim --input --until-idle, 1001 cycles, with the option over without it";
    r.set("vcd_counted_ratio", with("--vcd", wave), how);
    r.set("trace_counted_ratio", with("--trace", trace), how);
    r.set("coverage_counted_ratio", with("--coverage", coverage), how);
    r.set("profile_counted_ratio", with("--profile", profile), how);
}
}  // namespace

// A firmware that never stops sending, its bytes read and dropped: the
// simulator's memory after the first MiB and after `window` more of it.
void chatty_memory(const Options& o, Report& r) {
    ChildProcess sim({o.sim, CHATTY_ELF});
    // The first MiB is drained before the baseline is read, so memory taken while starting up does
    // not count as growth.
    if (sim.discard_output(1 << 20) != 1 << 20)
        throw std::runtime_error(o.sim + " " + CHATTY_ELF + " sent less than 1 MiB in 10 s");
    const long before = sim.resident_kib();
    const auto window = o.quick ? std::chrono::seconds(1) : std::chrono::seconds(30);
    // With SIZE_MAX as the byte limit, it is the time window that ends this read.
    const size_t sent = sim.discard_output(SIZE_MAX, std::chrono::duration_cast<Millis>(window));
    const long after = sim.resident_kib();
    sim.stop(std::chrono::seconds(2));
    if (before < 0 || after < 0) throw std::runtime_error("no VmRSS in /proc for " + o.sim);
    // The difference is signed: a process that shrank gives a negative figure, which still meets
    // the target.
    r.set("chatty_rss_growth_kib", static_cast<double>(after - before),
          "VmRSS of efr32sim on an image that sends without end, after its first MiB and after " +
              std::to_string(window.count()) + " s more (" + std::to_string(sent >> 20) + " MiB)");
}

void process_figures(const Options& o, Report& r) {
    using K = Target::Kind;
    r.heading("Command line (" + (o.sim.empty() ? std::string("no --sim given") : o.sim) + ")");
    r.add("idle_cpu_percent", "host CPU while waiting at a prompt (pty)", "% of a core", 2, Target{K::Below, 2});
    r.add("startup_ms", "start to first prompt byte", "ms", 1, Target{K::AtMost, 15});
    r.add("cli_host_insns_per_cycle", "host instructions per dialogue cycle 12/18, command line", "instructions", 0,
          Target{K::AtMost, 170'000});
    r.add("library_host_insns_per_cycle", "host instructions per dialogue cycle 12/18, library", "instructions", 0,
          Target{K::AtMost, 125'000});
    r.add("chatty_rss_growth_kib", "memory growth of a firmware that sends without end, over 30 s", "KiB", 0,
          Target{K::Below, 2048});
    r.add("vcd_counted_ratio", "--vcd, 1001-cycle scripted dialogue, counted", "x plain", 2, Target{K::AtMost, 1.3});
    r.add("trace_counted_ratio", "--trace FILE, same dialogue, counted", "x plain", 2, Target{K::AtMost, 1.2});
    r.add("coverage_counted_ratio", "--coverage, same dialogue, counted", "x plain", 2, Target{K::AtMost, 1.1});
    r.add("profile_counted_ratio", "--profile, same dialogue, counted", "x plain", 2, Target{K::AtMost, 1.1});
    // The figures that need valgrind are kept as a group of their own, since they can be skipped
    // while the other three are measured.
    const std::vector<std::string> counted = {"cli_host_insns_per_cycle", "library_host_insns_per_cycle",
                                              "vcd_counted_ratio", "trace_counted_ratio",
                                              "coverage_counted_ratio", "profile_counted_ratio"};
    std::vector<std::string> all = {"idle_cpu_percent", "startup_ms", "chatty_rss_growth_kib"};
    all.insert(all.end(), counted.begin(), counted.end());
    if (o.sim.empty()) {
        r.skip(all, "no --sim given");
        return;
    }
    // access takes a path and does not search PATH, so a bare program name counts only if it is in
    // the current directory.
    if (::access(o.sim.c_str(), X_OK) != 0) {
        r.fail(all,
               o.sim + " is not an executable: build the efr32sim target");
        return;
    }
    // Each measurement has its own attempt, so an exception in one marks only its own figures and
    // the next still runs.
    attempt(r, {"idle_cpu_percent"}, [&] { idle_cpu(o, r); });
    attempt(r, {"startup_ms"}, [&] { startup(o, r); });
    attempt(r, {"chatty_rss_growth_kib"}, [&] { chatty_memory(o, r); });
    // Quick is tested first, so a quick run gives that reason whether or not valgrind is
    // installed.
    if (o.quick)
        r.skip(counted, "not measured in a quick run");
    else if (!test_process::find_program("valgrind"))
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
    // The GCD of 12 and 18 is 6, so each cycle must add one third prompt followed directly by 6.
    const std::string result = std::string(test_dialogue::PROMPT3) + "6";
    size_t results = 0;
    for (size_t at = sim->sent().find(result); at != std::string::npos; at = sim->sent().find(result, at + 1))
        ++results;
    // The count must match exactly: with 1001 cycles, 1000 results give status 1, as does a run
    // that ends other than at a wait for input.
    return results == static_cast<size_t>(cycles) ? 0 : 1;
}

}  // namespace bench
