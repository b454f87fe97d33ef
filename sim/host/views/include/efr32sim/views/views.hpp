// The views a run was asked for (--vcd, --coverage, --profile), attached to
// the board before it runs and written when it ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "efr32sim/views/coverage.hpp"
#include "efr32sim/views/profile.hpp"
#include "efr32sim/views/vcd_writer.hpp"

namespace efr32::views {

struct ViewFiles {
    std::string vcd, coverage, profile;  // empty: not asked for
};

class Views {
public:
    // Makes each file asked for (so that one that cannot be written is known
    // before the run; the wave dump is written as the run goes) and reads the
    // image's debug information when coverage or a profile is asked for;
    // throws std::runtime_error naming the file.
    Views(Simulator& sim, const std::string& elf_path, const ViewFiles& files);
    // What the run should know before it starts, one line each.
    const std::vector<std::string>& notes() const { return notes_; }
    // Writes every file asked for; the messages of those that failed, one each.
    std::vector<std::string> write(const std::string& command);

private:
    ViewFiles files_;
    std::vector<std::string> notes_;
    std::unique_ptr<VcdWriter> vcd_;
    std::unique_ptr<Coverage> coverage_;
    std::unique_ptr<Profile> profile_;
};

}  // namespace efr32::views
