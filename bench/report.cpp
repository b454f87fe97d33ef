/*
 * Collects benchmark figures under unique keys and renders them as text, JSON or a markdown table.
 * A figure is first added with its unit and optional target; only then can set() give it a value,
 * or fail() and skip() a reason for having none. The renderers read that state, keeping the
 * figures in the order they were added. Targets are compared with the stored value, not with its
 * rounded text, so 0.9496 against a limit of 0.95 prints as 0.95 and is still a miss.
 */
#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

std::string number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

const char* op_text(Target::Kind k) {
    switch (k) {
        case Target::Kind::AtMost: return "<=";
        case Target::Kind::AtLeast: return ">=";
        case Target::Kind::Below: return "<";
    }
    return "?";
}

std::string with_unit(const std::string& n, const std::string& unit) { return unit.empty() ? n : n + " " + unit; }

}  // namespace

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Without a target or a value the answer is true, so a caller that reports a verdict has to test
// the value itself first.
bool Figure::met() const {
    if (!target || !value) return true;
    switch (target->kind) {
        case Target::Kind::AtMost: return *value <= target->limit;
        case Target::Kind::AtLeast: return *value >= target->limit;
        case Target::Kind::Below: return *value < target->limit;
    }
    return false;
}

std::string Figure::value_text() const {
    if (!value) return "n/a";
    return with_unit(number(*value, decimals), unit);
}

std::string Figure::target_text() const {
    if (!target) return {};
    // A whole limit is shown without decimals and another with two: 400 gives "400", 0.95 gives
    // "0.95".
    const int d = target->limit == std::floor(target->limit) ? 0 : 2;
    return std::string(op_text(target->kind)) + " " + with_unit(number(target->limit, d), unit);
}

// The key must be new, since later calls find the figure by it. The returned reference points into
// a vector and holds only until the next add().
Figure& Report::add(std::string key, std::string name, std::string unit, int decimals, std::optional<Target> target) {
    if (find(key) != nullptr) throw std::logic_error("figure " + key + " added twice");
    Figure f;
    f.key = std::move(key);
    f.name = std::move(name);
    f.unit = std::move(unit);
    f.decimals = decimals;
    f.target = target;
    figures_.push_back(std::move(f));
    return figures_.back();
}

// The title is stored with the current number of figures, which is the index the next added figure
// will get.
void Report::heading(std::string title) { headings_.emplace_back(figures_.size(), std::move(title)); }

Figure* Report::find(const std::string& key) {
    for (Figure& f : figures_)
        if (f.key == key) return &f;
    return nullptr;
}

const Figure* Report::find(const std::string& key) const {
    for (const Figure& f : figures_)
        if (f.key == key) return &f;
    return nullptr;
}

void Report::set_costliest(const std::string& key, std::string routine) {
    if (Figure* f = find(key)) f->costliest = std::move(routine);
}

// Clears an earlier reason, so a figure that failed first can still get its value. An empty how
// leaves the previous text in place.
void Report::set(const std::string& key, double value, std::string how) {
    Figure* f = find(key);
    if (f == nullptr) throw std::logic_error("no figure " + key);
    f->value = value;
    f->error.clear();
    if (!how.empty()) f->how = std::move(how);
}

// A value already set stays and the first reason recorded wins, so a caller can pass the keys of a
// whole group after part of it was measured. Unknown keys are passed over, where set() throws.
void Report::fail(const std::vector<std::string>& keys, const std::string& why) {
    for (const std::string& k : keys) {
        Figure* f = find(k);
        if (f != nullptr && !f->value && f->error.empty()) f->error = why;
    }
}

// The reason is stored through fail(); the flag then goes to the listed figures still without a
// value, which keeps them out of failed().
void Report::skip(const std::vector<std::string>& keys, const std::string& why) {
    fail(keys, why);
    for (const std::string& k : keys)
        if (Figure* f = find(k); f != nullptr && !f->value) f->skipped = true;
}

bool Report::has(const std::string& key) const {
    const Figure* f = find(key);
    return f != nullptr && f->value.has_value();
}

double Report::value(const std::string& key) const {
    const Figure* f = find(key);
    if (f == nullptr || !f->value) throw std::logic_error("figure " + key + " has no value");
    return *f->value;
}

// The pointers lead into figures_ and do not outlive the next add().
std::vector<const Figure*> Report::failed() const {
    std::vector<const Figure*> out;
    for (const Figure& f : figures_)
        if (!f.value && !f.skipped) out.push_back(&f);
    return out;
}

void Report::print(std::ostream& out) const {
    size_t h = 0;
    for (size_t i = 0; i < figures_.size(); ++i) {
        // h only moves forward, which suffices because headings are stored with indexes that never
        // fall.
        for (; h < headings_.size() && headings_[h].first == i; ++h)
            out << (i == 0 ? "" : "\n") << headings_[h].second << "\n";
        const Figure& f = figures_[i];
        std::string line = "  " + f.name + ": " + f.value_text();
        if (f.target) {
            // Pads short lines so that the targets line up; a longer line is left whole, as
            // resize() would otherwise cut it.
            if (line.size() < 64) line.resize(64, ' ');
            line += "  target " + f.target_text() + "  " + (!f.value ? "n/a" : f.met() ? "ok" : "MISS");
        }
        if (!f.value) line += std::string(f.skipped ? "  (skipped: " : "  (NOT MEASURED: ") + f.error + ")";
        if (f.value && !f.costliest.empty()) line += "  [most in " + f.costliest + "]";
        out << line << "\n";
    }
    std::vector<std::string> misses;
    for (const Figure& f : figures_)
        if (f.value && !f.met()) misses.push_back(f.name);
    out << "\n";
    if (misses.empty()) {
        out << "All measured figures meet their targets.\n";
    } else {
        out << "Targets missed (" << misses.size() << "):";
        for (const std::string& m : misses) out << "\n  " << m;
        out << "\n";
    }
    for (const std::string& w : warnings_) out << "warning: " << w << "\n";
}

std::string Report::json(const std::string& elf, bool quick) const {
    std::ostringstream o;
    o << "{\n  \"elf\": " << json_string(elf) << ",\n  \"quick\": " << (quick ? "true" : "false")
      << ",\n  \"figures\": {";
    bool first = true;
    for (const Figure& f : figures_) {
        // The JSON value carries two decimals more than the printed one (2 becomes 4, so 0.95 may
        // read 0.9496), but a figure printed whole stays whole.
        o << (first ? "\n" : ",\n") << "    " << json_string(f.key) << ": {\"name\": " << json_string(f.name)
          << ", \"value\": " << (f.value ? number(*f.value, f.decimals > 0 ? f.decimals + 2 : 0) : "null")
          << ", \"unit\": " << json_string(f.unit);
        if (f.target)
            o << ", \"target\": {\"op\": " << json_string(op_text(f.target->kind)) << ", \"limit\": "
              << number(f.target->limit, 2) << "}, \"met\": " << (!f.value ? "null" : f.met() ? "true" : "false");
        if (!f.how.empty()) o << ", \"how\": " << json_string(f.how);
        if (!f.costliest.empty()) o << ", \"costliest_routine\": " << json_string(f.costliest);
        if (!f.value) o << (f.skipped ? ", \"skipped\": " : ", \"error\": ") << json_string(f.error);
        o << "}";
        first = false;
    }
    o << "\n  },\n  \"missed\": [";
    first = true;
    for (const Figure& f : figures_)
        if (f.value && !f.met()) {
            o << (first ? "" : ", ") << json_string(f.key);
            first = false;
        }
    o << "],\n  \"warnings\": [";
    for (size_t i = 0; i < warnings_.size(); ++i) o << (i ? ", " : "") << json_string(warnings_[i]);
    o << "],\n  \"details\": {";
    // The value is written unquoted and unescaped, so whoever calls detail() must pass complete
    // JSON.
    for (size_t i = 0; i < details_.size(); ++i)
        o << (i ? ",\n" : "\n") << "    " << json_string(details_[i].first) << ": " << details_[i].second;
    o << "\n  }\n}\n";
    return o.str();
}

std::string Report::markdown() const {
    std::ostringstream o;
    o << "| Figure | Value | Target | |\n|---|---:|---|---|\n";
    for (const Figure& f : figures_) {
        std::string target = f.target_text();
        // rfind with position 0 tests for a prefix only. Both signs replaced are two characters
        // long; a plain "<" stays.
        if (target.rfind("<=", 0) == 0) target.replace(0, 2, "\u2264");
        if (target.rfind(">=", 0) == 0) target.replace(0, 2, "\u2265");
        o << "| " << f.name << " | " << f.value_text() << " | " << target << " | "
          << (!f.target ? "" : !f.value ? "n/a" : f.met() ? "ok" : "**miss**") << " |\n";
    }
    return o.str();
}

}  // namespace bench
