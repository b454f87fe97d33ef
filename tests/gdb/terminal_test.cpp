// efr32sim --gdb started on a terminal (a pseudo-terminal the test holds):
// the terminal is raw from the start, so its keys are read at every moment,
// whether the core is held at reset, trapped, or stopped under GDB. Ctrl-]
// quits at any of them; other keys wait for USART0 as they would on the line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "rsp_client.hpp"

using namespace test_process;
using namespace std::chrono_literals;

namespace {

std::string image(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

// efr32sim with its GDB server on a free port, on a terminal of its own.
class TerminalBoard {
public:
    explicit TerminalBoard(std::vector<std::string> options, const char* elf)
        : sim_(ChildProcess::on_terminal(argv(std::move(options), elf))) {
        EXPECT_TRUE(sim_.read_until("quits\r\n", 10s)) << sim_.out();
        const size_t at = sim_.out().find("GDB server on 127.0.0.1:");
        if (at != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(sim_.out().substr(at + 24)));
        EXPECT_NE(port_, 0) << sim_.out();
    }
    ChildProcess& process() { return sim_; }
    std::unique_ptr<gdb_test::RspClient> attach() { return std::make_unique<gdb_test::RspClient>(port_); }

private:
    static std::vector<std::string> argv(std::vector<std::string> options, const char* elf) {
        std::vector<std::string> a = {EFR32SIM, "--gdb=0"};
        a.insert(a.end(), options.begin(), options.end());
        a.push_back(image(elf));
        return a;
    }
    ChildProcess sim_;
    uint16_t port_ = 0;
};

TEST(GdbOnATerminal, CtrlRightBracketQuitsWhereverTheCoreIs) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* elf;
        std::function<std::unique_ptr<gdb_test::RspClient>(TerminalBoard&)> before;
    };
    const Case cases[] = {
        {"held at reset, no GDB yet", {}, "echo", [](TerminalBoard&) { return nullptr; }},
        {"--gdb-run, the firmware trapped",
         {"--gdb-run"},
         "cli_fault",
         [](TerminalBoard& b) {
             EXPECT_TRUE(b.process().read_until("core halted in Default_Handler\r\n")) << b.process().out();
             return nullptr;
         }},
        {"stopped under GDB",
         {},
         "echo",
         [](TerminalBoard& b) {
             auto gdb = b.attach();
             EXPECT_EQ(gdb->request("?"), "T05thread:1;");
             return gdb;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalBoard board(c.options, c.elf);
        const auto gdb = c.before(board);
        board.process().write("\x1d");
        EXPECT_EQ(board.process().wait(5s), 0) << board.process().out();
    }
}

TEST(GdbOnATerminal, KeysTypedWhileTheCoreIsHeldReachTheFirmwareWhenItRuns) {
    TerminalBoard board({}, "echo");
    board.process().write("ab");
    auto gdb = board.attach();
    EXPECT_EQ(gdb->request("?"), "T05thread:1;");
    board.process().write("c");  // typed while GDB has the core stopped
    gdb->send_packet("c");
    EXPECT_TRUE(board.process().read_until("Hi\r\nabc", 5s)) << board.process().out();
    gdb->send_raw("\x03");
    EXPECT_EQ(gdb->reply().substr(0, 3), "T02");
    board.process().write("\x1d");
    EXPECT_EQ(board.process().wait(5s), 0) << board.process().out();
}

}  // namespace
