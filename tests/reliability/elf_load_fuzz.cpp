// libFuzzer target: arbitrary bytes as an ELF file, through ElfImage::parse(),
// then Simulator::load() of what parses and a short run of it.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "elf_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        rel::check_elf(std::vector<uint8_t>(data, data + size), "fuzz-input.elf");
    } catch (const std::logic_error& e) {
        std::fprintf(stderr, "loader contract broken: %s\n", e.what());
        std::abort();
    }
    return 0;
}
