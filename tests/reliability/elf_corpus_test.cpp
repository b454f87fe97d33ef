// The ELF loader on the committed corpus: every file either loads or is
// refused with one line that names it, and the refusals say what is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf_check.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path CORPUS = fs::path(TEST_SOURCE_DIR) / "reliability" / "corpus";

// The path doubles as the image name, which check_elf requires at the start of a refusal's error
// line.
rel::ElfOutcome check_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. A file that
    // cannot be opened gives an empty vector, not an exception.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return rel::check_elf(std::move(bytes), p.string());
}

TEST(ElfCorpus, EveryFileLoadsOrIsRefusedInOneLine) {
    size_t files = 0, loaded = 0;
    for (const auto& entry : fs::directory_iterator(CORPUS)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        rel::ElfOutcome o;
        // A broken loader contract surfaces as std::logic_error; catching it here fails this file
        // and lets the loop go on, with o left as not loaded.
        EXPECT_NO_THROW(o = check_file(entry.path()));
        loaded += o.loaded ? 1 : 0;
    }
    // These floors stop the test from passing on a nearly empty directory, or with a loader that
    // refuses everything.
    EXPECT_GE(files, 30u);
    EXPECT_GE(loaded, 1u);
}

struct Expect {
    const char* file;
    const char* says;  // in the error line, or in the trap line of an image that loads
};

TEST(ElfCorpus, RefusalsSayWhatIsWrong) {
    const Expect table[] = {
        {"empty", "not an ELF file"},
        {"text", "not an ELF file"},
        {"truncated_magic", "not an ELF file"},
        {"truncated_header", "truncated ELF header (30 bytes)"},
        {"class_64", "64-bit"},
        {"big_endian", "big-endian"},
        {"machine_x86", "machine 3, not ARM"},
        {"type_relocatable", "not an executable"},
        {"segment_outside_memory", "outside flash"},
        {"segment_in_device_space", "outside flash"},
        {"segment_past_flash_end", "outside flash"},
        {"segment_wraps_address_space", "outside flash"},
        {"segments_overlap", "overlaps"},
        {"segments_identical", "overlaps"},
        {"file_bytes_over_memory_bytes", "more file bytes than memory bytes"},
        {"huge_memory_size", "outside flash"},
        {"huge_file_size", "past the end of the file"},
        {"huge_segment_offset", "past the end of the file"},
        {"truncated_segment", "past the end of the file"},
        {"no_loadable_segment", "no loadable segment"},
        {"reset_vector_not_thumb", "not a Thumb address"},
        {"stack_outside_ram", "locks up"},
    };
    for (const Expect& x : table) {
        const fs::path p = CORPUS / (std::string(x.file) + ".elf");
        SCOPED_TRACE(p.string());
        // A missing file would read as empty and be refused as "not an ELF file", matching some
        // rows by accident.
        ASSERT_TRUE(fs::exists(p));
        const rel::ElfOutcome o = check_file(p);
        // For stack_outside_ram, loaded is true and the trap text is searched for "locks up"; a
        // bad image that loads and runs without a trap leaves an empty line, which fails the
        // search.
        const std::string line = o.loaded ? o.trap : o.error;
        EXPECT_NE(line.find(x.says), std::string::npos) << line;
    }
    // The counterpart to the table: one image that must load and finish its short run without
    // trapping.
    const rel::ElfOutcome valid = check_file(CORPUS / "valid.elf");
    EXPECT_TRUE(valid.loaded) << valid.error;
    EXPECT_EQ(valid.trap, "");
}

}  // namespace
