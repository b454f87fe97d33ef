// A firmware image read from a 32-bit little-endian ARM ELF file with libelf:
// its loadable segments, entry point and symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace efr32 {

// One clear line that names the file and what is wrong with it.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Segment {
    uint32_t address;  // load address
    uint32_t memsz;
    std::vector<uint8_t> bytes;  // file contents; memsz beyond it has none
};

struct Section {
    std::string name;
    uint32_t address;
    uint32_t size;
    bool alloc;      // occupies memory at run time
    bool write;
    bool exec;
    bool nobits;     // no contents in the file (a reservation)
};

struct Symbol {
    std::string name;
    uint32_t value;  // as in the file: bit 0 set for Thumb functions
    uint32_t size;
    bool function;
    bool global;
};

class ElfImage {
public:
    static ElfImage load(const std::string& path);
    static ElfImage parse(std::vector<uint8_t> bytes, const std::string& name);

    uint32_t entry() const { return entry_; }
    // In address order; no two overlap.
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    const std::vector<Section>& sections() const { return sections_; }
    const Section* section(std::string_view name) const;
    const Symbol* find(std::string_view name) const;
    // Address of a symbol (bit 0 cleared for functions).
    std::optional<uint32_t> address_of(std::string_view name) const;
    // Name of the function or object that holds the address, or "".
    std::string symbolize(uint32_t address) const;

private:
    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
    std::vector<Section> sections_;
};

}  // namespace efr32
