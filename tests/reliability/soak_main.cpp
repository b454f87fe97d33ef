// soak: the calculator image against the dialogue model for as many typed
// bytes as asked, with the figures at the end.
//   soak --elf calculator.elf --bytes 10000000 [--seed S] [--line-timing]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "soak_check.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Differential soak of the calculator firmware against its dialogue model"};
    std::string elf;
    uint64_t bytes = 10'000'000;
    uint64_t seed = 1;
    bool line_timing = false;
    app.add_option("--elf", elf, "firmware image")->required();
    app.add_option("--bytes", bytes, "input bytes to type");
    app.add_option("--seed", seed, "seed of the input stream");
    app.add_flag("--line-timing", line_timing, "real frame timing on the line instead of an instant line");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {  // bad options are status 2, as a file that cannot be loaded
        std::cerr << "soak: " << e.what() << " (soak --help lists the options)\n";
        return 2;
    }

    try {
        const efr32::ElfImage image = efr32::ElfImage::load(elf);
        rel::CheckOptions options;
        options.instant_line = !line_timing;
        const rel::SoakReport r = rel::soak(image, seed, bytes, options);
        std::cout << r.text() << std::endl;
        return r.failure ? 1 : 0;
    } catch (const efr32::LoadError& e) {
        std::cerr << "soak: " << e.what() << '\n';
        return 2;
    }
}
