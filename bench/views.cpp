// What the views of a run cost in CPU time, beside the counted figures: one
// scripted dialogue of 5000 cycles through efr32sim, plain and with --vcd,
// --coverage, --profile or --trace; the figures are ratios of CPU time to the
// plain run's, each the least of a few rounds run in turn, so that the other
// load of the host weighs little.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "child_process.hpp"
#include "measure.hpp"

namespace bench {
namespace {

constexpr int VIEW_CYCLES = 5000;  // a quick run has 50

// User and system CPU seconds of one efr32sim run to its end.
double cpu_seconds(const std::vector<std::string>& args) {
    test_process::ChildProcess sim(args);
    if (sim.wait(std::chrono::minutes(5)) != 0)
        throw std::runtime_error(args[0] + " " + args[args.size() - 2] + " did not end with status 0 within 5 minutes");
    return sim.cpu_seconds();
}

void view_costs(const Options& o, Report& r) {
    char dir_template[] = "/tmp/efr32bench-views-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error(std::string("cannot make a directory in /tmp: ") + std::strerror(errno));
    const std::filesystem::path dir = dir_template;
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    } remove_later{dir};
    const int cycles = o.quick ? 50 : VIEW_CYCLES;
    const test_process::TempFile keys(dialogue_input(cycles));
    auto run = [&](const std::vector<std::string>& view) {
        std::vector<std::string> args = {o.sim, "--until-idle", "--input", keys.path()};
        args.insert(args.end(), view.begin(), view.end());
        args.push_back(o.elf);
        return cpu_seconds(args);
    };
    const std::vector<std::vector<std::string>> modes = {{},
                                                         {"--vcd", (dir / "run.vcd").string()},
                                                         {"--coverage", (dir / "run.info").string()},
                                                         {"--profile", (dir / "run.callgrind").string()},
                                                         {"--trace", (dir / "run.trace").string()}};
    std::vector<double> least(modes.size(), 1e9);
    const int rounds = o.quick ? 1 : 5;
    for (int i = 0; i < rounds; ++i)
        for (size_t m = 0; m < modes.size(); ++m) least[m] = std::min(least[m], run(modes[m]));
    const std::string how = "CPU time of efr32sim --until-idle on " + std::to_string(cycles) +
                            " dialogue cycles 12 / 18 with the option, over the same without it; least of " +
                            std::to_string(rounds) + " rounds each";
    r.set("vcd_cost_ratio", least[1] / least[0], how);
    r.set("coverage_cost_ratio", least[2] / least[0], how);
    r.set("profile_cost_ratio", least[3] / least[0], how);
    r.set("trace_cost_ratio", least[4] / least[0], how);
}

}  // namespace

void view_figures(const Options& o, Report& r) {
    const std::vector<std::string> keys = {"vcd_cost_ratio", "coverage_cost_ratio", "profile_cost_ratio",
                                           "trace_cost_ratio"};
    r.heading("Views of a run (" + (o.sim.empty() ? std::string("no --sim given") : o.sim) + ")");
    // The targets are the counted rows': these runs last some 0.05 s, which
    // the host's load moves by more than the targets' margins, and their CPU
    // time includes the kernel's writing of the files (some 60 MB of trace).
    r.add("vcd_cost_ratio", "--vcd, " + std::to_string(VIEW_CYCLES) + "-cycle scripted dialogue, CPU time", "x plain", 2);
    r.add("coverage_cost_ratio", "--coverage, same dialogue, CPU time", "x plain", 2);
    r.add("profile_cost_ratio", "--profile, same dialogue, CPU time", "x plain", 2);
    r.add("trace_cost_ratio", "--trace FILE, same dialogue, CPU time", "x plain", 2);
    if (o.sim.empty()) {
        r.skip(keys, "no --sim given");
        return;
    }
    attempt(r, keys, [&] { view_costs(o, r); });
}

}  // namespace bench
