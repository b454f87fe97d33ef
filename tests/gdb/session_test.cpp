// gdb-multiarch --batch against efr32sim --gdb running the calculator image,
// as a developer would debug the board: breakpoints, arguments and results,
// single steps, the vector table, a watchpoint, Ctrl-C while the firmware
// waits for a key, a backtrace through a fault, detaching and attaching again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

using namespace test_process;
using namespace std::chrono_literals;

namespace {

const std::optional<std::string>& gdb_program() {
    static const std::optional<std::string> path = find_program("gdb-multiarch");
    return path;
}

#define NEED_GDB_AND_CALCULATOR()                                                                    \
    do {                                                                                             \
        if (!gdb_program()) GTEST_SKIP() << "gdb-multiarch is not installed (make test installs it)"; \
        if (::access(CALCULATOR_ELF, R_OK) != 0) GTEST_SKIP() << CALCULATOR_ELF " is not built";      \
    } while (0)

// efr32sim with its GDB server on a free port, running in the background.
class Board {
public:
    explicit Board(std::vector<std::string> options) : sim_(argv(std::move(options))) {
        const bool up = sim_.read_err_until(" (gdb-multiarch", 10s);
        EXPECT_TRUE(up) << sim_.err();
        const size_t at = sim_.err().find("GDB server on 127.0.0.1:");
        if (at != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(sim_.err().substr(at + 24)));
        EXPECT_NE(port_, 0) << sim_.err();
    }
    uint16_t port() const { return port_; }
    ChildProcess& process() { return sim_; }

    // A gdb-multiarch --batch session: target remote, the commands, then its end.
    std::string gdb(const std::vector<std::string>& commands) {
        ChildProcess gdb(gdb_args(commands), {.merge_stderr = true});
        EXPECT_EQ(gdb.wait(60s), 0) << gdb.out();
        return gdb.out();
    }
    std::vector<std::string> gdb_args(const std::vector<std::string>& commands) const {
        std::vector<std::string> a = {*gdb_program(), "--batch", "-nx", "-ex", "set pagination off", "-ex",
                                      "target remote 127.0.0.1:" + std::to_string(port_)};
        for (const std::string& c : commands) a.insert(a.end(), {"-ex", c});
        a.push_back(CALCULATOR_ELF);
        return a;
    }

private:
    static std::vector<std::string> argv(std::vector<std::string> options) {
        std::vector<std::string> a = {EFR32SIM, "--gdb=0"};
        a.insert(a.end(), options.begin(), options.end());
        a.push_back(CALCULATOR_ELF);
        return a;
    }
    ChildProcess sim_;
    uint16_t port_ = 0;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line of GDB's output that starts with `start` ("#2  "), or "".
std::string line_starting(const std::string& text, const std::string& start) {
    const size_t at = text.find("\n" + start);
    if (at == std::string::npos) return {};
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The hex value of a register in "info registers" output: "0x12".
std::string register_value(const std::string& text, const std::string& name) {
    const std::string line = line_starting(text, name + " ");
    const size_t at = line.find("0x");
    return at == std::string::npos ? "" : line.substr(at, line.find(' ', at) - at);
}

// The address that a line of "x/2i" or "p/x" output gives after `marker`.
uint32_t address_after(const std::string& text, const std::string& marker, size_t nth = 0) {
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i) {
        at = text.find(marker, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return 0;
    }
    return static_cast<uint32_t>(std::stoul(text.substr(at + marker.size()), nullptr, 16));
}

TEST(CalculatorUnderGdb, StopsAtBreakpointsShowsArgumentsAndResultAndStepsOneInstruction) {
    NEED_GDB_AND_CALCULATOR();
    TempFile input("12\r18\r");
    Board board({"--gdb-exit", "--input", input.path()});
    const std::string out = board.gdb({"break main", "continue", "break GCD", "continue", "info registers r0 r1",
                                       "delete 2", "finish", "x/2i $pc", "stepi", "p/x $pc", "x/67wx 0", "detach"});
    EXPECT_TRUE(contains(out, "Breakpoint 1, main ()")) << out;
    EXPECT_TRUE(contains(out, "Breakpoint 2, GCD (")) << out;
    // For 12 and 18 the firmware asks for GCD(18, 12).
    EXPECT_EQ(register_value(out, "r0"), "0x12") << out;
    EXPECT_EQ(register_value(out, "r1"), "0xc") << out;
    EXPECT_TRUE(contains(out, "Value returned is $1 = 6")) << out;
    // stepi lands on the instruction after the one it executed.
    const uint32_t next = address_after(out, "\n   0x");
    EXPECT_NE(next, 0u) << out;
    EXPECT_EQ(address_after(out, "$2 = 0x"), next) << out;
    // The vector table: 67 words from 0, the first the initial stack pointer.
    const std::string first = line_starting(out, "0x0 <");
    EXPECT_EQ(first.substr(first.find(":\t") + 2, 10), "0x20002000") << out;
    const std::string table = out.substr(out.find("\n0x0 <"));
    size_t words = 0;
    for (size_t at = table.find("\t0x"); at != std::string::npos; at = table.find("\t0x", at + 1)) ++words;
    EXPECT_EQ(words, 67u) << out;
    EXPECT_EQ(board.process().wait(10s), 0) << "--gdb-exit ends with GDB's detach\n" << board.process().err();
}

// The System Control Space reads as the core's registers, and a debugger's
// read changes nothing: CPUID, and ICSR's view of the exception state.
TEST(CalculatorUnderGdb, ReadsTheSystemControlSpaceWithoutSideEffects) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    const std::string out = board.gdb({"x/wx 0xE000ED00", "x/wx 0xE000ED04", "info mem", "kill"});
    EXPECT_TRUE(contains(out, "0xe000ed00:\t0x410fc241")) << out;  // CPUID: Cortex-M4 r0p1
    EXPECT_TRUE(contains(out, "0xe000ed04:\t0x00000000")) << out;  // ICSR: thread mode, nothing pending
    EXPECT_TRUE(contains(out, "0xe000e000 0xe000f000 rw nocache")) << out;
}

TEST(CalculatorUnderGdb, WatchpointOnAStackSlotStopsRightAfterTheWrite) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    // main saves lr (0xffffffff out of reset) in the slot just below the initial stack pointer.
    const std::string out = board.gdb({"break main", "continue", "x/2i main", "watch -l *(unsigned *)($sp - 4)",
                                       "continue", "p/x $pc", "bt", "kill"});
    EXPECT_TRUE(contains(out, "Hardware watchpoint 2: -location")) << out;
    EXPECT_TRUE(contains(out, "Old value = 0\nNew value = 4294967295\n")) << out;
    const uint32_t after_push = address_after(out, "\n   0x");
    EXPECT_NE(after_push, 0u) << out;
    EXPECT_EQ(address_after(out, "$1 = 0x"), after_push) << out;
    EXPECT_TRUE(contains(line_starting(out, "#0  0x"), " in main ()")) << out;
    EXPECT_EQ(board.process().wait(10s), 0) << board.process().err();
}

TEST(CalculatorUnderGdb, CtrlCStopsAFirmwareThatWaitsForAKey) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit", "--pty"});  // a live console that nobody types into
    ChildProcess gdb(board.gdb_args({"continue", "bt", "detach"}), {.merge_stderr = true});
    ASSERT_TRUE(board.process().read_err_until("GDB attached from", 20s)) << board.process().err();
    std::this_thread::sleep_for(500ms);  // continued: prompt sent, waiting on the console
    const double cpu = board.process().cpu_seconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(board.process().cpu_seconds() - cpu, 0.1) << "efr32sim spins while the firmware waits";
    gdb.signal(SIGINT);  // what Ctrl-C in gdb does
    EXPECT_EQ(gdb.wait(30s), 0) << gdb.out();
    EXPECT_TRUE(contains(gdb.out(), "Program received signal SIGINT")) << gdb.out();
    EXPECT_TRUE(contains(gdb.out(), " in main ()")) << gdb.out();
    EXPECT_EQ(board.process().wait(10s), 0) << board.process().err();
}

TEST(CalculatorUnderGdb, BacktraceGoesThroughTheExceptionFrameOfAFault) {
    NEED_GDB_AND_CALCULATOR();
    TempFile input("12\r18\r");
    Board board({"--gdb-exit", "--input", input.path()});
    const std::string out =
        board.gdb({"break GCD", "continue", "monitor fault", "continue", "bt", "info registers lr", "kill"});
    EXPECT_TRUE(contains(out, "efr32sim: HardFault at 0x")) << out;
    EXPECT_TRUE(contains(out, " (GCD): bus fault (injected)")) << out;
    EXPECT_TRUE(contains(out, "Program received signal SIGSEGV")) << out;
    EXPECT_TRUE(contains(line_starting(out, "#0  "), "Default_Handler")) << out;
    EXPECT_TRUE(contains(line_starting(out, "#1  "), "<signal handler called>")) << out;
    EXPECT_TRUE(contains(line_starting(out, "#2  "), "GCD (")) << out;
    EXPECT_TRUE(contains(line_starting(out, "#3  "), " in main ()")) << out;
    EXPECT_EQ(register_value(out, "lr"), "0xfffffff9") << out;
}

TEST(CalculatorUnderGdb, DetachLeavesTheFirmwareRunningAndGdbCanAttachAgain) {
    NEED_GDB_AND_CALCULATOR();
    TempFile input("12\r18\r");
    Board board({"--input", input.path()});
    board.gdb({"break GCD", "continue", "detach"});
    // The dialogue goes on without GDB, then the firmware waits for the next number.
    EXPECT_TRUE(board.process().read_until("GCD = 6\r\n", 10s)) << board.process().out();
    EXPECT_EQ(board.process().wait(200ms), TIMED_OUT) << "efr32sim ended when GDB left";
    const std::string out = board.gdb({"bt", "kill"});
    EXPECT_TRUE(contains(out, " in main ()")) << out;
    EXPECT_EQ(board.process().wait(10s), 0) << board.process().err();
}

TEST(CalculatorUnderGdb, ShowsTheSystemRegistersAndTheMemoryMap) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    const std::string out = board.gdb({"info registers msp psp primask basepri faultmask control", "info mem", "kill"});
    EXPECT_EQ(register_value(out, "msp"), "0x20002000") << out;
    for (const char* r : {"psp", "primask", "basepri", "faultmask", "control"})
        EXPECT_EQ(register_value(out, r), "0x0") << r << "\n" << out;
    EXPECT_TRUE(contains(out, "0x00000000 0x00100000 flash blocksize 0x800 nocache")) << out;
    EXPECT_TRUE(contains(out, "0x20000000 0x20040000 rw nocache")) << out;
    EXPECT_TRUE(contains(out, "0xe0001000 0xe0002000 rw nocache")) << out;  // DWT
    EXPECT_TRUE(contains(out, "0xe000e000 0xe000f000 rw nocache")) << out;  // the System Control Space
}

TEST(CalculatorUnderGdb, ShowsAndSetsTheFpuRegistersAsSinglesAndDoubles) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    // Set, then read again from the board: s1 is the high half of d0, d2 is s4 and s5.
    const std::string out = board.gdb({"set $s1 = 1.5", "set $d2 = 2.25", "set $fpscr = 0x03000000",
                                       "maintenance flush register-cache", "p $s1", "p $d0", "p $s5", "p $d2",
                                       "p/x $fpscr", "info registers float", "kill"});
    EXPECT_TRUE(contains(out, "$1 = 1.5\n$2 = 0.125\n$3 = 2.03125\n$4 = 2.25\n$5 = 0x3000000\n")) << out;
    EXPECT_TRUE(contains(line_starting(out, "d2 "), "(raw 0x4002000000000000)")) << out;
    EXPECT_TRUE(contains(line_starting(out, "s1 "), "(raw 0x3fc00000)")) << out;
    EXPECT_EQ(register_value(out, "fpscr"), "0x3000000") << out;
    EXPECT_TRUE(contains(line_starting(out, "s31 "), "(raw 0x00000000)")) << out;
}

// Code in RAM, two bkpts: a continue stops at the first, and at it again until
// GDB moves PC past it; a step stays on it. The board takes no fault.
TEST(CalculatorUnderGdb, ABkptStopsGdbWithSigtrapAtTheBkptUntilPcMovesPastIt) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    const std::string out = board.gdb({"set {unsigned short[2]}0x20000000 = {0xbe07, 0xbe08}", "set $pc = 0x20000000",
                                       "continue", "p/x $pc", "continue", "p/x $pc", "stepi", "p/x $pc",
                                       "set $pc = $pc + 2", "continue", "x/i $pc", "kill"});
    size_t traps = 0;
    for (size_t at = out.find("Program received signal SIGTRAP"); at != std::string::npos;
         at = out.find("Program received signal SIGTRAP", at + 1))
        ++traps;
    EXPECT_EQ(traps, 3u) << out;
    EXPECT_TRUE(contains(out, "$1 = 0x20000000\n")) << out;
    EXPECT_TRUE(contains(out, "$2 = 0x20000000\n")) << out;
    EXPECT_TRUE(contains(out, "$3 = 0x20000000\n")) << out;
    EXPECT_TRUE(contains(out, "=> 0x20000002:\tbkpt\t0x0008")) << out;
    EXPECT_FALSE(contains(out, "HardFault")) << out;
    EXPECT_EQ(board.process().wait(10s), 0) << board.process().err();
    EXPECT_FALSE(contains(board.process().err(), "HardFault")) << board.process().err();
}

TEST(CalculatorUnderGdb, MonitorResetPutsEveryCoreRegisterWhereTheCoresResetPutsIt) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    const std::string all = "info registers r0 r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11 r12 sp lr xpsr msp psp primask "
                            "basepri faultmask control fpscr";
    // Unprivileged thread code on PSP first: the debugger reaches every register all the same.
    std::vector<std::string> commands = {"set $psp = 0x20001000", "set $control = 3"};
    for (int r = 0; r <= 12; ++r) commands.push_back("set $r" + std::to_string(r) + " = " + std::to_string(100 + r));
    for (const char* c : {"set $primask = 1", "set $basepri = 0xe0", "set $faultmask = 1", "set $lr = 0x1234",
                          "set $fpscr = 0xf0000000", "set $s3 = 1.5", "maintenance flush register-cache"})
        commands.push_back(c);
    commands.insert(commands.end(), {all, "p $s3", "monitor reset", "maintenance flush register-cache", all, "p $s3", "kill"});
    const std::string out = board.gdb(commands);
    const size_t reset = out.find("Board reset: ");
    ASSERT_NE(reset, std::string::npos) << out;
    const std::string before = out.substr(0, reset), after = out.substr(reset);
    const std::pair<const char*, const char*> set[] = {
        {"r0", "0x64"},    {"r12", "0x70"},     {"sp", "0x20001000"}, {"psp", "0x20001000"},  {"msp", "0x20002000"},
        {"primask", "0x1"}, {"basepri", "0xe0"}, {"faultmask", "0x1"},  {"control", "0x3"},     {"fpscr", "0xf0000000"}};
    for (const auto& [r, v] : set) EXPECT_EQ(register_value(before, r), v) << r << "\n" << out;
    EXPECT_TRUE(contains(before, "= 1.5\n")) << out;
    const std::pair<const char*, const char*> reset_values[] = {
        {"r0", "0x0"},      {"r7", "0x0"},   {"r12", "0x0"},       {"sp", "0x20002000"}, {"msp", "0x20002000"},
        {"psp", "0x0"},     {"lr", "0xffffffff"}, {"xpsr", "0x1000000"}, {"primask", "0x0"},  {"basepri", "0x0"},
        {"faultmask", "0x0"}, {"control", "0x0"}, {"fpscr", "0x0"}};
    for (const auto& [r, v] : reset_values) EXPECT_EQ(register_value(after, r), v) << r << "\n" << out;
    EXPECT_TRUE(contains(after, "= 0\n")) << "s3\n" << out;
}

TEST(CalculatorUnderGdb, AWriteAcrossTheEndOfRamLandsBelowTheEdgeAndFailsAtItsStart) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    const std::string out =
        board.gdb({"set {unsigned[2]}0x2003fffc = {0x11223344, 0x55667788}", "x/1wx 0x2003fffc", "kill"});
    // GDB names the address it was asked to write, not the edge.
    EXPECT_TRUE(contains(out, "Cannot access memory at address 0x2003fffc")) << out;
    EXPECT_TRUE(contains(out, "0x2003fffc:\t0x11223344")) << out;
}

TEST(CalculatorUnderGdb, LoadProgramsFlashAsOnAProbe) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    // The reset handler's first instruction spoilt, then the image loaded again over it.
    const std::string out = board.gdb({"monitor undef", "x/1hx $pc", "load", "x/1hx $pc", "break main", "continue", "kill"});
    EXPECT_TRUE(contains(out, "is now udf (0xDE00)")) << out;
    EXPECT_TRUE(contains(out, "Loading section .text")) << out;
    EXPECT_TRUE(contains(out, "Start address 0x")) << out;
    const std::string before = line_starting(out, "0x");
    const std::string after = line_starting(out.substr(out.find("Transfer rate")), "0x");
    EXPECT_TRUE(contains(before, "0xde00")) << out;
    EXPECT_FALSE(contains(after, "0xde00")) << out;
    EXPECT_TRUE(contains(out, "Breakpoint 1, main ()")) << out;
}

TEST(CalculatorUnderGdb, AfterLoadingAnotherImageDiagnosticsNameItsSymbolsOnlyWhenGiven) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit"});
    const std::string echo = std::string(IMAGES_DIR) + "/echo.elf";
    const std::string out = board.gdb({"file " + echo, "load", "monitor reset", "monitor symbols /nonexistent.elf",
                                       "monitor symbols " + std::string(CALCULATOR_ELF), "monitor reset",
                                       "monitor symbols " + echo, "monitor reset", "kill"});
    EXPECT_TRUE(contains(out, "efr32sim: GDB wrote other code into flash: diagnostics name no symbols")) << out;
    // The calculator's table would name 0x42 __Vectors; echo's names it Reset_Handler.
    const size_t first = out.find("Board reset: ");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.substr(first, out.find(", SP", first) - first), "Board reset: core and devices; PC 0x00000042") << out;
    EXPECT_TRUE(contains(out, "/nonexistent.elf: cannot open")) << out;
    EXPECT_TRUE(contains(out, "its code is not what flash holds (first difference at 0x")) << out;
    EXPECT_TRUE(contains(out, "PC 0x00000042 (Reset_Handler)")) << out;
    EXPECT_EQ(out.find("(__Vectors)"), std::string::npos) << out;
}

TEST(CalculatorUnderGdb, StepiReturnsInTheReceiveWaitLoopAndInTheFaultHandler) {
    NEED_GDB_AND_CALCULATOR();
    Board board({"--gdb-exit", "--pty"});  // a live console that nobody types into
    std::vector<std::string> commands = {"break ReadChar", "continue", "delete"};
    for (int i = 0; i < 6; ++i) commands.push_back("stepi");
    commands.insert(commands.end(), {"p $pc", "monitor fault", "continue", "stepi", "stepi", "p/x $pc",
                                     "break *$pc", "continue", "p/x $pc", "kill"});
    const std::string out = board.gdb(commands);
    EXPECT_TRUE(contains(out, "Breakpoint 1, ")) << out;
    // Nobody types: six steps go round the wait loop and stay in ReadChar.
    EXPECT_TRUE(contains(line_starting(out, "$1 = "), "<ReadChar")) << out;
    EXPECT_TRUE(contains(out, "Program received signal SIGSEGV")) << out;
    // b . stepped stays where it is; a breakpoint on it is hit at once.
    const uint32_t trap = address_after(out, "$2 = 0x");
    EXPECT_TRUE(contains(out, "Breakpoint 2, Default_Handler ()")) << out;
    EXPECT_EQ(address_after(out, "$3 = 0x"), trap) << out;
}

TEST(CalculatorUnderGdb, GdbRunLetsTheFirmwareRunUntilGdbAttaches) {
    NEED_GDB_AND_CALCULATOR();
    TempFile input("12\r18\r");
    Board board({"--gdb-run", "--gdb-exit", "--input", input.path()});
    EXPECT_TRUE(board.process().read_until("GCD = 6\r\n", 10s)) << board.process().out();
    const std::string out = board.gdb({"bt", "kill"});
    // Stopped where it waits for the next number, not at reset.
    EXPECT_TRUE(contains(out, "ReadChar")) << out;
    EXPECT_TRUE(contains(out, " in main ()")) << out;
}

TEST(GdbServerOptions, APortInUseIsOneClearLineAndStatus2) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string port = std::to_string(ntohs(sa.sin_port));

    for (const std::string& option : {"--gdb=" + port, std::string("--gdb=http")}) {
        SCOPED_TRACE(option);
        ChildProcess sim({EFR32SIM, option, std::string(IMAGES_DIR) + "/echo.elf"});
        EXPECT_EQ(sim.wait(10s), 2);
        EXPECT_EQ(std::count(sim.err().begin(), sim.err().end(), '\n'), 1) << sim.err();
        EXPECT_EQ(sim.err().rfind("efr32sim: ", 0), 0u) << sim.err();
    }
    ChildProcess sim({EFR32SIM, "--gdb=" + port, std::string(IMAGES_DIR) + "/echo.elf"});
    sim.wait(10s);
    EXPECT_TRUE(contains(sim.err(), "127.0.0.1:" + port + ": Address already in use")) << sim.err();
    ::close(s);
}

}  // namespace
