// The Simulator's bookkeeping for the tests above it: deepest stack, RAM
// writes by range, call() and its errors, reset.
#include <gtest/gtest.h>

#include <utility>

#include "board.hpp"

using namespace efr32;
using efr32::test::Board;
using efr32::test::image_path;

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(Library, LowestSpIsTheDeepestStackUse) {
    Board b("sim_core");
    EXPECT_EQ(b.sim.lowest_sp(), 0x20002000u);
    b.sim.call("deep");
    EXPECT_EQ(b.sim.lowest_sp(), 0x20002000u - 84);  // push of five registers, then 64 bytes
    EXPECT_EQ(b.sim.reg(Reg::SP), 0x20002000u);
    b.sim.reset_lowest_sp();
    b.sim.call("count_loop", {10});
    EXPECT_EQ(b.sim.lowest_sp(), 0x20002000u);
}

TEST(Library, RamWritesAreKeptByteByByte) {
    Board b("sim_dev");
    b.sim.call("wr32", {0x20000100, 0x11111111});
    b.sim.call("wr8", {0x20000205, 0x22});
    EXPECT_EQ(b.sim.ram_written_ranges(), (Ranges{{0x20000100, 0x20000104}, {0x20000205, 0x20000206}}));
    EXPECT_TRUE(b.sim.ram_written(0x20000103, 0x20000104));
    EXPECT_TRUE(b.sim.ram_written(0x20000000, 0x20040000));
    EXPECT_FALSE(b.sim.ram_written(0x20000104, 0x20000205));  // [lo, hi)
    EXPECT_FALSE(b.sim.ram_written(0x200000F0, 0x20000100));

    b.sim.clear_ram_writes();
    EXPECT_TRUE(b.sim.ram_written_ranges().empty());
    b.console();  // push {r4, r5, lr}
    EXPECT_EQ(b.sim.ram_written_ranges(), (Ranges{{0x20002000 - 12, 0x20002000}}));
    b.sim.reset();
    EXPECT_TRUE(b.sim.ram_written_ranges().empty());

    // The exception frame is a RAM write too.
    Board f("sim_core");
    f.sim.start_call("fault_udf");
    ASSERT_EQ(f.sim.run(), RunEnd::Trapped);
    EXPECT_EQ(f.sim.ram_written_ranges(), (Ranges{{0x20002000 - 32, 0x20002000}}));
}

TEST(Library, CallPassesFourArgumentsAndReportsWhatWentWrong) {
    Board b("sim_core");
    EXPECT_EQ(b.sim.call("fault_write", {0x20000010, 0xCAFE}), 0x20000010u);
    uint32_t word = 0;
    b.sim.cpu().read_memory(0x20000010, &word, 4);
    EXPECT_EQ(word, 0xCAFEu);

    EXPECT_THROW(b.sim.call("no_such_routine"), std::runtime_error);
    EXPECT_THROW(b.sim.call("count_loop", {1, 2, 3, 4, 5}), std::runtime_error);
    try {
        b.sim.call("fault_udf");
        ADD_FAILURE() << "call() of a faulting routine returned";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("did not return: trapped (HardFault at"), std::string::npos) << e.what();
    }
    Board l("sim_core");
    EXPECT_THROW(l.sim.call("count_loop", {100'000}, 1000), std::runtime_error);
}

// reset() is a power-on reset: registers from the vector table, counters and
// devices back to their reset state, the trap gone.
TEST(Library, ResetStartsTheBoardAfresh) {
    Board b("sim_dev");
    b.console();
    b.sim.call("put", {'r'});
    b.write("EMU_PWRCFG", 2);
    b.sim.start_call("Default_Handler");
    ASSERT_EQ(b.sim.run(), RunEnd::Trapped);

    b.sim.reset();
    EXPECT_FALSE(b.sim.trap().trapped);
    EXPECT_EQ(b.sim.instructions(), 0u);
    EXPECT_EQ(b.sim.cycles(), 0u);
    EXPECT_EQ(b.sim.reg(Reg::SP), 0x20002000u);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("Reset_Handler"));
    EXPECT_EQ(b.sim.lowest_sp(), 0x20002000u);
    for (const char* r : {"EMU_PWRCFG", "CMU_HFPERCLKEN0", "CMU_HFBUSCLKEN0", "GPIO_PA_MODEL", "USART0_CLKDIV",
                          "USART0_ROUTEPEN"})
        EXPECT_EQ(b.sim.register_value(r), 0u) << r;
    EXPECT_FALSE(b.sim.usart().tx_enabled());
    EXPECT_EQ(b.sim.call("rd32", {0x20000000}), 0u);  // no fault: the core runs again
}

// Keys typed before a reset and not yet taken are typed again from the new time 0,
// not held back until the old clock's time comes round.
TEST(Library, InputTypedBeforeAResetArrivesAfterIt) {
    Board b("sim_dev");
    b.console();
    b.sim.call("idle", {200'000});
    b.sim.type("k");
    b.sim.reset();
    b.console();
    EXPECT_EQ(b.sim.call("get"), uint32_t{'k'});
    EXPECT_LT(b.sim.cycles(), 10 * b.sim.usart().terminal_frame_cycles());
}

// An observer that fails once, at the first event of one kind (or leaves it
// to the output sink).
class FailingObserver : public Observer {
public:
    enum class At { Block, Instruction, Frame, Output };
    FailingObserver(At at, uint32_t watched) : at_(at), watched_(watched) {}
    std::vector<uint32_t> watched_instructions() const override {
        return at_ == At::Instruction ? std::vector<uint32_t>{watched_} : std::vector<uint32_t>{};
    }
    void block_ran(uint32_t, uint32_t, uint32_t) override { fail(At::Block); }
    void instruction_ran(uint32_t) override { fail(At::Instruction); }
    void frame(bool, uint64_t, uint64_t, uint8_t) override { fail(At::Frame); }

private:
    void fail(At at) {
        if (at != at_ || failed_) return;
        failed_ = true;
        throw std::runtime_error("observer failed");
    }
    At at_;
    uint32_t watched_;
    bool failed_ = false;
};

// What an observer or the output sink throws, from inside the core's run or
// a device, reaches the caller of run(); the board goes on from there,
// nothing lost or repeated.
TEST(Library, ObserverErrorsReachTheCallerAndTheBoardGoesOn) {
    Board plain("echo");
    plain.sim.type("abc");
    ASSERT_EQ(plain.sim.run(), RunEnd::WaitingForInput);
    using At = FailingObserver::At;
    for (const auto at : {At::Block, At::Instruction, At::Frame, At::Output}) {
        SCOPED_TRACE(static_cast<int>(at));
        Board b("echo");
        FailingObserver observer(at, b.symbol("put"));
        b.sim.attach(observer);
        bool sink_failed = false;
        if (at == At::Output)
            b.sim.set_output([&](uint8_t) {
                if (!std::exchange(sink_failed, true)) throw std::runtime_error("observer failed");
            });
        b.sim.type("abc");
        try {
            b.sim.run();
            ADD_FAILURE() << "run() returned";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "observer failed");
        }
        EXPECT_EQ(b.sim.run(), RunEnd::WaitingForInput);
        EXPECT_EQ(b.sim.sent(), "Hi\r\nabc");
        EXPECT_EQ(b.sim.instructions(), plain.sim.instructions());
        EXPECT_EQ(b.sim.step(), RunEnd::Condition);
    }
}

// An error at the end of a run leaves the stop that the run came to (the
// core waiting in wfi) for the next run to report.
TEST(Library, ObserverErrorsKeepTheStopTheRunCameTo) {
    Board b("hints");
    FailingObserver observer(FailingObserver::At::Block, 0);
    b.sim.attach(observer);
    b.sim.start_call("sleep");
    EXPECT_THROW(b.sim.run(), std::runtime_error);
    EXPECT_EQ(b.sim.run(), RunEnd::Stuck);
    EXPECT_EQ(b.sim.reg(Reg::PC), b.symbol("sleep_after"));
    EXPECT_EQ(b.sim.instructions(), 2u);
}

// Each observer hears what it asked for and nothing else, whether it is alone
// (and so told directly) or beside others.
class CountingObserver : public Observer {
public:
    CountingObserver(bool blocks, bool usart, bool safe = false) : blocks_(blocks), usart_(usart), safe_(safe) {}
    bool wants_blocks() const override { return blocks_; }
    bool wants_usart() const override { return usart_; }
    bool never_throws() const override { return safe_; }
    void block_ran(uint32_t, uint32_t instructions, uint32_t) override { instructions_ += instructions; }
    void frame(bool, uint64_t, uint64_t, uint8_t) override { ++frames_; }
    void signal(UsartSignal, uint64_t, uint64_t) override { ++signals_; }
    uint64_t instructions_ = 0, frames_ = 0, signals_ = 0;

private:
    bool blocks_, usart_, safe_;
};

TEST(Library, ObserversHearOnlyWhatTheyAskFor) {
    enum class Attached { Blocks, SafeUsart, All };
    for (const Attached attached : {Attached::Blocks, Attached::SafeUsart, Attached::All}) {
        SCOPED_TRACE(static_cast<int>(attached));
        Board b("echo");
        CountingObserver blocks(true, false), usart(false, true, true), both(true, true);
        if (attached != Attached::SafeUsart) b.sim.attach(blocks);
        if (attached != Attached::Blocks) b.sim.attach(usart);
        if (attached == Attached::All) b.sim.attach(both);
        b.sim.type("abc");
        ASSERT_EQ(b.sim.run(), RunEnd::WaitingForInput);
        EXPECT_EQ(blocks.instructions_, attached != Attached::SafeUsart ? b.sim.instructions() : 0u);
        EXPECT_EQ(blocks.frames_ + blocks.signals_, 0u);
        EXPECT_EQ(usart.instructions_, 0u);
        EXPECT_EQ(usart.frames_, attached != Attached::Blocks ? 10u : 0u);  // "Hi\r\n" sent, "abc" typed and echoed
        EXPECT_EQ(both.instructions_, attached == Attached::All ? b.sim.instructions() : 0u);
        if (attached == Attached::All) {
            EXPECT_EQ(both.frames_, usart.frames_);
            EXPECT_EQ(both.signals_, usart.signals_);
        }
    }
}

TEST(Library, ImageThatCannotBeLoadedIsNamed) {
    Simulator sim;
    const std::string missing = image_path("no_such_image");
    try {
        sim.load(missing);
        ADD_FAILURE() << "loaded a missing file";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

}  // namespace
