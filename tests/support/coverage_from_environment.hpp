// With EFR32SIM_COVERAGE=FILE in the environment, a board's run adds its
// coverage of the image to the lcov tracefile FILE (make coverage sets it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "efr32sim/board/elf_image.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/coverage.hpp"

namespace test_support {

class CoverageFromEnvironment {
public:
    // The image need not be loaded yet: its debug information is read from elf_path.
    CoverageFromEnvironment(efr32::Simulator& sim, const std::string& elf_path) {
        const char* path = std::getenv("EFR32SIM_COVERAGE");
        if (path == nullptr || *path == '\0') return;
        path_ = path;
        coverage_ = std::make_unique<efr32::views::Coverage>(
            sim, efr32::views::SourceMap::load(elf_path, efr32::ElfImage::load(elf_path)));
    }
    ~CoverageFromEnvironment() {
        if (!coverage_) return;
        try {
            coverage_->merge_into(path_);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "efr32sim: " << e.what();
        }
    }
    CoverageFromEnvironment(const CoverageFromEnvironment&) = delete;
    CoverageFromEnvironment& operator=(const CoverageFromEnvironment&) = delete;

private:
    std::string path_;
    std::unique_ptr<efr32::views::Coverage> coverage_;
};

}  // namespace test_support
