// The GDB server at the protocol level, with a socket client standing in for
// GDB: framing, checksums and acknowledgements, malformed input, unknown
// packets, registers and memory as the target description has them,
// breakpoints, interrupts of a running or waiting core, and how sessions end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "efr32sim/gdb/gdb_server.hpp"
#include "rsp_client.hpp"
#include "efr32sim/board/simulator.hpp"

using namespace efr32;
using namespace gdb_test;

namespace {

std::string image(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

// Registers and memory travel as hex in target byte order, low byte first: 0x20002000 becomes
// "00200020".
std::string le32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

// Counts the CPU time of the whole process, so the server's thread is included while the test's
// own thread sleeps in next().
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Keystrokes from a pipe the test writes to: a live console with a descriptor.
class PipeConsole final : public HostInput {
public:
    PipeConsole() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~PipeConsole() override {
        ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    int fd() const { return fds_[0]; }
    void type(std::string_view s) { ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Takes what is there without blocking, because poll() with a zero time-out is asked before
    // each read. False means end of input or a read error; bytes gathered earlier in the same call
    // stay in out.
    bool poll(std::string& out) override {
        pollfd p{fds_[0], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buf[64];
            const ssize_t n = ::read(fds_[0], buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Blocks until at least one byte comes. This object holds the write end open until its
    // destructor, so a quiet test does not look like end of input.
    bool wait(std::string& out) override {
        char buf[64];
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
        return true;
    }

private:
    int fds_[2] = {-1, -1};
};

// The server on its own thread, serving one client; it ends with the session.
class Server : public ::testing::Test {
protected:
    // The image and the console are in place before the thread starts, since serve() uses sim from
    // then on. Tests look at sim directly once a reply has come and the core is halted.
    void start(const char* name, PipeConsole* console = nullptr) {
        sim.load(image(name));
        server = std::make_unique<GdbServer>(sim, GdbOptions{"127.0.0.1", 0, true});
        if (console != nullptr) {
            sim.set_host_input(console);
            server->set_console(*console, console->fd());
        }
        server->listen();
        // Port 0 lets the system choose a free port, so listen() comes first and the client asks
        // port() afterwards.
        thread = std::thread([this] { end = server->serve(); });
        gdb = std::make_unique<RspClient>(server->port());
        // Announcing swbreak+ and hwbreak+ is what allows the server to name those reasons in its
        // stop replies, which later tests compare word for word.
        EXPECT_EQ(gdb->request("qSupported:swbreak+;hwbreak+").find("PacketSize="), 0u);
    }
    // For tests that end the session themselves. The join comes before end is read, because the
    // server's thread writes it; afterwards the thread is no longer joinable and TearDown has
    // nothing left to do.
    GdbServer::End ended() {
        thread.join();
        return end;
    }
    void TearDown() override {
        if (!thread.joinable()) return;
        gdb.reset();  // a closed connection ends the session (exit_on_detach)
        thread.join();
    }
    // "T05...": the signal number of a stop reply, or -1.
    static int stop_signal(const std::string& reply) {
        // The two digits are hex, so "T0b" gives 11. Any reply that is not a T packet gives -1.
        if (reply.size() < 3 || reply[0] != 'T') return -1;
        return std::stoi(reply.substr(1, 2), nullptr, 16);
    }
    // The number goes out in hex, so reg(28) sends "p1c". The loop starts from the last byte pair
    // because the low byte comes first: "00200020" gives 0x20002000. It fits the 32-bit registers
    // only; an error reply is too short for substr and throws, so tests that expect "E01" send the
    // request themselves.
    uint32_t reg(unsigned n) {
        char req[8];
        std::snprintf(req, sizeof req, "p%x", n);
        const std::string v = gdb->request(req);
        uint32_t x = 0;
        for (int i = 3; i >= 0; --i) x = x << 8 | static_cast<uint32_t>(std::stoul(v.substr(2 * i, 2), nullptr, 16));
        return x;
    }
    uint32_t pc() { return reg(15); }
    uint32_t symbol(const char* name) const { return *sim.image().address_of(name); }
    // The client's console text grows over the session, so the old length marks where this
    // command's output begins.
    std::string monitor(const std::string& command) {
        const size_t before = gdb->console().size();
        EXPECT_EQ(gdb->request("qRcmd," + hex_text(command)), "OK");
        return gdb->console().substr(before);
    }

    // Members are destroyed in reverse order, so the server goes before the console and the
    // simulator it was given. Keep these two first.
    Simulator sim;
    PipeConsole live_console;  // for the tests that give the server a live console; it outlives the session
    std::unique_ptr<GdbServer> server;
    std::thread thread;
    // Starts as a value that no test expects, so a test of the ending passes only if serve()
    // returned the right one.
    GdbServer::End end = GdbServer::End::Signal;
    std::unique_ptr<RspClient> gdb;
};

TEST_F(Server, AnswersTheHandshakeAndLeavesAcknowledgementsOutWhenAsked) {
    start("gdb_step");
    EXPECT_EQ(gdb->request("?"), "T05thread:1;");
    gdb->no_ack_mode();
    // Sent with send_packet() and read with next(), because a '+' that was still being sent would
    // turn up here ahead of the answer.
    gdb->send_packet("qAttached");
    EXPECT_EQ(gdb->next().value_or(""), frame("1")) << "no '+' in no-ack mode";
    EXPECT_EQ(gdb->request("qC"), "QC1");
    EXPECT_EQ(gdb->request("qfThreadInfo"), "m1");
    EXPECT_EQ(gdb->request("qsThreadInfo"), "l");
    EXPECT_EQ(gdb->request("qSymbol::"), "OK");
    EXPECT_EQ(gdb->request("vCont?"), "vCont;c;C;s;S");
    EXPECT_EQ(gdb->request("Hg0"), "OK");
}

TEST_F(Server, NaksMalformedInputAndCarriesOn) {
    start("gdb_step");
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case must bring exactly one '-'. In the third, the second '$' cuts off the m packet and
    // starts a new one, and 3f is the right checksum for "?".
    for (const Case& c : {Case{"a wrong checksum", "$g#00"}, Case{"a checksum that is not hex", "$m0,4#zz"},
                          Case{"a packet cut short", "$m0,4$?#3f"}, Case{"a packet too long", frame(std::string(20000, 'x'))}}) {
        SCOPED_TRACE(c.what);
        gdb->send_raw(c.bytes);
        EXPECT_EQ(gdb->next().value_or("<none>"), "-");
        if (std::string(c.what) == "a packet cut short") {  // the packet after the cut is taken
            EXPECT_EQ(gdb->next().value_or("<none>"), "+");
            EXPECT_EQ(gdb->reply(), "T05thread:1;");
        }
    }
    // Bytes outside a packet are dropped without a '-', which would otherwise come ahead of the
    // next answer. The word at address 0 is the initial stack pointer in the vector table.
    gdb->send_raw("garbage between packets\x7f");
    EXPECT_EQ(gdb->request("m0,4"), le32(0x20002000));
}

TEST_F(Server, SendsAReplyAgainWhenGdbNaksIt) {
    start("gdb_step");
    gdb->send_packet("qC");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    EXPECT_EQ(gdb->next().value_or(""), frame("QC1"));
    // The '-' asks for the last packet again. The server repeats it as it was, with no new '+',
    // since no new request has come.
    gdb->send_raw("-");
    EXPECT_EQ(gdb->next().value_or(""), frame("QC1"));
    gdb->send_raw("+");
    EXPECT_EQ(gdb->request("qAttached"), "1");
}

TEST_F(Server, AnswersWhatItDoesNotKnowWithAnEmptyPacket) {
    start("gdb_step");
    // An empty reply means "not supported" in this protocol, and GDB then falls back to something
    // else. vMustReplyEmpty is GDB's own probe for that, and the last entry is a packet with no
    // content.
    for (const char* p : {"qFooBar", "vFooBar", "j", "QBar", "!", "qTStatus", "vMustReplyEmpty", "Z9,0,0", "qOffsets", ""})
        EXPECT_EQ(gdb->request(p), "") << p;
    // The server knows qXfer:features but not this file, so it answers with an error; an empty
    // packet would deny the whole feature.
    EXPECT_EQ(gdb->request("qXfer:features:read:other.xml:0,100"), "E00");
}

TEST_F(Server, RegistersFollowTheMProfileTargetDescription) {
    start("gdb_step");
    // Read in small pieces, as GDB may: "m" means more follows, "l" the last.
    std::string xml;
    // The offset moves on by 0x40 each round, so an 'm' piece has to be full length for the text
    // to join up without gaps.
    for (uint32_t off = 0;; off += 0x40) {
        char req[64];
        std::snprintf(req, sizeof req, "qXfer:features:read:target.xml:%x,40", off);
        const std::string piece = gdb->request(req);
        // Checked before piece[0] and substr(1) are used. An empty reply would mean that the
        // server does not offer the description.
        ASSERT_FALSE(piece.empty());
        xml += piece.substr(1);
        if (piece[0] == 'l') break;
        ASSERT_EQ(piece[0], 'm');
    }
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos);
    EXPECT_NE(xml.find("</target>"), std::string::npos);
    // The system registers by their numbers: msp 26 (the stack out of reset), psp, primask, basepri, faultmask, control.
    for (const char* name : {"msp", "psp", "primask", "basepri", "faultmask", "control"})
        EXPECT_NE(xml.find("<reg name=\"" + std::string(name) + "\""), std::string::npos) << name;
    EXPECT_EQ(reg(26), 0x20002000u);
    // Register numbers in p and P are hex: 1c is 28, primask. The p31 below is 49, one past fpscr,
    // the last register.
    EXPECT_EQ(gdb->request("P1c=" + le32(1)), "OK");
    EXPECT_EQ(reg(28), 1u) << "primask";
    EXPECT_EQ(gdb->request("p31"), "E01");

    // The FPU: s0-s31 as d0-d15 (32-47, each the two singles, the low one first), and fpscr 48.
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.vfp\">\n<reg name=\"d0\" bitsize=\"64\" regnum=\"32\" "
                       "type=\"ieee_double\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<reg name=\"d15\" bitsize=\"64\" regnum=\"47\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<reg name=\"fpscr\" bitsize=\"32\" regnum=\"48\" type=\"int\" group=\"float\"/>"),
              std::string::npos) << xml;
    // 0x21 is 33, d1, which is the pair s2 and s3. The low single comes first, so the first word
    // lands in s2.
    const std::string d1 = le32(0x11111111) + le32(0x3FF80000);
    EXPECT_EQ(gdb->request("P21=" + d1), "OK");
    EXPECT_EQ(sim.reg(s_reg(2)), 0x11111111u);
    EXPECT_EQ(sim.reg(s_reg(3)), 0x3FF80000u);
    EXPECT_EQ(gdb->request("p21"), d1);
    EXPECT_EQ(gdb->request("P21=" + le32(1)), "E01") << "half a double";
    EXPECT_EQ(gdb->request("P30=" + le32(0x03000000)), "OK");
    EXPECT_EQ(reg(48), 0x03000000u);

    // g: every register of the description, in the order of their numbers.
    const std::string g = gdb->request("g");
    // That is 56 words of 8 digits, 448 in all.
    ASSERT_EQ(g.size(), (17u + 6 + 2 * 16 + 1) * 8);  // r0-r12, sp, lr, pc, xpsr; msp-control; d0-d15; fpscr
    EXPECT_EQ(g.substr(13 * 8, 8), le32(0x20002000));
    EXPECT_EQ(g.substr(15 * 8, 8), le32(symbol("Reset_Handler")));
    // Positions in g are packed while register numbers have a gap: xpsr is number 25 (hex 19) but
    // word 16, since 16 to 24 do not exist. The system registers follow from word 17, which puts
    // primask at word 19.
    EXPECT_EQ(g.substr(16 * 8, 8), gdb->request("p19"));
    EXPECT_EQ(g.substr(19 * 8, 8), le32(1)) << "primask";
    // The doubles start at word 23 and take two words each, so d1 is at words 25 and 26.
    EXPECT_EQ(g.substr((23 + 2) * 8, 16), d1);
    EXPECT_EQ(g.substr(g.size() - 8), le32(0x03000000)) << "fpscr";
    EXPECT_EQ(reg(0), 0u);
    EXPECT_EQ(gdb->request("p10"), "E01") << "register 16 is not in the description";

    EXPECT_EQ(gdb->request("P3=" + le32(0xCAFEF00D)), "OK");
    EXPECT_EQ(reg(3), 0xCAFEF00Du);
    // Changes r7 and fpscr, the last word, in an otherwise unchanged set, which shows that G uses
    // the same layout as g.
    std::string g2 = gdb->request("g");
    g2.replace(7 * 8, 8, le32(0x77));
    g2.replace(g2.size() - 8, 8, le32(0xF0000000));
    EXPECT_EQ(gdb->request("G" + g2), "OK");
    EXPECT_EQ(reg(7), 0x77u);
    EXPECT_EQ(reg(48), 0xF0000000u);
    // A shorter G is taken if it ends between two registers. 16 words end after pc, while 24 words
    // end in the middle of d0 and are refused.
    EXPECT_EQ(gdb->request("G" + g2.substr(0, 16 * 8)), "OK") << "r0-pc alone";
    EXPECT_EQ(gdb->request("G" + g2.substr(0, (23 + 1) * 8)), "E01") << "half of d0";
    EXPECT_EQ(gdb->request("G1234"), "E01");
}

TEST_F(Server, MemoryAccessTouchesNoDeviceAndLeavesNoTrace) {
    sim.set_tracing(true);
    start("echo");
    gdb->send_packet("c");  // it sets up USART0, says hello and waits for input
    EXPECT_EQ(gdb->next().value_or(""), "+");
    EXPECT_FALSE(gdb->next(200ms)) << "no stop while it waits";
    // The interrupt is a bare 0x03 byte outside any packet, and T02 reports it as SIGINT.
    gdb->send_raw("\x03");
    EXPECT_EQ(gdb->reply(), "T02thread:1;");
    // Baselines for the checks below: what the debugger reads or writes must add no trace entry
    // and must not move virtual time.
    const size_t traced = sim.trace().size();
    const std::string time = monitor("time");

    // Device registers read what the firmware set, without a device access.
    EXPECT_EQ(gdb->request("m400e40c0,4"), le32(0x10));   // CMU_HFPERCLKEN0: the USART0 clock
    EXPECT_EQ(gdb->request("m40010040,4"), le32(0x02));   // USART0_IF: TXBL
    // The second byte of the same register, so an access may be narrower than the register and
    // start inside it.
    EXPECT_EQ(gdb->request("m40010041,1"), "00");
    // 0x400 bytes make 0x800 hex digits. When the firmware reads RXDATA it takes a byte from the
    // receiver, which a debugger's look must not do.
    EXPECT_EQ(gdb->request("m40010000,400").size(), 0x800u);  // the whole block, RXDATA included
    EXPECT_EQ(sim.trace().size(), traced);
    EXPECT_EQ(monitor("time"), time) << "virtual time moved while the core was halted";

    EXPECT_EQ(gdb->request("m30000000,4"), "E01");
    // RAM ends at 0x20040000, so two of the four bytes exist. A read comes back short, and fails
    // only when nothing can be read.
    EXPECT_EQ(gdb->request("m2003fffe,4"), "0000") << "what can be read, up to the end of RAM";
    EXPECT_EQ(gdb->request("M20001000,4:11223344"), "OK");
    EXPECT_EQ(gdb->request("m20001000,4"), "11223344");
    // Binary data with the bytes that must be escaped: } # $ * and an interrupt byte.
    EXPECT_EQ(gdb->request("X20001000,5:}\x5d}\x03}\x04}\x0a\x03"), "OK");
    // '}' means that the next byte was XORed with 0x20: 5d gives 7d, 03 gives 23, 04 gives 24 and
    // 0a gives 2a. The last 03 is not escaped and counts as data, not as an interrupt, because it
    // is inside a packet. The length 5 counts decoded bytes.
    EXPECT_EQ(gdb->request("m20001000,5"), "7d23242a03");
    // GDB sends a write of no bytes to find out whether X is supported, so it has to succeed.
    EXPECT_EQ(gdb->request("X20001000,0:"), "OK");
    EXPECT_EQ(gdb->request("M20001000,4:1122"), "E01") << "fewer bytes than announced";
    EXPECT_EQ(gdb->request("M40010014,4:" + le32(0x948)), "OK");  // USART0_CLKDIV
    EXPECT_EQ(gdb->request("m40010014,4"), le32(0x948));
    EXPECT_EQ(gdb->request("M30000000,1:00"), "E01");
    EXPECT_EQ(sim.trace().size(), traced);

    // Flash takes writes as code, as a probe's loader does.
    const uint32_t put = symbol("put");
    // The bytes fe e7 are the halfword 0xE7FE in little-endian order, a branch to itself.
    char req[64];
    std::snprintf(req, sizeof req, "M%x,2:fee7", put);  // b .
    EXPECT_EQ(gdb->request(req), "OK");
    std::snprintf(req, sizeof req, "m%x,2", put);
    EXPECT_EQ(gdb->request(req), "fee7");
}

// As on a board: the bytes before the edge are written, the rest faults.
TEST_F(Server, AWriteAcrossTheEndOfABlockWritesWhatIsMappedAndFails) {
    start("echo");
    struct Case {
        const char* what;
        uint32_t address;   // 4 bytes written, the last 2 past the end
        const char* after;  // the 2 bytes before the end
    };
    // The blocks end at 0x20040000, 0x00100000 and 0x40010400, so each write starts two bytes
    // before its edge. The last two bytes of the USART0 block read back as zero, not as the bytes
    // written.
    for (const Case c : {Case{"across the end of RAM", 0x2003fffe, "1122"},
                         Case{"across the end of flash", 0x000ffffe, "1122"},
                         Case{"across the end of the USART0 block", 0x400103fe, "0000"}}) {
        SCOPED_TRACE(c.what);
        char req[64];
        std::snprintf(req, sizeof req, "M%x,4:11223344", c.address);
        // Unlike a read across the edge, which comes back short, the write reports an error
        // although its first two bytes were taken.
        EXPECT_EQ(gdb->request(req), "E01");
        std::snprintf(req, sizeof req, "m%x,2", c.address);
        EXPECT_EQ(gdb->request(req), c.after);
    }
}

TEST_F(Server, MemoryMapHasFlashWithItsPagesAndFlashIsProgrammedAsByAProbe) {
    start("echo");
    const std::string map = gdb->request("qXfer:memory-map:read::0,1000");
    // 'l' says that the whole map came in one reply, so there is no second piece to ask for.
    ASSERT_EQ(map.substr(0, 1), "l");
    EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x0\" length=\"0x100000\">"
                       "<property name=\"blocksize\">0x800</property></memory>"), std::string::npos) << map;
    EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x40000\"/>"), std::string::npos) << map;
    // The core's blocks as device registers: DWT and the System Control Space.
    EXPECT_NE(map.find("<memory type=\"ram\" start=\"0xe0001000\" length=\"0x1000\"/>"), std::string::npos) << map;
    EXPECT_NE(map.find("<memory type=\"ram\" start=\"0xe000e000\" length=\"0x1000\"/>"), std::string::npos) << map;

    // Erases the second 0x800-byte page, and erased flash reads as ff.
    EXPECT_EQ(gdb->request("vFlashErase:800,800"), "OK");
    EXPECT_EQ(gdb->request("m800,4"), "ffffffff");
    EXPECT_EQ(gdb->request("vFlashWrite:800:\x12}\x03"), "OK");  // 12 23, the second escaped
    EXPECT_EQ(gdb->request("vFlashDone"), "OK");
    // Two bytes were written, so the third is still in its erased state.
    EXPECT_EQ(gdb->request("m800,3"), "1223ff");
    // In order: a start that is not on a page, a length that is not whole pages, an erase running
    // to 0x100800 past the end of flash, an address in RAM, and a second byte past the end.
    for (const char* bad : {"vFlashErase:801,800", "vFlashErase:800,7ff", "vFlashErase:ff800,1000",
                            "vFlashWrite:20000000:\x12", "vFlashWrite:fffff:\x12\x34"})
        EXPECT_EQ(gdb->request(bad), "E01") << bad;
    // The refused requests have changed nothing in the page written above.
    EXPECT_EQ(gdb->request("m800,3"), "1223ff");
}

// A GDB that steps without vCont;s puts a breakpoint on the next instruction and continues.
TEST_F(Server, ContinueToABreakpointInAWaitLoopStopsOnEveryPass) {
    start("echo", &live_console);  // live, and nobody types
    gdb->send_packet("c");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    EXPECT_FALSE(gdb->next(200ms));
    gdb->send_raw("\x03");
    ASSERT_EQ(gdb->reply(), "T02thread:1;");
    char req[64];
    std::snprintf(req, sizeof req, "Z0,%x,2", symbol("get") + 4);  // the tst.w after the ldrb.w of USART0_IF
    ASSERT_EQ(gdb->request(req), "OK");
    for (int pass = 0; pass < 3; ++pass) {
        // From the second pass on the core already stands on the breakpoint. A run of the
        // simulator stops at once in that state, so the server has to take the core past the
        // instruction first; the reply then comes after a full round of the loop.
        EXPECT_EQ(gdb->request("c", 2s), "T05swbreak:;thread:1;") << "pass " << pass;
        EXPECT_EQ(pc(), symbol("get") + 4);
    }
}

TEST_F(Server, ATrappedCoreStepsAndPassesABreakpointOnItsTrap) {
    start("gdb_step");
    monitor("fault");
    // T0b, signal 11, is how a fault is reported to GDB.
    ASSERT_EQ(stop_signal(gdb->request("c")), 11);
    const uint32_t trap = pc();
    ASSERT_EQ(sim.symbolize(trap), "Default_Handler");
    // The step counts as done even though the program counter stays the same, so progress cannot
    // be judged by a changed address.
    EXPECT_EQ(gdb->request("s", 2s), "T05thread:1;");
    EXPECT_EQ(pc(), trap) << "b . branches to itself";
    char req[64];
    std::snprintf(req, sizeof req, "Z0,%x,2", trap);
    ASSERT_EQ(gdb->request(req), "OK");
    // The core starts on the breakpoint, runs the branch and is back on it, so this stop has to
    // come at once and not after an endless run.
    EXPECT_EQ(gdb->request("c", 2s), "T05swbreak:;thread:1;");
    EXPECT_EQ(pc(), trap);
    const std::string time = monitor("time");
    // The output of monitor time starts with the instruction count, so the text up to the first
    // space must equal the simulator's own count.
    EXPECT_EQ(time.substr(0, time.find(' ')), std::to_string(sim.instructions())) << "it ran one instruction";
}

TEST_F(Server, InterruptStopsACoreThatWaitsForInputWithoutSpinning) {
    start("echo");  // no console: once "Hi" is out, nothing will ever come
    gdb->send_packet("c");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    // Measured across 300 ms of silence. A loop that polled without sleeping would use close to
    // 0.3 s of CPU time, twice the limit below.
    const double cpu = cpu_seconds();
    EXPECT_FALSE(gdb->next(300ms));
    EXPECT_LT(cpu_seconds() - cpu, 0.15) << "the server spins while the firmware waits";
    gdb->send_raw("\x03");
    EXPECT_EQ(gdb->reply(), "T02thread:1;");
    EXPECT_EQ(sim.symbolize(pc()), "get");
    EXPECT_EQ(sim.sent(), "Hi\r\n");
}

TEST_F(Server, InterruptReachesAFirmwareThatWaitsOnALiveConsole) {
    start("echo", &live_console);
    gdb->send_packet("c");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    const double cpu = cpu_seconds();
    EXPECT_FALSE(gdb->next(300ms));
    EXPECT_LT(cpu_seconds() - cpu, 0.15) << "the server spins while the firmware waits for the console";
    // Typed while the continue is still open: the byte has to wake the server and reach the
    // firmware without a stop reply to GDB.
    live_console.type("z");  // the console stays live: the firmware echoes and waits again
    EXPECT_FALSE(gdb->next(200ms));
    gdb->send_raw("\x03");
    EXPECT_EQ(gdb->reply(), "T02thread:1;");
    EXPECT_EQ(sim.sent(), "Hi\r\nz");
    EXPECT_EQ(sim.symbolize(pc()), "get");
}

TEST_F(Server, InterruptStopsACoreThatComputes) {
    start("gdb_step");
    gdb->send_packet("vCont;c:1");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    EXPECT_FALSE(gdb->next(100ms));
    gdb->send_raw("\x03");
    EXPECT_EQ(gdb->reply(), "T02thread:1;");
    // The loop at spin has two instructions, so the interrupt may find the core on either of them.
    EXPECT_TRUE(pc() == symbol("spin") || pc() == symbol("spin") + 2) << pc();
    // A step goes one instruction further, whatever vCont's default action says.
    const uint32_t at = pc();
    // The first action that fits a thread applies, so thread 1 steps and the trailing c is left
    // for other threads, of which there are none. The program counter must then differ, because
    // neither instruction of the loop branches to itself.
    EXPECT_EQ(gdb->request("vCont;s:1;c"), "T05thread:1;");
    EXPECT_NE(pc(), at);
}

TEST_F(Server, BreakpointsAndWatchpointsSayWhyTheCoreStopped) {
    start("gdb_step");
    char req[64];
    std::snprintf(req, sizeof req, "Z0,%x,2", symbol("leaf"));
    EXPECT_EQ(gdb->request(req), "OK");
    EXPECT_EQ(gdb->request("c"), "T05swbreak:;thread:1;");
    EXPECT_EQ(pc(), symbol("leaf"));
    // Turning Z into z makes the packet that removes the same breakpoint, with type, address and
    // size unchanged.
    req[0] = 'z';
    EXPECT_EQ(gdb->request(req), "OK");
    std::snprintf(req, sizeof req, "Z1,%x,2", symbol("after_call"));
    EXPECT_EQ(gdb->request(req), "OK");
    // Z1 asks for a hardware breakpoint, and the stop reply has to name the kind that was set.
    EXPECT_EQ(gdb->request("c"), "T05hwbreak:;thread:1;");
    EXPECT_EQ(pc(), symbol("after_call"));
    req[0] = 'z';
    EXPECT_EQ(gdb->request(req), "OK");
    // The push at after_call writes the return address to 0x20001ffc first thing.
    EXPECT_EQ(gdb->request("Z2,20001ffc,4"), "OK");
    // The core stops before the store, so it is still at after_call, where the last breakpoint
    // left it. The stack starts at 0x20002000 and lr goes into the highest slot, 0x20001ffc.
    EXPECT_EQ(gdb->request("c"), "T05watch:20001ffc;thread:1;");
    EXPECT_EQ(pc(), symbol("after_call"));
    EXPECT_EQ(gdb->request("z2,20001ffc,4"), "OK");
    EXPECT_EQ(gdb->request("Z3,100,4"), "E01") << "watchpoints are on RAM only";
    EXPECT_EQ(gdb->request("Z0,zz,2"), "E01");
}

TEST_F(Server, MonitorResetsAndInjectsFaults) {
    start("gdb_step");
    // Moves the core off the reset address first, since otherwise the check after the reset would
    // pass without one.
    EXPECT_EQ(gdb->request("s"), "T05thread:1;");
    EXPECT_EQ(monitor("reset").rfind("Board reset", 0), 0u);
    EXPECT_EQ(pc(), symbol("Reset_Handler"));

    // The command only prepares the fault; it shows when the core runs again, as the signal of the
    // next stop.
    EXPECT_NE(monitor("fault").find("bus fault"), std::string::npos);
    EXPECT_EQ(stop_signal(gdb->request("c")), 11);  // SIGSEGV
    EXPECT_NE(gdb->console().find("HardFault at"), std::string::npos) << gdb->console();
    EXPECT_EQ(sim.symbolize(pc()), "Default_Handler");
    // 0xFFFFFFF9 stands for a return to thread mode on the main stack with a basic frame.
    EXPECT_EQ(reg(14), 0xFFFFFFF9u) << "lr holds EXC_RETURN, for GDB's unwinder";
    // The core spins in its handler: a continue stops only when GDB interrupts.
    gdb->send_packet("c");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    EXPECT_FALSE(gdb->next(200ms));
    gdb->send_raw("\x03");
    EXPECT_EQ(gdb->reply(), "T02thread:1;");

    // monitor() expects "OK" here too: an unknown command is answered with text that lists the
    // known ones, not with an error packet.
    const std::string unknown = monitor("bogus");
    EXPECT_NE(unknown.find("Unknown monitor command 'bogus'"), std::string::npos);
    EXPECT_NE(unknown.find("monitor reset"), std::string::npos);
}

TEST_F(Server, DetachEndsTheSession) {
    start("gdb_step");
    EXPECT_EQ(gdb->request("D"), "OK");
    EXPECT_EQ(ended(), GdbServer::End::Detached);
}

TEST_F(Server, KillEndsTheSession) {
    start("gdb_step");
    // k has no reply in the protocol, so it is sent without waiting for one.
    gdb->send_packet("k");
    EXPECT_EQ(ended(), GdbServer::End::Killed);
}

TEST_F(Server, AGdbThatGoesAwayWhileTheCoreRunsEndsTheSession) {
    start("gdb_step");
    gdb->send_packet("c");
    EXPECT_EQ(gdb->next().value_or(""), "+");
    // No detach is sent. The server has to notice the closed connection while the core is running,
    // or ended() would never return.
    gdb->close();
    EXPECT_EQ(ended(), GdbServer::End::Detached);
}

TEST_F(Server, TakesOneGdbAtATime) {
    start("gdb_step");
    // The second client is turned away by closing its connection, and the request after it shows
    // that the first session goes on.
    RspClient second(server->port());
    EXPECT_TRUE(second.closed_by_server());
    EXPECT_EQ(gdb->request("qC"), "QC1");
}

}  // namespace
