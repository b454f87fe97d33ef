// README.md's transcripts, kept true by the tests that run them: find a
// fenced block, expect a part of it to read what the program prints today,
// or, with UPDATE_README=1, write that into the README instead.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace test_readme {

// A fenced block: its body runs from the line after its opening ``` to its closing ```.
struct Block {
    int line;  // of the opening fence, for messages
    size_t begin, end;
};

inline bool updating() {
    const char* update = std::getenv("UPDATE_README");
    return update != nullptr && std::string(update) == "1";
}

class Readme {
public:
    using View = std::function<std::string(const std::string&)>;

    explicit Readme(std::string path) : path_(std::move(path)) {
        std::ifstream in(path_, std::ios::binary);
        if (!in) ADD_FAILURE() << path_ << ": cannot read it";
        std::stringstream s;
        s << in.rdbuf();
        text_ = s.str();
    }
    // Writes what was refreshed, last part first so that the earlier places still hold.
    ~Readme() {
        if (fresh_.empty()) return;
        std::sort(fresh_.begin(), fresh_.end(), [](const Fresh& a, const Fresh& b) { return a.begin > b.begin; });
        for (const Fresh& f : fresh_) text_.replace(f.begin, f.end - f.begin, f.text);
        std::ofstream out(path_, std::ios::binary);
        out << text_;
        if (!out) ADD_FAILURE() << path_ << ": cannot write it";
    }
    Readme(const Readme&) = delete;
    Readme& operator=(const Readme&) = delete;

    const std::string& text() const { return text_; }
    const std::string& path() const { return path_; }

    std::vector<Block> blocks() const {
        std::vector<Block> found;
        int line = 1;
        bool open = false;
        Block b{};
        for (size_t at = 0; at < text_.size(); ++line) {
            const size_t next = std::min(text_.find('\n', at), text_.size()) + 1;
            if (text_.compare(at, 3, "```") == 0) {
                if (open) found.push_back({b.line, b.begin, at});
                else b = {line, std::min(next, text_.size()), 0};
                open = !open;
            }
            at = next;
        }
        return found;
    }
    std::string part(size_t begin, size_t end) const { return text_.substr(begin, end - begin); }

    // Expects [begin, end) of the README to read `now`, both as `view` sees them (the
    // same text when none is given). With UPDATE_README=1, `now` is written there instead.
    void expect_part(size_t begin, size_t end, int line, const std::string& now, const View& view = {}) {
        if (updating()) {
            fresh_.push_back({begin, end, now});
            return;
        }
        const std::string shown = part(begin, end);
        EXPECT_EQ(view ? view(now) : now, view ? view(shown) : shown)
            << path_ << ":" << line << " is out of date: UPDATE_README=1 ctest --test-dir build -R Readme";
    }

private:
    struct Fresh {
        size_t begin, end;
        std::string text;
    };
    std::string path_, text_;
    std::vector<Fresh> fresh_;
};

}  // namespace test_readme
