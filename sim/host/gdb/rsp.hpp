// GDB's remote serial protocol on the wire: packets "$payload#cs" with a
// modulo-256 checksum in two hex digits, the acknowledgement bytes '+' and
// '-', the interrupt byte 0x03 between packets, and the hex and escaped
// binary encodings that packets carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace efr32::rsp {

constexpr char INTERRUPT = 0x03;
// The largest payload accepted (and announced as PacketSize, in hex).
constexpr size_t MAX_PAYLOAD = 0x4000;
// The bytes of data one reply carries: hex doubles them, and the framing needs room.
constexpr size_t MAX_REPLY_DATA = (MAX_PAYLOAD - 8) / 2;

uint8_t checksum(std::string_view payload);
// "$payload#cs" with '$', '#', '}' and '*' escaped as '}' and the byte XOR 0x20,
// so that any payload (binary data included) frames safely.
std::string frame(std::string_view payload);
// Undoes that escaping (binary data of an X packet).
std::string unescape(std::string_view data);

std::string hex(std::string_view bytes);
// A 32-bit register in target byte order (little-endian): 0x12345678 is "78563412".
std::string hex_le32(uint32_t value);
// A number as parse_hex reads it: 31 is "1f".
std::string hex_number(uint32_t value);
std::optional<std::string> unhex(std::string_view text);     // pairs of hex digits only
std::optional<uint32_t> parse_hex(std::string_view text);    // "1f": 31; no sign, at most 8 digits
std::optional<uint32_t> parse_le32(std::string_view text);   // 8 hex digits in target byte order

// Splits the byte stream from GDB into packets, acknowledgements and interrupts.
class Decoder {
public:
    struct Event {
        enum class Kind { Packet, Interrupt, Ack, Nak, Malformed };
        Kind kind;
        std::string payload;  // Packet: as it came, still escaped; Malformed: what was wrong
    };

    void feed(std::string_view bytes, std::vector<Event>& out);

private:
    enum class State { Idle, Payload, Check1, Check2 };
    void start_packet();
    void between_packets(char c, std::vector<Event>& out);
    void in_payload(char c, std::vector<Event>& out);
    void after_checksum(char c, std::vector<Event>& out);

    State state_ = State::Idle;
    std::string payload_;
    char check_high_ = 0;
    bool too_long_ = false;
};

}  // namespace efr32::rsp
