// efr32sim as a child process (fork and exec, no shell): its standard
// streams on pipes, or all three on a pseudo-terminal that is its
// controlling terminal, and what it wrote, waited for with time-outs.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace cli_test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

std::string image(const char* name);  // a test image's ELF path

// Exit status of a child; a signal that killed it reads as -signal.
constexpr int TIMED_OUT = -1000;

class SimProcess {
public:
    // Standard input, output and error on pipes.
    explicit SimProcess(const std::vector<std::string>& args);
    // Standard input, output and error on a new pseudo-terminal that becomes
    // the child's controlling terminal, as a shell would start it.
    static SimProcess on_terminal(const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(SimProcess&& other) noexcept;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    SimProcess& operator=(SimProcess&&) = delete;

    pid_t pid() const { return pid_; }
    void write(std::string_view bytes);
    void close_input();
    void signal(int sig);

    // Reads the output until it holds `text`; false on time-out.
    bool read_until(std::string_view text, Millis timeout = 5s);
    // Waits for the exit (reading the outputs meanwhile); the status, or TIMED_OUT.
    int wait(Millis timeout = 10s);

    const std::string& out() const { return out_; }  // on a terminal: everything the terminal showed
    const std::string& err() const { return err_; }

    // Reads and drops up to `bytes` of standard output; how many arrived before the time-out.
    size_t discard_output(size_t bytes, Millis timeout = 10s);
    // The child's resident memory, in KiB (-1 if unknown).
    long resident_kib() const;

    // User and system CPU time the child has used so far.
    double cpu_seconds() const;
    // The terminal side (on_terminal only), for its termios, and its termios before the child started.
    int terminal() const { return terminal_; }
    const termios& initial_termios() const { return initial_; }

private:
    SimProcess() = default;
    void pump(Millis timeout);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int terminal_ = -1;
    int status_ = TIMED_OUT;
    bool exited_ = false;
    termios initial_{};
    std::string out_, err_;
};

struct Result {
    int status;
    std::string out, err;
};

// Runs efr32sim with `input` on standard input (then closed) to its end.
Result run_sim(const std::vector<std::string>& args, std::string_view input = {}, Millis timeout = 10s);

// Reads a descriptor (a pty a test attached to) until `got` holds `text`; false on time-out.
bool read_fd_until(int fd, std::string& got, std::string_view text, Millis timeout = 5s);

// Lines of text (without their "\n").
std::vector<std::string> lines(const std::string& text);

}  // namespace cli_test
