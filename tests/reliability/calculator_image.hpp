// The calculator image, parsed once per test program; tests that need it skip
// while it has not been built.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "efr32sim/board/elf_image.hpp"

namespace rel {

inline const efr32::ElfImage& calculator_image() {
    static const efr32::ElfImage image = efr32::ElfImage::load(CALCULATOR_ELF);
    return image;
}

}  // namespace rel

#define REQUIRE_CALCULATOR()                                     \
    do {                                                         \
        if (!std::filesystem::exists(CALCULATOR_ELF))            \
            GTEST_SKIP() << "no firmware image at " CALCULATOR_ELF; \
    } while (0)
