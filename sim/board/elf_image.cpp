#include "efr32sim/board/elf_image.hpp"

#include <cxxabi.h>

#include <gelf.h>
#include <libelf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/core/text.hpp"

namespace efr32 {
namespace {

struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

bool fits(uint64_t addr, uint64_t size, uint32_t base, uint32_t region) {
    return addr >= base && size <= region && addr - base <= region - size;
}

// "1 MiB", "256 KiB": a memory's size as its reader thinks of it.
std::string size_text(uint32_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

const std::string EXPECTED = "expected a 32-bit little-endian ARM executable";

// No image for this board comes near it: a program header for each byte of
// flash and RAM (40 MiB) with those bytes, and room for symbols and DWARF.
constexpr uint64_t MAX_FILE_SIZE = uint64_t{256} << 20;

// The identification bytes, checked before anything else is read or parsed.
void check_ident(const uint8_t* bytes, size_t size, const std::string& name) {
    if (size < SELFMAG || std::memcmp(bytes, ELFMAG, SELFMAG) != 0)
        throw LoadError(name + ": not an ELF file; " + EXPECTED);
    if (size < sizeof(Elf32_Ehdr))
        throw LoadError(name + ": truncated ELF header (" + std::to_string(size) + " bytes); " + EXPECTED);
    if (bytes[EI_CLASS] != ELFCLASS32) throw LoadError(name + ": a 64-bit ELF file; " + EXPECTED);
    if (bytes[EI_DATA] != ELFDATA2LSB) throw LoadError(name + ": a big-endian ELF file; " + EXPECTED);
}

std::string file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

void refuse_irregular(mode_t mode, const std::string& name) {
    if (!S_ISREG(mode))
        throw LoadError(name + ": not a regular file (" + file_kind(mode) + "); give the ELF file itself");
}

class File {
public:
    File(const std::string& path, const std::string& name) : name_(name) {
        // Refused before it is opened: opening a device may act on it, and a FIFO
        // would wait for a writer, signals and all. Non-blocking in case it changes meanwhile.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) refuse_irregular(st.st_mode, name);
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw LoadError(name + ": cannot open: " + std::strerror(errno));
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    uint64_t regular_size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw LoadError(name_ + ": cannot read: " + std::strerror(errno));
        refuse_irregular(st.st_mode, name_);
        return static_cast<uint64_t>(st.st_size);
    }
    // Appends up to n bytes; fewer only at the end of the file.
    void read_into(std::vector<uint8_t>& bytes, size_t n) const {
        const size_t start = bytes.size();
        bytes.resize(start + n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd_, bytes.data() + start + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw LoadError(name_ + ": cannot read: " + std::strerror(errno));
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        bytes.resize(start + got);
    }

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
    const std::string name = printable(path);
    const File file(path, name);
    const uint64_t size = file.regular_size();
    std::vector<uint8_t> bytes;
    file.read_into(bytes, sizeof(Elf32_Ehdr));
    check_ident(bytes.data(), bytes.size(), name);
    if (size > MAX_FILE_SIZE)
        throw LoadError(name + ": " + std::to_string(size) + " bytes, larger than any image for this board (at most " +
                        std::to_string(MAX_FILE_SIZE >> 20) + " MiB)");
    if (size > bytes.size()) file.read_into(bytes, static_cast<size_t>(size) - bytes.size());
    return parse(std::move(bytes), path);
}

namespace {

using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// The bytes as libelf's ELF object: magic, header size, class and byte order checked.
ElfHandle open_elf(std::vector<uint8_t>& bytes, const std::string& name) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw LoadError(name + ": libelf is out of date");
    check_ident(bytes.data(), bytes.size(), name);
    ElfHandle elf(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw LoadError(name + ": not an ELF file; " + EXPECTED);
    return elf;
}

GElf_Ehdr arm_executable_header(Elf* elf, const std::string& name) {
    GElf_Ehdr eh;
    if (gelf_getehdr(elf, &eh) == nullptr) throw LoadError(name + ": truncated ELF header; " + EXPECTED);
    if (eh.e_machine != EM_ARM)
        throw LoadError(name + ": an ELF file for machine " + std::to_string(eh.e_machine) + ", not ARM (40); " + EXPECTED);
    if (eh.e_type != ET_EXEC)
        throw LoadError(name + ": not an executable (ELF type " + std::to_string(eh.e_type) + "); " + EXPECTED);
    return eh;
}

// A file cut short after its loadable segments still loads and runs, but
// without its section headers it has no symbols: no function names in
// diagnostics, no call() by name. Refused rather than run half-blind.
void check_section_headers(Elf* elf, const GElf_Ehdr& eh, size_t file_size, const std::string& name) {
    if (eh.e_shoff == 0) return;  // none at all: a stripped file, on purpose
    size_t count = 0;
    const bool counted = elf_getshdrnum(elf, &count) == 0;
    const uint64_t end = eh.e_shoff + uint64_t{count} * eh.e_shentsize;
    if (counted && eh.e_shoff <= file_size && end <= file_size) return;
    // A 32-bit ELF (open_elf checked): its offsets and addresses fit in 32 bits.
    throw LoadError(name + ": the section headers (at offset " + hex32(static_cast<uint32_t>(eh.e_shoff)) +
                    ") lie past the end of the file (" + std::to_string(file_size) +
                    " bytes): it was cut short; build or copy it again");
}

// Where a segment's bytes go: its file bytes at its load address (what a
// programmer writes), and its whole memory image, zero-filled past the file
// bytes by the start-up code, at its virtual address.
struct Span {
    uint32_t address, size;
};

struct Numbered {
    Segment segment;
    Span load, memory;
    size_t index;  // of its program header, for the error
};

bool inside_memory(uint64_t address, uint64_t size) {
    return fits(address, size, FLASH_BASE, FLASH_SIZE) || fits(address, size, RAM_BASE, RAM_SIZE);
}

Numbered read_segment(const GElf_Phdr& ph, size_t index, const std::vector<uint8_t>& bytes, const std::string& name) {
    const auto fault = [&](const std::string& what) {
        return LoadError(name + ": segment " + std::to_string(index) + " (" + hex32(static_cast<uint32_t>(ph.p_paddr)) +
                         ", " + std::to_string(ph.p_memsz) + " bytes) " + what);
    };
    if (ph.p_filesz > ph.p_memsz) throw fault("has more file bytes than memory bytes");
    if (!inside_memory(ph.p_paddr, ph.p_memsz) && !(inside_memory(ph.p_paddr, ph.p_filesz) && inside_memory(ph.p_vaddr, ph.p_memsz)))
        throw fault("lies outside flash (" + hex32(FLASH_BASE) + ", " + size_text(FLASH_SIZE) + ") and RAM (" +
                    hex32(RAM_BASE) + ", " + size_text(RAM_SIZE) + ")");
    if (ph.p_offset > bytes.size() || ph.p_filesz > bytes.size() - ph.p_offset)
        throw fault("runs past the end of the file (truncated?)");
    Numbered n;
    n.segment.address = static_cast<uint32_t>(ph.p_paddr);
    n.segment.memsz = static_cast<uint32_t>(ph.p_memsz);
    n.segment.bytes.assign(bytes.begin() + static_cast<long>(ph.p_offset),
                           bytes.begin() + static_cast<long>(ph.p_offset + ph.p_filesz));
    n.load = {static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_filesz)};
    n.memory = {static_cast<uint32_t>(ph.p_vaddr), static_cast<uint32_t>(ph.p_memsz)};
    n.index = index;
    return n;
}

// Sorted by address, a span overlaps another when it starts below the
// furthest end of those before it.
void check_overlaps(std::vector<Numbered>& all, Span Numbered::*span, const std::string& name) {
    std::sort(all.begin(), all.end(), [&](const Numbered& a, const Numbered& b) {
        return (a.*span).address != (b.*span).address ? (a.*span).address < (b.*span).address : a.index < b.index;
    });
    const Numbered* furthest = nullptr;  // of the spans so far, the one that ends last
    for (const Numbered& high : all) {
        const Span& h = high.*span;
        if (h.size == 0) continue;  // nothing there
        // Both lie in flash or RAM (read_segment checked), so no end wraps.
        if (furthest == nullptr || h.address >= (furthest->*span).address + (furthest->*span).size) {
            furthest = &high;  // it starts past every end so far, so it ends last
            continue;
        }
        const Numbered& later = furthest->index > high.index ? *furthest : high;
        const Numbered& other = furthest->index > high.index ? high : *furthest;
        throw LoadError(name + ": segment " + std::to_string(later.index) + " (" + hex32((later.*span).address) + ", " +
                        std::to_string((later.*span).size) + " bytes) overlaps the segment at " +
                        hex32((other.*span).address));
    }
}

// Neither the bytes loaded nor the memory images of two segments may overlap.
std::vector<Segment> without_overlaps(std::vector<Numbered> all, const std::string& name) {
    check_overlaps(all, &Numbered::memory, name);
    check_overlaps(all, &Numbered::load, name);  // last: the segments stay in load-address order
    std::vector<Segment> segments;
    segments.reserve(all.size());
    for (Numbered& n : all) segments.push_back(std::move(n.segment));
    return segments;
}

std::vector<Segment> read_segments(Elf* elf, const std::vector<uint8_t>& bytes, const std::string& name) {
    size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) throw LoadError(name + ": unreadable program headers");
    std::vector<Numbered> segments;
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr)
            throw LoadError(name + ": program header " + std::to_string(i) + " is unreadable (truncated file?)");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        segments.push_back(read_segment(ph, i, bytes, name));
    }
    if (segments.empty()) throw LoadError(name + ": no loadable segment");
    return without_overlaps(std::move(segments), name);
}

void read_symbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& sh, std::vector<Symbol>& into) {
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) return;
    const size_t n = sh.sh_size / sh.sh_entsize;
    for (size_t k = 0; k < n; ++k) {
        GElf_Sym sym;
        if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) break;
        const char* nm = elf_strptr(elf, sh.sh_link, sym.st_name);
        if (nm == nullptr || *nm == '\0' || *nm == '$') continue;  // mapping symbols mark code and data only
        const int type = GELF_ST_TYPE(sym.st_info);
        if (type == STT_SECTION || type == STT_FILE) continue;
        into.push_back({nm, static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size), type == STT_FUNC,
                        GELF_ST_BIND(sym.st_info) != STB_LOCAL});
    }
}

Section allocated_section(Elf* elf, size_t names, const GElf_Shdr& sh) {
    const char* sn = elf_strptr(elf, names, sh.sh_name);
    return {sn != nullptr ? sn : "",
            static_cast<uint32_t>(sh.sh_addr),
            static_cast<uint32_t>(sh.sh_size),
            true,
            (sh.sh_flags & SHF_WRITE) != 0,
            (sh.sh_flags & SHF_EXECINSTR) != 0,
            sh.sh_type == SHT_NOBITS};
}

}  // namespace

ElfImage ElfImage::parse(std::vector<uint8_t> bytes, const std::string& file_name) {
    const std::string name = printable(file_name);
    const ElfHandle elf = open_elf(bytes, name);
    const GElf_Ehdr eh = arm_executable_header(elf.get(), name);
    ElfImage img;
    img.entry_ = static_cast<uint32_t>(eh.e_entry);
    img.segments_ = read_segments(elf.get(), bytes, name);
    check_section_headers(elf.get(), eh, bytes.size(), name);

    size_t names = 0;
    const bool have_names = elf_getshdrstrndx(elf.get(), &names) == 0;
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr) continue;
        if (have_names && (sh.sh_flags & SHF_ALLOC) != 0) img.sections_.push_back(allocated_section(elf.get(), names, sh));
        if (sh.sh_type == SHT_SYMTAB && sh.sh_entsize != 0) read_symbols(elf.get(), scn, sh, img.symbols_);
    }
    return img;
}

const Section* ElfImage::section(std::string_view name) const {
    for (const Section& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const Symbol* ElfImage::find(std::string_view name) const {
    for (const Symbol& s : symbols_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<uint32_t> ElfImage::address_of(std::string_view name) const {
    const Symbol* s = find(name);
    if (s == nullptr) return std::nullopt;
    return s->function ? s->value & ~1u : s->value;
}

namespace {

// A C++ function's name as its source spells it: "(anonymous namespace)::divide()".
std::string readable(const std::string& name) {
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : name;
}

}  // namespace

std::string ElfImage::symbolize(uint32_t address) const {
    const Symbol* best = nullptr;
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.function ? s.value & ~1u : s.value;
        if (s.size != 0 && address - start < s.size) {
            if (best == nullptr || (s.function && !best->function)) best = &s;
        }
    }
    if (best != nullptr) return readable(best->name);
    // No sized symbol holds it: the nearest function below, for hand-written assembly.
    uint32_t best_start = 0;
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.value & ~1u;
        if (!s.function || start > address || address - start > 0x1000) continue;
        if (best == nullptr || start > best_start) best = &s, best_start = start;
    }
    return best != nullptr ? readable(best->name) : std::string();
}

}  // namespace efr32
