// The third-party tools that read what the views write, run as the field
// runs them, and what they print.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace views_test {

struct ToolRun {
    int status;
    std::string out;  // standard output and error
};

// Runs a shell command line; arguments are quoted with quote().
ToolRun run_tool(const std::string& command);
std::string quote(const std::string& word);

// A byte sigrok's UART decoder found, and the samples (nanoseconds here) it spans.
struct Decoded {
    uint8_t byte;
    uint64_t from, to;
};
// Decodes `pin` of a VCD file at `baud`, 8N1.
std::vector<Decoded> sigrok_uart(const std::string& vcd, const std::string& pin, double baud);
std::string bytes_of(const std::vector<Decoded>& decoded);

// The first line of `text` that holds every one of `words`, or "".
std::string line_with(const std::string& text, std::initializer_list<const char*> words);
// The number a line starts with, commas and leading blanks allowed ("  1,311 (100.0%) ...").
uint64_t leading_number(const std::string& line);

// The changes of one wire of a VCD file after its initial value: (time, new value) in order.
std::vector<std::pair<uint64_t, bool>> vcd_edges(const std::string& vcd_text, const std::string& wire);

}  // namespace views_test
