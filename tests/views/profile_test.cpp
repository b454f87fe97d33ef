// Profiles in callgrind's format, read by callgrind_annotate: the total is
// the instruction count the run reports, and the call graph is the one the
// code makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/profile.hpp"
#include "files.hpp"
#include "sim_process.hpp"
#include "tools.hpp"

using namespace views_test;

namespace {

// callgrind_annotate's "1,311 (100.0%)  PROGRAM TOTALS".
uint64_t annotated_total(const std::string& out) {
    const std::string line = line_with(out, {"(100.0%)", "PROGRAM TOTALS"});
    if (line.empty()) throw std::runtime_error("no PROGRAM TOTALS in:\n" + out);
    return leading_number(line);
}

TEST(Profile, TotalIsTheInstructionCountOfStats) {
    cli_test::TempDir dir;
    const std::string profile = dir.file("callgrind.out");
    const cli_test::Result r = cli_test::run_sim(
        {"--until-idle", "--stats", "--input", dir.write("keys", "12\r18\r"), "--profile", profile, CALCULATOR_ELF});
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned long long stats = 0;
    ASSERT_EQ(std::sscanf(line_with(r.err, {"instructions,"}).c_str(), "efr32sim: %llu instructions", &stats), 1) << r.err;
    const ToolRun annotate = run_tool("callgrind_annotate " + quote(profile));
    ASSERT_EQ(annotate.status, 0) << annotate.out;
    EXPECT_EQ(annotated_total(annotate.out), stats);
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
    const std::string caller = line_with(tree.out, {"%)  < ", "branches.S:Reset_Handler (3x)"});
    ASSERT_FALSE(caller.empty()) << tree.out;
    EXPECT_EQ(leading_number(caller), 6u) << caller;
    const std::string inclusive = line_with(tree.out, {"%)  *  ", "branches.S:Reset_Handler"});
    ASSERT_FALSE(inclusive.empty()) << tree.out;
    EXPECT_EQ(leading_number(inclusive), sim.instructions()) << inclusive;
}

}  // namespace
