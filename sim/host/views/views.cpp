#include "efr32sim/views/views.hpp"

#include <stdexcept>

#include "efr32sim/board/simulator.hpp"

namespace efr32::views {

Views::Views(Simulator& sim, const std::string& elf_path, const ViewFiles& files) : files_(files) {
    if (!files.vcd.empty()) vcd_ = std::make_unique<VcdWriter>(sim);
    if (files.coverage.empty() && files.profile.empty()) return;
    const SourceMap map = SourceMap::load(elf_path, sim.image());
    if (!files.coverage.empty()) coverage_ = std::make_unique<Coverage>(sim, map);
    if (!files.profile.empty()) profile_ = std::make_unique<Profile>(sim, map);
}

std::vector<std::string> Views::write(const std::string& command) const {
    std::vector<std::string> failures;
    auto attempt = [&failures](auto&& write_one) {
        try {
            write_one();
        } catch (const std::runtime_error& e) {
            failures.emplace_back(e.what());
        }
    };
    if (vcd_) attempt([&] { vcd_->write(files_.vcd); });
    if (coverage_) attempt([&] { coverage_->write(files_.coverage); });
    if (profile_) attempt([&] { profile_->write(files_.profile, command); });
    return failures;
}

}  // namespace efr32::views
