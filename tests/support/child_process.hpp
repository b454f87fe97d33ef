// A child process for the tests and the benchmark: started with fork and
// exec (no shell), its standard streams on pipes or all three on a
// pseudo-terminal that is its controlling terminal, what it writes read with
// time-outs, and killed by its own pid if the caller leaves it running.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_process {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Exit status of a child that is still running at the time-out; a signal that
// ended it reads as -signal.
constexpr int TIMED_OUT = -1000;

struct Streams {
    bool input_pipe = false;    // standard input from write(), else from /dev/null
    bool merge_stderr = false;  // standard error into out(), else into err()
};

class ChildProcess {
public:
    // argv[0] is a path, or a name looked up in PATH.
    explicit ChildProcess(const std::vector<std::string>& argv, Streams streams = {});
    // Standard input, output and error on a new pseudo-terminal that becomes
    // the child's controlling terminal, as a shell would start it.
    static ChildProcess on_terminal(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t pid() const { return pid_; }
    void write(std::string_view bytes);
    void close_input();
    // Closes the reading end of standard output (pipes only): the child's next write fails.
    void close_output();
    void signal(int sig);
    // SIGTERM, and SIGKILL if it has not ended within `grace`.
    void stop(Millis grace);

    // Reads until standard output (or error) holds `text`; false on time-out
    // or when the child has closed its outputs first.
    bool read_until(std::string_view text, Millis timeout = 5s);
    bool read_err_until(std::string_view text, Millis timeout = 5s);
    // Reads until standard output grows; false on time-out or at its end.
    bool read_some(Millis timeout);
    // Waits for the exit (reading the outputs meanwhile); the status, or TIMED_OUT.
    int wait(Millis timeout = 10s);

    const std::string& out() const { return out_; }  // on a terminal: everything the terminal showed
    const std::string& err() const { return err_; }

    // Reads and drops up to `bytes` of standard output; how many arrived before the time-out.
    size_t discard_output(size_t bytes, Millis timeout = 10s);
    // The child's resident memory, in KiB (-1 if unknown).
    long resident_kib() const;
    // User and system CPU time the child has used so far, all its threads; once
    // it has been waited for, all it used, as wait4 reports it.
    double cpu_seconds() const;

    // The terminal side (on_terminal only), for its termios, and its termios before the child started.
    int terminal() const { return terminal_; }
    const termios& initial_termios() const { return initial_; }

private:
    ChildProcess() = default;
    void pump(Millis timeout);
    bool read_while(const std::string& from, std::string_view text, Millis timeout);
    void reap(int raw_status);
    bool reaped(int options);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int terminal_ = -1;
    int status_ = TIMED_OUT;
    bool exited_ = false;
    termios initial_{};
    rusage usage_{};
    std::string out_, err_;
};

// Reads a descriptor (a pty the caller opened) until `got` holds `text`; false on time-out.
bool read_fd_until(int fd, std::string& got, std::string_view text, Millis timeout = 5s);

// The program's path if it is in PATH.
std::optional<std::string> find_program(const char* name);

// A file in the temporary directory holding the given bytes (keystrokes for
// --input, commands for GDB), removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test_process
