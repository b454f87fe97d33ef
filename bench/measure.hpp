// The benchmark's groups of figures. Each declares its figures in the report
// and then measures them; a figure that cannot be measured keeps the reason.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report.hpp"
#include "efr32sim/board/simulator.hpp"

namespace bench {

struct Options {
    std::string elf;            // the calculator image
    std::string sim;            // the efr32sim binary; empty: no figures of the command line
    std::string compute_image;  // the compute-bound image (gcd_loop.elf)
    bool quick = false;         // a short run that only shows the benchmark still works
};

// Figures from the calculator image, in exact instruction counts.
void firmware_figures(const Options& o, Report& r);
// Emulation speed, host time by nature.
void simulator_figures(const Options& o, Report& r);
// The efr32sim command line as a process: idle load, start-up time, and
// host instructions per dialogue cycle (under valgrind).
void process_figures(const Options& o, Report& r);
// The library dialogue that the host-instruction count runs in a child; the exit status.
int library_dialogue(const Options& o, int cycles);

// What --vcd, --coverage and --profile cost a scripted dialogue.
void view_figures(const Options& o, Report& r);
// What the Python package costs that dialogue, against the library.
void python_figures(const Options& o, Report& r);
// The dialogue loop of a Python test, in the library, for host_instructions(); the exit status.
int library_loop(const Options& o, int cycles);

// The dialogue cycle 12 / 18, as typed: `cycles` times.
std::string dialogue_input(int cycles);

// This program's own path, to run a part of it in a child.
std::string self_path();
// Host instructions a command executes, as callgrind counts them.
uint64_t host_instructions(std::vector<std::string> command);

// Runs one measurement; if it throws, its figures are marked with the reason.
void attempt(Report& r, const std::vector<std::string>& keys, const std::function<void()>& measure);

// A board with the image loaded and reset.
std::unique_ptr<efr32::Simulator> make_board(const std::string& elf, efr32::BoardOptions options);

}  // namespace bench
