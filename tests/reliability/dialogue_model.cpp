/*
 * Each byte goes to an entry parser and is echoed until it ends an entry; the first entry is kept,
 * the second prints a result and reopens the dialogue.
 */
#include "dialogue_model.hpp"

namespace rel {

namespace {

// Negates as unsigned, so INT32_MIN gives 0x80000000 without signed overflow.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

}  // namespace

void DialogueModel::feed(uint8_t byte, std::string& out, std::vector<PromptAt>* prompts) {
    const auto prompt = [&](std::string_view text, int which) {
        // Recorded before the append, so the offset is that of the prompt's first character.
        if (prompts != nullptr) prompts->push_back({out.size(), which});
        out += text;
    };
    if (!entry_.take(byte)) {
        out += static_cast<char>(byte);  // the echo: every byte but CR and LF, used or not
        return;
    }
    out += "\r\n";
    const int32_t number = entry_.result();
    entry_.clear();
    if (!second_) {
        first_ = number;
        second_ = true;
        prompt(PROMPT2, 2);
        return;
    }
    second_ = false;
    ++cycles_;
    const uint32_t result = options_.gcd_of_magnitudes
                                ? gcd(magnitude(number), magnitude(first_))
                                : gcd(static_cast<uint32_t>(number), static_cast<uint32_t>(first_));
    prompt(PROMPT3, 3);
    out += std::to_string(static_cast<int32_t>(result));
    out += "\r\n\r\n";
    prompt(PROMPT1, 1);
}

}  // namespace rel
