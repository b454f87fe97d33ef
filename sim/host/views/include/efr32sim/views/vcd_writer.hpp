// A Value Change Dump of the console lines, as a logic analyser on PA0
// (USART0 TX) and PA1 (RX) would record them: idle high, a start bit, eight
// data bits LSB first, a stop bit, each bit as long as the model's frame
// timing says. Beside the pins: TXBL, RXDATAV, a one-cycle pulse per
// transmit or receive overflow, and whether the core is in an exception handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "efr32sim/board/observer.hpp"

namespace efr32 {
class Simulator;
}

namespace efr32::views {

class VcdWriter final : public Observer {
public:
    // Attaches itself to `sim`, which must outlive it, and records from now on.
    explicit VcdWriter(Simulator& sim);
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Writes what was recorded up to the board's present time. Throws
    // std::runtime_error naming the file if it cannot be written.
    void write(const std::string& path) const;
    std::string text() const;

    bool wants_blocks() const override { return false; }
    void frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) override;
    void signal(UsartSignal which, uint64_t at, uint64_t value) override;
    void exception_entered(uint64_t cycle, unsigned number, uint32_t return_pc) override;
    void exception_returned(uint64_t cycle, uint32_t pc) override;

    enum Wire : uint8_t { PA0, PA1, TXBL, RXDATAV, TX_OVERFLOW, RX_OVERFLOW, IN_HANDLER, WIRES };

private:
    struct Change {
        uint64_t ns;  // the dump's time, from tenths of a cycle (bit edges fall between cycles)
        bool value;
    };
    // Keeps a change of its wire's level; a repeat of the level is no change.
    void wire_change(Wire wire, uint64_t tenths, bool value);
    void draw_frame(Wire pin, uint64_t start, uint64_t cycles, uint8_t byte);
    void pulse(Wire wire, uint64_t at);
    void emit(const std::function<void(const char*, size_t)>& sink) const;

    Simulator& sim_;
    std::vector<Change> wires_[WIRES];  // each wire's changes, in the order reported
    uint64_t overflows_[2] = {0, 0};  // transmit, receive: as last reported
    unsigned depth_ = 0;              // nested exception handlers
};

}  // namespace efr32::views
