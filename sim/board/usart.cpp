#include "efr32sim/board/usart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "efr32sim/board/cmu.hpp"
#include "efr32sim/board/gpio.hpp"
#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

constexpr unsigned RX_CAPACITY = Usart::RxFifo::CAPACITY;
constexpr uint64_t MAX_OVERFLOW_REPORTS = 16;

// Overflows are reported one by one up to this many.
bool overflow_shown(Diagnostic& d, uint64_t count) {
    d.count = count;
    d.last_shown = count == MAX_OVERFLOW_REPORTS;
    return count <= MAX_OVERFLOW_REPORTS;
}

}  // namespace

std::vector<Register> Usart::declare(Usart* u) {
    constexpr uint32_t cmd_modelled = CMD_RXEN | CMD_RXDIS | CMD_TXEN | CMD_TXDIS;
    return described(chip::block("USART0"),
                     {
                         described(chip::reg("USART0_CTRL"), {.write = on_write<&Usart::settle>(u)}),
                         described(chip::reg("USART0_FRAME"), {.write = on_write<&Usart::settle>(u)}),
                         described(chip::reg("USART0_CMD"), {.modelled = cmd_modelled, .write = on_write<&Usart::command>(u)}),
                         described(chip::reg("USART0_CLKDIV"), {.write = on_write<&Usart::settle>(u)}),
                         described(chip::reg("USART0_RXDATA"), {.read = on_read<&Usart::read_rxdata>(u), .peek = on_read<&Usart::peek_rxdata>(u)}),
                         described(chip::reg("USART0_TXDATA"), {.modelled = chip::bits("USART0_TXDATA", "TXDATA"), .write = on_write<&Usart::write_txdata>(u)}),
                         described(chip::reg("USART0_IF"), {.read = on_read<&Usart::read_if>(u), .peek = on_read<&Usart::flags>(u)}),
                         described(chip::reg("USART0_IFS"), {.write = on_write<&Usart::set_flags>(u)}),
                         described(chip::reg("USART0_IFC"), {.write = on_write<&Usart::clear_flags>(u)}),
                         described(chip::reg("USART0_IEN"), {.write = on_write<&Usart::enable_interrupts>(u)}),
                         described(chip::reg("USART0_ROUTEPEN"), {.modelled = ROUTEPEN_RXPEN | ROUTEPEN_TXPEN, .write = on_write<&Usart::settle>(u)}),
                         described(chip::reg("USART0_ROUTELOC0"), {.write = on_write<&Usart::settle>(u)}),
                     });
}

// A setting changes from the next frame on: what the line did so far happened under the old one.
void Usart::settle(uint32_t) { advance(); }

void Usart::set_flags(uint32_t bits) {
    advance();
    latch(bits & IF_LATCHED);
}

void Usart::clear_flags(uint32_t bits) {
    advance();
    latched_ &= ~bits;
    raise_lines();
}

// The new USART0_IEN, before the register holds it.
void Usart::enable_interrupts(uint32_t ien) {
    advance();
    raise_lines(ien);
}

void Usart::latch(uint32_t bits) {
    latched_ |= bits;
    raise_lines();
}

void Usart::raise_lines(uint32_t ien) {
    ien_ = ien;
    raise_line(rx_line_, ien & RX_LINE_FLAGS, chip::IRQ_USART0_RX);
    raise_line(tx_line_, ien & TX_LINE_FLAGS, chip::IRQ_USART0_TX);
}

void Usart::raise_line(bool& line, uint32_t enabled, unsigned irq) { drive(line, (flags() & enabled) != 0, irq); }

void Usart::drive(bool& line, bool high, unsigned irq) {
    if (line == high) return;
    line = high;
    ctx_.interrupt(irq, high);
}

uint32_t Usart::peek_rxdata() const { return rx_.empty() ? 0u : uint32_t{rx_.front()}; }

Usart::Usart(const DeviceContext& ctx, Cmu& cmu, Gpio& gpio, SerialLine& line)
    : Peripheral(chip::block("USART0"), declare(this)),
      ctx_(ctx),
      cmu_(cmu),
      gpio_(gpio),
      line_(line) {
    cmu.count_changes_in(inputs_);
    gpio.count_changes_in(inputs_);
    count_changes_in(inputs_);
    line.count_input_changes_in(inputs_);
}

void Usart::reset() {
    Peripheral::reset();
    hold_txbl_ = 0;
    tx_enabled_ = rx_enabled_ = false;
    tx_buffered_ = 0;
    shift_busy_ = false;
    shift_end_ = 0;
    rx_.clear();
    levels_changed();
    line_free_ = rx_room_since_ = ready_since_ = 0;
    was_ready_ = false;
    next_rx_event_ = NEVER;
    next_ = NEVER;
    seen_ = LOOK_AGAIN;
    last_if_ = NO_IF_READ;
    tx_overflows_ = rx_overflows_ = rx_dropped_ = 0;
    baud_checked_ = false;
    latched_ = 0;
    raise_lines(held(IEN));
}

bool Usart::clock_enabled() const { return cmu_.usart0_clock_on(); }

uint64_t Usart::frame_cycles() const {
    if (instant_) return 0;
    // baud = HFPERCLK / (16 x (1 + CLKDIV / 256)); 10 bits a frame (8N1), in
    // cycles of the core's clock (the HFRCO).
    const uint64_t clkdiv = held(CLKDIV);
    const uint64_t hz = cmu_.hfperclk_hz();
    return (10 * 16 * (256 + clkdiv) * uint64_t{HFRCO_HZ} / hz + 128) / 256;
}

uint64_t Usart::terminal_frame_cycles() const {
    if (instant_) return 0;
    return (uint64_t{10} * cmu_.hfperclk_hz() + TERMINAL_BAUD / 2) / TERMINAL_BAUD;
}

double Usart::baud() const {
    return static_cast<double>(cmu_.hfperclk_hz()) / (16.0 * (1.0 + held(CLKDIV) / 256.0));
}

Diagnostic Usart::baud_report(double off) const {
    Diagnostic d{.finding = Finding::BaudOff, .device = name(), .reg = chip::reg("USART0_CLKDIV").name, .value = held(CLKDIV)};
    d.detail = cmu_.unmodelled_hfclk();
    d.baud = baud();
    d.off = off;
    d.clock_hz = cmu_.hfperclk_hz();
    return d;
}

// A setting of this register that the terminal's line does not match.
Diagnostic Usart::setting_report(Finding f, const chip::Register& r) const {
    return {.finding = f, .device = name(), .reg = r.name, .value = held(r.offset)};
}

// A byte that a path not ready loses: the first requirement it lacks.
Diagnostic Usart::unmet_report(Finding f, const Requirement& need, uint8_t byte, bool at_pc) const {
    Diagnostic d = at_pc ? ctx_.found(f, name()) : Diagnostic{.finding = f, .device = name()};
    if (need.reg != nullptr) d.at(*need.reg, *need.field);
    d.value = byte;
    d.detail = need.missing();
    return d;
}

void Usart::check_baud_once() {
    baud_checked_ = true;
    const double off = std::fabs(baud() - TERMINAL_BAUD) / TERMINAL_BAUD;
    if (off > 0.02) ctx_.once(baud_report(off));
    if (held(CTRL) != 0) ctx_.once(setting_report(Finding::CtrlNotAsync, chip::reg("USART0_CTRL")));
    if (held(FRAME) != 0) ctx_.once(setting_report(Finding::FrameNot8N1, chip::reg("USART0_FRAME")));
}

bool Usart::usart0_clock_on() const { return cmu_.usart0_clock_on(); }
bool Usart::gpio_clock_on() const { return cmu_.gpio_clock_on(); }
bool Usart::rx_routed() const { return (held(ROUTEPEN) & ROUTEPEN_RXPEN) != 0; }
bool Usart::tx_routed() const { return (held(ROUTEPEN) & ROUTEPEN_TXPEN) != 0; }
bool Usart::at_location_0() const { return held(ROUTELOC0) == 0; }
bool Usart::pa1_input() const { return gpio_.pa_mode(1) == Gpio::MODE_INPUT; }
bool Usart::pa0_push_pull() const { return gpio_.pa_mode(0) == Gpio::MODE_PUSHPULL; }

// In the order a board is brought up: the first one not met is the one reported.
constexpr Usart::Requirement Usart::RECEIVE_PATH[] = {
    {&Usart::usart0_clock_on, "the USART0 clock is off", &chip::reg("CMU_HFPERCLKEN0"), &chip::field("CMU_HFPERCLKEN0", "USART0")},
    {&Usart::rx_enabled, "RXEN was never commanded", &chip::reg("USART0_CMD"), &chip::field("USART0_CMD", "RXEN")},
    {&Usart::rx_routed, "the RX pin is not routed", &chip::reg("USART0_ROUTEPEN"), &chip::field("USART0_ROUTEPEN", "RXPEN"), " RXPEN"},
    {&Usart::at_location_0, " does not put RX on PA1 (location 0)", &chip::reg("USART0_ROUTELOC0"), &chip::field("USART0_ROUTELOC0", "RXLOC"), nullptr},
    {&Usart::gpio_clock_on, "the GPIO clock is off", &chip::reg("CMU_HFBUSCLKEN0"), &chip::field("CMU_HFBUSCLKEN0", "GPIO")},
    {&Usart::pa1_input, "PA1 is not an input", &chip::reg("GPIO_PA_MODEL"), &chip::field("GPIO_PA_MODEL", "MODE1"), " are not ", Gpio::MODE_INPUT},
};

// The USART0 clock and TXEN come first on this path too, but the bus's clock
// gate and write_txdata check them before, each with its own report.
constexpr Usart::Requirement Usart::TRANSMIT_PATH[] = {
    {&Usart::tx_routed, "the TX pin is not routed", &chip::reg("USART0_ROUTEPEN"), &chip::field("USART0_ROUTEPEN", "TXPEN"), " TXPEN"},
    {&Usart::at_location_0, " does not put TX on PA0 (location 0)", &chip::reg("USART0_ROUTELOC0"), &chip::field("USART0_ROUTELOC0", "TXLOC"), nullptr},
    {&Usart::gpio_clock_on, "the GPIO clock is off", &chip::reg("CMU_HFBUSCLKEN0"), &chip::field("CMU_HFBUSCLKEN0", "GPIO")},
    {&Usart::pa0_push_pull, "PA0 is not a push-pull output", &chip::reg("GPIO_PA_MODEL"), &chip::field("GPIO_PA_MODEL", "MODE0"), " are not ", Gpio::MODE_PUSHPULL},
};

std::string Usart::Requirement::missing() const {
    if (reg == nullptr) return what;
    if (after == nullptr) return reg->name + std::string(what);
    std::string place = bits_place(*reg, *field) + after;
    if (value != NO_VALUE) place += std::to_string(value);
    return std::string(what) + " (" + place + ")";
}

// Read at every access to USART0_IF and after each frame: the two flags are
// worked out where the buffers change, not where they are read.
void Usart::levels_changed() {
    levels_ = 0;
    if (instant_ || tx_buffered_ < TX_BUFFER_DEPTH) levels_ |= IF_TXBL;
    if (!rx_.empty()) levels_ |= IF_RXDATAV;
}

// Asked on every device access. While nothing the model depends on has
// changed since it last looked, nothing happens before the next frame ends,
// and the clock need not even be read when none is under way.
inline void Usart::advance() {
    if (seen_ != inputs()) [[unlikely]] return look_again();
    if (next_ == NEVER) return;
    if (ctx_.clock.now_at_most() < next_) return;  // most accesses: without the exact count
    const uint64_t now = ctx_.now();
    if (now >= next_) [[unlikely]] frames_end(now);
}

// The same where the caller knows the time: the clock need not be read.
inline void Usart::advance_at(uint64_t now) {
    if (seen_ != inputs()) [[unlikely]] return look_again();
    if (now >= next_) [[unlikely]] frames_end(now);
}

void Usart::advance_to(uint64_t) { advance(); }

// A frame ended on one line or both; with the inputs as they were, the
// receiver has nothing new to look at before its own frame ends.
void Usart::frames_end(uint64_t now) {
    advance_tx(now);
    if (next_rx_event_ <= now) advance_rx(now);
}

// An input changed: what follows from them is worked out again, and both
// lines brought up to now under the new inputs.
void Usart::look_again() {
    settle_inputs();
    const uint64_t now = ctx_.now();
    advance_tx(now);
    advance_rx(now);
}

void Usart::settle_inputs() {
    tx_frame_ = frame_cycles();
    rx_frame_ = terminal_frame_cycles();
    tx_unmet_ = first_unmet<TRANSMIT_PATH>();
    rx_unmet_ = first_unmet<RECEIVE_PATH>();
}

inline void Usart::advance_tx(uint64_t now) {
    const uint64_t frame = tx_frame_;
    while (shift_busy_ && shift_end_ <= now) {
        const uint64_t ended = shift_end_;
        if (tx_buffered_ > 0) {
            --tx_buffered_;
            levels_changed();
            shift_end_ += frame;
        } else {
            shift_busy_ = false;
            latched_ |= IF_TXC;
        }
        raise_tx_line();
        note_tx(ended);
    }
    plan();
}

void Usart::tell_tx(uint64_t at) const {
    observer_->signal(UsartSignal::Txbl, at, (flags() & IF_TXBL) != 0);
    if (tx_overflows_ != 0) [[unlikely]]  // none yet: nothing to tell
        observer_->signal(UsartSignal::TxOverflows, at, tx_overflows_);
}

void Usart::tell_rx(uint64_t at) const {
    observer_->signal(UsartSignal::Rxdatav, at, (flags() & IF_RXDATAV) != 0);
    if (rx_overflows_ != 0) [[unlikely]] observer_->signal(UsartSignal::RxOverflows, at, rx_overflows_);
}

void Usart::advance_rx(uint64_t now) {
    take_arrivals(now);
    plan();
    if (ien_ != held(IEN)) raise_lines(held(IEN));
    seen_ = inputs();
}

void Usart::take_arrivals(uint64_t now) {
    const bool ready = rx_unmet_ == nullptr;
    if (ready && !was_ready_) ready_since_ = now;
    was_ready_ = ready;
    next_rx_event_ = NEVER;
    const uint64_t frame = rx_frame_;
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
    if (const Requirement* need = rx_unmet_) {
        ++rx_dropped_;
        ctx_.once(unmet_report(Finding::RxDropped, *need, byte, false));
        return;
    }
    check_baud();
    if (rx_.size() >= RX_CAPACITY) {
        latch(IF_RXOF);
        Diagnostic d{.finding = Finding::RxOverflow, .device = name(), .reg = chip::reg("USART0_RXDATA").name, .value = byte};
        if (overflow_shown(d, ++rx_overflows_)) ctx_.report(std::move(d));
        return;
    }
    rx_.push_back(byte);
    levels_changed();
    if (rx_.size() == RX_BUFFER_DEPTH) latched_ |= IF_RXFULL;
    raise_rx_line();
}

void Usart::report_totals() const {
    if (rx_overflows_ > 0) ctx_.report({.finding = Finding::RxOverflowTotal, .device = name(), .count = rx_overflows_});
    if (tx_overflows_ > 0) ctx_.report({.finding = Finding::TxOverflowTotal, .device = name(), .count = tx_overflows_});
}

uint32_t Usart::read_if() {
    advance();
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

// True when time reached `until`; false when something else came first.
// Every frame end before `until` was taken before the wait: time is `until` when reached.
// Inline: a firmware that sends waits here once a byte.
__attribute__((always_inline)) inline bool Usart::pass_time(uint64_t until) {
    const bool reached = ctx_.idle(until);
    if (reached)
        advance_at(until);
    else
        advance();
    return reached;
}

// The firmware spins on USART0_IF and nothing it does can change it: the
// run loop lets virtual time pass to the frame that changes it, or to
// another device's event first, or ends the run's pass to wait for the host.
void Usart::wait_for_something(uint32_t& f) {
    if ((f & IF_TXBL) == 0) {
        pass_time(shift_end_);
        f = flags();
        return;
    }
    if ((f & IF_RXDATAV) != 0) return;
    while (next_rx_event_ != NEVER) {
        if (!pass_time(next_rx_event_)) return;
        f = flags();
        if ((f & IF_RXDATAV) != 0) return;
    }
    drop_unreceivable();
    ctx_.idle(NEVER);
    advance();
    f = flags();
}

// What a board would do with bytes typed while the receiver cannot take
// them: they arrive and are lost.
void Usart::drop_unreceivable() {
    if (line_.empty() || rx_unmet_ == nullptr) return;
    while (!line_.empty()) {
        const uint8_t b = line_.front().byte;
        line_.pop();
        receive(b);
    }
}

uint32_t Usart::read_rxdata() {
    advance();
    if (rx_.empty()) {
        latch(IF_RXUF);
        Diagnostic d = ctx_.found(Finding::RxEmpty, name());
        d.reg = chip::reg("USART0_RXDATA").name;
        ctx_.once(std::move(d));
        return 0;
    }
    const uint64_t now = ctx_.now();
    const uint8_t b = rx_.front();
    if (rx_.size() >= RX_CAPACITY) rx_room_since_ = now;
    rx_.pop_front();
    levels_changed();
    raise_rx_line();
    note_rx(now);
    advance_rx(now);
    return b;
}

void Usart::command(uint32_t cmd) {
    advance();
    if (cmd & CMD_RXEN) rx_enabled_ = true;
    if (cmd & CMD_RXDIS) rx_enabled_ = false;
    if (cmd & CMD_TXEN) tx_enabled_ = true;
    if (cmd & CMD_TXDIS) tx_enabled_ = false;
    settle_inputs();  // RXEN is on the receive path
    advance_rx(ctx_.now());
}

// The clock is read only where the time is needed: mostly it is not.
void Usart::write_txdata(uint8_t byte) {
    advance();
    if (!tx_enabled_) [[unlikely]] return tx_disabled(byte);
    if (!instant_) {
        if (!shift_busy_) {
            shift_busy_ = true;
            shift_end_ = ctx_.now() + tx_frame_;
            plan();
        } else if (tx_buffered_ < TX_BUFFER_DEPTH) {
            ++tx_buffered_;
            levels_changed();
        } else [[unlikely]] {
            return tx_overflow(byte);
        }
        raise_tx_line();
        note_tx_now();
    } else {
        latched_ |= IF_TXC;  // sent at once
        raise_tx_line();
    }
    check_baud();
    if (tx_unmet_ != nullptr) [[unlikely]] return tx_silent(byte);
    if (observer_ != nullptr) [[unlikely]] tell_frame(byte);
    line_.transmit(byte);
}

// The reports of a byte that goes nowhere stay out of the way of one that goes.
void Usart::tx_disabled(uint8_t byte) const {
    Diagnostic d = ctx_.found(Finding::TxDisabled, name());
    d.at(field_of<"USART0_CMD", "TXEN">()).accessed = chip::reg("USART0_TXDATA").name;
    d.value = byte;
    ctx_.once(std::move(d));
}

void Usart::tx_overflow(uint8_t byte) {
    latch(IF_TXOF);
    Diagnostic d = ctx_.found(Finding::TxOverflow, name());
    d.reg = chip::reg("USART0_TXDATA").name;
    d.value = byte;
    if (overflow_shown(d, ++tx_overflows_)) ctx_.report(std::move(d));
    note_tx_now();
}

void Usart::tx_silent(uint8_t byte) const { ctx_.once(unmet_report(Finding::TxSilent, *tx_unmet_, byte, true)); }

// The byte shifts out after the one in the shift register and those buffered before it.
void Usart::tell_frame(uint8_t byte) const {
    const uint64_t frame = tx_frame_;
    const uint64_t start = instant_ ? ctx_.now() : shift_end_ - frame + tx_buffered_ * frame;
    observer_->frame(true, start, frame, byte);
}

}  // namespace efr32
