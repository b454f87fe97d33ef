// How a run that goes on for ever ends from outside: its output closed, or a
// signal. The firmware traced polls CMU_STATUS for a crystal that takes a
// billion reads, tracing every read to standard output and sending nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "sim_process.hpp"

using namespace cli_test;

namespace {

SimProcess tracing_a_long_wait() {
    return SimProcess({"--trace", "-", "--lfxo-reads", "1000000000", image("cli_lfxo")});
}

TEST(CliStop, AClosedTraceOutputEndsTheRunWithStatusOne) {
    SimProcess p = tracing_a_long_wait();
    ASSERT_EQ(p.discard_output(4096), 4096u) << p.err();
    p.close_output();
    EXPECT_EQ(p.wait(30s), 1) << "hang guard; stderr: " << p.err();
    ASSERT_EQ(lines(p.err()).size(), 1u) << p.err();
    EXPECT_EQ(p.err().rfind("efr32sim: standard output: cannot write the trace: ", 0), 0u) << p.err();
}

// Once the input has ended the firmware waits for ever; the output closing is
// still noticed, though nothing more is written to it.
TEST(CliStop, AnOutputClosedWhileTheFirmwareWaitsEndsTheRunWithStatusOne) {
    SimProcess p({image("echo")});
    p.write("ab");
    p.close_input();
    ASSERT_TRUE(p.read_until("Hi\r\nab")) << p.out();
    p.close_output();
    EXPECT_EQ(p.wait(30s), 1) << "hang guard; stderr: " << p.err();
    ASSERT_EQ(lines(p.err()).size(), 1u) << p.err();
    EXPECT_EQ(p.err().rfind("efr32sim: standard output: ", 0), 0u) << p.err();
}

// The run stops at the next block boundary, not at the end of its slice of
// instructions: after the signal only what the pipe already holds arrives.
TEST(CliStop, ASignalStopsTheRunAtOnce) {
    constexpr size_t PIPE_AND_SLACK = 1 << 20;  // a pipe holds 64 KiB
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        SimProcess p = tracing_a_long_wait();
        ASSERT_EQ(p.discard_output(100'000), 100'000u) << p.err();
        p.signal(sig);
        const size_t after = p.discard_output(SIZE_MAX, 30s);
        EXPECT_LT(after, PIPE_AND_SLACK);
        EXPECT_EQ(p.wait(30s), 0) << "hang guard; stderr: " << p.err();
        EXPECT_EQ(p.err(), "");
    }
}

}  // namespace
