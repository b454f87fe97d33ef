// efr32sim writes the views it was asked for however the run ends, and
// names a file it cannot write before the run starts.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "files.hpp"
#include "sim_process.hpp"
#include "tools.hpp"

using namespace views_test;

namespace {

std::vector<std::string> view_args(const cli_test::TempDir& dir) {
    return {"--vcd", dir.file("run.vcd"), "--coverage", dir.file("run.info"), "--profile", dir.file("run.callgrind")};
}

// Each file is one that its tool reads (a tracefile only with source lines to list).
void expect_views_read(const cli_test::TempDir& dir, bool lines = true) {
    if (lines) {
        EXPECT_EQ(run_tool("lcov --summary " + quote(dir.file("run.info"))).status, 0);
    }
    EXPECT_EQ(run_tool("callgrind_annotate " + quote(dir.file("run.callgrind"))).status, 0);
    EXPECT_FALSE(sigrok_uart(dir.file("run.vcd"), "PA0", 115200).empty());
}

TEST(ViewsCli, WrittenHoweverTheRunEnds) {
    struct Case {
        const char* name;
        std::string image;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"input used up", CALCULATOR_ELF, {"--until-idle"}, 0},
        {"budget spent", CALCULATOR_ELF, {"--budget", "300"}, 4},
        // An image assembled without -g: no source lines, and the run says so.
        {"trapped in a fault handler", cli_test::image("cli_fault"), {"--until-idle"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli_test::TempDir dir;
        std::vector<std::string> args = c.args;
        for (const std::string& a : view_args(dir)) args.push_back(a);
        args.push_back(c.image);
        const cli_test::Result r = cli_test::run_sim(args, "12\r18\r");
        EXPECT_EQ(r.status, c.status) << r.err;
        const bool lines = c.image == CALCULATOR_ELF;
        EXPECT_EQ(r.err.find("has no DWARF line table") == std::string::npos, lines) << r.err;
        expect_views_read(dir, lines);
    }
}

TEST(ViewsCli, WrittenWhenASignalStopsTheRun) {
    cli_test::TempDir dir;
    std::vector<std::string> args = {"--input", dir.write("keys", "12\r18\r")};
    for (const std::string& a : view_args(dir)) args.push_back(a);
    args.push_back(CALCULATOR_ELF);
    cli_test::SimProcess sim(args);
    ASSERT_TRUE(sim.read_until("GCD = 6\r\n\r\nEnter 1st number: "));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    expect_views_read(dir);
}

TEST(ViewsCli, AFileThatCannotBeWrittenIsNamedBeforeTheRun) {
    cli_test::TempDir dir;
    const std::string nowhere = dir.file("no/such/dir/run.vcd");
    const cli_test::Result r = cli_test::run_sim({"--until-idle", "--vcd", nowhere, CALCULATOR_ELF}, "12\r");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "efr32sim: " + nowhere + ": cannot write the wave dump: No such file or directory (choose another --vcd FILE)\n");
}

// The disk takes nothing more: said at the end of a short run, and of one
// whose dump went to the file in pieces as it ran.
TEST(ViewsCli, AWaveDumpTheDiskRefusesIsNamed) {
    std::string long_dialogue;
    for (int i = 0; i < 30; ++i) long_dialogue += "12\r18\r";
    for (const std::string& keys : {std::string("12\r"), long_dialogue}) {
        const cli_test::Result r = cli_test::run_sim({"--until-idle", "--vcd", "/dev/full", CALCULATOR_ELF}, keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "efr32sim: /dev/full: cannot write the wave dump: No space left on device\n");
    }
}

}  // namespace
