// What the simulator tells the firmware developer: faults, traps, and the
// reasons a real board would stay silent.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "efr32sim/core/text.hpp"

namespace efr32 {

struct Diagnostic {
    uint64_t cycle;
    std::string key;   // stable identifier, one report per key when reported "once"
    std::string text;  // one line, no trailing newline
};

class Diagnostics {
public:
    using Listener = std::function<void(const Diagnostic&)>;

    void report(uint64_t cycle, std::string key, std::string text);
    // Reports only the first time this key is seen since the last clear().
    void report_once(uint64_t cycle, std::string key, std::string text);

    const std::vector<Diagnostic>& all() const { return list_; }
    bool has(std::string_view key) const;
    // The first diagnostic whose key starts with the prefix, or nullptr.
    const Diagnostic* find(std::string_view key_prefix) const;
    void clear();
    void set_listener(Listener l) { listener_ = std::move(l); }

private:
    std::vector<Diagnostic> list_;
    std::set<std::string, std::less<>> seen_;
    Listener listener_;
};

}  // namespace efr32
