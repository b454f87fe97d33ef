// The ELF loader on images of many small segments: all of them load, an
// overlap is found wherever the two segments lie in the file, and the work
// per segment does not grow with their number (counted by valgrind).
#include <gtest/gtest.h>

#include <chrono>

#include "child_process.hpp"
#include "efr32sim/board/elf_image.hpp"
#include "segment_elf.hpp"

namespace {

constexpr uint32_t MOST = 65'535;  // as many as e_phnum holds without extended numbering

TEST(ElfSegments, EveryOneOfTheMostSegmentsLoadsInPlace) {
    const efr32::ElfImage image = efr32::ElfImage::parse(rel::one_byte_segments(MOST), "many.elf");
    ASSERT_EQ(image.segments().size(), MOST);
    std::vector<bool> seen(MOST);
    for (const efr32::Segment& s : image.segments()) {
        ASSERT_LT(s.address, MOST);
        ASSERT_EQ(s.bytes, std::vector<uint8_t>{static_cast<uint8_t>(s.address)}) << s.address;
        EXPECT_FALSE(seen[s.address]) << s.address;
        seen[s.address] = true;
    }
}

TEST(ElfSegments, OverlapIsFoundWherever) {
    struct Case {
        const char* name;
        uint32_t header;  // moved onto another segment
        uint32_t address, memsz;
    };
    const uint32_t last = MOST - 1;
    const Case cases[] = {
        {"the last header onto the first's address", last, rel::scrambled_address(0, MOST), 1},
        {"the first header onto the last's address", 0, rel::scrambled_address(last, MOST), 1},
        {"a segment that reaches into its neighbour", last, rel::scrambled_address(last, MOST), 2},
        {"a segment that covers many others", MOST / 2, 100, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> elf = rel::one_byte_segments(MOST);
        rel::place_segment(elf, c.header, c.address, c.memsz);
        try {
            efr32::ElfImage::parse(std::move(elf), "overlap.elf");
            ADD_FAILURE() << "loaded";
        } catch (const efr32::LoadError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("overlap.elf: segment ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("overlaps"), std::string::npos) << e.what();
        }
    }
}

// Start-up code, not the loader, zero-fills: a segment's bytes past its file
// bytes are its memory image at its virtual address, nothing at its load
// address. So .data loaded from flash (with .bss after it in RAM) and a
// NOLOAD .noinit whose load address follows it do not overlap.
TEST(ElfSegments, ZeroFilledBytesLieOnlyWhereTheSegmentRuns) {
    std::vector<uint8_t> elf = rel::one_byte_segments(2);
    Elf32_Phdr* ph = reinterpret_cast<Elf32_Phdr*>(elf.data() + sizeof(Elf32_Ehdr));
    ph[0].p_paddr = 0x224;  // .data and .bss: one byte from flash, 20 in RAM
    ph[0].p_vaddr = 0x20000000;
    ph[0].p_memsz = 20;
    ph[1].p_paddr = 0x225;  // .noinit after them: nothing to load
    ph[1].p_vaddr = 0x20000014;
    ph[1].p_filesz = 0;
    ph[1].p_memsz = 16;
    const efr32::ElfImage image = efr32::ElfImage::parse(std::move(elf), "noinit.elf");
    ASSERT_EQ(image.segments().size(), 2u);
    EXPECT_EQ(image.segments()[0].address, 0x224u);
    EXPECT_EQ(image.segments()[0].bytes.size(), 1u);
    EXPECT_TRUE(image.segments()[1].bytes.empty());

    // Where the memory images themselves overlap, the image is refused.
    std::vector<uint8_t> clash = rel::one_byte_segments(2);
    ph = reinterpret_cast<Elf32_Phdr*>(clash.data() + sizeof(Elf32_Ehdr));
    ph[0].p_paddr = 0x224;
    ph[0].p_vaddr = 0x20000000;
    ph[0].p_memsz = 20;
    ph[1].p_paddr = 0x225;
    ph[1].p_vaddr = 0x20000010;
    ph[1].p_filesz = 0;
    ph[1].p_memsz = 16;
    EXPECT_THROW(efr32::ElfImage::parse(std::move(clash), "clash.elf"), efr32::LoadError);
}

// Host instructions that parse_segments executes, as callgrind counts them.
uint64_t counted(uint32_t segments) {
    test_process::ChildProcess child({"/usr/bin/env", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                      PARSE_SEGMENTS, std::to_string(segments)},
                                     {.merge_stderr = true});
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.out();
    const size_t at = child.out().find("Collected : ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no count from valgrind: " << child.out();
        return 0;
    }
    return std::stoull(child.out().substr(at + 12));
}

// What one more segment costs among 4096 to 8192 of them, against among 512 to
// 1024: a loader that compares each segment with all before it pays eight times as much.
TEST(ElfSegments, CostPerSegmentStaysFlatAsTheirNumberGrows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind does not run sanitized programs";
#endif
    if (!test_process::find_program("valgrind")) GTEST_SKIP() << "valgrind is not installed";
    const double few = static_cast<double>(counted(1024) - counted(512)) / 512;
    const double many = static_cast<double>(counted(8192) - counted(4096)) / 4096;
    EXPECT_LT(many, 1.5 * few) << "host instructions per segment: " << few << " among 512-1024, " << many
                               << " among 4096-8192";
}

}  // namespace
