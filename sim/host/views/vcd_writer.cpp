#include "efr32sim/views/vcd_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"

namespace efr32::views {
namespace {

constexpr const char* WIRE_NAMES[VcdWriter::WIRES] = {"PA0",         "PA1",         "TXBL",      "RXDATAV",
                                                       "TX_OVERFLOW", "RX_OVERFLOW", "IN_HANDLER"};
constexpr bool IDLE[VcdWriter::WIRES] = {true, true, true, false, false, false, false};
// A change's line in the dump, by its wire << 1 | level: level, identifier, newline.
constexpr char VALUE_LINES[2 * VcdWriter::WIRES][4] = {"0a\n", "1a\n", "0b\n", "1b\n", "0c\n", "1c\n", "0d\n",
                                                       "1d\n", "0e\n", "1e\n", "0f\n", "1f\n", "0g\n", "1g\n"};

// Nanoseconds, the dump's unit, from tenths of a cycle of the 19 MHz clock,
// rounded; the fraction reduced so that years of board time do not overflow.
constexpr uint64_t TENTHS_PER_SECOND = uint64_t{HFRCO_HZ} * 10;
constexpr uint64_t NS_NUM = 1'000'000'000 / std::gcd(uint64_t{1'000'000'000}, TENTHS_PER_SECOND);
constexpr uint64_t NS_DEN = TENTHS_PER_SECOND / std::gcd(uint64_t{1'000'000'000}, TENTHS_PER_SECOND);
constexpr uint64_t nanoseconds(uint64_t tenths) { return (tenths * NS_NUM + NS_DEN / 2) / NS_DEN; }
static_assert(UINT64_MAX / NS_DEN >> 60 == 0 && VcdWriter::WIRES <= 8, "a change's time, wire and level fit in 64 bits");

// nanoseconds() of where each bit of a frame begins, start * 10 + bit * cycles
// tenths, its numerator summed from parts made once a frame: the same sum,
// modulo 2^64, as nanoseconds() makes.
class FrameTimes {
public:
    FrameTimes(uint64_t start, uint64_t cycles) : at_start_(start * 10 * NS_NUM + NS_DEN / 2), per_bit_(cycles * NS_NUM) {}
    uint64_t ns(unsigned bit) const { return (at_start_ + bit * per_bit_) / NS_DEN; }

private:
    uint64_t at_start_;
    uint64_t per_bit_;
};

// Held changes that make a write worth its merge; a few frames' worth stay held after it.
constexpr size_t FLUSH_AT = 128;
constexpr size_t FILE_PIECE = size_t{1} << 16;  // what one write to the file takes

// Where a frame's line changes: start bit, eight data bits LSB first, stop
// bit, bit i beginning at start + i/10 of the frame; the line is high before
// the start bit and after the stop bit, so it falls first.
struct alignas(16) FrameEdges {  // 16 bytes: a byte's entry found with a shift
    uint8_t count;
    uint8_t bit[10];
};
constexpr std::array<FrameEdges, 256> FRAME_EDGES = [] {
    std::array<FrameEdges, 256> all{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned bits = 0x200u | byte << 1;
        bool level = true;
        for (unsigned i = 0; i < 10; ++i) {
            const bool bit = ((bits >> i) & 1) != 0;
            if (bit != level) all[byte].bit[all[byte].count++] = static_cast<uint8_t>(i);
            level = bit;
        }
    }
    return all;
}();

[[noreturn]] void cannot_write(const std::string& path, int error) {
    throw std::runtime_error(path + ": cannot write the wave dump: " + std::strerror(error));
}

}  // namespace

VcdWriter::VcdWriter(Simulator& sim) : sim_(sim), flush_at_(FLUSH_AT) {
    std::copy(std::begin(IDLE), std::end(IDLE), reported_);
    for (unsigned w = 0; w < WIRES; ++w) written_.at[w << 1 | IDLE[w]] = true;
    header();
    sim_.attach(*this);
}

VcdWriter::VcdWriter(Simulator& sim, const std::string& path) : VcdWriter(sim) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) cannot_write(path, errno);  // the destructor detaches: the object is made
    // A dump of megabytes in few writes, gathered in out_: not copied again into a buffer of the file's.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    out_.reserve(FILE_PIECE + 4096);
}

VcdWriter::~VcdWriter() {
    sim_.detach(*this);
    if (file_ != nullptr) {
        try {
            finish();
        } catch (const std::exception&) {
            // Nobody left to tell: finish() is where a caller hears of it.
        }
    }
}

void VcdWriter::header() {
    out_ += "$version efr32sim $end\n"
            "$comment USART0 of the simulated EFR32MG12P board, in virtual time $end\n"
            "$timescale 1 ns $end\n"
            "$scope module efr32mg12p $end\n";
    for (unsigned w = 0; w < WIRES; ++w)
        out_ += std::string("$var wire 1 ") + static_cast<char>('a' + w) + ' ' + WIRE_NAMES[w] + " $end\n";
    out_ += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (unsigned w = 0; w < WIRES; ++w) {
        out_ += IDLE[w] ? '1' : '0';
        out_ += static_cast<char>('a' + w);
        out_ += '\n';
    }
    out_ += "$end\n";
}

// Kept in order as it comes: a change at a time before those held goes
// before them (a flag that changed while a frame was on the line).
inline void VcdWriter::wire_change(Wire wire, uint64_t tenths, bool value) {
    if (reported_[wire] == value) return;
    reported_[wire] = value;
    Queue& q = queue_of(wire);
    q.room(1);
    q.add(change(nanoseconds(tenths), wire, value));
    ++held_;
}

// The line is high before and after each frame, and so, while it is, each of
// the frame's edges changes it: they come in pairs, a fall and a rise.
template <VcdWriter::Wire pin>
inline void VcdWriter::draw_frame(uint64_t start, uint64_t cycles, uint8_t byte) {
    const FrameEdges& f = FRAME_EDGES[byte];
    if (!reported_[pin]) [[unlikely]] {
        for (unsigned k = 0; k < f.count; ++k) wire_change(pin, start * 10 + f.bit[k] * cycles, k % 2 == 1);
        return;
    }
    Queue& q = queue_of(pin);
    q.room(f.count);
    const FrameTimes times(start, cycles);
    const Change first = change(times.ns(0), pin, false);  // the start bit, always the first edge
    if (q.after_all(first)) [[likely]] {  // the frames on a line come in order
        Change* c = q.append(f.count);
        for (unsigned k = 0; k < f.count; k += 2) {
            c[k] = change(times.ns(f.bit[k]), pin, false);
            c[k + 1] = change(times.ns(f.bit[k + 1]), pin, true);
        }
    } else {
        for (unsigned k = 0; k < f.count; ++k) q.insert(change(times.ns(f.bit[k]), pin, k % 2 == 1));
    }
    held_ += f.count;
}

void VcdWriter::pulse(Wire wire, uint64_t at) {
    wire_change(wire, at * 10, true);
    wire_change(wire, (at + 1) * 10, false);
}

// The USART reports a change when the firmware next touches it, stamped with
// when it happened: a flag, or a received frame that ended meanwhile, may lie
// in the past; the edges of a frame just written lie ahead. A report at a
// later board time than an earlier one means the USART has settled
// everything up to that earlier one, so no change still to come lies before
// it, less the frame a received byte may then have had on the line. The
// board's time is asked only when enough changes wait to make a write worth it.
void VcdWriter::usart_reported_later() {
    const uint64_t now = sim_.cycles();
    if (now < usart_at_) usart_at_ = now;  // a reset: the board's time began again
    if (now == usart_at_) return;
    settle(usart_at_);
    usart_at_ = now;
}

void VcdWriter::settle(uint64_t cycles) {
    const uint64_t frame = sim_.usart().terminal_frame_cycles();
    settled_ = std::max(settled_, cycles > frame ? cycles - frame : 0);
    if (held_ < flush_at_) return;
    // Should the settled time stand still (exceptions while the USART is left alone),
    // write less often rather than sort the same changes again.
    if (flush(nanoseconds(settled_ * 10)) < flush_at_ / 8) flush_at_ *= 2;
}

void VcdWriter::frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) noexcept {
    guard_([&] {
        usart_reported();
        if (cycles == 0) return;  // an instant line has no waveform
        transmit ? draw_frame<PA0>(start, cycles, byte) : draw_frame<PA1>(start, cycles, byte);
    });
}

// Most reports repeat what the wire shows, while no write is due: nothing to do.
bool VcdWriter::repeats(UsartSignal which, uint64_t value) const {
    if (held_ >= flush_at_) return false;
    switch (which) {
        case UsartSignal::Txbl: return reported_[TXBL] == (value != 0);
        case UsartSignal::Rxdatav: return reported_[RXDATAV] == (value != 0);
        case UsartSignal::TxOverflows: return overflows_[0] >= value;
        case UsartSignal::RxOverflows: return overflows_[1] >= value;
    }
    return false;
}

void VcdWriter::signal(UsartSignal which, uint64_t at, uint64_t value) noexcept {
    // TXBL changes with nearly every byte sent: kept here, without a further call.
    if (which == UsartSignal::Txbl && held_ < flush_at_) [[likely]]
        return guard_([&] { wire_change(TXBL, at * 10, value != 0); });
    if (repeats(which, value)) return;
    signal_changed(which, at, value);
}

void VcdWriter::signal_changed(UsartSignal which, uint64_t at, uint64_t value) noexcept {
    guard_([&] {
        usart_reported();
        switch (which) {
            case UsartSignal::Txbl: wire_change(TXBL, at * 10, value != 0); break;
            case UsartSignal::Rxdatav: wire_change(RXDATAV, at * 10, value != 0); break;
            case UsartSignal::TxOverflows:
            case UsartSignal::RxOverflows: {
                const unsigned side = which == UsartSignal::TxOverflows ? 0 : 1;
                // One pulse, a cycle long, per byte lost: two losses in a row stay two pulses.
                for (; overflows_[side] < value; ++overflows_[side]) pulse(side == 0 ? TX_OVERFLOW : RX_OVERFLOW, at);
                break;
            }
        }
    });
}

void VcdWriter::exception_entered(uint64_t cycle, unsigned, uint32_t) {
    guard_([&] {
        ++depth_;
        wire_change(IN_HANDLER, cycle * 10, true);
        settle(usart_at_);  // outside any device access: the USART's last report is complete
    });
}

void VcdWriter::exception_returned(uint64_t cycle, uint32_t) {
    guard_([&] {
        if (depth_ > 0) --depth_;
        wire_change(IN_HANDLER, cycle * 10, depth_ > 0);
        settle(usart_at_);
    });
}

// Merges the two queues' changes, by time, then wire; at each time, each
// wire's last change counts, and only if it changes the level.
size_t VcdWriter::render(Queues& queues, uint64_t before_ns, Written& written, std::string& out) {
    const Change before = before_ns < ns_of(Queue::NEVER) ? change(before_ns, 0, false) : Queue::NEVER;
    // Written through a block on the stack, the levels and stamp kept here meanwhile.
    char block[4096];
    char* p = block;
    bool at[2 * WIRES];
    std::copy(std::begin(written.at), std::end(written.at), at);
    uint64_t stamp = written.stamp;
    const Change* const from_pa0 = queues[0].first();
    const Change* const from_rest = queues[1].first();
    const Change* pa0 = from_pa0;
    const Change* rest = from_rest;
    Change next_pa0 = *pa0;
    Change next_rest = *rest;
    for (;;) {
        const bool pa0_first = next_pa0 < next_rest;
        const Change c = pa0_first ? next_pa0 : next_rest;
        if (c >= before) break;
        const Change after = pa0_first ? (next_pa0 = *++pa0) : (next_rest = *++rest);
        if ((after ^ c) < 2) [[unlikely]] continue;  // the same wire changes again at this time
        const unsigned line = c & 15;            // wire << 1 | level
        if (at[line]) continue;                  // the wire is at that level already
        // A change reported after a later one was written (which the USART's reports rule out) stays in order.
        if (const uint64_t ns = std::max(ns_of(c), stamp); ns != stamp) {
            p = written.stamp_line.put(p, ns);
            stamp = ns;
        }
        std::memcpy(p, VALUE_LINES[line], 4);  // 3 and the NUL, which what follows overwrites
        p += 3;
        at[line] = true;
        at[line ^ 1] = false;  // the wire's other level
        if (p > block + sizeof block - 64) {
            out.append(block, p);
            p = block;
        }
    }
    out.append(block, p);
    std::copy(std::begin(at), std::end(at), written.at);
    written.stamp = stamp;
    queues[0].head += static_cast<size_t>(pa0 - from_pa0);
    queues[1].head += static_cast<size_t>(rest - from_rest);
    return static_cast<size_t>(pa0 - from_pa0 + (rest - from_rest));
}

size_t VcdWriter::flush(uint64_t before_ns) {
    const size_t count = render(pending_, before_ns, written_, out_);
    held_ -= count;
    for (Queue& q : pending_) {
        if (q.head == q.end) {
            q.head = q.end = 0;
            if (!q.slots.empty()) q.slots[0] = Queue::NEVER;
        } else if (q.head > q.end / 2) {
            std::copy(q.slots.begin() + static_cast<std::ptrdiff_t>(q.head), q.slots.begin() + static_cast<std::ptrdiff_t>(q.end), q.slots.begin());
            q.end -= q.head;
            q.head = 0;
            q.slots[q.end] = Queue::NEVER;
        }
    }
    if (file_ != nullptr && out_.size() >= FILE_PIECE) write_out();
    return count;
}

void VcdWriter::write_out() {
    if (error_ == 0 && std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) error_ = errno != 0 ? errno : EIO;
    out_.clear();
}

// The dump ends at the board's present time, or after the last edge drawn.
std::string VcdWriter::ending(uint64_t stamp) const {
    return '#' + std::to_string(std::max(nanoseconds(sim_.cycles() * 10), stamp + 1)) + '\n';
}

std::string VcdWriter::text() const {
    std::string s = out_;
    Queues rest = pending_;
    Written written = written_;
    render(rest, UINT64_MAX, written, s);
    return s + ending(written.stamp);
}

void VcdWriter::write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) cannot_write(path, errno);
    const std::string s = text();
    const bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    if (std::fclose(f) != 0 || !ok) cannot_write(path, errno);
}

void VcdWriter::finish() {
    if (file_ == nullptr) return;
    guard_.check(path_, "wave dump");
    flush(UINT64_MAX);
    out_ += ending(written_.stamp);
    write_out();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0 && error_ == 0) error_ = errno;
    if (error_ != 0) cannot_write(path_, error_);
}

}  // namespace efr32::views
