// The README's efr32sim transcripts, run as written: every block that starts
// with "$ " and runs build/sim/efr32sim is run by sh (standard error joined
// to standard output, as a terminal shows them) and must print what the
// block shows; UPDATE_README=1 writes what they print into the blocks.
// "build/" names this build's directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "readme_block.hpp"
#include "sim_process.hpp"

using namespace cli_test;

namespace {

// A block whose "$ " lines run efr32sim: the commands, and where what they print is shown.
struct Transcript {
    int line;            // in README.md, for the failure message
    std::string script;  // the commands, one a line
    size_t shown_begin;  // what the block says they print, to its end
    size_t shown_end;
};

// The line above the block's fence names a view example.
bool is_view_example(const test_readme::Readme& readme, const test_readme::Block& b) {
    const std::string before = readme.part(0, b.begin);
    const size_t fence = before.rfind("\n```");
    if (fence == std::string::npos) return false;
    const size_t line = before.rfind('\n', fence - 1);
    return line != std::string::npos && before.compare(line + 1, 14, "<!-- example: ") == 0;
}

std::vector<Transcript> efr32sim_transcripts(const test_readme::Readme& readme) {
    std::vector<Transcript> found;
    for (const test_readme::Block& b : readme.blocks()) {
        Transcript t{b.line, "", b.begin, b.end};
        std::istringstream body(readme.part(b.begin, b.end));
        for (std::string l; std::getline(body, l) && l.rfind("$ ", 0) == 0;) {
            t.script += l.substr(2) + "\n";
            t.shown_begin += l.size() + 1;
        }
        // The views' examples ("<!-- example: NAME -->" above the fence) are run by the views' tests.
        if (!is_view_example(readme, b) && t.script.find("build/sim/efr32sim") != std::string::npos) found.push_back(t);
    }
    return found;
}

// Output as the README writes it: no CR, no spaces at the ends of lines.
std::string as_written(const std::string& text) {
    std::string out;
    for (std::string l : lines(text)) {
        l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + "\n";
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
    test_readme::Readme readme(std::string(TEST_SOURCE_DIR) + "/../README.md");
    const std::vector<Transcript> transcripts = efr32sim_transcripts(readme);
    ASSERT_GE(transcripts.size(), 3u);
    for (const Transcript& t : transcripts) {
        SCOPED_TRACE("README.md:" + std::to_string(t.line) + ": " + t.script);
        readme.expect_part(t.shown_begin, t.shown_end, t.line, as_written(run_script(t.script)));
    }
}

}  // namespace
