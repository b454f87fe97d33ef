// The make debug session that README.md shows under "Debugging with GDB",
// run for real: scripts/debug.sh with gdb-multiarch in batch mode, the
// commands taken from the README's own "(gdb)" lines and the numbers typed
// into the pty. Its output must be the README's block, up to what changes
// from run to run (the port, the pty, where the tree is); UPDATE_README=1
// rewrites the block, so that addresses and line numbers follow the firmware.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// A command file that echoes each README line, prompt and comment included, then runs its command.
std::string command_file(const std::vector<std::string>& lines) {
    std::string file;
    for (const std::string& line : lines) {
        std::string echoed;
        for (const char c : line) {
            if (c == '\\' || c == '"') echoed += '\\';
            echoed += c;
        }
        std::string command = line.substr(6);
        if (const size_t hash = command.find("  #"); hash != std::string::npos) command.resize(hash);
        while (!command.empty() && command.back() == ' ') command.pop_back();
        file += "echo " + echoed + "\\n\n" + command + "\n";
    }
    return file;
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

// What changes from one run to the next: the port, the pty, the tree's place and the build's.
std::string normalised(std::string text) {
    text = replace_all(text, CALCULATOR_ELF, "build/calculator.elf");
    text = replace_numbers_after(text, "127.0.0.1:", "PORT");
    text = replace_numbers_after(text, "/dev/pts/", "N");
    return replace_all(text, std::string(SOURCE_DIR) + "/", "");
}

TEST(Readme, TheMakeDebugSessionIsWhatDebugShPrints) {
    if (!find_program("gdb-multiarch")) GTEST_SKIP() << "gdb-multiarch is not installed (make test installs it)";
    test_readme::Readme readme(README);
    const std::optional<test_readme::Block> block = find_session(readme);
    ASSERT_TRUE(block) << README << ": no \"$ make debug\" block under " << SECTION;
    const std::vector<std::string> lines = gdb_lines(readme.part(block->begin, block->end));
    ASSERT_FALSE(lines.empty()) << README << ": the session has no (gdb) lines";
    TempFile commands(command_file(lines));

    ChildProcess debug({SOURCE_DIR "/scripts/debug.sh", EFR32SIM, CALCULATOR_ELF, "-nx", "--batch", "-x", commands.path()},
                       {.merge_stderr = true});
    ASSERT_TRUE(debug.read_until("USART0 is on /dev/", 20s)) << debug.out();
    const size_t at = debug.out().find("USART0 is on ") + 13;
    const std::string pty = debug.out().substr(at, debug.out().find(':', at) - at);
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << pty;
    // Held at reset until GDB continues: the keys wait in the pty until the firmware reads them.
    EXPECT_EQ(::write(fd, TYPED, 6), 6);
    EXPECT_EQ(debug.wait(60s), 0) << debug.out();
    ::close(fd);
    const std::string session = debug.out();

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

    // A port and a pty read better than placeholders.
    const std::string as_shown =
        replace_all(replace_all(normalised(session), "127.0.0.1:PORT", "127.0.0.1:41877"), "/dev/pts/N", "/dev/pts/3");
    readme.expect_part(block->begin, block->end, block->line, as_shown, normalised);
}

}  // namespace
