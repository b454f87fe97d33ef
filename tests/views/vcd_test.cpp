// The wave dump of the console pins, read back by sigrok's UART decoder as a
// logic analyser's capture would be.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "efr32sim/board/memory_map.hpp"
#include "efr32sim/board/simulator.hpp"
#include "efr32sim/views/vcd_writer.hpp"
#include "files.hpp"
#include "sim_process.hpp"
#include "tools.hpp"

using namespace views_test;

namespace {

constexpr double NS_PER_CYCLE = 1e9 / efr32::HFRCO_HZ;

std::string image_path(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

// The shortest time from one frame's start to the next: a frame's length when
// the transmitter sends back to back. (The decoder places bits by its own
// baud; only the start edges it finds are the wave's.)
double frame_ns(const std::vector<Decoded>& frames) {
    double shortest = 1e18;
    for (size_t i = 1; i < frames.size(); ++i)
        shortest = std::min(shortest, static_cast<double>(frames[i].from - frames[i - 1].from));
    return shortest;
}

// The baud USART0_CLKDIV gives from the 19 MHz HFPERCLK, by the reference manual's formula.
double baud_of(uint32_t clkdiv) { return efr32::HFRCO_HZ / (16.0 * (1.0 + clkdiv / 256.0)); }

// A scripted dialogue: PA0 carries exactly what the firmware sent and PA1
// what was typed, and the prompts go out back to back, one frame after another.
TEST(Vcd, SigrokRecoversTheDialogueFromBothPins) {
    cli_test::TempDir dir;
    const std::string keys = "12\r18\r" "7\r0\r";
    const std::string vcd = dir.file("console.vcd");
    const cli_test::Result r =
        cli_test::run_sim({"--until-idle", "--input", dir.write("keys", keys), "--vcd", vcd, CALCULATOR_ELF});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());

    const std::vector<Decoded> tx = sigrok_uart(vcd, "PA0", efr32::TERMINAL_BAUD);
    EXPECT_EQ(bytes_of(tx), r.out);
    EXPECT_EQ(bytes_of(sigrok_uart(vcd, "PA1", efr32::TERMINAL_BAUD)), keys);

    const double frame = frame_ns(tx);
    EXPECT_NEAR(frame, 10e9 / efr32::TERMINAL_BAUD, 10e9 / efr32::TERMINAL_BAUD * 0.01);
    size_t back_to_back = 0;
    for (size_t i = 1; i < tx.size(); ++i) back_to_back += static_cast<double>(tx[i].from - tx[i - 1].from) <= frame + 2;
    EXPECT_GE(back_to_back, 10u) << "the transmitter never kept its buffer full";
}

// Frames are as long as USART0_CLKDIV makes them: 5 % off shows as frames 5 %
// too long, and 10 % off is more than a decoder at 115 200 baud can take.
TEST(Vcd, FramesAreAsLongAsTheDividerMakesThem) {
    struct Case {
        uint32_t clkdiv;
        bool recovered_at_115200;
    };
    const Case cases[] = {
        {0x948, true},   // the console's own divider: 115 501 baud
        {0x9DA, true},   // 109 431 baud, 5 % slow: at the edge of what 8N1 sampling tolerates
        {0xA57, false},  // 104 709 baud, 10 % slow: garbage at 115 200 baud
    };
    cli_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clkdiv);
        efr32::Simulator sim;
        sim.load(image_path("baud_off"));
        ASSERT_TRUE(sim.cpu().write_code(*sim.image().address_of("divider"), &c.clkdiv, 4));
        efr32::views::VcdWriter wave(sim);
        ASSERT_EQ(sim.run(), efr32::RunEnd::WaitingForInput);
        ASSERT_EQ(sim.sent(), "Hello, world\r\n.");
        const std::string vcd = dir.file("baud.vcd");
        wave.write(vcd);

        const std::vector<Decoded> at_own_baud = sigrok_uart(vcd, "PA0", baud_of(c.clkdiv));
        EXPECT_EQ(bytes_of(at_own_baud), sim.sent());
        EXPECT_NEAR(frame_ns(at_own_baud), 10e9 / baud_of(c.clkdiv), 10e9 / baud_of(c.clkdiv) * 0.001);
        EXPECT_EQ(bytes_of(sigrok_uart(vcd, "PA0", efr32::TERMINAL_BAUD)) == sim.sent(), c.recovered_at_115200);
    }
}

// TXBL falls when the third byte fills shift register and buffer, each byte
// written to the full buffer is one overflow pulse, and RXDATAV rises as a
// received frame's stop bit ends.
TEST(Vcd, FlagWiresFollowTheModel) {
    efr32::Simulator sim;
    sim.load(image_path("sim_dev"));
    efr32::views::VcdWriter wave(sim);
    sim.call("console", {efr32::Usart::CMD_RXEN | efr32::Usart::CMD_TXEN});
    const uint64_t written = sim.cycles();
    sim.call("blast", {5, 'A'});
    sim.type("z");
    EXPECT_EQ(sim.call("get"), uint32_t{'z'});
    const std::string text = wave.text();

    const auto txbl = vcd_edges(text, "TXBL");
    ASSERT_EQ(txbl.size(), 2u);
    EXPECT_FALSE(txbl[0].second);
    EXPECT_NEAR(static_cast<double>(txbl[0].first), written * NS_PER_CYCLE, 20 * NS_PER_CYCLE);
    EXPECT_TRUE(txbl[1].second);
    EXPECT_EQ(vcd_edges(text, "TX_OVERFLOW").size(), 4u);  // two pulses
    EXPECT_TRUE(vcd_edges(text, "RX_OVERFLOW").empty());
    EXPECT_TRUE(vcd_edges(text, "IN_HANDLER").empty());

    cli_test::TempDir dir;
    const std::string vcd = dir.file("flags.vcd");
    wave.write(vcd);
    EXPECT_EQ(bytes_of(sigrok_uart(vcd, "PA0", sim.usart().baud())), "ABC");
    const std::vector<Decoded> rx = sigrok_uart(vcd, "PA1", efr32::TERMINAL_BAUD);
    ASSERT_EQ(bytes_of(rx), "z");
    const auto rxdatav = vcd_edges(text, "RXDATAV");
    ASSERT_EQ(rxdatav.size(), 2u);
    EXPECT_TRUE(rxdatav[0].second);
    // It rises as the stop bit ends: one bit after the data bits the decoder found.
    EXPECT_NEAR(static_cast<double>(rxdatav[0].first), static_cast<double>(rx[0].to) + 1e9 / efr32::TERMINAL_BAUD, 20);
    EXPECT_FALSE(rxdatav[1].second);  // read by get
}

TEST(Vcd, InHandlerRisesWithTheFault) {
    efr32::Simulator sim;
    sim.load(image_path("cli_fault"));
    efr32::views::VcdWriter wave(sim);
    EXPECT_EQ(sim.run(), efr32::RunEnd::Trapped);
    const auto in_handler = vcd_edges(wave.text(), "IN_HANDLER");
    ASSERT_EQ(in_handler.size(), 1u);
    EXPECT_TRUE(in_handler[0].second);
    EXPECT_NEAR(static_cast<double>(in_handler[0].first), sim.cycles() * NS_PER_CYCLE, 100 * NS_PER_CYCLE);
}

// A firmware that never stops sending: the dump goes to its file as the run
// goes, and the writer holds only the changes that a later report may still
// precede, however long the run.
TEST(Vcd, StreamsToItsFileHoldingAFewChanges) {
    cli_test::TempDir dir;
    const std::string path = dir.file("chatty.vcd");
    efr32::Simulator sim;
    sim.load(image_path("cli_chatty"));
    efr32::views::VcdWriter wave(sim, path);
    uintmax_t written = 0;
    for (uint64_t sent = 1000; sent <= 3000; sent += 1000) {
        SCOPED_TRACE(sent);
        ASSERT_EQ(sim.run_until_sent(sent), efr32::RunEnd::Condition);
        EXPECT_LE(wave.held(), 256u);
        const uintmax_t size = std::filesystem::file_size(path);
        EXPECT_GT(size, written + 40 * 1000) << "about 50 bytes a frame";
        written = size;
    }
    wave.finish();
    EXPECT_EQ(bytes_of(sigrok_uart(path, "PA0", sim.usart().baud())), sim.sent());
}

// The README's dialogue gives, byte for byte, the dump kept beside this test
// (sigrok reads it back in the README's transcript).
TEST(Vcd, TheReadmeDialogueDumpsAsBefore) {
    cli_test::TempDir dir;
    const std::string vcd = dir.file("dialogue.vcd");
    const cli_test::Result r = cli_test::run_sim({"--until-idle", "--vcd", vcd, CALCULATOR_ELF}, "12\r18\r");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(cli_test::read_text(vcd) == cli_test::read_text(std::string(VIEWS_SOURCE_DIR) + "/dialogue.vcd"))
        << "if the model's timing changed on purpose, write tests/views/dialogue.vcd anew from the README's command";
}

}  // namespace
