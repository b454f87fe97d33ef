// Profiles in callgrind's format, read by callgrind_annotate: the total is
// the instruction count the run reports, and the call graph is the one the
// code makes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/profile.hpp"
#include "files.hpp"
#include "sim_process.hpp"
#include "tools.hpp"

using namespace views_test;

namespace {

uint64_t number(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return std::stoull(s);
}

// callgrind_annotate's "PROGRAM TOTALS" line.
uint64_t annotated_total(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(([0-9,]+) \(100\.0%\)\s+PROGRAM TOTALS)")))
        throw std::runtime_error("no PROGRAM TOTALS in:\n" + out);
    return number(m[1]);
}

TEST(Profile, TotalIsTheInstructionCountOfStats) {
    cli_test::TempDir dir;
    const std::string profile = dir.file("callgrind.out");
    const cli_test::Result r = cli_test::run_sim(
        {"--until-idle", "--stats", "--input", dir.write("keys", "12\r18\r"), "--profile", profile, CALCULATOR_ELF});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(efr32sim: (\d+) instructions)"))) << r.err;
    const ToolRun annotate = run_tool("callgrind_annotate " + quote(profile));
    ASSERT_EQ(annotate.status, 0) << annotate.out;
    EXPECT_EQ(annotated_total(annotate.out), number(m[1]));
}

// odd() is called three times and costs two instructions a call; with its
// callers' costs included, Reset_Handler holds everything that ran.
TEST(Profile, CallGraphHasTheCallsAndInclusiveCosts) {
    efr32::Simulator sim;
    sim.load(BRANCHES_ELF);
    efr32::views::Profile profile(sim, efr32::views::SourceMap::load(BRANCHES_ELF, sim.image()));
    ASSERT_EQ(sim.run(), efr32::RunEnd::WaitingForInput);
    EXPECT_EQ(profile.total(), sim.instructions());
    const auto costs = profile.by_self_cost();
    ASSERT_FALSE(costs.empty());
    EXPECT_EQ(costs[0].name, "Reset_Handler");

    cli_test::TempDir dir;
    const std::string file = dir.file("callgrind.out");
    profile.write(file, "branches");
    const ToolRun tree = run_tool("callgrind_annotate --inclusive=yes --tree=caller " + quote(file));
    ASSERT_EQ(tree.status, 0) << tree.out;
    EXPECT_EQ(annotated_total(tree.out), sim.instructions());
    // " 6 ( 9.52%)  < .../branches.S:Reset_Handler (3x) []" above odd's own line.
    EXPECT_TRUE(std::regex_search(tree.out, std::regex(R"(\b6 \( *[0-9.]+%\)\s+<\s+\S*branches\.S:Reset_Handler \(3x\))")))
        << tree.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tree.out, m, std::regex(R"(([0-9,]+) \( *[0-9.]+%\)\s+\*\s+\S*branches\.S:Reset_Handler)")))
        << tree.out;
    EXPECT_EQ(number(m[1]), sim.instructions());
}

}  // namespace
