// make_elf_corpus VALID.elf OUTDIR: writes the ELF loader's seed corpus, a
// valid image and the ways a file can be wrong, each derived from VALID.elf.
// The corpus under tests/reliability/corpus/ was made with
//   make_elf_corpus build/images/rel_seed.elf tests/reliability/corpus
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives a typed view into the buffer at a byte offset, so writes through the pointer change the
// image itself. An object that would end past the buffer throws; one that ends exactly at its end
// is accepted. The pointer lasts only until the vector is resized.
template <typename T>
T* at(Bytes& b, size_t offset) {
    if (offset + sizeof(T) > b.size()) throw std::runtime_error("the valid image is too small for this variant");
    return reinterpret_cast<T*>(b.data() + offset);
}

Elf32_Ehdr* ehdr(Bytes& b) { return at<Elf32_Ehdr>(b, 0); }
// Table entries are found from the offset in the header at each call, so once e_phoff or e_shoff
// is changed, lookups follow the new value. Entries are taken to lie one struct size apart, and
// the index is checked against the file size, not e_phnum: the valid image needs at least two
// program headers for the variants that edit entry 1.
Elf32_Phdr* phdr(Bytes& b, unsigned i) { return at<Elf32_Phdr>(b, ehdr(b)->e_phoff + i * sizeof(Elf32_Phdr)); }
Elf32_Shdr* shdr(Bytes& b, unsigned i) { return at<Elf32_Shdr>(b, ehdr(b)->e_shoff + i * sizeof(Elf32_Shdr)); }

// The first section with the type wins; none at all is an error, so no variant is written
// unchanged for lack of its target.
Elf32_Shdr* section_of_type(Bytes& b, uint32_t type) {
    for (unsigned i = 0; i < ehdr(b)->e_shnum; ++i)
        if (shdr(b, i)->sh_type == type) return shdr(b, i);
    throw std::runtime_error("the valid image has no section of type " + std::to_string(type));
}

// Cuts its own copy. The min keeps resize from growing a short image with zeros. With e_phoff at
// 52, a cut at e_phoff + 40 leaves 92 bytes: one whole 32-byte program header and 8 bytes of the
// next.
Bytes truncated(Bytes b, size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}

// The name becomes the output file's stem, so it must be unique. The image is passed by value,
// which lets each variant edit freely without affecting the next.
struct Variant {
    const char* name;
    std::function<Bytes(Bytes)> make;
};

}  // namespace

// Exit status 2 means wrong usage, 1 a file that cannot be opened or written. OUTDIR must already
// exist.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_elf_corpus VALID.elf OUTDIR\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "make_elf_corpus: " << argv[1] << ": cannot open\n";
        return 1;
    }
    // Stream buffer iterators copy every byte, whitespace included.
    const Bytes valid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Each edit is kept narrow so that one defect stands out: huge_file_size raises p_memsz along
    // with p_filesz, because raising p_filesz alone would repeat file_bytes_over_memory_bytes.
    const std::vector<Variant> variants = {
        {"valid", [](Bytes b) { return b; }},
        {"empty", [](Bytes) { return Bytes{}; }},
        {"text", [](Bytes) { const std::string s = "#!/bin/sh\necho not an image\n"; return Bytes(s.begin(), s.end()); }},
        {"truncated_magic", [](Bytes b) { return truncated(b, 3); }},
        {"truncated_header", [](Bytes b) { return truncated(b, 30); }},
        {"truncated_program_headers", [](Bytes b) { return truncated(b, ehdr(b)->e_phoff + 40); }},
        {"truncated_segment", [](Bytes b) { return truncated(b, phdr(b, 0)->p_offset + phdr(b, 0)->p_filesz / 2); }},
        {"truncated_section_headers", [](Bytes b) { return truncated(b, b.size() - 20); }},
        {"class_64", [](Bytes b) { b[EI_CLASS] = ELFCLASS64; return b; }},
        {"class_none", [](Bytes b) { b[EI_CLASS] = ELFCLASSNONE; return b; }},
        {"big_endian", [](Bytes b) { b[EI_DATA] = ELFDATA2MSB; return b; }},
        {"machine_x86", [](Bytes b) { ehdr(b)->e_machine = EM_386; return b; }},
        {"machine_aarch64", [](Bytes b) { ehdr(b)->e_machine = EM_AARCH64; return b; }},
        {"type_relocatable", [](Bytes b) { ehdr(b)->e_type = ET_REL; return b; }},
        {"type_shared", [](Bytes b) { ehdr(b)->e_type = ET_DYN; return b; }},
        {"segment_outside_memory", [](Bytes b) { phdr(b, 0)->p_paddr = 0x10000000; return b; }},
        {"segment_in_device_space", [](Bytes b) { phdr(b, 0)->p_paddr = 0x40010000; return b; }},
        {"segment_past_flash_end", [](Bytes b) { phdr(b, 0)->p_paddr = 0x00100000 - 16; return b; }},
        {"segment_past_ram_end", [](Bytes b) { phdr(b, 1)->p_paddr = 0x20040000 - 8; return b; }},
        {"segment_wraps_address_space", [](Bytes b) { phdr(b, 0)->p_paddr = 0xFFFFFFF0; return b; }},
        {"segments_overlap", [](Bytes b) { phdr(b, 1)->p_paddr = phdr(b, 0)->p_paddr + 8; return b; }},
        {"segments_identical", [](Bytes b) { *phdr(b, 1) = *phdr(b, 0); return b; }},
        {"file_bytes_over_memory_bytes", [](Bytes b) { phdr(b, 0)->p_filesz = phdr(b, 0)->p_memsz + 1; return b; }},
        {"huge_memory_size", [](Bytes b) { phdr(b, 0)->p_memsz = 0xFFFFFFFF; return b; }},
        {"huge_file_size", [](Bytes b) { phdr(b, 0)->p_filesz = phdr(b, 0)->p_memsz = 0x000FFFFF; return b; }},
        {"huge_segment_offset", [](Bytes b) { phdr(b, 0)->p_offset = 0xFFFFFFF0; return b; }},
        {"huge_program_header_count", [](Bytes b) { ehdr(b)->e_phnum = 0xFFFF; return b; }},
        {"program_headers_past_end", [](Bytes b) { ehdr(b)->e_phoff = 0xFFFFFF00; return b; }},
        {"no_loadable_segment", [](Bytes b) {
             // The headers and their count stay in place; only their type changes.
             for (unsigned i = 0; i < ehdr(b)->e_phnum; ++i) phdr(b, i)->p_type = PT_NULL;
             return b;
         }},
        {"huge_section_count", [](Bytes b) { ehdr(b)->e_shnum = 0xFFFF; return b; }},
        {"section_headers_past_end", [](Bytes b) { ehdr(b)->e_shoff = 0xFFFFFF00; return b; }},
        {"bad_section_name_index", [](Bytes b) { ehdr(b)->e_shstrndx = 0xFFFE; return b; }},
        {"huge_symbol_table", [](Bytes b) { section_of_type(b, SHT_SYMTAB)->sh_size = 0xFFFFFFF0; return b; }},
        {"symbol_entry_size_1", [](Bytes b) { section_of_type(b, SHT_SYMTAB)->sh_entsize = 1; return b; }},
        {"symbol_table_bad_link", [](Bytes b) { section_of_type(b, SHT_SYMTAB)->sh_link = 0xFFFF; return b; }},
        {"symbol_names_out_of_range", [](Bytes b) {
             Elf32_Shdr* st = section_of_type(b, SHT_SYMTAB);
             // Visits whole entries only: with 16-byte symbols and a table of 40 bytes, those at 0
             // and 16 are changed and the last 8 bytes are left.
             for (uint32_t off = st->sh_offset; off + sizeof(Elf32_Sym) <= st->sh_offset + st->sh_size;
                  off += sizeof(Elf32_Sym))
                 at<Elf32_Sym>(b, off)->st_name = 0xFFFFFF00;
             return b;
         }},
        {"string_table_unterminated", [](Bytes b) {
             // Overwrites every string table in full, its terminators included, so no name in them
             // ends inside its table.
             for (unsigned i = 0; i < ehdr(b)->e_shnum; ++i) {
                 Elf32_Shdr* s = shdr(b, i);
                 if (s->sh_type != SHT_STRTAB) continue;
                 std::memset(b.data() + s->sh_offset, 'A', s->sh_size);
             }
             return b;
         }},
        // These load; the board must then say why the core cannot run them.
        {"reset_vector_not_thumb", [](Bytes b) { *at<uint32_t>(b, phdr(b, 0)->p_offset + 4) &= ~1u; return b; }},
        {"stack_outside_ram", [](Bytes b) { *at<uint32_t>(b, phdr(b, 0)->p_offset) = 0x30000000; return b; }},
        {"vectors_erased", [](Bytes b) {
             // Sixteen words become 0xFFFFFFFF, among them the two that the variants above change
             // singly.
             std::memset(at<uint8_t>(b, phdr(b, 0)->p_offset), 0xFF, 64);
             return b;
         }},
    };

    // Files are written in table order, replacing any of the same name; a failure leaves the
    // earlier ones in place.
    for (const Variant& v : variants) {
        const std::string path = std::string(argv[2]) + "/" + v.name + ".elf";
        const Bytes b = v.make(valid);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        // A failed open shows up here too, since writing to such a stream leaves it failed.
        if (!out) {
            std::cerr << "make_elf_corpus: " << path << ": cannot write\n";
            return 1;
        }
    }
    std::cout << variants.size() << " files written to " << argv[2] << '\n';
    return 0;
}
