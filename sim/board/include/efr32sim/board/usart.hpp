// USART0 in asynchronous mode: a 2-deep transmit buffer and a shift register,
// a 2-deep receive buffer and a shift register, frame timing from
// USART0_CLKDIV, and the strictness of a real board: a byte reaches the
// terminal only when clock, transmitter, pin route and pin mode are all set.
#pragma once

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "efr32sim/board/peripheral.hpp"
#include "efr32sim/board/serial_line.hpp"

namespace efr32 {

class Cmu;
class Gpio;

// What the USART's pins and flags do, in virtual time (cycles), for a wave viewer.
enum class UsartSignal { Txbl, Rxdatav, TxOverflows, RxOverflows };

class UsartObserver {
public:
    virtual ~UsartObserver() = default;
    // A frame on PA0 (transmit) or PA1 (receive): its start and length in cycles.
    virtual void frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) = 0;
    // A signal's value from `at` on; it may repeat the value it had. An overflow
    // count is told once it is not 0.
    virtual void signal(UsartSignal which, uint64_t at, uint64_t value) = 0;
};

class Usart final : public Peripheral, public EventSource {
public:
    static constexpr uint32_t CTRL = chip::reg("USART0_CTRL").offset;
    static constexpr uint32_t FRAME = chip::reg("USART0_FRAME").offset;
    static constexpr uint32_t CMD = chip::reg("USART0_CMD").offset;
    static constexpr uint32_t CLKDIV = chip::reg("USART0_CLKDIV").offset;
    static constexpr uint32_t RXDATA = chip::reg("USART0_RXDATA").offset;
    static constexpr uint32_t TXDATA = chip::reg("USART0_TXDATA").offset;
    static constexpr uint32_t IF = chip::reg("USART0_IF").offset;
    static constexpr uint32_t IFS = chip::reg("USART0_IFS").offset;
    static constexpr uint32_t IFC = chip::reg("USART0_IFC").offset;
    static constexpr uint32_t IEN = chip::reg("USART0_IEN").offset;
    static constexpr uint32_t ROUTEPEN = chip::reg("USART0_ROUTEPEN").offset;
    static constexpr uint32_t ROUTELOC0 = chip::reg("USART0_ROUTELOC0").offset;

    static constexpr uint32_t CMD_RXEN = chip::bits("USART0_CMD", "RXEN");
    static constexpr uint32_t CMD_RXDIS = chip::bits("USART0_CMD", "RXDIS");
    static constexpr uint32_t CMD_TXEN = chip::bits("USART0_CMD", "TXEN");
    static constexpr uint32_t CMD_TXDIS = chip::bits("USART0_CMD", "TXDIS");
    static constexpr uint32_t IF_TXC = chip::bits("USART0_IF", "TXC");
    static constexpr uint32_t IF_TXBL = chip::bits("USART0_IF", "TXBL");
    static constexpr uint32_t IF_RXDATAV = chip::bits("USART0_IF", "RXDATAV");
    static constexpr uint32_t IF_RXFULL = chip::bits("USART0_IF", "RXFULL");
    static constexpr uint32_t IF_RXOF = chip::bits("USART0_IF", "RXOF");
    static constexpr uint32_t IF_RXUF = chip::bits("USART0_IF", "RXUF");
    static constexpr uint32_t IF_TXOF = chip::bits("USART0_IF", "TXOF");
    static constexpr uint32_t IF_TXUF = chip::bits("USART0_IF", "TXUF");
    static constexpr uint32_t IF_TXIDLE = chip::bits("USART0_IF", "TXIDLE");  // not modelled: reads 0
    // The flags that latch: what USART0_IFS sets and USART0_IFC clears.
    static constexpr uint32_t IF_LATCHED = chip::fields_mask("USART0_IFS");
    // The flags of the two interrupt lines: USART0_TX has the transmitter's,
    // USART0_RX the receiver's and the rest.
    static constexpr uint32_t TX_LINE_FLAGS = IF_TXC | IF_TXBL | IF_TXOF | IF_TXUF | IF_TXIDLE;
    static constexpr uint32_t RX_LINE_FLAGS = chip::fields_mask("USART0_IF") & ~TX_LINE_FLAGS;
    static constexpr uint32_t ROUTEPEN_RXPEN = chip::bits("USART0_ROUTEPEN", "RXPEN");
    static constexpr uint32_t ROUTEPEN_TXPEN = chip::bits("USART0_ROUTEPEN", "TXPEN");

    static constexpr unsigned TX_BUFFER_DEPTH = 2;
    static constexpr unsigned RX_BUFFER_DEPTH = 2;
    static constexpr uint64_t NEVER = ~uint64_t{0};

    // The receive buffer and the shift register behind it, oldest byte first.
    class RxFifo {
    public:
        static constexpr unsigned CAPACITY = RX_BUFFER_DEPTH + 1;
        bool empty() const { return count_ == 0; }
        unsigned size() const { return count_; }
        uint8_t front() const { return bytes_[head_]; }
        void push_back(uint8_t byte) { bytes_[(head_ + count_++) % CAPACITY] = byte; }  // not full
        void pop_front() {  // not empty
            head_ = (head_ + 1) % CAPACITY;
            --count_;
        }
        void clear() { head_ = count_ = 0; }

    private:
        std::array<uint8_t, CAPACITY> bytes_{};
        unsigned head_ = 0;
        unsigned count_ = 0;
    };

    Usart(const DeviceContext& ctx, Cmu& cmu, Gpio& gpio, SerialLine& line);

    void reset() override;
    bool clock_enabled() const override;
    FieldOf clock_gate() const override { return field_of<"CMU_HFPERCLKEN0", "USART0">(); }

    // The line takes and gives bytes at once: TXBL always 1 (for instruction counts).
    void set_instant_line(bool instant) {
        instant_ = instant;
        levels_changed();
        seen_ = LOOK_AGAIN;
        raise_lines();
    }
    // The levels of the interrupt lines USART0_RX and USART0_TX.
    bool rx_line() const { return rx_line_; }
    bool tx_line() const { return tx_line_; }
    // TXBL reads 0 for the next n reads of USART0_IF, whatever the buffer holds.
    void hold_txbl(unsigned reads) { hold_txbl_ = reads; }

    bool tx_enabled() const { return tx_enabled_; }
    bool rx_enabled() const { return rx_enabled_; }
    uint64_t tx_overflows() const { return tx_overflows_; }
    uint64_t rx_overflows() const { return rx_overflows_; }
    uint64_t rx_dropped() const { return rx_dropped_; }
    // The bytes lost to overflows, in all: the reports of each stop after a few.
    void report_totals() const;
    // Cycles one frame of the firmware's transmitter takes (10 bits at the USART0_CLKDIV rate).
    uint64_t frame_cycles() const;
    // Cycles one frame of the 115 200-baud terminal takes.
    uint64_t terminal_frame_cycles() const;
    double baud() const;
    // A frame's end on either line.
    uint64_t next_event() const override { return next_; }
    void advance_to(uint64_t) override;
    void set_observer(UsartObserver* observer) { observer_ = observer; }

private:
    static std::vector<Register> declare(Usart* u);
    uint32_t flags() const { return latched_ | levels_; }
    // TXBL and RXDATAV, which follow the buffers' levels: kept as they change.
    void levels_changed();
    uint32_t read_if();
    uint32_t read_rxdata();
    uint32_t peek_rxdata() const;
    void settle(uint32_t);
    void set_flags(uint32_t bits);
    void clear_flags(uint32_t bits);
    void enable_interrupts(uint32_t ien);
    void latch(uint32_t bits);
    // Each line follows (USART0_IF & USART0_IEN & its flags); the board hears of a change of level only.
    void raise_lines() { raise_lines(ien_); }
    void raise_lines(uint32_t ien);
    // A line with none of its flags enabled stays low, and costs a test.
    void raise_rx_line() {
        if ((ien_ & RX_LINE_FLAGS) != 0 || rx_line_) raise_line(rx_line_, ien_ & RX_LINE_FLAGS, chip::IRQ_USART0_RX);
    }
    void raise_tx_line() {
        if ((ien_ & TX_LINE_FLAGS) != 0 || tx_line_) raise_line(tx_line_, ien_ & TX_LINE_FLAGS, chip::IRQ_USART0_TX);
    }
    void raise_line(bool& line, uint32_t enabled, unsigned irq);
    void drive(bool& line, bool high, unsigned irq);
    void write_txdata(uint8_t byte);
    [[gnu::cold]] void tx_disabled(uint8_t byte) const;
    [[gnu::cold]] void tx_overflow(uint8_t byte);
    [[gnu::cold]] void tx_silent(uint8_t byte) const;
    void tell_frame(uint8_t byte) const;
    void command(uint32_t cmd);
    // What the model's inputs are: the registers of CMU, GPIO and USART0, and
    // what is still to be typed. Each of them moves one count on as it
    // changes: one comparison tells any change.
    uint64_t inputs() const { return inputs_; }
    static constexpr uint64_t LOOK_AGAIN = NEVER;  // a count never reached
    void advance();
    void advance_at(uint64_t now);
    void look_again();
    void frames_end(uint64_t now);
    // What follows from the registers alone, worked out once per change of an input.
    void settle_inputs();
    void plan() { next_ = std::min(shift_busy_ ? shift_end_ : NEVER, next_rx_event_); }
    void advance_tx(uint64_t now);
    void advance_rx(uint64_t now);
    void take_arrivals(uint64_t now);
    void receive(uint8_t byte);
    // What a path needs before a byte gets through it: a condition, and for
    // the report while it fails, what is missing and the bits that supply it
    // ("the RX pin is not routed (USART0_ROUTEPEN bit 0 RXPEN)").
    struct Requirement {
        static constexpr int NO_VALUE = -1;
        bool (Usart::*met)() const;
        const char* what;
        const chip::Register* reg = nullptr;  // none: `what` says it all
        const chip::Field* field = nullptr;
        const char* after = "";    // after the bits' place; nullptr: `what` follows the register's name, no place
        int value = NO_VALUE;      // the value the field must hold, where the text names it
        std::string missing() const;
    };
    static const Requirement RECEIVE_PATH[6];
    static const Requirement TRANSMIT_PATH[4];
    // The first requirement of the path not met, or nullptr when it is ready.
    // Asked whenever an input changes: the conditions are inlined, no strings built.
    template <const auto& path, size_t... I>
    const Requirement* first_unmet(std::index_sequence<I...>) const {
        const Requirement* need = nullptr;
        (void)(... || (!(this->*path[I].met)() && (need = &path[I]) != nullptr));
        return need;
    }
    template <const auto& path>
    const Requirement* first_unmet() const {
        return first_unmet<path>(std::make_index_sequence<std::size(path)>{});
    }
    bool usart0_clock_on() const;
    bool gpio_clock_on() const;
    bool rx_routed() const;
    bool tx_routed() const;
    bool at_location_0() const;
    bool pa1_input() const;
    bool pa0_push_pull() const;
    void check_baud() {
        if (!baud_checked_) [[unlikely]] check_baud_once();
    }
    void check_baud_once();
    Diagnostic baud_report(double off) const;
    Diagnostic setting_report(Finding f, const chip::Register& r) const;
    Diagnostic unmet_report(Finding f, const Requirement& need, uint8_t byte, bool at_pc) const;
    void wait_for_something(uint32_t& flags);
    bool pass_time(uint64_t until);
    void drop_unreceivable();
    // A wave viewer hears of the flags and counts after each change.
    void note_tx(uint64_t at) const {
        if (observer_ != nullptr) [[unlikely]] tell_tx(at);
    }
    void note_rx(uint64_t at) const {
        if (observer_ != nullptr) [[unlikely]] tell_rx(at);
    }
    void note_tx_now() const {
        if (observer_ != nullptr) [[unlikely]] tell_tx(ctx_.now());
    }
    void tell_tx(uint64_t at) const;
    void tell_rx(uint64_t at) const;

    const DeviceContext& ctx_;
    const Cmu& cmu_;
    const Gpio& gpio_;
    SerialLine& line_;

    bool instant_ = false;
    unsigned hold_txbl_ = 0;
    bool tx_enabled_ = false;
    bool rx_enabled_ = false;

    // Transmitter: the bytes are handed to the line when accepted; the
    // counts give TXBL its timing.
    unsigned tx_buffered_ = 0;
    uint32_t levels_ = IF_TXBL;
    bool shift_busy_ = false;
    uint64_t shift_end_ = 0;

    // Receiver: buffer plus shift register.
    RxFifo rx_;
    uint64_t line_free_ = 0;      // the terminal may start its next frame
    uint64_t rx_room_since_ = 0;  // the receiver last went from full to not full
    uint64_t ready_since_ = 0;    // the receiver last became ready
    bool was_ready_ = false;
    uint64_t next_rx_event_ = NEVER;
    uint64_t next_ = NEVER;  // the earlier of the two lines' frame ends

    // What the model made of its inputs when it last looked at them (inputs() then).
    uint64_t seen_ = LOOK_AGAIN;
    uint64_t inputs_ = 0;
    uint64_t tx_frame_ = 0;                  // frame_cycles()
    uint64_t rx_frame_ = 0;                  // terminal_frame_cycles()
    const Requirement* tx_unmet_ = nullptr;  // the transmit path's first requirement not met
    const Requirement* rx_unmet_ = nullptr;  // the receive path's, RXEN included: nullptr, ready

    uint32_t latched_ = 0;  // the flags that latch, as set
    uint32_t ien_ = 0;      // USART0_IEN, as the receiver last looked (a debugger may poke it)
    bool rx_line_ = false;
    bool tx_line_ = false;
    // No read of USART0_IF since reset: a value its flags never make.
    static constexpr uint32_t NO_IF_READ = ~uint32_t{0};
    static_assert((IF_LATCHED | IF_TXBL | IF_RXDATAV) != NO_IF_READ);
    uint32_t last_if_ = NO_IF_READ;  // the last USART0_IF read, to see a poll that sees no change
    uint64_t tx_overflows_ = 0;
    uint64_t rx_overflows_ = 0;
    uint64_t rx_dropped_ = 0;
    bool baud_checked_ = false;
    UsartObserver* observer_ = nullptr;
};

}  // namespace efr32
