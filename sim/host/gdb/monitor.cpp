/*
 * Runs the text of a GDB monitor command against the target and returns what GDB's console should
 * show. The first word is looked up in a table of verbs, and the matching handler gets the target
 * and the raw rest of the line. The help text is built from the same table, so one new row both
 * adds a command and documents it. Handlers run while the core is stopped; an injected exception
 * shows only once GDB continues or steps.
 */
#include "monitor.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

// "reset", "reset halt", "reset init": the core stays halted in any case.
std::string reset_board(Target& target, std::string_view) {
    // The reset comes first, so that the PC and SP read below are those the core starts from.
    target.reset();
    Debugger& board = target.board();
    return "Board reset: core and devices; PC " + board.describe(board.reg(Reg::PC)) + ", SP " +
           hex32(board.reg(Reg::SP)) + "\n";
}

std::string show_time(Target& target, std::string_view) {
    const Debugger& board = target.board();
    char buf[160];
    // The cast to double keeps the fraction: half of HFRCO_HZ cycles prints 0.500000 s. The buffer
    // holds the text even with two counts of 20 digits.
    std::snprintf(buf, sizeof buf, "%llu instructions, %llu cycles (%.6f s of board time)\n",
                  static_cast<unsigned long long>(board.instructions()), static_cast<unsigned long long>(board.cycles()),
                  static_cast<double>(board.cycles()) / HFRCO_HZ);
    return buf;
}

std::string inject_fault(Target& target, std::string_view) {
    target.board().inject_bus_fault();
    return "A bus fault is taken before the next instruction (continue or step to see it)\n";
}

std::string inject_nmi(Target& target, std::string_view) {
    target.board().inject_nmi();
    return "An NMI is taken before the next instruction\n";
}

std::string make_undefined(Target& target, std::string_view) {
    Debugger& board = target.board();
    board.inject_undefined_instruction();
    return "The instruction at " + board.describe(board.reg(Reg::PC)) +
           " is now udf (0xDE00), until the next load of the image\n";
}

// The file is the rest of the command, spaces and all.
std::string use_symbols(Target& target, std::string_view rest) {
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return "Usage: monitor symbols FILE (the ELF file that GDB loaded)\n";
    // Blanks are cut at the two ends only: for " my app.elf " start is 1 and end is 10, so the ten
    // characters "my app.elf" are taken.
    const size_t end = rest.find_last_not_of(" \t");
    return target.symbols().use(std::string(rest.substr(start, end + 1 - start)));
}

struct Command {
    const char* verb;
    const char* usage;  // the verb and its arguments
    const char* help;   // lines after the first, '\n' between them
    std::string (*run)(Target&, std::string_view rest);
};

constexpr Command COMMANDS[] = {
    {"reset", "reset", "reset the core and the devices; the core stays halted\n"
                       "(then: maintenance flush register-cache, for GDB to see them)", reset_board},
    {"time", "time", "instructions executed and virtual time since reset", show_time},
    {"fault", "fault", "debugging aid: a bus fault (HardFault) before the next instruction", inject_fault},
    {"nmi", "nmi", "debugging aid: an NMI before the next instruction", inject_nmi},
    {"undef", "undef", "debugging aid: the instruction at PC becomes udf", make_undefined},
    {"symbols", "symbols FILE", "name code in diagnostics by FILE's symbols: after GDB's load of\n"
                                "another image, give the simulator that ELF (a path it can open)", use_symbols},
};

// The help starts in this column; a longer usage has a line to itself.
constexpr size_t HELP_COLUMN = 18;

std::string help_of(const Command& c) {
    std::string text = "  monitor " + std::string(c.usage);
    // With its prefix "reset" makes 15 characters and is padded to 18; "symbols FILE" makes 22, so
    // its help begins on the next line.
    if (text.size() < HELP_COLUMN) text.resize(HELP_COLUMN, ' ');
    else text.append("\n").append(HELP_COLUMN, ' ');
    for (const char ch : std::string_view(c.help)) {
        text += ch;
        if (ch == '\n') text.append(HELP_COLUMN, ' ');
    }
    return text + "\n";
}

std::vector<std::string> words_of(const std::string& command) {
    std::vector<std::string> words;
    for (size_t i = 0; i < command.size();) {
        const size_t j = command.find_first_of(" \t", i);
        const std::string w = command.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // Blanks at the start or in a row give empty pieces, which are dropped.
        if (!w.empty()) words.push_back(w);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return words;
}

}  // namespace

std::string monitor_help() {
    std::string text = "Monitor commands of the efr32sim GDB server:\n";
    for (const Command& c : COMMANDS) text += help_of(c);
    return text;
}

std::string run_monitor(Target& target, const std::string& command) {
    const std::vector<std::string> words = words_of(command);
    // A blank command counts as help, which has no row in the table and so falls through to the
    // help text at the end.
    const std::string verb = words.empty() ? "help" : words[0];
    // The whole word must match. Only blanks can stand before the verb, so find() hits the verb
    // itself, and "symbols a b.elf" hands on " a b.elf" with its inner blank intact.
    for (const Command& c : COMMANDS)
        if (verb == c.verb) return c.run(target, std::string_view(command).substr(command.find(verb) + verb.size()));
    return (verb == "help" ? std::string() : "Unknown monitor command '" + verb + "'.\n") + monitor_help();
}

}  // namespace efr32
