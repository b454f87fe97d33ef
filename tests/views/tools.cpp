/*
 * Runs command-line tools through the shell and turns their text into values a test can compare.
 * Commands are built with quoted words and run with both output streams merged, so a failure's
 * message arrives in the same text as the results. The parsers go line by line and pass over lines
 * they do not recognise. Nothing is shared between calls.
 */
#include "tools.hpp"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace views_test {

// Inside single quotes the shell leaves all characters alone but the quote itself, which has to
// close, escape and reopen: it's becomes 'it'\''s'.
std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolRun run_tool(const std::string& command) {
    // The braces make the redirection cover the whole command, so in `a && b` the errors of both
    // are caught. The newline ends the command before the closing brace.
    std::FILE* p = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    // A tool that is not installed does not throw: the shell exits with 127. -1 means the shell
    // did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The first line that holds all the words, in any order, or an empty string if there is none.
std::string line_with(const std::string& text, std::initializer_list<const char*> words) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        bool all = true;
        for (const char* w : words) all = all && line.find(w) != std::string::npos;
        if (all) return line;
    }
    return "";
}

// Skips leading spaces and drops the thousands separators: "  1,311 (100.0%)" stops at the space
// after the digits and gives 1311.
uint64_t leading_number(const std::string& line) {
    std::string digits;
    size_t i = line.find_first_not_of(' ');
    for (; i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ','); ++i)
        if (line[i] != ',') digits += line[i];
    if (digits.empty()) throw std::runtime_error("no number at the start of \"" + line + "\"");
    return std::stoull(digits);
}

std::vector<Decoded> sigrok_uart(const std::string& vcd, const std::string& pin, double baud) {
    // Lines as "10917-87306 uart-1: 48": the samples of the data bits, and the byte in hex.
    const ToolRun r = run_tool("sigrok-cli -I vcd -i " + quote(vcd) + " -P uart:rx=" + pin +
                               ":baudrate=" + std::to_string(static_cast<long>(baud)) +
                               ":format=hex --protocol-decoder-samplenum -A uart=rx-data");
    if (r.status != 0) throw std::runtime_error("sigrok-cli failed: " + r.out);
    std::vector<Decoded> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long from = 0, to = 0;
        unsigned byte = 0;
        // All three fields must match, so other output is skipped. "10917-87306 uart-1: 48" gives
        // byte 0x48 from sample 10917 to 87306.
        if (std::sscanf(line.c_str(), "%llu-%llu uart-1: %x", &from, &to, &byte) == 3)
            out.push_back({static_cast<uint8_t>(byte), from, to});
    }
    return out;
}

std::string bytes_of(const std::vector<Decoded>& decoded) {
    std::string s;
    for (const Decoded& d : decoded) s += static_cast<char>(d.byte);
    return s;
}

// The times and new levels of one wire, true for high. The wire's declaration has to come before
// its changes, since they name it only by its id code.
std::vector<std::pair<uint64_t, bool>> vcd_edges(const std::string& text, const std::string& wire) {
    std::istringstream in(text);
    std::string line, id;
    std::vector<std::pair<uint64_t, bool>> out;
    uint64_t now = 0;
    bool initial = false;  // inside $dumpvars: the values at time 0, not changes
    while (std::getline(in, line)) {
        if (line == "$dumpvars") initial = true;
        if (line == "$end") initial = false;
        if (initial) continue;
        char code[8], name[64];
        // The widths leave room for the terminator in each buffer.
        if (std::sscanf(line.c_str(), "$var wire 1 %7s %63s $end", code, name) == 2 && name == wire) id = code;
        if (line.size() > 1 && line[0] == '#') now = std::stoull(line.substr(1));
        // With id "!", the line "1!" after "#120" gives (120, true). The length check rejects
        // longer codes that merely begin with the id.
        if (!id.empty() && line.size() == 1 + id.size() && (line[0] == '0' || line[0] == '1') && line.substr(1) == id)
            out.emplace_back(now, line[0] == '1');
    }
    return out;
}

}  // namespace views_test
