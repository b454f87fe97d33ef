// Coverage tracefiles, read by lcov and genhtml: exact counts on an image
// whose every branch is known, and runs that add up in one file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/block_tally.hpp"
#include "efr32sim/views/coverage.hpp"
#include "efr32sim/views/profile.hpp"
#include "files.hpp"
#include "tools.hpp"

using namespace views_test;
using efr32::views::Coverage;
using efr32::views::CoverageData;
using efr32::views::FileCoverage;
using efr32::views::SourceMap;

namespace {

// The line of a source of these tests (branches.S unless named) that holds `text`.
unsigned source_line(const std::string& text, const std::string& source = BRANCHES_SOURCE) {
    std::ifstream in(source);
    std::string line;
    for (unsigned n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    throw std::runtime_error(source + " has no line with " + text);
}

std::string views_image(const std::string& name) { return std::string(VIEWS_IMAGES_DIR) + "/views_" + name + ".elf"; }
std::string views_source(const std::string& name) {
    return std::filesystem::canonical(std::string(VIEWS_SOURCE_DIR) + "/" + name).string();
}

CoverageData run_branches() {
    efr32::Simulator sim;
    sim.load(BRANCHES_ELF);
    Coverage coverage(sim, SourceMap::load(BRANCHES_ELF, sim.image()));
    EXPECT_EQ(sim.run(), efr32::RunEnd::WaitingForInput);
    EXPECT_EQ(sim.sent(), "D");
    return coverage.data();
}

TEST(Coverage, CountsLinesFunctionsAndBothWaysOfEachBranch) {
    const CoverageData data = run_branches();
    const std::string source = std::filesystem::canonical(BRANCHES_SOURCE).string();
    ASSERT_EQ(data.count(source), 1u) << "no record for " << source;
    const auto& f = data.at(source);
    EXPECT_EQ(f.lines.at(source_line("bl odd")), 3u);
    EXPECT_EQ(f.lines.at(source_line("movs r5, #3")), 1u);
    EXPECT_EQ(f.lines.at(source_line("never:")), 0u);
    EXPECT_EQ(f.functions.at("odd").second, 3u);
    EXPECT_EQ(f.functions.at("never").second, 0u);
    EXPECT_EQ(f.functions.at("Reset_Handler").second, 1u);

    struct Way {
        const char* line;
        uint64_t taken, fell_through;
    };
    // An instruction that an IT makes conditional is a branch too: run or skipped.
    EXPECT_EQ(f.lines.at(source_line("addeq r6")), 1u);
    for (const Way& w : {Way{"cbz r0, even", 1, 2}, Way{"bne again", 2, 1}, Way{"addeq r6", 1, 2}}) {
        SCOPED_TRACE(w.line);
        const unsigned l = source_line(w.line);
        EXPECT_EQ(f.branches.at({l, 0, 0}), w.taken);
        EXPECT_EQ(f.branches.at({l, 0, 1}), w.fell_through);
    }
}

// Two runs merged into one tracefile count double, and lcov and genhtml read it.
TEST(Coverage, RunsAddUpAndLcovReadsTheFile) {
    cli_test::TempDir dir;
    const std::string merged = dir.file("suite.info");
    for (int run = 0; run < 2; ++run) {
        efr32::Simulator sim;
        sim.load(BRANCHES_ELF);
        Coverage coverage(sim, SourceMap::load(BRANCHES_ELF, sim.image()));
        sim.run();
        coverage.merge_into(merged);
    }
    const CoverageData twice = efr32::views::from_lcov(cli_test::read_text(merged), merged);
    const std::string source = std::filesystem::canonical(BRANCHES_SOURCE).string();
    EXPECT_EQ(twice.at(source).lines.at(source_line("bl odd")), 6u);
    EXPECT_EQ(twice.at(source).functions.at("odd").second, 6u);

    const ToolRun summary = run_tool("lcov --rc lcov_branch_coverage=1 --summary " + quote(merged));
    ASSERT_EQ(summary.status, 0) << summary.out;
    // Not run: never() and Default_Handler (3 lines); not taken: the echo loop's
    // wait for TXBL and its fall-through past the wait for RXDATAV.
    for (const char* figure : {"lines......: 84.2% (16 of 19 lines)", "functions..: 50.0% (2 of 4 functions)",
                               "branches...: 80.0% (8 of 10 branches)"})
        EXPECT_NE(summary.out.find(figure), std::string::npos) << figure << " in\n" << summary.out;

    const ToolRun html = run_tool("genhtml --branch-coverage --quiet -o " + quote(dir.file("html")) + " " + quote(merged));
    ASSERT_EQ(html.status, 0) << html.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("html/index.html")));
}

TEST(Coverage, AFileThatIsNoTracefileIsNamed) {
    cli_test::TempDir dir;
    const std::string bad = dir.write("bad.info", "SF:x\nnonsense\n");
    efr32::Simulator sim;
    sim.load(BRANCHES_ELF);
    Coverage coverage(sim, SourceMap::load(BRANCHES_ELF, sim.image()));
    try {
        coverage.merge_into(bad);
        FAIL() << "merged into a file that is no tracefile";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(bad + " line 2"), std::string::npos) << e.what();
    }
}

// The way of a branch that leads into a branch to itself ran, although the
// simulator stops the core at such a loop before the loop executes.
TEST(Coverage, TheWayIntoABranchToItselfCounts) {
    efr32::Simulator sim;
    sim.load(views_image("trap_branch"));
    Coverage coverage(sim, SourceMap::load(views_image("trap_branch"), sim.image()));
    ASSERT_EQ(sim.run(), efr32::RunEnd::Trapped);
    const std::string source = views_source("trap_branch.S");
    const unsigned l = source_line("bne down", source);
    const CoverageData data = coverage.data();
    const auto& branches = data.at(source).branches;
    EXPECT_EQ(branches.at({l, 0, 0}), 2u);
    EXPECT_EQ(branches.at({l, 0, 1}), 1u);
}

// `elf` with the size in the header of its .text section replaced: a header
// that claims far more than the image holds.
std::string with_text_size(const std::string& elf, uint32_t size, cli_test::TempDir& dir) {
    using namespace cli_test;
    Bytes b = read_file(elf);
    constexpr size_t E_SHOFF = 32, E_SHENTSIZE = 46, E_SHNUM = 48, E_SHSTRNDX = 50, SH_OFFSET = 16, SH_SIZE = 20;
    auto header = [&](unsigned i) { return get32(b, E_SHOFF) + i * size_t{get16(b, E_SHENTSIZE)}; };
    const uint32_t names = get32(b, header(get16(b, E_SHSTRNDX)) + SH_OFFSET);
    for (unsigned i = 0; i < get16(b, E_SHNUM); ++i) {
        const char* name = reinterpret_cast<const char*>(b.data()) + names + get32(b, header(i));
        if (std::strcmp(name, ".text") != 0) continue;
        put32(b, header(i) + SH_SIZE, size);
        return dir.write("oversized.elf", b);
    }
    throw std::runtime_error(elf + " has no .text");
}

uint64_t code_bytes(const efr32::ElfImage& image) {
    uint64_t n = 0;
    for (const efr32::Section& s : image.sections()) n += s.exec && !s.nobits ? s.size : 0;
    return n;
}

// The tally that coverage and profiles share keeps one slot per halfword of
// code, table by table: code in RAM beside code in flash, an executable NOLOAD
// reservation and a .text whose header claims 4 GiB cost what the code (or the
// memory that holds it) takes, not the span of addresses between them.
TEST(Coverage, TalliesAreTheSizeOfTheCode) {
    cli_test::TempDir dir;
    efr32::Simulator ram;
    ram.load(views_image("ram_code"));
    struct Case {
        const char* what;
        std::string elf;
        uint64_t most;
    };
    const Case cases[] = {
        {"code in RAM and flash, a NOLOAD reservation", views_image("ram_code"), code_bytes(ram.image()) / 2},
        {"a .text that claims 4 GiB", with_text_size(BRANCHES_ELF, 0xFFFFFF00u, dir), efr32::FLASH_SIZE / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        efr32::Simulator sim;
        sim.load(c.elf);
        efr32::views::BlockTally tally(sim);
        tally.ran(sim.reg(efr32::Reg::PC) & ~1u, 1);
        EXPECT_GT(tally.slots(), 0u);
        EXPECT_LE(tally.slots(), c.most);
    }
}

// Coverage and the profile count code that runs in RAM as they count flash.
TEST(Coverage, CodeInRamCounts) {
    efr32::Simulator sim;
    sim.load(views_image("ram_code"));
    const SourceMap map = SourceMap::load(views_image("ram_code"), sim.image());
    Coverage coverage(sim, map);
    efr32::views::Profile profile(sim, map);
    ASSERT_EQ(sim.run(), efr32::RunEnd::Trapped);
    EXPECT_EQ(profile.total(), sim.instructions());
    const std::string source = views_source("ram_code.S");
    const CoverageData data = coverage.data();
    const FileCoverage& f = data.at(source);
    EXPECT_EQ(f.lines.at(source_line("blx r4", source)), 3u);
    EXPECT_EQ(f.lines.at(source_line("movs r5, #3", source)), 1u);
    EXPECT_EQ(f.functions.at("double").second, 3u);
    EXPECT_EQ(f.branches.at({source_line("bne again", source), 0, 0}), 2u);
}

}  // namespace
