/*
 * Turns an ELF image's debug information and symbol table into sorted tables that tell, for a code
 * address, its source line, its function and whether it holds data. Loading fills them in a fixed
 * order: mapping symbols, DWARF lines and functions, symbols for the functions DWARF lacks, then
 * the IT blocks, whose search needs the lines and the mapping symbols. Addresses outside the
 * image's executable sections are dropped on the way in. The lookups are binary searches, so each
 * table has to be sorted before it is asked.
 */
#include "efr32sim/views/source_map.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>

#include "efr32sim/board/elf_image.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32::views {
namespace {

std::string demangle(const std::string& name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // A name that does not demangle comes back as it was.
    if (status != 0 || out == nullptr) return name;
    std::string s(out);
    // __cxa_demangle allocates its result with malloc, so it is copied and then freed here.
    std::free(out);
    return s;
}

// Owns a file descriptor, closed on every way out of the scope, exceptions included. Copying is
// barred because two owners would close it twice; a negative descriptor, from a failed open, is
// held but not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The image's code: executable sections loaded into memory.
struct CodeRanges {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    // The whole half-open range must lie within one section, and an empty one is refused. With a
    // section from 0x100 to 0x200, 0x1f0 to 0x200 is held and 0x1f0 to 0x202 is not.
    bool holds(uint32_t lo, uint32_t hi) const {
        return std::any_of(ranges.begin(), ranges.end(),
                           [&](const auto& r) { return lo >= r.first && hi <= r.second && lo < hi; });
    }
};

// What the walk over the compile units gathers. The references lead into the map being loaded,
// which must outlive the reader; file_index spans all units, so a path they share gets one index.
struct Reader {
    const CodeRanges& code;
    std::vector<std::string>& files;
    std::map<std::string, int> file_index;
    std::vector<LineRange>& lines;
    std::vector<Function>& functions;

    int file(const char* path) {
        if (path == nullptr) return -1;
        // The index offered is the one the path would get if new: the first path gets 0, the
        // second 1, and the first seen again still gives 0. A null path gives -1.
        auto [it, fresh] = file_index.emplace(path, static_cast<int>(files.size()));
        if (fresh) files.emplace_back(path);
        return it->second;
    }

    void read_lines(Dwarf_Die& cu) {
        Dwarf_Lines* table = nullptr;
        size_t n = 0;
        if (dwarf_getsrclines(&cu, &table, &n) != 0) return;
        // A row states only where its code starts; it ends where the next row begins, so the last
        // row makes no range.
        for (size_t i = 0; i + 1 < n; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(table, i);
            Dwarf_Line* next = dwarf_onesrcline(table, i + 1);
            bool end = false;
            Dwarf_Addr lo = 0, hi = 0;
            int line = 0;
            // An end-of-sequence row only closes the row before it. Paired with the row after it,
            // it would claim the gap between two unrelated pieces of code.
            if (dwarf_lineendsequence(row, &end) != 0 || end) continue;
            if (dwarf_lineaddr(row, &lo) != 0 || dwarf_lineaddr(next, &hi) != 0 || dwarf_lineno(row, &line) != 0)
                continue;
            // Rows of code the linker dropped sit at address 0, over the vector table.
            if (!code.holds(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi))) continue;
            lines.push_back({static_cast<uint32_t>(lo), static_cast<uint32_t>(hi),
                             file(dwarf_linesrc(row, nullptr, nullptr)), static_cast<unsigned>(line)});
        }
    }

    void add_function(Dwarf_Die* die) {
        Dwarf_Addr lo = 0, hi = 0;
        // Declarations, and functions that were only inlined, have no address range of their own
        // and are passed over.
        if (dwarf_lowpc(die, &lo) != 0 || dwarf_highpc(die, &hi) != 0) return;
        // The assembler marks Thumb functions with bit 0, as their symbols are.
        lo &= ~Dwarf_Addr{1};
        hi &= ~Dwarf_Addr{1};
        if (!code.holds(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi))) return;
        Function f;
        const char* name = dwarf_diename(die);
        Dwarf_Attribute attr;
        // The integrating lookup follows the entry to its abstract origin or specification, since
        // an out-of-line body often leaves its linkage name there.
        const char* linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
        f.linkage = linkage != nullptr ? linkage : name != nullptr ? name : "";
        f.name = linkage != nullptr ? demangle(linkage) : f.linkage;
        f.low = static_cast<uint32_t>(lo);
        f.high = static_cast<uint32_t>(hi);
        f.file = file(dwarf_decl_file(die));
        int line = 0;
        if (dwarf_decl_line(die, &line) == 0) f.line = static_cast<unsigned>(line);
        functions.push_back(std::move(f));
    }

    static int on_function(Dwarf_Die* die, void* self) {
        static_cast<Reader*>(self)->add_function(die);
        // Any other result would stop dwarf_getfuncs before the unit's last function.
        return DWARF_CB_OK;
    }
};

// "$d" starts data, "$t" (or "$a") code again; "$d.name" counts as "$d".
std::vector<std::pair<uint32_t, bool>> mapping_symbols(int fd) {
    std::vector<std::pair<uint32_t, bool>> out;
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (elf == nullptr) return out;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data == nullptr) continue;
        const size_t n = shdr.sh_size / shdr.sh_entsize;
        for (size_t i = 0; i < n; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
            const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (name == nullptr || name[0] != '$' || (name[2] != '\0' && name[2] != '.')) continue;
            if (name[1] == 'd' || name[1] == 't' || name[1] == 'a')
                out.emplace_back(static_cast<uint32_t>(sym.st_value), name[1] == 'd');
        }
    }
    elf_end(elf);
    // By address, then code before data, so that of two symbols at one address is_data() finds the
    // data one.
    std::sort(out.begin(), out.end());
    return out;
}

// The image's bytes at an address, or null outside its segments.
const uint8_t* image_bytes(const ElfImage& image, uint32_t address, uint32_t size) {
    // The offset is taken only once the address is known not to lie below the segment, so it
    // cannot wrap. In 16 bytes at 0x1000, two bytes at 0x100e are found, two at 0x100f are not.
    for (const Segment& s : image.segments())
        if (address >= s.address && address - s.address + size <= s.bytes.size()) return s.bytes.data() + (address - s.address);
    return nullptr;
}

}  // namespace

void SourceMap::find_it_blocks(const ElfImage& image) {
    for (const LineRange& r : lines_)
        for (uint32_t pc = r.low; pc < r.high;) {
            const uint8_t* p = image_bytes(image, pc, 2);
            if (p == nullptr) break;
            // Literal pools lie among the instructions, and a constant there could pass for an IT;
            // they are stepped over a halfword at a time.
            if (is_data(pc)) {
                pc += 2;
                continue;
            }
            const uint16_t hw = thumb::halfword(p);
            const uint32_t it = pc;
            pc += thumb::length(hw);
            uint32_t at = pc;
            // Each instruction the IT governs is entered under its own address. For an IT at 0x100
            // over a 4-byte and a 2-byte instruction, 0x102 and 0x106 both map to 0x100. The block
            // is followed even past the end of the line range, as its instructions may belong to
            // another line.
            for (unsigned i = 0; i < thumb::it_length(hw); ++i) {
                const uint8_t* q = image_bytes(image, at, 2);
                if (q == nullptr) break;
                it_conditional_[at] = it;
                at += thumb::length(thumb::halfword(q));
            }
        }
}

namespace {

// The image's code: executable sections loaded into memory.
CodeRanges code_of(const ElfImage& image) {
    CodeRanges code;
    for (const Section& s : image.sections())
        if (s.alloc && s.exec && s.size != 0) code.ranges.emplace_back(s.address, s.address + s.size);
    return code;
}

// No DWARF at all is fine: functions then come from the symbol table alone.
void read_dwarf(int fd, Reader& reader) {
    Dwarf* dw = dwarf_begin(fd, DWARF_C_READ);
    if (dw == nullptr) return;
    Dwarf_Off offset = 0, next = 0;
    size_t header = 0;
    // A nonzero result means the end or an error; both end the walk, and what was read so far is
    // kept. The unit's first entry lies just after its header.
    while (dwarf_nextcu(dw, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        if (dwarf_offdie(dw, offset + header, &cu) != nullptr) {
            reader.read_lines(cu);
            dwarf_getfuncs(&cu, &Reader::on_function, &reader, 0);
        }
        offset = next;
    }
    dwarf_end(dw);
}

// Hand-written code has symbols but no DWARF functions: those `map` lacks.
std::vector<Function> symbol_functions(const SourceMap& map, const ElfImage& image, const CodeRanges& code) {
    std::vector<Function> out;
    for (const Symbol& s : image.symbols()) {
        const uint32_t lo = s.value & ~1u;
        // Asks the map's DWARF functions, which must be sorted by now. The new ones gather in a
        // list of their own, so the table stays in order while it is searched.
        if (!s.function || s.size == 0 || !code.holds(lo, lo + s.size) || map.function_at(lo) != nullptr) continue;
        Function f;
        f.linkage = s.name;
        f.name = demangle(s.name);
        f.low = lo;
        f.high = lo + s.size;
        if (const LineRange* r = map.line_at(lo)) {
            f.file = r->file;
            f.line = r->line;
        }
        out.push_back(std::move(f));
    }
    return out;
}

constexpr auto by_low = [](const auto& a, const auto& b) { return a.low < b.low; };

}  // namespace

SourceMap SourceMap::load(const std::string& elf_path, const ElfImage& image) {
    SourceMap map;
    const CodeRanges code = code_of(image);
    // libelf requires this call before elf_begin().
    elf_version(EV_CURRENT);
    const Fd fd(::open(elf_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error(elf_path + ": cannot read the image's debug information: " + std::strerror(errno));
    map.mapping_ = mapping_symbols(fd.get());
    Reader reader{code, map.files_, {}, map.lines_, map.functions_};
    read_dwarf(fd.get(), reader);
    std::sort(map.lines_.begin(), map.lines_.end(), by_low);
    std::sort(map.functions_.begin(), map.functions_.end(), by_low);
    // Several functions can share one body; one entry per start address stays. std::unique
    // compares neighbours only, hence the sort before it.
    map.functions_.erase(std::unique(map.functions_.begin(), map.functions_.end(),
                                     [](const Function& a, const Function& b) { return a.low == b.low; }),
                         map.functions_.end());
    const std::vector<Function> from_symbols = symbol_functions(map, image, code);
    map.functions_.insert(map.functions_.end(), from_symbols.begin(), from_symbols.end());
    std::sort(map.functions_.begin(), map.functions_.end(), by_low);
    // Last, as it walks lines_ and asks is_data(), which needs mapping_.
    map.find_it_blocks(image);
    return map;
}

namespace {

// Finds the first range that starts after the address and checks the one before it, so the ranges
// must be sorted and should not overlap. With 0x100 to 0x110 and 0x120 to 0x130, 0x10f gives the
// first, while 0x0ff and 0x110 give null. The pointer leads into the vector and lasts only while
// that is unchanged.
template <typename T>
const T* holding(const std::vector<T>& sorted, uint32_t address) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), address,
                               [](uint32_t a, const T& x) { return a < x.low; });
    if (it == sorted.begin()) return nullptr;
    --it;
    return address < it->high ? &*it : nullptr;
}

}  // namespace

const LineRange* SourceMap::line_at(uint32_t address) const { return holding(lines_, address); }

const Function* SourceMap::function_at(uint32_t address) const { return holding(functions_, address); }

}  // namespace efr32::views

namespace efr32::views {

bool SourceMap::is_data(uint32_t address) const {
    // Pairing the address with true puts a symbol at the address itself among those passed, so the
    // last symbol at or before it decides. With code from 0x100 and data from 0x120, 0x11e is code
    // and 0x120 is data; before the first symbol, everything counts as code.
    auto it = std::upper_bound(mapping_.begin(), mapping_.end(), std::make_pair(address, true));
    return it != mapping_.begin() && std::prev(it)->second;
}

}  // namespace efr32::views
