// What the calculator must send for what the terminal types, worked out from
// the console's rules alone (never from the firmware's code): the oracle of
// the differential soak.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.hpp"

namespace rel {

using test_dialogue::PROMPT1;
using test_dialogue::PROMPT2;
using test_dialogue::PROMPT3;

struct ModelOptions {
    // The firmware hands GCD the magnitudes of the numbers. Off: it hands them
    // over as typed, as unsigned words (the old behaviour; a model of it makes
    // the harness prove that it catches a divergence).
    bool gcd_of_magnitudes = true;
};

using test_dialogue::ReadIntModel;
using test_dialogue::gcd;

// Where a prompt starts in the output, for checks made at each prompt.
struct PromptAt {
    size_t offset;  // in the output string handed to feed()
    int prompt;     // 1, 2 or 3
};

// The endless dialogue. Output is what the firmware sends up to the point
// where it next waits for a byte.
class DialogueModel {
public:
    explicit DialogueModel(ModelOptions options = {}) : options_(options) {}

    // What goes out after reset before the first byte is read.
    void start(std::string& out, std::vector<PromptAt>* prompts = nullptr) const {
        if (prompts != nullptr) prompts->push_back({out.size(), 1});
        out += PROMPT1;
    }
    // What goes out when the firmware takes this byte, until it waits again.
    void feed(uint8_t byte, std::string& out, std::vector<PromptAt>* prompts = nullptr);
    void feed(std::string_view bytes, std::string& out) {
        for (char c : bytes) feed(static_cast<uint8_t>(c), out);
    }

    bool reading_first() const { return !second_; }
    uint64_t cycles() const { return cycles_; }  // results printed

private:
    ModelOptions options_;
    ReadIntModel entry_;
    bool second_ = false;
    int32_t first_ = 0;
    uint64_t cycles_ = 0;
};

}  // namespace rel
