// Coverage of the firmware as an lcov tracefile: per source line how often
// it ran (a line ran when one of its instructions did), per function how
// often it was entered, per conditional branch (b<cond>, cbz, cbnz, and each
// instruction an IT makes conditional) how often each way was taken. Lines
// come from the image's DWARF line table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "efr32sim/board/observer.hpp"
#include "efr32sim/views/block_tally.hpp"
#include "efr32sim/views/source_map.hpp"

namespace efr32 {
class Simulator;
}

namespace efr32::views {

// What an lcov tracefile holds for one source file.
struct FileCoverage {
    std::map<unsigned, uint64_t> lines;                                   // line -> runs
    std::map<std::string, std::pair<unsigned, uint64_t>> functions;      // name -> (line, entries)
    // (line, block, branch) -> times taken; none: the branch never ran.
    std::map<std::tuple<unsigned, unsigned, unsigned>, std::optional<uint64_t>> branches;
};
using CoverageData = std::map<std::string, FileCoverage>;

// Adds `more` to `into`, as lcov -a does.
void merge(CoverageData& into, const CoverageData& more);
std::string to_lcov(const CoverageData& data);
// Reads a tracefile that to_lcov() wrote; throws std::runtime_error naming the line it cannot read.
CoverageData from_lcov(const std::string& text, const std::string& name);

class Coverage final : public Observer {
public:
    // Attaches itself to `sim`, which must outlive it, and counts from now on.
    Coverage(Simulator& sim, SourceMap map);
    ~Coverage() override;
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;

    CoverageData data() const;
    // Writes the tracefile; throws std::runtime_error naming the file on failure.
    void write(const std::string& path) const;
    // Adds this run to the tracefile at `path` (made if missing), under a lock,
    // so that the runs of a test suite, in one process or many, add up.
    void merge_into(const std::string& path) const;

    bool wants_usart() const override { return false; }
    bool never_throws() const override { return true; }  // a failure to count is held for write()
    void block_ran(uint32_t address, uint32_t instructions, uint32_t) override { tally_.ran(address, instructions); }
    // The instructions of IT blocks: a block runs them whether or not their condition holds.
    std::vector<uint32_t> watched_instructions() const override;
    void instruction_ran(uint32_t address) override;

    using Runs = std::unordered_map<uint32_t, uint64_t>;                   // instruction -> runs
    using Ways = std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>>;  // branch -> (taken, not taken)

private:
    // Which way each conditional branch went, by its address.
    Ways branch_ways() const;
    // One line range's runs and branches, into its file's coverage.
    void add_line(FileCoverage& f, const LineRange& r, const Runs& runs, const Ways& ways) const;

    Simulator& sim_;
    SourceMap map_;
    BlockTally tally_;
    std::unordered_map<uint32_t, uint64_t> it_ran_;  // IT-conditional instructions whose condition held
};

}  // namespace efr32::views
