// A GDB stand-in for protocol tests: a TCP client that writes raw bytes and
// reads the server's packets, checking their framing and checksums itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gdb_test {

using namespace std::chrono_literals;

class RspClient {
public:
    explicit RspClient(uint16_t port);  // connects to 127.0.0.1; throws on failure
    ~RspClient();
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;

    void send_raw(std::string_view bytes);
    void send_packet(std::string_view payload);  // framed, not waiting for anything
    // The next byte or packet from the server, as it came ("+", "-", "$...#cs"); nullopt on time-out.
    std::optional<std::string> next(std::chrono::milliseconds timeout = 5s);
    // The next packet's payload, skipping acknowledgements; acknowledges it when `ack`.
    // Fails the test on a time-out or a bad checksum.
    std::string reply(std::chrono::milliseconds timeout = 5s);
    // Sends a request and returns the reply; in acknowledgement mode also
    // checks the server's '+'. "O" packets before the reply go to console().
    std::string request(std::string_view payload, std::chrono::milliseconds timeout = 5s);
    void no_ack_mode();  // QStartNoAckMode
    bool closed_by_server(std::chrono::milliseconds timeout = 5s);

    const std::string& console() const { return console_; }
    void close();

private:
    bool fill(std::chrono::milliseconds timeout);

    int fd_ = -1;
    bool ack_ = true;
    std::string in_;
    std::string console_;
    bool eof_ = false;
};

std::string frame(std::string_view payload);  // written out independently of the server's code
std::string hex_text(std::string_view text);

}  // namespace gdb_test
