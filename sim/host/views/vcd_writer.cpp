#include "efr32sim/views/vcd_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <functional>
#include <string_view>
#include <numeric>
#include <cstdio>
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

}  // namespace

VcdWriter::VcdWriter(Simulator& sim) : sim_(sim) { sim_.attach(*this); }

VcdWriter::~VcdWriter() { sim_.detach(*this); }

void VcdWriter::wire_change(Wire wire, uint64_t tenths, bool value) {
    std::vector<Change>& w = wires_[wire];
    if ((w.empty() ? IDLE[wire] : w.back().value) == value) return;
    w.push_back({nanoseconds(tenths), value});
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

void VcdWriter::frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) {
    if (cycles == 0) return;  // an instant line has no waveform
    draw_frame(transmit ? PA0 : PA1, start, cycles, byte);
}

void VcdWriter::signal(UsartSignal which, uint64_t at, uint64_t value) {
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
}

void VcdWriter::exception_entered(uint64_t cycle, unsigned, uint32_t) {
    ++depth_;
    wire_change(IN_HANDLER, cycle * 10, true);
}

void VcdWriter::exception_returned(uint64_t cycle, uint32_t) {
    if (depth_ > 0) --depth_;
    wire_change(IN_HANDLER, cycle * 10, depth_ > 0);
}

namespace {

// Gathers the dump in pieces and hands them on, so that no copy of it is held.
class Chunks {
public:
    explicit Chunks(const std::function<void(const char*, size_t)>& sink) : sink_(sink) {}
    ~Chunks() { flush(); }
    Chunks(const Chunks&) = delete;
    Chunks& operator=(const Chunks&) = delete;
    // Room for `n` more bytes.
    char* room(size_t n) {
        if (static_cast<size_t>(end_ - at_) < n) flush();
        return at_;
    }
    void advance(char* to) { at_ = to; }
    void put(std::initializer_list<char> s) { put(std::string_view(s.begin(), s.size())); }
    void put(std::string_view s) {
        char* p = room(s.size());
        advance(std::copy(s.begin(), s.end(), p));
    }
    void flush() {
        sink_(buf_, static_cast<size_t>(at_ - buf_));
        at_ = buf_;
    }

private:
    const std::function<void(const char*, size_t)>& sink_;
    char buf_[1 << 16];
    char* at_ = buf_;
    char* const end_ = buf_ + sizeof buf_;
};

}  // namespace

void VcdWriter::emit(const std::function<void(const char*, size_t)>& sink) const {
    Chunks out(sink);
    out.put("$version efr32sim $end\n"
            "$comment USART0 of the simulated EFR32MG12P board, in virtual time $end\n"
            "$timescale 1 ns $end\n"
            "$scope module efr32mg12p $end\n");
    for (unsigned w = 0; w < WIRES; ++w)
        out.put(std::string("$var wire 1 ") + static_cast<char>('a' + w) + ' ' + WIRE_NAMES[w] + " $end\n");
    out.put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    bool level[WIRES];
    for (unsigned w = 0; w < WIRES; ++w) {
        level[w] = IDLE[w];
        out.put({IDLE[w] ? '1' : '0', static_cast<char>('a' + w), '\n'});
    }
    out.put("$end\n");
    // Each wire's changes come in time order, but one wire's may be reported
    // after a later change of another (a frame ends while the firmware is
    // elsewhere): merge them by time.
    std::vector<Change> own[WIRES];
    const Change* cur[WIRES];
    const Change* end[WIRES];
    auto earlier = [](const Change& a, const Change& b) { return a.ns < b.ns; };
    for (unsigned w = 0; w < WIRES; ++w) {
        const std::vector<Change>* list = &wires_[w];
        if (!std::is_sorted(list->begin(), list->end(), earlier)) {
            own[w] = *list;
            std::stable_sort(own[w].begin(), own[w].end(), earlier);
            list = &own[w];
        }
        cur[w] = list->data();
        end[w] = cur[w] + list->size();
    }
    // The wires that still have changes to come.
    unsigned active[WIRES];
    unsigned actives = 0;
    for (unsigned w = 0; w < WIRES; ++w)
        if (cur[w] != end[w]) active[actives++] = w;
    uint64_t stamp = 0;
    while (actives != 0) {
        // The earliest time any wire changes next; each wire's last change at that time counts.
        uint64_t ns = UINT64_MAX;
        for (unsigned i = 0; i < actives; ++i) ns = std::min(ns, cur[active[i]]->ns);
        char* p = out.room(24 + 3 * WIRES);
        bool stamped = ns == stamp;
        for (unsigned i = 0; i < actives;) {
            const unsigned w = active[i];
            bool value = level[w];
            for (; cur[w] != end[w] && cur[w]->ns == ns; ++cur[w]) value = cur[w]->value;
            if (value != level[w]) {
                if (!stamped) {
                    *p++ = '#';
                    p = std::to_chars(p, p + 20, ns).ptr;
                    *p++ = '\n';
                    stamped = true;
                    stamp = ns;
                }
                *p++ = value ? '1' : '0';
                *p++ = static_cast<char>('a' + w);
                *p++ = '\n';
                level[w] = value;
            }
            // A wire with no changes left drops out; the order of the rest does not matter.
            if (cur[w] == end[w]) active[i] = active[--actives];
            else ++i;
        }
        out.advance(p);
    }
    // The dump ends at the board's present time, or after the last edge drawn.
    out.put('#' + std::to_string(std::max(nanoseconds(sim_.cycles() * 10), stamp + 1)) + '\n');
}

std::string VcdWriter::text() const {
    std::string s;
    emit([&s](const char* p, size_t n) { s.append(p, n); });
    return s;
}

void VcdWriter::write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error(path + ": cannot write the wave dump: " + std::strerror(errno));
    bool ok = true;
    emit([&](const char* p, size_t n) { ok = ok && std::fwrite(p, 1, n, f) == n; });
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error(path + ": cannot write the wave dump: " + std::strerror(errno));
}

}  // namespace efr32::views
