// The user images run on the simulated board: each to its `done`, its
// results read from RAM and checked as QEMU's are, and the console image
// driven through USART0 as a terminal would.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "checks.hpp"
#include "efr32sim/board/simulator.hpp"

namespace {

using namespace user_image;
using efr32::RunEnd;
using efr32::Simulator;

std::string user_image_path(const char* name) { return std::string(USER_IMAGES_DIR) + "/" + name + ".elf"; }

class UserImage {
public:
    explicit UserImage(const char* name)
    {
        sim.load(user_image_path(name));
        sim.reset();
    }

    uint32_t symbol(std::string_view name) const
    {
        const auto a = sim.image().address_of(name);
        if (!a) throw std::runtime_error("the image has no symbol " + std::string(name));
        return *a;
    }

    template <class Result>
    Result results() const
    {
        Result r;
        if (!sim.cpu().read_memory(symbol("results"), &r, sizeof r)) throw std::runtime_error("results unreadable");
        return r;
    }

    // Runs to `done`, the thread-mode branch to itself every image ends in;
    // anywhere else, the run's end is the test's failure.
    template <class Result>
    Result run_to_done()
    {
        const RunEnd end = sim.run(20'000'000);
        const auto& trap = sim.trap();
        if (end != RunEnd::Trapped || trap.exception != 0 || trap.halt_pc != symbol("done")) {
            throw std::runtime_error(std::string("the image did not reach done: ") + efr32::run_end_name(end) +
                                     ", " + trap.text);
        }
        uint32_t unhandled = 0;
        sim.cpu().read_memory(symbol("unhandled_exception"), &unhandled, 4);
        EXPECT_EQ(unhandled, 0u) << "an exception reached Default_Handler";
        return results<Result>();
    }

    Simulator sim;
};

// Runs the image to its end and checks its results as the QEMU tests do.
template <class Result>
void check_image(const char* name, void (*check)(const Result&))
{
    UserImage image(name);
    check(image.run_to_done<Result>());
}

TEST(UserImages, TwoTasksOnPspSwitchByPendSV) { check_image<TasksResult>("tasks", user_checks::expect_tasks); }

TEST(UserImages, EachFaultIsCaughtRecordedClearedAndSteppedOver)
{
    check_image<FaultsResult>("faults", user_checks::expect_faults);
}

// A fault in C++ code is named as the source names the function.
TEST(UserImages, FaultsNameTheirFunctionAsTheSourceSpellsIt)
{
    UserImage image("faults");
    image.run_to_done<FaultsResult>();
    const efr32::Diagnostic* d = image.sim.diagnostics().find(efr32::Finding::Exception);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->symbol, "(anonymous namespace)::udf()") << d->text();
}

TEST(UserImages, FpRegistersSurviveAnExceptionThatUsesTheFpuWithLazyStacking)
{
    check_image<FpuResult>("fpu", user_checks::expect_fpu);
}

TEST(UserImages, AVectorTableInRamTakesHandlersReplacedAtRunTime)
{
    check_image<VtorResult>("vtor", user_checks::expect_vtor);
}

TEST(UserImages, SysResetReqKeepsNoinitRam) { check_image<ResetResult>("reset", user_checks::expect_reset); }

// SysTick runs on the core clock, one cycle an instruction: its count in a
// run of the tasks image is the run's cycles over the reload.
TEST(UserImages, SysTickCountsOnTheCoreClock)
{
    UserImage image("tasks");
    const auto r = image.run_to_done<TasksResult>();
    EXPECT_NEAR(r.ticks, image.sim.cycles() / 5000, 1);
}

// ---- the interrupt-driven console -----------------------------------------

class Console : public ::testing::Test {
protected:
    UserImage image{"console"};

    std::string exchange(std::string_view typed, std::string_view expected)
    {
        image.sim.type(typed);
        const uint64_t before = image.sim.sent().size();
        image.sim.run_until_sent(before + expected.size());
        return image.sim.sent().substr(before);
    }
};

TEST_F(Console, GreetsThroughTheTxblInterrupt)
{
    image.sim.run_until_sent(7);
    EXPECT_EQ(image.sim.sent(), "ready\r\n");
    const auto r = image.results<ConsoleResult>();
    EXPECT_GT(r.tx_interrupts, 0u);
    EXPECT_EQ(r.rx_interrupts, 0u);
}

TEST_F(Console, EchoesEachLineInCapitalsAndSleepsBetweenBytes)
{
    image.sim.run_until_sent(7);
    EXPECT_EQ(exchange("hello, board\r", "HELLO, BOARD\r\n"), "HELLO, BOARD\r\n");
    EXPECT_EQ(exchange("two\rlines\r", "TWO\r\nLINES\r\n"), "TWO\r\nLINES\r\n");
    const auto r = image.results<ConsoleResult>();
    EXPECT_EQ(r.lines, 3u);
    EXPECT_GT(r.rx_interrupts, 0u);
    EXPECT_GT(r.sleeps, 0u);
    EXPECT_GT(r.ticks, 0u) << "SysTick runs while the core sleeps";
    EXPECT_EQ(r.overruns, 0u);
}

// The same line typed at full line rate: the receive interrupt keeps up, and
// the lines the core sleeps between are all answered.
TEST_F(Console, KeepsUpWithInputAtLineRate)
{
    image.sim.run_until_sent(7);
    image.sim.type_at_line_rate("abcdefghijklmnopqrstuvwxyz\r");
    image.sim.run_until_sent(7 + 28);
    EXPECT_EQ(image.sim.sent().substr(7), "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n");
    EXPECT_EQ(image.results<ConsoleResult>().overruns, 0u);
}

}  // namespace
