// efr32sim as a child process of the tests: the shared child-process helper
// with the simulator's path in front of the arguments and its standard input
// on a pipe, as a script or a shell would start it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace cli_test {

using namespace std::chrono_literals;
using test_process::Millis;
using test_process::read_fd_until;
using test_process::TIMED_OUT;

std::string image(const char* name);  // a test image's ELF path

class SimProcess : public test_process::ChildProcess {
public:
    // Standard input, output and error on pipes.
    explicit SimProcess(const std::vector<std::string>& args) : ChildProcess(sim_argv(args), {.input_pipe = true}) {}
    // Standard input, output and error on a new pseudo-terminal that becomes
    // the child's controlling terminal.
    static SimProcess on_terminal(const std::vector<std::string>& args) {
        return SimProcess(ChildProcess::on_terminal(sim_argv(args)));
    }

private:
    explicit SimProcess(ChildProcess&& p) : ChildProcess(std::move(p)) {}
    static std::vector<std::string> sim_argv(const std::vector<std::string>& args);
};

struct Result {
    int status;
    std::string out, err;
};

// Runs efr32sim with `input` on standard input (then closed) to its end.
Result run_sim(const std::vector<std::string>& args, std::string_view input = {}, Millis timeout = 10s);

// Lines of text (without their "\n").
std::vector<std::string> lines(const std::string& text);

}  // namespace cli_test
