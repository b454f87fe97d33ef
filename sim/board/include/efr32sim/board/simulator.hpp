// The board: an EFR32MG12P core with flash, RAM, EMU, CMU, GPIO and USART0,
// running one firmware image. This is the library that the command line,
// the debugger and the tests drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efr32sim/board/bit_band.hpp"
#include "efr32sim/board/bus.hpp"
#include "efr32sim/board/clock.hpp"
#include "efr32sim/board/cmu.hpp"
#include "efr32sim/core/cpu.hpp"
#include "efr32sim/board/diagnostics.hpp"
#include "efr32sim/board/dwt.hpp"
#include "efr32sim/board/elf_image.hpp"
#include "efr32sim/board/emu.hpp"
#include "efr32sim/board/gpio.hpp"
#include "efr32sim/board/run_end.hpp"
#include "efr32sim/board/observer.hpp"
#include "efr32sim/board/scs.hpp"
#include "efr32sim/board/serial_line.hpp"
#include "efr32sim/board/usart.hpp"

namespace efr32 {

struct BoardOptions {
    bool lfxo_fitted = true;
    unsigned lfxo_ready_reads = 1;  // reads of CMU_STATUS after the enable until LFXORDY
    bool instant_line = false;      // the line takes and gives bytes at once (TXBL always 1)
    bool trace = false;             // keep the access trace in memory
    // Record RAM writes and the deepest SP (ram_written, lowest_sp): the tests
    // and the soak ask for it; a plain run is faster without.
    bool track_ram_writes = true;
};


struct TrapState {
    bool trapped = false;
    unsigned exception = 0;      // 2 NMI, 3 HardFault, ...; 0 for a trap in thread mode
    FaultKind cause = FaultKind::None;
    uint32_t fault_pc = 0;       // where the exception was raised
    uint32_t fault_address = 0;  // data address of a bus fault
    uint32_t halt_pc = 0;        // where the core spins
    std::string text;            // the diagnostic line
};

class Simulator {
public:
    static constexpr uint64_t DEFAULT_BUDGET = 200'000'000;
    static constexpr uint32_t CALL_RETURN = 0x1FFFF000;  // unmapped, executable region: returning there ends call()

    explicit Simulator(BoardOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Loads the image into flash and RAM and resets the board. Throws LoadError.
    void load(const std::string& elf_path);
    void load(ElfImage image);
    const ElfImage& image() const { return image_; }
    // Another image's symbols for diagnostics, memory untouched (a debugger
    // loaded other code through its own file); an empty image names none.
    void set_symbols(ElfImage image) { image_ = std::move(image); }

    // Power-on reset: SP from word 0 and PC from word 1 of the image, every device to its reset state.
    void reset();
    // The reset AIRCR.SYSRESETREQ asks for: the core and every device as at
    // power-on, but RAM, virtual time and the counts go on.
    void system_reset();

    // The terminal types; paced so that nothing is lost, or at full line speed.
    void type(std::string_view bytes);
    void type_at_line_rate(std::string_view bytes);

    // Runs the firmware; virtual time passes to the next event while it polls
    // or sleeps, and the host is waited on only when nothing else is due.
    RunEnd run(uint64_t budget = DEFAULT_BUDGET);
    // A device with things due in virtual time (a timer): the run loop lets
    // time pass to its next_event() and advances it there. It stays
    // registered for the board's life.
    void add_event_source(EventSource& source) { event_sources_.push_back(&source); }
    // Ends the run under way, or the next one, at its next block with
    // RunEnd::Interrupted. Async-signal-safe, for a host's signal handler.
    void interrupt() { cpu_.request_stop(); }
    // Executes exactly one instruction, for debuggers: Condition when it ran
    // (a fault it raised is taken, so the step ends in the handler), Breakpoint
    // when a watchpoint stopped it before it ran. Devices see no polling in a
    // step: a wait loop stepped through waits for nothing but time.
    RunEnd step();
    RunEnd run_until_sent(uint64_t total_bytes, uint64_t budget = DEFAULT_BUDGET);
    // The run is over: reports what the capped reports left out (the bytes lost
    // to overflows, in all). Each call reports the totals so far.
    void finish() const { usart_.report_totals(); }

    // Calls a routine of the image by its ELF symbol (AAPCS: r0-r3) and returns r0.
    // Throws std::runtime_error if the symbol is missing or the routine does not return.
    uint32_t call(std::string_view symbol, std::initializer_list<uint32_t> args = {}, uint64_t budget = DEFAULT_BUDGET);
    // The same in two halves, for routines that wait: start, then run() until Returned.
    void start_call(std::string_view symbol, std::initializer_list<uint32_t> args = {});

    // Bytes that left USART0 for the terminal.
    const std::string& sent() const { return line_.sent(); }
    std::string take_sent() { return line_.take_sent(); }
    uint64_t sent_total() const { return line_.sent_total(); }
    // Off: sent() stays empty and only sent_total() counts (a console that streams every byte).
    void keep_sent(bool on) { line_.keep_sent(on); }
    // Also hand each sent byte to a host sink (terminal, pty, stdout).
    void set_output(std::function<void(uint8_t)> sink);
    // The same through a plain call (a host bridge, for every byte), to a
    // sink that throws nothing; replaces the one above.
    void set_output_sink(ByteSink sink);
    void set_host_input(HostInput* host) { line_.set_host(host); }

    void set_tracing(bool on) { bus_.set_tracing(on); }
    const std::vector<TraceEntry>& trace() const { return bus_.trace(); }
    void clear_trace() { bus_.clear_trace(); }
    void set_trace_sink(std::function<void(const TraceEntry&)> sink) { bus_.set_trace_sink(std::move(sink)); }
    void set_trace_sink(Bus::TraceSink sink, void* context) { bus_.set_trace_sink(sink, context); }

    // With BoardOptions::track_ram_writes only.
    uint32_t lowest_sp() const { return cpu_.lowest_sp(); }
    void reset_lowest_sp() { cpu_.reset_lowest_sp(cpu_.reg(Reg::SP)); }
    bool ram_written(uint32_t lo, uint32_t hi) const { return cpu_.ram_written(lo, hi); }
    std::vector<std::pair<uint32_t, uint32_t>> ram_written_ranges() const { return cpu_.ram_written_ranges(); }
    void clear_ram_writes() { cpu_.clear_ram_writes(); }

    uint64_t cycles() const { return clock_.now(); }                // virtual time since reset
    uint64_t instructions() const { return cpu_.instructions(); }   // executed since reset
    const TrapState& trap() const { return trap_; }
    // Lets the core run again after a trap or lockup (a debugger moved the PC away).
    void clear_trap() { trap_ = {}; }
    Diagnostics& diagnostics() { return diagnostics_; }
    const Diagnostics& diagnostics() const { return diagnostics_; }

    // Device registers by their chip names ("CMU_HFPERCLKEN0"), without side effects.
    void set_register(std::string_view name, uint32_t value);
    uint32_t register_value(std::string_view name) const;
    void hold_txbl(unsigned reads) { usart_.hold_txbl(reads); }
    void lfxo_ready_after(unsigned reads) { cmu_.set_lfxo_ready_after(reads); }
    void set_lfxo_fitted(bool fitted) { cmu_.set_lfxo_fitted(fitted); }
    void set_instant_line(bool instant) { usart_.set_instant_line(instant); }

    // Faults on request, taken before the next instruction.
    void inject_nmi();
    void inject_bus_fault();
    // The next instruction becomes an undefined one (0xDE00, udf).
    void inject_undefined_instruction();

    // While a debugger drives the board, bkpt stops the run (RunEnd::Breakpoint,
    // PC at the bkpt) for it; without one it is a HardFault, as on a board.
    void set_debugger_attached(bool attached) { debugger_attached_ = attached; }

    uint32_t reg(Reg r) const { return cpu_.reg(r); }
    void set_reg(Reg r, uint32_t v) { cpu_.set_reg(r, v); }
    std::string symbolize(uint32_t address) const { return image_.symbolize(address); }
    // "0x000001F4 (ReadInt)"
    std::string describe(uint32_t address) const;

    // Observers see every block, exception and USART frame from now on, until detached.
    void attach(Observer& observer);
    void detach(Observer& observer);

    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    Bus& bus() { return bus_; }
    Usart& usart() { return usart_; }
    Cmu& cmu() { return cmu_; }
    Scs& scs() { return scs_; }
    const std::vector<EventSource*>& event_sources() const { return event_sources_; }
    SerialLine& line() { return line_; }

private:
    void reset_registers(uint32_t initial_sp);
    // A fault, lock-up or trap at this PC; the fault's address where it has one.
    Diagnostic fault_report(Finding f, uint32_t pc, const std::string& text) const;
    bool take_fault(const Fault& f);
    bool take_injected();  // false: the core locked up
    bool take_pending();   // false: the core locked up
    bool report(const ExceptionOutcome& o, FaultKind cause, uint32_t address, std::string what);
    void on_self_loop();
    bool halts_for_debugger(const Fault& f);
    // How the core went to sleep: wfi, wfe, returning to thread mode under
    // SCR.SLEEPONEXIT, or spinning in a branch to itself in thread mode while
    // a timer has something due (a firmware that waits for its interrupts).
    enum class Sleep { Wfi, Wfe, OnExit, Spin };
    void on_sleep(Sleep kind);
    // An exception return has left the last active handler: with SCR.SLEEPONEXIT
    // the core sleeps in thread mode, as in wfi, until an interrupt wakes it.
    void sleep_on_exit();
    // What the loop does between the passes of a run: none, the run goes on.
    std::optional<RunEnd> after_request();
    std::optional<RunEnd> wait_for_input();
    std::optional<RunEnd> sleep(Sleep kind, uint64_t budget);
    bool wakes(Sleep kind) const;
    bool spins_until_an_event() const;
    void pace_to(uint64_t cycle);
    // The firmware polls a device with nothing to change what it reads before `until`.
    bool pass_idle_time(uint64_t until);
    bool pass_idle_time_fully(uint64_t until);
    // The earliest event of any device, and every device brought up to now.
    uint64_t next_event() const;
    void schedule_next_event();
    void advance_devices();
    bool interrupt_enabled() const;
    // A fetch from CALL_RETURN: the routine start_call() began has returned.
    bool returned(const Fault& f);
    void on_transmit(uint8_t byte);

    // Hands what the core and the USART report to every attached observer.
    // What an observer throws waits for the end of the run (Cpu::hold_error),
    // so that the device that reported finishes what it was doing and the
    // other observers hear of it too.
    class Fanout final : public BlockObserver, public UsartObserver, public InstructionObserver {
    public:
        explicit Fanout(Cpu& cpu) : cpu_(cpu) {}
        std::vector<Observer*> observers;
        std::vector<Observer*> block_observers;  // those that want blocks
        std::vector<Observer*> usart_observers;  // those that want the USART's reports
        void block_ran(uint32_t address, uint32_t instructions, uint32_t next) override {
            each(block_observers, [&](Observer& o) { o.block_ran(address, instructions, next); });
        }
        void instruction_ran(uint32_t address) override {
            each(observers, [&](Observer& o) { o.instruction_ran(address); });
        }
        void frame(bool transmit, uint64_t start, uint64_t cycles, uint8_t byte) override {
            each(usart_observers, [&](Observer& o) { o.frame(transmit, start, cycles, byte); });
        }
        void signal(UsartSignal which, uint64_t at, uint64_t value) override {
            each(usart_observers, [&](Observer& o) { o.signal(which, at, value); });
        }

    private:
        template <class F>
        void each(const std::vector<Observer*>& v, F&& tell) {
            for (Observer* o : v) {
                try {
                    tell(*o);
                } catch (...) {
                    cpu_.hold_error(std::current_exception());
                }
            }
        }
        Cpu& cpu_;
    };
    void connect_observers();

    Diagnostics diagnostics_;
    Cpu cpu_;
    Fanout fanout_{cpu_};
    Clock clock_;
    DeviceContext ctx_;
    SerialLine line_;
    Cmu cmu_;
    Gpio gpio_;
    Emu emu_;
    Usart usart_;
    Dwt dwt_{ctx_};
    Scs scs_{ctx_, cpu_, dwt_};
    Bus bus_;
    BitBand bit_band_{cpu_, bus_};
    ElfImage image_;

    std::optional<RunEnd> halt_;  // what a device asked for when it ended the run
    std::vector<EventSource*> event_sources_;  // beside USART0, which the loop asks itself
    bool look_at_host_ = false;   // a pass ended to take what the host has typed
    std::optional<Sleep> asleep_;  // the core sleeps, and how it went to sleep
    // Virtual time against the wall clock while a sleeping board waits on the
    // host: a cycle and the instant it stands for.
    std::optional<std::pair<uint64_t, std::chrono::steady_clock::time_point>> pace_;
    uint64_t sent_target_ = UINT64_MAX;  // run_until_sent()'s count, or UINT64_MAX
    bool sink_throws_nothing_ = false;
    void route_output();
    void await_sent(uint64_t total);
    bool condition_met_ = false;
    TrapState trap_;
    TrapState pending_trap_;
    enum class Inject { None, Nmi, BusFault } inject_ = Inject::None;
    bool nmi_injected_ = false;  // the NMI entered next came from inject_nmi()
    std::function<void(uint8_t)> output_;
    ByteSink sink_;  // each sent byte's way out: output_, or a bridge's
    bool stepping_ = false;
    bool debugger_attached_ = false;
};

}  // namespace efr32
