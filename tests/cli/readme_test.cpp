// The README's efr32sim transcripts, run as written: every block that starts
// with "$ " and runs build/sim/efr32sim is run by sh (standard error joined
// to standard output, as a terminal shows them) and must print what the
// block shows. "build/" names this build's directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim_process.hpp"

using namespace cli_test;

namespace {

struct Transcript {
    int line;                       // in README.md, for the failure message
    std::string script;             // the commands, one a line
    std::vector<std::string> shown; // what the block says they print
};

std::vector<Transcript> efr32sim_transcripts(const std::string& readme) {
    std::vector<Transcript> found;
    std::ifstream in(readme);
    bool in_block = false;
    int number = 0;
    Transcript t;
    for (std::string l; std::getline(in, l);) {
        ++number;
        if (l.rfind("```", 0) == 0) {
            if (in_block && t.script.find("build/sim/efr32sim") != std::string::npos) found.push_back(t);
            in_block = !in_block;
            t = {number, "", {}};
        } else if (in_block && l.rfind("$ ", 0) == 0) {
            t.script += l.substr(2) + "\n";
        } else if (in_block && !t.script.empty()) {
            t.shown.push_back(l);
        }
    }
    return found;
}

// Output as the README writes it: no CR, no spaces at the ends of lines.
std::vector<std::string> as_written(const std::string& text) {
    std::vector<std::string> out;
    for (std::string l : lines(text)) {
        l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out.push_back(l);
    }
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string run_script(const std::string& script) {
    const std::string here = replace_all(replace_all("\n" + script, "\nbuild/", "\n" BUILD_DIR "/"), " build/", " " BUILD_DIR "/");
    std::FILE* sh = ::popen(("exec 2>&1 </dev/null" + here).c_str(), "r");
    if (sh == nullptr) return "popen failed";
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;) out.append(buf, n);
    ::pclose(sh);
    return replace_all(out, BUILD_DIR "/", "build/");
}

TEST(Readme, Efr32simTranscriptsAreWhatItPrints) {
    const std::vector<Transcript> transcripts = efr32sim_transcripts(std::string(TEST_SOURCE_DIR) + "/../README.md");
    ASSERT_GE(transcripts.size(), 3u);
    for (const Transcript& t : transcripts) {
        SCOPED_TRACE("README.md:" + std::to_string(t.line) + ": " + t.script);
        EXPECT_EQ(as_written(run_script(t.script)), t.shown);
    }
}

}  // namespace
