// Sleep: wfi until an interrupt is pending that would preempt (PRIMASK
// aside), wfe and sev with the event register and SEVONPEND, virtual time
// passing to the event that wakes the core, and a sleep nothing can end.
// The exception entry itself is the core's: these check what is pending,
// that the core woke, and where it went on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board.hpp"

using namespace efr32;
using efr32::test::Board;

namespace {

constexpr unsigned IRQ5 = exception::FIRST_IRQ + 5;
constexpr unsigned RX_IRQ = exception::FIRST_IRQ + chip::IRQ_USART0_RX;
constexpr unsigned TX_IRQ = exception::FIRST_IRQ + chip::IRQ_USART0_TX;

// With PRIMASK set nothing is taken, so the core goes on after the wfi.
TEST(Sleep, WfiWakesOnlyForAnInterruptThatWouldPreemptWithPrimaskAside) {
    struct Case {
        const char* name;
        std::function<void(ExceptionModel&, Simulator&)> set_up;
        RunEnd end;
    };
    const Case cases[] = {
        {"pending and enabled", [](ExceptionModel& m, Simulator&) { m.set_enabled(IRQ5, true), m.set_pending(IRQ5); },
         RunEnd::Returned},
        {"pending, not enabled: nothing can wake it", [](ExceptionModel& m, Simulator&) { m.set_pending(IRQ5); },
         RunEnd::Stuck},
        {"enabled, not pending: input may wake it", [](ExceptionModel& m, Simulator&) { m.set_enabled(IRQ5, true); },
         RunEnd::WaitingForInput},
        {"pending and enabled under BASEPRI",
         [](ExceptionModel& m, Simulator& sim) {
             m.set_enabled(IRQ5, true), m.set_pending(IRQ5), m.set_priority_field(IRQ5, 0x80);
             sim.set_reg(Reg::BASEPRI, 0x40);
         },
         RunEnd::WaitingForInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b("sleep_wfi");
        ExceptionModel& m = b.sim.cpu().exceptions();
        b.sim.start_call("nap");
        b.sim.set_reg(Reg::PRIMASK, 1);
        c.set_up(m, b.sim);
        EXPECT_EQ(b.sim.run(), c.end);
        const uint32_t after = b.symbol("nap_after");
        if (c.end == RunEnd::Returned) {
            EXPECT_EQ(b.sim.reg(Reg::R0), 2u);
            EXPECT_EQ(b.sim.reg(Reg::R1), after);
            EXPECT_EQ(b.sim.instructions(), 5u);
            EXPECT_TRUE(m.pending(IRQ5)) << "woken, not taken";
        } else {
            EXPECT_EQ(b.sim.reg(Reg::PC), after);
            EXPECT_EQ(b.sim.instructions(), 2u);
            EXPECT_EQ(b.sim.run(), c.end) << "and it sleeps on";
            EXPECT_EQ(b.sim.instructions(), 2u);
        }
        const Diagnostic* sleep = b.sim.diagnostics().find(Finding::Sleep);
        EXPECT_EQ(sleep != nullptr, c.end == RunEnd::Stuck) << b.diagnostics();
        if (sleep != nullptr) {
            EXPECT_EQ(sleep->pc, b.symbol("nap") + 2);
            EXPECT_EQ(sleep->detail, "wfi");
        }
    }
}

// A timer of the board's: due every `period` cycles, it pends IRQ5 at its
// `fire`th expiry (never with 0), as a device would through its line.
class Ticker final : public EventSource {
public:
    Ticker(ExceptionModel& nvic, uint64_t period, unsigned fire) : nvic_(nvic), period_(period), fire_(fire) {}
    uint64_t next_event() const override { return next_; }
    void advance_to(uint64_t now) override {
        while (next_ <= now) {
            next_ += period_;
            if (++expiries == fire_) nvic_.set_line(5, true);
        }
    }
    unsigned expiries = 0;

private:
    ExceptionModel& nvic_;
    uint64_t period_, next_ = period_;
    unsigned fire_;
};

// Registered event sources: a sleeping core lets time pass from one expiry
// to the next until one wakes it, or, woken by none, until the run's budget
// (in cycles, as it executes nothing) is spent.
TEST(Sleep, WfiSleepsThroughTheEventsOfTheBoardsSources) {
    for (const unsigned fire : {3u, 0u}) {
        SCOPED_TRACE(fire);
        Board b("sleep_wfi");
        ExceptionModel& m = b.sim.cpu().exceptions();
        Ticker ticker(m, 1000, fire);
        b.sim.add_event_source(ticker);
        m.set_enabled(IRQ5, true);
        b.sim.start_call("nap");
        b.sim.set_reg(Reg::PRIMASK, 1);
        const RunEnd end = b.sim.run(100'000);
        EXPECT_EQ(b.sim.instructions(), fire != 0 ? 5u : 2u);
        if (fire != 0) {
            EXPECT_EQ(end, RunEnd::Returned);
            EXPECT_EQ(ticker.expiries, fire);
            EXPECT_EQ(b.sim.cycles(), 3000u + 3u);  // woken at the third expiry, then three instructions
        } else {
            EXPECT_EQ(end, RunEnd::Budget);
            EXPECT_EQ(b.sim.cycles(), 2u + 100'000u);
        }
    }
}

// A terminal that never types: it waits until each deadline it is given.
class QuietTerminal final : public HostInput {
public:
    bool poll(std::string&) override { return true; }
    bool wait(std::string&) override { return true; }
    bool wait_until(std::string&, std::chrono::steady_clock::time_point deadline) override {
        deadlines.push_back(deadline);
        std::this_thread::sleep_until(deadline);
        return true;
    }
    std::vector<std::chrono::steady_clock::time_point> deadlines;
};

// With a host that may type, a sleeping board waits for each event's wall
// time (19 000 cycles of the 19 MHz clock are a millisecond); with none it
// runs on in virtual time and waits for nothing.
TEST(Sleep, AtATerminalSleepKeepsPaceWithTheWallClock) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        QuietTerminal host;
        Board b("sleep_wfi");
        ExceptionModel& m = b.sim.cpu().exceptions();
        Ticker ticker(m, 19'000, 3);
        b.sim.add_event_source(ticker);
        if (terminal) b.sim.set_host_input(&host);
        m.set_enabled(IRQ5, true);
        b.sim.start_call("nap");
        b.sim.set_reg(Reg::PRIMASK, 1);
        ASSERT_EQ(b.sim.run(), RunEnd::Returned);
        EXPECT_EQ(b.sim.cycles(), 3u * 19'000u + 3u);
        ASSERT_EQ(host.deadlines.size(), terminal ? 3u : 0u);
        for (size_t i = 1; i < host.deadlines.size(); ++i)
            EXPECT_EQ(host.deadlines[i] - host.deadlines[i - 1], std::chrono::milliseconds(1));
    }
}

// The frame on the line is the next event: virtual time passes to its end,
// TXC raises USART0_TX, and the core wakes without executing meanwhile.
TEST(Sleep, WfiSleepsThroughVirtualTimeToTheFrameThatWakesIt) {
    Board b("sleep_wfi");
    b.sim.cpu().exceptions().set_enabled(TX_IRQ, true);
    b.sim.start_call("send_and_sleep", {'A'});
    b.sim.set_reg(Reg::PRIMASK, 1);
    ASSERT_EQ(b.sim.run(), RunEnd::Returned);
    EXPECT_EQ(b.sim.reg(Reg::R0) & Usart::IF_TXC, Usart::IF_TXC);
    EXPECT_EQ(b.sim.sent(), "A");
    // The frame's time passed asleep, not in instructions.
    EXPECT_GE(b.sim.cycles() - b.sim.instructions(), b.sim.usart().frame_cycles() - 4);
    EXPECT_TRUE(b.sim.cpu().exceptions().pending(TX_IRQ));
}

// An echo that sleeps between bytes: the run ends waiting for input while
// the core sleeps, and a key typed wakes it a frame later.
TEST(Sleep, EchoSleepsBetweenBytesAndEachKeyWakesIt) {
    Board b("sleep_wfi");
    b.sim.cpu().exceptions().set_enabled(RX_IRQ, true);
    ASSERT_EQ(b.sim.run(), RunEnd::WaitingForInput);
    const uint64_t asleep = b.sim.instructions();
    EXPECT_EQ(b.sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(b.sim.instructions(), asleep) << "a sleeping core executes nothing";
    b.sim.type("hi");
    EXPECT_EQ(b.sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(b.sim.sent(), "hi");
    EXPECT_LT(b.sim.instructions() - asleep, 30u);
    EXPECT_TRUE(b.sim.diagnostics().all().empty()) << b.diagnostics();
}

// sev sets the event register, a wfe clears it and goes on; a wfe without
// it sleeps, here for ever.
TEST(Sleep, WfeGoesOnOnceForEachSevAndSleepsOtherwise) {
    Board b("sleep_wfe");
    b.sim.start_call("sev_wfe_wfe");
    EXPECT_EQ(b.sim.run(), RunEnd::Stuck);
    EXPECT_EQ(b.sim.reg(Reg::R0), 2u);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("wfe_second_after"));
    EXPECT_EQ(b.sim.instructions(), 5u);
    EXPECT_FALSE(b.sim.cpu().exceptions().event_register);
    const Diagnostic* sleep = b.found(Finding::Sleep);
    ASSERT_NE(sleep, nullptr) << b.diagnostics();
    EXPECT_EQ(sleep->pc, b.symbol("wfe_second_after") - 2);
    EXPECT_EQ(sleep->detail, "wfe");
    EXPECT_EQ(sleep->text(), "the core sleeps in wfe for ever at " + b.sim.describe(b.symbol("wfe_second_after") - 2) +
                                 ": nothing on this board raises an event to wake it");

    Board pending("sleep_wfe");
    pending.sim.cpu().exceptions().event_register = true;  // an event before the wfe
    EXPECT_EQ(pending.sim.call("wfe_once"), 2u);
    EXPECT_FALSE(pending.sim.cpu().exceptions().event_register);
}

// With SCR.SEVONPEND an interrupt that becomes pending is an event, enabled
// or not: the receive line wakes a wfe. Without it, nothing can.
TEST(Sleep, SevonpendMakesAPendingInterruptAnEvent) {
    for (const bool sevonpend : {true, false}) {
        SCOPED_TRACE(sevonpend);
        Board b("sleep_wfe");
        if (sevonpend) b.sim.cpu().exceptions().scr |= ExceptionModel::SCR_SEVONPEND;
        b.sim.start_call("console_wfe");
        if (!sevonpend) {
            EXPECT_EQ(b.sim.run(), RunEnd::Stuck);
            continue;
        }
        ASSERT_EQ(b.sim.run(), RunEnd::WaitingForInput);
        EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("console_wfe_after"));
        b.sim.type("k");
        ASSERT_EQ(b.sim.run(), RunEnd::Returned);
        EXPECT_EQ(b.sim.reg(Reg::R0), uint32_t{'k'});
        EXPECT_FALSE(b.sim.cpu().exceptions().event_register) << "the wfe that woke took the event";
        EXPECT_FALSE(b.sim.cpu().exceptions().enabled(RX_IRQ));
    }
}

// SCR.SLEEPONEXIT: the return from the SVCall handler to thread mode sleeps,
// at the instruction after the svc, until an interrupt wakes the core.
TEST(Sleep, SleeponexitSleepsOnTheReturnToThreadMode) {
    struct Case {
        const char* name;
        bool sleeponexit;
        RunEnd end;
    };
    const Case cases[] = {
        {"SLEEPONEXIT clear: the return goes on", false, RunEnd::Returned},
        {"SLEEPONEXIT, nothing to wake it", true, RunEnd::Stuck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b("sleep_exit");
        ExceptionModel& m = b.sim.cpu().exceptions();
        if (c.sleeponexit) m.scr |= ExceptionModel::SCR_SLEEPONEXIT;
        b.sim.start_call("svc_call");
        ASSERT_EQ(b.sim.run(), c.end);
        if (c.end == RunEnd::Stuck) {
            EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("svc_call_after"));
            EXPECT_EQ(b.sim.reg(Reg::R0), 1u);
            const Diagnostic* sleep = b.found(Finding::Sleep);
            ASSERT_NE(sleep, nullptr) << b.diagnostics();
            EXPECT_EQ(sleep->pc, b.symbol("svc_call_after"));
            EXPECT_EQ(sleep->detail, "sleeponexit");
            // What a test pends wakes it; PRIMASK keeps it from being taken.
            b.sim.set_reg(Reg::PRIMASK, 1);
            m.set_enabled(IRQ5, true);
            m.set_pending(IRQ5);
            EXPECT_EQ(b.sim.run(), RunEnd::Returned);
        }
        EXPECT_EQ(b.sim.reg(Reg::R0), 2u);
    }
}

}  // namespace
