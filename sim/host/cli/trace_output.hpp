// The --trace output: one line per device register access, to a file or to
// standard output among the firmware's bytes. The first write that fails
// ends the run, so that a closed pipe is noticed at once, not at the end.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "efr32sim/board/bus.hpp"

namespace efr32 {

class Simulator;

class TraceOutput {
public:
    // `name`: a file, made or emptied, or "-" for standard output. Check open_error().
    explicit TraceOutput(const std::string& name);
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;
    // Why the file cannot be written, as one line; "" if it is open.
    const std::string& open_error() const { return open_error_; }

    // Traces every access of the board from now on. On standard output,
    // `before_line` first writes what the firmware has sent, so that the two
    // read in the order they happened.
    void attach(Simulator& sim, std::function<void()> before_line);
    // Writes what is still buffered; false if this or any earlier write failed.
    bool finish();
    // The first write that failed, as one line; "" if none.
    const std::string& failure() const { return failure_; }

private:
    static void line(void* self, const TraceEntry& e);
    // The same to standard output, into a full buffer, or after a failed write (nothing).
    __attribute__((noinline)) void line_otherwise(const TraceEntry& e);
    // Writes what is buffered; the run interrupted when that fails.
    __attribute__((noinline)) void write_or_stop();
    // Writes what is buffered; false, with the failure said, when it fails.
    bool write_buffered();
    void fail();

    struct Closer {
        void operator()(std::FILE* f) const;
    };
    // Lines go out in writes of this much to a file, one by one to standard output.
    static constexpr size_t BUFFER_SIZE = size_t{1} << 16;
    Simulator* sim_ = nullptr;
    std::string shown_name_;  // "standard output" for "-"
    std::unique_ptr<std::FILE, Closer> file_;
    bool on_stdout_ = false;
    std::function<void()> before_line_;
    TraceLines lines_;
    std::unique_ptr<char[]> buffer_;
    char* end_;    // of the lines buffered
    // Where a line takes line_otherwise(): a line before the end to a file,
    // the start to standard output or once a write failed.
    char* limit_;
    std::string open_error_;
    std::string failure_;
};

}  // namespace efr32
