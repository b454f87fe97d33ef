#include "trace_output.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "efr32sim/board/simulator.hpp"

namespace efr32 {

void TraceOutput::Closer::operator()(std::FILE* f) const {
    if (f != stdout) std::fclose(f);  // only a file of its own
}

TraceOutput::TraceOutput(const std::string& name)
    : shown_name_(name == "-" ? "standard output" : name),
      file_(name == "-" ? stdout : std::fopen(name.c_str(), "w")) {
    if (!file_) open_error_ = name + ": cannot write the trace: " + std::strerror(errno);
}

TraceOutput::~TraceOutput() {
    if (sim_ != nullptr) sim_->set_trace_sink({});
}

void TraceOutput::fail() {
    if (failure_.empty()) failure_ = shown_name_ + ": cannot write the trace: " + std::strerror(errno);
}

void TraceOutput::attach(Simulator& sim, std::function<void()> before_line) {
    sim_ = &sim;
    std::FILE* const f = file_.get();
    const bool on_stdout = f == stdout;
    sim.set_trace_sink([this, f, on_stdout, before_line = std::move(before_line),
                        line = std::array<char, TRACE_LINE_MAX>{}](const TraceEntry& e) mutable {
        if (!failure_.empty()) return;
        if (on_stdout && before_line) before_line();
        const std::string_view text = format_trace(e, line);
        line[text.size()] = '\n';  // the formatted line always leaves room for it
        const size_t size = text.size() + 1;
        if (std::fwrite(line.data(), 1, size, f) == size && (!on_stdout || std::fflush(f) == 0)) return;
        fail();
        sim_->interrupt();
    });
}

bool TraceOutput::finish() {
    if (failure_.empty() && (std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0)) fail();
    return failure_.empty();
}

}  // namespace efr32
