// efr32sim: runs a firmware image on the simulated EFR32MG12P board, with
// USART0 on this terminal, on a pseudo-terminal, or driven by a script.
// This file only parses options, builds the board, picks the bridge and maps
// how the run ended to an exit status; the bridges do the host I/O.
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efr32sim/bridges/host_bridge.hpp"
#include "efr32sim/bridges/pty_bridge.hpp"
#include "efr32sim/bridges/script_bridge.hpp"
#include "efr32sim/bridges/signal_watch.hpp"
#include "efr32sim/bridges/terminal_bridge.hpp"
#include "efr32sim/gdb/gdb_server.hpp"
#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/core/text.hpp"
#include "efr32sim/views/views.hpp"
#include "same_file.hpp"
#include "trace_output.hpp"

using namespace efr32;

namespace {

enum Status : int {
    OK = 0,
    HOST_ERROR = 1,      // the host failed us: a pty, an output, an unexpected end
    BAD_INPUT = 2,       // options, the ELF file, the input or trace file
    FIRMWARE_ENDED = 3,  // trapped in a fault handler, locked up, or waiting for what never comes
    BUDGET_SPENT = 4,    // --budget instructions ran and the firmware goes on
};

// Instructions per run; a signal, a quit or a failed output ends one sooner, at its next block.
constexpr uint64_t CHUNK = 20'000'000;

struct Options {
    std::string elf;
    bool pty = false;
    std::string input;  // empty: not given; "-": standard input
    bool until_idle = false;
    bool line_rate = false;
    std::string trace;  // empty: none; "-": standard output
    bool no_lfxo = false;
    unsigned lfxo_reads = 1;
    uint64_t budget = 0;  // 0: no limit
    bool stats = false;
    std::string gdb;  // the --gdb port as given; empty: no GDB server
    uint16_t gdb_port = 0;
    std::string gdb_listen = "127.0.0.1";
    bool gdb_exit = false;
    bool gdb_run = false;  // run the firmware until GDB attaches
    views::ViewFiles views;
};

enum class Mode { Terminal, Pty, Script };

constexpr const char* TRY_HELP = " (efr32sim --help lists the options)";

// Diagnostics: one line each on standard error, in order with the firmware's output.
class Log {
public:
    void line(std::string_view text) const {
        if (bridge_ != nullptr) bridge_->flush();
        // One line, whatever a file name or message holds.
        std::string s = "efr32sim: " + printable(text);
        s += bridge_ != nullptr ? bridge_->line_end() : "\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    }
    void set_bridge(HostBridge* b) { bridge_ = b; }
    HostBridge* bridge() const { return bridge_; }

private:
    HostBridge* bridge_ = nullptr;
};

// The log speaks through a bridge only while the bridge lives.
class LogThrough {
public:
    LogThrough(Log& log, HostBridge& bridge) : log_(log) { log_.set_bridge(&bridge); }
    ~LogThrough() { log_.set_bridge(nullptr); }
    LogThrough(const LogThrough&) = delete;
    LogThrough& operator=(const LogThrough&) = delete;

private:
    Log& log_;
};

std::string one_line(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

const char* const USAGE = "Usage: efr32sim [OPTION]... ELF\n";

const char* const DESCRIPTION =
    "Run the firmware image ELF (a 32-bit little-endian ARM ELF executable) on a\n"
    "simulated EFR32MG12P board (Cortex-M4) with its serial console, USART0 at\n"
    "115200 baud 8N1, connected to this terminal, a pseudo-terminal or a script.";

const char* const VERSION = "efr32sim (efr32-calculator) " EFR32SIM_VERSION;

const char* const FOOTER = R"(Console modes:
  on this terminal    (default when standard input is a terminal) keys go to
                      USART0 as typed, Enter sends CR; Ctrl-] quits.
  --pty               USART0 on a new pseudo-terminal; attach picocom or screen
                      to the path printed (the board is held at reset until a
                      terminal first opens it), detach and attach again at will;
                      SIGINT or SIGTERM stops.
  scripted            (--input, --until-idle, or standard input not a terminal)
                      keys from the input, paced so that none is lost; the bytes
                      the firmware sends go to standard output unchanged.

Diagnostics go to standard error, one line each, starting "efr32sim: ".

Exit status:
  0  quit, stopped by a signal, or (--until-idle) the firmware waits for input
  1  a host failure (no pseudo-terminal, output closed)
  2  bad options, or an ELF, input or trace file that cannot be used
  3  the firmware ended in a fault handler, locked up, or waits for what never
     comes (such as the LFXO with --no-lfxo)
  4  the --budget instructions ran out

Debugging: with --gdb the core is held at reset until GDB attaches and
continues: gdb-multiarch -ex 'target remote 127.0.0.1:3333' ELF. The console
stays live, also while the core is held (on this terminal Ctrl-] quits at any
time); after GDB detaches the firmware runs on (--gdb-exit: efr32sim ends).
"monitor help" in GDB lists the server's own commands. An ELF whose name is
all digits follows --gdb as ./NAME.
)";

// The help as Debian's tools give it: usage, description, options, notes;
// without CLI11's "Excludes:" notes (the modes are explained in the footer).
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(20); }
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        return USAGE + app->get_description() + "\n" + make_groups(app, mode) + "\n" + app->get_footer();
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_name().rfind("[=", 0) == 0) return opt->get_type_name();  // --gdb[=PORT]
        return opt->get_type_size() != 0 && !opt->get_type_name().empty() ? " " + opt->get_type_name() : "";
    }
    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(opt, positional);
        // A flag's default value ("--gdb{3333}") is for the parser, not for the reader.
        if (const size_t brace = name.find('{'); brace != std::string::npos)
            name.erase(brace, name.find('}', brace) - brace + 1);
        if (const size_t comma = name.find(','); comma != std::string::npos) name.insert(comma + 1, " ");
        return name;
    }
};

// What the run looks like to a logic analyser, lcov and callgrind's readers.
void add_view_options(CLI::App& app, views::ViewFiles& files) {
    app.add_option("--vcd", files.vcd,
                   "At the end, write a wave dump (VCD) of PA0 (TX), PA1 (RX) and\n"
                   "USART0's flags to FILE")
        ->type_name("FILE");
    app.add_option("--coverage", files.coverage, "At the end, write the image's line, function and branch\ncoverage (lcov tracefile) to FILE")
        ->type_name("FILE");
    app.add_option("--profile", files.profile,
                   "At the end, write a profile (callgrind format) of the\n"
                   "instructions per line and function, with the call graph, to FILE")
        ->type_name("FILE");
}

// Counts and ports on the command line: plain decimal digits within [min, max]
// (no sign, no "0x"), read here because CLI11 reads "010" as octal and lets
// "-5" wrap to a huge unsigned number.
std::optional<uint64_t> whole_number(std::string_view text, uint64_t min, uint64_t max) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return std::nullopt;
    return v;
}

template <class T>
CLI::Option* add_count(CLI::App& app, const std::string& name, T& into, uint64_t min, uint64_t max,
                       const std::string& help) {
    auto store = [&into, name, min, max](const std::string& text) {
        const std::optional<uint64_t> v = whole_number(text, min, max);
        if (!v)
            throw CLI::ValidationError(name, "not a whole number from " + std::to_string(min) + " to " +
                                                 std::to_string(max) + ": " + text);
        into = static_cast<T>(*v);
    };
    return app.add_option_function<std::string>(name, store, help)->type_name("N");
}

const CLI::Validator NOT_EMPTY([](std::string& s) { return s.empty() ? std::string("needs a value") : std::string(); },
                               "", "");

// Options that CLI11 would misread, refused or rewritten before it sees them:
// "--input=" is taken as "--input" with the next word as its value, "--gdb="
// as plain "--gdb"; "--gdb 4444" leaves 4444 as a stray argument (a flag's
// value comes only after '='), so a port number following --gdb joins it.
std::vector<std::string> prepare_arguments(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i].size() > 2 && args[i].rfind("--", 0) == 0 && args[i].back() == '=')
            throw CLI::ValidationError(args[i], "an empty value; give one after the '='");
        const std::string next = i + 1 < args.size() ? args[i + 1] : "";
        if (args[i] == "--gdb" && !next.empty() && next.find_first_not_of("0123456789") == std::string::npos) {
            args[i] += "=" + next;
            args.erase(args.begin() + static_cast<long>(i) + 1);
        }
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last argument first
    return args;
}

// Returns --until-idle, which --gdb excludes.
CLI::Option* add_console_options(CLI::App& app, Options& o) {
    app.add_option("ELF", o.elf, "")->required()->type_name("");
    auto* pty = app.add_flag("--pty", o.pty, "Put USART0 on a new pseudo-terminal and print its path");
    auto* input = app.add_option("--input", o.input,
                                 "Scripted: type the bytes of FILE (- for standard input)\n"
                                 "into USART0, paced so that none is lost")
                      ->type_name("FILE")
                      ->check(NOT_EMPTY);
    auto* idle = app.add_flag("--until-idle", o.until_idle,
                              "Scripted: end (status 0) once the input is used up and\n"
                              "the firmware waits for more");
    app.add_flag("--line-rate", o.line_rate,
                 "Send keys at full line speed, as a real terminal does:\n"
                 "bytes the firmware does not take in time are lost");
    pty->excludes(input)->excludes(idle);
    return idle;
}

void add_board_options(CLI::App& app, Options& o) {
    app.add_option("--trace", o.trace,
                   "Write one line per device register access to FILE\n"
                   "(- for standard output, among the firmware's bytes)")
        ->type_name("FILE")
        ->check(NOT_EMPTY);
    auto* no_lfxo = app.add_flag("--no-lfxo", o.no_lfxo, "A board without the LFXO crystal: LFXORDY never reads 1");
    add_count(app, "--lfxo-reads", o.lfxo_reads, 1, 1'000'000'000,
              "The LFXO is ready after N reads of CMU_STATUS (default 1)")
        ->excludes(no_lfxo);
    add_count(app, "--budget", o.budget, 1, UINT64_MAX, "Stop after N instructions (exit status 4)");
    app.add_flag("--stats", o.stats, "At the end, print instructions, cycles and bytes sent");
}

void add_gdb_options(CLI::App& app, Options& o, CLI::Option* until_idle) {
    auto* gdb = app.add_flag("--gdb{3333}", o.gdb,
                             "Serve GDB on TCP PORT (default 3333, 0: any free one), the\n"
                             "core held at reset until GDB continues")
                    ->type_name("[=PORT]")
                    ->excludes(until_idle);
    app.add_option("--gdb-listen", o.gdb_listen, "The address the GDB server listens on (default 127.0.0.1)")
        ->type_name("ADDR")
        ->needs(gdb);
    app.add_flag("--gdb-exit", o.gdb_exit, "End when GDB detaches (default: the firmware runs on)")->needs(gdb);
    app.add_flag("--gdb-run", o.gdb_run, "Run the firmware until GDB attaches (default: held at reset)")->needs(gdb);
}

// A GDB port, and options that mean nothing with --gdb. "" if all is well.
std::string check_gdb(Options& o) {
    if (o.gdb.empty()) return "";
    const std::optional<uint64_t> port = whole_number(o.gdb, 0, 65535);
    if (!port) return "--gdb=" + o.gdb + ": not a TCP port (0 to 65535; 0 picks a free one)";
    o.gdb_port = static_cast<uint16_t>(*port);
    if (o.budget != 0)
        return "--budget and --gdb cannot be used together: under GDB the debugger decides how far the firmware runs";
    return "";
}

// The files the run reads, then those it writes; "-" is a standard stream, no file.
std::vector<NamedFile> named_files(const Options& o) {
    std::vector<NamedFile> files = {{"the ELF", o.elf, false}};
    if (!o.input.empty() && o.input != "-") files.push_back({"--input", o.input, false});
    if (!o.trace.empty() && o.trace != "-") files.push_back({"--trace", o.trace, true});
    const std::pair<const char*, const std::string*> views[] = {
        {"--vcd", &o.views.vcd}, {"--coverage", &o.views.coverage}, {"--profile", &o.views.profile}};
    for (const auto& [option, path] : views)
        if (!path->empty()) files.push_back({option, *path, true});
    return files;
}

// What CLI11 cannot check. "" if all is well.
std::string check_options(Options& o) {
    if (std::string wrong = check_gdb(o); !wrong.empty()) return wrong;
    return same_file_clash(named_files(o));
}

// Returns the exit status when the program must end right away (help, version, bad options).
std::optional<int> parse_options(int argc, char** argv, Options& o) {
    CLI::App app(DESCRIPTION, "efr32sim");
    app.set_help_flag("-h,--help", "Display this help and exit");
    app.set_version_flag("--version", VERSION, "Output version information and exit");
    CLI::Option* until_idle = add_console_options(app, o);
    add_board_options(app, o);
    add_gdb_options(app, o, until_idle);
    add_view_options(app, o.views);
    app.footer(FOOTER);
    app.formatter(std::make_shared<HelpFormatter>());
    try {
        std::vector<std::string> args = prepare_arguments(argc, argv);
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return OK;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", VERSION);
        return OK;
    } catch (const CLI::ParseError& e) {
        // CLI11 checks what is missing or in conflict before what it does not
        // know; a word it does not know may be what displaced the rest ("-V").
        const std::string what = app.remaining_size() != 0 && dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr
                                     ? CLI::ExtrasError(app.get_name(), app.remaining()).what()
                                     : e.what();
        std::fprintf(stderr, "efr32sim: %s%s\n", one_line(what).c_str(), TRY_HELP);
        return BAD_INPUT;
    }
    if (const std::string wrong = check_options(o); !wrong.empty()) {
        std::fprintf(stderr, "efr32sim: %s%s\n", printable(wrong).c_str(), TRY_HELP);
        return BAD_INPUT;
    }
    return std::nullopt;
}

Mode pick_mode(const Options& o) {
    if (o.pty) return Mode::Pty;
    if (!o.input.empty() || o.until_idle || ::isatty(STDIN_FILENO) == 0) return Mode::Script;
    return Mode::Terminal;
}

BoardOptions board_options(const Options& o) {
    BoardOptions b;
    b.lfxo_fitted = !o.no_lfxo;
    b.lfxo_ready_reads = o.lfxo_reads;
    b.track_ram_writes = false;  // nothing here asks what RAM was written
    return b;
}

struct RunLimits {
    uint64_t budget = 0;  // 0: none
    bool until_idle = false;
    const TraceOutput* trace = nullptr;  // a write to it that fails ends the run
    int output_fd = -1;  // the console's output, if a pipe's reader may leave it
};

// While the console runs, a signal stops the board at its next block, however
// long the slice of instructions it was given.
std::atomic<Simulator*> g_running{nullptr};
void interrupt_running() {
    if (Simulator* sim = g_running.load()) sim->interrupt();
}

class StopOnSignal {
public:
    explicit StopOnSignal(Simulator& sim) {
        g_running = &sim;
        SignalWatch::set_on_signal(interrupt_running);
    }
    ~StopOnSignal() {
        SignalWatch::set_on_signal(nullptr);
        g_running = nullptr;
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
};

// Blocks until a signal (status 0), or until the reader of the console's
// output goes away (status 1), which no write would find out while the
// firmware waits for input that never comes.
int wait_for_signal(int output_fd, const Log& log) {
    for (;;) {
        pollfd p[2] = {{SignalWatch::fd(), POLLIN, 0}, {output_fd, 0, 0}};  // a negative fd is skipped
        ::poll(p, 2, -1);
        if (SignalWatch::caught() != 0) return OK;
        if ((p[1].revents & (POLLERR | POLLNVAL)) != 0) {
            log.line("standard output: closed by its reader while the firmware waits for input");
            return HOST_ERROR;
        }
    }
}

// How many instructions the next run may take, or nothing once the budget
// is spent (said here).
std::optional<uint64_t> next_chunk(const Simulator& sim, const RunLimits& limits, uint64_t start, const Log& log) {
    if (limits.budget == 0) return CHUNK;
    const uint64_t used = sim.instructions() - start;
    if (used < limits.budget) return std::min(CHUNK, limits.budget - used);
    log.line("the budget of " + std::to_string(limits.budget) + " instructions is spent at " +
             sim.describe(sim.reg(Reg::PC)) + "; the firmware was still running");
    return std::nullopt;
}

// After a run, the host's reasons to stop: the bridge or the trace failed, a
// signal, the person at the terminal quit. The exit status, or nothing to go on.
std::optional<int> host_stop(HostBridge& bridge, const RunLimits& limits, const Log& log) {
    bridge.flush();
    if (!bridge.failure().empty()) {
        log.line(bridge.failure());
        return HOST_ERROR;
    }
    if (limits.trace != nullptr && !limits.trace->failure().empty()) return HOST_ERROR;  // said at the end
    if (SignalWatch::caught() != 0 || bridge.quit_requested()) return OK;
    return std::nullopt;
}

// What a run's end means for the console: the exit status, or nothing to go on.
std::optional<int> console_status(RunEnd end, const RunLimits& limits, const Log& log) {
    switch (end) {
        case RunEnd::Budget:
        case RunEnd::Condition:
        case RunEnd::Interrupted: return std::nullopt;
        case RunEnd::WaitingForInput:
            if (limits.until_idle) return OK;
            // The input is used up; the board runs on, as a real one would, until stopped.
            if (::isatty(STDERR_FILENO) != 0)
                log.line("the input has ended and the firmware waits for more; stop with Ctrl-C, "
                         "or use --until-idle next time");
            return wait_for_signal(limits.output_fd, log);
        case RunEnd::Trapped:
        case RunEnd::Lockup:
        case RunEnd::Stuck: return FIRMWARE_ENDED;  // the simulator has said why
        case RunEnd::Returned:
        case RunEnd::Breakpoint: break;
    }
    log.line(std::string("the run ended unexpectedly: ") + run_end_name(end));
    return HOST_ERROR;
}

// Runs the board with its console on the bridge until the firmware, the
// person at the terminal, a signal or the limits end it; returns the exit status.
int run_console(Simulator& sim, HostBridge& bridge, const RunLimits& limits, const Log& log) {
    bridge.attach(sim);
    const StopOnSignal stop_on_signal(sim);
    if (SignalWatch::caught() != 0) return OK;  // before the hook was there
    const uint64_t start = sim.instructions();
    for (;;) {
        const std::optional<uint64_t> chunk = next_chunk(sim, limits, start, log);
        if (!chunk) return BUDGET_SPENT;
        const RunEnd end = sim.run(*chunk);
        if (const auto status = host_stop(bridge, limits, log)) return *status;
        if (const auto status = console_status(end, limits, log)) return *status;
    }
}

std::unique_ptr<HostBridge> make_bridge(Mode mode, const Options& o) {
    std::unique_ptr<HostBridge> bridge;
    switch (mode) {
        case Mode::Terminal: bridge = std::make_unique<TerminalBridge>(); break;
        case Mode::Pty: {
            auto pty = std::make_unique<PtyBridge>();
            // Under GDB the debugger holds the board instead.
            const std::string where = "USART0 on " + pty->path() + " (picocom -b 115200 " + pty->path() + ")" +
                                      (o.gdb.empty() ? "; the board is held at reset until a terminal opens it" : "") +
                                      "\n";
            [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, where.data(), where.size());
            bridge = std::move(pty);
            break;
        }
        case Mode::Script: bridge = std::make_unique<ScriptBridge>(o.input.empty() ? "-" : o.input); break;
    }
    bridge->set_line_rate(o.line_rate);
    return bridge;
}

// Serves GDB with the console on the bridge until GDB kills the session or
// leaves (with --gdb-exit), the person at the terminal quits, or a signal.
int run_gdb(Simulator& sim, GdbServer& server, HostBridge& bridge, const Log& log) {
    bridge.attach(sim);
    server.set_console(bridge, bridge.input_fd(), [&bridge] { bridge.flush(); },
                       [&bridge] { return bridge.quit_requested() || !bridge.failure().empty(); });
    server.set_log([&log](const std::string& line) { log.line(line); });
    server.serve();
    bridge.flush();
    if (!bridge.failure().empty()) {
        log.line(bridge.failure());
        return HOST_ERROR;
    }
    return OK;
}

std::unique_ptr<GdbServer> start_gdb(Simulator& sim, const Options& o, const Log& log) {
    auto gdb = std::make_unique<GdbServer>(sim, GdbOptions{o.gdb_listen, o.gdb_port, o.gdb_exit, !o.gdb_run});
    try {
        gdb->listen();
    } catch (const GdbListenError& e) {
        log.line(std::string(e.what()) + " (choose another port with --gdb=PORT, or --gdb=0 for any free one)");
        return nullptr;
    }
    log.line("GDB server on " + gdb->endpoint() + " (gdb-multiarch -ex 'target remote " + gdb->endpoint() + "' " +
             o.elf + ")");
    return gdb;
}

std::string stats_line(const Simulator& sim) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%llu instructions, %llu cycles (%.3f s of board time), %llu bytes sent",
                  static_cast<unsigned long long>(sim.instructions()), static_cast<unsigned long long>(sim.cycles()),
                  static_cast<double>(sim.cycles()) / HFRCO_HZ, static_cast<unsigned long long>(sim.sent_total()));
    return buf;
}

// The views the options ask for, their notes said; nullptr where one cannot be made (said).
std::unique_ptr<views::Views> open_views(Simulator& sim, const Options& o, const Log& log) {
    std::unique_ptr<views::Views> views;
    try {
        views = std::make_unique<views::Views>(sim, o.elf, o.views);
    } catch (const std::runtime_error& e) {
        log.line(e.what());
        return nullptr;
    }
    for (const std::string& note : views->notes()) log.line(note);
    return views;
}

// The trace the options ask for, attached; false where its file cannot be opened (said).
bool open_trace(std::optional<TraceOutput>& trace, Simulator& sim, const Options& o, Log& log) {
    if (o.trace.empty()) return true;
    trace.emplace(o.trace);
    if (!trace->open_error().empty()) {
        log.line(trace->open_error());
        return false;
    }
    trace->attach(sim, [&log] {
        if (log.bridge() != nullptr) log.bridge()->flush();
    });
    return true;
}

// Ends the trace and writes the views and the statistics; a failure turns
// a status of OK into HOST_ERROR.
int write_outputs(const Simulator& sim, std::optional<TraceOutput>& trace, views::Views& views, const Options& o,
                  const Log& log, int status) {
    if (trace && !trace->finish()) {
        log.line(trace->failure());
        status = status == OK ? HOST_ERROR : status;
    }
    for (const std::string& failure : views.write("efr32sim " + o.elf)) {
        log.line(failure);
        status = status == OK ? HOST_ERROR : status;
    }
    if (o.stats) log.line(stats_line(sim));
    return status;
}

int run(const Options& o, Log& log) {
    SignalWatch::install();
    Simulator sim(board_options(o));
    sim.keep_sent(false);  // every byte goes to the bridge as it is sent
    sim.diagnostics().set_listener([&log](const Diagnostic& d) { log.line(d.text()); });
    sim.load(o.elf);
    const std::unique_ptr<views::Views> views = open_views(sim, o, log);
    if (!views) return BAD_INPUT;
    std::optional<TraceOutput> trace;
    if (!open_trace(trace, sim, o, log)) return BAD_INPUT;

    std::unique_ptr<GdbServer> gdb;
    if (!o.gdb.empty() && !(gdb = start_gdb(sim, o, log))) return BAD_INPUT;

    const Mode mode = pick_mode(o);
    std::unique_ptr<HostBridge> bridge = make_bridge(mode, o);
    LogThrough through(log, *bridge);
    if (mode == Mode::Terminal) log.line("USART0 on this terminal at 115200 baud; Ctrl-] quits");

    const RunLimits limits{o.budget, o.until_idle, trace ? &*trace : nullptr,
                           mode == Mode::Script ? STDOUT_FILENO : -1};
    const bool peer = gdb || mode != Mode::Pty || static_cast<PtyBridge&>(*bridge).wait_for_peer();
    int status = !peer  ? OK
                 : gdb ? run_gdb(sim, *gdb, *bridge, log)
                       : run_console(sim, *bridge, limits, log);
    sim.finish();
    return write_outputs(sim, trace, *views, o, log, status);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const auto status = parse_options(argc, argv, o)) return *status;
    Log log;
    try {
        return run(o, log);
    } catch (const LoadError& e) {
        log.line(e.what());
        return BAD_INPUT;
    } catch (const InputError& e) {
        log.line(e.what());
        return BAD_INPUT;
    } catch (const std::exception& e) {
        log.line(e.what());
        return HOST_ERROR;
    } catch (...) {
        log.line("stopped by an unexpected error");
        return HOST_ERROR;
    }
}
