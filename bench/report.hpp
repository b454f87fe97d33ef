// The figures of one benchmark run: each with its unit, its target if it has
// one, and either a value or the reason it could not be measured. Printed as
// "name: value unit" lines, written as JSON and as a markdown table.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Target {
    enum class Kind { AtMost, AtLeast, Below };
    Kind kind;
    double limit;
};

struct Figure {
    std::string key;   // JSON name: "flash_total_bytes"
    std::string name;  // "flash, total"
    std::string unit;
    int decimals = 0;
    std::optional<Target> target;
    std::optional<double> value;
    std::string how;    // how the value was obtained, one line
    std::string costliest;  // the routine with the most instructions of its own in the run measured
    std::string error;  // why there is no value
    bool skipped = false;  // left out on purpose, not a failure

    bool met() const;
    std::string value_text() const;   // "965 bytes"
    std::string target_text() const;  // "<= 860 bytes", or ""
};

class Report {
public:
    Figure& add(std::string key, std::string name, std::string unit, int decimals = 0,
                std::optional<Target> target = std::nullopt);
    void set(const std::string& key, double value, std::string how = {});
    void set_costliest(const std::string& key, std::string routine);
    // Marks every listed figure that has no value yet as not measured.
    void fail(const std::vector<std::string>& keys, const std::string& why);
    void skip(const std::vector<std::string>& keys, const std::string& why);
    bool has(const std::string& key) const;
    double value(const std::string& key) const;  // throws if not measured
    // Anything worth knowing beside the figures ("the dialogue sent ..."), printed and kept in the JSON.
    void warn(std::string text) { warnings_.push_back(std::move(text)); }
    // A value of the JSON's "details" object, already in JSON syntax.
    void detail(std::string key, std::string json) { details_.emplace_back(std::move(key), std::move(json)); }

    void heading(std::string title);  // starts a group of figures in the printed list
    void print(std::ostream& out) const;
    std::string json(const std::string& elf, bool quick) const;
    std::string markdown() const;

    const std::vector<Figure>& figures() const { return figures_; }
    // Figures that should have a value and have none.
    std::vector<const Figure*> failed() const;

private:
    Figure* find(const std::string& key);
    const Figure* find(const std::string& key) const;

    std::vector<Figure> figures_;
    std::vector<std::pair<size_t, std::string>> headings_;  // before figure n
    std::vector<std::string> warnings_;
    std::vector<std::pair<std::string, std::string>> details_;
};

std::string json_string(const std::string& s);

}  // namespace bench
