#include "efr32sim/gdb/gdb_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "console_watch.hpp"
#include "efr32sim/board/debugger.hpp"
#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/bridges/signal_watch.hpp"
#include "rsp.hpp"

namespace efr32 {
namespace {

using Event = rsp::Decoder::Event;
using End = GdbServer::End;

// Instructions between looks at GDB's socket while the firmware computes:
// a few milliseconds, so that an interrupt is felt at once.
constexpr uint64_t SLICE = 4'000'000;
constexpr int ACK_TIMEOUT_MS = 2000;
constexpr int RESENDS = 3;

// Signal numbers as the protocol has them.
constexpr unsigned SIG_INT = 2, SIG_ILL = 4, SIG_TRAP = 5, SIG_SEGV = 11;

// The registers of the target description, by GDB's numbers: r0-r12, sp, lr,
// pc, then xpsr where GDB's ARM code keeps it, then the M-profile system
// registers. The g packet carries the first CORE_REGS.
struct RegisterSlot {
    unsigned number;
    Reg reg;
    const char* name;
    const char* type;  // "" for a plain integer
};
constexpr RegisterSlot REGISTERS[] = {
    {0, Reg::R0, "r0", ""},        {1, Reg::R1, "r1", ""},          {2, Reg::R2, "r2", ""},
    {3, Reg::R3, "r3", ""},        {4, Reg::R4, "r4", ""},          {5, Reg::R5, "r5", ""},
    {6, Reg::R6, "r6", ""},        {7, Reg::R7, "r7", ""},          {8, Reg::R8, "r8", ""},
    {9, Reg::R9, "r9", ""},        {10, Reg::R10, "r10", ""},       {11, Reg::R11, "r11", ""},
    {12, Reg::R12, "r12", ""},     {13, Reg::SP, "sp", "data_ptr"}, {14, Reg::LR, "lr", ""},
    {15, Reg::PC, "pc", "code_ptr"}, {25, Reg::XPSR, "xpsr", ""},
    {26, Reg::MSP, "msp", "data_ptr"}, {27, Reg::PSP, "psp", "data_ptr"}, {28, Reg::PRIMASK, "primask", ""},
    {29, Reg::BASEPRI, "basepri", ""}, {30, Reg::FAULTMASK, "faultmask", ""}, {31, Reg::CONTROL, "control", ""},
};
constexpr size_t CORE_REGS = 17;  // through xpsr

const RegisterSlot* register_slot(unsigned number) {
    for (const RegisterSlot& r : REGISTERS)
        if (r.number == number) return &r;
    return nullptr;
}

std::string register_xml(const RegisterSlot& r) {
    std::string x = "<reg name=\"" + std::string(r.name) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r.number) + "\"";
    if (*r.type != '\0') x += " type=\"" + std::string(r.type) + "\"";
    return x + "/>\n";
}

std::string target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>arm</architecture>\n"
        "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (size_t i = 0; i < CORE_REGS; ++i) x += register_xml(REGISTERS[i]);
    x += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
    for (size_t i = CORE_REGS; i < std::size(REGISTERS); ++i) x += register_xml(REGISTERS[i]);
    return x + "</feature>\n</target>\n";
}

std::string hex2(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
    return buf;
}

std::string hex_number(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Flash as flash with its erase page, so that GDB's load programs it as a probe does.
std::string memory_map_xml() {
    std::string x = "<?xml version=\"1.0\"?>\n<memory-map>\n";
    for (const MemoryRegion& r : Debugger::memory_regions()) {
        const std::string where = "start=\"0x" + hex_number(r.base) + "\" length=\"0x" + hex_number(r.size) + "\"";
        if (r.kind == MemoryRegion::Kind::Flash)
            x += "<memory type=\"flash\" " + where + "><property name=\"blocksize\">0x" + hex_number(r.page) +
                 "</property></memory>\n";
        else
            x += "<memory type=\"ram\" " + where + "/>\n";  // device registers read and write like RAM
    }
    return x + "</memory-map>\n";
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "addr,len" (and what follows, for M and X).
bool parse_range(std::string_view text, uint32_t& addr, uint32_t& len, std::string_view* rest = nullptr) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view len_text = text.substr(comma + 1);
    if (rest != nullptr) {
        const size_t colon = len_text.find(':');
        if (colon == std::string_view::npos) return false;
        *rest = len_text.substr(colon + 1);
        len_text = len_text.substr(0, colon);
    }
    const auto a = rsp::parse_hex(text.substr(0, comma));
    const auto l = rsp::parse_hex(len_text);
    if (!a || !l) return false;
    addr = *a;
    len = *l;
    return true;
}

// A piece of an XML document for qXfer: "m" when more follows, "l" for the last.
std::string xfer_piece(const std::string& document, std::string_view range) {
    uint32_t offset = 0, length = 0;
    if (!parse_range(range, offset, length)) return "E01";
    if (offset >= document.size()) return "l";
    length = std::min<uint32_t>(length, (rsp::MAX_PAYLOAD - 8) / 2);
    const std::string piece = document.substr(offset, length);
    return (offset + piece.size() < document.size() ? "m" : "l") + piece;
}

constexpr const char* MONITOR_HELP =
    "Monitor commands of the efr32sim GDB server:\n"
    "  monitor reset   reset the core and the devices; the core stays halted\n"
    "                  (then: maintenance flush register-cache, for GDB to see them)\n"
    "  monitor time    instructions executed and virtual time since reset\n"
    "  monitor fault   debugging aid: a bus fault (HardFault) before the next instruction\n"
    "  monitor nmi     debugging aid: an NMI before the next instruction\n"
    "  monitor undef   debugging aid: the instruction at PC becomes udf\n"
    "  monitor symbols FILE\n"
    "                  name code in diagnostics by FILE's symbols: after GDB's load of\n"
    "                  another image, give the simulator that ELF (a path it can open)\n";

std::vector<std::string> words_of(const std::string& command) {
    std::vector<std::string> words;
    for (size_t i = 0; i < command.size();) {
        const size_t j = command.find_first_of(" \t", i);
        const std::string w = command.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (!w.empty()) words.push_back(w);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return words;
}

// Whether a vCont action's thread id names the one thread.
bool covers_thread_1(std::string_view action) {
    const size_t colon = action.find(':');
    const std::string_view tid = colon == std::string_view::npos ? std::string_view() : action.substr(colon + 1);
    return tid.empty() || tid == "-1" || tid == "0" || tid == "1" || starts_with(tid, "p");
}

std::string peer_name(const sockaddr_storage& sa, socklen_t len) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return sa.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + serv : std::string(host) + ":" + serv;
}

}  // namespace

class GdbServer::Impl {
public:
    Impl(Simulator& sim, GdbOptions options) : sim_(sim), debugger_(sim), options_(std::move(options)) {}
    ~Impl() {
        if (watch_) sim_.set_host_input(console_);
        close_connection();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }

    void listen();
    uint16_t port() const { return port_; }
    std::string endpoint() const {
        const bool v6 = options_.address.find(':') != std::string::npos;
        return (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port_);
    }
    void set_console(HostInput& console, int fd, std::function<void()> flush, std::function<bool()> done) {
        console_ = &console;
        flush_ = std::move(flush);
        console_done_ = std::move(done);
        watch_ = std::make_unique<ConsoleWatch>(console, fd, flush_);
        sim_.set_host_input(watch_.get());
    }
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    End serve();

private:
    void say(const std::string& line) const {
        if (log_) log_(line);
    }
    void flush_console() const {
        if (flush_) flush_();
    }

    // Connections.
    bool accept_connection();
    void close_connection();
    void refuse_extra_connection();
    std::optional<End> wait_for_gdb(bool running);
    std::optional<End> run_detached();
    int console_fd() const;
    bool take_console_keys(short revents);

    // The byte stream.
    bool fill(int timeout_ms);
    bool write_all(std::string_view bytes);
    void send_packet(const std::string& payload);
    void send_console_text(const std::string& text);
    void forward_diagnostics();

    // The session, one handler per kind of packet.
    End session();
    void handle(const std::string& packet);
    void on_read_registers();
    void on_write_registers(std::string_view args);
    void on_read_register(std::string_view args);
    void on_write_register(std::string_view args);
    void on_read_memory(std::string_view args);
    void on_write_memory(std::string_view args, bool binary);
    void on_resume_with_signal(std::string_view args, bool step);
    void on_v(const std::string& packet);
    void on_vcont(std::string_view actions);
    void on_flash(const std::string& packet);
    void on_set(const std::string& packet);
    std::string query(const std::string& packet);
    std::string breakpoint_packet(bool insert, std::string_view args);
    std::string monitor(const std::string& command);
    std::string use_symbols_of(const std::string& command);
    void know_start_image();
    std::optional<uint32_t> first_difference(const ElfImage& image) const;
    void check_image_in_flash();
    void note(const std::string& text) { sim_.diagnostics().report(sim_.cycles(), "gdb.symbols", text); }
    void resume(bool step, std::string_view address);

    std::optional<End> outside_end() const;
    // Each gives the stop reply, or "" when the session ended instead (end_ says why).
    std::string run_until_stop();
    std::string step_once();
    std::optional<std::string> check_interrupt(int timeout_ms);
    std::string breakpoint_stop() const;
    std::string trap_stop();
    static std::string plain_stop(unsigned signal) { return "T" + hex2(signal) + "thread:1;"; }

    std::optional<uint32_t> read_register(unsigned n) const;
    bool write_register(unsigned n, uint32_t value);
    void forget_debug_state();

    Simulator& sim_;
    Debugger debugger_;
    GdbOptions options_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::function<void(const std::string&)> log_;

    HostInput* console_ = nullptr;
    std::function<void()> flush_;
    std::function<bool()> console_done_;
    std::unique_ptr<ConsoleWatch> watch_;

    int fd_ = -1;
    std::string peer_;
    bool ack_ = true;
    rsp::Decoder decoder_;
    std::deque<Event> events_;
    std::optional<End> end_;  // set once the session must end
    bool gdb_swbreak_ = false;
    bool gdb_hwbreak_ = false;

    std::set<uint32_t> sw_breakpoints_, hw_breakpoints_;
    std::string stop_reply_;
    uint32_t reported_trap_pc_ = 0;
    // The images whose symbols may name code (the one loaded at start, those
    // given by monitor symbols), and the one in flash now (-1: none known).
    struct KnownImage {
        std::string name;
        ElfImage image;
    };
    std::vector<KnownImage> known_images_;
    int symbols_from_ = 0;
    size_t diagnostics_forwarded_ = 0;
};
void GdbServer::Impl::listen() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    port_ = options_.port;
    const std::string where = endpoint();
    if (const int rc = ::getaddrinfo(options_.address.c_str(), std::to_string(options_.port).c_str(), &hints, &found);
        rc != 0)
        throw GdbListenError("cannot listen for GDB on " + where + ": " + ::gai_strerror(rc));
    int error = 0;
    for (addrinfo* a = found; a != nullptr && listen_fd_ < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a port in TIME_WAIT is free
        if (::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, 1) != 0) {
            error = errno;
            ::close(s);
            continue;
        }
        listen_fd_ = s;
    }
    ::freeaddrinfo(found);
    if (listen_fd_ < 0) throw GdbListenError("cannot listen for GDB on " + where + ": " + std::strerror(error));
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

bool GdbServer::Impl::accept_connection() {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int s = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (s < 0) return false;
    // Packets are small and go back and forth: waiting to fill segments costs whole round trips.
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fd_ = s;
    peer_ = peer_name(sa, len);
    ack_ = true;
    decoder_ = {};
    events_.clear();
    gdb_swbreak_ = gdb_hwbreak_ = false;
    return true;
}

void GdbServer::Impl::close_connection() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void GdbServer::Impl::refuse_extra_connection() {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int s = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (s < 0) return;
    say("GDB connection from " + peer_name(sa, len) + " refused: " + peer_ + " is attached (one GDB at a time)");
    ::close(s);
}

int GdbServer::Impl::console_fd() const { return watch_ ? watch_->fd() : -1; }

// Keys typed while the core is held or stopped wait on the line for USART0,
// as they would on a board; false when the console asks to end (the quit key).
bool GdbServer::Impl::take_console_keys(short revents) {
    std::string typed;
    if ((revents & POLLNVAL) != 0) watch_->forget();  // closed under us: nothing to read
    else watch_->take(typed);
    if (!typed.empty()) sim_.type(typed);
    return !(console_done_ && console_done_());
}

// Blocks until a GDB connects (nullopt) or the session must end. While the
// firmware runs detached, returns at once when nobody is connecting.
std::optional<GdbServer::End> GdbServer::Impl::wait_for_gdb(bool running) {
    for (;;) {
        pollfd p[3] = {{listen_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}, {console_fd(), POLLIN, 0}};
        const int n = ::poll(p, 3, running ? 0 : -1);
        if (SignalWatch::caught() != 0) return End::Signal;
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("waiting for GDB: ") + std::strerror(errno));
        if (n > 0 && p[2].revents != 0 && !take_console_keys(p[2].revents)) return End::ConsoleDone;
        if (n > 0 && (p[0].revents & POLLIN) != 0 && accept_connection()) return std::nullopt;
        if (running) return End::Detached;  // nobody: the caller runs on
    }
}

// Runs the firmware with its console live until a GDB connects (nullopt) or
// the session must end.
std::optional<End> GdbServer::Impl::run_detached() {
    if (watch_) watch_->watch(listen_fd_);
    for (;;) {
        RunEnd e = RunEnd::Trapped;
        if (!sim_.trap().trapped) e = sim_.run(SLICE);
        flush_console();
        if (const auto end = outside_end()) return end;
        const bool idle = e == RunEnd::WaitingForInput || e == RunEnd::Stuck || e == RunEnd::Trapped ||
                          e == RunEnd::Lockup;
        const auto end = wait_for_gdb(!idle);
        if (!end) return std::nullopt;  // a GDB attached
        if (*end != End::Detached) return end;
    }
}

// Waits up to timeout_ms for bytes from GDB and decodes them; false when
// nothing came (end_ says whether the session must end).
bool GdbServer::Impl::fill(int timeout_ms) {
    for (;;) {
        pollfd p[4] = {{fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}, {console_fd(), POLLIN, 0}};
        const int n = ::poll(p, 4, timeout_ms);
        if (SignalWatch::caught() != 0) {
            end_ = End::Signal;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            end_ = End::Detached;
            return false;
        }
        if (p[3].revents != 0 && !take_console_keys(p[3].revents)) {
            end_ = End::ConsoleDone;
            return false;
        }
        if ((p[1].revents & POLLIN) != 0) refuse_extra_connection();
        if (p[0].revents != 0) {
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                end_ = End::Detached;  // GDB went away
                return false;
            }
            std::vector<Event> got;
            decoder_.feed(std::string_view(buf, static_cast<size_t>(r)), got);
            for (Event& e : got) events_.push_back(std::move(e));
            return true;
        }
        if (n == 0 || timeout_ms == 0) return false;
    }
}

bool GdbServer::Impl::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the next read sees the connection gone
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void GdbServer::Impl::send_packet(const std::string& payload) {
    const std::string framed = rsp::frame(payload);
    for (int attempt = 0; attempt <= RESENDS; ++attempt) {
        if (!write_all(framed) || !ack_) return;
        for (;;) {
            const auto it = std::find_if(events_.begin(), events_.end(), [](const Event& e) {
                return e.kind == Event::Kind::Ack || e.kind == Event::Kind::Nak;
            });
            if (it != events_.end()) {
                const bool acked = it->kind == Event::Kind::Ack;
                events_.erase(it);
                if (acked) return;
                break;  // a '-': send it again
            }
            // No answer in time: go on as if acknowledged rather than hang.
            if (!fill(ACK_TIMEOUT_MS)) return;
        }
    }
}

void GdbServer::Impl::send_console_text(const std::string& text) {
    // "O" packets: text for GDB's console, in pieces that fit a packet.
    constexpr size_t PIECE = (rsp::MAX_PAYLOAD - 8) / 2;
    for (size_t i = 0; i < text.size(); i += PIECE) send_packet("O" + rsp::hex(text.substr(i, PIECE)));
}

// Every diagnostic the board gave since the last look, on GDB's console: under
// make debug GDB's terminal is the only one, so each line shows there once.
void GdbServer::Impl::forward_diagnostics() {
    const auto& all = sim_.diagnostics().all();
    if (diagnostics_forwarded_ > all.size()) diagnostics_forwarded_ = 0;  // cleared meanwhile
    std::string text;
    for (; diagnostics_forwarded_ < all.size(); ++diagnostics_forwarded_)
        text += "efr32sim: " + all[diagnostics_forwarded_].text + "\n";
    if (!text.empty()) send_console_text(text);
}

End GdbServer::Impl::serve() {
    if (listen_fd_ < 0) listen();
    // Held at reset until the first GDB comes, unless asked to run meanwhile.
    if (const auto end = options_.hold_at_reset ? wait_for_gdb(false) : run_detached()) return *end;
    for (;;) {
        const End why = session();
        close_connection();
        forget_debug_state();
        switch (why) {
            case End::Killed: say("GDB killed the session"); return why;
            case End::Signal:
            case End::ConsoleDone: return why;
            case End::Detached: break;
        }
        if (options_.exit_on_detach) {
            say("GDB detached; ending as --gdb-exit asks");
            return End::Detached;
        }
        say("GDB detached; the firmware runs on (attach again on " + endpoint() + ")");
        // A new GDB stops the firmware where it is.
        if (const auto end = run_detached()) return *end;
    }
}

std::optional<End> GdbServer::Impl::outside_end() const {
    if (SignalWatch::caught() != 0) return End::Signal;
    if (console_done_ && console_done_()) return End::ConsoleDone;
    return std::nullopt;
}

void GdbServer::Impl::forget_debug_state() {
    // What GDB set must not stop the firmware once GDB is gone.
    debugger_.clear_breakpoints_and_watchpoints();
    sw_breakpoints_.clear();
    hw_breakpoints_.clear();
}

End GdbServer::Impl::session() {
    say("GDB attached from " + peer_);
    if (watch_) watch_->watch(fd_);
    end_.reset();
    // What came before GDB was on stderr already.
    diagnostics_forwarded_ = sim_.diagnostics().all().size();
    stop_reply_ = sim_.trap().trapped ? trap_stop() : plain_stop(SIG_TRAP);
    reported_trap_pc_ = sim_.reg(Reg::PC);
    while (!end_) {
        if (events_.empty()) {
            fill(-1);
            continue;
        }
        Event e = std::move(events_.front());
        events_.pop_front();
        switch (e.kind) {
            case Event::Kind::Packet:
                if (ack_) write_all("+");
                handle(e.payload);
                break;
            case Event::Kind::Malformed:
                if (ack_) write_all("-");
                break;
            case Event::Kind::Interrupt:  // the core is stopped already: its stop reply is on the way
            case Event::Kind::Ack:
            case Event::Kind::Nak: break;
        }
    }
    return *end_;
}

void GdbServer::Impl::handle(const std::string& packet) {
    const std::string_view args = packet.empty() ? std::string_view() : std::string_view(packet).substr(1);
    switch (packet.empty() ? '\0' : packet[0]) {
        case '?': send_packet(stop_reply_); break;
        case 'g': on_read_registers(); break;
        case 'G': on_write_registers(args); break;
        case 'p': on_read_register(args); break;
        case 'P': on_write_register(args); break;
        case 'm': on_read_memory(args); break;
        case 'M': on_write_memory(args, false); break;
        case 'X': on_write_memory(args, true); break;
        case 'c': resume(false, args); break;
        case 's': resume(true, args); break;
        case 'C':
        case 'S': on_resume_with_signal(args, packet[0] == 'S'); break;
        case 'v': on_v(packet); break;
        case 'Z':
        case 'z': send_packet(breakpoint_packet(packet[0] == 'Z', args)); break;
        case 'q': send_packet(query(packet)); break;
        case 'Q': on_set(packet); break;
        case 'H':
        case 'T': send_packet("OK"); break;  // the one thread
        case 'D':
            send_packet("OK");
            end_ = End::Detached;
            break;
        case 'k': end_ = End::Killed; break;
        default: send_packet(""); break;
    }
}

void GdbServer::Impl::on_read_registers() {
    std::string out;
    for (size_t i = 0; i < CORE_REGS; ++i) out += rsp::hex_le32(sim_.reg(REGISTERS[i].reg));
    send_packet(out);
}

void GdbServer::Impl::on_write_registers(std::string_view args) {
    // All of the g packet's registers, or the sixteen before xpsr.
    const size_t regs = args.size() / 8;
    bool ok = args.size() % 8 == 0 && regs >= CORE_REGS - 1 && regs <= CORE_REGS;
    std::vector<uint32_t> values;
    for (size_t i = 0; ok && i < regs; ++i) {
        const auto v = rsp::parse_le32(args.substr(8 * i, 8));
        ok = v.has_value();
        if (ok) values.push_back(*v);
    }
    for (size_t i = 0; ok && i < regs; ++i) sim_.set_reg(REGISTERS[i].reg, values[i]);
    send_packet(ok ? "OK" : "E01");
}

void GdbServer::Impl::on_read_register(std::string_view args) {
    const auto n = rsp::parse_hex(args);
    const auto v = n ? read_register(*n) : std::nullopt;
    send_packet(v ? rsp::hex_le32(*v) : "E01");
}

void GdbServer::Impl::on_write_register(std::string_view args) {
    const size_t eq = args.find('=');
    const auto n = eq == std::string_view::npos ? std::nullopt : rsp::parse_hex(args.substr(0, eq));
    const auto v = n ? rsp::parse_le32(args.substr(eq + 1)) : std::nullopt;
    send_packet(v && write_register(*n, *v) ? "OK" : "E01");
}

void GdbServer::Impl::on_read_memory(std::string_view args) {
    uint32_t addr = 0, len = 0;
    if (!parse_range(args, addr, len)) return send_packet("E01");
    len = std::min<uint32_t>(len, (rsp::MAX_PAYLOAD - 8) / 2);
    // What can be read is the answer; nothing at all, an error.
    const std::string bytes = debugger_.read(addr, len);
    send_packet(bytes.empty() && len > 0 ? "E01" : rsp::hex(bytes));
}

void GdbServer::Impl::on_write_memory(std::string_view args, bool binary) {
    uint32_t addr = 0, len = 0;
    std::string_view data;
    std::optional<std::string> bytes;
    if (parse_range(args, addr, len, &data)) bytes = binary ? std::optional<std::string>(rsp::unescape(data)) : rsp::unhex(data);
    if (!bytes || bytes->size() != len) return send_packet("E01");

    // As a probe on a board: what is mapped is written, the first byte past
    // the edge faults and the write fails there (GDB splits a write at the
    // edges of its memory map itself, with the same outcome).
    const size_t mapped = debugger_.read(addr, len).size();
    const bool written = debugger_.write(addr, std::string_view(*bytes).substr(0, mapped));
    if (written && mapped > 0 && in_flash(addr)) check_image_in_flash();
    send_packet(written && mapped == len ? "OK" : "E01");
}

void GdbServer::Impl::on_resume_with_signal(std::string_view args, bool step) {
    // "sig[;addr]": a signal cannot be delivered to a bare core; it is dropped.
    const size_t semi = args.find(';');
    resume(step, semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
}

void GdbServer::Impl::on_v(const std::string& packet) {
    if (packet == "vCont?") return send_packet("vCont;c;C;s;S");
    if (starts_with(packet, "vCont;")) return on_vcont(std::string_view(packet).substr(6));
    if (starts_with(packet, "vFlash")) return on_flash(packet);
    if (starts_with(packet, "vKill")) {
        send_packet("OK");
        end_ = End::Killed;
        return;
    }
    send_packet("");  // vMustReplyEmpty and everything not supported
}

void GdbServer::Impl::on_vcont(std::string_view rest) {
    // Actions in order of precedence; the first that covers thread 1 applies.
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view action = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (action.empty() || !covers_thread_1(action)) continue;
        if (action[0] == 'c' || action[0] == 'C') return resume(false, {});
        if (action[0] == 's' || action[0] == 'S') return resume(true, {});
    }
    send_packet("E01");
}

// GDB's load through the memory map: erase whole pages, write, done.
void GdbServer::Impl::on_flash(const std::string& packet) {
    const std::string_view p(packet);
    if (starts_with(p, "vFlashErase:")) {
        uint32_t addr = 0, len = 0;
        return send_packet(parse_range(p.substr(12), addr, len) && debugger_.erase_flash(addr, len) ? "OK" : "E01");
    }
    if (starts_with(p, "vFlashWrite:")) {
        const std::string_view rest = p.substr(12);
        const size_t colon = rest.find(':');
        const auto addr = colon == std::string_view::npos ? std::nullopt : rsp::parse_hex(rest.substr(0, colon));
        if (!addr) return send_packet("E01");
        const std::string bytes = rsp::unescape(rest.substr(colon + 1));
        const bool in_flash_only = in_flash(*addr) && (bytes.empty() || in_flash(*addr + static_cast<uint32_t>(bytes.size()) - 1));
        return send_packet(in_flash_only && debugger_.write(*addr, bytes) ? "OK" : "E01");
    }
    if (p == "vFlashDone") check_image_in_flash();
    send_packet(p == "vFlashDone" ? "OK" : "");
}

// What flash holds of the image, compared with its file: the first address that differs.
std::optional<uint32_t> GdbServer::Impl::first_difference(const ElfImage& image) const {
    for (const Segment& s : image.segments()) {
        if (s.bytes.empty() || !in_flash(s.address)) continue;
        const std::string now = debugger_.read(s.address, static_cast<uint32_t>(s.bytes.size()));
        for (size_t i = 0; i < s.bytes.size(); ++i)
            if (i >= now.size() || static_cast<uint8_t>(now[i]) != s.bytes[i]) return s.address + static_cast<uint32_t>(i);
    }
    return std::nullopt;
}

// Diagnostics name code by an image's symbols only while flash holds that
// image: once GDB has written other code there, they name none (GDB's file is
// its own) until monitor symbols gives the new one, or a known image is back.
// The note goes out as a diagnostic: GDB takes console text only with a stop
// or a monitor reply, not in answer to a write.
void GdbServer::Impl::check_image_in_flash() {
    know_start_image();
    int found = -1;
    for (size_t i = 0; i < known_images_.size() && found < 0; ++i)
        if (!known_images_[i].image.segments().empty() && !first_difference(known_images_[i].image))
            found = static_cast<int>(i);
    if (found == symbols_from_) return;
    symbols_from_ = found;
    if (found < 0) {
        sim_.set_symbols({});
        note("GDB wrote other code into flash: diagnostics name no symbols until \"monitor symbols FILE\" gives "
             "those of the image it loaded");
        return;
    }
    sim_.set_symbols(known_images_[static_cast<size_t>(found)].image);
    note("flash holds " + known_images_[static_cast<size_t>(found)].name + " again: diagnostics name its symbols");
}

void GdbServer::Impl::on_set(const std::string& packet) {
    if (packet != "QStartNoAckMode") return send_packet("");
    send_packet("OK");  // still acknowledged; nothing is from now on
    ack_ = false;
}

std::string GdbServer::Impl::query(const std::string& packet) {
    if (starts_with(packet, "qSupported")) {
        gdb_swbreak_ = packet.find("swbreak+") != std::string::npos;
        gdb_hwbreak_ = packet.find("hwbreak+") != std::string::npos;
        // vContSupported: GDB steps with vCont;s instead of a breakpoint on the next instruction.
        return "PacketSize=" + hex_number(rsp::MAX_PAYLOAD) +
               ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
    }
    if (packet == "qAttached") return "1";  // so that GDB detaches, not kills, when it quits
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (starts_with(packet, "qSymbol")) return "OK";
    if (starts_with(packet, "qXfer:features:read:")) {
        static const std::string xml = target_xml();
        const std::string_view rest = std::string_view(packet).substr(20);
        if (!starts_with(rest, "target.xml:")) return "E00";
        return xfer_piece(xml, rest.substr(11));
    }
    if (starts_with(packet, "qXfer:memory-map:read::")) {
        static const std::string xml = memory_map_xml();
        return xfer_piece(xml, std::string_view(packet).substr(23));
    }
    if (starts_with(packet, "qRcmd,")) {
        const auto command = rsp::unhex(std::string_view(packet).substr(6));
        if (!command) return "E01";
        const std::string text = monitor(*command);
        forward_diagnostics();
        send_console_text(text);
        return "OK";
    }
    return "";
}

std::string GdbServer::Impl::monitor(const std::string& command) {
    const std::vector<std::string> words = words_of(command);
    const std::string verb = words.empty() ? "help" : words[0];
    if (verb == "reset") {
        // "reset", "reset halt", "reset init": the core stays halted in any case.
        // A stop reply may not follow a monitor command, so GDB keeps its copies
        // of the registers until "maintenance flush register-cache" (make debug's reset command does it).
        sim_.reset();
        stop_reply_ = plain_stop(SIG_TRAP);
        return "Board reset: core and devices; PC " + sim_.describe(sim_.reg(Reg::PC)) + ", SP " +
               hex32(sim_.reg(Reg::SP)) + "\n";
    }
    if (verb == "fault") {
        sim_.inject_bus_fault();
        return "A bus fault is taken before the next instruction (continue or step to see it)\n";
    }
    if (verb == "nmi") {
        sim_.inject_nmi();
        return "An NMI is taken before the next instruction\n";
    }
    if (verb == "undef") {
        sim_.inject_undefined_instruction();
        return "The instruction at " + sim_.describe(sim_.reg(Reg::PC)) +
               " is now udf (0xDE00), until the next load of the image\n";
    }
    if (verb == "symbols") return use_symbols_of(command);
    if (verb == "time") {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%llu instructions, %llu cycles (%.6f s of board time)\n",
                      static_cast<unsigned long long>(sim_.instructions()),
                      static_cast<unsigned long long>(sim_.cycles()), static_cast<double>(sim_.cycles()) / HFRCO_HZ);
        return buf;
    }
    return (verb == "help" ? std::string() : "Unknown monitor command '" + verb + "'.\n") + MONITOR_HELP;
}

void GdbServer::Impl::know_start_image() {
    if (known_images_.empty()) known_images_.push_back({"the image loaded at start", sim_.image()});
}

// "symbols FILE": the file is the rest of the command, spaces and all.
std::string GdbServer::Impl::use_symbols_of(const std::string& command) {
    const size_t start = command.find_first_not_of(" \t", command.find("symbols") + 7);
    const size_t end = command.find_last_not_of(" \t");
    if (start == std::string::npos) return "Usage: monitor symbols FILE (the ELF file that GDB loaded)\n";
    const std::string file = command.substr(start, end + 1 - start);
    try {
        ElfImage image = ElfImage::load(file);
        if (const auto at = first_difference(image))
            return file + ": its code is not what flash holds (first difference at " + hex32(*at) +
                   "); the symbols stay as they were\n";
        know_start_image();
        auto known = std::find_if(known_images_.begin(), known_images_.end(),
                                  [&file](const KnownImage& k) { return k.name == file; });
        if (known == known_images_.end()) known = known_images_.insert(known, {file, {}});
        known->image = image;
        symbols_from_ = static_cast<int>(known - known_images_.begin());
        sim_.set_symbols(std::move(image));
        return "Diagnostics name code by the symbols of " + file + "\n";
    } catch (const LoadError& e) {
        return std::string(e.what()) + "\n";
    }
}

std::optional<uint32_t> GdbServer::Impl::read_register(unsigned n) const {
    const RegisterSlot* r = register_slot(n);
    if (r == nullptr) return std::nullopt;
    return sim_.reg(r->reg);
}

bool GdbServer::Impl::write_register(unsigned n, uint32_t value) {
    const RegisterSlot* r = register_slot(n);
    if (r == nullptr) return false;
    sim_.set_reg(r->reg, value);
    return true;
}

std::string GdbServer::Impl::breakpoint_packet(bool insert, std::string_view args) {
    const size_t c1 = args.find(',');
    const size_t c2 = c1 == std::string_view::npos ? c1 : args.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return "E01";
    const auto type = rsp::parse_hex(args.substr(0, c1));
    const auto addr = rsp::parse_hex(args.substr(c1 + 1, c2 - c1 - 1));
    const std::string_view kind_text = args.substr(c2 + 1, args.find(';', c2) - c2 - 1);  // conditions after ';' ignored
    const auto kind = rsp::parse_hex(kind_text);
    if (!type || !addr || !kind) return "E01";
    switch (*type) {
        case 0:
        case 1: {
            // No instruction is written: the simulator checks the address itself,
            // so software and hardware breakpoints are the same thing here.
            std::set<uint32_t>& mine = *type == 0 ? sw_breakpoints_ : hw_breakpoints_;
            const std::set<uint32_t>& other = *type == 0 ? hw_breakpoints_ : sw_breakpoints_;
            const uint32_t a = *addr & ~1u;
            if (insert) {
                mine.insert(a);
                debugger_.add_breakpoint(a);
            } else {
                mine.erase(a);
                if (other.count(a) == 0) debugger_.remove_breakpoint(a);
            }
            return "OK";
        }
        case 2:
        case 3:
        case 4: {
            const WatchKind k = *type == 2 ? WatchKind::Write : *type == 3 ? WatchKind::Read : WatchKind::Access;
            if (!insert) {
                debugger_.remove_watchpoint(*addr, *kind, k);
                return "OK";
            }
            return debugger_.add_watchpoint(*addr, *kind, k) ? "OK" : "E01";  // RAM only
        }
        default: return "";
    }
}

void GdbServer::Impl::resume(bool step, std::string_view address) {
    if (!address.empty()) {
        const auto a = rsp::parse_hex(address);
        if (!a) return send_packet("E01");
        sim_.set_reg(Reg::PC, *a);
    }
    // A trapped core runs again once GDB has moved it away from its trap.
    if (sim_.trap().trapped && sim_.reg(Reg::PC) != reported_trap_pc_) sim_.clear_trap();
    const std::string reply = step ? step_once() : run_until_stop();
    if (end_) return;
    forward_diagnostics();
    stop_reply_ = reply;
    send_packet(stop_reply_);
}

std::string GdbServer::Impl::step_once() {
    const RunEnd e = debugger_.step();
    flush_console();
    if (e == RunEnd::Breakpoint) return breakpoint_stop();
    if (e == RunEnd::Lockup) return trap_stop();
    return plain_stop(SIG_TRAP);
}

std::string GdbServer::Impl::run_until_stop() {
    const bool trapped_before = sim_.trap().trapped;
    for (;;) {
        const RunEnd e = debugger_.run(SLICE);
        flush_console();
        end_ = outside_end();
        if (end_) return {};
        switch (e) {
            case RunEnd::Breakpoint: return breakpoint_stop();
            case RunEnd::Trapped:
            case RunEnd::Lockup:
                // A core that spins in its trap already has nothing to run until GDB interrupts it.
                if (!trapped_before) return trap_stop();
                return check_interrupt(-1).value_or("");
            case RunEnd::WaitingForInput:
            case RunEnd::Stuck:
                // Nothing will come: wait for GDB alone, without spinning.
                return check_interrupt(-1).value_or("");
            case RunEnd::Budget:
            case RunEnd::Condition:
            case RunEnd::Returned:
            case RunEnd::Interrupted: break;  // a look at GDB, then on
        }
        forward_diagnostics();
        if (auto s = check_interrupt(0)) return *s;
        if (end_) return {};
    }
}

// An interrupt from GDB stops the core; nullopt when none came within the
// time (or the session ended: end_ says so).
std::optional<std::string> GdbServer::Impl::check_interrupt(int timeout_ms) {
    for (;;) {
        const auto it = std::find_if(events_.begin(), events_.end(),
                                     [](const Event& e) { return e.kind == Event::Kind::Interrupt; });
        if (it != events_.end()) {
            events_.erase(it);
            return plain_stop(SIG_INT);
        }
        // Packets that come while the core runs wait for the stop.
        if (!fill(timeout_ms)) return std::nullopt;
    }
}

std::string GdbServer::Impl::breakpoint_stop() const {
    if (const auto& hit = debugger_.watch_hit()) {
        const char* kind = hit->kind == WatchKind::Write ? "watch" : hit->kind == WatchKind::Read ? "rwatch" : "awatch";
        return "T05" + std::string(kind) + ":" + hex_number(hit->address) + ";thread:1;";
    }
    const uint32_t pc = sim_.reg(Reg::PC);
    std::string why;
    if (gdb_swbreak_ && sw_breakpoints_.count(pc) != 0) why = "swbreak:;";
    else if (gdb_hwbreak_ && hw_breakpoints_.count(pc) != 0) why = "hwbreak:;";
    return "T05" + why + "thread:1;";
}

std::string GdbServer::Impl::trap_stop() {
    const TrapState& t = sim_.trap();
    unsigned signal = SIG_SEGV;
    switch (t.cause) {
        case FaultKind::UndefinedInstruction:
        case FaultKind::InvalidState: signal = SIG_ILL; break;
        case FaultKind::None:
        case FaultKind::Svc:
        case FaultKind::Breakpoint: signal = t.halt_pc != 0 ? SIG_TRAP : SIG_SEGV; break;
        default: break;
    }
    reported_trap_pc_ = sim_.reg(Reg::PC);
    return plain_stop(signal);
}

GdbServer::GdbServer(Simulator& sim, GdbOptions options) : impl_(std::make_unique<Impl>(sim, std::move(options))) {}
GdbServer::~GdbServer() = default;
void GdbServer::listen() { impl_->listen(); }
uint16_t GdbServer::port() const { return impl_->port(); }
std::string GdbServer::endpoint() const { return impl_->endpoint(); }
void GdbServer::set_console(HostInput& console, int fd, std::function<void()> flush, std::function<bool()> done) {
    impl_->set_console(console, fd, std::move(flush), std::move(done));
}
void GdbServer::set_log(std::function<void(const std::string&)> log) { impl_->set_log(std::move(log)); }
GdbServer::End GdbServer::serve() { return impl_->serve(); }

}  // namespace efr32
