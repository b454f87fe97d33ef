#include "efr32sim/board/elf_image.hpp"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/core/text.hpp"

namespace efr32 {
namespace {

struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

bool fits(uint64_t addr, uint64_t size, uint32_t base, uint32_t region) {
    return addr >= base && size <= region && addr - base <= region - size;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(printable(path) + ": cannot open: " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // libstdc++ throws here when read() fails, as on a directory.
        const int err = errno;
        throw LoadError(printable(path) + ": cannot read: " + std::strerror(err));
    }
    if (in.bad()) throw LoadError(printable(path) + ": cannot read: " + std::strerror(errno));
    return parse(std::move(bytes), path);
}

ElfImage ElfImage::parse(std::vector<uint8_t> bytes, const std::string& file_name) {
    const std::string name = printable(file_name);
    const std::string expected = "expected a 32-bit little-endian ARM executable";
    if (elf_version(EV_CURRENT) == EV_NONE) throw LoadError(name + ": libelf is out of date");
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "\177ELF", 4) != 0)
        throw LoadError(name + ": not an ELF file; " + expected);
    if (bytes.size() < sizeof(Elf32_Ehdr))
        throw LoadError(name + ": truncated ELF header (" + std::to_string(bytes.size()) + " bytes); " + expected);
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw LoadError(name + ": not an ELF file; " + expected);
    if (bytes.size() < 5 || bytes[4] != ELFCLASS32) throw LoadError(name + ": a 64-bit ELF file; " + expected);
    if (bytes.size() < 6 || bytes[5] != ELFDATA2LSB) throw LoadError(name + ": a big-endian ELF file; " + expected);
    GElf_Ehdr eh;
    if (gelf_getehdr(elf.get(), &eh) == nullptr) throw LoadError(name + ": truncated ELF header; " + expected);
    if (eh.e_machine != EM_ARM)
        throw LoadError(name + ": an ELF file for machine " + std::to_string(eh.e_machine) + ", not ARM (40); " + expected);
    if (eh.e_type != ET_EXEC) throw LoadError(name + ": not an executable (ELF type " + std::to_string(eh.e_type) + "); " + expected);

    ElfImage img;
    img.entry_ = static_cast<uint32_t>(eh.e_entry);

    size_t nph = 0;
    if (elf_getphdrnum(elf.get(), &nph) != 0) throw LoadError(name + ": unreadable program headers");
    for (size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr)
            throw LoadError(name + ": program header " + std::to_string(i) + " is unreadable (truncated file?)");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        const std::string seg = name + ": segment " + std::to_string(i) + " (" + hex(ph.p_paddr) + ", " +
                                std::to_string(ph.p_memsz) + " bytes)";
        if (ph.p_filesz > ph.p_memsz) throw LoadError(seg + " has more file bytes than memory bytes");
        if (!fits(ph.p_paddr, ph.p_memsz, FLASH_BASE, FLASH_SIZE) && !fits(ph.p_paddr, ph.p_memsz, RAM_BASE, RAM_SIZE))
            throw LoadError(seg + " lies outside flash (" + hex(FLASH_BASE) + ", 1 MiB) and RAM (" + hex(RAM_BASE) +
                            ", 256 KiB)");
        if (ph.p_offset > bytes.size() || ph.p_filesz > bytes.size() - ph.p_offset)
            throw LoadError(seg + " runs past the end of the file (truncated?)");
        Segment s;
        s.address = static_cast<uint32_t>(ph.p_paddr);
        s.memsz = static_cast<uint32_t>(ph.p_memsz);
        s.bytes.assign(bytes.begin() + static_cast<long>(ph.p_offset),
                       bytes.begin() + static_cast<long>(ph.p_offset + ph.p_filesz));
        for (const Segment& o : img.segments_)
            if (s.address < o.address + o.memsz && o.address < s.address + s.memsz)
                throw LoadError(seg + " overlaps the segment at " + hex(o.address));
        img.segments_.push_back(std::move(s));
    }
    if (img.segments_.empty()) throw LoadError(name + ": no loadable segment");

    size_t shstrndx = 0;
    const bool have_names = elf_getshdrstrndx(elf.get(), &shstrndx) == 0;
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr) continue;
        if (have_names && (sh.sh_flags & SHF_ALLOC) != 0) {
            const char* sn = elf_strptr(elf.get(), shstrndx, sh.sh_name);
            img.sections_.push_back({sn != nullptr ? sn : "", static_cast<uint32_t>(sh.sh_addr),
                                     static_cast<uint32_t>(sh.sh_size), true, (sh.sh_flags & SHF_WRITE) != 0,
                                     (sh.sh_flags & SHF_EXECINSTR) != 0, sh.sh_type == SHT_NOBITS});
        }
        if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data == nullptr) continue;
        const size_t n = sh.sh_size / sh.sh_entsize;
        for (size_t k = 0; k < n; ++k) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) break;
            const char* nm = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (nm == nullptr || *nm == '\0' || *nm == '$') continue;  // mapping symbols mark code and data only
            const int type = GELF_ST_TYPE(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE) continue;
            img.symbols_.push_back({nm, static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size),
                                    type == STT_FUNC, GELF_ST_BIND(sym.st_info) != STB_LOCAL});
        }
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

std::string ElfImage::symbolize(uint32_t address) const {
    const Symbol* best = nullptr;
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.function ? s.value & ~1u : s.value;
        if (s.size != 0 && address - start < s.size) {
            if (best == nullptr || (s.function && !best->function)) best = &s;
        }
    }
    if (best != nullptr) return best->name;
    // No sized symbol holds it: the nearest function below, for hand-written assembly.
    uint32_t best_start = 0;
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.value & ~1u;
        if (!s.function || start > address || address - start > 0x1000) continue;
        if (best == nullptr || start > best_start) best = &s, best_start = start;
    }
    return best != nullptr ? best->name : std::string();
}

}  // namespace efr32
