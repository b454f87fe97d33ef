#include "efr32sim/board/simulator.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <stdexcept>

#include "efr32sim/board/memory_map.hpp"

namespace efr32 {
namespace {

constexpr uint32_t LR_AT_RESET = 0xFFFFFFFF;  // the Cortex-M4's reset value: no return address

// Sets a variable for one scope, and back however the scope ends (a run may throw).
template <class T>
class ScopedValue {
public:
    ScopedValue(T& var, T during, T after) : var_(var), after_(after) { var_ = during; }
    ~ScopedValue() { var_ = after_; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& var_;
    T after_;
};

// Why nothing answers at `address`.
std::string unmapped(uint32_t address) {
    if (const auto t = bit_band_target(address))
        return " (the bit-band alias of bit " + std::to_string(t->bit) + " of " + hex32(t->address) +
               ", where nothing is mapped)";
    return " (nothing is mapped there)";
}

}  // namespace

const char* run_end_name(RunEnd e) {
    switch (e) {
        case RunEnd::WaitingForInput: return "waiting for input";
        case RunEnd::Condition: return "condition met";
        case RunEnd::Returned: return "returned";
        case RunEnd::Budget: return "instruction budget spent";
        case RunEnd::Trapped: return "trapped";
        case RunEnd::Stuck: return "stuck";
        case RunEnd::Interrupted: return "interrupted";
        case RunEnd::Breakpoint: return "breakpoint";
        case RunEnd::Lockup: return "lockup";
    }
    return "?";
}

Simulator::Simulator(BoardOptions options)
    : cpu_(chip::DEVICE_INTERRUPTS, chip::PRIORITY_BITS),
      clock_(&cpu_),
      ctx_{clock_, diagnostics_, {&cpu_},
           [this](uint32_t a) { return image_.symbolize(a); }, {},
           [this](RunEnd h) {
               halt_ = h;
               cpu_.request_stop();
           },
           {this, [](void* s, uint64_t until) { return static_cast<Simulator*>(s)->pass_idle_time(until); }},
           [this](unsigned irq, bool high) {
               cpu_.exceptions().set_line(irq, high);
               cpu_.exceptions_changed();
           },
           [this] { schedule_next_event(); }},
      cmu_(ctx_),
      gpio_(cmu_),
      usart_(ctx_, cmu_, gpio_, line_),
      bus_(ctx_) {
    ctx_.polling = {bus_.repeats_flag(), &stepping_};  // once the bus is there
    cpu_.map_flash(FLASH_BASE, FLASH_SIZE);
    cpu_.map_ram(RAM_BASE, RAM_SIZE);
    const std::initializer_list<Peripheral*> peripherals = {&emu_, &cmu_, &gpio_, &usart_};
    for (Peripheral* d : peripherals) cpu_.map_mmio(d->base(), d->size(), bus_.attach(*d));
    // Every region mapped makes Unicorn's look-up of each device access longer:
    // the aliases and the core's own blocks, which much firmware never uses,
    // cost nothing until it does. They come last on the bus for the same reason.
    cpu_.map_mmio_on_first_use(bit_band_alias(RAM_BASE), 32 * RAM_SIZE, bit_band_);
    for (const Peripheral* d : peripherals)
        cpu_.map_mmio_on_first_use(bit_band_alias(d->base()), 32 * d->size(), bit_band_);
    for (Peripheral* d : std::initializer_list<Peripheral*>{&scs_, &dwt_})
        cpu_.map_mmio_on_first_use(d->base(), d->size(), bus_.attach(*d));
    scs_.systick().on_first_enable([this] { add_event_source(scs_.systick()); });
    cmu_.set_lfxo_fitted(options.lfxo_fitted);
    cmu_.set_lfxo_ready_after(options.lfxo_ready_reads);
    usart_.set_instant_line(options.instant_line);
    bus_.set_tracing(options.trace);
    cpu_.track_ram_writes(options.track_ram_writes);
    route_output();
}

Simulator::~Simulator() = default;

void Simulator::load(const std::string& elf_path) { load(ElfImage::load(elf_path)); }

void Simulator::load(ElfImage image) {
    // Erased flash reads as ones.
    std::vector<uint8_t> erased(FLASH_SIZE, 0xFF);
    cpu_.write_code(FLASH_BASE, erased.data(), FLASH_SIZE);
    for (const Segment& s : image.segments())
        if (!s.bytes.empty()) cpu_.write_code(s.address, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    image_ = std::move(image);
    reset();
}

void Simulator::reset() {
    cpu_.reset_counters();
    clock_.reset();
    line_.restamp(0);
    system_reset();
    cpu_.clear_ram_writes();
}

void Simulator::system_reset() {
    for (Peripheral* d : bus_.devices()) d->reset();
    bus_.forget_last_access();
    halt_.reset();
    asleep_.reset();
    pace_.reset();
    trap_ = {};
    inject_ = Inject::None;
    cpu_.exceptions().reset();
    uint32_t vectors[2] = {0, 0};
    cpu_.read_memory(FLASH_BASE, vectors, sizeof vectors);
    reset_registers(vectors[0]);
    cpu_.set_reg(Reg::PC, vectors[1] & ~1u);
    cpu_.reset_lowest_sp(vectors[0]);
    if ((vectors[1] & 1) == 0) {
        trap_.trapped = true;
        trap_.text = "reset vector (word 1) " + hex32(vectors[1]) +
                     " is not a Thumb address (bit 0 clear): the core locks up at reset";
        diagnostics_.report({.finding = Finding::Lockup, .pc = vectors[1], .detail = trap_.text});
    }
}

// Where the core's reset puts them; the FP registers, which reset leaves
// unknown, at 0 as on a fresh board, so that every run from reset is the same.
void Simulator::reset_registers(uint32_t initial_sp) {
    // CONTROL first: thread mode on the main stack, privileged, no FP context.
    cpu_.set_reg(Reg::CONTROL, 0);
    for (Reg r : {Reg::PRIMASK, Reg::BASEPRI, Reg::FAULTMASK, Reg::PSP, Reg::FPSCR}) cpu_.set_reg(r, 0);
    for (unsigned i = 0; i <= 12; ++i) cpu_.set_reg(static_cast<Reg>(i), 0);
    for (unsigned i = 0; i < 32; ++i) cpu_.set_reg(s_reg(i), 0);
    cpu_.set_reg(Reg::XPSR, 1u << 24);  // Thumb, thread mode
    cpu_.set_reg(Reg::MSP, initial_sp);
    cpu_.set_reg(Reg::LR, LR_AT_RESET);
    cpu_.exceptions().reset();
}

void Simulator::type(std::string_view bytes) { line_.type(bytes, false, clock_.now()); }

void Simulator::type_at_line_rate(std::string_view bytes) { line_.type(bytes, true, clock_.now()); }

void Simulator::set_output(std::function<void(uint8_t)> sink) {
    output_ = std::move(sink);
    sink_ = output_ ? ByteSink{&output_, [](void* f, uint8_t b) { (*static_cast<std::function<void(uint8_t)>*>(f))(b); }}
                    : ByteSink{};
    sink_throws_nothing_ = false;
    route_output();
}

void Simulator::set_output_sink(ByteSink sink) {
    output_ = nullptr;
    sink_ = sink;
    sink_throws_nothing_ = true;
    route_output();
}

// A sent byte goes from the line straight to a sink that throws nothing
// while no count of sent bytes is awaited: nothing else is to be done with it.
void Simulator::route_output() {
    if (sent_target_ == UINT64_MAX && (!sink_ || sink_throws_nothing_))
        line_.set_output(sink_);
    else
        line_.set_output({this, [](void* s, uint8_t b) { static_cast<Simulator*>(s)->on_transmit(b); }});
}

void Simulator::await_sent(uint64_t total) {
    sent_target_ = total;
    route_output();
}

void Simulator::on_transmit(uint8_t byte) {
    // A sink that throws ends the run once the USART has sent the byte.
    try {
        if (sink_) sink_(byte);
    } catch (...) {
        cpu_.hold_error(std::current_exception());
    }
    if (line_.sent_total() >= sent_target_) {
        await_sent(UINT64_MAX);
        condition_met_ = true;
        cpu_.request_stop();
    }
}

RunEnd Simulator::run_until_sent(uint64_t total_bytes, uint64_t budget) {
    if (line_.sent_total() >= total_bytes) return RunEnd::Condition;
    struct Awaited {
        Simulator& sim;
        ~Awaited() { sim.await_sent(UINT64_MAX); }
    } awaited{*this};
    await_sent(total_bytes);
    return run(budget);
}

RunEnd Simulator::run(uint64_t budget) {
    const uint64_t now = cpu_.instructions();
    const uint64_t limit = budget > UINT64_MAX - now ? UINT64_MAX : now + budget;
    // Kept across the faults taken below: a stop asked for before a fault is
    // honoured at the first block after the exception entry.
    halt_.reset();
    condition_met_ = false;
    look_at_host_ = false;
    line_.poll_host(clock_.now());
    for (;;) {
        if (trap_.trapped) return trap_.exception == 0 && trap_.halt_pc == 0 ? RunEnd::Lockup : RunEnd::Trapped;
        // A core that went to sleep in the last run sleeps on.
        if (asleep_) {
            if (const std::optional<RunEnd> end = sleep(*asleep_, budget)) return *end;
        }
        if (!take_injected()) return RunEnd::Lockup;
        schedule_next_event();
        const RunResult r = cpu_.run(limit);
        std::optional<RunEnd> end;
        switch (r.stop) {
            case Stop::Requested:
                if (scs_.take_reset_request()) {
                    system_reset();
                    continue;
                }
                if (condition_met_) return RunEnd::Condition;
                end = after_request();
                break;
            case Stop::Budget: return RunEnd::Budget;
            case Stop::Breakpoint: return RunEnd::Breakpoint;
            case Stop::Step: return RunEnd::Condition;
            case Stop::SelfLoop:
                if (spins_until_an_event()) {
                    end = sleep(Sleep::Spin, budget);
                    break;
                }
                on_self_loop();
                return RunEnd::Trapped;
            case Stop::Event: advance_devices(); break;
            case Stop::Sleep: end = sleep(Sleep::Wfi, budget); break;
            case Stop::WaitForEvent: end = sleep(Sleep::Wfe, budget); break;
            case Stop::Exception:
                if (!take_pending()) return RunEnd::Lockup;
                break;
            case Stop::Fault:
                if (returned(r.fault)) {
                    // What the routine's last instruction pended is taken before the
                    // return, as the core takes it before its next instruction.
                    if (cpu_.exception_due()) {
                        if (!take_pending()) return RunEnd::Lockup;
                        continue;
                    }
                    // A stop that the routine asked for on its way out is moot once it has returned.
                    if (halt_ || condition_met_) cpu_.cancel_stop();
                    return RunEnd::Returned;
                }
                if (halts_for_debugger(r.fault)) return RunEnd::Breakpoint;
                if (!take_fault(r.fault)) return RunEnd::Lockup;
                break;
        }
        if (end) return *end;
    }
}

// A pass ended on request: to look at the host, to wait for input, or for a
// device's or the host's own reason.
std::optional<RunEnd> Simulator::after_request() {
    if (std::exchange(look_at_host_, false)) {
        line_.poll_host(clock_.now());
        if (!halt_) return std::nullopt;
    }
    if (halt_ == RunEnd::WaitingForInput) return wait_for_input();
    return halt_.value_or(RunEnd::Interrupted);
}

// The firmware polls for input and nothing is due: the host types, or the run ends.
std::optional<RunEnd> Simulator::wait_for_input() {
    halt_.reset();
    line_.poll_host(clock_.now());
    if (!line_.empty()) return std::nullopt;
    if (!line_.host_live()) return RunEnd::WaitingForInput;
    if (line_.wait_host(clock_.now())) return std::nullopt;
    return line_.host_live() ? RunEnd::Interrupted : RunEnd::WaitingForInput;
}

// The calculator's case, at every poll of a frame's end: only time to pass.
inline bool Simulator::pass_idle_time(uint64_t until) {
    if (until != EventSource::NEVER && event_sources_.empty() && !cpu_.exceptions().anything_pending() &&
        !line_.empty()) [[likely]] {
        clock_.skip_to(until);
        return true;
    }
    return pass_idle_time_fully(until);
}

bool Simulator::pass_idle_time_fully(uint64_t until) {
    uint64_t t = until;
    if (!event_sources_.empty() || cpu_.exceptions().anything_pending()) [[unlikely]] {
        // An exception about to be taken changes what the firmware does next.
        if (cpu_.exception_due()) return false;
        for (const EventSource* s : event_sources_) t = std::min(t, s->next_event());
    }
    if (t == EventSource::NEVER) {
        halt_ = RunEnd::WaitingForInput;
        cpu_.request_stop();
        return false;
    }
    clock_.skip_to(t);
    for (EventSource* s : event_sources_) s->advance_to(t);
    if (line_.empty() && line_.host_live() && line_.host_due()) {
        look_at_host_ = true;
        cpu_.request_stop();
    }
    return t == until;
}

// While an interrupt may come of it, the core stops at a device's next event
// (a timer's expiry) for the loop to bring it about. USART0 counts only while
// one of its interrupts is enabled in the NVIC: it brings itself up to date
// whenever the firmware touches it, which a polling firmware always does.
void Simulator::schedule_next_event() {
    uint64_t t = EventSource::NEVER;
    for (const EventSource* s : event_sources_) t = std::min(t, s->next_event());
    const ExceptionModel& m = cpu_.exceptions();
    if (m.enabled(exception::FIRST_IRQ + chip::IRQ_USART0_RX) || m.enabled(exception::FIRST_IRQ + chip::IRQ_USART0_TX))
        t = std::min(t, usart_.next_event());
    if (t == EventSource::NEVER) return cpu_.set_event_at(UINT64_MAX);
    // Cycles are instructions plus the time that passed while the core waited.
    const uint64_t skipped = clock_.skipped();
    cpu_.set_event_at(t > skipped ? t - skipped : 0);
}

uint64_t Simulator::next_event() const {
    uint64_t t = usart_.next_event();
    for (const EventSource* s : event_sources_) t = std::min(t, s->next_event());
    return t;
}

void Simulator::advance_devices() {
    const uint64_t now = clock_.now();
    usart_.advance_to(now);
    for (EventSource* s : event_sources_) s->advance_to(now);
}

bool Simulator::interrupt_enabled() const {
    const ExceptionModel& m = cpu_.exceptions();
    for (unsigned n = exception::FIRST_IRQ; n < m.count(); ++n)
        if (m.enabled(n)) return true;
    return false;
}

// wfi wakes on an exception that would preempt were PRIMASK clear (taken at
// once unless PRIMASK is set); wfe also on the event register, which it clears.
// A spinning core wakes only on what it takes.
bool Simulator::wakes(Sleep kind) const {
    const ExceptionModel& m = cpu_.exceptions();
    if (kind == Sleep::Wfe && m.event_register) return true;
    if (!m.anything_pending()) return false;
    PriorityMasks unmasked = cpu_.masks();
    if (kind != Sleep::Spin) unmasked.primask = false;
    return m.to_take(unmasked).has_value();
}

// A branch to itself in thread mode, interrupts unmasked, with a device event
// due: the firmware waits for an interrupt, as in wfi, and time passes.
bool Simulator::spins_until_an_event() const {
    return cpu_.active_exception() == 0 && (cpu_.reg(Reg::PRIMASK) & 1) == 0 && next_event() != EventSource::NEVER;
}

// The core sleeps: time passes to the next event until something wakes it,
// in step with the wall clock while a host may type; the host is waited on
// when nothing is due; a sleep that nothing can end is reported.
// A sleep through events that never wake the core (a timer with its
// interrupt off) ends once `budget` cycles have passed.
std::optional<RunEnd> Simulator::sleep(Sleep kind, uint64_t budget) {
    const bool for_event = kind == Sleep::Wfe;
    const uint64_t start = clock_.now();
    const uint64_t limit = budget > UINT64_MAX - start ? UINT64_MAX : start + budget;
    asleep_ = kind;
    advance_devices();  // what was typed since the core last looked
    for (;;) {
        if (wakes(kind)) {
            if (for_event) cpu_.exceptions().event_register = false;
            asleep_.reset();
            cpu_.exceptions_changed();
            return std::nullopt;
        }
        const uint64_t t = next_event();
        const bool input_wakes = interrupt_enabled() || (for_event && (cpu_.exceptions().scr & ExceptionModel::SCR_SEVONPEND) != 0);
        if (line_.host_live() && (t != EventSource::NEVER || input_wakes)) {
            if (t != EventSource::NEVER)
                pace_to(t);
            else
                line_.wait_host(clock_.now());
            // A signal or the person at the terminal ends the run.
            if (cpu_.stop_requested()) {
                cpu_.cancel_stop();
                return RunEnd::Interrupted;
            }
            advance_devices();
            continue;
        }
        if (t != EventSource::NEVER) {
            if (t > limit) {
                clock_.skip_to(limit);
                return RunEnd::Budget;
            }
            clock_.skip_to(t);
            advance_devices();
            continue;
        }
        if (input_wakes) return RunEnd::WaitingForInput;
        if (kind == Sleep::Spin) {
            // Nothing due can end the spin: the trap it is without a timer.
            asleep_.reset();
            on_self_loop();
            return RunEnd::Trapped;
        }
        on_sleep(kind);
        return RunEnd::Stuck;
    }
}

// Waits on the host until the wall time that `cycle` stands for, and lets
// virtual time get there, unless the host typed first.
void Simulator::pace_to(uint64_t cycle) {
    using namespace std::chrono;
    const auto wall_of = [this](uint64_t c) {
        return pace_->second + duration_cast<nanoseconds>(duration<double>(static_cast<double>(c - pace_->first) / HFRCO_HZ));
    };
    const auto wall = steady_clock::now();
    const uint64_t now = clock_.now();
    // Time spent running, or a wait long past, moves the anchor: the board
    // keeps pace from here on and does not race to catch up.
    if (!pace_ || pace_->first > now || wall - wall_of(now) > milliseconds(50)) pace_.emplace(now, wall);
    const auto deadline = wall_of(cycle);
    if (line_.wait_host_until(now, deadline)) return;
    if (!line_.host_live() || steady_clock::now() >= deadline) clock_.skip_to(cycle);
}

bool Simulator::returned(const Fault& f) {
    if (f.kind != FaultKind::FetchUnmapped || f.address != CALL_RETURN) return false;
    cpu_.set_reg(Reg::PC, CALL_RETURN);
    return true;
}

// With halting debug, as a probe enables it, bkpt stops the core before it
// executes; a continue executes it again, so the debugger moves PC past it.
bool Simulator::halts_for_debugger(const Fault& f) {
    if (!debugger_attached_ || f.kind != FaultKind::Breakpoint) return false;
    cpu_.set_reg(Reg::PC, f.pc);
    return true;
}

void Simulator::on_sleep(Sleep kind) {
    // Nothing can raise an interrupt or an event: nothing but a debugger can ever wake the core.
    const uint32_t pc = cpu_.reg(Reg::PC);
    if (kind == Sleep::OnExit) {
        diagnostics_.report_once(
            {.finding = Finding::Sleep, .cycle = clock_.now(), .pc = pc, .symbol = symbolize(pc), .detail = "sleeponexit"});
        return;
    }
    const bool for_event = kind == Sleep::Wfe;
    const uint16_t op = for_event ? 0x8002 : 0x8003;
    uint16_t wide[2] = {0, 0};
    cpu_.read_memory(pc - 4, wide, sizeof wide);
    const uint32_t at = wide[0] == 0xF3AF && wide[1] == op ? pc - 4 : pc - 2;  // the wide form, or the narrow one
    diagnostics_.report_once({.finding = Finding::Sleep, .cycle = clock_.now(), .pc = at, .symbol = symbolize(at),
                              .detail = for_event ? "wfe" : "wfi"});
}

void Simulator::sleep_on_exit() {
    if (cpu_.active_exception() == 0 && (cpu_.exceptions().scr & ExceptionModel::SCR_SLEEPONEXIT) != 0)
        asleep_ = Sleep::OnExit;
}

bool Simulator::take_injected() {
    if (inject_ == Inject::None) return true;
    const Inject what = inject_;
    inject_ = Inject::None;
    if (what == Inject::Nmi) {
        nmi_injected_ = true;
        return report(cpu_.raise(exception::NMI, 0), FaultKind::None, 0, "");
    }
    return report(cpu_.raise(exception::BUSFAULT, fault_status::IMPRECISERR), FaultKind::ReadUnmapped, 0,
                  "bus fault (injected)");
}

bool Simulator::take_pending() { return report(cpu_.take_pending(), FaultKind::None, 0, ""); }

RunEnd Simulator::step() {
    asleep_.reset();  // a debugger's step moves the core on
    // A pending injected fault is taken first, as the chip takes a pending
    // exception: the step ends on the handler's first instruction.
    if (inject_ != Inject::None) return take_injected() ? RunEnd::Condition : RunEnd::Lockup;
    halt_.reset();
    const RunResult r = [&] {
        const ScopedValue<bool> stepping(stepping_, true, false);
        return cpu_.step();
    }();
    halt_.reset();
    if (scs_.take_reset_request()) {
        // The step's instruction asked for a system reset: the step ends at the reset vector.
        cpu_.cancel_stop();
        system_reset();
        return RunEnd::Condition;
    }
    switch (r.stop) {
        case Stop::Breakpoint: return RunEnd::Breakpoint;
        case Stop::Fault:
            if (returned(r.fault)) return RunEnd::Returned;
            if (halts_for_debugger(r.fault)) return RunEnd::Breakpoint;
            return take_fault(r.fault) ? RunEnd::Condition : RunEnd::Lockup;
        case Stop::Exception: return take_pending() ? RunEnd::Condition : RunEnd::Lockup;
        default: return RunEnd::Condition;
    }
}

bool Simulator::take_fault(const Fault& f) {
    if (f.kind == FaultKind::ExceptionReturn) {
        const bool ok = report(cpu_.exception_return(f.address, f.pc), f.kind, 0, "");
        if (ok) sleep_on_exit();
        return ok;
    }
    std::string what = fault_name(f.kind);
    switch (f.kind) {
        case FaultKind::ReadUnmapped:
        case FaultKind::WriteUnmapped:
        case FaultKind::FlashWrite:
            what = "bus fault: " + std::to_string(8 * f.size) + "-bit " +
                   (f.kind == FaultKind::ReadUnmapped ? "read of " : "write to ") + hex32(f.address) +
                   (f.kind == FaultKind::FlashWrite ? " (flash is read-only)" : unmapped(f.address));
            break;
        case FaultKind::FetchUnmapped: what = "bus fault: instruction fetch from " + hex32(f.address) + " (nothing is mapped there)"; break;
        default: break;
    }
    return report(cpu_.raise_fault(f), f.kind, f.address, what);
}

// Tells the observers what an exception entry or return came to, and
// reports the faults (and NMIs): the trap that a handler spinning after one
// names, or the lock-up. False when the core locked up.
bool Simulator::report(const ExceptionOutcome& o, FaultKind cause, uint32_t address, std::string what) {
    if (o.returned) {
        const uint32_t to = o.number != 0 ? o.return_address : cpu_.reg(Reg::PC) & ~1u;
        for (Observer* obs : fanout_.observers) obs->exception_returned(clock_.now(), to);
    }
    if (o.number == 0) return true;
    if (!o.fault.empty()) what = o.fault;
    if (o.number == exception::NMI && !o.locked_up) {
        what = nmi_injected_ ? "NMI (injected)" : "NMI (pended through ICSR.NMIPENDSET)";
        nmi_injected_ = false;
    }
    // Interrupts and tail-chained exceptions are the firmware's business; faults, svc and NMIs are said.
    const bool fault = (cause != FaultKind::None && cause != FaultKind::ExceptionReturn) || !o.fault.empty() ||
                       o.number == exception::NMI;
    if (fault || o.locked_up) {
        pending_trap_ = {};
        pending_trap_.exception = o.number;
        pending_trap_.cause = cause;
        pending_trap_.fault_pc = o.return_address;
        pending_trap_.fault_address = address;
        pending_trap_.text = exception_name(o.number) + " at " + describe(o.return_address) + (what.empty() ? "" : ": " + what);
        diagnostics_.report(fault_report(Finding::Exception, o.return_address, pending_trap_.text));
    }
    if (o.locked_up) {
        trap_ = pending_trap_;
        trap_.trapped = true;
        trap_.halt_pc = 0;
        trap_.exception = 0;
        trap_.text = pending_trap_.text + "; the core locks up: " + o.why;
        diagnostics_.report(fault_report(Finding::Lockup, o.return_address, trap_.text));
        return false;
    }
    for (Observer* obs : fanout_.observers) obs->exception_entered(clock_.now(), o.number, o.return_address);
    return true;
}

void Simulator::on_self_loop() {
    const uint32_t pc = cpu_.reg(Reg::PC);
    const unsigned active = cpu_.active_exception();
    if (active != 0 && pending_trap_.exception == active) {
        trap_ = pending_trap_;
        trap_.text = pending_trap_.text + "; core halted in " + (symbolize(pc).empty() ? hex32(pc) : symbolize(pc));
    } else {
        trap_ = {};
        trap_.exception = active;
        // An interrupt with no handler of its own spins in a default one: say whose.
        const std::string in = active != 0 ? " in the " + exception_name(active) + " handler" : "";
        trap_.text = "core halted at " + describe(pc) + in + " (a branch to itself)";
    }
    trap_.trapped = true;
    trap_.halt_pc = pc;
    diagnostics_.report(fault_report(Finding::Trap, pc, trap_.text));
}

void Simulator::start_call(std::string_view symbol, std::initializer_list<uint32_t> args) {
    const auto address = image_.address_of(symbol);
    if (!address) throw std::runtime_error("call(): the image has no symbol " + std::string(symbol));
    if (args.size() > 4) throw std::runtime_error("call(): at most four arguments go in registers");
    bus_.forget_last_access();  // a new call does not continue the last one's polling
    asleep_.reset();
    const Reg regs[4] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3};
    size_t i = 0;
    for (uint32_t a : args) cpu_.set_reg(regs[i++], a);
    cpu_.set_reg(Reg::LR, CALL_RETURN | 1);
    cpu_.set_reg(Reg::XPSR, 1u << 24);
    cpu_.set_reg(Reg::PC, *address);
}

uint32_t Simulator::call(std::string_view symbol, std::initializer_list<uint32_t> args, uint64_t budget) {
    start_call(symbol, args);
    const RunEnd e = run(budget);
    if (e != RunEnd::Returned)
        throw std::runtime_error("call(" + std::string(symbol) + ") did not return: " + run_end_name(e) +
                                 (trap_.trapped ? " (" + trap_.text + ")" : std::string()));
    return cpu_.reg(Reg::R0);
}

void Simulator::set_register(std::string_view name, uint32_t value) {
    const auto address = bus_.register_address(name);
    Peripheral* d = address ? bus_.device_at(*address) : nullptr;
    if (d == nullptr || !d->poke(*address - d->base(), value))
        throw std::runtime_error("set_register(): no settable register " + std::string(name));
}

uint32_t Simulator::register_value(std::string_view name) const {
    const auto address = bus_.register_address(name);
    if (!address) throw std::runtime_error("register_value(): no register " + std::string(name));
    const Peripheral* d = bus_.device_at(*address);
    return d->peek(*address - d->base());
}

void Simulator::attach(Observer& observer) {
    if (std::find(fanout_.observers.begin(), fanout_.observers.end(), &observer) == fanout_.observers.end())
        fanout_.observers.push_back(&observer);
    connect_observers();
}

void Simulator::detach(Observer& observer) {
    auto& v = fanout_.observers;
    v.erase(std::remove(v.begin(), v.end(), &observer), v.end());
    connect_observers();
}

// Each report reaches only the observers that want it. One observer that
// never throws hears from the core or the USART directly; the fan-out holds
// what the others throw.
void Simulator::connect_observers() {
    const auto& v = fanout_.observers;
    auto& blocks = fanout_.block_observers;
    auto& usart = fanout_.usart_observers;
    blocks.clear();
    usart.clear();
    std::copy_if(v.begin(), v.end(), std::back_inserter(blocks), [](const Observer* o) { return o->wants_blocks(); });
    std::copy_if(v.begin(), v.end(), std::back_inserter(usart), [](const Observer* o) { return o->wants_usart(); });
    BlockObserver* const block_observer =
        blocks.size() == 1 && blocks.front()->never_throws() ? static_cast<BlockObserver*>(blocks.front()) : &fanout_;
    cpu_.set_block_observer(blocks.empty() ? nullptr : block_observer);
    UsartObserver* const usart_observer =
        usart.size() == 1 && usart.front()->never_throws() ? static_cast<UsartObserver*>(usart.front()) : &fanout_;
    usart_.set_observer(usart.empty() ? nullptr : usart_observer);
    cpu_.unwatch_instructions();
    std::set<uint32_t> watched;
    for (const Observer* o : v)
        for (const uint32_t a : o->watched_instructions()) watched.insert(a);
    for (const uint32_t a : watched) cpu_.watch_instruction(a, fanout_);
}

void Simulator::inject_nmi() { inject_ = Inject::Nmi; }

void Simulator::inject_bus_fault() { inject_ = Inject::BusFault; }

void Simulator::inject_undefined_instruction() {
    const uint16_t udf = 0xDE00;
    cpu_.write_code(cpu_.reg(Reg::PC), &udf, 2);
}

Diagnostic Simulator::fault_report(Finding f, uint32_t pc, const std::string& text) const {
    Diagnostic d{.finding = f, .cycle = clock_.now(), .pc = pc, .symbol = symbolize(pc), .detail = text};
    switch (pending_trap_.cause) {
        case FaultKind::ReadUnmapped:
        case FaultKind::WriteUnmapped:
        case FaultKind::FlashWrite:
        case FaultKind::FetchUnmapped: d.address = pending_trap_.fault_address; break;
        default: break;
    }
    return d;
}

std::string Simulator::describe(uint32_t address) const {
    std::string s = hex32(address);
    if (auto sym = symbolize(address); !sym.empty()) s += " (" + sym + ")";
    return s;
}

}  // namespace efr32
