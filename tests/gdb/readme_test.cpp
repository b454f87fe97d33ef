// The make debug session that README.md shows under "Debugging with GDB",
// run for real and as a person runs it: scripts/debug.sh on a terminal of its
// own (a pseudo-terminal, 250 columns, TERM=dumb for text without colours),
// gdb-multiarch interactive, each command of the README's "(gdb)" lines typed
// after GDB's prompt, a confirmation answered "y", and the numbers typed into
// the pty. The terminal's text must be the README's block, up to what changes
// from run to run (the port, the pty); the tree's place reads as
// /home/me/efr32-calculator. UPDATE_README=1 rewrites the block, so that
// addresses and line numbers follow the firmware.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "readme_block.hpp"

using namespace test_process;
using namespace std::chrono_literals;

namespace {

const char* const README = SOURCE_DIR "/README.md";
const char* const SECTION = "## Debugging with GDB";
const std::string SESSION_START = "$ make debug\n";
// What the person at the terminal types into picocom during the session.
const char* const TYPED = "12\r18\r";

// Where the session's lines lie in the README: [begin, end) after "$ make debug", or no block.
std::optional<test_readme::Block> find_session(const test_readme::Readme& readme) {
    const size_t section = readme.text().find(SECTION);
    if (section == std::string::npos) return std::nullopt;
    for (test_readme::Block b : readme.blocks()) {
        if (b.begin < section || readme.text().compare(b.begin, SESSION_START.size(), SESSION_START) != 0) continue;
        b.begin += SESSION_START.size();
        return b;
    }
    return std::nullopt;
}

std::vector<std::string> gdb_lines(const std::string& session) {
    std::vector<std::string> lines;
    std::istringstream in(session);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("(gdb) ", 0) == 0) lines.push_back(line);
    return lines;
}

// The command of a README line: no prompt, no "  # remark".
std::string command_of(const std::string& line) {
    std::string command = line.substr(6);
    if (const size_t hash = command.find("  #"); hash != std::string::npos) command.resize(hash);
    while (!command.empty() && command.back() == ' ') command.pop_back();
    return command;
}

// Every run of digits right after `prefix` becomes `with`.
std::string replace_numbers_after(std::string text, const std::string& prefix, const std::string& with) {
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const size_t digits = at + prefix.size();
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end > digits) text.replace(digits, end - digits, with);
    }
    return text;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// What changes from one run to the next: the port and the pty.
std::string normalised(std::string text) {
    text = replace_numbers_after(text, "127.0.0.1:", "PORT");
    return replace_numbers_after(text, "/dev/pts/", "N");
}

constexpr const char* PROMPT = "(gdb) ";
constexpr const char* QUERY = "(y or n) ";

bool ends_with(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// GDB on a terminal of its own, driven as a person does: wait for the prompt, type a line.
class Terminal {
public:
    explicit Terminal(ChildProcess& p) : p_(p) {}
    // What came since the last call, up to a prompt or a question (or the end); CR LF as LF.
    std::string next(Millis timeout = 30s) {
        while (p_.out().size() == taken_ || (!ends_with(p_.out(), PROMPT) && !ends_with(p_.out(), QUERY)))
            if (!p_.read_some(timeout)) break;
        std::string got = replace_all(p_.out().substr(taken_), "\r\n", "\n");
        taken_ = p_.out().size();
        return got;
    }
    void type(const std::string& line) { p_.write(line + "\r"); }
    // What came since the last call, once GDB has ended.
    std::string rest() {
        std::string got = replace_all(p_.out().substr(taken_), "\r\n", "\n");
        taken_ = p_.out().size();
        return got;
    }

private:
    ChildProcess& p_;
    size_t taken_ = 0;
};

// The session's text, each typed line shown as the README writes it (with
// its remark); the last one ends GDB, and the script with it.
std::string run_session(ChildProcess& debug, const std::vector<std::string>& lines) {
    Terminal terminal(debug);
    std::string shown = terminal.next();
    for (const std::string& line : lines) {
        const std::string command = command_of(line);
        terminal.type(command);
        const bool last = &line == &lines.back();
        if (last) {
            EXPECT_EQ(debug.wait(30s), 0) << debug.out();
        }
        std::string reply = last ? terminal.rest() : terminal.next();
        while (ends_with(reply, QUERY)) {  // "Delete all breakpoints? (y or n) "
            terminal.type("y");
            reply += terminal.next();
        }
        EXPECT_EQ(reply.rfind(command + "\n", 0), 0u) << "GDB did not echo " << command << ":\n" << reply;
        if (reply.rfind(command + "\n", 0) == 0) reply.erase(0, command.size());
        shown += line.substr(std::string(PROMPT).size()) + reply;
    }
    return shown;
}

TEST(Readme, TheMakeDebugSessionIsWhatDebugShPrints) {
    if (!find_program("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed (make test installs it)";
    test_readme::Readme readme(README);
    const std::optional<test_readme::Block> block = find_session(readme);
    ASSERT_TRUE(block) << README << ": no \"$ make debug\" block under " << SECTION;
    const std::vector<std::string> lines = gdb_lines(readme.part(block->begin, block->end));
    ASSERT_FALSE(lines.empty()) << README << ": the session has no (gdb) lines";
    // From the top of the tree, as make runs it; the ELF by the path make gives.
    const std::string elf = std::filesystem::relative(CALCULATOR_ELF, SOURCE_DIR).string();
    ChildProcess debug = ChildProcess::on_terminal(
        {"/bin/sh", "-c", "cd \"$1\" && stty cols 250 rows 50 && export TERM=dumb && exec scripts/debug.sh \"$2\" \"$3\" -nx",
         "sh", SOURCE_DIR, EFR32SIM, elf});
    ASSERT_TRUE(debug.read_until("USART0 is on /dev/", 20s)) << debug.out();
    const size_t at = debug.out().find("USART0 is on ") + 13;
    const std::string pty = debug.out().substr(at, debug.out().find(':', at) - at);
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << pty;
    // Held at reset until GDB continues: the keys wait until the firmware reads them.
    EXPECT_EQ(::write(fd, TYPED, 6), 6);
    const std::string session = run_session(debug, lines);
    ::close(fd);

    // Each diagnostic once, as a whole line of its own.
    std::istringstream in(session);
    std::vector<std::string> said;
    for (std::string line; std::getline(in, line);) {
        const size_t where = line.find("efr32sim: ");
        if (where == std::string::npos) continue;
        EXPECT_EQ(where, 0u) << "a diagnostic run into other output: " << line;
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 0) << "shown twice: " << line;
        said.push_back(line);
    }

    // A port, a pty and a tree read better than placeholders; a build elsewhere (SANITIZE=1) as make's own.
    std::string as_shown = replace_all(session, elf, "build/calculator.elf");
    as_shown = replace_all(as_shown, std::string(SOURCE_DIR) + "/", "/home/me/efr32-calculator/");
    as_shown =
        replace_all(replace_all(normalised(as_shown), "127.0.0.1:PORT", "127.0.0.1:41877"), "/dev/pts/N", "/dev/pts/3");
    readme.expect_part(block->begin, block->end, block->line, as_shown, normalised);
}

}  // namespace
