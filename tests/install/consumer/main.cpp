// One dialogue cycle of the installed calculator image, through the
// installed library: 0 when it answers GCD = 6.
#include <efr32sim/board/simulator.hpp>

#include <cstdio>

int main() {
    efr32::Simulator sim;
    sim.load(CALCULATOR_ELF);
    sim.type("12\r18\r");
    const efr32::RunEnd end = sim.run();
    std::fputs(sim.sent().c_str(), stdout);
    const bool answered = sim.sent().find("GCD = 6\r\n") != std::string::npos;
    return end == efr32::RunEnd::WaitingForInput && answered ? 0 : 1;
}
