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
      buffer_(new char[BUFFER_SIZE]) {
    if (!file_) open_error_ = name + ": cannot write the trace: " + std::strerror(errno);
    else if (!on_stdout_) std::setvbuf(file_.get(), nullptr, _IONBF, 0);  // the lines are buffered here
}

TraceOutput::~TraceOutput() {
    if (sim_ != nullptr) sim_->set_trace_sink(nullptr, nullptr);
    if (file_ && failure_.empty() && buffered_ > 0) write_buffered();  // finish() was not reached: keep what was traced
}

void TraceOutput::fail() {
    if (failure_.empty()) failure_ = shown_name_ + ": cannot write the trace: " + std::strerror(errno);
}

void TraceOutput::attach(Simulator& sim, std::function<void()> before_line) {
    sim_ = &sim;
    before_line_ = std::move(before_line);
    sim.set_trace_sink(line, this);
}

// To a file, a line is put in the buffer and nothing else is called, but
// for a full buffer.
void TraceOutput::line(void* self, const TraceEntry& e) {
    TraceOutput& t = *static_cast<TraceOutput*>(self);
    if (t.on_stdout_ || !t.failure_.empty()) [[unlikely]]
        return t.line_or_none(e);
    t.buffered_ = static_cast<size_t>(t.lines_.put(e, t.buffer_.get() + t.buffered_) - t.buffer_.get());
    if (t.buffered_ > BUFFER_SIZE - TRACE_LINE_MAX) [[unlikely]]
        t.write_or_stop();
}

void TraceOutput::line_or_none(const TraceEntry& e) {
    if (!failure_.empty()) return;
    if (on_stdout_ && before_line_) before_line_();
    buffered_ = static_cast<size_t>(lines_.put(e, buffer_.get() + buffered_) - buffer_.get());
    write_or_stop();
}

void TraceOutput::write_or_stop() {
    if (!write_buffered()) sim_->interrupt();
}

bool TraceOutput::write_buffered() {
    std::FILE* const f = file_.get();
    const size_t size = std::exchange(buffered_, 0);
    if (std::fwrite(buffer_.get(), 1, size, f) == size && (!on_stdout_ || std::fflush(f) == 0)) return true;
    fail();
    return false;
}

bool TraceOutput::finish() {
    if (failure_.empty() && buffered_ > 0) write_buffered();
    if (failure_.empty() && (std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0)) fail();
    return failure_.empty();
}

}  // namespace efr32
