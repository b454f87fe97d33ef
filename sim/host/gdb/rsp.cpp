/*
 * Turns payloads into packets for GDB and GDB's byte stream into events, with the hex and escape
 * codings both directions use. Outgoing text passes through frame(), which escapes first and sums
 * afterwards. Incoming bytes go one at a time through Decoder::feed(), a state machine that runs
 * from idle through the payload to two checksum digits, then reports a packet or what was wrong
 * with it. The payload is summed and handed over still escaped, so unescape() is a later step for
 * binary data. The text parsers give nullopt for input they do not take.
 */
#include "rsp.hpp"

#include <cstdio>

namespace efr32::rsp {
namespace {

constexpr char DIGITS[] = "0123456789abcdef";

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool needs_escape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }

}  // namespace

uint8_t checksum(std::string_view payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum);
}

std::string frame(std::string_view payload) {
    std::string body;
    body.reserve(payload.size() + 4);
    for (char c : payload) {
        if (needs_escape(c)) {
            body.push_back('}');
            body.push_back(static_cast<char>(c ^ 0x20));
        } else {
            body.push_back(c);
        }
    }
    // The sum is taken over the escaped bytes, as the receiver sums what it sees on the wire. "OK"
    // adds 0x4f and 0x4b to 0x9a and becomes "$OK#9a".
    const uint8_t sum = checksum(body);
    return "$" + body + "#" + DIGITS[sum >> 4] + DIGITS[sum & 15];
}

std::string unescape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // A '}' at the very end has no byte to restore and is kept as it is.
        if (data[i] == '}' && i + 1 < data.size())
            out.push_back(static_cast<char>(data[++i] ^ 0x20));
        else
            out.push_back(data[i]);
    }
    return out;
}

std::string hex(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside DIGITS
        // without this cast.
        const auto b = static_cast<uint8_t>(c);
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

std::string hex_le32(uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    return hex(std::string_view(bytes, 4));
}

std::string hex_number(uint32_t value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit_value(text[i]), lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

std::optional<uint32_t> parse_hex(std::string_view text) {
    // Eight digits fill 32 bits, so the shift below never loses one. Leading zeros count towards
    // the eight.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        const int d = digit_value(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

std::optional<uint32_t> parse_le32(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto bytes = unhex(text);
    if (!bytes) return std::nullopt;
    uint32_t v = 0;
    // Runs from the last byte to the first: "78563412" gives 0x12, 0x1234, 0x123456 and then
    // 0x12345678.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>((*bytes)[static_cast<size_t>(i)]);
    return v;
}

// State is kept between calls, so a packet may arrive split at any byte. Events are appended to
// out, which is not cleared here.
void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
    for (char c : bytes) {
        switch (state_) {
            case State::Idle: between_packets(c, out); break;
            case State::Payload: in_payload(c, out); break;
            case State::Check1:
                check_high_ = c;
                state_ = State::Check2;
                break;
            case State::Check2: after_checksum(c, out); break;
        }
    }
}

void Decoder::start_packet() {
    state_ = State::Payload;
    payload_.clear();
    too_long_ = false;
}

void Decoder::between_packets(char c, std::vector<Event>& out) {
    if (c == '$') start_packet();
    else if (c == INTERRUPT) out.push_back({Event::Kind::Interrupt, {}});
    else if (c == '+') out.push_back({Event::Kind::Ack, {}});
    else if (c == '-') out.push_back({Event::Kind::Nak, {}});
    // Anything else between packets is line noise.
}

void Decoder::in_payload(char c, std::vector<Event>& out) {
    if (c == '#') {
        state_ = State::Check1;
    } else if (c == '$') {
        // Framing characters never occur unescaped inside a packet: the
        // previous one was cut short. Ask for it again and take the new one.
        out.push_back({Event::Kind::Malformed, "a packet cut short by '$'"});
        start_packet();
    } else if (payload_.size() >= MAX_PAYLOAD) {
        // The byte is dropped but the state stays, so the closing '#' and digits are still
        // consumed as part of this packet.
        too_long_ = true;
    } else {
        payload_.push_back(c);
    }
}

void Decoder::after_checksum(char c, std::vector<Event>& out) {
    state_ = State::Idle;
    // Length is tested first: the payload of an overlong packet was cut, so its checksum would say
    // nothing.
    const int hi = digit_value(check_high_), lo = digit_value(c);
    if (too_long_)
        out.push_back({Event::Kind::Malformed, "a packet longer than " + std::to_string(MAX_PAYLOAD) + " bytes"});
    else if (hi < 0 || lo < 0)
        out.push_back({Event::Kind::Malformed, "a checksum that is not two hex digits"});
    else if (checksum(payload_) != (hi << 4 | lo))
        out.push_back({Event::Kind::Malformed, "a checksum mismatch"});
    else
        out.push_back({Event::Kind::Packet, std::move(payload_)});
    payload_.clear();
}

}  // namespace efr32::rsp
