#include "efr32sim/board/usart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "efr32sim/board/cmu.hpp"
#include "efr32sim/board/gpio.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

constexpr unsigned RX_CAPACITY = Usart::RX_BUFFER_DEPTH + 1;  // buffer and shift register
constexpr uint64_t MAX_OVERFLOW_REPORTS = 16;

std::string percent(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", x * 100);
    return buf;
}

}  // namespace

Usart::Usart(const DeviceContext& ctx, const Cmu& cmu, const Gpio& gpio, SerialLine& line)
    : Peripheral("USART0", USART0_BASE),
      ctx_(ctx),
      cmu_(cmu),
      gpio_(gpio),
      line_(line),
      regs_({{CTRL, "USART0_CTRL"},
             {FRAME, "USART0_FRAME"},
             {CMD, "USART0_CMD"},
             {CLKDIV, "USART0_CLKDIV"},
             {RXDATA, "USART0_RXDATA"},
             {TXDATA, "USART0_TXDATA"},
             {IF, "USART0_IF"},
             {IEN, "USART0_IEN"},
             {ROUTEPEN, "USART0_ROUTEPEN"},
             {ROUTELOC0, "USART0_ROUTELOC0"}}) {}

void Usart::reset() {
    regs_.reset();
    hold_txbl_ = 0;
    tx_enabled_ = rx_enabled_ = false;
    tx_buffered_ = 0;
    shift_busy_ = false;
    shift_end_ = 0;
    rx_.clear();
    line_free_ = rx_room_since_ = ready_since_ = 0;
    was_ready_ = false;
    next_rx_event_ = NEVER;
    last_if_ = 0xFFFFFFFF;
    tx_overflows_ = rx_overflows_ = rx_dropped_ = 0;
    baud_checked_ = false;
}

bool Usart::clock_enabled() const { return cmu_.usart0_clock_on(); }

uint64_t Usart::frame_cycles() const {
    if (instant_) return 0;
    // baud = HFPERCLK / (16 x (1 + CLKDIV / 256)); 10 bits a frame (8N1), in
    // cycles of the core's clock (the HFRCO).
    const uint64_t clkdiv = regs_.get(CLKDIV);
    const uint64_t hz = cmu_.hfperclk_hz();
    return (10 * 16 * (256 + clkdiv) * uint64_t{HFRCO_HZ} / hz + 128) / 256;
}

uint64_t Usart::terminal_frame_cycles() const {
    if (instant_) return 0;
    return (uint64_t{10} * cmu_.hfperclk_hz() + TERMINAL_BAUD / 2) / TERMINAL_BAUD;
}

double Usart::baud() const {
    return static_cast<double>(cmu_.hfperclk_hz()) / (16.0 * (1.0 + regs_.get(CLKDIV) / 256.0));
}

void Usart::check_baud() {
    if (baud_checked_) return;
    baud_checked_ = true;
    const double off = std::fabs(baud() - TERMINAL_BAUD) / TERMINAL_BAUD;
    if (off > 0.02) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "USART0 runs at %.0f baud (USART0_CLKDIV = 0x%X, HFPERCLK %u Hz), %s off the terminal's %u baud: "
                      "a real terminal would see garbage",
                      baud(), regs_.get(CLKDIV), cmu_.hfperclk_hz(), percent(off).c_str(), TERMINAL_BAUD);
        ctx_.once("usart0.baud", buf);
    }
    if (regs_.get(CTRL) != 0)
        ctx_.once("usart0.ctrl", "USART0_CTRL is " + hex32(regs_.get(CTRL)) +
                                     ": not asynchronous with 16-fold oversampling, the terminal would see garbage");
    if (regs_.get(FRAME) != 0)
        ctx_.once("usart0.frame", "USART0_FRAME is " + hex32(regs_.get(FRAME)) +
                                      ": not 8 data bits, no parity, 1 stop bit, the terminal would see garbage");
}

// Asked on every access: no strings on this path.
bool Usart::receiver_ready() const {
    return cmu_.usart0_clock_on() && rx_enabled_ && (regs_.get(ROUTEPEN) & ROUTEPEN_RXPEN) != 0 &&
           regs_.get(ROUTELOC0) == 0 && cmu_.gpio_clock_on() && gpio_.pa_mode(1) == Gpio::MODE_INPUT;
}

bool Usart::transmitter_ready() const {
    return (regs_.get(ROUTEPEN) & ROUTEPEN_TXPEN) != 0 && regs_.get(ROUTELOC0) == 0 && cmu_.gpio_clock_on() &&
           gpio_.pa_mode(0) == Gpio::MODE_PUSHPULL;
}

std::string Usart::receiver_missing() const {
    if (!cmu_.usart0_clock_on()) return "the USART0 clock is off (CMU_HFPERCLKEN0 bit 4)";
    if (!rx_enabled_) return "RXEN was never commanded (USART0_CMD bit 0)";
    if ((regs_.get(ROUTEPEN) & ROUTEPEN_RXPEN) == 0) return "the RX pin is not routed (USART0_ROUTEPEN bit 0 RXPEN)";
    if (regs_.get(ROUTELOC0) != 0) return "USART0_ROUTELOC0 does not put RX on PA1 (location 0)";
    if (!cmu_.gpio_clock_on()) return "the GPIO clock is off (CMU_HFBUSCLKEN0 bit 3)";
    if (gpio_.pa_mode(1) != 1) return "PA1 is not an input (GPIO_PA_MODEL bits 7..4 are not 1)";
    return {};
}

std::string Usart::transmitter_missing() const {
    if ((regs_.get(ROUTEPEN) & ROUTEPEN_TXPEN) == 0) return "the TX pin is not routed (USART0_ROUTEPEN bit 1 TXPEN)";
    if (regs_.get(ROUTELOC0) != 0) return "USART0_ROUTELOC0 does not put TX on PA0 (location 0)";
    if (!cmu_.gpio_clock_on()) return "the GPIO clock is off (CMU_HFBUSCLKEN0 bit 3)";
    if (gpio_.pa_mode(0) != 4) return "PA0 is not a push-pull output (GPIO_PA_MODEL bits 3..0 are not 4)";
    return {};
}

uint32_t Usart::flags() const {
    uint32_t f = 0;
    if (instant_ || tx_buffered_ < TX_BUFFER_DEPTH) f |= IF_TXBL;
    if (!rx_.empty()) f |= IF_RXDATAV;
    return f;
}

void Usart::advance(uint64_t now) {
    advance_tx(now);
    advance_rx(now);
}

void Usart::advance_tx(uint64_t now) {
    const uint64_t frame = frame_cycles();
    while (shift_busy_ && shift_end_ <= now) {
        const uint64_t ended = shift_end_;
        if (tx_buffered_ > 0) {
            --tx_buffered_;
            shift_end_ += frame;
        } else {
            shift_busy_ = false;
        }
        note_tx(ended);
    }
}

void Usart::note_tx(uint64_t at) const {
    if (observer_ == nullptr) return;
    observer_->signal(UsartSignal::Txbl, at, (flags() & IF_TXBL) != 0);
    observer_->signal(UsartSignal::TxOverflows, at, tx_overflows_);
}

void Usart::note_rx(uint64_t at) const {
    if (observer_ == nullptr) return;
    observer_->signal(UsartSignal::Rxdatav, at, (flags() & IF_RXDATAV) != 0);
    observer_->signal(UsartSignal::RxOverflows, at, rx_overflows_);
}

void Usart::advance_rx(uint64_t now) {
    const bool ready = receiver_ready();
    if (ready && !was_ready_) ready_since_ = now;
    was_ready_ = ready;
    next_rx_event_ = NEVER;
    if (line_.empty()) line_.poll_host(now);
    const uint64_t frame = terminal_frame_cycles();
    while (!line_.empty()) {
        const PendingByte& p = line_.front();
        uint64_t start = std::max(p.earliest, line_free_);
        if (!p.line_rate) {
            // A considerate sender: it starts a frame only when the receiver
            // listens and has room for it, so nothing is lost.
            if (!ready || rx_.size() >= RX_CAPACITY) return;
            start = std::max({start, rx_room_since_, ready_since_});
        }
        const uint64_t arrival = start + frame;
        if (arrival > now) {
            next_rx_event_ = arrival;
            return;
        }
        const uint8_t byte = p.byte;
        line_.pop();
        line_free_ = arrival;
        if (observer_ != nullptr) observer_->frame(false, start, frame, byte);
        receive(byte);
        note_rx(arrival);
    }
}

void Usart::receive(uint8_t byte) {
    if (!receiver_ready()) {
        const std::string missing = receiver_missing();
        ++rx_dropped_;
        ctx_.once("usart0.rx.dropped." + missing,
                  "USART0 input " + hex8(byte) + " from the terminal goes nowhere: " + missing);
        return;
    }
    check_baud();
    if (rx_.size() >= RX_CAPACITY) {
        ++rx_overflows_;
        if (rx_overflows_ <= MAX_OVERFLOW_REPORTS)
            ctx_.report("usart0.rx.overflow", "USART0 receive overflow: " + hex8(byte) +
                                                  " from the terminal is lost, the receive buffer is full "
                                                  "(the console has no flow control)");
        return;
    }
    rx_.push_back(byte);
}

uint32_t Usart::read(uint32_t offset, unsigned size) {
    const uint32_t reg = offset & ~3u;
    if (reg == IF) {
        return lane_read(read_if(), offset, size);
    }
    last_if_ = 0xFFFFFFFF;
    if (reg == RXDATA) return lane_read(read_rxdata(), offset, size);
    if (reg == CMD || reg == TXDATA) return 0;
    return lane_read(regs_.get(offset), offset, size);
}

uint32_t Usart::read_if() {
    advance(ctx_.now());
    uint32_t f = flags();
    if (hold_txbl_ > 0) {
        --hold_txbl_;
        f &= ~IF_TXBL;
    } else if (f == last_if_ && ctx_.polling()) {
        wait_for_something(f);
    }
    last_if_ = f;
    return f;
}

// The firmware spins on USART0_IF and nothing it does can change it: let
// virtual time pass to the next event, or wait on the host, or end the run.
void Usart::wait_for_something(uint32_t& f) {
    if ((f & IF_TXBL) == 0) {
        ctx_.clock.skip_to(shift_end_);
        advance(ctx_.now());
        f = flags();
        return;
    }
    if ((f & IF_RXDATAV) != 0) return;
    for (;;) {
        if (next_rx_event_ != NEVER) {
            ctx_.clock.skip_to(next_rx_event_);
            advance(ctx_.now());
            f = flags();
            if ((f & IF_RXDATAV) != 0) return;
            continue;
        }
        if (!line_.empty() && !receiver_ready()) {
            // What a board would do: the bytes arrive and are lost.
            while (!line_.empty()) {
                const uint8_t b = line_.front().byte;
                line_.pop();
                receive(b);
            }
        }
        if (!line_.host_live()) {
            ctx_.halt(Halt::WaitingForInput);
            return;
        }
        switch (line_.wait_host(ctx_.now())) {
            case HostInput::Wait::Data: advance(ctx_.now()); break;
            case HostInput::Wait::Ended: ctx_.halt(Halt::WaitingForInput); return;
            case HostInput::Wait::Interrupted: ctx_.halt(Halt::Interrupted); return;
        }
        f = flags();
        if ((f & IF_RXDATAV) != 0) return;
    }
}

uint32_t Usart::read_rxdata() {
    advance(ctx_.now());
    if (rx_.empty()) {
        ctx_.once("usart0.rx.empty", "USART0_RXDATA read at " + ctx_.where() + " with no byte waiting (RXDATAV is 0): reads 0");
        return 0;
    }
    const uint8_t b = rx_.front();
    if (rx_.size() >= RX_CAPACITY) rx_room_since_ = ctx_.now();
    rx_.pop_front();
    note_rx(ctx_.now());
    advance_rx(ctx_.now());
    return b;
}

void Usart::write(uint32_t offset, unsigned size, uint32_t value) {
    const uint32_t reg = offset & ~3u;
    last_if_ = 0xFFFFFFFF;
    if (reg == TXDATA) return write_txdata(static_cast<uint8_t>(value));
    if (reg == CMD) return command(lane_write(0, offset, size, value));
    if (reg == IF || reg == RXDATA) return;  // flags and received data are not written
    advance(ctx_.now());
    regs_.set(offset, lane_write(regs_.get(offset), offset, size, value));
}

void Usart::command(uint32_t cmd) {
    advance(ctx_.now());
    if (cmd & CMD_RXEN) rx_enabled_ = true;
    if (cmd & CMD_RXDIS) rx_enabled_ = false;
    if (cmd & CMD_TXEN) tx_enabled_ = true;
    if (cmd & CMD_TXDIS) tx_enabled_ = false;
    advance_rx(ctx_.now());
}

void Usart::write_txdata(uint8_t byte) {
    const uint64_t now = ctx_.now();
    advance(now);
    if (!tx_enabled_) {
        ctx_.once("usart0.tx.disabled", "USART0 transmits " + hex8(byte) + " at " + ctx_.where() +
                                            " but TXEN was never commanded (USART0_CMD bit 2): the byte goes nowhere");
        return;
    }
    if (!instant_) {
        if (!shift_busy_) {
            shift_busy_ = true;
            shift_end_ = now + frame_cycles();
        } else if (tx_buffered_ < TX_BUFFER_DEPTH) {
            ++tx_buffered_;
        } else {
            ++tx_overflows_;
            if (tx_overflows_ <= MAX_OVERFLOW_REPORTS)
                ctx_.report("usart0.tx.overflow", "USART0 transmit overflow: " + hex8(byte) + " written at " +
                                                      ctx_.where() + " to a full transmit buffer (TXBL is 0) is lost");
            note_tx(now);
            return;
        }
        note_tx(now);
    }
    check_baud();
    if (!transmitter_ready()) {
        const std::string missing = transmitter_missing();
        ctx_.once("usart0.tx.silent." + missing, "USART0 transmits " + hex8(byte) + " at " + ctx_.where() +
                                                     " but the terminal never sees it: " + missing);
        return;
    }
    if (observer_ != nullptr) {
        // The byte shifts out after the one in the shift register and those buffered before it.
        const uint64_t frame = frame_cycles();
        const uint64_t start = instant_ ? now : shift_end_ - frame + tx_buffered_ * frame;
        observer_->frame(true, start, frame, byte);
    }
    line_.transmit(byte);
}

uint32_t Usart::peek(uint32_t offset) const {
    const uint32_t reg = offset & ~3u;
    if (reg == IF) return flags();
    if (reg == RXDATA) return rx_.empty() ? 0 : rx_.front();
    if (reg == CMD || reg == TXDATA) return 0;
    return regs_.get(offset);
}

bool Usart::poke(uint32_t offset, uint32_t value) {
    const uint32_t reg = offset & ~3u;
    if (!regs_.has(reg) || reg == IF || reg == RXDATA || reg == TXDATA || reg == CMD) return false;
    regs_.set(reg, value);
    return true;
}

}  // namespace efr32
