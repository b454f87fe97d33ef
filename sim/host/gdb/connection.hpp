// The server's side of the wire: the listening socket, the one GDB connected
// at a time, its packets and acknowledgements. Every wait for GDB also takes
// the console's keys and notices the signals that end the session.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console_watch.hpp"
#include "efr32sim/gdb/gdb_server.hpp"
#include "rsp.hpp"

namespace efr32 {

class Connection {
public:
    using End = GdbServer::End;
    using Event = rsp::Decoder::Event;
    using Log = std::function<void(const std::string&)>;

    // log: one line about a connection refused.
    Connection(std::string address, uint16_t port, const Log& log) : address_(std::move(address)), port_(port), log_(log) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Throws GdbListenError.
    void listen();
    bool listening() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    std::string endpoint() const;
    void set_console(ConsoleWatch* console) { console_ = console; }

    // Blocks until a GDB connects (nullopt) or the session must end. With
    // running (the firmware runs meanwhile), returns at once when nobody is connecting.
    std::optional<End> wait_for_gdb(bool running);
    // A firmware waiting for a key wakes when a GDB connects.
    void wake_console_on_connect();
    const std::string& peer() const { return peer_; }
    void close();

    // Why the session must end, once it must.
    const std::optional<End>& ended() const { return end_; }
    void end(End why) { end_ = why; }
    // A signal or the console wants it to end.
    std::optional<End> outside_end() const;

    // The next packet, malformed packet, acknowledgement or interrupt from GDB;
    // nullopt once the session ended.
    std::optional<Event> next_event();
    // Whether GDB interrupted within timeout_ms (-1: for as long as it takes);
    // packets that come meanwhile wait their turn.
    bool interrupted(int timeout_ms);
    // '+' for a packet taken, '-' for one to send again (nothing in no-ack mode).
    void acknowledge(bool taken);
    // Sent until acknowledged (a few times at most).
    void send(const std::string& payload);
    // "O" packets: text for GDB's console.
    void send_console_text(const std::string& text);
    // After the reply to QStartNoAckMode.
    void stop_acknowledging() { ack_ = false; }

private:
    bool accept_connection();
    void refuse_extra_connection();
    int console_fd() const { return console_ ? console_->fd() : -1; }
    bool fill(int timeout_ms);
    std::optional<End> ended_by(int n, short console_revents);
    enum class Read { Got, Again, Gone };
    Read take_bytes();
    bool write_all(std::string_view bytes);
    std::optional<bool> take_acknowledgement();

    std::string address_;
    uint16_t port_;
    const Log& log_;
    ConsoleWatch* console_ = nullptr;
    int listen_fd_ = -1;

    int fd_ = -1;
    std::string peer_;
    bool ack_ = true;
    rsp::Decoder decoder_;
    std::deque<Event> events_;
    std::optional<End> end_;
};

}  // namespace efr32
