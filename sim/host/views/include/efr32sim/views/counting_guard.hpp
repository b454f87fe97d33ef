// The board tells a view of a run what happens from inside the CPU emulator's
// callbacks, which no exception may cross. A view whose counting fails (out
// of memory) stops counting, and says so when it is written.
#pragma once

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace efr32::views {

class CountingGuard {
public:
    template <typename Count>
    void operator()(Count&& count) noexcept {
        if (failed_) [[unlikely]] return;
        try {
            count();
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("an unknown error");
        }
    }
    // Throws std::runtime_error naming `path` if counting failed: the view would be wrong.
    void check(const std::string& path, const char* view) const {
        if (failed_)
            throw std::runtime_error(path + ": cannot write the " + view + ": counting the run failed (" + what_ +
                                     "); the counts stop there");
    }

private:
    void fail(const char* what) noexcept {
        failed_ = true;
        std::strncpy(what_, what, sizeof what_ - 1);  // no allocation: memory may be what ran out
    }
    bool failed_ = false;
    char what_[96] = {};
};

}  // namespace efr32::views
