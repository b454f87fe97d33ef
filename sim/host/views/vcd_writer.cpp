#include "efr32sim/views/vcd_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"

namespace efr32::views {
namespace {

constexpr const char* WIRE_NAMES[VcdWriter::WIRES] = {"PA0",         "PA1",         "TXBL",      "RXDATAV",
                                                       "TX_OVERFLOW", "RX_OVERFLOW", "IN_HANDLER"};
constexpr bool IDLE[VcdWriter::WIRES] = {true, true, true, false, false, false, false};

// Nanoseconds, the dump's unit, from tenths of a cycle of the 19 MHz clock.
constexpr uint64_t nanoseconds(uint64_t tenths) {
    constexpr uint64_t per_second = uint64_t{HFRCO_HZ} * 10;
    return (tenths * 1'000'000'000 + per_second / 2) / per_second;
}

}  // namespace

VcdWriter::VcdWriter(Simulator& sim) : sim_(sim) { sim_.attach(*this); }

VcdWriter::~VcdWriter() { sim_.detach(*this); }

void VcdWriter::draw_frame(Wire pin, uint64_t start, uint64_t cycles, uint8_t byte) {
    // Start bit, eight data bits LSB first, stop bit: bit i begins at start + i/10 of the frame.
    const uint16_t bits = static_cast<uint16_t>(0x200u | (uint32_t{byte} << 1));
    for (unsigned i = 0; i < 10; ++i) changes_.push_back({start * 10 + i * cycles, pin, ((bits >> i) & 1) != 0});
}

void VcdWriter::pulse(Wire wire, uint64_t at) {
    changes_.push_back({at * 10, wire, true});
    changes_.push_back({(at + 1) * 10, wire, false});
}

void VcdWriter::frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) {
    if (cycles == 0) return;  // an instant line has no waveform
    draw_frame(transmit ? PA0 : PA1, start, cycles, byte);
}

void VcdWriter::signal(UsartSignal which, uint64_t at, uint64_t value) {
    switch (which) {
        case UsartSignal::Txbl: changes_.push_back({at * 10, TXBL, value != 0}); break;
        case UsartSignal::Rxdatav: changes_.push_back({at * 10, RXDATAV, value != 0}); break;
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
    changes_.push_back({cycle * 10, IN_HANDLER, true});
}

void VcdWriter::exception_returned(uint64_t cycle, uint32_t) {
    if (depth_ > 0) --depth_;
    changes_.push_back({cycle * 10, IN_HANDLER, depth_ > 0});
}

std::string VcdWriter::text() const {
    std::ostringstream out;
    out << "$version efr32sim $end\n"
           "$comment USART0 of the simulated EFR32MG12P board, in virtual time $end\n"
           "$timescale 1 ns $end\n"
           "$scope module efr32mg12p $end\n";
    for (unsigned w = 0; w < WIRES; ++w)
        out << "$var wire 1 " << static_cast<char>('a' + w) << ' ' << WIRE_NAMES[w] << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    bool level[WIRES];
    for (unsigned w = 0; w < WIRES; ++w) {
        level[w] = IDLE[w];
        out << (IDLE[w] ? '1' : '0') << static_cast<char>('a' + w) << '\n';
    }
    out << "$end\n";
    // The model reports some changes after later ones (a frame ends while the
    // firmware is elsewhere): order them by time, each wire's own in the order reported.
    std::vector<Change> ordered = changes_;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Change& a, const Change& b) { return a.tenths < b.tenths; });
    uint64_t stamp = 0;
    for (size_t i = 0; i < ordered.size();) {
        const uint64_t ns = nanoseconds(ordered[i].tenths);
        bool wire_changed[WIRES] = {};
        bool next_level[WIRES];
        std::copy(level, level + WIRES, next_level);
        for (; i < ordered.size() && nanoseconds(ordered[i].tenths) == ns; ++i) {
            next_level[ordered[i].wire] = ordered[i].value;
            wire_changed[ordered[i].wire] = true;
        }
        bool any = false;
        for (unsigned w = 0; w < WIRES; ++w) any |= wire_changed[w] && next_level[w] != level[w];
        if (!any) continue;
        if (ns != stamp) out << '#' << ns << '\n';
        stamp = ns;
        for (unsigned w = 0; w < WIRES; ++w)
            if (next_level[w] != level[w]) {
                out << (next_level[w] ? '1' : '0') << static_cast<char>('a' + w) << '\n';
                level[w] = next_level[w];
            }
    }
    // The dump ends at the board's present time, or after the last edge drawn.
    const uint64_t end = std::max(nanoseconds(sim_.cycles() * 10), stamp + 1);
    out << '#' << end << '\n';
    return out.str();
}

void VcdWriter::write(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f << text();
    f.close();
    if (!f) throw std::runtime_error(path + ": cannot write the wave dump: " + std::strerror(errno));
}

}  // namespace efr32::views
