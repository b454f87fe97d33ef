// efr32sim._board: the board's public API for Python. One Board owns one
// Simulator and the views attached to it; the firmware runs with the GIL
// released, so boards in several threads run side by side.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/coverage.hpp"
#include "efr32sim/views/profile.hpp"
#include "efr32sim/views/source_map.hpp"
#include "efr32sim/views/vcd_writer.hpp"

namespace py = pybind11;
using efr32::Reg;
using efr32::RunEnd;
using efr32::Simulator;

namespace {

constexpr uint64_t HFRCO_HZ = 19'000'000;  // one cycle of the board's clock (see the model's rules)

// The core's registers by the names GDB gives them.
constexpr std::pair<std::string_view, Reg> CORE_REGISTERS[] = {
    {"r0", Reg::R0},   {"r1", Reg::R1},   {"r2", Reg::R2},       {"r3", Reg::R3},           {"r4", Reg::R4},
    {"r5", Reg::R5},   {"r6", Reg::R6},   {"r7", Reg::R7},       {"r8", Reg::R8},           {"r9", Reg::R9},
    {"r10", Reg::R10}, {"r11", Reg::R11}, {"r12", Reg::R12},     {"sp", Reg::SP},           {"lr", Reg::LR},
    {"pc", Reg::PC},   {"xpsr", Reg::XPSR}, {"msp", Reg::MSP},   {"psp", Reg::PSP},         {"primask", Reg::PRIMASK},
    {"basepri", Reg::BASEPRI}, {"faultmask", Reg::FAULTMASK}, {"control", Reg::CONTROL},
    {"s0", Reg::S0}, {"s1", Reg::S1}, {"s2", Reg::S2}, {"s3", Reg::S3}, {"s4", Reg::S4}, {"s5", Reg::S5}, {"s6", Reg::S6}, {"s7", Reg::S7},
    {"s8", Reg::S8}, {"s9", Reg::S9}, {"s10", Reg::S10}, {"s11", Reg::S11}, {"s12", Reg::S12}, {"s13", Reg::S13}, {"s14", Reg::S14}, {"s15", Reg::S15},
    {"s16", Reg::S16}, {"s17", Reg::S17}, {"s18", Reg::S18}, {"s19", Reg::S19}, {"s20", Reg::S20}, {"s21", Reg::S21}, {"s22", Reg::S22}, {"s23", Reg::S23},
    {"s24", Reg::S24}, {"s25", Reg::S25}, {"s26", Reg::S26}, {"s27", Reg::S27}, {"s28", Reg::S28}, {"s29", Reg::S29}, {"s30", Reg::S30}, {"s31", Reg::S31},
    {"fpscr", Reg::FPSCR},
};

// Exact match, so "sp" is found and "SP" is not. The pointer leads into the static table and stays
// valid; null tells the caller to try the name on the simulator instead.
const Reg* core_register(std::string_view name) {
    for (const auto& [n, r] : CORE_REGISTERS)
        if (n == name) return &r;
    return nullptr;
}

// Control bytes spelled out, so that a failure shows what went over the line.
std::string visible(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up keep their value when the shifts below index
    // HEX. A backslash is doubled to keep an escape apart from the same characters sent as text.
    // The bytes 0D 41 07 give \rA\x07.
    for (const unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += std::string{'\\', 'x', HEX[c >> 4], HEX[c & 15]};
    }
    return out;
}

// Text or bytes from Python, as the bytes that go over the line (str as UTF-8).
std::string line_bytes(const py::object& data) {
    if (py::isinstance<py::bytes>(data) || py::isinstance<py::str>(data)) return data.cast<std::string>();
    // Both are first copied into a new bytes object. PyBytes_FromObject returns a new reference,
    // which reinterpret_steal takes over; borrowing it instead would leak the object.
    if (py::isinstance<py::bytearray>(data) || py::isinstance<py::memoryview>(data))
        return py::reinterpret_steal<py::bytes>(PyBytes_FromObject(data.ptr())).cast<std::string>();
    throw py::type_error("efr32sim: expected str or bytes, not " + std::string(py::str(data.get_type().attr("__name__"))));
}

// expect() saw no such bytes: an assertion that failed, for pytest.
class ExpectFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Kept by the Board for its whole life, since boot() builds each new Simulator from it. Settings
// changed later on the simulator are not written back here, so a reset returns to these values.
struct BoardConfig {
    std::string elf;
    efr32::BoardOptions options;
    // With 0 no trace sink is installed at all.
    size_t recent_trace = 0;  // device accesses kept for recent_trace()
    // With 0 take() skips the log, and sent_tail() returns nothing.
    size_t serial_tail = 0;   // bytes sent kept for sent_tail()
};

// sim_ is null exactly while the board is closed. Sent bytes leave the simulator through take()
// alone; a method that only looks at them must put them in unread_, or the next read would miss
// them. The methods do not lock: the bindings take exclusive() around them.
class Board {
public:
    explicit Board(BoardConfig config) : config_(std::move(config)) { boot(); }

    // Power-on again with the image reloaded: what one test leaves (RAM,
    // bytes, trace, diagnostics, views, settings) is gone for the next.
    void reset() {
        // A closed board stays closed: without this check boot() would bring it back to life.
        live();
        // The views were made on the old Simulator, so they go before boot() replaces it.
        drop_views();
        boot();
    }
    // Views go first, while their Simulator still exists. A second close() finds only null
    // pointers and does nothing. config_ stays, so later errors can still name the image.
    void close() {
        drop_views();
        sim_.reset();
    }
    bool closed() const { return !sim_; }

    Simulator& sim() {
        live();
        return *sim_;
    }
    const BoardConfig& config() const { return config_; }

    std::string read_sent() {
        std::string bytes = take(sim());
        if (unread_.empty()) return bytes;
        // unread_ holds older bytes than those just taken, so it goes in front: "ab" unread and
        // "cd" taken give "abcd".
        bytes.insert(0, unread_);
        unread_.clear();
        return bytes;
    }

    // The last bytes sent since reset, read or not (as many as the board keeps): what a failed test shows.
    std::string sent_tail() {
        // The bytes are now off the line, so they are kept for the next read_sent() or expect().
        // The result is a copy of the log, which stays as it is.
        unread_ += take(sim());
        return log_;
    }

    // Runs until `text` has been sent, within `seconds` of board time, and
    // returns the bytes up to and including it; later reads go on after it.
    std::string expect(const std::string& text, double seconds) {
        Simulator& s = sim();
        // An absolute cycle count, so that all passes of the loop share one time limit. Starting
        // at cycle 1,000 with 1.0 s, it is 19,001,000.
        const uint64_t deadline = s.cycles() + static_cast<uint64_t>(seconds * HFRCO_HZ);
        RunEnd end = RunEnd::Condition;
        size_t found;
        {
            // Nothing in this block touches Python. It ends before the throw below because
            // expect_failure() makes Python objects and needs the GIL back.
            py::gil_scoped_release free;
            unread_ += take(s);
            // The search comes first, so bytes taken on the last pass are still looked at once the
            // deadline is reached, and found is set on every path. The text may arrive in pieces,
            // so the whole of unread_ is searched again. The deadline test guards the unsigned
            // subtraction in the body against wrapping.
            while ((found = unread_.find(text)) == std::string::npos && s.cycles() < deadline &&
                   (end == RunEnd::Condition || end == RunEnd::Budget)) {
                // Asks for just one more byte, so that the text is looked for as output comes in
                // and a match need not wait for the deadline.
                end = s.run_until_sent(s.sent_total() + 1, deadline - s.cycles());
                unread_ += take(s);
            }
        }
        if (found == std::string::npos) throw ExpectFailed(expect_failure(text, seconds, end));
        // Only the bytes up to the match leave unread_: from "boot ok, ready" with text "ok",
        // "boot ok" is returned and ", ready" waits. An empty text matches at 0 and removes
        // nothing. After a failure unread_ is left whole for later reads.
        std::string head = unread_.substr(0, found + text.size());
        unread_.erase(0, head.size());
        return head;
    }

    uint32_t call(const std::string& symbol, const std::vector<int64_t>& args) {
        std::array<uint32_t, 4> r{};
        if (args.size() > r.size())
            throw py::value_error("efr32sim: call(" + symbol + ") takes at most 4 arguments (r0-r3), not " +
                                  std::to_string(args.size()));
        // Keeps the low 32 bits, so signed and unsigned values both work: -1 and 0xFFFFFFFF each
        // arrive as 0xFFFFFFFF.
        for (size_t i = 0; i < args.size(); ++i) r[i] = static_cast<uint32_t>(args[i]);
        Simulator& s = sim();
        py::gil_scoped_release free;
        // The length of the list carries the number of arguments, so unused entries of r are left
        // out and not passed as zeros.
        switch (args.size()) {
            case 0: return s.call(symbol);
            case 1: return s.call(symbol, {r[0]});
            case 2: return s.call(symbol, {r[0], r[1]});
            case 3: return s.call(symbol, {r[0], r[1], r[2]});
            default: return s.call(symbol, {r[0], r[1], r[2], r[3]});
        }
    }

    // A core name wins; any other goes to the simulator's own lookup by name. set_reg() decides in
    // the same order, so a core name means the same register in both.
    uint32_t reg(const std::string& name) {
        if (const Reg* r = core_register(name)) return sim().reg(*r);
        return sim().register_value(name);
    }
    void set_reg(const std::string& name, uint32_t value) {
        if (const Reg* r = core_register(name)) return sim().set_reg(*r, value);
        sim().set_register(name, value);
    }

    // A symbol's address, or the address itself.
    uint32_t address(const py::object& where) {
        // An integer is taken as it is, without asking whether memory lies there; read() and
        // write() find that out. One that does not fit in 32 bits fails the cast.
        if (py::isinstance<py::int_>(where)) return where.cast<uint32_t>();
        const std::string name = where.cast<std::string>();
        const auto a = sim().image().address_of(name);
        if (!a) throw py::key_error("efr32sim: the image has no symbol " + name);
        return *a;
    }
    py::bytes read(const py::object& where, uint32_t size) {
        const uint32_t at = address(where);
        std::string out(size, '\0');
        // A range that cannot be read in full raises ValueError; the caller never gets a shorter
        // result.
        if (!sim().cpu().read_memory(at, out.data(), size))
            throw py::value_error("efr32sim: cannot read " + std::to_string(size) + " bytes at " + efr32::hex32(at) +
                                  ": not all in flash or RAM");
        return py::bytes(out);
    }
    void write(const py::object& where, const py::bytes& data) {
        const uint32_t at = address(where);
        const std::string bytes = data;
        if (!sim().cpu().write_memory(at, bytes.data(), static_cast<uint32_t>(bytes.size())))
            throw py::value_error("efr32sim: cannot write " + std::to_string(bytes.size()) + " bytes at " +
                                  efr32::hex32(at) + ": not all in flash or RAM");
    }

    std::vector<std::string> recent_trace() const {
        std::vector<std::string> lines;
        // Oldest first. live() is not called, so the lines can still be had after close(), which
        // leaves recent_ alone.
        for (const efr32::TraceEntry& e : recent_) lines.push_back(efr32::format_trace(e));
        return lines;
    }

    // The views of the command line's --vcd, --coverage and --profile, attached from now on.
    void attach_views(bool wave, bool coverage, bool profile) {
        Simulator& s = sim();
        // A view that is already attached is kept with what it has gathered, and False detaches
        // nothing, so repeated calls can only add views.
        if (wave && !vcd_) vcd_ = std::make_unique<efr32::views::VcdWriter>(s);
        if ((coverage && !coverage_) || (profile && !profile_)) {
            // Loaded only when a new view needs it, and shared if coverage and profile are
            // attached in the same call.
            const auto map = efr32::views::SourceMap::load(config_.elf, s.image());
            if (coverage && !coverage_) coverage_ = std::make_unique<efr32::views::Coverage>(s, map);
            if (profile && !profile_) profile_ = std::make_unique<efr32::views::Profile>(s, map);
        }
    }
    std::string wave_text() const { return attached(vcd_, "wave").text(); }
    void write_wave(const std::string& path) const { attached(vcd_, "wave").write(path); }
    std::string coverage_text() const { return efr32::views::to_lcov(attached(coverage_, "coverage").data()); }
    void write_coverage(const std::string& path) const { attached(coverage_, "coverage").write(path); }
    std::string profile_text() const { return attached(profile_, "profile").text(command()); }
    void write_profile(const std::string& path) const { attached(profile_, "profile").write(path, command()); }
    std::string profile_costliest() const { return attached(profile_, "profile").costliest(); }

    // One thread at a time drives a board; the GIL is not held while it runs.
    std::unique_lock<std::mutex> exclusive() {
        // Tries and never waits. The caller holds the GIL here, and the thread running the board
        // needs the GIL to finish, so waiting would block both for good. The mutex is not
        // recursive: a method called under this lock must not take it again.
        std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
        if (!lock) throw std::runtime_error("efr32sim: the board of " + config_.elf + " is running in another thread");
        return lock;
    }

private:
    void boot() {
        // A new Simulator starts from config_ alone. The buffers are cleared after it has loaded
        // the image, and the trace sink is set last, so recent_ holds nothing from the load.
        sim_ = std::make_unique<Simulator>(config_.options);
        sim_->load(config_.elf);
        unread_.clear();
        log_.clear();
        recent_.clear();
        if (config_.recent_trace > 0)
            sim_->set_trace_sink([this](const efr32::TraceEntry& e) {
                // The limit is at least 1 here, so the deque is not empty when its oldest entry is
                // dropped: with a limit of 2, entries a, b, c leave b, c. This may run without the
                // GIL, so it must keep to C++ data. It captures this, so a Board must stay at one
                // address.
                if (recent_.size() == config_.recent_trace) recent_.pop_front();
                recent_.push_back(e);
            });
    }
    // Every byte taken from the line passes here, so that the log keeps the latest.
    std::string take(Simulator& s) {
        std::string bytes = s.take_sent();
        if (const size_t kept = config_.serial_tail; kept > 0) {
            // Only the last kept bytes of a long chunk are added, which bounds the log at twice
            // kept before it is trimmed. With kept at 4, "abcd" and a new "xy" become "abcdxy" and
            // then "cdxy".
            log_ += bytes.size() < kept ? std::string_view(bytes) : std::string_view(bytes).substr(bytes.size() - kept);
            if (log_.size() > kept) log_.erase(0, log_.size() - kept);
        }
        return bytes;
    }

    // What a profile names as its command, as efr32sim's does.
    std::string command() const { return "efr32sim " + config_.elf; }

    void live() const {
        if (!sim_) throw std::runtime_error("efr32sim: the board of " + config_.elf + " is closed");
    }

    std::string expect_failure(const std::string& text, double seconds, RunEnd end) const {
        // Needs the GIL, as Python formats the number: 1.0 reads "1.0", where std::to_string would
        // give "1.000000".
        std::string why = "efr32sim: \"" + visible(text) + "\" was not sent within " +
                          py::str(py::float_(seconds)).cast<std::string>() + " s of board time";
        // Condition and Budget are the ends of a plain timeout, which the text above already
        // covers, so only other ends are named.
        if (end != RunEnd::Condition && end != RunEnd::Budget) why += std::string(" (run ended: ") + efr32::run_end_name(end) + ")";
        if (sim_->trap().trapped) why += "; " + sim_->trap().text;
        return why + "; sent since the last read: \"" + visible(unread_) + "\"";
    }

    template <class View>
    const View& attached(const std::unique_ptr<View>& view, const char* name) const {
        // Checked first because close() also drops the views: a closed board should be reported as
        // closed, not as lacking a view.
        live();
        if (!view)
            throw std::runtime_error(std::string("efr32sim: no ") + name + " view is attached: call attach_views(" +
                                     name + "=True) before the run");
        return *view;
    }
    void drop_views() {
        vcd_.reset();
        coverage_.reset();
        profile_.reset();
    }

    BoardConfig config_;
    // Declared before the views so that it is destroyed after them; members go in reverse order,
    // and the views were made on this Simulator.
    std::unique_ptr<Simulator> sim_;
    std::string unread_;  // sent, looked at by expect(), not yet returned
    std::string log_;     // the latest bytes sent, serial_tail of them
    std::deque<efr32::TraceEntry> recent_;
    std::unique_ptr<efr32::views::VcdWriter> vcd_;
    std::unique_ptr<efr32::views::Coverage> coverage_;
    std::unique_ptr<efr32::views::Profile> profile_;
    // The GIL is released during runs and so cannot keep a second thread out; this does.
    std::mutex busy_;
};

}  // namespace

namespace {

// Every method holds the board for its thread; those that run the firmware let go of the GIL.
template <class R, class... A>
auto held(R (Board::*method)(A...)) {
    // R and A come from the method pointer, which gives the lambda a plain signature for pybind11
    // to convert arguments by. The lock covers the call alone; arguments are converted before it
    // and the result after it.
    return [method](Board& b, A... a) -> R {
        const auto lock = b.exclusive();
        return (b.*method)(std::forward<A>(a)...);
    };
}
template <class R, class... A>
auto held(R (Board::*method)(A...) const) {
    // As above; a pointer to a const method is a different type and does not match the first
    // overload.
    return [method](Board& b, A... a) -> R {
        const auto lock = b.exclusive();
        return (b.*method)(std::forward<A>(a)...);
    };
}

// The unnamed second parameter is there only to deduce R and A from the lambda's call operator.
// That needs a lambda with one non-generic operator(), taking Simulator& first.
template <bool release, class F, class R, class... A>
auto on_simulator(F f, R (F::*)(Simulator&, A...) const) {
    return [f](Board& b, A... a) -> R {
        const auto lock = b.exclusive();
        Simulator& s = b.sim();
        if constexpr (release) {
            // Declared after the lock, so it is undone first: the thread has the GIL again before
            // it gives up the board. f must not touch Python objects in this branch.
            py::gil_scoped_release free;
            return f(s, a...);
        } else {
            return f(s, a...);
        }
    };
}
// The firmware runs: other Python threads go on meanwhile.
template <class F>
auto running(F f) { return on_simulator<true>(f, &F::operator()); }
// For functions that do not run the firmware; they may build Python objects, as the trap property
// does.
template <class F>
auto holding(F f) { return on_simulator<false>(f, &F::operator()); }

std::string trace_line(const efr32::TraceEntry& e) { return efr32::format_trace(e); }

void bind_results(py::module_& m) {
    py::enum_<RunEnd>(m, "RunEnd", "Why a run of the board ended.")
        .value("WaitingForInput", RunEnd::WaitingForInput)
        .value("Condition", RunEnd::Condition)
        .value("Returned", RunEnd::Returned)
        .value("Budget", RunEnd::Budget)
        .value("Trapped", RunEnd::Trapped)
        .value("Stuck", RunEnd::Stuck)
        .value("Interrupted", RunEnd::Interrupted)
        .value("Breakpoint", RunEnd::Breakpoint)
        .value("Lockup", RunEnd::Lockup);

    py::class_<efr32::TrapState>(m, "Trap", "Where the core halted after a fault it could not leave.")
        .def_readonly("exception", &efr32::TrapState::exception)
        .def_readonly("fault_pc", &efr32::TrapState::fault_pc)
        .def_readonly("fault_address", &efr32::TrapState::fault_address)
        .def_readonly("halt_pc", &efr32::TrapState::halt_pc)
        .def_readonly("text", &efr32::TrapState::text)
        .def("__str__", [](const efr32::TrapState& t) { return t.text; });

    py::class_<efr32::TraceEntry>(m, "TraceEntry", "One device register access.")
        .def_readonly("cycle", &efr32::TraceEntry::cycle)
        .def_readonly("pc", &efr32::TraceEntry::pc)
        .def_readonly("address", &efr32::TraceEntry::address)
        .def_property_readonly("reg", [](const efr32::TraceEntry& e) { return std::string(e.reg.c_str()); })
        .def_readonly("write", &efr32::TraceEntry::write)
        .def_readonly("size", &efr32::TraceEntry::size)
        .def_readonly("value", &efr32::TraceEntry::value)
        .def("__str__", &trace_line);
}

// The simulator's message as its diagnostics read.
std::string diagnostic(std::string_view what) {
    // Messages that already carry the prefix pass unchanged, so it is never doubled: "bad header"
    // becomes "efr32sim: bad header".
    constexpr std::string_view PREFIX = "efr32sim: ";
    return what.starts_with(PREFIX) ? std::string(what) : std::string(PREFIX) + std::string(what);
}

void bind_errors(py::module_& m) {
    // Held by the module for as long as the interpreter lives.
    static PyObject* const error = py::exception<std::runtime_error>(m, "SimulatorError", PyExc_RuntimeError).release().ptr();
    // Derived from SimulatorError, which must therefore exist first, so catching that one covers
    // load failures too. ExpectFailed derives from AssertionError instead, and a handler for
    // SimulatorError does not catch it.
    static PyObject* const load_error = py::exception<efr32::LoadError>(m, "LoadError", error).release().ptr();
    static PyObject* const expect_failed =
        py::exception<ExpectFailed>(m, "ExpectFailed", PyExc_AssertionError).release().ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // The order of the handlers matters: ExpectFailed and pybind11's builtin_exception are
            // runtime_errors too, and after the general handler they would all turn into
            // SimulatorError. An exception that leaves this function goes on to the next
            // translator.
            if (p) std::rethrow_exception(p);
        } catch (const ExpectFailed& e) {
            PyErr_SetString(expect_failed, e.what());
        } catch (const py::builtin_exception&) {
            throw;  // pybind11's own, already a Python exception
        } catch (const efr32::LoadError& e) {
            PyErr_SetString(load_error, diagnostic(e.what()).c_str());
        } catch (const std::runtime_error& e) {
            PyErr_SetString(error, diagnostic(e.what()).c_str());
        }
    });
}

void bind_board(py::module_& m) {
    py::class_<Board>(m, "Board", "An EFR32MG12P board running one firmware image.")
        .def(py::init([](std::string elf, bool lfxo, unsigned lfxo_reads, bool instant_line, bool trace,
                         size_t recent_trace, size_t serial_tail) {
                 efr32::BoardOptions o;
                 o.lfxo_fitted = lfxo;
                 o.lfxo_ready_reads = lfxo_reads;
                 o.instant_line = instant_line;
                 o.trace = trace;
                 o.track_ram_writes = false;
                 // Built in place on the heap, as the mutex makes a Board impossible to move. The
                 // braces fill BoardConfig by position, and its last two fields share a type, so
                 // swapping them would still compile.
                 return std::make_unique<Board>(BoardConfig{std::move(elf), o, recent_trace, serial_tail});
             }),
             py::arg("elf"), py::kw_only(), py::arg("lfxo") = true, py::arg("lfxo_reads") = 1,
             py::arg("instant_line") = false, py::arg("trace") = false, py::arg("recent_trace") = 0,
             py::arg("serial_tail") = 0)
        .def_property_readonly("elf", [](const Board& b) { return b.config().elf; })
        .def("__repr__", [](const Board& b) {
            const std::string& elf = b.config().elf;
            // Shows the file name alone: "out/app.elf" gives "app.elf". Without a slash
            // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole name.
            return "<efr32sim.Board " + (b.closed() ? std::string("closed, ") : std::string()) +
                   elf.substr(elf.find_last_of('/') + 1) + ">";
        })
        .def("__enter__", [](Board& b) -> Board& { return b; }, py::return_value_policy::reference)
        .def("__exit__", [](Board& b, const py::args&) {
            // Returns None, so an exception raised inside the with block goes on to the caller.
            const auto lock = b.exclusive();
            b.close();
        })
        .def("close", held(&Board::close))
        .def_property_readonly("closed", &Board::closed)
        .def("reset", held(&Board::reset))
        .def("type", [](Board& b, const py::object& data) {
            const auto lock = b.exclusive();
            b.sim().type(line_bytes(data));
        })
        .def("type_at_line_rate", [](Board& b, const py::object& data) {
            const auto lock = b.exclusive();
            b.sim().type_at_line_rate(line_bytes(data));
        })
        .def("run_until_idle", running([](Simulator& s) { return s.run(); }))
        .def("run", running([](Simulator& s, uint64_t instructions) { return s.run(instructions); }),
             py::arg("instructions"))
        .def("run_until_sent", running([](Simulator& s, uint64_t n) { return s.run_until_sent(s.sent_total() + n); }),
             py::arg("count"))
        .def("read_sent", [](Board& b) {
            const auto lock = b.exclusive();
            // Bytes and not str, since the firmware may send what is not valid UTF-8.
            return py::bytes(b.read_sent());
        })
        .def("expect", [](Board& b, const py::object& text, double within) {
            const auto lock = b.exclusive();
            return py::bytes(b.expect(line_bytes(text), within));
        }, py::arg("text"), py::arg("within") = 1.0)
        .def("call", [](Board& b, const std::string& symbol, const py::args& args) {
            const auto lock = b.exclusive();
            // All arguments are converted before the firmware runs, so one that is not an integer
            // stops the call with nothing executed.
            return b.call(symbol, args.cast<std::vector<int64_t>>());
        })
        .def("reg", held(&Board::reg), py::arg("name"))
        .def("set_reg", held(&Board::set_reg), py::arg("name"), py::arg("value"))
        .def("address", held(&Board::address), py::arg("symbol"))
        .def("read", held(&Board::read), py::arg("where"), py::arg("size"))
        .def("write", held(&Board::write), py::arg("where"), py::arg("data"))
        .def("inject_nmi", holding([](Simulator& s) { s.inject_nmi(); }))
        .def("inject_bus_fault", holding([](Simulator& s) { s.inject_bus_fault(); }))
        .def("inject_undefined_instruction", holding([](Simulator& s) { s.inject_undefined_instruction(); }))
        .def("hold_txbl", holding([](Simulator& s, unsigned reads) { s.hold_txbl(reads); }), py::arg("reads"))
        .def("lfxo_ready_after", holding([](Simulator& s, unsigned reads) { s.lfxo_ready_after(reads); }),
             py::arg("reads"))
        .def_property_readonly("instructions", holding([](Simulator& s) { return s.instructions(); }))
        .def_property_readonly("cycles", holding([](Simulator& s) { return s.cycles(); }))
        .def_property_readonly("seconds", holding([](Simulator& s) { return static_cast<double>(s.cycles()) / HFRCO_HZ; }))
        .def_property_readonly("sent_total", holding([](Simulator& s) { return s.sent_total(); }))
        .def_property_readonly("trap", holding([](Simulator& s) {
            // py::cast copies the state, so a Trap kept by a test does not change when the board
            // is reset or closed.
            return s.trap().trapped ? py::cast(s.trap()) : py::none();
        }))
        .def_property_readonly("diagnostics", holding([](Simulator& s) {
            std::vector<std::string> lines;
            for (const efr32::Diagnostic& d : s.diagnostics().all()) lines.push_back(d.text);
            return lines;
        }))
        .def_property_readonly("trace", holding([](Simulator& s) { return s.trace(); }))
        .def("recent_trace", held(&Board::recent_trace))
        .def("sent_tail", [](Board& b) {
            const auto lock = b.exclusive();
            return py::bytes(b.sent_tail());
        })
        .def("attach_views", held(&Board::attach_views), py::kw_only(), py::arg("wave") = false,
             py::arg("coverage") = false, py::arg("profile") = false)
        .def("wave_text", held(&Board::wave_text))
        .def("write_wave", held(&Board::write_wave), py::arg("path"))
        .def("coverage_text", held(&Board::coverage_text))
        .def("write_coverage", held(&Board::write_coverage), py::arg("path"))
        .def("profile_text", held(&Board::profile_text))
        .def("write_profile", held(&Board::write_profile), py::arg("path"))
        .def("profile_costliest", held(&Board::profile_costliest));
}

}  // namespace

PYBIND11_MODULE(_board, m) {
    m.doc() = "The EFR32MG12P board simulator";
    m.attr("CORE_HZ") = HFRCO_HZ;
    // The result types are registered before the Board methods that return them, so that pybind11
    // writes their Python names into the signatures.
    bind_errors(m);
    bind_results(m);
    bind_board(m);
}
