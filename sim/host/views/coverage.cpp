/*
 * Turns the counts of a firmware run into coverage by source line, function and branch, and moves
 * that coverage to and from lcov tracefile text. While attached to the simulator, the observer
 * passes blocks to a tally and counts the IT-conditional instructions whose condition held.
 * Nothing is tied to source until the coverage is asked for: then instruction counts and branch
 * ways are laid over the image's line ranges and functions. The result is written alone or, under
 * a file lock, added to what the tracefile already holds.
 */
#include "efr32sim/views/coverage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "efr32sim/board/simulator.hpp"
#include "efr32sim/core/thumb.hpp"

namespace efr32::views {

void merge(CoverageData& into, const CoverageData& more) {
    for (const auto& [file, m] : more) {
        FileCoverage& f = into[file];
        for (const auto& [line, count] : m.lines) f.lines[line] += count;
        for (const auto& [name, fn] : m.functions) {
            // An entry already in `into` keeps its own declaration line; only a new one takes the
            // line from `more`.
            auto& mine = f.functions.try_emplace(name, fn.first, 0).first->second;
            mine.second += fn.second;
        }
        for (const auto& [key, taken] : m.branches) {
            auto& mine = f.branches[key];
            // A way with no count on both sides stays none. None and 3 make 3; none and 0 make 0,
            // because the branch was reached in one of the runs.
            if (taken) mine = mine.value_or(0) + *taken;
        }
    }
}

std::string to_lcov(const CoverageData& data) {
    std::ostringstream out;
    out << "TN:\n";
    for (const auto& [file, f] : data) {
        out << "SF:" << file << '\n';
        size_t hit = 0;
        for (const auto& [name, fn] : f.functions) out << "FN:" << fn.first << ',' << name << '\n';
        for (const auto& [name, fn] : f.functions) {
            out << "FNDA:" << fn.second << ',' << name << '\n';
            hit += fn.second != 0;
        }
        out << "FNF:" << f.functions.size() << "\nFNH:" << hit << '\n';
        hit = 0;
        for (const auto& [key, taken] : f.branches) {
            const auto& [line, block, branch] = key;
            out << "BRDA:" << line << ',' << block << ',' << branch << ',';
            // '-' says the branch never ran, 0 that it ran but never went this way; read_branch()
            // relies on the difference.
            if (taken) out << *taken; else out << '-';
            out << '\n';
            hit += taken.value_or(0) != 0;
        }
        out << "BRF:" << f.branches.size() << "\nBRH:" << hit << '\n';
        hit = 0;
        for (const auto& [line, count] : f.lines) {
            out << "DA:" << line << ',' << count << '\n';
            hit += count != 0;
        }
        out << "LF:" << f.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
    }
    return out.str();
}

namespace {

std::runtime_error bad_lcov_line(const std::string& name, unsigned number) {
    return std::runtime_error(name + " line " + std::to_string(number) +
                              ": not a tracefile line that efr32sim writes; delete the file to start afresh");
}

struct NotOurs {};  // a line that efr32sim does not write

void read_branch(const std::string& value, FileCoverage& f) {
    unsigned l = 0, b = 0, br = 0;
    char taken[32] = {};
    // The width of 31 leaves room in `taken` for the terminating null.
    if (std::sscanf(value.c_str(), "%u,%u,%u,%31s", &l, &b, &br, taken) != 4) throw NotOurs{};
    // Looking the key up creates it, so a branch written as '-' is still listed, with no count.
    auto& slot = f.branches[{l, b, br}];
    if (std::strcmp(taken, "-") != 0) slot = slot.value_or(0) + std::stoull(taken);
}

// One line of a tracefile into `data`; `f` is the file that the last SF line named.
void read_lcov_line(const std::string& line, CoverageData& data, FileCoverage*& f) {
    const size_t colon = line.find(':');
    const std::string tag = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 1);
    const size_t comma = value.find(',');
    if (tag == "SF") {
        // Map nodes stay put, so the pointer holds while other files are added; a file named twice
        // goes on adding to one entry.
        f = &data[value];
    } else if (tag == "TN" || tag == "end_of_record" || tag == "FNF" || tag == "FNH" || tag == "BRF" || tag == "BRH" ||
               tag == "LF" || tag == "LH" || line.empty()) {
        return;  // totals are recounted
    } else if (f == nullptr) {
        throw NotOurs{};
    } else if (tag == "DA") {
        f->lines[static_cast<unsigned>(std::stoul(value))] += std::stoull(value.substr(comma + 1));
    } else if (tag == "FN") {
        f->functions.try_emplace(value.substr(comma + 1), static_cast<unsigned>(std::stoul(value)), 0);
    } else if (tag == "FNDA") {
        f->functions[value.substr(comma + 1)].second += std::stoull(value);
    } else if (tag == "BRDA") {
        read_branch(value, *f);
    } else {
        throw NotOurs{};
    }
}

}  // namespace

CoverageData from_lcov(const std::string& text, const std::string& name) {
    CoverageData data;
    FileCoverage* f = nullptr;
    std::istringstream in(text);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        try {
            read_lcov_line(line, data, f);
        } catch (const NotOurs&) {
            throw bad_lcov_line(name, number);
        } catch (const std::logic_error&) {
            // What stoul and stoull throw for text that is no number, or one out of range.
            throw bad_lcov_line(name, number);
        }
    }
    return data;
}

Coverage::Coverage(Simulator& sim, SourceMap map) : sim_(sim), map_(std::move(map)), tally_(sim) {
    // Every watched address gets its zero before attaching, so instruction_ran() never allocates
    // and add_line() can use at().
    for (const auto& [address, it] : map_.it_conditional()) it_ran_[address] = 0;
    sim_.attach(*this);
}

std::vector<uint32_t> Coverage::watched_instructions() const {
    std::vector<uint32_t> out;
    for (const auto& [address, it] : map_.it_conditional()) out.push_back(address);
    return out;
}

void Coverage::instruction_ran(uint32_t address) {
    if (auto it = it_ran_.find(address); it != it_ran_.end()) ++it->second;
}

Coverage::~Coverage() { sim_.detach(*this); }

namespace {

uint64_t runs_at(const Coverage::Runs& runs, uint32_t address) {
    auto it = runs.find(address);
    return it != runs.end() ? it->second : 0;
}

std::pair<uint64_t, uint64_t> way_of(const Coverage::Ways& ways, uint32_t branch) {
    auto it = ways.find(branch);
    return it != ways.end() ? it->second : std::pair<uint64_t, uint64_t>{};
}

// lcov's block is the branch's place on its line; branch 0 is taken (or the
// condition held), 1 falls through. No ways: the branch never ran.
void add_branch(FileCoverage& f, unsigned line, unsigned& index, std::optional<std::pair<uint64_t, uint64_t>> ways) {
    // Each branch takes two indexes, one per way: index 0 gives block 0, index 2 gives block 1.
    const unsigned block = index / 2;
    f.branches[{line, block, 0}] = ways ? std::optional(ways->first) : std::nullopt;
    f.branches[{line, block, 1}] = ways ? std::optional(ways->second) : std::nullopt;
    index += 2;
}

}  // namespace

Coverage::Ways Coverage::branch_ways() const {
    Ways ways;
    tally_.for_each([&](uint32_t, const BlockRun& b) {
        if (b.flow != static_cast<uint8_t>(thumb::Flow::CondBranch)) return;
        // Blocks with different starts can end at the same branch, so their ways are summed under
        // the branch's address.
        ways[b.last].first += b.taken;
        ways[b.last].second += b.not_taken;
    });
    // The last branch's way is added to this copy only; the tally is untouched, so asking again
    // mid-run does not count it twice.
    if (const auto way = tally_.way_pending()) ++(way->taken ? ways[way->branch].first : ways[way->branch].second);
    return ways;
}

CoverageData Coverage::data() const {
    const Runs runs = tally_.instruction_counts();
    const Ways ways = branch_ways();
    CoverageData data;
    const auto& files = map_.files();
    for (const LineRange& r : map_.lines())
        if (r.file >= 0) add_line(data[files[static_cast<size_t>(r.file)]], r, runs, ways);
    for (const Function& fn : map_.functions()) {
        const LineRange* r = map_.line_at(fn.low);
        // Without a declaring file, the function goes to the file of the line range that holds its
        // first instruction; with neither, it is left out.
        const int file = fn.file >= 0 ? fn.file : r != nullptr ? r->file : -1;
        if (file < 0) continue;
        auto& entry = data[files[static_cast<size_t>(file)]].functions[fn.linkage];
        entry.first = fn.line != 0 ? fn.line : r != nullptr ? r->line : 0;
        // Entries are the runs of the function's first instruction.
        entry.second += runs_at(runs, fn.low);
    }
    return data;
}

void Coverage::add_line(FileCoverage& f, const LineRange& r, const Runs& runs, const Ways& ways) const {
    // A line counts only for its instructions: a range of nothing but a literal pool is no line.
    std::optional<uint64_t> line_runs;
    unsigned branch_index = 0;
    // A line can have several ranges. Two entries left by an earlier range make the index start at
    // 2, so the next branch becomes block 1 and overwrites nothing.
    for (const auto& [key, taken] : f.branches) branch_index += std::get<0>(key) == r.line;
    for (uint32_t pc = r.low; pc < r.high;) {
        const uint8_t* p = tally_.code(pc, 2);
        if (p == nullptr) break;
        if (map_.is_data(pc)) {
            pc += 2;
            continue;
        }
        // Four bytes let a 32-bit instruction be decoded whole; at the very end of the code only
        // two may be there.
        const thumb::Insn insn = thumb::decode_at(pc, p, tally_.code(pc, 4) != nullptr ? 4 : 2);
        const auto it_block = map_.it_conditional().find(pc);
        if (it_block != map_.it_conditional().end()) {
            // Its block ran it as often as the IT; its condition held it_ran_ times of those.
            const uint64_t reached = runs_at(runs, it_block->second), held = it_ran_.at(pc);
            line_runs = std::max(line_runs.value_or(0), held);
            add_branch(f, r.line, branch_index, reached != 0 ? std::optional(std::pair(held, reached - held)) : std::nullopt);
        } else {
            const uint64_t n = runs_at(runs, pc);
            // The largest count, not the sum: five instructions that ran once each make one run of
            // the line.
            line_runs = std::max(line_runs.value_or(0), n);
            if (insn.flow == thumb::Flow::CondBranch)
                add_branch(f, r.line, branch_index, n != 0 ? std::optional(way_of(ways, pc)) : std::nullopt);
        }
        pc += insn.length;
    }
    // Ranges of one line also combine by maximum: 4 and 7 give 7. A line whose code never ran is
    // still entered, with 0.
    if (line_runs) f.lines[r.line] = std::max(f.lines[r.line], *line_runs);
}

void Coverage::write(const std::string& path) const {
    // Checked before the file is opened, since opening truncates it: a failed count leaves an
    // earlier tracefile as it was.
    tally_.check(path, "coverage tracefile");
    std::ofstream f(path, std::ios::binary);
    f << to_lcov(data());
    // Closing flushes the buffer, so the test below also sees errors from the last bytes.
    f.close();
    if (!f) throw std::runtime_error(path + ": cannot write the coverage tracefile: " + std::strerror(errno));
}

namespace {

// Holds an exclusive lock from construction to destruction, so reading, merging and replacing are
// one step to others that take the lock. flock belongs to the open file, so two of these in one
// process exclude each other too.
class LockedFile {
public:
    // Opened without truncating, as the old contents are read once the lock is held; a file just
    // made reads as empty text.
    explicit LockedFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) fail("cannot open");
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    std::string read() {
        std::string text;
        char buf[65536];
        ssize_t n = 0;
        while ((n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) text.append(buf, static_cast<size_t>(n));
        if (n < 0) fail("cannot read");
        return text;
    }
    void replace(const std::string& text) {
        if (::ftruncate(fd_, 0) != 0) fail("cannot write");
        // pwrite may store only part of the text, so it goes on from what is done.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n <= 0) fail("cannot write");
            done += static_cast<size_t>(n);
        }
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(path_ + ": " + what + " the coverage tracefile: " + std::strerror(errno));
    }
    std::string path_;
    int fd_;
};

}  // namespace

void Coverage::merge_into(const std::string& path) const {
    tally_.check(path, "coverage tracefile");
    LockedFile file(path);
    // Parsed before anything is written: a tracefile that cannot be read throws here and keeps its
    // contents.
    CoverageData all = from_lcov(file.read(), path);
    merge(all, data());
    file.replace(to_lcov(all));
}

}  // namespace efr32::views
