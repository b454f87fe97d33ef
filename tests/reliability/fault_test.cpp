// The firmware when the board or the core misbehaves: a missing crystal,
// faults and NMIs injected at random points of the dialogue, and input typed
// ahead at full line rate on a console without flow control.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "calculator_image.hpp"
#include "dialogue_model.hpp"
#include "efr32sim/board/simulator.hpp"
#include "soak_check.hpp"
#include "terminal_input.hpp"

using namespace rel;
using efr32::RunEnd;
using efr32::Simulator;

namespace {

TEST(Faults, NoLfxoCrystalMeansSilenceAndADiagnostic) {
    REQUIRE_CALCULATOR();
    Simulator sim;
    sim.load(calculator_image());
    sim.set_lfxo_fitted(false);
    sim.type("12\r18\r");
    EXPECT_EQ(sim.run(), RunEnd::Stuck);
    EXPECT_EQ(sim.sent_total(), 0u);
    const efr32::Diagnostic* d = sim.diagnostics().find(efr32::Finding::LfxoMissing);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->reg + "." + d->field, "CMU_STATUS.LFXORDY");
    EXPECT_EQ(d->symbol, "Reset_Handler");  // where it waits
    EXPECT_EQ(d->text().find('\n'), std::string::npos);
}

enum class Kind { Nmi, BusFault, Undefined };

struct Injection {
    Kind kind;
    const char* name;
    unsigned exception;  // where the core must end up from
};

void PrintTo(const Injection& i, std::ostream* os) { *os << i.name; }

// Runs the dialogue for a random budget, injects, and checks that the core ends
// in Default_Handler, says so with the PC, and sends nothing more.
class InjectedFaults : public ::testing::TestWithParam<Injection> {};

TEST_P(InjectedFaults, EndInDefaultHandlerWithNothingSentAfter) {
    REQUIRE_CALCULATOR();
    const Injection inj = GetParam();
    const uint32_t handler = *calculator_image().address_of("Default_Handler");
    const std::string typed = TerminalInput::prefix(11, 600);

    // The length of the whole run, to choose the points from.
    uint64_t whole = 0;
    {
        Simulator sim;
        sim.load(calculator_image());
        sim.type(typed);
        ASSERT_EQ(sim.run(), RunEnd::WaitingForInput);
        whole = sim.instructions();
    }

    Rng rng(static_cast<uint64_t>(inj.kind) + 5);
    constexpr unsigned TRIALS = 40;
    unsigned survived = 0;
    for (unsigned t = 0; t < TRIALS; ++t) {
        const uint64_t budget = rng.below(whole + 2000);  // now and then once the firmware waits for more
        SCOPED_TRACE(std::string(inj.name) + " after " + std::to_string(budget) + " instructions");
        Simulator sim;
        sim.load(calculator_image());
        sim.type(typed);
        const RunEnd first = sim.run(budget);
        ASSERT_TRUE(first == RunEnd::Budget || first == RunEnd::WaitingForInput) << efr32::run_end_name(first);
        const uint64_t before = sim.sent_total();
        const uint32_t pc = sim.reg(efr32::Reg::PC);
        switch (inj.kind) {
            case Kind::Nmi: sim.inject_nmi(); break;
            case Kind::BusFault: sim.inject_bus_fault(); break;
            case Kind::Undefined: sim.inject_undefined_instruction(); break;
        }
        sim.type("7\r14\r");
        const RunEnd end = sim.run(1'000'000);
        const efr32::TrapState& trap = sim.trap();
        const efr32::Diagnostic* said = sim.diagnostics().find(efr32::Finding::Exception);
        const bool ok = end == RunEnd::Trapped && trap.trapped && trap.halt_pc == handler &&
                        trap.exception == inj.exception && trap.fault_pc == pc && sim.sent_total() == before &&
                        said != nullptr && said->pc == pc && trap.text.find(efr32::hex32(pc)) != std::string::npos;
        EXPECT_TRUE(ok) << "run end " << efr32::run_end_name(end) << ", halt at " << sim.describe(trap.halt_pc)
                        << ", exception " << trap.exception << ", fault PC " << efr32::hex32(trap.fault_pc)
                        << " (injected at " << sim.describe(pc) << "), " << sim.sent_total() - before
                        << " bytes sent after, trap text: " << trap.text;
        // Trapped for good: more input and more time change nothing.
        sim.type("3\r");
        EXPECT_EQ(sim.run(1'000'000), RunEnd::Trapped);
        EXPECT_EQ(sim.sent_total(), before);
        survived += ok ? 1 : 0;
    }
    std::cout << inj.name << ": " << TRIALS << " injected, " << survived << " survived\n";
    RecordProperty("injected", TRIALS);
    RecordProperty("survived", survived);
    EXPECT_EQ(survived, TRIALS);
}

INSTANTIATE_TEST_SUITE_P(Random, InjectedFaults,
                         ::testing::Values(Injection{Kind::Nmi, "NMI", 2}, Injection{Kind::BusFault, "bus fault", 3},
                                           Injection{Kind::Undefined, "undefined instruction", 3}),
                         [](const auto& p) {
                             switch (p.param.kind) {
                                 case Kind::Nmi: return std::string("Nmi");
                                 case Kind::BusFault: return std::string("BusFault");
                                 case Kind::Undefined: return std::string("UndefinedInstruction");
                             }
                             return std::string("?");
                         });

// What the terminal saw, cut into the echo of each entry: prompt, echo, CR LF, ...
// Returns the echoes (the last one may be unfinished), or nothing if the shape is wrong.
std::optional<std::vector<std::string>> echoes(const std::string& sent) {
    std::vector<std::string> out;
    size_t at = 0;
    for (int entry = 0;; ++entry) {
        const std::string prompt = entry % 2 == 0 ? std::string(PROMPT1) : std::string(PROMPT2);
        if (sent.compare(at, prompt.size(), prompt) != 0) return std::nullopt;
        at += prompt.size();
        const size_t end = sent.find("\r\n", at);
        out.push_back(sent.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 2;
        if (entry % 2 == 1) {  // "GCD = " result CR LF CR LF
            if (sent.compare(at, PROMPT3.size(), PROMPT3) != 0) return std::nullopt;
            const size_t done = sent.find("\r\n\r\n", at);
            if (done == std::string::npos) return std::nullopt;
            at = done + 4;
        }
        if (at == sent.size()) return out;  // a firmware that stopped between entries
    }
}

// The bytes the firmware took, if they are a subsequence of what was typed:
// each echo in order, each entry's end matched by a CR or an LF.
std::optional<std::string> taken_from(const std::string& typed, const std::vector<std::string>& echo) {
    std::string taken;
    size_t at = 0;
    const auto take = [&](auto matches) {
        while (at < typed.size() && !matches(typed[at])) ++at;
        if (at == typed.size()) return false;
        taken += typed[at++];
        return true;
    };
    for (size_t i = 0; i < echo.size(); ++i) {
        for (char c : echo[i])
            if (!take([c](char t) { return t == c; })) return std::nullopt;
        if (i + 1 < echo.size() && !take([](char t) { return t == '\r' || t == '\n'; })) return std::nullopt;
    }
    return taken;
}

struct TypeAhead {
    const char* name;
    std::string typed;
    bool loses;  // more arrives during the prompts than the receiver holds
};

void PrintTo(const TypeAhead& t, std::ostream* os) { *os << t.name; }

class TypedAhead : public ::testing::TestWithParam<TypeAhead> {};

// Everything typed at once at 115 200 baud, with real frame timing: the echo
// waits for the transmitter, so none is lost; what the receiver cannot hold is
// lost, counted and reported; what arrived is answered exactly as the model says.
TEST_P(TypedAhead, NoEchoLostAndEveryReceiveOverflowReported) {
    REQUIRE_CALCULATOR();
    const TypeAhead& x = GetParam();
    Simulator sim;
    sim.load(calculator_image());
    sim.type_at_line_rate(x.typed);
    ASSERT_EQ(sim.run(), RunEnd::WaitingForInput);
    EXPECT_EQ(sim.line().pending(), 0u);
    const std::string sent = sim.sent();
    EXPECT_EQ(sim.usart().tx_overflows(), 0u);
    for (const efr32::Finding f : {efr32::Finding::TxDisabled, efr32::Finding::TxOverflow, efr32::Finding::TxSilent})
        EXPECT_EQ(sim.diagnostics().count(f), 0u) << efr32::finding_name(f);

    const auto echo = echoes(sent);
    ASSERT_TRUE(echo) << c_escape(sent);
    const auto taken = taken_from(x.typed, *echo);
    ASSERT_TRUE(taken) << "the echo is not what was typed: " << c_escape(sent);

    // What arrived is answered exactly as the model says; every byte typed was
    // either taken (echoed, or an entry's end) or counted as lost.
    std::string answer;
    DialogueModel model;
    model.start(answer);
    model.feed(*taken, answer);
    EXPECT_EQ(c_escape(sent), c_escape(answer));
    const uint64_t lost = sim.usart().rx_overflows();
    EXPECT_EQ(x.typed.size(), taken->size() + lost + sim.usart().rx_dropped())
        << "bytes neither taken nor reported lost";

    const size_t reports = sim.diagnostics().count(efr32::Finding::RxOverflow);
    if (x.loses) {
        EXPECT_GT(lost, 0u);
        EXPECT_EQ(reports, std::min<uint64_t>(lost, 16)) << "an overflow went unreported";
    } else {
        EXPECT_EQ(lost, 0u);
        EXPECT_TRUE(sim.diagnostics().all().empty()) << sim.diagnostics().all().front().text();
    }
    std::cout << x.name << ": " << x.typed.size() << " typed, " << taken->size() << " taken, " << lost
              << " lost in receive overflows, all reported\n";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    LineRate, TypedAhead,
    ::testing::Values(TypeAhead{"FitsTheReceiver", "12\r", false},  // echo behind a full transmitter
                      TypeAhead{"OneMoreThanFits", "12\r5", true},
                      TypeAhead{"CrLfPairs", repeat("12\r\n18\r\n", 20), true},
                      TypeAhead{"LongEntry", "-" + repeat("1234567890", 200) + "\r", true},
                      TypeAhead{"Generated", TerminalInput::prefix(5, 2000), true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
