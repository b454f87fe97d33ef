// Size, stack and instruction figures of the calculator image. Every count is
// exact: one instruction is one cycle, and the line takes bytes at once
// (instant line, TXBL always 1), so no figure depends on the host.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "dialogue.hpp"
#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/views/profile.hpp"
#include "efr32sim/core/text.hpp"
#include "measure.hpp"

namespace bench {

using efr32::BoardOptions;
using efr32::Reg;
using efr32::RunEnd;
using efr32::Simulator;
using efr32::views::Profile;
using efr32::views::SourceMap;

namespace {

const std::string PROMPT1{test_dialogue::PROMPT1};

// A line of the output for a warning: the first 60 bytes, and the length of the rest.
std::string excerpt(const std::string& s) {
    const size_t max = 60;
    return "\"" + efr32::printable(std::string_view(s).substr(0, max)) + "\"" +
           (s.size() > max ? "... (" + std::to_string(s.size()) + " bytes)" : "");
}

// The word ReadInt returns in r0 for an entry.
uint32_t read_int_word(std::string_view entry) { return static_cast<uint32_t>(test_dialogue::read_int(entry)); }

uint32_t initial_sp(const Simulator& sim) {
    if (auto sp = sim.image().address_of("__initial_sp")) return *sp;
    uint32_t word0 = 0;
    sim.cpu().read_memory(efr32::FLASH_BASE, &word0, 4);
    return word0;
}

// One cycle of the dialogue as typed, and what the line should carry for it.
struct Cycle {
    std::string first, second;
    bool checked = true;  // the outcome of negative numbers is the firmware's own choice
    std::string typed() const { return first + "\r" + second + "\r"; }
    std::string expected() const {
        const uint32_t a = read_int_word(first), b = read_int_word(second);
        // main hands GCD the second number first.
        return test_dialogue::rest_of_cycle(first, second, std::to_string(static_cast<int32_t>(test_dialogue::gcd(b, a)))) +
               PROMPT1;
    }
};

// Runs to the next wait for input and checks what was sent on the way.
void run_to_wait(Simulator& sim, const std::optional<std::string>& expected, const std::string& what, Report& r) {
    const RunEnd e = sim.run();
    if (e != RunEnd::WaitingForInput)
        throw std::runtime_error(what + ": the run ended " + efr32::run_end_name(e) + " instead of waiting for input" +
                                 (sim.trap().trapped ? " (" + sim.trap().text + ")" : std::string()));
    const std::string sent = sim.take_sent();
    if (expected && sent != *expected)
        r.warn(what + ": the firmware sent " + excerpt(sent) + ", expected " + excerpt(*expected));
}

void image_sizes(const Options& o, Report& r) {
    const efr32::ElfImage img = efr32::ElfImage::load(o.elf);
    const efr32::Section* vectors = img.section("RESET");
    if (vectors == nullptr) throw std::runtime_error(o.elf + " has no section RESET (the vector table)");
    uint64_t flash = 0;
    for (const efr32::Section& s : img.sections())
        if (s.alloc && !s.nobits) flash += s.size;  // contents the flash has to hold, initial data included
    // Constants: the data objects in flash after the vector table (the prompts);
    // what else is in flash is code with its literal pools and alignment.
    std::set<uint32_t> seen;
    uint64_t constants = 0;
    for (const efr32::Symbol& s : img.symbols()) {
        const bool in_table = s.value - vectors->address < vectors->size;
        if (s.function || s.size == 0 || !efr32::in_flash(s.value) || in_table) continue;
        if (!seen.insert(s.value).second) continue;
        constants += s.size;
    }
    uint64_t reserved = 0;
    for (const char* name : {"HEAP", "STACK"})
        if (const efr32::Section* s = img.section(name)) reserved += s->size;
        else r.warn(o.elf + " has no section " + name);
    r.set("flash_vectors_bytes", vectors->size, "size of section RESET");
    r.set("flash_code_bytes", static_cast<double>(flash - vectors->size - constants),
          "flash contents outside RESET that are not data objects (literal pools and padding included)");
    r.set("flash_constants_bytes", static_cast<double>(constants), "sizes of the data objects in flash after RESET");
    r.set("flash_total_bytes", static_cast<double>(flash), "allocated sections with contents");
    r.set("ram_reserved_bytes", static_cast<double>(reserved), "sizes of sections HEAP and STACK");
}

// The cycle every dialogue figure is measured on.
const Cycle MEASURED{"12", "18"};

// Reset and the first cycle with its input typed ahead: from the first byte of
// the first prompt it runs without a pause to the wait for the next number.
void first_cycle(Simulator& sim, const SourceMap& map, Report& r) {
    const Profile profile(sim, map);
    std::optional<uint64_t> first_byte;
    sim.set_output([&](uint8_t) {
        // Inside the store to USART0_TXDATA: the instructions before it.
        if (!first_byte) first_byte = sim.instructions();
    });
    sim.type(MEASURED.typed());
    run_to_wait(sim, PROMPT1 + MEASURED.expected(), "reset and the dialogue cycle 12 / 18 typed ahead", r);
    sim.set_output(nullptr);
    if (!first_byte) throw std::runtime_error("the firmware sent nothing before it waited for input");
    // The trace must agree: its cycle of the first USART0_TXDATA write counts the instructions before it.
    for (const efr32::TraceEntry& t : sim.trace())
        if (t.write && t.reg == "USART0_TXDATA") {
            if (t.cycle != *first_byte)
                r.warn("the trace puts the first USART0_TXDATA write at cycle " + std::to_string(t.cycle) +
                       ", the instruction count at " + std::to_string(*first_byte));
            break;
        }
    sim.set_tracing(false);
    sim.clear_trace();
    r.set("reset_to_prompt_instructions", static_cast<double>(*first_byte + 1),
          "instructions from reset to the first store to USART0_TXDATA, that store included");
    r.set("dialogue_cycle_instructions", static_cast<double>(sim.instructions() - *first_byte),
          "instructions from the first store to USART0_TXDATA (the first prompt's first byte, included) until the "
          "firmware waits for the next input, input 12 CR 18 CR typed ahead");
    r.set_costliest("reset_to_prompt_instructions", profile.costliest());  // over the run to the first wait
}

// Three cycles from one wait for input to the next, which must all take the same count.
void wait_to_wait(Simulator& sim, const SourceMap& map, Report& r) {
    std::vector<uint64_t> lengths;
    std::string costliest;
    for (int i = 0; i < 3; ++i) {
        const Profile profile(sim, map);
        const uint64_t before = sim.instructions();
        sim.type(MEASURED.typed());
        run_to_wait(sim, MEASURED.expected(), "dialogue cycle 12 / 18", r);
        lengths.push_back(sim.instructions() - before);
        costliest = profile.costliest();
    }
    r.set_costliest("dialogue_wait_to_wait_instructions", costliest);
    if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end())
        r.warn("the cycle 12 / 18 takes " + std::to_string(lengths[0]) + ", " + std::to_string(lengths[1]) + ", " +
               std::to_string(lengths[2]) + " instructions in three runs: it should not vary");
    r.set("dialogue_wait_to_wait_instructions", static_cast<double>(lengths[0]),
          "instructions between two consecutive waits for input at the first prompt, input 12 CR 18 CR");
}

// Results of ten and eleven characters, the worst GCD and the longest echo.
void longest_cycles(Simulator& sim, Report& r) {
    for (const Cycle& c : {Cycle{"2147483647", "0"}, Cycle{"0", "2147483647"}, Cycle{"1836311903", "1134903170"},
                           Cycle{"2147483647", "2147483647"}, Cycle{"-2147483647", "0", false}, Cycle{"", ""}}) {
        sim.type(c.typed());
        const auto expected = c.checked ? std::optional(c.expected()) : std::nullopt;
        run_to_wait(sim, expected, "dialogue cycle " + c.first + " / " + c.second, r);
    }
}

// The deepest stack and the RAM written, over all the run has done since reset.
void dialogue_memory(const Simulator& sim, Report& r) {
    const uint32_t top = initial_sp(sim);
    r.set("stack_dialogue_bytes", static_cast<double>(top - sim.lowest_sp()),
          "initial SP minus the lowest SP seen at a RAM write, from reset over 10 cycles (results up to 11 characters)");
    uint64_t written = 0;
    std::string ranges = "[";
    for (const auto& [lo, hi] : sim.ram_written_ranges()) {
        written += hi - lo;
        ranges += std::string(ranges.size() > 1 ? ", " : "") + "[\"" + efr32::hex32(lo) + "\", \"" + efr32::hex32(hi) + "\"]";
    }
    r.detail("ram_written_ranges", ranges + "]");
    r.set("ram_written_bytes", static_cast<double>(written), "bytes of RAM written at least once over the same run");
}

// Reset, first prompt, cycles of the dialogue: the path the person sees.
void dialogue(const Options& o, Report& r) {
    auto sim = make_board(o.elf, BoardOptions{.instant_line = true, .trace = true});
    const SourceMap map = SourceMap::load(o.elf, sim->image());
    first_cycle(*sim, map, r);
    wait_to_wait(*sim, map, r);
    longest_cycles(*sim, r);
    dialogue_memory(*sim, r);
}

// One routine called on its own, with the console set up.
struct Call {
    std::string label;
    std::string symbol;
    std::vector<uint32_t> args;
    std::string input;
    std::optional<std::string> sent;
    std::optional<uint32_t> result;
};

struct Measured {
    uint64_t instructions = 0;
    uint32_t stack = 0;
    std::string costliest;  // the routine with the most instructions of its own
};

Measured run_call(Simulator& sim, const SourceMap& map, uint32_t top, const Call& c, Report& r) {
    if (c.args.size() > 4) throw std::logic_error("at most four arguments");
    sim.take_sent();
    sim.line().clear_input();
    // Every call starts on an empty stack, so its depth is its own.
    sim.set_reg(Reg::SP, top);
    sim.reset_lowest_sp();
    const Reg regs[4] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3};
    for (size_t i = 0; i < c.args.size(); ++i) sim.set_reg(regs[i], c.args[i]);
    sim.type(c.input);
    const Profile profile(sim, map);
    const uint64_t before = sim.instructions();
    sim.start_call(c.symbol);
    const RunEnd e = sim.run();
    if (e != RunEnd::Returned)
        throw std::runtime_error(c.label + " did not return: " + efr32::run_end_name(e) +
                                 (sim.trap().trapped ? " (" + sim.trap().text + ")" : std::string()));
    Measured m{sim.instructions() - before, top - sim.lowest_sp(), profile.costliest()};
    const std::string sent = sim.take_sent();
    if (c.sent && sent != *c.sent)
        r.warn(c.label + ": sent " + excerpt(sent) + ", expected " + excerpt(*c.sent));
    if (c.result && sim.reg(Reg::R0) != *c.result)
        r.warn(c.label + ": returned " + efr32::hex32(sim.reg(Reg::R0)) + ", expected " + efr32::hex32(*c.result));
    if (!sim.line().empty()) r.warn(c.label + ": left " + std::to_string(sim.line().pending()) + " typed bytes unread");
    return m;
}

const char* const ROUTINES[] = {"Terminal_setup", "WriteChar", "ReadChar",  "NewLine", "WriteString", "WriteDec",
                                "WriteInt",       "ReadInt",   "WriteHex",  "ReadHex", "ReadString"};

std::string stack_key(const std::string& routine) { return "stack_" + routine + "_bytes"; }

// The calls measured: each routine of the console, and GCD, on the inputs that cost it most.
std::vector<Call> calls_to_measure(const efr32::ElfImage& img, Report& r) {
    const uint32_t prompt = img.address_of("prompt1").value_or(0);
    const uint32_t buffer = img.address_of("__heap_base").value_or(efr32::RAM_BASE);
    std::string digits;
    for (int i = 0; i < 100; ++i) digits += "1234567890";
    std::vector<Call> calls = {
        {"Terminal_setup", "Terminal_setup", {}, "", "", std::nullopt},
        {"WriteChar 'A'", "WriteChar", {'A'}, "", "A", std::nullopt},
        {"ReadChar 'A'", "ReadChar", {}, "A", "A", 'A'},
        {"NewLine", "NewLine", {}, "", "\r\n", std::nullopt},
        {"WriteDec 4294967295", "WriteDec", {4294967295u}, "", "4294967295", std::nullopt},
        {"WriteInt -2147483648", "WriteInt", {0x80000000u}, "", "-2147483648", std::nullopt},
        {"WriteInt 0", "WriteInt", {0}, "", "0", std::nullopt},
        {"ReadInt 1000 digits", "ReadInt", {}, digits + "\r", digits + "\r\n", read_int_word(digits)},
        {"ReadInt -2147483647", "ReadInt", {}, "-2147483647\r", "-2147483647\r\n", read_int_word("-2147483647")},
        {"WriteHex 0xDEADBEEF", "WriteHex", {0xDEADBEEFu}, "", "DEADBEEF", std::nullopt},
        {"ReadHex DEADBEEF", "ReadHex", {}, "DEADBEEF\r", "DEADBEEF\r\n", 0xDEADBEEFu},
        {"ReadString 'hello', limit 16", "ReadString", {buffer, 16}, "hello\r", "hello\r\n", std::nullopt},
        {"GCD 1134903170, 1836311903", "GCD", {1134903170u, 1836311903u}, "", "", 1},
        {"GCD 1836311903, 1134903170", "GCD", {1836311903u, 1134903170u}, "", "", 1},
        {"GCD 18, 12", "GCD", {18, 12}, "", "", 6},
    };
    if (prompt != 0) calls.push_back({"WriteString prompt1", "WriteString", {prompt}, "", PROMPT1, std::nullopt});
    else r.fail({stack_key("WriteString")}, "the image has no symbol prompt1 to hand to WriteString");
    return calls;
}

// A board from reset to the first prompt: power, clocks and console are as the dialogue has them.
std::unique_ptr<Simulator> board_at_prompt(const Options& o) {
    auto sim = make_board(o.elf, BoardOptions{.instant_line = true});
    if (sim->run() != RunEnd::WaitingForInput) throw std::runtime_error("the firmware never reached its first prompt");
    return sim;
}

using ByLabel = std::map<std::string, Measured>;

// Runs each call, and reports the table of them and each routine's deepest stack.
ByLabel measure_calls(const Options& o, std::unique_ptr<Simulator> sim, const std::vector<Call>& calls, Report& r) {
    const uint32_t top = initial_sp(*sim);
    const SourceMap map = SourceMap::load(o.elf, sim->image());
    ByLabel by_label;
    std::map<std::string, uint32_t> deepest;
    std::string table = "{";
    for (const Call& c : calls) {
        if (!sim->image().find(c.symbol)) {
            r.fail({stack_key(c.symbol)}, "the image has no symbol " + c.symbol);
            r.warn(c.label + ": not measured, the image has no symbol " + c.symbol);
            continue;
        }
        Measured m;
        try {
            m = run_call(*sim, map, top, c, r);
        } catch (const std::exception& e) {
            r.fail({stack_key(c.symbol)}, e.what());
            r.warn(e.what());
            // The board may be anywhere now: start again from reset for the next routine.
            sim = make_board(o.elf, BoardOptions{.instant_line = true});
            sim->run();
            continue;
        }
        by_label[c.label] = m;
        deepest[c.symbol] = std::max(deepest[c.symbol], m.stack);
        table += (table.size() > 1 ? ",\n      " : "\n      ") + json_string(c.label) +
                 ": {\"instructions\": " + std::to_string(m.instructions) + ", \"stack_bytes\": " +
                 std::to_string(m.stack) + "}";
    }
    r.detail("routine_calls", table + "\n    }");
    for (const char* routine : ROUTINES)
        if (auto it = deepest.find(routine); it != deepest.end())
            r.set(stack_key(routine), it->second, "SP at the call minus the lowest SP seen, deepest of its calls");
    return by_label;
}

// The instruction figures of the calls measured.
void call_figures(const ByLabel& by_label, Report& r) {
    auto count = [&](const std::string& key, const std::string& label, double divisor, const std::string& how) {
        auto it = by_label.find(label);
        if (it == by_label.end()) {
            r.fail({key}, label + " was not measured");
        } else {
            r.set(key, static_cast<double>(it->second.instructions) / divisor, how);
            r.set_costliest(key, it->second.costliest);
        }
    };
    const std::string whole = "instructions of the call, return included";
    if (by_label.count("GCD 1134903170, 1836311903") && by_label.count("GCD 1836311903, 1134903170")) {
        const Measured& a = by_label.at("GCD 1134903170, 1836311903");
        const Measured& b = by_label.at("GCD 1836311903, 1134903170");
        const Measured& slower = a.instructions >= b.instructions ? a : b;
        r.set("gcd_worst_instructions", static_cast<double>(slower.instructions),
              "the slower operand order of the pair, " + whole);
        r.set_costliest("gcd_worst_instructions", slower.costliest);
    } else {
        r.fail({"gcd_worst_instructions"}, "GCD was not measured");
    }
    count("gcd_12_18_instructions", "GCD 18, 12", 1, "GCD(18, 12), the order main uses for 12 then 18; " + whole);
    count("readint_per_digit", "ReadInt 1000 digits", 1000,
          "instructions of ReadInt for 1000 digits and CR (echo, range rule and line end included), divided by 1000");
    count("writeint_min_instructions", "WriteInt -2147483648", 1, whole);
    count("writeint_zero_instructions", "WriteInt 0", 1, whole);
    count("writehex_instructions", "WriteHex 0xDEADBEEF", 1, whole);
    count("readhex_instructions", "ReadHex DEADBEEF", 1, "DEADBEEF then CR, echo and line end included; " + whole);
}

void routines(const Options& o, Report& r) {
    auto sim = board_at_prompt(o);
    const std::vector<Call> calls = calls_to_measure(sim->image(), r);
    call_figures(measure_calls(o, std::move(sim), calls, r), r);
}

}  // namespace

std::unique_ptr<Simulator> make_board(const std::string& elf, BoardOptions options) {
    auto sim = std::make_unique<Simulator>(options);
    sim->load(elf);
    return sim;
}

void attempt(Report& r, const std::vector<std::string>& keys, const std::function<void()>& measure) {
    try {
        measure();
    } catch (const std::exception& e) {
        r.fail(keys, e.what());
    }
}

void firmware_figures(const Options& o, Report& r) {
    using K = Target::Kind;
    r.heading("Firmware image (" + o.elf + ")");
    r.add("flash_vectors_bytes", "flash, vector table (RESET)", "bytes");
    r.add("flash_code_bytes", "flash, code", "bytes");
    r.add("flash_constants_bytes", "flash, constants", "bytes");
    r.add("flash_total_bytes", "flash, total", "bytes", 0, Target{K::AtMost, 925});
    r.add("ram_reserved_bytes", "RAM reserved (HEAP + STACK)", "bytes");
    r.add("ram_written_bytes", "RAM written over the dialogue", "bytes");
    r.add("stack_dialogue_bytes", "deepest stack over the dialogue", "bytes", 0, Target{K::AtMost, 40});
    for (const char* routine : ROUTINES)
        r.add(stack_key(routine), std::string("stack, ") + routine + " alone", "bytes");
    r.add("reset_to_prompt_instructions", "reset to first prompt byte (its store included)", "instructions", 0,
          Target{K::AtMost, 70});
    r.add("dialogue_cycle_instructions", "one dialogue cycle 12 / 18 (first prompt byte to next wait)",
          "instructions", 0, Target{K::AtMost, 910});
    r.add("dialogue_wait_to_wait_instructions", "one dialogue cycle 12 / 18 (wait to wait)", "instructions");
    r.add("gcd_worst_instructions", "GCD 1836311903 / 1134903170 (worst case)", "instructions", 0,
          Target{K::AtMost, 280});
    r.add("gcd_12_18_instructions", "GCD 12 / 18", "instructions");
    r.add("readint_per_digit", "ReadInt, 1000-digit entry", "instructions/digit", 2, Target{K::AtMost, 23.5});
    r.add("writeint_min_instructions", "WriteInt -2147483648", "instructions");
    r.add("writeint_zero_instructions", "WriteInt 0", "instructions");
    r.add("writehex_instructions", "WriteHex 0xDEADBEEF", "instructions");
    r.add("readhex_instructions", "ReadHex, 8 digits and CR", "instructions");

    attempt(r, {"flash_vectors_bytes", "flash_code_bytes", "flash_constants_bytes", "flash_total_bytes",
                "ram_reserved_bytes"},
            [&] { image_sizes(o, r); });
    attempt(r,
            {"ram_written_bytes", "stack_dialogue_bytes", "reset_to_prompt_instructions",
             "dialogue_cycle_instructions", "dialogue_wait_to_wait_instructions"},
            [&] { dialogue(o, r); });
    std::vector<std::string> keys = {"gcd_worst_instructions",    "gcd_12_18_instructions",     "readint_per_digit",
                                     "writeint_min_instructions", "writeint_zero_instructions", "writehex_instructions",
                                     "readhex_instructions"};
    for (const char* routine : ROUTINES) keys.push_back(stack_key(routine));
    attempt(r, keys, [&] { routines(o, r); });
}

}  // namespace bench
