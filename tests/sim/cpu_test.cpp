// The core on small hand-assembled images: reset, exact instruction counts,
// exception entry, call().
#include <gtest/gtest.h>

#include "simulator.hpp"

using namespace efr32;

namespace {

std::string image(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

TEST(Core, ResetTakesStackAndEntryFromTheVectorTable) {
    Simulator sim;
    sim.load(image("echo"));
    EXPECT_EQ(sim.reg(Reg::SP), 0x20002000u);
    EXPECT_EQ(sim.reg(Reg::PC), *sim.image().address_of("Reset_Handler"));
}

TEST(Core, EchoImageTalksOverTheLine) {
    Simulator sim;
    sim.load(image("echo"));
    sim.type("abc");
    EXPECT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sim.sent(), "Hi\r\nabc");
    EXPECT_TRUE(sim.diagnostics().all().empty()) << sim.diagnostics().all().front().text;
}

TEST(Core, CallReturnsR0) {
    Simulator sim;
    sim.load(image("echo"));
    EXPECT_EQ(sim.call("add3", {1, 2, 3}), 6u);
}

}  // namespace
