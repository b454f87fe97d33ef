#include "trace_output.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "efr32sim/board/simulator.hpp"

namespace efr32 {

void TraceOutput::Closer::operator()(std::FILE* f) const {
    if (f != stdout) std::fclose(f);  // only a file of its own
}

TraceOutput::TraceOutput(const std::string& name)
    : shown_name_(name == "-" ? "standard output" : name),
      file_(name == "-" ? stdout : std::fopen(name.c_str(), "w")),
      on_stdout_(name == "-"),
      buffer_(new char[BUFFER_SIZE]),
      end_(buffer_.get()),
      limit_(on_stdout_ ? buffer_.get() : buffer_.get() + BUFFER_SIZE - TRACE_LINE_MAX) {
    if (!file_) open_error_ = name + ": cannot write the trace: " + std::strerror(errno);
    else if (!on_stdout_) std::setvbuf(file_.get(), nullptr, _IONBF, 0);  // the lines are buffered here
}

TraceOutput::~TraceOutput() {
    if (sim_ != nullptr) sim_->set_trace_sink(nullptr, nullptr);
    if (file_ && failure_.empty() && end_ > buffer_.get()) write_buffered();  // finish() was not reached: keep what was traced
}

void TraceOutput::fail() {
    if (failure_.empty()) failure_ = shown_name_ + ": cannot write the trace: " + std::strerror(errno);
    limit_ = buffer_.get();  // every line from now on takes the other road, and is dropped
}

void TraceOutput::attach(Simulator& sim, std::function<void()> before_line) {
    sim_ = &sim;
    before_line_ = std::move(before_line);
    sim.set_trace_sink(line, this);
}

// To a file, a line is put in the buffer and nothing else is called, but
// when the buffer is full: one test.
void TraceOutput::line(void* self, const TraceEntry& e) {
    TraceOutput& t = *static_cast<TraceOutput*>(self);
    if (t.end_ >= t.limit_) [[unlikely]]
        return t.line_otherwise(e);
    t.end_ = t.lines_.put(e, t.end_);
}

void TraceOutput::line_otherwise(const TraceEntry& e) {
    if (!failure_.empty()) return;
    if (on_stdout_) {
        if (before_line_) before_line_();
        end_ = lines_.put(e, end_);
        return write_or_stop();
    }
    write_or_stop();
    if (failure_.empty()) end_ = lines_.put(e, end_);
}

void TraceOutput::write_or_stop() {
    if (!write_buffered()) sim_->interrupt();
}

bool TraceOutput::write_buffered() {
    std::FILE* const f = file_.get();
    const size_t size = static_cast<size_t>(std::exchange(end_, buffer_.get()) - buffer_.get());
    if (std::fwrite(buffer_.get(), 1, size, f) == size && (!on_stdout_ || std::fflush(f) == 0)) return true;
    fail();
    return false;
}

bool TraceOutput::finish() {
    if (failure_.empty() && end_ > buffer_.get()) write_buffered();
    if (failure_.empty() && (std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0)) fail();
    return failure_.empty();
}

}  // namespace efr32
