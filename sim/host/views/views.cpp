/*
 * Prepares the optional wave dump, coverage and profile outputs ahead of a run and writes their
 * files at the end. The constructor opens every named path first, so a bad one throws before any
 * recorder exists; an empty path leaves that output's pointer null. write() then handles just the
 * outputs that were built and returns their failure messages, an empty vector meaning none failed.
 */
#include "efr32sim/views/views.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "efr32sim/board/simulator.hpp"

namespace efr32::views {

namespace {

// Found out before the run rather than after it.
void check_writable(const std::string& path, const char* option, const char* what) {
    if (path.empty()) return;
    // Mode "w" creates a missing file and empties an existing one, so old contents are lost here,
    // even if a later check throws.
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        throw std::runtime_error(path + ": cannot write the " + what + ": " + std::strerror(errno) + " (choose another " +
                                 option + " FILE)");
    std::fclose(f);
}

}  // namespace

Views::Views(Simulator& sim, const std::string& elf_path, const ViewFiles& files) : files_(files) {
    check_writable(files.vcd, "--vcd", "wave dump");
    check_writable(files.coverage, "--coverage", "coverage tracefile");
    check_writable(files.profile, "--profile", "profile");
    if (!files.vcd.empty()) vcd_ = std::make_unique<VcdWriter>(sim, files.vcd);
    // A wave dump alone returns here, without loading the source map.
    if (files.coverage.empty() && files.profile.empty()) return;
    const SourceMap map = SourceMap::load(elf_path, sim.image());
    if (!files.coverage.empty() && map.lines().empty())
        notes_.push_back(elf_path + " has no DWARF line table: the coverage tracefile will list no source file "
                                    "(build the image with -g)");
    if (!files.coverage.empty()) coverage_ = std::make_unique<Coverage>(sim, map);
    if (!files.profile.empty()) profile_ = std::make_unique<Profile>(sim, map);
}

std::vector<std::string> Views::write(const std::string& command) {
    std::vector<std::string> failures;
    auto attempt = [&failures](auto&& write_one) {
        try {
            write_one();
        } catch (const std::runtime_error& e) {
            // Keeps one failed output from stopping the next; exceptions other than
            // std::runtime_error still propagate.
            failures.emplace_back(e.what());
        }
    };
    if (vcd_) attempt([&] { vcd_->finish(); });
    if (coverage_) attempt([&] { coverage_->write(files_.coverage); });
    if (profile_) attempt([&] { profile_->write(files_.profile, command); });
    return failures;
}

}  // namespace efr32::views
