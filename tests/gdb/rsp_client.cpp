/*
 * Talks to a GDB server over loopback TCP, one request at a time. A request is framed and sent,
 * then its reply is cut out of a receive buffer that is refilled from the socket whenever it holds
 * no complete item. Acknowledgements are expected and sent until no-ack mode has been agreed, and
 * console output that arrives before a reply is decoded and kept apart. Protocol errors are
 * recorded as test failures, while a failed connect or send throws.
 */
#include "rsp_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace gdb_test {

// The checksum is the payload's byte sum modulo 256 in two lower-case digits: "OK" is 0x4f + 0x4b
// = 0x9a, so "$OK#9a". Nothing is escaped here; a payload containing '#', '$' or '}' must come
// already escaped.
std::string frame(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<uint8_t>(c);
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + std::string(payload) + "#" + cs;
}

std::string hex_text(std::string_view text) {
    std::string out;
    char b[3];
    for (char c : text) {
        // Without the cast a byte from 0x80 up could be sign-extended, and the two digits that fit
        // would read "ff".
        std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(c));
        out += b;
    }
    return out;
}

RspClient::RspClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error(std::string("connecting to the GDB server: ") + std::strerror(errno));
    const int on = 1;  // as GDB does: small packets go out at once
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RspClient::~RspClient() { close(); }

void RspClient::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call harmless, as when the destructor follows an explicit close.
    fd_ = -1;
}

void RspClient::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test program. A short send is normal, hence the loop.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("the GDB server closed the connection");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void RspClient::send_packet(std::string_view payload) { send_raw(frame(payload)); }

// False means time-out or end of connection alike; eof_ tells them apart.
bool RspClient::fill(std::chrono::milliseconds timeout) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> RspClient::next(std::chrono::milliseconds timeout) {
    // One deadline for the whole call, so a server that trickles bytes can't extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!in_.empty() && in_[0] != '$') {
            std::string one = in_.substr(0, 1);
            in_.erase(0, 1);
            return one;
        }
        const size_t hash = in_.find('#');
        // '#' and two checksum digits must all be there: "$OK#9a" has its '#' at 3 and needs 6
        // bytes, while "$OK#9" waits for more.
        if (!in_.empty() && hash != std::string::npos && in_.size() >= hash + 3) {
            std::string packet = in_.substr(0, hash + 3);
            in_.erase(0, hash + 3);
            return packet;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
}

std::string RspClient::reply(std::chrono::milliseconds timeout) {
    for (;;) {
        const auto got = next(timeout);
        if (!got) {
            ADD_FAILURE() << "no reply from the GDB server";
            return "<none>";
        }
        if (*got == "+" || *got == "-") continue;
        if ((*got)[0] != '$') {
            ADD_FAILURE() << "stray byte from the server: " << static_cast<int>((*got)[0]);
            continue;
        }
        // Drops '$' in front and '#' with two digits behind: 6 - 4 leaves the 2 characters of
        // "OK".
        const std::string payload = got->substr(1, got->size() - 4);
        EXPECT_EQ(*got, frame(payload)) << "bad checksum";
        if (ack_) send_raw("+");
        // Console text is 'O' and hex pairs, "O6869" for "hi"; "OK" also starts with 'O' but is a
        // real reply.
        if (payload.size() > 1 && payload[0] == 'O' && payload != "OK") {
            for (size_t i = 1; i + 1 < payload.size(); i += 2)
                console_.push_back(static_cast<char>(std::stoi(payload.substr(i, 2), nullptr, 16)));
            continue;
        }
        return payload;
    }
}

std::string RspClient::request(std::string_view payload, std::chrono::milliseconds timeout) {
    send_packet(payload);
    if (ack_) {
        const auto a = next(timeout);
        EXPECT_EQ(a.value_or("<none>"), "+") << "for " << payload;
    }
    return reply(timeout);
}

void RspClient::no_ack_mode() {
    EXPECT_EQ(request("QStartNoAckMode"), "OK");
    // Cleared only after the exchange, because the OK itself must still be acknowledged.
    ack_ = false;
}

bool RspClient::closed_by_server(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_ && std::chrono::steady_clock::now() < deadline) fill(10ms);
    return eof_;
}

}  // namespace gdb_test
