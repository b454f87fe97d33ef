// A simulator loaded with one of the small test images, and the few helpers
// the device tests share: register access through the image's own routines
// (so every access is a real load or store of the core) and diagnostics
// looked up by what they found.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "efr32sim/board/simulator.hpp"

namespace efr32::test {

inline std::string image_path(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

class Board {
public:
    explicit Board(const char* image, BoardOptions options = {}) : sim(options) { sim.load(image_path(image)); }

    uint32_t address(std::string_view reg) {
        const auto a = sim.bus().register_address(reg);
        if (!a) throw std::runtime_error("no register " + std::string(reg));
        return *a;
    }
    uint32_t symbol(std::string_view name) const {
        const auto a = sim.image().address_of(name);
        if (!a) throw std::runtime_error("the image has no symbol " + std::string(name));
        return *a;
    }
    // 32-bit load and store by the core (images with rd32/wr32, that is sim_dev).
    uint32_t read(std::string_view reg) { return sim.call("rd32", {address(reg)}); }
    void write(std::string_view reg, uint32_t value) { sim.call("wr32", {address(reg), value}); }

    // The console opened as the firmware opens it, with `cmd` for USART0_CMD.
    void console(uint32_t cmd = Usart::CMD_RXEN | Usart::CMD_TXEN) { sim.call("console", {cmd}); }

    size_t count(Finding f) const { return sim.diagnostics().count(f); }
    // The one diagnostic of this finding, or nullptr (and a failure when there are more).
    const Diagnostic* found(Finding f) const {
        if (count(f) > 1) ADD_FAILURE() << "more than one " << finding_name(f) << ":\n" << diagnostics();
        return sim.diagnostics().find(f);
    }
    // Where a text form itself is what is tested.
    size_t count(std::string_view text) const {
        size_t n = 0;
        for (const Diagnostic& d : sim.diagnostics().all()) n += d.text().find(text) != std::string::npos;
        return n;
    }
    std::string diagnostics() const {
        std::string s;
        for (const Diagnostic& d : sim.diagnostics().all()) s += "  " + d.text() + "\n";
        return s.empty() ? "  (no diagnostics)\n" : s;
    }

    Simulator sim;
};

// Names parameterised cases after the `name` field of their table row.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& row) const {
        return row.param.name;
    }
};

}  // namespace efr32::test
