// efr32bench: how small and fast the calculator image and its simulator are.
// Prints one "name: value unit" line per figure beside its target and writes
// the same as JSON. A missed target is a result, not a failure: the exit
// status is non-zero only when a figure could not be measured at all.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

#include "measure.hpp"

int main(int argc, char** argv) {
    bench::Options o;
    o.compute_image = GCD_LOOP_ELF;
    std::string json_path, markdown_path;
    CLI::App app{"Size and speed figures of the calculator image and the efr32sim simulator"};
    app.add_option("--elf", o.elf, "calculator image")->required()->check(CLI::ExistingFile);
    app.add_option("--sim", o.sim, "efr32sim binary, for the command-line figures (left out without it)");
    app.add_option("--compute-image", o.compute_image, "compute-bound image for the emulation speed")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    app.add_option("--json", json_path, "write the figures as JSON to this file");
    app.add_option("--markdown", markdown_path, "write the figures as a markdown table to this file");
    app.add_flag("--quick", o.quick, "short runs: checks that every figure can be measured, the values mean little");
    int library_dialogue = 0;
    app.add_option("--library-dialogue", library_dialogue,
                   "only run N dialogue cycles in the library and exit (counted under valgrind)");
    int library_loop = 0;
    app.add_option("--library-loop", library_loop,
                   "only run N dialogue cycles as a Python test does them, in the library, and exit (counted under valgrind)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {  // CLI11's own exit codes (105, 106, ...) mean nothing to a caller
        std::cerr << "efr32bench: " << e.what() << " (efr32bench --help lists the options)\n";
        return 2;
    }
    if (library_dialogue > 0) return bench::library_dialogue(o, library_dialogue);
    if (library_loop > 0) return bench::library_loop(o, library_loop);

    bench::Report report;
    bench::firmware_figures(o, report);
    bench::simulator_figures(o, report);
    bench::process_figures(o, report);
    bench::view_figures(o, report);
    bench::python_figures(o, report);

    report.print(std::cout);
    int status = 0;
    auto write = [&](const std::string& path, const std::string& text) {
        if (path.empty()) return;
        std::ofstream out(path);
        out << text;
        if (!out.flush()) {
            std::cerr << "efr32bench: cannot write " << path << "\n";
            status = 1;
        }
    };
    write(json_path, report.json(o.elf, o.quick));
    write(markdown_path, report.markdown());
    if (const auto failed = report.failed(); !failed.empty()) {
        std::cerr << "efr32bench: " << failed.size() << " figure(s) could not be measured:\n";
        for (const bench::Figure* f : failed) std::cerr << "  " << f->name << ": " << f->error << "\n";
        status = 1;
    }
    return status;
}
