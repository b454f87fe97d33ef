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

Profile::Profile(Simulator& sim, SourceMap map) : sim_(sim), map_(std::move(map)), tally_(sim) { sim_.attach(*this); }

Profile::~Profile() { sim_.detach(*this); }

void Profile::enter(uint32_t callee) {
    if (stack_.size() == MAX_DEPTH) {
        // Calls that never end (a recursion that never returns): the oldest quarter counts up to now.
        const auto oldest = stack_.begin() + MAX_DEPTH / 4;
        for (auto f = stack_.begin(); f != oldest; ++f) f->edge->inclusive += tally_.total() - f->start;
        stack_.erase(stack_.begin(), oldest);
    }
    Edge& edge = edge_of(edge_key(pending_.site, callee));
    if (edge.calls++ == 0) {
        const Function* fn = map_.function_at(callee);
        if (fn != nullptr) edge.callee_function = {fn->low, fn->high};
    }
    stack_.push_back({pending_.return_address, pending_.site, callee, tally_.total(), pending_.exception, &edge});
    top_changed();
    pending_.active = false;
}

Profile::Edge& Profile::edge_of(uint64_t key) {
    CachedEdge& c = edge_cache_[(key * 0x9E3779B97F4A7C15u) >> 56];
    if (c.edge == nullptr || c.key != key) c = {key, &edges_[key]};  // map nodes stay put
    return *c.edge;
}

void Profile::leave() {
    stack_.back().edge->inclusive += tally_.total() - stack_.back().start;
    stack_.pop_back();
    top_changed();
}

// A call from the function that made the innermost call, outside its
// callee: the callee went back without a return (a bl used as a jump), and
// that call is over.
bool Profile::left_without_return(uint32_t site) const {
    if (stack_.empty() || stack_.back().exception) return false;
    const Frame& top = stack_.back();
    const auto [low, high] = top.edge->callee_function;
    if (site - low < high - low) return false;
    const Function* here = map_.function_at(site);
    return here != nullptr && here == map_.function_at(top.site);
}

// The calls still under way after a return to `to`: the call that returns
// there ends, with those it made that never returned; a return elsewhere
// (past a call's inline data) ends the innermost call.
size_t Profile::frames_after_return(uint32_t to) const {
    for (size_t i = stack_.size(); i > 0 && !stack_[i - 1].exception; --i)
        if (stack_[i - 1].return_address == to) return i - 1;
    return !stack_.empty() && !stack_.back().exception ? stack_.size() - 1 : stack_.size();
}

void Profile::returned(uint32_t to) {
    const size_t keep = frames_after_return(to);
    while (stack_.size() > keep) leave();
}

size_t Profile::depth() const {
    // A return that ran as the core stopped (before a branch to itself, say) has ended its call.
    const uint32_t pc = sim_.cpu().reg(Reg::PC) & ~1u;
    return return_.active && pc != return_.fall_through ? frames_after_return(pc) : stack_.size();
}

// Most blocks neither follow a call or a return nor end in one: the rest is
// out of line, where memory is taken (and may run out).
void Profile::block_ran(uint32_t address, uint32_t instructions) {
    if ((pending_.active | return_.active) || address == resume_) [[unlikely]]
        return ran_after_flow(address, instructions);
    ran(address, instructions);
}

__attribute__((noinline)) void Profile::ran_after_flow(uint32_t address, uint32_t instructions) {
    if (pending_.active | return_.active)
        flow_arrived(address);
    else
        leave();  // back where the innermost call returns to
    ran(address, instructions);
}

inline void Profile::ran(uint32_t address, uint32_t instructions) {
    const BlockRun& b = tally_.ran<BlockTally::Keeps::Total>(address, instructions);  // the ways branches went are coverage's
    if (b.flow == static_cast<uint8_t>(thumb::Flow::Call)) [[unlikely]]
        call_ran(b);
    else if (b.flow == static_cast<uint8_t>(thumb::Flow::Return)) [[unlikely]]
        return_ = {true, b.next};
}

__attribute__((noinline)) void Profile::flow_arrived(uint32_t address) {
    if (pending_.active)
        guard_([&] { enter(address); });
    else if (address != return_.fall_through)  // else an IT's return not taken
        returned(address);
    pending_.active = false;
    return_.active = false;
}

__attribute__((noinline)) void Profile::call_ran(const BlockRun& b) {
    while (left_without_return(b.last)) leave();
    pending_ = {true, false, b.last, b.next};
}

void Profile::exception_entered(uint64_t, unsigned, uint32_t return_pc) {
    guard_([&] {
        // A call that ran with its callee not yet begun: the exception interrupts the callee's first instruction.
        if (pending_.active) enter(return_pc);
        if (return_.active && return_pc != return_.fall_through) returned(return_pc);
        return_.active = false;
        pending_ = {true, true, return_pc, return_pc};
    });
}

void Profile::exception_returned(uint64_t, uint32_t) {
    guard_([&] {
        pending_.active = false;
        return_.active = false;  // the handler's bx lr was the exception return
        while (!stack_.empty()) {
            const bool exception = stack_.back().exception;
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
    for (const Frame& f : stack_) edges[edge_key(f.site, f.callee)].inclusive += tally_.total() - f.start;  // still running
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
