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

#include "efr32sim/bridges/signal_watch.hpp"
#include "console_watch.hpp"
#include "efr32sim/board/memory_map.hpp"
#include "rsp.hpp"
#include "efr32sim/board/simulator.hpp"

namespace efr32 {
namespace {

using Event = rsp::Decoder::Event;

// Instructions between looks at GDB's socket while the firmware computes:
// a few milliseconds, so that an interrupt is felt at once.
constexpr uint64_t SLICE = 4'000'000;
constexpr int ACK_TIMEOUT_MS = 2000;
constexpr int RESENDS = 3;

// Signal numbers as the protocol has them.
constexpr unsigned SIG_INT = 2, SIG_ILL = 4, SIG_TRAP = 5, SIG_SEGV = 11;

// Register numbers of the target description: r0-r12, sp, lr, pc, then xpsr
// where GDB's ARM code keeps it.
constexpr unsigned CORE_REGS = 16;
constexpr unsigned XPSR_REGNUM = 25;

std::string target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>arm</architecture>\n"
        "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (unsigned r = 0; r < 13; ++r)
        x += "<reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) + "\"/>\n";
    x += "<reg name=\"sp\" bitsize=\"32\" regnum=\"13\" type=\"data_ptr\"/>\n"
         "<reg name=\"lr\" bitsize=\"32\" regnum=\"14\"/>\n"
         "<reg name=\"pc\" bitsize=\"32\" regnum=\"15\" type=\"code_ptr\"/>\n"
         "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
         "</feature>\n"
         "</target>\n";
    return x;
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
    Impl(Simulator& sim, GdbOptions options) : sim_(sim), options_(std::move(options)) {}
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
    // Why a session with GDB ends, or Stay while it goes on.
    enum class Leave { Stay, Detach, Kill, Signal, Console };
    enum class Wake { Data, Timeout, Closed, Signal };
    struct Stopped {
        Leave leave = Leave::Stay;
        std::string reply;    // the stop reply packet
        std::string message;  // a line for GDB's console first ("" for none)
    };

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

    // The byte stream.
    Wake fill(int timeout_ms);
    bool write_all(std::string_view bytes);
    void send_packet(const std::string& payload);
    void send_console_text(const std::string& text);

    // The session.
    Leave session();
    Leave handle(const std::string& packet);
    Leave handle_v(const std::string& packet);
    std::string query(const std::string& packet);
    Leave resume(bool step, std::string_view address);
    std::optional<Leave> outside_end() const;

    Stopped run_until_stop();
    Stopped step_once();
    std::optional<Stopped> check_interrupt(int timeout_ms);
    Stopped breakpoint_stop();
    Stopped trap_stop();
    std::string plain_stop(unsigned signal) const { return "T" + hex2(signal) + "thread:1;"; }

    // The target.
    std::optional<uint32_t> read_register(unsigned n) const;
    bool write_register(unsigned n, uint32_t value);
    std::string read_target(uint32_t address, uint32_t length) const;
    bool write_target(uint32_t address, const std::string& bytes);
    std::string breakpoint_packet(bool insert, std::string_view args);
    std::string monitor(const std::string& command);
    void forget_debug_state();

    Simulator& sim_;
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
    bool gdb_swbreak_ = false;
    bool gdb_hwbreak_ = false;

    std::set<uint32_t> sw_breakpoints_, hw_breakpoints_;
    std::string stop_reply_;
    uint32_t reported_trap_pc_ = 0;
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

// Blocks until a GDB connects (nullopt) or the session must end. While the
// firmware runs detached, returns at once when nobody is connecting.
std::optional<GdbServer::End> GdbServer::Impl::wait_for_gdb(bool running) {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}};
        const int n = ::poll(p, 2, running ? 0 : -1);
        if (SignalWatch::caught() != 0) return End::Signal;
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("waiting for GDB: ") + std::strerror(errno));
        if (n > 0 && (p[0].revents & POLLIN) != 0 && accept_connection()) return std::nullopt;
        if (running) return End::Detached;  // nobody: the caller runs on
    }
}

GdbServer::Impl::Wake GdbServer::Impl::fill(int timeout_ms) {
    for (;;) {
        pollfd p[3] = {{fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}};
        const int n = ::poll(p, 3, timeout_ms);
        if (SignalWatch::caught() != 0) return Wake::Signal;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wake::Closed;
        }
        if ((p[1].revents & POLLIN) != 0) refuse_extra_connection();
        if (p[0].revents != 0) {
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) return Wake::Closed;
            std::vector<Event> got;
            decoder_.feed(std::string_view(buf, static_cast<size_t>(r)), got);
            for (Event& e : got) events_.push_back(std::move(e));
            return Wake::Data;
        }
        if (n == 0 || timeout_ms == 0) return Wake::Timeout;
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
            if (fill(ACK_TIMEOUT_MS) != Wake::Data) return;
        }
    }
}

void GdbServer::Impl::send_console_text(const std::string& text) {
    // "O" packets: text for GDB's console, in pieces that fit a packet.
    constexpr size_t PIECE = (rsp::MAX_PAYLOAD - 8) / 2;
    for (size_t i = 0; i < text.size(); i += PIECE) send_packet("O" + rsp::hex(text.substr(i, PIECE)));
}

GdbServer::End GdbServer::Impl::serve() {
    if (listen_fd_ < 0) listen();
    // Held at reset until the first GDB comes.
    if (const auto end = wait_for_gdb(false)) return *end;
    for (;;) {
        const Leave why = session();
        close_connection();
        forget_debug_state();
        switch (why) {
            case Leave::Kill: say("GDB killed the session"); return End::Killed;
            case Leave::Signal: return End::Signal;
            case Leave::Console: return End::ConsoleDone;
            case Leave::Detach:
            case Leave::Stay: break;
        }
        if (options_.exit_on_detach) {
            say("GDB detached; ending as --gdb-exit asks");
            return End::Detached;
        }
        say("GDB detached; the firmware runs on (attach again on " + endpoint() + ")");
        // Detached: the firmware runs with its console live; a new GDB stops it where it is.
        if (watch_) watch_->watch(listen_fd_);
        for (;;) {
            RunEnd e = RunEnd::Trapped;
            if (!sim_.trap().trapped) e = sim_.run(SLICE);
            flush_console();
            if (const auto leave = outside_end()) return *leave == Leave::Signal ? End::Signal : End::ConsoleDone;
            const bool idle = e == RunEnd::WaitingForInput || e == RunEnd::Stuck || e == RunEnd::Trapped ||
                              e == RunEnd::Lockup;
            const auto end = wait_for_gdb(!idle);
            if (!end) break;                   // a GDB attached
            if (*end != End::Detached) return *end;
        }
    }
}

std::optional<GdbServer::Impl::Leave> GdbServer::Impl::outside_end() const {
    if (SignalWatch::caught() != 0) return Leave::Signal;
    if (console_done_ && console_done_()) return Leave::Console;
    return std::nullopt;
}

void GdbServer::Impl::forget_debug_state() {
    // What GDB set must not stop the firmware once GDB is gone.
    sim_.cpu().clear_breakpoints();
    sim_.cpu().clear_watchpoints();
    sw_breakpoints_.clear();
    hw_breakpoints_.clear();
}

GdbServer::Impl::Leave GdbServer::Impl::session() {
    say("GDB attached from " + peer_);
    if (watch_) watch_->watch(fd_);
    stop_reply_ = plain_stop(SIG_TRAP);
    if (sim_.trap().trapped) stop_reply_ = trap_stop().reply;
    reported_trap_pc_ = sim_.reg(Reg::PC);
    for (;;) {
        if (events_.empty()) {
            const Wake w = fill(-1);
            if (w == Wake::Closed) return Leave::Detach;
            if (w == Wake::Signal) return Leave::Signal;
            continue;
        }
        Event e = std::move(events_.front());
        events_.pop_front();
        switch (e.kind) {
            case Event::Kind::Packet: {
                if (ack_) write_all("+");
                const Leave leave = handle(e.payload);
                if (leave != Leave::Stay) return leave;
                break;
            }
            case Event::Kind::Malformed:
                if (ack_) write_all("-");
                break;
            case Event::Kind::Interrupt:  // the core is stopped already: its stop reply is on the way
            case Event::Kind::Ack:
            case Event::Kind::Nak: break;
        }
    }
}

GdbServer::Impl::Leave GdbServer::Impl::handle(const std::string& packet) {
    if (packet.empty()) {
        send_packet("");
        return Leave::Stay;
    }
    const std::string_view args = std::string_view(packet).substr(1);
    switch (packet[0]) {
        case '?': send_packet(stop_reply_); return Leave::Stay;
        case 'g': {
            std::string out;
            for (unsigned r = 0; r < CORE_REGS; ++r) out += rsp::hex_le32(*read_register(r));
            send_packet(out + rsp::hex_le32(*read_register(XPSR_REGNUM)));
            return Leave::Stay;
        }
        case 'G': {
            const unsigned regs = static_cast<unsigned>(args.size() / 8);
            bool ok = args.size() % 8 == 0 && regs >= CORE_REGS && regs <= CORE_REGS + 1;
            std::vector<uint32_t> values;
            for (unsigned i = 0; ok && i < regs; ++i) {
                const auto v = rsp::parse_le32(args.substr(8 * i, 8));
                ok = v.has_value();
                if (ok) values.push_back(*v);
            }
            for (unsigned i = 0; ok && i < regs; ++i) write_register(i < CORE_REGS ? i : XPSR_REGNUM, values[i]);
            send_packet(ok ? "OK" : "E01");
            return Leave::Stay;
        }
        case 'p': {
            const auto n = rsp::parse_hex(args);
            const auto v = n ? read_register(*n) : std::nullopt;
            send_packet(v ? rsp::hex_le32(*v) : "E01");
            return Leave::Stay;
        }
        case 'P': {
            const size_t eq = args.find('=');
            const auto n = eq == std::string_view::npos ? std::nullopt : rsp::parse_hex(args.substr(0, eq));
            const auto v = n ? rsp::parse_le32(args.substr(eq + 1)) : std::nullopt;
            send_packet(v && write_register(*n, *v) ? "OK" : "E01");
            return Leave::Stay;
        }
        case 'm': {
            uint32_t addr = 0, len = 0;
            if (!parse_range(args, addr, len)) {
                send_packet("E01");
                return Leave::Stay;
            }
            len = std::min<uint32_t>(len, (rsp::MAX_PAYLOAD - 8) / 2);
            const std::string bytes = read_target(addr, len);
            send_packet(bytes.empty() && len > 0 ? "E01" : rsp::hex(bytes));
            return Leave::Stay;
        }
        case 'M':
        case 'X': {
            uint32_t addr = 0, len = 0;
            std::string_view data;
            std::optional<std::string> bytes;
            if (parse_range(args, addr, len, &data))
                bytes = packet[0] == 'X' ? std::optional<std::string>(rsp::unescape(data)) : rsp::unhex(data);
            send_packet(bytes && bytes->size() == len && write_target(addr, *bytes) ? "OK" : "E01");
            return Leave::Stay;
        }
        case 'c': return resume(false, args);
        case 's': return resume(true, args);
        case 'C':
        case 'S': {
            // "sig[;addr]": a signal cannot be delivered to a bare core; it is dropped.
            const size_t semi = args.find(';');
            return resume(packet[0] == 'S', semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
        }
        case 'v': return handle_v(packet);
        case 'Z':
        case 'z': send_packet(breakpoint_packet(packet[0] == 'Z', args)); return Leave::Stay;
        case 'q': send_packet(query(packet)); return Leave::Stay;
        case 'Q':
            if (packet == "QStartNoAckMode") {
                send_packet("OK");  // still acknowledged; nothing is from now on
                ack_ = false;
            } else {
                send_packet("");
            }
            return Leave::Stay;
        case 'H':
        case 'T': send_packet("OK"); return Leave::Stay;  // the one thread
        case 'D': send_packet("OK"); return Leave::Detach;
        case 'k': return Leave::Kill;
        default: send_packet(""); return Leave::Stay;
    }
}

GdbServer::Impl::Leave GdbServer::Impl::handle_v(const std::string& packet) {
    if (packet == "vCont?") {
        send_packet("vCont;c;C;s;S");
        return Leave::Stay;
    }
    if (starts_with(packet, "vCont;")) {
        // Actions in order of precedence; the first that covers thread 1 applies.
        std::string_view rest = std::string_view(packet).substr(6);
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            const std::string_view action = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            const size_t colon = action.find(':');
            const std::string_view tid = colon == std::string_view::npos ? std::string_view() : action.substr(colon + 1);
            if (!(tid.empty() || tid == "-1" || tid == "0" || tid == "1" || starts_with(tid, "p"))) continue;
            if (action.empty()) continue;
            if (action[0] == 'c' || action[0] == 'C') return resume(false, {});
            if (action[0] == 's' || action[0] == 'S') return resume(true, {});
        }
        send_packet("E01");
        return Leave::Stay;
    }
    if (starts_with(packet, "vKill")) {
        send_packet("OK");
        return Leave::Kill;
    }
    send_packet("");  // vMustReplyEmpty and everything not supported
    return Leave::Stay;
}

std::string GdbServer::Impl::query(const std::string& packet) {
    if (starts_with(packet, "qSupported")) {
        gdb_swbreak_ = packet.find("swbreak+") != std::string::npos;
        gdb_hwbreak_ = packet.find("hwbreak+") != std::string::npos;
        char size[16];
        std::snprintf(size, sizeof size, "%zx", rsp::MAX_PAYLOAD);
        return std::string("PacketSize=") + size + ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+";
    }
    if (packet == "qAttached") return "1";  // so that GDB detaches, not kills, when it quits
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (starts_with(packet, "qSymbol")) return "OK";
    if (starts_with(packet, "qXfer:features:read:")) {
        const std::string_view rest = std::string_view(packet).substr(20);
        const size_t colon = rest.find(':');
        uint32_t offset = 0, length = 0;
        if (colon == std::string_view::npos || rest.substr(0, colon) != "target.xml") return "E00";
        if (!parse_range(rest.substr(colon + 1), offset, length)) return "E01";
        static const std::string xml = target_xml();
        if (offset >= xml.size()) return "l";
        length = std::min<uint32_t>(length, (rsp::MAX_PAYLOAD - 8) / 2);
        const std::string piece = xml.substr(offset, length);
        return (offset + piece.size() < xml.size() ? "m" : "l") + piece;
    }
    if (starts_with(packet, "qRcmd,")) {
        const auto command = rsp::unhex(std::string_view(packet).substr(6));
        if (!command) return "E01";
        send_console_text(monitor(*command));
        return "OK";
    }
    return "";
}

std::string GdbServer::Impl::monitor(const std::string& command) {
    std::vector<std::string> words;
    for (size_t i = 0; i < command.size();) {
        const size_t j = command.find_first_of(" \t", i);
        const std::string w = command.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (!w.empty()) words.push_back(w);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    const std::string verb = words.empty() ? "help" : words[0];
    if (verb == "reset") {
        // "reset", "reset halt", "reset init": the core stays halted in any case.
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
    if (verb == "time") {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%llu instructions, %llu cycles (%.6f s of board time)\n",
                      static_cast<unsigned long long>(sim_.instructions()),
                      static_cast<unsigned long long>(sim_.cycles()), static_cast<double>(sim_.cycles()) / HFRCO_HZ);
        return buf;
    }
    std::string text;
    if (verb != "help") text = "Unknown monitor command '" + verb + "'.\n";
    return text +
           "Monitor commands of the efr32sim GDB server:\n"
           "  monitor reset   reset the core and the devices; the core stays halted\n"
           "  monitor time    instructions executed and virtual time since reset\n"
           "  monitor fault   debugging aid: a bus fault (HardFault) before the next instruction\n"
           "  monitor nmi     debugging aid: an NMI before the next instruction\n"
           "  monitor undef   debugging aid: the instruction at PC becomes udf\n";
}

std::optional<uint32_t> GdbServer::Impl::read_register(unsigned n) const {
    if (n < CORE_REGS) return sim_.reg(static_cast<Reg>(n));
    if (n == XPSR_REGNUM) return sim_.reg(Reg::XPSR);
    return std::nullopt;
}

bool GdbServer::Impl::write_register(unsigned n, uint32_t value) {
    if (n < CORE_REGS)
        sim_.set_reg(static_cast<Reg>(n), value);
    else if (n == XPSR_REGNUM)
        sim_.set_reg(Reg::XPSR, value);
    else
        return false;
    return true;
}

std::string GdbServer::Impl::read_target(uint32_t address, uint32_t length) const {
    // Flash and RAM as they are; device registers by peek, so that the
    // debugger's reads have no side effects and leave no trace.
    std::string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = address + i;
        uint8_t b = 0;
        if (sim_.cpu().read_memory(a, &b, 1)) {
            out.push_back(static_cast<char>(b));
        } else if (const Peripheral* d = const_cast<Simulator&>(sim_).bus().device_at(a)) {
            const uint32_t word = d->peek((a - d->base()) & ~3u);
            out.push_back(static_cast<char>(word >> (8 * (a & 3))));
        } else {
            break;  // what came before is the answer; nothing: an error
        }
    }
    return out;
}

bool GdbServer::Impl::write_target(uint32_t address, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (in_flash(a)) {
            // Like a probe's flash loader: code written here runs as written.
            size_t n = 0;
            while (i + n < bytes.size() && in_flash(a + static_cast<uint32_t>(n))) ++n;
            if (!sim_.cpu().write_code(a, bytes.data() + i, static_cast<uint32_t>(n))) return false;
            i += n;
        } else if (in_ram(a)) {
            if (!sim_.cpu().write_memory(a, bytes.data() + i, 1)) return false;
            ++i;
        } else if (Peripheral* d = sim_.bus().device_at(a)) {
            const uint32_t offset = (a - d->base()) & ~3u;
            const uint32_t shift = 8 * (a & 3);
            const uint32_t word = (d->peek(offset) & ~(0xFFu << shift)) | (uint32_t{static_cast<uint8_t>(bytes[i])} << shift);
            if (!d->poke(offset, word)) return false;
            ++i;
        } else {
            return false;
        }
    }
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
    Cpu& cpu = sim_.cpu();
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
                cpu.add_breakpoint(a);
            } else {
                mine.erase(a);
                if (other.count(a) == 0) cpu.remove_breakpoint(a);
            }
            return "OK";
        }
        case 2:
        case 3:
        case 4: {
            const WatchKind k = *type == 2 ? WatchKind::Write : *type == 3 ? WatchKind::Read : WatchKind::Access;
            if (!insert) {
                cpu.remove_watchpoint(*addr, *kind, k);
                return "OK";
            }
            return cpu.add_watchpoint(*addr, *kind, k) ? "OK" : "E01";  // RAM only
        }
        default: return "";
    }
}

GdbServer::Impl::Leave GdbServer::Impl::resume(bool step, std::string_view address) {
    if (!address.empty()) {
        const auto a = rsp::parse_hex(address);
        if (!a) {
            send_packet("E01");
            return Leave::Stay;
        }
        sim_.set_reg(Reg::PC, *a);
    }
    // A trapped core runs again once GDB has moved it away from its trap.
    if (sim_.trap().trapped && sim_.reg(Reg::PC) != reported_trap_pc_) sim_.clear_trap();
    const Stopped s = step ? step_once() : run_until_stop();
    if (s.leave != Leave::Stay) return s.leave;
    if (!s.message.empty()) send_console_text(s.message);
    stop_reply_ = s.reply;
    send_packet(stop_reply_);
    return Leave::Stay;
}

GdbServer::Impl::Stopped GdbServer::Impl::step_once() {
    const RunEnd e = sim_.step();
    flush_console();
    if (e == RunEnd::Breakpoint) return breakpoint_stop();
    if (e == RunEnd::Lockup) return trap_stop();
    return {Leave::Stay, plain_stop(SIG_TRAP), {}};
}

GdbServer::Impl::Stopped GdbServer::Impl::run_until_stop() {
    // A core spinning in its trap has nothing to run until GDB interrupts it.
    if (sim_.trap().trapped) return *check_interrupt(-1);
    for (;;) {
        const RunEnd e = sim_.run(SLICE);
        flush_console();
        if (const auto leave = outside_end()) return {*leave, {}, {}};
        switch (e) {
            case RunEnd::Breakpoint: return breakpoint_stop();
            case RunEnd::Trapped:
            case RunEnd::Lockup: return trap_stop();
            case RunEnd::WaitingForInput:
            case RunEnd::Stuck:
                // Nothing will come: wait for GDB alone, without spinning.
                return *check_interrupt(-1);
            case RunEnd::Budget:
            case RunEnd::Condition:
            case RunEnd::Returned:
            case RunEnd::Interrupted: break;  // a look at GDB, then on
        }
        if (auto s = check_interrupt(0)) return *s;
    }
}

// An interrupt from GDB stops the core; nullopt when none came within the time.
std::optional<GdbServer::Impl::Stopped> GdbServer::Impl::check_interrupt(int timeout_ms) {
    for (;;) {
        const auto it = std::find_if(events_.begin(), events_.end(),
                                     [](const Event& e) { return e.kind == Event::Kind::Interrupt; });
        if (it != events_.end()) {
            events_.erase(it);
            return Stopped{Leave::Stay, plain_stop(SIG_INT), {}};
        }
        // Packets that come while the core runs wait for the stop.
        switch (fill(timeout_ms)) {
            case Wake::Closed: return Stopped{Leave::Detach, {}, {}};
            case Wake::Signal: return Stopped{Leave::Signal, {}, {}};
            case Wake::Timeout: return std::nullopt;
            case Wake::Data: break;
        }
    }
}

GdbServer::Impl::Stopped GdbServer::Impl::breakpoint_stop() {
    if (const auto& hit = sim_.cpu().watch_hit()) {
        const char* kind = hit->kind == WatchKind::Write ? "watch" : hit->kind == WatchKind::Read ? "rwatch" : "awatch";
        return {Leave::Stay, "T05" + std::string(kind) + ":" + hex_number(hit->address) + ";thread:1;", {}};
    }
    const uint32_t pc = sim_.reg(Reg::PC);
    std::string why;
    if (gdb_swbreak_ && sw_breakpoints_.count(pc) != 0) why = "swbreak:;";
    else if (gdb_hwbreak_ && hw_breakpoints_.count(pc) != 0) why = "hwbreak:;";
    return {Leave::Stay, "T05" + why + "thread:1;", {}};
}

GdbServer::Impl::Stopped GdbServer::Impl::trap_stop() {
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
    return {Leave::Stay, plain_stop(signal), "efr32sim: " + t.text + "\n"};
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
