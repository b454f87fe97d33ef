// One dialogue cycle of the installed calculator image, through the
// installed libraries, with a wave dump of the console pins: 0 when it
// answers GCD = 6 and the dump shows the transmitter's pin moving.
#include <efr32sim/board/simulator.hpp>
#include <efr32sim/views/vcd_writer.hpp>

#include <cstdio>

int main() {
    efr32::Simulator sim;
    sim.load(CALCULATOR_ELF);
    efr32::views::VcdWriter wave(sim);
    sim.type("12\r18\r");
    const efr32::RunEnd end = sim.run();
    std::fputs(sim.sent().c_str(), stdout);
    const bool answered = sim.sent().find("GCD = 6\r\n") != std::string::npos;
    const bool waved = wave.text().find("\n0a\n") != std::string::npos;  // PA0 low: a start bit
    return end == efr32::RunEnd::WaitingForInput && answered && waved ? 0 : 1;
}
