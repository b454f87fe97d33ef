// What the Python package costs a dialogue as a Python test runs it: type
// a cycle 12 / 18, run to the next wait, read what was sent. The figure is
// the library's cycles per second over efr32sim.Board's for that loop, from
// callgrind's counts of host instructions (1001 cycles minus 1, each way), so
// that it does not move with the host's load: at one host speed, cycles per
// second go inversely with instructions per cycle.
#include <string>
#include <vector>

#include "child_process.hpp"
#include "dialogue.hpp"
#include "measure.hpp"

namespace bench {

// The loop as a test writes it.
int library_loop(const Options& o, int cycles) {
    auto sim = make_board(o.elf, efr32::BoardOptions{.track_ram_writes = false});
    sim->run();
    sim->take_sent();
    for (int c = 0; c < cycles; ++c) {
        sim->type("12\r18\r");
        sim->run();
        if (!sim->take_sent().ends_with(test_dialogue::PROMPT1)) return 1;
    }
    return 0;
}

#ifdef EFR32SIM_PYTHON_DIR
namespace {

// The same loop in Python, on the package in this build.
constexpr const char* PYTHON_LOOP = R"(
import sys
sys.path.insert(0, sys.argv[1])
import efr32sim
with efr32sim.Board(sys.argv[2]) as board:
    board.run_until_idle()
    board.read_sent()
    for _ in range(int(sys.argv[3])):
        board.type(b"12\r18\r")
        board.run_until_idle()
        if not board.read_sent().endswith(b"Enter 1st number: "):
            sys.exit("the dialogue did not come back to the first prompt")
)";

void python_dialogue(const Options& o, Report& r) {
    auto per_cycle = [](auto count) { return static_cast<double>(count(1001) - count(1)) / 1000.0; };
    const double library = per_cycle([&](int cycles) {
        return host_instructions({self_path(), "--elf", o.elf, "--library-loop", std::to_string(cycles)});
    });
    const double python = per_cycle([&](int cycles) {
        return host_instructions({PYTHON3, "-c", PYTHON_LOOP, EFR32SIM_PYTHON_DIR, o.elf, std::to_string(cycles)});
    });
    r.set("python_dialogue_ratio", library / python,
          "callgrind's count per dialogue cycle (type, run to the wait, read), 1001 cycles minus 1: the library " +
              std::to_string(static_cast<long>(library)) + " host instructions, efr32sim.Board " +
              std::to_string(static_cast<long>(python)));
}

}  // namespace
#endif

void python_figures([[maybe_unused]] const Options& o, Report& r) {
    r.heading("Python package");
    r.add("python_dialogue_ratio", "Python dialogue cycles per second / the library's, counted", "x", 2,
          Target{Target::Kind::AtLeast, 0.8});
#ifdef EFR32SIM_PYTHON_DIR
    if (o.quick)
        r.skip({"python_dialogue_ratio"}, "not measured in a quick run");
    else if (!test_process::find_program("valgrind"))
        r.skip({"python_dialogue_ratio"}, "not measured: valgrind missing");
    else
        attempt(r, {"python_dialogue_ratio"}, [&] { python_dialogue(o, r); });
#else
    r.skip({"python_dialogue_ratio"}, "this build has no Python package");
#endif
}

}  // namespace bench
