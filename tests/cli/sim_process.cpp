/*
 * Launches the simulator binary named by EFR32SIM and collects one finished run as exit status,
 * standard output and standard error.
 */
#include "sim_process.hpp"

#include <sstream>

namespace cli_test {

std::string image(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

std::vector<std::string> SimProcess::sim_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {EFR32SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Result run_sim(const std::vector<std::string>& args, std::string_view input, Millis timeout) {
    SimProcess p(args);
    p.write(input);
    // Closing the pipe gives the child its end of input, so it must come before the wait for its
    // exit.
    p.close_input();
    const int status = p.wait(timeout);
    return {status, p.out(), p.err()};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

}  // namespace cli_test
