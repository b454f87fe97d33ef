// What the simulator tells the firmware developer: faults, traps, and the
// reasons a real board would stay silent. A diagnostic is a value (what was
// found, on which device, register and field, at which PC) with one text
// form made from it, so tests ask what was found, not how it is worded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efr32mg12p/chip.hpp"
#include "efr32sim/core/text.hpp"

namespace efr32 {

namespace chip = efr32mg12p::chip;

// A field of the chip, with its register.
struct FieldOf {
    const chip::Register* reg = nullptr;
    const chip::Field* field = nullptr;
};
template <chip::Name reg, chip::Name field>
constexpr FieldOf field_of() {
    return {&chip::reg(reg.text), &chip::field(reg.text, field.text)};
}

enum class DiagnosticKind : uint8_t {
    GuestMistake,  // the firmware does what a real board answers with silence or garbage
    NotModelled,   // the firmware uses what the simulator does not model
    Fault,         // an exception taken, a lock-up, a trap
    Total,         // a run's total, at its end
    Text,          // free text: a key and a sentence
};

// What was found; each has its own sentence.
enum class Finding : uint8_t {
    Text,
    ClockOff,            // a device accessed while its clock gate is 0
    ClockOffPoll,        // ... and polled: it reads 0 for ever
    UnmodelledRegister,  // an offset where the model has no register
    UnmodelledBit,       // a bit set that the model ignores
    LfxoMissing,         // waits for the LFXO on a board without its crystal
    LfxoDisabled,        // waits for an LFXO never enabled
    HfclkNotModelled,    // selects an HFCLK source other than the HFRCO
    BaudOff,             // USART0_CLKDIV far from the terminal's baud rate
    CtrlNotAsync,        // USART0_CTRL not asynchronous with 16-fold oversampling
    FrameNot8N1,         // USART0_FRAME not 8N1
    RxDropped,           // a byte from the terminal with the receive path not ready
    RxOverflow,          // a byte from the terminal into a full receive buffer
    RxEmpty,             // USART0_RXDATA read with nothing waiting
    TxDisabled,          // a byte written before TXEN
    TxOverflow,          // a byte written to a full transmit buffer
    TxSilent,            // a byte sent with the transmit path not ready
    RxOverflowTotal,
    TxOverflowTotal,
    Sleep,               // wfi with nothing to wake the core
    Exception,
    Lockup,
    Trap,
};

struct Diagnostic {
    Finding finding = Finding::Text;
    uint64_t cycle = 0;
    std::string device{};    // the block: "USART0", "CMU"; empty for the core
    std::string reg{};       // the register at fault: "USART0_CMD", or "EMU+0x100" where the model has none
    std::string field{};     // its field: "TXEN"; empty for a whole register or a bit without a name
    int bit = -1;          // the field's lowest bit, or the bit not modelled; -1 for none
    unsigned width = 0;    // the field's width in bits
    std::string accessed{};  // the register the firmware accessed, where it is not `reg`
    std::optional<uint32_t> pc{};  // of the instruction at fault
    std::string symbol{};          // the function holding pc, or empty
    std::optional<uint32_t> address{};  // of the access, of a fault
    std::optional<uint32_t> value{};    // the byte or word written, the register's content
    unsigned size = 0;                // of the access, in bits
    bool write = false;
    std::string detail{};  // what is missing, the clock source, the trap's account; the sentence of a Text
    uint64_t count = 0;  // bytes lost
    bool last_shown = false;  // the last overflow reported one by one
    double baud = 0;          // BaudOff: the rate USART0 runs at,
    double off = 0;           // how far it is off the terminal's (a fraction),
    uint32_t clock_hz = 0;    // and HFPERCLK
    std::string text_key{};     // a Text's key

    static Diagnostic text_only(uint64_t cycle, std::string key, std::string text);
    // A finding about this field of the chip.
    Diagnostic& at(const chip::Register& r, const chip::Field& f);
    Diagnostic& at(FieldOf f) { return at(*f.reg, *f.field); }

    DiagnosticKind kind() const;
    // Stable: one report per key when reported "once".
    std::string key() const;
    // One line, no trailing newline: what users see.
    std::string text() const;
};

// Where bits sit: "CMU_HFPERCLKEN0 bit 4", "GPIO_PA_MODEL bits 7..4".
std::string bits_place(std::string_view reg, int bit, unsigned width);
const char* kind_name(DiagnosticKind k);  // "guest_mistake"
const char* finding_name(Finding f);      // "clock_off"

class Diagnostics {
public:
    using Listener = std::function<void(const Diagnostic&)>;

    void report(Diagnostic d);
    // Reports only the first time its key is seen since the last clear().
    void report_once(Diagnostic d);
    // Free text.
    void report(uint64_t cycle, std::string key, std::string text);
    void report_once(uint64_t cycle, std::string key, std::string text);

    const std::vector<Diagnostic>& all() const { return list_; }
    bool has(std::string_view key) const;
    // The first diagnostic whose key starts with the prefix, or nullptr.
    const Diagnostic* find(std::string_view key_prefix) const;
    // The first diagnostic of this finding, or nullptr.
    const Diagnostic* find(Finding f) const;
    size_t count(Finding f) const;
    void clear();
    void set_listener(Listener l) { listener_ = std::move(l); }

private:
    void add(Diagnostic d, std::string key);

    std::vector<Diagnostic> list_;
    std::set<std::string, std::less<>> seen_;
    Listener listener_;
};

}  // namespace efr32
