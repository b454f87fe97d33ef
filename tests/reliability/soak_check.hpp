// The differential soak: the firmware image in the simulator against the
// dialogue model, byte for byte, with the board-level invariants checked as
// it goes (stack depth at each prompt, RAM outside the stack untouched, no
// trap, no transmit overflow, no diagnostic).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue_model.hpp"
#include "efr32sim/board/simulator.hpp"

namespace rel {

struct CheckOptions {
    bool instant_line = true;  // false: real frame timing on the line
    ModelOptions model;
};

struct Failure {
    std::string kind;       // "output", "stack", "ram", "trap", "tx-overflow", "run", "diagnostic"
    std::string detail;     // one line
    uint64_t input_offset;  // the typed byte at fault (or the last of the chunk it was found in)
};

// One firmware run from reset, fed in chunks.
class DialogueChecker {
public:
    DialogueChecker(const efr32::ElfImage& image, const CheckOptions& options);
    DialogueChecker(const DialogueChecker&) = delete;
    DialogueChecker& operator=(const DialogueChecker&) = delete;

    // Runs the firmware to its first wait for input.
    std::optional<Failure> start();
    // Types the chunk (paced), runs until the firmware waits again, compares.
    std::optional<Failure> feed(std::string_view chunk);

    uint64_t typed() const { return typed_; }
    uint64_t cycles() const { return model_.cycles(); }
    efr32::Simulator& sim() { return *sim_; }

private:
    std::optional<Failure> settle(const std::string& expected, const std::vector<size_t>& ends);
    Failure output_failure(const std::string& got, const std::string& expected, const std::vector<size_t>& ends) const;
    std::optional<Failure> board_failure(efr32::RunEnd end, uint64_t last) const;
    void on_sent();
    uint64_t input_offset_of(uint64_t output_offset, const std::vector<size_t>& ends) const;

    std::unique_ptr<efr32::Simulator> sim_;
    DialogueModel model_;
    uint64_t typed_ = 0;
    uint64_t expected_total_ = 0;  // model output so far
    uint64_t sent_ = 0;            // firmware output so far (the sink's count)
    uint64_t chunk_typed_ = 0;     // input and model output before the chunk in progress
    uint64_t chunk_expected_ = 0;

    // Absolute output offsets of the prompts still to come, and the stack seen at the first of each.
    std::deque<std::pair<uint64_t, int>> prompts_;
    std::optional<uint32_t> prompt_sp_[4];
    std::optional<uint32_t> cycle_low_;  // deepest stack of the first whole cycle
    bool cycle_open_ = false;
    std::optional<std::pair<uint64_t, std::string>> stack_error_;  // output offset, text
};

// Runs the whole input from reset; the first failure, if any.
std::optional<Failure> check_input(const efr32::ElfImage& image, std::string_view input, const CheckOptions& options);

// Deletes chunks of the input while it still fails in the same way.
std::string shrink(const efr32::ElfImage& image, std::string input, const CheckOptions& options,
                   const std::string& kind, unsigned max_trials = 4000);

// The input as a C string literal, for a failure report.
std::string c_escape(std::string_view bytes);

struct SoakReport {
    uint64_t seed = 0;
    bool instant_line = true;
    uint64_t bytes = 0;
    uint64_t sent = 0;
    uint64_t cycles = 0;
    double seconds = 0;
    std::optional<Failure> failure;
    std::string reproducer;  // the shrunk input, when there is a failure
    std::string text() const;
};

// Soaks `bytes` bytes of the seed's stream, in chunks of varying size.
SoakReport soak(const efr32::ElfImage& image, uint64_t seed, uint64_t bytes, const CheckOptions& options);

}  // namespace rel
