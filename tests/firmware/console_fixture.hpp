// A board running the calculator image, driven like a terminal session:
// type() what the person types, expect() what the line shows next.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "coverage_from_environment.hpp"
#include "dialogue.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/core/text.hpp"

namespace fw {

using efr32::Reg;
using efr32::RunEnd;

constexpr uint32_t RAM_BASE = efr32::RAM_BASE;
constexpr uint32_t RAM_END = efr32::RAM_BASE + efr32::RAM_SIZE;
constexpr uint32_t STACK_BOTTOM = 0x20001000;
constexpr uint32_t STACK_TOP = 0x20002000;
// A caller's buffer for ReadString: in HEAP, which the firmware itself never touches.
constexpr uint32_t BUFFER = 0x20000100;

// As strings, so that tests can join them into the bytes they expect.
inline const std::string PROMPT1{test_dialogue::PROMPT1};
inline const std::string PROMPT2{test_dialogue::PROMPT2};
inline const std::string PROMPT3{test_dialogue::PROMPT3};
using test_dialogue::rest_of_cycle;

// Control bytes spelled out, so a failure shows what went over the line.
inline std::string visible(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// One device access as "EMU_PWRCFG w32 0x00000002": register, direction, width, value.
inline std::string access(const efr32::TraceEntry& e) {
    return std::string(e.reg.c_str()) + (e.write ? " w" : " r") + std::to_string(8u * e.size) + " " + efr32::hex32(e.value);
}

inline std::vector<std::string> accesses(const std::vector<efr32::TraceEntry>& trace,
                                         const std::function<bool(const efr32::TraceEntry&)>& keep = {}) {
    std::vector<std::string> out;
    for (const auto& e : trace)
        if (!keep || keep(e)) out.push_back(access(e));
    return out;
}

class Board : public ::testing::Test {
protected:
    Board() { sim.load(CALCULATOR_ELF); }

    // Whatever a test does, the simulator must have found nothing a real board would trip over.
    void TearDown() override {
        if (!check_diagnostics) return;
        for (const auto& d : sim.diagnostics().all()) ADD_FAILURE() << "simulator diagnostic: " << d.text();
    }

    void type(std::string_view bytes) { sim.type(bytes); }

    // The next bytes the firmware sends are exactly `text`. It runs on to
    // its next wait for input, and later expects take the rest from there.
    void expect(std::string_view text, std::source_location at = std::source_location::current()) {
        RunEnd end = RunEnd::WaitingForInput;
        if (unsent_.size() < text.size()) {
            end = sim.run();
            unsent_ += sim.take_sent();
        }
        const std::string got = unsent_.substr(0, text.size());
        unsent_.erase(0, got.size());
        if (got != text)
            ADD_FAILURE_AT(at.file_name(), at.line())
                << "the line shows \"" << visible(got) << "\"\n     expected \"" << visible(text)
                << "\"\n     (run ended: " << efr32::run_end_name(end) << ")";
    }

    // The firmware waits for the person and has sent nothing more.
    void expect_waiting(std::source_location at = std::source_location::current()) {
        const RunEnd end = sim.run();
        unsent_ += sim.take_sent();
        if (end != RunEnd::WaitingForInput || !unsent_.empty())
            ADD_FAILURE_AT(at.file_name(), at.line())
                << "expected the firmware to wait for input in silence; the run ended " << efr32::run_end_name(end)
                << " after sending \"" << visible(unsent_) << "\"";
        unsent_.clear();
    }

    // Opens the console without running start-up, for calling routines one by one.
    void open() {
        sim.call("Terminal_setup");
        sim.take_sent();
    }

    // Calls a routine that must return; what it sent is in sent().
    uint32_t call(std::string_view routine, std::initializer_list<uint32_t> args = {}) {
        sim.take_sent();
        return sim.call(routine, args);
    }
    std::string sent() { return sim.take_sent(); }

    std::string ram(uint32_t address, uint32_t size) const {
        std::string out(size, '\0');
        EXPECT_TRUE(sim.cpu().read_memory(address, out.data(), size)) << "cannot read RAM at " << address;
        return out;
    }
    void fill_ram(uint32_t address, std::string_view bytes) {
        ASSERT_TRUE(sim.cpu().write_memory(address, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

    // RAM written outside the stack since the last clear, as [from, to) ranges.
    std::vector<std::pair<uint32_t, uint32_t>> written_outside_stack() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (auto [lo, hi] : sim.ram_written_ranges())
            if (lo < STACK_BOTTOM || hi > STACK_TOP) out.emplace_back(lo, hi);
        return out;
    }

    uint32_t address_of(std::string_view symbol) const {
        const auto a = sim.image().address_of(symbol);
        EXPECT_TRUE(a.has_value()) << CALCULATOR_ELF << " has no symbol " << symbol;
        return a.value_or(0);
    }

    efr32::Simulator sim;
    test_support::CoverageFromEnvironment coverage{sim, CALCULATOR_ELF};
    bool check_diagnostics = true;

private:
    std::string unsent_;  // sent by the firmware, not yet matched by expect()
};

}  // namespace fw
