// Runs that the command line cuts (its run slices, --budget) stop exactly at
// the next instruction and go on from there, on the resume image, which sends
// byte i as i mod 256 in a polling loop, 3 000 000 bytes, then waits for input;
// and a core that sleeps for ever ends the run.
#include <gtest/gtest.h>

#include "efr32sim/board/simulator.hpp"
#include "files.hpp"
#include "sim_process.hpp"

using namespace cli_test;

namespace {

constexpr size_t RESUME_BYTES = 3'000'000;

TEST(CliResume, ThreeMillionBytesCrossRunSlicesWhole) {
    const Result r = run_sim({"--until-idle", "--stats", image("resume")}, {}, 50s);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), RESUME_BYTES) << r.err;
    for (size_t i = 0; i < r.out.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(r.out[i]), static_cast<uint8_t>(i)) << "byte " << i;
    EXPECT_NE(r.err.find(" bytes sent"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("overflow"), std::string::npos) << r.err;
}

// --budget N runs N instructions, stops before the one that N steps reach,
// and the trace holds the accesses of those N instructions and no more.
TEST(CliResume, BudgetStopsAtTheNextInstruction) {
    for (const uint64_t n : {1u, 19u, 20u, 21u, 40u}) {
        SCOPED_TRACE(n);
        efr32::Simulator stepped;
        stepped.load(image("resume"));
        for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(stepped.step(), efr32::RunEnd::Condition);
        efr32::Simulator budgeted;
        budgeted.load(image("resume"));
        budgeted.set_tracing(true);
        ASSERT_EQ(budgeted.run(n), efr32::RunEnd::Budget);
        std::string expected_trace;
        for (const efr32::TraceEntry& e : budgeted.trace()) expected_trace += efr32::format_trace(e) + "\n";

        TempDir dir;
        const std::string trace = dir.file("trace");
        const Result r = run_sim({"--budget", std::to_string(n), "--stats", "--trace", trace, image("resume")});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("the budget of " + std::to_string(n) + " instructions is spent at " +
                             stepped.describe(stepped.reg(efr32::Reg::PC)) + ";"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(": " + std::to_string(n) + " instructions, "), std::string::npos) << r.err;
        EXPECT_EQ(read_text(trace), expected_trace);
    }
}

// A wfi or wfe that nothing can end is a firmware that waits for what never
// comes: status 3 and one line saying why, as for a missing LFXO, also with
// --until-idle and input still to type.
TEST(CliResume, ASleepWithNothingToWakeTheCoreEndsWithStatusThree) {
    struct Case {
        const char* image;
        const char* insn;
        const char* where;
    };
    const Case cases[] = {
        {"hints", "wfi", "(sleep): nothing on this board raises an interrupt to wake it"},
        {"sleep_wfe", "wfe", "(sev_wfe_wfe): nothing on this board raises an event to wake it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const Result r = run_sim({"--until-idle", image(c.image)}, "typed ahead");
        EXPECT_EQ(r.status, 3) << r.err;
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("efr32sim: the core sleeps in ") + c.insn + " for ever at 0x", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    }
}

}  // namespace
