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
    // A change of one wire's level, packed so that changes sort by time, then
    // wire, in one comparison: nanoseconds << 4 | wire << 1 | level. The dump's
    // time (from tenths of a cycle: bit edges fall between cycles) is a 64-bit
    // number divided by 19, and so below 2^60.
    using Change = uint64_t;
    static constexpr Change change(uint64_t ns, unsigned wire, bool value) { return ns << 4 | wire << 1 | value; }
    static constexpr uint64_t ns_of(Change c) { return c >> 4; }
    // Changes not yet written, by time and wire, those of one wire at one time
    // in the order reported: slots[head] to slots[end - 1]. The slots beyond
    // are room, so that a frame's edges are stored with one check for room,
    // not one each; once there are slots, slots[end] is a change that never
    // comes, which ends a walk through them without a check for the end.
    struct Queue {
        static constexpr Change NEVER = UINT64_MAX;
        static constexpr Change NONE[1] = {NEVER};  // the walk through a queue that never had slots
        std::vector<Change> slots;
        size_t size = 0;  // slots.size(), at hand
        size_t head = 0;
        size_t end = 0;
        const Change* first() const { return slots.empty() ? NONE : slots.data() + head; }
        // Room for n more changes, which the caller then inserts.
        void room(size_t n) {
            if (size - end <= n) [[unlikely]] grow(n);
        }
        // Whether c may go at the end: it comes after all held.
        bool after_all(Change c) const { return head == end || slots[end - 1] <= c; }
        // n more slots at the end, which the caller fills in order; room for them made.
        Change* append(size_t n) {
            Change* const at = slots.data() + end;
            end += n;
            at[n] = NEVER;
            return at;
        }
        // Stores c after the changes that come before it or with it; room for it made.
        void add(Change c) {
            if (after_all(c)) [[likely]]
                *append(1) = c;
            else
                insert(c);
        }
        // The same, where c nearly always comes before some held.
        void insert(Change c) {
            const Change* const from = slots.data() + head;
            Change* at = slots.data() + end++;
            at[1] = NEVER;
            const Change last_of_its_place = c | 1;  // of its time and wire
            for (; at > from && at[-1] > last_of_its_place; --at) at[0] = at[-1];
            *at = c;
        }
        [[gnu::noinline]] void grow(size_t n) {
            size = std::max(2 * size, end + n + 64);
            slots.resize(size);
        }
    };
    // PA0's changes, and those of the other wires. PA0's edges, the most, come
    // in order; among them, a flag's change that came meanwhile would have to
    // go behind a frame or two of them.
    using Queues = std::array<Queue, 2>;
    Queue& queue_of(Wire wire) { return pending_[wire == PA0 ? 0 : 1]; }
    // What has been written: whether each wire is at each level, by
    // wire << 1 | level, and the last time stamp.
    struct Written {
        bool at[2 * WIRES] = {};
        uint64_t stamp = 0;
        digits::RisingDecimal stamp_line{'#', '\n'};
    };
    void header();
    // Keeps a change of its wire's level; a repeat of the level is no change.
    [[gnu::always_inline]] void wire_change(Wire wire, uint64_t tenths, bool value);
    template <Wire pin>
    [[gnu::always_inline]] void draw_frame(uint64_t start, uint64_t cycles, uint8_t byte);
    void pulse(Wire wire, uint64_t at);
    void usart_reported() {
        if (held_ >= flush_at_) [[unlikely]] usart_reported_later();
    }
    void usart_reported_later();
    bool repeats(UsartSignal which, uint64_t value) const;
    [[gnu::noinline]] void signal_changed(UsartSignal which, uint64_t at, uint64_t value) noexcept;
    void settle(uint64_t cycles);
    size_t flush(uint64_t before_ns);  // the changes written
    void write_out();                  // out_ to the file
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
    std::FILE* file_ = nullptr;
    std::string path_;
    int error_ = 0;  // errno of a failed write
    uint64_t overflows_[2] = {0, 0};  // transmit, receive: as last reported
    unsigned depth_ = 0;              // nested exception handlers
    CountingGuard guard_;
};

}  // namespace efr32::views
