// The live consoles: USART0 on a pseudo-terminal, and on the terminal
// efr32sim was started in; both wait for keys without spinning the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

#include "sim_process.hpp"

using namespace cli_test;

namespace {

// Share of one core the child uses over `span` of waiting.
double cpu_share_while_idle(const SimProcess& p, Millis span = 1000ms) {
    const double before = p.cpu_seconds();
    std::this_thread::sleep_for(span);
    return (p.cpu_seconds() - before) / std::chrono::duration<double>(span).count();
}

constexpr double IDLE_CPU_LIMIT = 0.10;

const char* const HELD = "; the board is held at reset until a terminal opens it\n";

// "USART0 on /dev/pts/7 (picocom -b 115200 /dev/pts/7); the board is held ..." → "/dev/pts/7"
std::string pty_path(SimProcess& p) {
    if (!p.read_until("\n")) return {};
    const std::string prefix = "USART0 on ";
    const size_t end = p.out().find(" (");
    if (p.out().rfind(prefix, 0) != 0 || end == std::string::npos) return {};
    const std::string path = p.out().substr(prefix.size(), end - prefix.size());
    EXPECT_EQ(p.out(), prefix + path + " (picocom -b 115200 " + path + ")" + HELD);
    return path;
}

class Peer {
public:
    explicit Peer(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void type(std::string_view s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    bool expect(std::string_view text) { return read_fd_until(fd_, seen_, text); }
    const std::string& seen() const { return seen_; }

private:
    int fd_;
    std::string seen_;
};

TEST(CliPty, BytesRoundTripAndAPeerCanDetachAndAttachAgain) {
    SimProcess sim({"--pty", image("echo")});
    const std::string path = pty_path(sim);
    ASSERT_FALSE(path.empty()) << sim.out() << sim.err();

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());

    {
        Peer picocom(path);
        ASSERT_TRUE(picocom.open());
        ASSERT_TRUE(picocom.expect("Hi\r\n")) << picocom.seen();
        picocom.type(std::string("ab\r\0\x1d", 5));
        ASSERT_TRUE(picocom.expect(std::string("Hi\r\nab\r\0\x1d", 9))) << picocom.seen();
    }
    // Nobody attached: the line is quiet, no hang-up reported over and over.
    EXPECT_LT(cpu_share_while_idle(sim), IDLE_CPU_LIMIT);
    {
        Peer again(path);
        ASSERT_TRUE(again.open());
        again.type("cd");
        ASSERT_TRUE(again.expect("cd")) << again.seen();
        EXPECT_EQ(again.seen(), "cd");
    }
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    EXPECT_EQ(sim.err(), "");
    // Tests in parallel may be handed the freed number at once: only the same
    // node (made at the same moment) would be this pty outliving efr32sim.
    struct stat after {};
    const bool same_node = ::stat(path.c_str(), &after) == 0 && after.st_ctim.tv_sec == st.st_ctim.tv_sec &&
                           after.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    EXPECT_FALSE(same_node) << "the pty outlived efr32sim";
}

// A terminal program flushes the line as it opens it: a prompt sent before
// then would be lost, so the firmware starts only once a terminal is there.
TEST(CliPty, TheBoardIsHeldAtResetUntilATerminalFirstOpensThePty) {
    {
        SimProcess sim({"--pty", "--stats", image("echo")});
        ASSERT_FALSE(pty_path(sim).empty()) << sim.err();
        std::this_thread::sleep_for(300ms);
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.wait(), 0) << sim.err();
        EXPECT_EQ(sim.err().rfind("efr32sim: 0 instructions, 0 cycles", 0), 0u) << sim.err();
    }
    SimProcess sim({"--pty", image("echo")});
    const std::string path = pty_path(sim);
    ASSERT_FALSE(path.empty()) << sim.err();
    std::this_thread::sleep_for(300ms);
    Peer picocom(path);
    ASSERT_TRUE(picocom.open());
    ASSERT_EQ(::tcflush(picocom.fd(), TCIOFLUSH), 0);
    EXPECT_TRUE(picocom.expect("Hi\r\n")) << picocom.seen();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
}

TEST(CliPty, SigintEndsCleanly) {
    SimProcess sim({"--pty", image("echo")});
    ASSERT_FALSE(pty_path(sim).empty()) << sim.err();
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
}

TEST(CliScript, WaitingForAKeyOnAnOpenPipeDoesNotSpin) {
    SimProcess sim({image("echo")});
    ASSERT_TRUE(sim.read_until("Hi\r\n"));
    EXPECT_LT(cpu_share_while_idle(sim), IDLE_CPU_LIMIT);
    sim.write("x");
    ASSERT_TRUE(sim.read_until("Hi\r\nx"));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
}

// A firmware that never stops sending, streamed to standard output: the
// simulator holds none of it, so its memory stays flat however much goes by.
TEST(CliScript, EndlessOutputStreamsInConstantMemory) {
    constexpr size_t MIB = 1 << 20;
    SimProcess sim({image("cli_chatty")});
    ASSERT_EQ(sim.discard_output(1 * MIB), 1 * MIB) << sim.err();
    const long before = sim.resident_kib();
    // 8 MiB is some 700 s of line time: a few seconds of a plain build, far
    // more under the sanitizers on a busy machine. The limit guards a hang only.
    ASSERT_EQ(sim.discard_output(8 * MIB, 120s), 8 * MIB) << sim.err();
    const long after = sim.resident_kib();
    EXPECT_LT(after - before, 1024) << before << " KiB after 1 MiB sent, " << after << " KiB after 9 MiB";
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(CliTerminal, KeysGoToTheFirmwareAsTypedAndCtrlRightBracketQuits) {
    SimProcess sim = SimProcess::on_terminal({image("echo")});
    ASSERT_TRUE(sim.read_until("Hi\r\n")) << sim.out();
    EXPECT_NE(sim.out().find("Ctrl-] quits\r\n"), std::string::npos) << sim.out();

    termios during{};
    ASSERT_EQ(::tcgetattr(sim.terminal(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);

    EXPECT_LT(cpu_share_while_idle(sim), IDLE_CPU_LIMIT);

    // Enter arrives as CR and comes back as CR: neither the terminal nor efr32sim translates.
    sim.write("ab\r\x03");
    ASSERT_TRUE(sim.read_until("Hi\r\nab\r\x03")) << sim.out();
    sim.write("\x1d" "cd");
    EXPECT_EQ(sim.wait(), 0) << sim.out();
    EXPECT_EQ(sim.out().substr(sim.out().find("Hi\r\n")), "Hi\r\nab\r\x03");

    termios after{};
    ASSERT_EQ(::tcgetattr(sim.terminal(), &after), 0);
    EXPECT_TRUE(same_modes(after, sim.initial_termios()));
}

TEST(CliTerminal, IsRestoredOnEveryWayOut) {
    struct Case {
        const char* name;
        const char* image;
        std::function<void(SimProcess&)> end;
        int status;
    };
    const Case cases[] = {
        {"SIGTERM", "echo", [](SimProcess& p) { p.signal(SIGTERM); }, 0},
        {"SIGHUP", "echo", [](SimProcess& p) { p.signal(SIGHUP); }, 0},
        {"SIGINT", "echo", [](SimProcess& p) { p.signal(SIGINT); }, 0},
        {"SIGQUIT", "echo", [](SimProcess& p) { p.signal(SIGQUIT); }, -SIGQUIT},
        {"SIGUSR1", "echo", [](SimProcess& p) { p.signal(SIGUSR1); }, -SIGUSR1},
        {"SIGALRM", "echo", [](SimProcess& p) { p.signal(SIGALRM); }, -SIGALRM},
        {"firmware fault", "cli_fault", [](SimProcess&) {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim = SimProcess::on_terminal({image(c.image)});
        ASSERT_TRUE(sim.read_until("quits\r\n")) << sim.out();
        c.end(sim);
        EXPECT_EQ(sim.wait(), c.status) << sim.out();
        termios after{};
        ASSERT_EQ(::tcgetattr(sim.terminal(), &after), 0);
        EXPECT_TRUE(same_modes(after, sim.initial_termios()));
        if (c.status == 3) {
            EXPECT_NE(sim.out().find("Default_Handler\r\n"), std::string::npos) << sim.out();
        }
    }
}

}  // namespace
