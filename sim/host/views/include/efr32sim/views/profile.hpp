// A profile of the run in callgrind's format, which callgrind_annotate and
// KCachegrind read: instructions per source line and per function, and the
// call graph with inclusive costs. Calls are the bl and blx that ran and
// exception entries; a return is the next block starting at the address the
// call would return to (bx lr, pop {pc}, ...) or an exception return.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "efr32sim/board/observer.hpp"
#include "efr32sim/views/block_tally.hpp"
#include "efr32sim/views/source_map.hpp"

namespace efr32 {
class Simulator;
}

namespace efr32::views {

struct FunctionCost {
    std::string name;
    uint64_t self = 0;  // instructions of the function itself
};

class Profile final : public Observer {
public:
    // Attaches itself to `sim`, which must outlive it, and counts from now on.
    Profile(Simulator& sim, SourceMap map);
    ~Profile() override;
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Instructions counted: equal to what the core executed while attached.
    uint64_t total() const { return tally_.total(); }
    // Functions by self cost, the costliest first.
    std::vector<FunctionCost> by_self_cost() const;
    // The function with the most instructions of its own; "" before anything ran.
    std::string costliest() const;

    std::string text(const std::string& command) const;
    // Throws std::runtime_error naming the file if it cannot be written.
    void write(const std::string& path, const std::string& command) const;

    void block_ran(uint32_t address, uint32_t instructions) override;
    void exception_entered(uint64_t cycle, unsigned number, uint32_t return_pc) override;
    void exception_returned(uint64_t cycle, uint32_t pc) override;

private:
    struct Frame {
        uint32_t return_address;
        uint32_t site;    // the call instruction, or the interrupted one
        uint32_t callee;  // the first address run in the callee
        uint64_t start;   // total() when it was entered
        bool exception;
    };
    struct Edge {
        uint64_t calls = 0;
        uint64_t inclusive = 0;
    };
    struct Pending {
        bool active = false;
        bool exception = false;
        uint32_t site = 0, return_address = 0;
    };
    void enter(uint32_t callee);
    void leave();

    Simulator& sim_;
    SourceMap map_;
    BlockTally tally_;
    std::vector<Frame> stack_;
    Pending pending_;  // a call that ran; its callee is the next block
    std::map<std::pair<uint32_t, uint32_t>, Edge> edges_;  // by call site and callee entry
};

}  // namespace efr32::views
