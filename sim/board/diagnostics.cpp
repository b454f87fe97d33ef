/*
 * Turns the facts that devices and the core record in a Diagnostic into a kind, a key and a
 * readable sentence, and keeps the list of those reported. A reporter fills in fields such as
 * device, reg, bit, value and pc; kind(), key() and text() then switch on the finding and derive
 * everything else from those fields on demand. Diagnostics stores each entry with its key, which
 * report_once() checks to drop repeats, and then hands the entry to the listener if one is set.
 * The detail field changes meaning with the finding: a full message, a reason, a clock source or a
 * sleep instruction.
 */
#include "efr32sim/board/diagnostics.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/register_table.hpp"

namespace efr32 {
namespace {

// One row for each finding: the name that finding_name() returns, and the kind that holds unless
// Diagnostic::kind() overrides it.
struct FindingInfo {
    Finding finding;
    const char* name;
    DiagnosticKind kind;
};

// The Text row must stay first, because info() falls back on FINDINGS[0].
constexpr FindingInfo FINDINGS[] = {
    {Finding::Text, "text", DiagnosticKind::Text},
    {Finding::ClockOff, "clock_off", DiagnosticKind::GuestMistake},
    {Finding::ClockOffPoll, "clock_off_poll", DiagnosticKind::GuestMistake},
    {Finding::UnmodelledRegister, "unmodelled_register", DiagnosticKind::NotModelled},
    {Finding::UnmodelledBit, "unmodelled_bit", DiagnosticKind::NotModelled},
    {Finding::LfxoMissing, "lfxo_missing", DiagnosticKind::GuestMistake},
    {Finding::LfxoDisabled, "lfxo_disabled", DiagnosticKind::GuestMistake},
    {Finding::HfclkNotModelled, "hfclk_not_modelled", DiagnosticKind::NotModelled},
    {Finding::BaudOff, "baud_off", DiagnosticKind::GuestMistake},
    {Finding::CtrlNotAsync, "ctrl_not_async", DiagnosticKind::GuestMistake},
    {Finding::FrameNot8N1, "frame_not_8n1", DiagnosticKind::GuestMistake},
    {Finding::RxDropped, "rx_dropped", DiagnosticKind::GuestMistake},
    {Finding::RxOverflow, "rx_overflow", DiagnosticKind::GuestMistake},
    {Finding::RxEmpty, "rx_empty", DiagnosticKind::GuestMistake},
    {Finding::TxDisabled, "tx_disabled", DiagnosticKind::GuestMistake},
    {Finding::TxOverflow, "tx_overflow", DiagnosticKind::GuestMistake},
    {Finding::TxSilent, "tx_silent", DiagnosticKind::GuestMistake},
    {Finding::RxOverflowTotal, "rx_overflow_total", DiagnosticKind::Total},
    {Finding::TxOverflowTotal, "tx_overflow_total", DiagnosticKind::Total},
    {Finding::Sleep, "sleep", DiagnosticKind::NotModelled},
    {Finding::Exception, "exception", DiagnosticKind::Fault},
    {Finding::Lockup, "lockup", DiagnosticKind::Fault},
    {Finding::Trap, "trap", DiagnosticKind::Fault},
};

// Searches by value, so the rows need not follow the enum's order. A finding without a row is not
// an error: it takes the name "text" and the kind Text.
const FindingInfo& info(Finding f) {
    const auto* i =
        std::find_if(std::begin(FINDINGS), std::end(FINDINGS), [f](const FindingInfo& x) { return x.finding == f; });
    return i == std::end(FINDINGS) ? FINDINGS[0] : *i;
}

std::string lower(std::string s) {
    // The cast to unsigned char comes first because std::tolower is undefined for a negative
    // argument, which a plain char above 0x7F can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "0x000001F4 (ReadInt)"
std::string described_pc(const Diagnostic& d) {
    // A diagnostic without a pc prints address 0 here, so the text alone does not tell a missing
    // pc from a real 0.
    std::string s = hex32(d.pc.value_or(0));
    if (!d.symbol.empty()) s += " (" + d.symbol + ")";
    return s;
}

std::string where(const Diagnostic& d) { return "PC " + described_pc(d); }

std::string place(const Diagnostic& d) { return bits_place(d.reg, d.bit, d.width); }

std::string value8(const Diagnostic& d) { return hex8(d.value.value_or(0)); }
std::string value32(const Diagnostic& d) { return hex32(d.value.value_or(0)); }

// Added to an overflow's text when its reporter has set last_shown; the loss itself is then summed
// up by the matching total finding.
std::string further(const Diagnostic& d) { return d.last_shown ? "; further overflows not shown" : ""; }

// Takes a fraction, not a percentage: 0.0251 becomes "2.5 %".
std::string percent(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", x * 100);
    return buf;
}

// An empty detail means the divisor itself is wrong for the clock; otherwise detail names the
// unmodelled source that CMU_HFCLKSEL selects, and the blame moves there. Diagnostic::kind() makes
// the same test, so the two must change together. snprintf cuts a text that would not fit in buf
// and still ends it with a NUL.
std::string baud_text(const Diagnostic& d) {
    char buf[320];
    const uint32_t clkdiv = d.value.value_or(0);
    if (d.detail.empty())
        std::snprintf(buf, sizeof buf,
                      "%s runs at %.0f baud (%s = 0x%X, HFPERCLK %u Hz), %s off the terminal's %u baud: "
                      "a real terminal would see garbage",
                      d.device.c_str(), d.baud, d.reg.c_str(), clkdiv, d.clock_hz, percent(d.off).c_str(), TERMINAL_BAUD);
    else
        std::snprintf(buf, sizeof buf,
                      "%s runs at %.0f baud, %s off the terminal's %u baud, because CMU_HFCLKSEL selects %s, which is "
                      "not modelled: HFPERCLK is the HFRCO's %u Hz, not the clock %s = 0x%X was set for",
                      d.device.c_str(), d.baud, percent(d.off).c_str(), TERMINAL_BAUD, d.detail.c_str(), d.clock_hz,
                      d.reg.c_str(), clkdiv);
    return buf;
}

// Two registers are involved: accessed is the one the firmware touched, while reg and bit, which
// place() prints, are the clock gate that was 0. The size is already in bits.
std::string clock_off_text(const Diagnostic& d) {
    const std::string what = d.write ? "writes " + value32(d) + " to " : "reads ";
    return d.device + " is accessed before its clock is on: " + where(d) + " " + what + d.accessed + " (" +
           std::to_string(d.size) + "-bit) while " + place(d) + " is 0; a board ignores the access";
}

std::string unmodelled_register_text(const Diagnostic& d) {
    return d.device + ": " + std::to_string(d.size) + "-bit " + (d.write ? "write to " : "read of ") + d.reg + " (" +
           hex32(d.address.value_or(0)) + ") at " + where(d) +
           ", a register the simulator does not model: reads 0, writes are ignored";
}

std::string unmodelled_bit_text(const Diagnostic& d) {
    // The width is fixed at 1 because Bus reports each stray bit on its own; field stays empty
    // when the register's description has no name for that bit.
    std::string which = bits_place(d.reg, d.bit, 1);
    if (!d.field.empty()) which += " (" + d.field + ")";
    return which + ", set at " + where(d) + ", is not modelled: the simulator ignores it";
}

// The place differs between the two findings. For LfxoMissing, reg and bit are the ready flag the
// firmware waits on; for LfxoDisabled they are the enable bit it left out, so the ready flag has
// to be named separately.
std::string lfxo_text(const Diagnostic& d) {
    if (d.finding == Finding::LfxoMissing)
        return d.device + ": the firmware waits for the LFXO forever at " + where(d) +
               ": this board has no LFXO crystal (--no-lfxo), so " + place(d) + " (" + d.field + ") never reads 1";
    return d.device + ": the firmware waits for the LFXO at " + where(d) + ", but the LFXO was never enabled (" +
           place(d) + "), so " + bits_place<"CMU_STATUS", "LFXORDY">() + " never reads 1";
}

std::string usart_text(const Diagnostic& d) {
    switch (d.finding) {
        case Finding::CtrlNotAsync:
            return d.reg + " is " + value32(d) + ": not asynchronous with 16-fold oversampling, the terminal would see garbage";
        case Finding::FrameNot8N1:
            return d.reg + " is " + value32(d) + ": not 8 data bits, no parity, 1 stop bit, the terminal would see garbage";
        // Here and in TxSilent, detail is the reason the byte is lost. It is also part of the key,
        // so report_once() lets each distinct reason through once.
        case Finding::RxDropped: return d.device + " input " + value8(d) + " from the terminal goes nowhere: " + d.detail;
        case Finding::RxOverflow:
            return d.device + " receive overflow: " + value8(d) +
                   " from the terminal is lost, the receive buffer is full (the console has no flow control)" + further(d);
        case Finding::RxEmpty: return d.reg + " read at " + where(d) + " with no byte waiting (RXDATAV is 0): reads 0";
        case Finding::TxDisabled:
            return d.device + " transmits " + value8(d) + " at " + where(d) + " but " + d.field + " was never commanded (" +
                   place(d) + "): the byte goes nowhere";
        case Finding::TxOverflow:
            return d.device + " transmit overflow: " + value8(d) + " written at " + where(d) +
                   " to a full transmit buffer (TXBL is 0) is lost" + further(d);
        case Finding::TxSilent:
            return d.device + " transmits " + value8(d) + " at " + where(d) + " but the terminal never sees it: " + d.detail;
        case Finding::RxOverflowTotal:
            return d.device + ": " + std::to_string(d.count) + " bytes from the terminal lost to receive overflows in all";
        case Finding::TxOverflowTotal:
            return d.device + ": " + std::to_string(d.count) + " bytes written to a full transmit buffer lost in all";
        // BaudOff arrives here, and so does any finding with a case neither in Diagnostic::text()
        // nor above. A new finding needs its own case in one of the two, or it is worded as a baud
        // rate error.
        default: return baud_text(d);
    }
}

}  // namespace

// Here bit is the lowest bit of the field, and the highest is printed first: bit 4 with width 3
// gives "bits 6..4". Widths 0 and 1 both give the single-bit form.
std::string bits_place(std::string_view reg, int bit, unsigned width) {
    const std::string r(reg);
    if (width <= 1) return r + " bit " + std::to_string(bit);
    return r + " bits " + std::to_string(bit + static_cast<int>(width) - 1) + ".." + std::to_string(bit);
}

const char* kind_name(DiagnosticKind k) {
    switch (k) {
        case DiagnosticKind::GuestMistake: return "guest_mistake";
        case DiagnosticKind::NotModelled: return "not_modelled";
        case DiagnosticKind::Fault: return "fault";
        case DiagnosticKind::Total: return "total";
        case DiagnosticKind::Text: break;
    }
    return "text";
}

const char* finding_name(Finding f) { return info(f).name; }

// The finding keeps its default value. Only Finding::Text makes key() return text_key, so the
// caller's key depends on that default.
Diagnostic Diagnostic::text_only(uint64_t cycle, std::string key, std::string text) {
    Diagnostic d;
    d.cycle = cycle;
    d.text_key = std::move(key);
    d.detail = std::move(text);
    return d;
}

// Copies the field's lowest bit and its width, and returns the object itself so that a caller can
// go on setting members, as Cmu does with accessed and value.
Diagnostic& Diagnostic::at(const chip::Register& r, const chip::Field& f) {
    reg = r.name;
    field = f.name;
    bit = static_cast<int>(f.offset);
    width = f.width;
    return *this;
}

DiagnosticKind Diagnostic::kind() const {
    // The baud rate is off because of a clock the simulator does not model, not by the firmware's fault.
    if (finding == Finding::BaudOff && !detail.empty()) return DiagnosticKind::NotModelled;
    return info(finding).kind;
}

// What goes into the key decides how often report_once() lets a finding through. ClockOff has only
// the device, so one entry stands for all its registers; UnmodelledBit has register and bit, as in
// "unmodelled-bit.CMU_HFCLKSEL.5", so each bit gets its own. The pc is in none of the keys built
// here. BaudOff leaves out detail, so its two wordings share a key and the first one reported
// wins.
std::string Diagnostic::key() const {
    const std::string dev = lower(device);
    switch (finding) {
        case Finding::Text: return text_key;
        // The two clock-off keys keep the device's own case while the other device keys are in
        // lower case. Look-ups compare exactly, so a search has to use the matching form.
        case Finding::ClockOff: return device + ".clock-off";
        case Finding::ClockOffPoll: return device + ".clock-off.poll";
        case Finding::UnmodelledRegister: return "unmodelled." + reg;
        case Finding::UnmodelledBit: return "unmodelled-bit." + reg + "." + std::to_string(bit);
        case Finding::LfxoMissing: return dev + ".lfxo.missing";
        case Finding::LfxoDisabled: return dev + ".lfxo.disabled";
        case Finding::HfclkNotModelled: return dev + ".hfclksel." + detail;
        case Finding::BaudOff: return dev + ".baud";
        case Finding::CtrlNotAsync: return dev + ".ctrl";
        case Finding::FrameNot8N1: return dev + ".frame";
        case Finding::RxDropped: return dev + ".rx.dropped." + detail;
        case Finding::RxOverflow: return dev + ".rx.overflow";
        case Finding::RxEmpty: return dev + ".rx.empty";
        case Finding::TxDisabled: return dev + ".tx.disabled";
        case Finding::TxOverflow: return dev + ".tx.overflow";
        case Finding::TxSilent: return dev + ".tx.silent." + detail;
        case Finding::RxOverflowTotal: return dev + ".rx.overflow.total";
        case Finding::TxOverflowTotal: return dev + ".tx.overflow.total";
        // An empty detail counts as wfi, here as in text(), so both spellings share the key
        // "core.wfi".
        case Finding::Sleep: return "core." + (detail.empty() ? std::string("wfi") : detail);
        case Finding::Exception:
        case Finding::Lockup:
        // Faults use the bare finding name as key, so report_once() keeps one of each until
        // clear().
        case Finding::Trap: break;
    }
    return finding_name(finding);
}

std::string Diagnostic::text() const {
    switch (finding) {
        case Finding::Text:
        case Finding::Exception:
        case Finding::Lockup:
        // These four carry their finished wording in detail; nothing is added to it.
        case Finding::Trap: return detail;
        case Finding::ClockOff: return clock_off_text(*this);
        case Finding::ClockOffPoll:
            return device + ": the firmware polls " + accessed + " at " + where(*this) + " while " + place(*this) +
                   " is 0: it reads 0 for ever";
        case Finding::UnmodelledRegister: return unmodelled_register_text(*this);
        case Finding::UnmodelledBit: return unmodelled_bit_text(*this);
        case Finding::LfxoMissing:
        case Finding::LfxoDisabled: return lfxo_text(*this);
        case Finding::HfclkNotModelled:
            return reg + " = " + value32(*this) + " (" + field + " " + detail + ") at " + where(*this) +
                   " is not modelled: only the HFRCO (19 MHz) is modelled, so HFCLK and HFPERCLK stay on it";
        case Finding::Sleep:
            // detail: the instruction (wfi, wfe), or "sleeponexit".
            if (detail == "sleeponexit")
                return "the core sleeps for ever on its return to thread mode at " + described_pc(*this) +
                       " (SCR.SLEEPONEXIT): nothing on this board raises an interrupt to wake it";
            return "the core sleeps in " + (detail.empty() ? std::string("wfi") : detail) + " for ever at " +
                   described_pc(*this) + ": nothing on this board raises an " +
                   (detail == "wfe" ? "event" : "interrupt") + " to wake it";
        default: return usart_text(*this);
    }
}

// The key and the entry are both stored before the listener runs, so a listener that looks the
// finding up already sees it.
void Diagnostics::add(Diagnostic d, std::string key) {
    seen_.insert(std::move(key));
    list_.push_back(std::move(d));
    if (listener_) listener_(list_.back());
}

void Diagnostics::report(Diagnostic d) {
    // The key is built in its own statement because d is moved from in the call, and the order in
    // which arguments are evaluated is not fixed.
    std::string key = d.key();
    add(std::move(d), std::move(key));
}

// The first report wins: a repeat is dropped whole, even if its pc or value differs. Keys added
// through report() count as seen too, so an earlier report() also silences this one.
void Diagnostics::report_once(Diagnostic d) {
    std::string key = d.key();
    if (seen_.count(key) != 0) return;
    add(std::move(d), std::move(key));
}

void Diagnostics::report(uint64_t cycle, std::string key, std::string text) {
    report(Diagnostic::text_only(cycle, std::move(key), std::move(text)));
}

void Diagnostics::report_once(uint64_t cycle, std::string key, std::string text) {
    report_once(Diagnostic::text_only(cycle, std::move(key), std::move(text)));
}

bool Diagnostics::has(std::string_view key) const { return seen_.find(key) != seen_.end(); }

// Returns the earliest entry that matches, building each key afresh. A prefix can match more than
// one finding: one ending in ".rx.overflow" also fits the ".rx.overflow.total" key. The pointer
// refers into list_, so it must not be used after clear().
const Diagnostic* Diagnostics::find(std::string_view prefix) const {
    for (const auto& d : list_)
        if (d.key().substr(0, prefix.size()) == prefix) return &d;
    return nullptr;
}

const Diagnostic* Diagnostics::find(Finding f) const {
    for (const auto& d : list_)
        if (d.finding == f) return &d;
    return nullptr;
}

// Counts entries in the list, not occurrences: repeats that report_once() dropped are not
// included.
size_t Diagnostics::count(Finding f) const {
    return static_cast<size_t>(std::count_if(list_.begin(), list_.end(), [f](const Diagnostic& d) { return d.finding == f; }));
}

// Both go together: a key left in seen_ would keep report_once() silent about a finding that is no
// longer in the list.
void Diagnostics::clear() {
    list_.clear();
    seen_.clear();
}

}  // namespace efr32
