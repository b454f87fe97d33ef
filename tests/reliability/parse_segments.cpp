// parse_segments N: parses an ELF of N one-byte segments and nothing else, for
// a count of the loader's host instructions under valgrind.
#include <cstdlib>

#include "efr32sim/board/elf_image.hpp"
#include "segment_elf.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const efr32::ElfImage image = efr32::ElfImage::parse(rel::one_byte_segments(n), "segments.elf");
    return image.segments().size() == n ? 0 : 1;
}
