// Child processes for the end-to-end tests (efr32sim with its GDB server,
// gdb-multiarch in batch mode): started without a shell, their output read
// through pipes with time-outs, killed if a test leaves them running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdb_test {

using Millis = std::chrono::milliseconds;
constexpr int TIMED_OUT = -1000;

class Process {
public:
    // argv[0] is looked up in PATH. With merge_stderr, standard error goes
    // where standard output goes (out()). Standard input reads nothing.
    explicit Process(const std::vector<std::string>& argv, bool merge_stderr = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig);
    bool read_out_until(std::string_view text, Millis timeout);
    bool read_err_until(std::string_view text, Millis timeout);
    // The exit status (-signal if a signal ended it), or TIMED_OUT.
    int wait(Millis timeout);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    double cpu_seconds() const;  // user and system time so far

private:
    void pump(Millis timeout);

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool exited_ = false;
    int status_ = TIMED_OUT;
    std::string out_, err_;
};

// The program's path if it is in PATH.
std::optional<std::string> find_program(const char* name);

// A file holding the given bytes (keystrokes for --input, commands for GDB), removed with the test.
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

}  // namespace gdb_test
