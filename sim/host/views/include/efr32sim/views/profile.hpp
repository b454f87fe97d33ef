// A profile of the run in callgrind's format, which callgrind_annotate and
// KCachegrind read: instructions per source line and per function, and the
// call graph with inclusive costs. Calls are the bl and blx that ran and
// exception entries. A call ends at the return that happens (bx lr, pop {pc},
// ...), wherever it goes: with the call that returns to that address, or else
// the innermost one; when the function that made it calls again from outside
// the callee (the callee went back by a jump: a bl used as one); and at an
// exception return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "efr32sim/board/observer.hpp"
#include "efr32sim/core/thumb.hpp"
#include "efr32sim/views/block_tally.hpp"
#include "efr32sim/views/counting_guard.hpp"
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
    // Calls under way: the shadow stack, at most MAX_DEPTH deep.
    size_t depth() const;
    static constexpr size_t MAX_DEPTH = 4096;
    // Functions by self cost, the costliest first.
    std::vector<FunctionCost> by_self_cost() const;
    // The function with the most instructions of its own; "" before anything ran.
    std::string costliest() const;

    std::string text(const std::string& command) const;
    // Throws std::runtime_error naming the file if it cannot be written.
    void write(const std::string& path, const std::string& command) const;

    bool wants_usart() const override { return false; }
    bool never_throws() const override { return true; }  // a failure to count is held for write()
    void block_ran(uint32_t address, uint32_t instructions, uint32_t next) override;
    void exception_entered(uint64_t cycle, unsigned number, uint32_t return_pc) override;
    void exception_returned(uint64_t cycle, uint32_t pc) override;

private:
    struct Edge {
        uint64_t calls = 0;
        uint64_t inclusive = 0;
        std::pair<uint32_t, uint32_t> callee_function{0, 0};  // its range, if known
        uint64_t key = 0;  // its edge_key()
        uint32_t site() const { return static_cast<uint32_t>(key >> 32); }  // the call instruction, or the interrupted one
    };
    struct Frame {
        uint32_t return_address;
        bool exception;
        uint64_t start;  // total() when it was entered
        Edge* edge;      // in edges_, whose nodes stay put
    };
    // What the first block of the next run tells: where the call or return
    // that ran last went, or whether the block before led back to where the
    // innermost call returns.
    enum class Awaits : uint8_t { Nothing, NextBlock, Callee, ReturnTarget };
    struct Pending {  // the call that ran, or the exception entered
        bool exception = false;
        uint32_t site = 0, return_address = 0;
    };
    static constexpr uint8_t CALL = static_cast<uint8_t>(thumb::Flow::Call);
    static constexpr uint8_t RETURN = static_cast<uint8_t>(thumb::Flow::Return);
    // Calls and returns are the odd flows: one bit tests for both.
    static_assert((CALL & RETURN & 1) == 1 && (static_cast<uint8_t>(thumb::Flow::Plain) & 1) == 0 &&
                  (static_cast<uint8_t>(thumb::Flow::CondBranch) & 1) == 0);
    static bool calls_or_returns(const BlockRun& b) { return (b.flow & 1) != 0; }
    static constexpr uint32_t NO_RESUME = 3;  // odd: no block starts there (and not RUN_ENDED)
    void ran_first(uint32_t address, uint32_t instructions, uint32_t next);
    void went_on(const BlockRun& b, uint32_t next);
    void arrived(uint32_t address);
    void return_to(uint32_t to, uint32_t fall_through);
    void call_ran(const BlockRun& b);
    void end_calls_left(uint32_t site);
    void enter(uint32_t callee);
    void enter_new(uint32_t callee);
    void push(Edge& edge);
    void leave();
    size_t frames_after_return(uint32_t to) const;
    void returned(uint32_t to);
    void returned_elsewhere(uint32_t to);
    bool left_without_return(uint32_t site) const;
    // An exception's frame holds everything; a call's, the callee's range once known.
    static bool inside_callee(const Frame& f, uint32_t site) {
        const auto [low, high] = f.edge->callee_function;
        return f.exception || site - low < high - low;
    }
    // The innermost call's return address, or NO_RESUME when no call (but an exception) is innermost.
    void top_changed() {
        resume_ = depth_ != 0 && !stack_[depth_ - 1].exception ? stack_[depth_ - 1].return_address : NO_RESUME;
    }
    // The edges, with the calls still running counted up to now.
    std::unordered_map<uint64_t, Edge> edges_so_far() const;

    Simulator& sim_;
    SourceMap map_;
    BlockTally tally_;
    std::vector<Frame> stack_;  // the shadow stack: MAX_DEPTH frames, the first depth_ under way
    size_t depth_ = 0;
    uint32_t resume_ = NO_RESUME;  // as top_changed() says, kept by it and push()
    Awaits awaits_ = Awaits::Nothing;
    Pending pending_;              // the call being entered
    uint32_t fall_through_ = 0;    // while awaiting a return's target: a conditional return not taken goes on here
    CountingGuard guard_;
    static uint64_t edge_key(uint32_t site, uint32_t callee) { return uint64_t{site} << 32 | callee; }
    std::unordered_map<uint64_t, Edge> edges_;  // by edge_key(call site, callee entry)
    Edge spare_edge_;                           // where calls go that no memory was left for
    // Most calls repeat one made before: the edges found last, by a hash of their key, spare a map lookup.
    struct CachedEdge {
        uint64_t key = 0;
        Edge* edge = nullptr;
    };
    std::array<CachedEdge, 256> edge_cache_{};
    CachedEdge& cached_edge(uint64_t key) { return edge_cache_[(key * 0x9E3779B97F4A7C15u) >> 56]; }
    Edge& new_edge(uint64_t key);
};

}  // namespace efr32::views
