/*
 * Runs the firmware image in the simulator in lockstep with the dialogue model and reports the
 * first point where they disagree. For each chunk the model runs first, which gives the expected
 * output and the offsets of its prompts; then the firmware runs until it stops, and on_sent
 * samples the stack pointer as the bytes leave. settle compares the two and turns a disagreement
 * into a Failure tied to an input byte. soak drives this with a seeded stream, and after a failure
 * replays the stream from reset and shrinks it to a small reproducer.
 */
#include "soak_check.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "efr32sim/board/memory_map.hpp"
#include "terminal_input.hpp"

namespace rel {

using efr32::Reg;
using efr32::RunEnd;

using efr32::hex32;

namespace {

using efr32::RAM_BASE;
constexpr uint32_t STACK_LO = 0x20001000;  // the STACK reservation; nothing else in RAM may change
constexpr uint32_t STACK_HI = 0x20002000;
constexpr uint32_t RAM_END = RAM_BASE + efr32::RAM_SIZE;

}  // namespace

// A hex escape in C takes in every hex digit that follows, so the literal is closed and reopened
// only when such a digit comes next: bytes 01 67 give "\x01g" in one piece, while 01 32 are split.
std::string c_escape(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s = "\"";
    bool after_hex = false;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (after_hex && std::isxdigit(c)) s += "\"\"";  // keep "\x01" "2" apart
        after_hex = false;
        switch (c) {
            case '\r': s += "\\r"; break;
            case '\n': s += "\\n"; break;
            case '\t': s += "\\t"; break;
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    s += static_cast<char>(c);
                } else {
                    s += "\\x";
                    s += digits[c >> 4];
                    s += digits[c & 15];
                    after_hex = true;
                }
        }
    }
    return s + "\"";
}

DialogueChecker::DialogueChecker(const efr32::ElfImage& image, const CheckOptions& options)
    : sim_(std::make_unique<efr32::Simulator>(efr32::BoardOptions{.instant_line = options.instant_line})),
      model_(options.model) {
    sim_->load(image);
    sim_->set_output([this](uint8_t) { on_sent(); });
}

// Called for each byte sent while the simulator runs, so it cannot return a Failure; it leaves the
// first stack error in stack_error_ for settle to pick up.
void DialogueChecker::on_sent() {
    // Counted before any early return, so that offsets here stay in step with the model's absolute
    // prompt offsets.
    const uint64_t at = sent_++;
    while (!prompts_.empty() && prompts_.front().first < at) prompts_.pop_front();
    if (prompts_.empty() || prompts_.front().first != at) return;
    const int which = prompts_.front().second;
    prompts_.pop_front();
    if (stack_error_) return;
    // The first byte of a prompt leaves from the same stack depth in every cycle.
    const uint32_t sp = sim_->reg(Reg::SP);
    auto& first = prompt_sp_[which];
    if (!first) {
        first = sp;
    } else if (sp != *first) {
        stack_error_ = {at, "SP is " + hex32(sp) + " at the first byte of prompt " + std::to_string(which) +
                                ", but was " + hex32(*first) + " at the first such prompt"};
        return;
    }
    if (which != 1) return;
    // From one first prompt to the next: one whole cycle, which must reach the same depth each time.
    const uint32_t low = sim_->lowest_sp();
    // The first prompt 1 only opens a cycle, since what ran before it is startup. The second sets
    // cycle_low_, and from the third on the depth must equal it exactly, neither deeper nor
    // shallower.
    if (cycle_open_) {
        if (!cycle_low_) {
            cycle_low_ = low;
        } else if (low != *cycle_low_) {
            stack_error_ = {at, "the cycle that ends here took the stack down to " + hex32(low) + ", the first cycle to " +
                                    hex32(*cycle_low_)};
            return;
        }
    }
    cycle_open_ = true;
    sim_->reset_lowest_sp();
}

// Maps an absolute output offset, not below chunk_expected_, to the typed byte that caused it.
// ends[i] is the length of the chunk's model output after byte i, so the cause is the first byte
// whose end lies beyond the offset. With ends {1, 1, 3}, relative offset 1 gives byte 2, passing
// over byte 1, which produced nothing. Output past the last end is put down to the last byte.
uint64_t DialogueChecker::input_offset_of(uint64_t output_offset, const std::vector<size_t>& ends) const {
    const uint64_t rel_out = output_offset - chunk_expected_;
    const auto it = std::upper_bound(ends.begin(), ends.end(), rel_out);
    if (ends.empty()) return chunk_typed_;
    if (it == ends.end()) return chunk_typed_ + ends.size() - 1;
    return chunk_typed_ + static_cast<uint64_t>(it - ends.begin());
}

std::optional<Failure> DialogueChecker::start() {
    std::string expected;
    std::vector<PromptAt> marks;
    model_.start(expected, &marks);
    // Queued before settle runs the firmware, because on_sent looks the prompts up as the bytes
    // leave.
    for (const PromptAt& m : marks) prompts_.emplace_back(m.offset, m.prompt);
    chunk_typed_ = chunk_expected_ = 0;
    return settle(expected, {});
}

std::optional<Failure> DialogueChecker::feed(std::string_view chunk) {
    std::string expected;
    std::vector<PromptAt> marks;
    std::vector<size_t> ends;
    ends.reserve(chunk.size());
    for (char c : chunk) {
        model_.feed(static_cast<uint8_t>(c), expected, &marks);
        ends.push_back(expected.size());
    }
    // The marks count from the start of this chunk's output, so the total before the chunk makes
    // them absolute. expected_total_ must not advance until settle.
    for (const PromptAt& m : marks) prompts_.emplace_back(expected_total_ + m.offset, m.prompt);
    chunk_typed_ = typed_;
    chunk_expected_ = expected_total_;
    sim_->type(chunk);
    typed_ += chunk.size();
    return settle(expected, ends);
}

// The order of the checks matters. A trap comes first, as it can cut the output short and would
// otherwise show up as a mismatch. Output comes before the stack, because prompt offsets are the
// model's and mark real prompts only if the bytes agree.
std::optional<Failure> DialogueChecker::settle(const std::string& expected, const std::vector<size_t>& ends) {
    const RunEnd end = sim_->run();
    const std::string got = sim_->take_sent();
    expected_total_ += expected.size();
    const uint64_t last = ends.empty() ? chunk_typed_ : chunk_typed_ + ends.size() - 1;
    if (sim_->trap().trapped) return Failure{"trap", sim_->trap().text, last};
    if (got != expected) return output_failure(got, expected, ends);
    if (stack_error_) return Failure{"stack", stack_error_->second, input_offset_of(stack_error_->first, ends)};
    return board_failure(end, last);
}

Failure DialogueChecker::output_failure(const std::string& got, const std::string& expected,
                                        const std::vector<size_t>& ends) const {
    // The search stops at the shorter length, so a missing tail counts as a difference: "12"
    // against "123" gives p = 2 and prints "" against "3".
    const size_t p = static_cast<size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<long>(std::min(got.size(), expected.size())),
                      expected.begin())
            .first -
        got.begin());
    const uint64_t at = chunk_expected_ + p;
    return Failure{"output",
                   "at output byte " + std::to_string(at) + " the firmware sent " + c_escape(got.substr(p, 40)) +
                       " where the model expects " + c_escape(expected.substr(p, 40)),
                   input_offset_of(at, ends)};
}

// The board-level invariants, once the output is as the model has it.
std::optional<Failure> DialogueChecker::board_failure(RunEnd end, uint64_t last) const {
    // The unique_ptr does not pass constness on, so a const method can still take a mutable
    // reference.
    efr32::Simulator& sim = *sim_;
    // SP may equal STACK_LO, the lowest address of the reservation; 0x20000FFC is already a
    // failure.
    if (sim.lowest_sp() < STACK_LO) return Failure{"stack", "SP went down to " + hex32(sim.lowest_sp()) + ", below the STACK reservation", last};
    if (end != RunEnd::WaitingForInput || sim.line().pending() != 0)
        return Failure{"run", std::string("the run ended ") + efr32::run_end_name(end) + " with " +
                                  std::to_string(sim.line().pending()) + " typed bytes not taken",
                       last};
    if (sim.usart().tx_overflows() != 0)
        return Failure{"tx-overflow", std::to_string(sim.usart().tx_overflows()) + " transmit overflows", last};
    if (sim.ram_written(RAM_BASE, STACK_LO) || sim.ram_written(STACK_HI, RAM_END)) {
        std::string ranges;
        // A range that straddles a border of STACK is listed whole, including its part inside.
        for (const auto& [lo, hi] : sim.ram_written_ranges())
            if (lo < STACK_LO || hi > STACK_HI) ranges += " [" + hex32(lo) + ", " + hex32(hi) + ")";
        return Failure{"ram", "RAM outside STACK was written:" + ranges, last};
    }
    if (!sim.diagnostics().all().empty()) return Failure{"diagnostic", sim.diagnostics().all().front().text(), last};
    return std::nullopt;
}

std::optional<Failure> check_input(const efr32::ElfImage& image, std::string_view input, const CheckOptions& options) {
    DialogueChecker c(image, options);
    if (auto f = c.start()) return f;
    return c.feed(input);
}

// Greedy: a deletion is kept if the same kind of failure remains, though its detail and offset may
// change. The input is expected to fail already; that is not checked here. Each trial is a full
// run from reset, hence the limit.
std::string shrink(const efr32::ElfImage& image, std::string input, const CheckOptions& options,
                   const std::string& kind, unsigned max_trials) {
    unsigned trials = 0;
    const auto fails = [&](const std::string& candidate) {
        ++trials;
        const auto f = check_input(image, candidate, options);
        return f && f->kind == kind;
    };
    // The size is halved only after a pass that removed nothing, so 8 bytes start with chunks of
    // 4, then 2, then 1. A pass at 1 without a removal ends the search.
    for (size_t chunk = std::max<size_t>(input.size() / 2, 1); trials < max_trials;) {
        bool removed = false;
        for (size_t at = 0; at < input.size() && trials < max_trials;) {
            std::string candidate = input.substr(0, at) + input.substr(std::min(input.size(), at + chunk));
            if (fails(candidate)) {
                // The position stays put, as the bytes after the deleted chunk have moved down to
                // it.
                input = std::move(candidate);
                removed = true;
            } else {
                at += chunk;
            }
        }
        if (!removed) {
            if (chunk == 1) break;
            chunk /= 2;
        }
    }
    return input;
}

std::string SoakReport::text() const {
    char figures[256];
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::snprintf(figures, sizeof figures,
                  "soak (seed %llu, %s): %llu bytes typed, %llu bytes sent, %llu dialogue cycles in %.2f s, "
                  "%.0f input bytes/s",
                  static_cast<unsigned long long>(seed), instant_line ? "instant line" : "real line timing",
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(cycles), seconds, rate);
    std::string s = figures;
    if (!failure) return s + ": no divergence";
    s += "\nDIVERGENCE (" + failure->kind + ") at input offset " + std::to_string(failure->input_offset) + " of seed " +
         std::to_string(seed) + ": " + failure->detail;
    if (reproducer.empty())
        s += "\nthe failure does not reproduce from reset with the input up to that offset";
    else
        s += "\nminimal input that reproduces it from reset (" + std::to_string(reproducer.size()) +
             " bytes): " + c_escape(reproducer);
    return s;
}

namespace {

// The least input from reset that fails as the soak did: the stream up to the
// byte at fault, else all that was typed, shrunk; empty if neither fails again.
std::string reproducer(const efr32::ElfImage& image, uint64_t seed, const Failure& f, uint64_t typed,
                       const CheckOptions& options) {
    // The offset is an index and the prefix a length, hence the + 1: a fault at byte 41 needs 42
    // bytes.
    for (const uint64_t end : {f.input_offset + 1, typed}) {
        std::string prefix = TerminalInput::prefix(seed, static_cast<size_t>(end));
        const auto again = check_input(image, prefix, options);
        if (again && again->kind == f.kind) return shrink(image, std::move(prefix), options, f.kind);
    }
    return {};
}

}  // namespace

SoakReport soak(const efr32::ElfImage& image, uint64_t seed, uint64_t bytes, const CheckOptions& options) {
    const auto t0 = std::chrono::steady_clock::now();
    SoakReport r;
    r.seed = seed;
    r.instant_line = options.instant_line;
    TerminalInput input(seed);
    Rng sizes(seed ^ 0xC0FFEEull);  // chunking is separate from the stream, so a seed names the same bytes
    DialogueChecker checker(image, options);
    std::optional<Failure> f = checker.start();
    std::string buffer;
    size_t used = 0;
    while (!f && checker.typed() < bytes) {
        // A chunk is at most 8192 bytes, so keeping that many unread means the substr below is
        // never cut short. Refills append whole entries, so their size does not alter the stream
        // and TerminalInput::prefix can rebuild it from the seed.
        if (buffer.size() - used < 8192) {
            buffer.erase(0, used);
            used = 0;
            input.generate(64 * 1024, buffer);
        }
        // From one byte to a few KiB: the firmware is caught waiting anywhere inside an entry.
        size_t n = 1 + sizes.below(sizes.chance(10) ? 16 : 8192);
        // Trims the last chunk so that no more than `bytes` are typed: with 1000 left, a draw of
        // 5000 becomes 1000.
        n = static_cast<size_t>(std::min<uint64_t>(n, bytes - checker.typed()));
        f = checker.feed(std::string_view(buffer).substr(used, n));
        used += n;
    }
    r.bytes = checker.typed();
    r.cycles = checker.cycles();
    r.sent = checker.sim().sent_total();
    r.failure = f;
    // Taken before the reproducer is sought, so the reported rate covers the soak alone.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (f) r.reproducer = reproducer(image, seed, *f, checker.typed(), options);
    return r;
}

}  // namespace rel
