// An ELF of many one-byte loadable segments, each holding the low byte of its
// address, in an order that is not the address order.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rel {

// The address of the segment at program header i of `count`: a stride that is
// coprime with every count used, so the addresses are 0 .. count-1 scrambled.
inline uint32_t scrambled_address(uint32_t i, uint32_t count) { return static_cast<uint32_t>(uint64_t{i} * 7919 % count); }

inline std::vector<uint8_t> one_byte_segments(uint32_t count) {
    const size_t headers = sizeof(Elf32_Ehdr) + size_t{count} * sizeof(Elf32_Phdr);
    std::vector<uint8_t> b(headers + count);
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(count);  // at most 65 535 here: no extended numbering
    std::memcpy(b.data(), &eh, sizeof eh);
    for (uint32_t i = 0; i < count; ++i) {
        Elf32_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = static_cast<Elf32_Off>(headers + i);
        ph.p_vaddr = ph.p_paddr = scrambled_address(i, count);
        ph.p_filesz = ph.p_memsz = 1;
        ph.p_flags = PF_R;
        std::memcpy(b.data() + sizeof(Elf32_Ehdr) + size_t{i} * sizeof(Elf32_Phdr), &ph, sizeof ph);
        b[headers + i] = static_cast<uint8_t>(ph.p_paddr);
    }
    return b;
}

// The ELF header of such an image alone.
inline std::string one_byte_elf_header() {
    const std::vector<uint8_t> b = one_byte_segments(1);
    return std::string(b.begin(), b.begin() + sizeof(Elf32_Ehdr));
}

// Sets the load address and memory size of program header i.
inline void place_segment(std::vector<uint8_t>& elf, uint32_t i, uint32_t address, uint32_t memsz = 1) {
    Elf32_Phdr ph;
    uint8_t* at = elf.data() + sizeof(Elf32_Ehdr) + size_t{i} * sizeof(Elf32_Phdr);
    std::memcpy(&ph, at, sizeof ph);
    ph.p_vaddr = ph.p_paddr = address;
    ph.p_memsz = memsz;
    std::memcpy(at, &ph, sizeof ph);
}

}  // namespace rel
