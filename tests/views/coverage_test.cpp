// Coverage tracefiles, read by lcov and genhtml: exact counts on an image
// whose every branch is known, and runs that add up in one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/coverage.hpp"
#include "files.hpp"
#include "tools.hpp"

using namespace views_test;
using efr32::views::Coverage;
using efr32::views::CoverageData;
using efr32::views::SourceMap;

namespace {

// The line of branches.S that holds `text`.
unsigned source_line(const std::string& text) {
    std::ifstream in(BRANCHES_SOURCE);
    std::string line;
    for (unsigned n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    throw std::runtime_error(std::string(BRANCHES_SOURCE) + " has no line with " + text);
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

}  // namespace
