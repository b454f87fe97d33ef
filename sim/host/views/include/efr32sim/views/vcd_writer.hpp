// A Value Change Dump of the console lines, as a logic analyser on PA0
// (USART0 TX) and PA1 (RX) would record them: idle high, a start bit, eight
// data bits LSB first, a stop bit, each bit as long as the model's frame
// timing says. Beside the pins: TXBL, RXDATAV, a one-cycle pulse per
// transmit or receive overflow, and whether the core is in an exception handler.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "efr32sim/board/digits.hpp"
#include "efr32sim/board/observer.hpp"
#include "efr32sim/views/counting_guard.hpp"

namespace efr32 {
class Simulator;
}

namespace efr32::views {

class VcdWriter final : public Observer {
public:
    // Attaches itself to `sim`, which must outlive it, and records from now on,
    // keeping the dump in memory for text() and write(): for short runs.
    explicit VcdWriter(Simulator& sim);
    // The same, writing the dump to `path` as the run goes, in constant memory;
    // finish() completes it. Throws std::runtime_error naming the file if it cannot be made.
    VcdWriter(Simulator& sim, const std::string& path);
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Kept in memory: the dump up to the board's present time, or written to a file.
    std::string text() const;
    void write(const std::string& path) const;
    // Written as the run goes: the rest of the dump, up to the board's present
    // time, and the file closed (the destructor does so too). Throws
    // std::runtime_error naming the file if it could not be written.
    void finish();
    // Changes held back because a report still to come may lie before them:
    // a few frames' worth, however long the run.
    size_t held() const { return held_; }

    bool wants_blocks() const override { return false; }
    bool never_throws() const override { return true; }  // a failure is held for finish()
    void frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) noexcept override;
    void signal(UsartSignal which, uint64_t at, uint64_t value) noexcept override;
    void exception_entered(uint64_t cycle, unsigned number, uint32_t return_pc) override;
    void exception_returned(uint64_t cycle, uint32_t pc) override;

    enum Wire : uint8_t { PA0, PA1, TXBL, RXDATAV, TX_OVERFLOW, RX_OVERFLOW, IN_HANDLER, WIRES };

private:
    struct Change {
        uint64_t ns;  // the dump's time, from tenths of a cycle (bit edges fall between cycles)
        bool value;
    };
    // One wire's changes not yet written, by time, those at one time in the
    // order reported: slots[head] to slots[end - 1]. The slots beyond are room,
    // so that a frame's edges are stored with one check for room, not one each;
    // once there are slots, slots[end] is a change that never comes, which ends
    // a walk through them without a check for the end.
    struct Queue {
        static constexpr Change NEVER{UINT64_MAX, false};
        std::vector<Change> slots;
        size_t head = 0;
        size_t end = 0;
        // Room for n more changes, which the caller then stores.
        Change* room(size_t n) {
            if (slots.size() - end <= n) [[unlikely]] grow(n);
            Change* c = slots.data() + end;
            end += n;
            slots[end] = NEVER;
            return c;
        }
        [[gnu::noinline]] void grow(size_t n) { slots.resize(std::max(2 * slots.size(), end + n + 64)); }
    };
    using Queues = std::array<Queue, WIRES>;
    // What has been written: each wire's level and the last time stamp.
    struct Written {
        bool level[WIRES];
        uint64_t stamp = 0;
        digits::RisingDecimal stamp_line{'#', '\n'};
    };
    void header();
    // Keeps a change of its wire's level; a repeat of the level is no change.
    [[gnu::always_inline]] void wire_change(Wire wire, uint64_t tenths, bool value);
    [[gnu::always_inline]] void draw_frame(Wire pin, uint64_t start, uint64_t cycles, uint8_t byte);
    void pulse(Wire wire, uint64_t at);
    void usart_reported() {
        if (held_ >= flush_at_) [[unlikely]] usart_reported_later();
    }
    void usart_reported_later();
    bool repeats(UsartSignal which, uint64_t value) const;
    [[gnu::noinline]] void signal_changed(UsartSignal which, uint64_t at, uint64_t value) noexcept;
    void settle(uint64_t cycles);
    size_t flush(uint64_t before_ns);  // the changes written
    // Writes the changes before `before_ns` after what was written, taking them from `queues`; their number.
    static size_t render(Queues& queues, uint64_t before_ns, Written& written, std::string& out);
    std::string ending(uint64_t stamp) const;

    Simulator& sim_;
    Queues pending_;               // not yet written
    size_t held_ = 0;              // changes in pending_
    bool reported_[WIRES];         // each wire's level as last reported
    Written written_;
    uint64_t usart_at_ = 0;  // board time of the USART's latest report
    uint64_t settled_ = 0;   // no change still to come lies before this cycle
    size_t flush_at_;        // pending changes that make it worth writing what has settled
    std::string out_;        // the dump kept in memory, or the bytes on their way to the file
    std::unique_ptr<char[]> file_buffer_;  // file_'s, which it outlives
    std::FILE* file_ = nullptr;
    std::string path_;
    int error_ = 0;  // errno of a failed write
    uint64_t overflows_[2] = {0, 0};  // transmit, receive: as last reported
    unsigned depth_ = 0;              // nested exception handlers
    CountingGuard guard_;
};

}  // namespace efr32::views
