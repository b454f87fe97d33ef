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

// Nanoseconds, the dump's unit, from tenths of a cycle of the 19 MHz clock,
// rounded; the fraction reduced so that years of board time do not overflow.
constexpr uint64_t TENTHS_PER_SECOND = uint64_t{HFRCO_HZ} * 10;
constexpr uint64_t NS_NUM = 1'000'000'000 / std::gcd(uint64_t{1'000'000'000}, TENTHS_PER_SECOND);
constexpr uint64_t NS_DEN = TENTHS_PER_SECOND / std::gcd(uint64_t{1'000'000'000}, TENTHS_PER_SECOND);
constexpr uint64_t nanoseconds(uint64_t tenths) { return (tenths * NS_NUM + NS_DEN / 2) / NS_DEN; }

// Held changes that make a write worth its sort; a few frames' worth stay held after it.
constexpr size_t FLUSH_AT = 128;

[[noreturn]] void cannot_write(const std::string& path, int error) {
    throw std::runtime_error(path + ": cannot write the wave dump: " + std::strerror(error));
}

}  // namespace

VcdWriter::VcdWriter(Simulator& sim) : sim_(sim), flush_at_(FLUSH_AT) {
    std::copy(std::begin(IDLE), std::end(IDLE), reported_);
    std::copy(std::begin(IDLE), std::end(IDLE), written_.level);
    header();
    sim_.attach(*this);
}

VcdWriter::VcdWriter(Simulator& sim, const std::string& path) : VcdWriter(sim) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) cannot_write(path, errno);  // the destructor detaches: the object is made
    flush(0);  // the header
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

void VcdWriter::wire_change(Wire wire, uint64_t tenths, bool value) {
    if (reported_[wire] == value) return;
    reported_[wire] = value;
    pending_.push_back({nanoseconds(tenths), wire, value});
}

void VcdWriter::draw_frame(Wire pin, uint64_t start, uint64_t cycles, uint8_t byte) {
    // Start bit, eight data bits LSB first, stop bit: bit i begins at start + i/10 of the frame.
    // Only the edges: the line is high before the start bit and after the stop bit.
    const uint16_t bits = static_cast<uint16_t>(0x200u | (uint32_t{byte} << 1));
    bool level = true;
    for (unsigned i = 0; i < 10; ++i) {
        const bool bit = ((bits >> i) & 1) != 0;
        if (bit != level) wire_change(pin, start * 10 + i * cycles, bit);
        level = bit;
    }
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
void VcdWriter::usart_reported() {
    if (pending_.size() < flush_at_) return;
    const uint64_t now = sim_.cycles();
    if (now < usart_at_) usart_at_ = now;  // a reset: the board's time began again
    if (now == usart_at_) return;
    settle(usart_at_);
    usart_at_ = now;
}

void VcdWriter::settle(uint64_t cycles) {
    const uint64_t frame = sim_.usart().terminal_frame_cycles();
    settled_ = std::max(settled_, cycles > frame ? cycles - frame : 0);
    if (pending_.size() < flush_at_) return;
    // Should the settled time stand still (exceptions while the USART is left alone),
    // write less often rather than sort the same changes again.
    if (flush(nanoseconds(settled_ * 10)) < flush_at_ / 8) flush_at_ *= 2;
}

void VcdWriter::frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) {
    guard_([&] {
        usart_reported();
        if (cycles == 0) return;  // an instant line has no waveform
        draw_frame(transmit ? PA0 : PA1, start, cycles, byte);
    });
}

void VcdWriter::signal(UsartSignal which, uint64_t at, uint64_t value) {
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

// By time, then wire; a wire's changes at one time stay in the order reported.
// They come nearly in order (a frame's edges ahead of a flag's change), so an
// insertion sort has little to move.
void VcdWriter::sort(std::vector<Change>& changes) {
    auto before = [](const Change& a, const Change& b) { return a.ns != b.ns ? a.ns < b.ns : a.wire < b.wire; };
    for (size_t i = 1; i < changes.size(); ++i) {
        if (!before(changes[i], changes[i - 1])) continue;
        const Change c = changes[i];
        size_t j = i;
        for (; j > 0 && before(c, changes[j - 1]); --j) changes[j] = changes[j - 1];
        changes[j] = c;
    }
}

// Writes the first `count` of the sorted `changes` after what was written: at
// each time, each wire's last change counts, and only if it changes the level.
void VcdWriter::render(const std::vector<Change>& changes, size_t count, Written& written, std::string& out) {
    // At most a stamp and a value per change, written in place.
    const size_t at = out.size();
    out.resize(at + count * 26);
    char* p = out.data() + at;
    for (size_t i = 0; i < count;) {
        const Change* c = &changes[i];
        // A change reported after a later one was written (which the USART's reports rule out) stays in order.
        const uint64_t ns = std::max(c->ns, written.stamp);
        for (; i + 1 < count && changes[i + 1].ns == c->ns && changes[i + 1].wire == c->wire; ++i) c = &changes[i + 1];
        ++i;
        if (c->value == written.level[c->wire]) continue;
        if (ns != written.stamp) {
            *p++ = '#';
            p = std::to_chars(p, p + 20, ns).ptr;
            *p++ = '\n';
            written.stamp = ns;
        }
        *p++ = c->value ? '1' : '0';
        *p++ = static_cast<char>('a' + c->wire);
        *p++ = '\n';
        written.level[c->wire] = c->value;
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

size_t VcdWriter::flush(uint64_t before_ns) {
    sort(pending_);
    const size_t count = static_cast<size_t>(
        std::lower_bound(pending_.begin(), pending_.end(), before_ns, [](const Change& c, uint64_t ns) { return c.ns < ns; }) -
        pending_.begin());
    render(pending_, count, written_, out_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    if (file_ != nullptr) {
        if (error_ == 0 && std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size()) error_ = errno != 0 ? errno : EIO;
        out_.clear();
    }
    return count;
}

// The dump ends at the board's present time, or after the last edge drawn.
std::string VcdWriter::ending(uint64_t stamp) const {
    return '#' + std::to_string(std::max(nanoseconds(sim_.cycles() * 10), stamp + 1)) + '\n';
}

std::string VcdWriter::text() const {
    std::string s = out_;
    std::vector<Change> rest = pending_;
    sort(rest);
    Written written = written_;
    render(rest, rest.size(), written, s);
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
    const std::string end = ending(written_.stamp);
    if (error_ == 0 && std::fwrite(end.data(), 1, end.size(), file_) != end.size()) error_ = errno;
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0 && error_ == 0) error_ = errno;
    if (error_ != 0) cannot_write(path_, error_);
}

}  // namespace efr32::views
