// Profiles in callgrind's format, read by callgrind_annotate: the total is
// the instruction count the run reports, and the call graph is the one the
// code makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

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

// Every call edge of a callgrind file: (callee, calls, inclusive cost).
struct CallEdge {
    std::string callee;
    uint64_t calls, inclusive;
};
std::vector<CallEdge> call_edges(const std::string& text) {
    std::vector<CallEdge> out;
    std::istringstream in(text);
    std::string line, callee;
    while (std::getline(in, line)) {
        if (line.rfind("cfn=", 0) == 0) callee = line.substr(line.find(')') + 1);
        unsigned long long calls = 0, at = 0, inclusive = 0;
        if (std::sscanf(line.c_str(), "calls=%llu", &calls) == 1 && std::getline(in, line) &&
            std::sscanf(line.c_str(), "%llu %llu", &at, &inclusive) == 2)
            out.push_back({callee, calls, inclusive});
    }
    return out;
}

// A bl used as a jump round a loop and a call that returns past its data: each
// call ends at the return that happens, the shadow stack stays shallow, no call
// costs more than the run, and callgrind_annotate reads the file.
TEST(Profile, CallsEndAtTheReturnThatHappens) {
    const std::string elf = std::string(VIEWS_IMAGES_DIR) + "/views_far_calls.elf";
    efr32::Simulator sim;
    sim.load(elf);
    efr32::views::Profile profile(sim, efr32::views::SourceMap::load(elf, sim.image()));
    ASSERT_EQ(sim.run(), efr32::RunEnd::Trapped);
    EXPECT_LE(profile.depth(), 1u);

    const std::string text = profile.text("far_calls");
    uint64_t count_calls = 0;
    for (const CallEdge& e : call_edges(text)) {
        SCOPED_TRACE(e.callee);
        EXPECT_LE(e.inclusive, profile.total());
        if (e.callee.find("count") != std::string::npos) count_calls += e.calls;
        if (e.callee.find("skip") != std::string::npos) {
            EXPECT_EQ(e.inclusive, 2u);  // adds, bx lr
        }
        if (e.callee.find("leaf") != std::string::npos) {
            EXPECT_EQ(e.inclusive, 1u);
        }
    }
    EXPECT_EQ(count_calls, 1000u);

    cli_test::TempDir dir;
    const std::string file = dir.write("callgrind.out", text);
    const ToolRun annotate = run_tool("callgrind_annotate --inclusive=yes " + quote(file));
    ASSERT_EQ(annotate.status, 0) << annotate.out;
    EXPECT_EQ(annotated_total(annotate.out), sim.instructions());
}

// A run cut into short runs and single steps, each ending anywhere (between a
// call and its callee, a return and its target, inside a block, before an
// exception), makes the profile of the run in one piece: faults and their
// handlers, and calls that end without a return.
TEST(Profile, TheSameHoweverTheRunIsCut) {
    const std::pair<std::string, uint64_t> runs[] = {{std::string(USER_IMAGES_DIR) + "/faults.elf", 917},
                                                     {std::string(VIEWS_IMAGES_DIR) + "/views_far_calls.elf", 3'001}};
    for (const auto& [elf, instructions] : runs) {
        SCOPED_TRACE(elf);
        efr32::Simulator whole;
        whole.load(elf);
        efr32::views::Profile one(whole, efr32::views::SourceMap::load(elf, whole.image()));
        ASSERT_EQ(whole.run(instructions), efr32::RunEnd::Budget);

        efr32::Simulator cut;
        cut.load(elf);
        efr32::views::Profile pieces(cut, efr32::views::SourceMap::load(elf, cut.image()));
        for (uint64_t i = 0; cut.instructions() < instructions; ++i) {
            const efr32::RunEnd end = i % 4 == 3 ? cut.step() : cut.run(std::min(1 + i % 29, instructions - cut.instructions()));
            ASSERT_TRUE(end == efr32::RunEnd::Budget || end == efr32::RunEnd::Condition) << efr32::run_end_name(end);
        }
        ASSERT_EQ(cut.instructions(), instructions);
        EXPECT_EQ(pieces.depth(), one.depth());
        EXPECT_EQ(pieces.text("cut"), one.text("cut"));
    }
}

}  // namespace
