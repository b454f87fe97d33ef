// libFuzzer target: arbitrary bytes as an ELF file, through ElfImage::parse()
// and the symbol lookups on what parses. Fast; elf_load_fuzz goes further.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "elf_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        rel::ElfOutcome out;
        rel::check_parse(std::vector<uint8_t>(data, data + size), "fuzz-input.elf", out);
    } catch (const std::logic_error& e) {
        std::fprintf(stderr, "loader contract broken: %s\n", e.what());
        std::abort();
    }
    return 0;
}
