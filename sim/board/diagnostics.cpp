#include "efr32sim/board/diagnostics.hpp"

#include <cstdio>

namespace efr32 {

void Diagnostics::report(uint64_t cycle, std::string key, std::string text) {
    seen_.insert(key);
    list_.push_back({cycle, std::move(key), std::move(text)});
    if (listener_) listener_(list_.back());
}

void Diagnostics::report_once(uint64_t cycle, std::string key, std::string text) {
    if (seen_.count(key) != 0) return;
    report(cycle, std::move(key), std::move(text));
}

bool Diagnostics::has(std::string_view key) const { return seen_.find(key) != seen_.end(); }

const Diagnostic* Diagnostics::find(std::string_view prefix) const {
    for (const auto& d : list_)
        if (std::string_view(d.key).substr(0, prefix.size()) == prefix) return &d;
    return nullptr;
}

void Diagnostics::clear() {
    list_.clear();
    seen_.clear();
}

}  // namespace efr32
