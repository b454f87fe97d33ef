// What GDB asks of the server, one type per kind of request. parse() turns a
// packet into one of them; nothing after it looks at a packet's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace efr32::rsp {

// The answer is fixed by what the server is (one thread, always attached):
// "" for what it does not support.
struct Answer {
    std::string reply;
    bool operator==(const Answer&) const = default;
};
// The request is known but its arguments are not what it takes (E01).
struct Malformed { bool operator==(const Malformed&) const = default; };
struct StopReason { bool operator==(const StopReason&) const = default; };
struct Supported {
    bool swbreak, hwbreak;  // GDB takes those stop reasons
    bool operator==(const Supported&) const = default;
};
struct NoAckMode { bool operator==(const NoAckMode&) const = default; };
struct ReadRegisters { bool operator==(const ReadRegisters&) const = default; };
// In g packet order, as many as came.
struct WriteRegisters {
    std::vector<uint32_t> values;
    bool operator==(const WriteRegisters&) const = default;
};
struct ReadRegister {
    uint32_t number;  // GDB's
    bool operator==(const ReadRegister&) const = default;
};
// A register of 32 bits or more, in 32-bit words (target byte order, the low word first).
struct WriteRegister {
    uint32_t number;
    std::vector<uint32_t> words;
    bool operator==(const WriteRegister&) const = default;
};
struct ReadMemory {
    uint32_t address, length;
    bool operator==(const ReadMemory&) const = default;
};
// M and X: the bytes as many as announced.
struct WriteMemory {
    uint32_t address;
    std::string bytes;
    bool operator==(const WriteMemory&) const = default;
};
// c, s, C and S (a signal cannot be delivered to a bare core: it is dropped), vCont.
struct Resume {
    bool step;
    std::optional<uint32_t> pc;  // where to resume, if not where the core is
    bool operator==(const Resume&) const = default;
};
enum class PointKind { Software, Hardware, Write, Read, Access };
// Z and z; conditions after ';' are ignored.
struct Breakpoint {
    bool insert;
    PointKind kind;
    uint32_t address, length;
    bool operator==(const Breakpoint&) const = default;
};
struct FlashErase {
    uint32_t address, length;
    bool operator==(const FlashErase&) const = default;
};
struct FlashWrite {
    uint32_t address;
    std::string bytes;
    bool operator==(const FlashWrite&) const = default;
};
struct FlashDone { bool operator==(const FlashDone&) const = default; };
enum class Document { Target, MemoryMap };
// qXfer: a piece of one of the XML documents.
struct ReadDocument {
    Document document;
    uint32_t offset, length;
    bool operator==(const ReadDocument&) const = default;
};
// qRcmd: the command as typed after "monitor".
struct Monitor {
    std::string command;
    bool operator==(const Monitor&) const = default;
};
struct Detach { bool operator==(const Detach&) const = default; };
struct Kill {
    bool reply;  // vKill is answered, k is not
    bool operator==(const Kill&) const = default;
};

using Request = std::variant<Answer, Malformed, StopReason, Supported, NoAckMode, ReadRegisters, WriteRegisters,
                             ReadRegister, WriteRegister, ReadMemory, WriteMemory, Resume, Breakpoint, FlashErase,
                             FlashWrite, FlashDone, ReadDocument, Monitor, Detach, Kill>;

// A packet's payload as it came (still escaped).
Request parse(std::string_view packet);

}  // namespace efr32::rsp
