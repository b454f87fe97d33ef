// One file through the loader the way efr32sim takes it: parse, load what
// parses, run it briefly. Shared by the libFuzzer targets and the corpus replay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efr32sim/board/elf_image.hpp"

namespace rel {

struct ElfOutcome {
    bool loaded = false;
    std::string error;     // the LoadError's line, when it did not load
    std::string run_end;   // how the short run ended, when it loaded
    std::string trap;      // the trap's line, if the core trapped or locked up
};

// Both throw std::logic_error when the loader breaks its contract: an exception
// other than LoadError, or an error that is not one line naming the file.

// Parses, and looks up symbols and addresses in what parsed.
std::optional<efr32::ElfImage> check_parse(std::vector<uint8_t> bytes, const std::string& name, ElfOutcome& out);
// Parses, then loads what parsed into a board and runs it for a few thousand instructions.
ElfOutcome check_elf(std::vector<uint8_t> bytes, const std::string& name);

}  // namespace rel
