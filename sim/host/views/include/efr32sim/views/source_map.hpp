// Where each address of a firmware image comes from: source file and line
// from the DWARF line table, and the function that holds it, read through
// elfutils' libdw. Functions without debug information come from the ELF
// symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace efr32 {
class ElfImage;
}

namespace efr32::views {

struct Function {
    std::string name;     // as the source spells it (demangled)
    std::string linkage;  // the symbol's name, mangled for C++
    uint32_t low = 0, high = 0;
    int file = -1;        // index into SourceMap::files(); -1: unknown
    unsigned line = 0;    // where it is declared
};

// A run of addresses [low, high) generated for one source line.
struct LineRange {
    uint32_t low, high;
    int file;
    unsigned line;
};

class SourceMap {
public:
    // Reads the line table and functions of `elf_path`, keeping what lies in
    // the image's code. Throws std::runtime_error naming the file if it cannot be read.
    static SourceMap load(const std::string& elf_path, const ElfImage& image);

    const std::vector<std::string>& files() const { return files_; }
    const std::vector<LineRange>& lines() const { return lines_; }
    const std::vector<Function>& functions() const { return functions_; }
    // The line range or function holding an address, or null.
    const LineRange* line_at(uint32_t address) const;
    const Function* function_at(uint32_t address) const;
    // Data in the code (literal pools), as the ELF's mapping symbols mark it.
    bool is_data(uint32_t address) const;
    // The instructions an IT instruction makes conditional, each with the IT's address.
    const std::map<uint32_t, uint32_t>& it_conditional() const { return it_conditional_; }

private:
    void find_it_blocks(const ElfImage& image);

    std::vector<std::string> files_;
    std::vector<LineRange> lines_;        // sorted, disjoint
    std::vector<Function> functions_;     // sorted by low, disjoint
    std::vector<std::pair<uint32_t, bool>> mapping_;  // sorted: from here on, data (true) or code
    std::map<uint32_t, uint32_t> it_conditional_;
};

}  // namespace efr32::views
