// Scripted runs: keystrokes from a file or standard input, the firmware's
// bytes on standard output exactly as sent, and how the firmware's end maps
// to the exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "dialogue.hpp"
#include "files.hpp"
#include "sim_process.hpp"

using namespace cli_test;

namespace {

size_t count_lines_with(const std::string& text, std::initializer_list<const char*> words) {
    size_t n = 0;
    for (const std::string& l : lines(text)) {
        bool all = true;
        for (const char* w : words) all = all && l.find(w) != std::string::npos;
        n += all;
    }
    return n;
}

// Every byte value the echo firmware can take, the quit key of the terminal
// mode and NUL included: a script is data, never a command.
const std::string BINARY_INPUT = std::string("ab\0\xff\x1d\r\n", 7);

TEST(CliScript, EchoOutputIsExactlyWhatLeftTxdata) {
    TempDir dir;
    const std::string file = dir.write("keys", BINARY_INPUT);
    const std::string echo = image("echo");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_bytes;
    };
    const Case cases[] = {
        {"standard input, not a terminal", {"--until-idle", echo}, BINARY_INPUT},
        {"--input -", {"--input", "-", "--until-idle", echo}, BINARY_INPUT},
        {"--input FILE", {"--input", file, "--until-idle", echo}, ""},
        {"--input FILE --line-rate", {"--input", file, "--until-idle", "--line-rate", echo}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run_sim(c.args, c.stdin_bytes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Hi\r\n" + BINARY_INPUT);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliScript, LineRateLosesWhatTheReceiverCannotHold) {
    // cli_slow computes for 100 frames' time before it reads: paced input
    // waits for it, input at line rate fills the receiver (2 bytes and the
    // shift register) and the rest is lost.
    TempDir dir;
    const std::string file = dir.write("keys", std::string("0123456789"));
    const Result paced = run_sim({"--input", file, "--until-idle", image("cli_slow")});
    EXPECT_EQ(paced.status, 0) << paced.err;
    EXPECT_EQ(paced.out, "S0123456789");
    EXPECT_EQ(paced.err, "");

    const Result fast = run_sim({"--input", file, "--until-idle", "--line-rate", image("cli_slow")});
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(fast.out, "S012");
    EXPECT_EQ(count_lines_with(fast.err, {"efr32sim: ", "USART0 receive overflow: "}), 7u) << fast.err;
    EXPECT_EQ(count_lines_with(fast.err, {"efr32sim: USART0: 7 bytes from the terminal lost to receive overflows in all"}),
              1u) << fast.err;
}

TEST(CliScript, HowTheFirmwareEndsGivesTheExitStatus) {
    TempDir dir;
    Bytes bad_reset = read_file(image("echo"));
    const size_t vectors = get32(bad_reset, first_load_header(bad_reset) + P_OFFSET);
    put32(bad_reset, vectors + 4, get32(bad_reset, vectors + 4) & ~1u);  // reset vector without the Thumb bit
    const std::string lockup = dir.write("lockup.elf", bad_reset);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        const char* err;  // in the last line of standard error
    };
    const Case cases[] = {
        {"undefined instruction", {image("cli_fault")}, 3, "F", "core halted in Default_Handler"},
        {"lockup at reset", {lockup}, 3, "", "locks up"},
        {"no LFXO", {"--no-lfxo", image("cli_lfxo")}, 3, "", "no LFXO crystal"},
        {"LFXO after 1000 reads", {"--lfxo-reads", "1000", image("cli_lfxo")}, 0, "Lok", nullptr},
        {"budget spent", {"--budget", "5000", image("cli_slow")}, 4, "", "budget of 5000 instructions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--until-idle"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run_sim(args, "ok");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            ASSERT_FALSE(lines(r.err).empty());
            EXPECT_NE(lines(r.err).back().find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(count_lines_with(r.err, {"efr32sim: "}), lines(r.err).size()) << r.err;
        }
    }
}

TEST(CliScript, TraceWritesOneLinePerDeviceAccess) {
    TempDir dir;
    const std::string trace = dir.file("trace.txt");
    const Result r = run_sim({"--trace", trace, "--lfxo-reads", "5", "--until-idle", image("cli_lfxo")}, "ab");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Lab");
    const std::string text = read_text(trace);
    EXPECT_EQ(count_lines_with(text, {"CMU_STATUS", "read"}), 5u) << text;
    EXPECT_EQ(count_lines_with(text, {"CMU_OSCENCMD", "write", "0x00000100"}), 1u) << text;
    EXPECT_EQ(count_lines_with(text, {"USART0_TXDATA", "write"}), 3u) << text;
    EXPECT_EQ(count_lines_with(text, {"USART0_RXDATA", "read"}), 2u) << text;
    EXPECT_EQ(count_lines_with(text, {"pc=0x"}), lines(text).size());
}

// "-" is standard output, as for --input it is standard input: the trace's
// lines and the firmware's bytes in the order they happened.
TEST(CliScript, TraceToStandardOutputInterleavesWithTheFirmwaresBytes) {
    const Result r = run_sim({"--trace", "-", "--until-idle", image("cli_lfxo")}, "a");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* sent : {"L", "a"}) {
        SCOPED_TRACE(sent);
        const std::string store = std::string("USART0_TXDATA      write  8  0x000000") + (sent[0] == 'L' ? "4C" : "61");
        const size_t line = r.out.find(store);
        ASSERT_NE(line, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.find('\n', line) + 1, 2), std::string(sent) + " ") << r.out;
    }
    EXPECT_EQ(r.err, "");
}

TEST(CliScript, WithoutUntilIdleTheBoardRunsOnUntilASignal) {
    struct Case {
        int sig;
        bool input_open;  // still open: the wait is in poll(2) on it; closed: the input has ended
    };
    for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(strsignal(c.sig));
        SimProcess p({image("echo")});
        p.write("ab");
        if (!c.input_open) p.close_input();
        ASSERT_TRUE(p.read_until("Hi\r\nab")) << p.out();
        EXPECT_EQ(p.wait(300ms), TIMED_OUT);
        p.signal(c.sig);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_EQ(p.out(), "Hi\r\nab");
        EXPECT_EQ(p.err(), "");
    }
}

TEST(CliScript, CalculatorDialogue) {
    if (!std::filesystem::exists(CALCULATOR_ELF)) GTEST_SKIP() << CALCULATOR_ELF << " is not built";
    const Result r = run_sim({"--until-idle", "--input", "-", CALCULATOR_ELF}, "12\r18\r");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prompt1{test_dialogue::PROMPT1};
    EXPECT_EQ(r.out, prompt1 + test_dialogue::rest_of_cycle("12", "18", "6") + prompt1);
    EXPECT_EQ(r.err, "");
}

// A shell may start efr32sim with a standard stream closed: the descriptors it
// opens itself (the signal pipe) must not take that stream's place.
TEST(CliScript, AClosedStandardStreamIsAnEmptyInputOrAFailedOutput) {
    struct Case {
        const char* redirect;
        int status;
        const char* out;
        const char* err;  // a part of it
    };
    for (const Case c : {Case{"<&-", 0, "Hi\r\n", ""},
                         Case{">&-", 1, "", "efr32sim: standard output: cannot write the firmware's output"},
                         Case{"2>&-", 0, "Hi\r\n", ""}}) {
        SCOPED_TRACE(c.redirect);
        const std::string script = std::string("exec \"$0\" --until-idle \"$1\" ") + c.redirect;
        test_process::ChildProcess p({"/bin/sh", "-c", script, EFR32SIM, image("echo")});
        EXPECT_EQ(p.wait(5s), c.status) << p.err();
        EXPECT_EQ(p.out(), c.out);
        EXPECT_NE(p.err().find(c.err), std::string::npos) << p.err();
    }
}

}  // namespace
