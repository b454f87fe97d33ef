// The session: requests from the connection, parsed, go to the target, and
// its answers go back; between GDB's continue and the next stop the core runs
// in slices, with a look at the connection after each.
#include "efr32sim/gdb/gdb_server.hpp"

#include <algorithm>
#include <variant>

#include "connection.hpp"
#include "console_watch.hpp"
#include "efr32sim/board/debugger.hpp"
#include "monitor.hpp"
#include "request.hpp"
#include "rsp.hpp"
#include "target.hpp"
#include "target_description.hpp"

namespace efr32 {
namespace {

using End = GdbServer::End;
using Event = rsp::Decoder::Event;

// Instructions between looks at GDB's socket while the firmware computes:
// a few milliseconds, so that an interrupt is felt at once.
constexpr uint64_t SLICE = 4'000'000;

// A piece of an XML document for qXfer: "m" when more follows, "l" for the last.
std::string xfer_piece(const std::string& document, uint32_t offset, uint32_t length) {
    if (offset >= document.size()) return "l";
    length = std::min<uint32_t>(length, rsp::MAX_REPLY_DATA);
    const std::string piece = document.substr(offset, length);
    return (offset + piece.size() < document.size() ? "m" : "l") + piece;
}

}  // namespace

class GdbServer::Impl {
public:
    Impl(Simulator& sim, GdbOptions options)
        : board_(sim), target_(board_), options_(std::move(options)), connection_(options_.address, options_.port, log_) {}
    ~Impl() {
        if (watch_) board_.set_console(console_);
    }

    void listen() { connection_.listen(); }
    uint16_t port() const { return connection_.port(); }
    std::string endpoint() const { return connection_.endpoint(); }
    void set_console(HostInput& console, int fd, std::function<void()> flush, std::function<bool()> done) {
        console_ = &console;
        watch_ = std::make_unique<ConsoleWatch>(
            console, fd, std::move(flush), [this](std::string_view keys) { board_.type(keys); }, std::move(done));
        connection_.set_console(watch_.get());
        board_.set_console(watch_.get());
    }
    void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    End serve();

private:
    void say(const std::string& line) const {
        if (log_) log_(line);
    }
    void flush_console() const {
        if (watch_) watch_->flush();
    }
    std::optional<End> ended_from_outside();
    std::optional<End> run_detached();
    std::optional<End> after_session(End why);
    End session();
    void take(const Event& event);
    void forward_diagnostics();

    // One handler per kind of request.
    void on(const rsp::Answer& a) { connection_.send(a.reply); }
    void on(const rsp::Malformed&) { connection_.send("E01"); }
    void on(const rsp::StopReason&) { connection_.send(target_.stop_reply()); }
    void on(const rsp::Supported& s);
    void on(const rsp::NoAckMode&);
    void on(const rsp::ReadRegisters&);
    void on(const rsp::WriteRegisters& r) { reply_ok(target_.set_registers(r.values)); }
    void on(const rsp::ReadRegister& r);
    void on(const rsp::WriteRegister& r) { reply_ok(target_.set_reg(r.number, r.words)); }
    void on(const rsp::ReadMemory& r);
    void on(const rsp::WriteMemory& w) { reply_ok(target_.write_memory(w.address, w.bytes)); }
    void on(const rsp::Resume& r);
    void on(const rsp::Breakpoint& b) { reply_ok(target_.set_point(b)); }
    void on(const rsp::FlashErase& e) { reply_ok(target_.erase_flash(e.address, e.length)); }
    void on(const rsp::FlashWrite& w) { reply_ok(target_.write_flash(w.address, w.bytes)); }
    void on(const rsp::FlashDone&);
    void on(const rsp::ReadDocument& r);
    void on(const rsp::Monitor& m);
    void on(const rsp::Detach&);
    void on(const rsp::Kill& k);
    void reply_ok(bool ok) { connection_.send(ok ? "OK" : "E01"); }

    // Each gives the stop reply, or "" when the session ended instead.
    std::string run_until_stop();
    std::string step_once();
    std::string wait_for_interrupt() { return connection_.interrupted(-1) ? Target::interrupt_stop() : ""; }

    Debugger board_;
    Target target_;
    GdbOptions options_;
    std::function<void(const std::string&)> log_;
    Connection connection_;

    HostInput* console_ = nullptr;
    std::unique_ptr<ConsoleWatch> watch_;
    size_t diagnostics_forwarded_ = 0;
};

End GdbServer::Impl::serve() {
    if (!connection_.listening()) listen();
    // Held at reset until the first GDB comes, unless asked to run meanwhile.
    if (const auto end = options_.hold_at_reset ? connection_.wait_for_gdb(false) : run_detached()) return *end;
    for (;;) {
        const End why = session();
        connection_.close();
        target_.forget_points();
        if (const auto end = after_session(why)) return *end;
    }
}

// Whether the simulator ends with the session; nullopt once another GDB attached.
std::optional<End> GdbServer::Impl::after_session(End why) {
    switch (why) {
        case End::Killed: say("GDB killed the session"); return why;
        case End::Signal:
        case End::ConsoleDone: return why;
        case End::Detached: break;
    }
    if (options_.exit_on_detach) {
        say("GDB detached; ending as --gdb-exit asks");
        return End::Detached;
    }
    say("GDB detached; the firmware runs on (attach again on " + endpoint() + ")");
    // A new GDB stops the firmware where it is.
    return run_detached();
}

// Runs the firmware with its console live until a GDB connects (nullopt) or
// the session must end.
std::optional<End> GdbServer::Impl::run_detached() {
    connection_.wake_console_on_connect();
    for (;;) {
        RunEnd e = RunEnd::Trapped;
        if (!board_.trap().trapped) e = board_.run_free(SLICE);
        flush_console();
        if (const auto end = connection_.outside_end()) return end;
        const bool idle = e == RunEnd::WaitingForInput || e == RunEnd::Stuck || e == RunEnd::Trapped ||
                          e == RunEnd::Lockup;
        const auto end = connection_.wait_for_gdb(!idle);
        if (!end) return std::nullopt;  // a GDB attached
        if (*end != End::Detached) return end;
    }
}

End GdbServer::Impl::session() {
    say("GDB attached from " + connection_.peer());
    // What came before GDB was on stderr already.
    diagnostics_forwarded_ = board_.diagnostics().all().size();
    target_.attached();
    while (!connection_.ended())
        if (const auto event = connection_.next_event()) take(*event);
    return *connection_.ended();
}

void GdbServer::Impl::take(const Event& event) {
    switch (event.kind) {
        case Event::Kind::Packet:
            connection_.acknowledge(true);
            std::visit([this](const auto& request) { on(request); }, rsp::parse(event.payload));
            break;
        case Event::Kind::Malformed: connection_.acknowledge(false); break;
        case Event::Kind::Interrupt:  // the core is stopped already: its stop reply is on the way
        case Event::Kind::Ack:
        case Event::Kind::Nak: break;
    }
}

// Every diagnostic the board gave since the last look, on GDB's console: under
// make debug GDB's terminal is the only one, so each line shows there once.
void GdbServer::Impl::forward_diagnostics() {
    const auto& all = board_.diagnostics().all();
    if (diagnostics_forwarded_ > all.size()) diagnostics_forwarded_ = 0;  // cleared meanwhile
    std::string text;
    for (; diagnostics_forwarded_ < all.size(); ++diagnostics_forwarded_)
        text += "efr32sim: " + all[diagnostics_forwarded_].text + "\n";
    if (!text.empty()) connection_.send_console_text(text);
}

void GdbServer::Impl::on(const rsp::Supported& s) {
    target_.gdb_supports(s);
    // vContSupported: GDB steps with vCont;s instead of a breakpoint on the next instruction.
    connection_.send("PacketSize=" + rsp::hex_number(rsp::MAX_PAYLOAD) +
                     ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+");
}

void GdbServer::Impl::on(const rsp::NoAckMode&) {
    connection_.send("OK");  // still acknowledged; nothing is from now on
    connection_.stop_acknowledging();
}

void GdbServer::Impl::on(const rsp::ReadRegisters&) {
    std::string out;
    for (const uint32_t v : target_.registers()) out += rsp::hex_le32(v);
    connection_.send(out);
}

void GdbServer::Impl::on(const rsp::ReadRegister& r) {
    const auto words = target_.reg(r.number);
    if (!words) return connection_.send("E01");
    std::string out;
    for (const uint32_t v : *words) out += rsp::hex_le32(v);
    connection_.send(out);
}

// What can be read is the answer; nothing at all, an error.
void GdbServer::Impl::on(const rsp::ReadMemory& r) {
    const auto bytes = target_.read_memory(r.address, std::min<uint32_t>(r.length, rsp::MAX_REPLY_DATA));
    connection_.send(bytes ? rsp::hex(*bytes) : "E01");
}

// GDB's load through the memory map: erase whole pages, write, done.
void GdbServer::Impl::on(const rsp::FlashDone&) {
    target_.flash_done();
    connection_.send("OK");
}

void GdbServer::Impl::on(const rsp::ReadDocument& r) {
    const std::string& xml = r.document == rsp::Document::Target ? target_xml() : memory_map_xml();
    connection_.send(xfer_piece(xml, r.offset, r.length));
}

void GdbServer::Impl::on(const rsp::Monitor& m) {
    const std::string text = run_monitor(target_, m.command);
    forward_diagnostics();
    connection_.send_console_text(text);
    connection_.send("OK");
}

void GdbServer::Impl::on(const rsp::Detach&) {
    connection_.send("OK");
    connection_.end(End::Detached);
}

void GdbServer::Impl::on(const rsp::Kill& k) {
    if (k.reply) connection_.send("OK");
    connection_.end(End::Killed);
}

void GdbServer::Impl::on(const rsp::Resume& r) {
    target_.resume_at(r.pc);
    std::string reply = r.step ? step_once() : run_until_stop();
    if (connection_.ended()) return;
    forward_diagnostics();
    target_.stopped(std::move(reply));
    connection_.send(target_.stop_reply());
}

std::string GdbServer::Impl::step_once() {
    const RunEnd e = board_.step();
    flush_console();
    if (e == RunEnd::Breakpoint) return target_.breakpoint_stop();
    if (e == RunEnd::Lockup) return target_.trap_stop();
    return Target::step_stop();
}

std::optional<End> GdbServer::Impl::ended_from_outside() {
    const auto why = connection_.outside_end();
    if (why) connection_.end(*why);
    return why;
}

std::string GdbServer::Impl::run_until_stop() {
    const bool trapped_before = board_.trap().trapped;
    for (;;) {
        const RunEnd e = board_.run(SLICE);
        flush_console();
        if (ended_from_outside()) return {};
        switch (e) {
            case RunEnd::Breakpoint: return target_.breakpoint_stop();
            case RunEnd::Trapped:
            case RunEnd::Lockup:
                // A core that spins in its trap already has nothing to run until GDB interrupts it.
                return trapped_before ? wait_for_interrupt() : target_.trap_stop();
            case RunEnd::WaitingForInput:
            case RunEnd::Stuck: return wait_for_interrupt();  // nothing will come: wait for GDB alone, without spinning
            case RunEnd::Budget:
            case RunEnd::Condition:
            case RunEnd::Returned:
            case RunEnd::Interrupted: break;  // a look at GDB, then on
        }
        forward_diagnostics();
        if (connection_.interrupted(0)) return Target::interrupt_stop();
        if (connection_.ended()) return {};
    }
}

GdbServer::GdbServer(Simulator& sim, GdbOptions options) : impl_(std::make_unique<Impl>(sim, std::move(options))) {}
GdbServer::~GdbServer() = default;
void GdbServer::listen() { impl_->listen(); }
uint16_t GdbServer::port() const { return impl_->port(); }
std::string GdbServer::endpoint() const { return impl_->endpoint(); }
void GdbServer::set_console(HostInput& console, int fd, std::function<void()> flush, std::function<bool()> done) {
    impl_->set_console(console, fd, std::move(flush), std::move(done));
}
void GdbServer::set_log(std::function<void(const std::string&)> log) { impl_->set_log(std::move(log)); }
GdbServer::End GdbServer::serve() { return impl_->serve(); }

}  // namespace efr32
