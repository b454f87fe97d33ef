/*
 * Carries the GDB remote protocol over one TCP connection at a time, while also watching for
 * signals and console keys. listen() has to come first, then wait_for_gdb() takes a connection;
 * after that fill() is the one place that reads, passing bytes through decoder_ into the events_
 * queue. next_event(), interrupted() and send() each take what they need from that queue and call
 * fill() when it is not there. What ends a session is left in end_.
 */
#include "connection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "efr32sim/bridges/signal_watch.hpp"

namespace efr32 {
namespace {

constexpr int ACK_TIMEOUT_MS = 2000;
constexpr int RESENDS = 3;

std::string peer_name(const sockaddr_storage& sa, socklen_t len) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return sa.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + serv : std::string(host) + ":" + serv;
}

// A socket bound to one of the addresses and listening; -1 with error set if none would.
int listen_on(const addrinfo* found, int& error) {
    // Addresses are tried in the order given and the first that listens wins; if none does, error
    // holds the reason of the last one tried.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a port in TIME_WAIT is free
        if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 1) == 0) return s;
        // Saved before the close, which may change errno.
        error = errno;
        ::close(s);
    }
    return -1;
}

// Asks the socket itself, since binding to port 0 lets the system choose one. The port comes in
// network byte order, and at a different place for IPv6 and IPv4.
uint16_t bound_port(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

}  // namespace

Connection::~Connection() {
    close();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string Connection::endpoint() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

void Connection::listen() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = endpoint();
    if (const int rc = ::getaddrinfo(address_.c_str(), std::to_string(port_).c_str(), &hints, &found); rc != 0)
        throw GdbListenError("cannot listen for GDB on " + where + ": " + ::gai_strerror(rc));
    int error = 0;
    listen_fd_ = listen_on(found, error);
    ::freeaddrinfo(found);
    if (listen_fd_ < 0) throw GdbListenError("cannot listen for GDB on " + where + ": " + std::strerror(error));
    // From here on endpoint() gives the port really in use, even if 0 was asked for.
    port_ = bound_port(listen_fd_);
}

bool Connection::accept_connection() {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int s = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (s < 0) return false;
    // Packets are small and go back and forth: waiting to fill segments costs whole round trips.
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fd_ = s;
    peer_ = peer_name(sa, len);
    // Each connection starts afresh, with acknowledgements on: half a packet or an unread event
    // from the last GDB must not reach the next one.
    ack_ = true;
    decoder_ = {};
    events_.clear();
    end_.reset();
    if (console_) console_->watch(fd_);
    return true;
}

// Can be called again at no cost, as fd_ is -1 afterwards, a value poll() also ignores. The
// listening socket stays open for the next GDB.
void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Accepted just to be closed: left waiting, it would keep listen_fd_ readable and make every
// poll() return at once.
void Connection::refuse_extra_connection() {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int s = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (s < 0) return;
    if (log_) log_("GDB connection from " + peer_name(sa, len) + " refused: " + peer_ + " is attached (one GDB at a time)");
    ::close(s);
}

void Connection::wake_console_on_connect() {
    if (console_) console_->watch(listen_fd_);
}

// Returns nothing once GDB is connected, else why there is none. With running set it polls once
// without waiting, and End::Detached then means that nobody came. Otherwise it blocks, and a
// failed accept goes back to waiting.
std::optional<Connection::End> Connection::wait_for_gdb(bool running) {
    for (;;) {
        pollfd p[3] = {{listen_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}, {console_fd(), POLLIN, 0}};
        const int n = ::poll(p, 3, running ? 0 : -1);
        if (SignalWatch::caught() != 0) return End::Signal;
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("waiting for GDB: ") + std::strerror(errno));
        if (n > 0 && p[2].revents != 0 && !console_->take_keys(p[2].revents)) return End::ConsoleDone;
        if (n > 0 && (p[0].revents & POLLIN) != 0 && accept_connection()) return std::nullopt;
        if (running) return End::Detached;  // nobody: the caller runs on
    }
}

std::optional<Connection::End> Connection::outside_end() const {
    if (SignalWatch::caught() != 0) return End::Signal;
    if (console_ && console_->done()) return End::ConsoleDone;
    return std::nullopt;
}

// Waits up to timeout_ms for bytes from GDB and decodes them; false when
// nothing came (end_ says whether the session must end).
bool Connection::fill(int timeout_ms) {
    for (;;) {
        pollfd p[4] = {{fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {SignalWatch::fd(), POLLIN, 0}, {console_fd(), POLLIN, 0}};
        const int n = ::poll(p, 4, timeout_ms);
        // Comes before the other results are looked at, so that a signal or the console ends the
        // session even when GDB has sent bytes too.
        if (const auto why = ended_by(n, p[3].revents)) {
            end_ = why;
            return false;
        }
        if (n < 0) continue;  // interrupted by a signal that ends nothing
        if ((p[1].revents & POLLIN) != 0) refuse_extra_connection();
        // Any event counts, not just POLLIN: a hangup or an error is also learnt from recv().
        if (p[0].revents != 0) {
            switch (take_bytes()) {
                case Read::Got: return true;
                case Read::Again: continue;
                case Read::Gone: end_ = End::Detached; return false;
            }
        }
        // timeout_ms bounds one poll(), not the whole call: after a refused connection or console
        // keys, the wait starts again in full. With 0 there is one look and no second wait.
        if (n == 0 || timeout_ms == 0) return false;
    }
}

// What a wait's poll (its result n) says of the session: a signal, a failed
// wait, or the console wanting to end it.
std::optional<Connection::End> Connection::ended_by(int n, short console_revents) {
    if (SignalWatch::caught() != 0) return End::Signal;
    if (n < 0 && errno != EINTR) return End::Detached;
    if (n > 0 && console_revents != 0 && !console_->take_keys(console_revents)) return End::ConsoleDone;
    return std::nullopt;
}

// What GDB sent, decoded.
Connection::Read Connection::take_bytes() {
    char buf[4096];
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return Read::Again;
    // 0 means that GDB closed its side.
    if (r <= 0) return Read::Gone;
    std::vector<Event> got;
    decoder_.feed(std::string_view(buf, static_cast<size_t>(r)), got);
    for (Event& e : got) events_.push_back(std::move(e));
    return Read::Got;
}

// Events already queued are handed out before an end is reported. Bytes that complete no event
// leave the queue empty, and the loop reads on.
std::optional<Connection::Event> Connection::next_event() {
    while (events_.empty())
        if (!fill(-1) && end_) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// The queue is searched first, as the interrupt may have been read while send() waited for its
// acknowledgement. Other events keep their place for next_event().
bool Connection::interrupted(int timeout_ms) {
    for (;;) {
        const auto it = std::find_if(events_.begin(), events_.end(),
                                     [](const Event& e) { return e.kind == Event::Kind::Interrupt; });
        if (it != events_.end()) {
            events_.erase(it);
            return true;
        }
        if (!fill(timeout_ms)) return false;
    }
}

bool Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed connection an error here, not a SIGPIPE that would kill the
        // process. send() may take just part of the bytes, so the rest goes round again.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the next read sees the connection gone
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Connection::acknowledge(bool taken) {
    if (ack_) write_all(taken ? "+" : "-");
}

// The first '+' (true) or '-' (false) that came, if one did.
std::optional<bool> Connection::take_acknowledgement() {
    // Packets that came ahead of the answer stay queued, in order.
    const auto it = std::find_if(events_.begin(), events_.end(), [](const Event& e) {
        return e.kind == Event::Kind::Ack || e.kind == Event::Kind::Nak;
    });
    if (it == events_.end()) return std::nullopt;
    const bool acked = it->kind == Event::Kind::Ack;
    events_.erase(it);
    return acked;
}

void Connection::send(const std::string& payload) {
    const std::string framed = rsp::frame(payload);
    // With RESENDS at 3 the packet goes out at most four times: once, then again after each of
    // three '-'. With acknowledgements off it goes out once, with no wait.
    for (int attempt = 0; attempt <= RESENDS; ++attempt) {
        if (!write_all(framed) || !ack_) return;
        std::optional<bool> acked;
        // No answer in time: go on as if acknowledged rather than hang.
        while (!(acked = take_acknowledgement()))
            if (!fill(ACK_TIMEOUT_MS)) return;
        if (*acked) return;
        // a '-': send it again
    }
}

// Text goes as "O" packets in hex, two digits a byte: "hi" becomes "O6869". Longer text is cut
// into pieces of PIECE bytes, each sent and acknowledged before the next; empty text sends
// nothing.
void Connection::send_console_text(const std::string& text) {
    constexpr size_t PIECE = rsp::MAX_REPLY_DATA;
    for (size_t i = 0; i < text.size(); i += PIECE) send("O" + rsp::hex(text.substr(i, PIECE)));
}

}  // namespace efr32
