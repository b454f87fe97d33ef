#include "efr32sim/views/profile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "efr32sim/board/simulator.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32::views {

Profile::Profile(Simulator& sim, SourceMap map)
    : sim_(sim), map_(std::move(map)), tally_(sim), stack_(MAX_DEPTH) {
    sim_.attach(*this);
}

Profile::~Profile() { sim_.detach(*this); }

// Most blocks, seen before, neither end in a call or a return nor lead back
// to where the innermost call returns: those are counted, the rest out of line.
void Profile::block_ran(uint32_t address, uint32_t instructions, uint32_t next) {
    BlockRun* b = tally_.seen(address, instructions);
    if (b == nullptr || awaits_ != Awaits::Nothing) [[unlikely]]
        return ran_first(address, instructions, next);
    tally_.count(*b);
    if (calls_or_returns(*b) || next == resume_ || next == RUN_ENDED) [[unlikely]]
        went_on(*b, next);
}

// A block not seen before (or cut short, or in another range of code), or the
// first of a run: the block that ended the run before leads here.
__attribute__((noinline)) void Profile::ran_first(uint32_t address, uint32_t instructions, uint32_t next) {
    if (awaits_ != Awaits::Nothing) arrived(address);
    const BlockRun& b = tally_.ran<BlockTally::Keeps::Total>(address, instructions);  // the ways branches went are coverage's
    went_on(b, next);
}

// Where the block that ran led: the callee, a return's target, back to where
// the innermost call returns; or, when the run ended, the next block says.
__attribute__((noinline)) void Profile::went_on(const BlockRun& b, uint32_t next) {
    if (b.flow == CALL) {
        call_ran(b);
        if (next == RUN_ENDED) [[unlikely]]
            awaits_ = Awaits::Callee;
        else
            enter(next);
    } else if (next == RUN_ENDED) [[unlikely]] {
        awaits_ = b.flow == RETURN ? Awaits::ReturnTarget : Awaits::NextBlock;
        fall_through_ = b.next;
    } else if (b.flow == RETURN) {
        return_to(next, b.next);
    } else if (next == resume_) {
        leave();  // back where the innermost call returns to
    }
}

// The block that follows a run's end: what the last one led to.
void Profile::arrived(uint32_t address) {
    const Awaits awaited = std::exchange(awaits_, Awaits::Nothing);
    if (awaited == Awaits::Callee)
        enter(address);
    else if (awaited == Awaits::ReturnTarget)
        return_to(address, fall_through_);
    else if (address == resume_)
        leave();
}

void Profile::return_to(uint32_t to, uint32_t fall_through) {
    if (to != fall_through) returned(to);  // else an IT's return not taken
}

inline void Profile::call_ran(const BlockRun& b) {
    if (depth_ != 0 && !inside_callee(stack_[depth_ - 1], b.last)) [[unlikely]]
        end_calls_left(b.last);
    pending_ = {false, b.last, b.next};
}

__attribute__((noinline)) void Profile::end_calls_left(uint32_t site) {
    while (left_without_return(site)) leave();
}

// A call seen before, with room on the stack, is a push; the rest is out of line.
void Profile::enter(uint32_t callee) {
    const uint64_t key = edge_key(pending_.site, callee);
    const CachedEdge& c = cached_edge(key);
    if (depth_ == MAX_DEPTH || c.edge == nullptr || c.key != key) [[unlikely]]
        return enter_new(callee);
    push(*c.edge);
}

__attribute__((noinline)) void Profile::enter_new(uint32_t callee) {
    if (depth_ == MAX_DEPTH) {
        // Calls that never end (a recursion that never returns): the oldest quarter counts up to now.
        const auto oldest = stack_.begin() + MAX_DEPTH / 4;
        for (auto f = stack_.begin(); f != oldest; ++f) f->edge->inclusive += tally_.total() - f->start;
        std::move(oldest, stack_.end(), stack_.begin());
        depth_ -= MAX_DEPTH / 4;
    }
    const uint64_t key = edge_key(pending_.site, callee);
    CachedEdge& c = cached_edge(key);
    if (c.edge == nullptr || c.key != key) c = {key, &new_edge(key)};
    push(*c.edge);
}

void Profile::push(Edge& edge) {
    ++edge.calls;
    stack_[depth_++] = {pending_.return_address, pending_.exception, tally_.total(), &edge};
    resume_ = pending_.exception ? NO_RESUME : pending_.return_address;
}

// An edge not in the cache: found in the map, or made there with the callee's
// range (map nodes stay put, so the cache keeps pointers). Should memory run
// out, the calls go on in a spare edge, and the profile says so when written.
__attribute__((noinline)) Profile::Edge& Profile::new_edge(uint64_t key) {
    Edge* edge = &spare_edge_;
    guard_([&] {
        auto [it, fresh] = edges_.try_emplace(key);
        it->second.key = key;
        const Function* fn = fresh ? map_.function_at(static_cast<uint32_t>(key)) : nullptr;
        if (fn != nullptr) it->second.callee_function = {fn->low, fn->high};
        edge = &it->second;
    });
    return *edge;
}

void Profile::leave() {
    const Frame& top = stack_[--depth_];
    top.edge->inclusive += tally_.total() - top.start;
    top_changed();
}

// A call from the function that made the innermost call, outside its
// callee: the callee went back without a return (a bl used as a jump), and
// that call is over.
bool Profile::left_without_return(uint32_t site) const {
    if (depth_ == 0) return false;
    const Frame& top = stack_[depth_ - 1];
    if (inside_callee(top, site)) return false;
    const Function* here = map_.function_at(site);
    return here != nullptr && here == map_.function_at(top.edge->site());
}

// The calls still under way after a return to `to`: the call that returns
// there ends, with those it made that never returned; a return elsewhere
// (past a call's inline data) ends the innermost call.
size_t Profile::frames_after_return(uint32_t to) const {
    for (size_t i = depth_; i > 0 && !stack_[i - 1].exception; --i)
        if (stack_[i - 1].return_address == to) return i - 1;
    return depth_ != 0 && !stack_[depth_ - 1].exception ? depth_ - 1 : depth_;
}

// Most returns end the innermost call, to where it returns.
void Profile::returned(uint32_t to) {
    if (depth_ != 0 && stack_[depth_ - 1].return_address == to && !stack_[depth_ - 1].exception) [[likely]]
        return leave();
    returned_elsewhere(to);
}

__attribute__((noinline)) void Profile::returned_elsewhere(uint32_t to) {
    const size_t keep = frames_after_return(to);
    while (depth_ > keep) leave();
}

size_t Profile::depth() const {
    // A return that ran as the core stopped (before a branch to itself, say) has ended its call.
    const uint32_t pc = sim_.cpu().reg(Reg::PC) & ~1u;
    return awaits_ == Awaits::ReturnTarget && pc != fall_through_ ? frames_after_return(pc) : depth_;
}

void Profile::exception_entered(uint64_t, unsigned, uint32_t return_pc) {
    guard_([&] {
        // A call that ran with its callee not yet begun: the exception interrupts the callee's first instruction.
        const Awaits awaited = std::exchange(awaits_, Awaits::Callee);
        if (awaited == Awaits::Callee) enter(return_pc);
        if (awaited == Awaits::ReturnTarget) return_to(return_pc, fall_through_);
        pending_ = {true, return_pc, return_pc};
    });
}

void Profile::exception_returned(uint64_t, uint32_t) {
    guard_([&] {
        awaits_ = Awaits::NextBlock;  // the handler's bx lr was the exception return
        while (depth_ != 0) {
            const bool exception = stack_[depth_ - 1].exception;
            leave();
            if (exception) break;
        }
    });
}

namespace {

// Names for callgrind's compressed form: "(3) name" the first time, "(3)" after.
class Names {
public:
    std::string operator()(const std::string& name) {
        auto [it, fresh] = ids_.emplace(name, ids_.size() + 1);
        return "(" + std::to_string(it->second) + ")" + (fresh ? " " + name : "");
    }

private:
    std::map<std::string, size_t> ids_;
};

struct Place {
    std::string function, function_file, file;
    unsigned line = 0;
};

Place place_of(const SourceMap& map, uint32_t address) {
    Place p;
    const Function* f = map.function_at(address);
    p.function = f != nullptr ? f->name : "???";
    const LineRange* r = map.line_at(address);
    p.file = r != nullptr && r->file >= 0 ? map.files()[static_cast<size_t>(r->file)] : "???";
    p.line = r != nullptr ? r->line : 0;
    // A function's own file is where it is declared; the code at its entry may be inlined from elsewhere.
    const LineRange* entry = f != nullptr ? map.line_at(f->low) : nullptr;
    const int own = f != nullptr && f->file >= 0 ? f->file : entry != nullptr ? entry->file : -1;
    p.function_file = own >= 0 ? map.files()[static_cast<size_t>(own)] : p.file;
    return p;
}

// Per function (and the file it starts in): costs by (file, line), calls by (file, line, callee).
struct Call {
    std::string callee, callee_file;
    unsigned callee_line;
    uint64_t calls = 0, inclusive = 0;
};
struct Body {
    std::map<std::pair<std::string, unsigned>, uint64_t> lines;
    std::map<std::tuple<std::string, unsigned, std::string>, Call> calls;
};
using Bodies = std::map<std::pair<std::string, std::string>, Body>;

void add_cost(Bodies& bodies, const Place& p, uint64_t count) {
    bodies[{p.function_file, p.function}].lines[{p.file, p.line}] += count;
}

void add_call(Bodies& bodies, const Place& site, const Place& callee, uint64_t calls, uint64_t inclusive) {
    Call& c = bodies[{site.function_file, site.function}].calls[{site.file, site.line, callee.function}];
    c.callee = callee.function;
    c.callee_file = callee.function_file;
    c.callee_line = callee.line;
    c.calls += calls;
    c.inclusive += inclusive;
}

// One function's lines and calls, each under the file it is in.
void write_body(std::ostream& out, Names& files, Names& functions, const std::pair<std::string, std::string>& key,
                const Body& body) {
    out << "\nfl=" << files(key.first) << "\nfn=" << functions(key.second) << '\n';
    std::string current = key.first;
    auto in_file = [&](const std::string& file) {
        if (file != current) out << "fi=" << files(file) << '\n';
        current = file;
    };
    for (const auto& [where, cost] : body.lines) {
        in_file(where.first);
        out << where.second << ' ' << cost << '\n';
    }
    for (const auto& [where, call] : body.calls) {
        in_file(std::get<0>(where));
        out << "cfi=" << files(call.callee_file) << "\ncfn=" << functions(call.callee) << "\ncalls=" << call.calls << ' '
            << call.callee_line << '\n'
            << std::get<1>(where) << ' ' << call.inclusive << '\n';
    }
}

}  // namespace

std::vector<FunctionCost> Profile::by_self_cost() const {
    std::map<std::string, uint64_t> self;
    for (const auto& [address, count] : tally_.instruction_counts()) {
        const Function* f = map_.function_at(address);
        self[f != nullptr ? f->name : "???"] += count;
    }
    std::vector<FunctionCost> out;
    for (const auto& [name, cost] : self) out.push_back({name, cost});
    std::stable_sort(out.begin(), out.end(), [](const FunctionCost& a, const FunctionCost& b) { return a.self > b.self; });
    return out;
}

std::string Profile::costliest() const {
    const auto costs = by_self_cost();
    return costs.empty() ? std::string() : costs.front().name;
}

std::unordered_map<uint64_t, Profile::Edge> Profile::edges_so_far() const {
    auto edges = edges_;
    for (size_t i = 0; i < depth_; ++i)  // still running
        edges[stack_[i].edge->key].inclusive += tally_.total() - stack_[i].start;
    return edges;
}

std::string Profile::text(const std::string& command) const {
    Bodies bodies;
    for (const auto& [address, count] : tally_.instruction_counts()) add_cost(bodies, place_of(map_, address), count);
    for (const auto& [key, edge] : edges_so_far())
        add_call(bodies, place_of(map_, static_cast<uint32_t>(key >> 32)), place_of(map_, static_cast<uint32_t>(key)),
                 edge.calls, edge.inclusive);
    std::ostringstream out;
    out << "# callgrind format\nversion: 1\ncreator: efr32sim\ncmd: " << command
        << "\npositions: line\nevents: Ir\nsummary: " << total() << "\n";
    Names files, functions;
    for (const auto& [key, body] : bodies) write_body(out, files, functions, key, body);
    out << "\ntotals: " << total() << '\n';
    return out.str();
}

void Profile::write(const std::string& path, const std::string& command) const {
    guard_.check(path, "profile");
    tally_.check(path, "profile");
    std::ofstream f(path, std::ios::binary);
    f << text(command);
    f.close();
    if (!f) throw std::runtime_error(path + ": cannot write the profile: " + std::strerror(errno));
}

}  // namespace efr32::views
