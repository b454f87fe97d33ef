// The README's examples of the views, run as written: each "$ " line is a
// command run from the repository's root, the lines after it what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools.hpp"

using namespace views_test;

namespace {

// One command of an example, without its "$ " prompt, and the lines shown after it, each ending in
// a newline; `expected` stays empty where no output is shown.
struct Step {
    std::string command;
    std::string expected;
};

// Drops spaces and carriage returns from the end of each line, so that "a \r" and "a" compare
// equal. Tabs stay, and the last line gains a newline if it had none.
std::string trim_lines(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        out += line + "\n";
    }
    return out;
}

// The commands and outputs of the code block after "<!-- example: NAME -->".
std::vector<Step> example(const std::string& readme, const std::string& name) {
    // The fence is part of the marker: it must be bare and on the very next line, or the example
    // counts as absent.
    const std::string marker = "<!-- example: " + name + " -->\n```\n";
    const size_t at = readme.find(marker);
    if (at == std::string::npos) throw std::runtime_error("README.md has no example " + name);
    const size_t begin = at + marker.size();
    // The block ends at the next three backticks wherever they stand, so an example's output
    // cannot contain them.
    std::istringstream block(readme.substr(begin, readme.find("```", begin) - begin));
    std::vector<Step> steps;
    std::string line;
    while (std::getline(block, line)) {
        // Lines before the first command belong to no step and are dropped.
        if (line.rfind("$ ", 0) == 0) steps.push_back({line.substr(2), ""});
        else if (!steps.empty()) steps.back().expected += line + "\n";
    }
    return steps;
}

// The binaries this build made, where the README names the default build's.
std::string in_this_build(std::string command) {
    // The search resumes after the inserted path. A replacement such as /src/build/sim/efr32sim
    // contains the name it replaces, and would otherwise be replaced again without end.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"build/sim/efr32sim", EFR32SIM},
                                   std::pair<std::string, std::string>{"build/calculator.elf", CALCULATOR_ELF}})
        for (size_t at = 0; (at = command.find(from, at)) != std::string::npos; at += to.size())
            command.replace(at, from.size(), to);
    return command;
}

TEST(Readme, ViewExamplesPrintWhatTheReadmeShows) {
    const std::filesystem::path root = std::filesystem::path(TEST_SOURCE_DIR).parent_path();
    std::ifstream in(root / "README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"wave", "coverage", "profile"}) {
        std::string shown, got;
        for (const Step& s : example(readme, name)) {
            // Each step gets a shell of its own: files it writes last until the next step, but a
            // variable or a `cd` does not.
            const ToolRun r = run_tool("cd " + quote(root.string()) + " && " + in_this_build(s.command));
            EXPECT_EQ(r.status, 0) << s.command << "\n" << r.out;
            // Both texts carry the command as the README spells it, so the paths substituted for
            // the run cause no difference.
            shown += "$ " + s.command + "\n" + s.expected;
            got += "$ " + s.command + "\n" + r.out;
        }
        EXPECT_EQ(trim_lines(got), trim_lines(shown)) << "README.md's example " << name << " is stale; it now reads:\n" << got;
    }
}

}  // namespace
