/*
 * Turns the payload of one GDB packet into a typed request, without touching the target or the
 * connection. The first character picks a parser, and the v and q families are told apart further
 * by their text. Three results leave the server's handlers little to do: Answer carries a finished
 * reply, an empty Answer tells GDB that the packet is not supported, and Malformed becomes an
 * error reply. Whether an address, register number or length makes sense is left to the code that
 * carries the request out.
 */
#include "request.hpp"

#include "rsp.hpp"

namespace efr32::rsp {
namespace {

// A string shorter than the prefix is simply unequal, since substr() cuts the count to what is
// there.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The test on size keeps substr() from throwing when n lies past the end, as it does for an empty
// packet.
std::string_view after(std::string_view s, size_t n) { return n >= s.size() ? std::string_view() : s.substr(n); }

struct Range {
    uint32_t address, length;
};

// "addr,len".
std::optional<Range> parse_range(std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // Both numbers are hexadecimal: "20000000,40" is 64 bytes from 0x20000000.
    const auto a = parse_hex(text.substr(0, comma));
    const auto l = parse_hex(text.substr(comma + 1));
    if (!a || !l) return std::nullopt;
    return Range{*a, *l};
}

// "addr,len:data" of M and X: the bytes, as many as announced.
Request write_memory(std::string_view args, bool binary) {
    // The search for the colon starts at the comma and stops at the first one, so binary data may
    // hold colons of its own. Without a comma it finds nothing and the packet is malformed.
    const size_t colon = args.find(':', args.find(','));
    const auto range = colon == std::string_view::npos ? std::nullopt : parse_range(args.substr(0, colon));
    if (!range) return Malformed{};
    const std::string_view data = args.substr(colon + 1);
    const auto bytes = binary ? std::optional<std::string>(unescape(data)) : unhex(data);
    // The length is checked on the decoded bytes: "20000000,2:abcd" has four digits of data but
    // two bytes, as announced. A packet cut short thus never becomes a partial write.
    if (!bytes || bytes->size() != range->length) return Malformed{};
    return WriteMemory{range->address, *bytes};
}

Request read_memory(std::string_view args) {
    const auto range = parse_range(args);
    if (!range) return Malformed{};
    // The length stays as GDB asked for it; the server caps it to what one reply can hold.
    return ReadMemory{range->address, range->length};
}

// 32-bit words in target byte order; which count fits is the target's business.
std::optional<std::vector<uint32_t>> parse_words(std::string_view args) {
    // Eight hex digits make a word, so 16 digits give two. Empty text passes as no words at all,
    // which write_register() refuses itself.
    if (args.size() % 8 != 0) return std::nullopt;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < args.size(); i += 8) {
        const auto v = parse_le32(args.substr(i, 8));
        if (!v) return std::nullopt;
        words.push_back(*v);
    }
    return words;
}

Request write_registers(std::string_view args) {
    auto words = parse_words(args);
    if (!words) return Malformed{};
    return WriteRegisters{std::move(*words)};
}

Request read_register(std::string_view args) {
    const auto n = parse_hex(args);
    if (!n) return Malformed{};
    return ReadRegister{*n};
}

Request write_register(std::string_view args) {
    const size_t eq = args.find('=');
    const auto n = eq == std::string_view::npos ? std::nullopt : parse_hex(args.substr(0, eq));
    // The value is parsed only if the number was good, so one test below covers a missing '=', a
    // bad number and bad words.
    auto words = n ? parse_words(args.substr(eq + 1)) : std::nullopt;
    if (!words || words->empty()) return Malformed{};
    return WriteRegister{*n, std::move(*words)};
}

// c and s: "[addr]".
Request resume(bool step, std::string_view address) {
    // No address means that the core goes on from its present PC.
    if (address.empty()) return Resume{step, std::nullopt};
    const auto a = parse_hex(address);
    if (!a) return Malformed{};
    return Resume{step, *a};
}

// C and S: "sig[;addr]".
Request resume_with_signal(bool step, std::string_view args) {
    // The signal number is dropped, as the core has no signals to deliver: "05;8000" resumes at
    // 0x8000 just as c8000 does.
    const size_t semi = args.find(';');
    return resume(step, semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
}

// Whether a vCont action's thread id names the one thread.
bool covers_thread_1(std::string_view action) {
    const size_t colon = action.find(':');
    const std::string_view tid = colon == std::string_view::npos ? std::string_view() : action.substr(colon + 1);
    // An action without an id is the default for all threads; -1 stands for all and 0 for any.
    return tid.empty() || tid == "-1" || tid == "0" || tid == "1" || starts_with(tid, "p");
}

// Actions in order of precedence; the first that covers thread 1 applies.
Request vcont(std::string_view rest) {
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view action = rest.substr(0, semi);
        // The rest moves on before the action is judged, so that the continue below cannot loop on
        // the same one. For "s:1;c" the step is met first and wins over the general continue.
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (action.empty() || !covers_thread_1(action)) continue;
        if (action[0] == 'c' || action[0] == 'C') return Resume{false, std::nullopt};
        if (action[0] == 's' || action[0] == 'S') return Resume{true, std::nullopt};
    }
    return Malformed{};
}

Request flash_erase(std::string_view args) {
    const auto range = parse_range(args);
    if (!range) return Malformed{};
    return FlashErase{range->address, range->length};
}

// "addr:data", the data escaped as in X.
Request flash_write(std::string_view args) {
    const size_t colon = args.find(':');
    const auto address = colon == std::string_view::npos ? std::nullopt : parse_hex(args.substr(0, colon));
    if (!address) return Malformed{};
    // The packet announces no length: the unescaped data is as long as it is. Only the first colon
    // separates, so later ones belong to the data.
    return FlashWrite{*address, unescape(args.substr(colon + 1))};
}

Request v_packet(std::string_view packet) {
    if (packet == "vCont?") return Answer{"vCont;c;C;s;S"};
    if (starts_with(packet, "vCont;")) return vcont(packet.substr(6));
    if (starts_with(packet, "vFlashErase:")) return flash_erase(packet.substr(12));
    if (starts_with(packet, "vFlashWrite:")) return flash_write(packet.substr(12));
    if (packet == "vFlashDone") return FlashDone{};
    if (starts_with(packet, "vFlash")) return Answer{""};
    // GDB waits for a reply to vKill but not to the plain k packet, hence the flag.
    if (starts_with(packet, "vKill")) return Kill{true};
    return Answer{""};  // vMustReplyEmpty and everything not supported
}

// "type,addr,kind[;cond...]".
Request breakpoint(bool insert, std::string_view args) {
    const size_t c1 = args.find(',');
    // If the first comma is missing, c2 takes over npos, and one test catches both cases.
    const size_t c2 = c1 == std::string_view::npos ? c1 : args.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return Malformed{};
    const auto type = parse_hex(args.substr(0, c1));
    const auto address = parse_hex(args.substr(c1 + 1, c2 - c1 - 1));
    // The kind ends at a ';' if there is one, and what follows it is ignored. Without one the
    // count wraps to a huge number, which substr() cuts to the end of the text.
    const auto length = parse_hex(args.substr(c2 + 1, args.find(';', c2) - c2 - 1));
    if (!type || !address || !length) return Malformed{};
    constexpr PointKind KINDS[] = {PointKind::Software, PointKind::Hardware, PointKind::Write, PointKind::Read,
                                   PointKind::Access};
    // The packet's type is the index into KINDS, so their order matters: 2 is a write watchpoint.
    // A type of 5 or more is answered as not supported, not as an error.
    if (*type >= std::size(KINDS)) return Answer{""};
    return Breakpoint{insert, KINDS[*type], *address, *length};
}

// qXfer:OBJECT:read:ANNEX:offset,length
Request read_document(Document document, std::string_view range_text) {
    const auto range = parse_range(range_text);
    if (!range) return Malformed{};
    return ReadDocument{document, range->address, range->length};
}

Request monitor(std::string_view hex_command) {
    auto command = unhex(hex_command);
    if (!command) return Malformed{};
    return Monitor{std::move(*command)};
}

// The answers fixed by the one thread, which GDB attached to rather than started.
struct FixedQuery {
    std::string_view packet, reply;
};
// A thread list is asked for in pieces: "m1" names thread 1, and "l" says that no more follow.
constexpr FixedQuery FIXED_QUERIES[] = {
    {"qAttached", "1"},  // so that GDB detaches, not kills, when it quits
    {"qC", "QC1"},
    {"qfThreadInfo", "m1"},
    {"qsThreadInfo", "l"},
};

Request query(std::string_view packet) {
    if (starts_with(packet, "qSupported"))
        return Supported{packet.find("swbreak+") != std::string_view::npos,
                         packet.find("hwbreak+") != std::string_view::npos};
    // These are compared whole: as a prefix, "qC" would also catch longer queries such as qCRC.
    for (const FixedQuery& q : FIXED_QUERIES)
        if (packet == q.packet) return Answer{std::string(q.reply)};
    if (starts_with(packet, "qSymbol")) return Answer{"OK"};
    if (starts_with(packet, "qXfer:features:read:")) {
        const std::string_view annex = packet.substr(20);
        // The colon belongs to the match, so that the offset and length start right after it, at
        // character 11.
        if (!starts_with(annex, "target.xml:")) return Answer{"E00"};
        return read_document(Document::Target, annex.substr(11));
    }
    // The two colons in a row mean an empty annex: the memory map has no named parts.
    if (starts_with(packet, "qXfer:memory-map:read::")) return read_document(Document::MemoryMap, packet.substr(23));
    if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
    return Answer{""};
}

Request set(std::string_view packet) {
    if (packet == "QStartNoAckMode") return NoAckMode{};
    return Answer{""};
}

}  // namespace

Request parse(std::string_view packet) {
    const std::string_view args = after(packet, 1);
    // An empty packet must not be indexed; it takes the default branch and gets the empty answer.
    switch (packet.empty() ? '\0' : packet[0]) {
        case '?': return StopReason{};
        case 'g': return ReadRegisters{};
        case 'G': return write_registers(args);
        case 'p': return read_register(args);
        case 'P': return write_register(args);
        case 'm': return read_memory(args);
        case 'M': return write_memory(args, false);
        case 'X': return write_memory(args, true);
        case 'c': return resume(false, args);
        case 's': return resume(true, args);
        case 'C': return resume_with_signal(false, args);
        case 'S': return resume_with_signal(true, args);
        case 'v': return v_packet(packet);
        case 'Z': return breakpoint(true, args);
        case 'z': return breakpoint(false, args);
        case 'q': return query(packet);
        case 'Q': return set(packet);
        case 'H':
        case 'T': return Answer{"OK"};  // the one thread
        case 'D': return Detach{};
        case 'k': return Kill{false};
        default: return Answer{""};
    }
}

}  // namespace efr32::rsp
