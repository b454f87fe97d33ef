// The exception state's priority rules on their own: which pending exception
// preempts, under PRIGROUP, BASEPRI, PRIMASK and FAULTMASK, and what level-
// sensitive lines do across entry and return.
#include <gtest/gtest.h>

#include "efr32sim/core/exception_model.hpp"

using namespace efr32;

namespace {

constexpr unsigned IRQ0 = exception::FIRST_IRQ;

ExceptionModel chip_nvic() { return ExceptionModel(51, 3); }

// With three priority bits only bits 7-5 of the field are stored, so 0xFF reads back as 0xE0.
TEST(ExceptionModel, OnlyTheImplementedPriorityBitsAreKept) {
    ExceptionModel m = chip_nvic();
    m.set_priority_field(IRQ0 + 5, 0xFF);
    EXPECT_EQ(m.priority_field(IRQ0 + 5), 0xE0);
    m.set_priority_field(exception::HARDFAULT, 0x20);  // fixed at -1
    EXPECT_EQ(m.priority(exception::HARDFAULT), -1);
}

// A high line pends its interrupt even while disabled, but anything_pending() and to_take() pass
// over it until the enable is set.
TEST(ExceptionModel, APendingInterruptWaitsForItsEnable) {
    ExceptionModel m = chip_nvic();
    m.set_line(12, true);
    EXPECT_TRUE(m.pending(IRQ0 + 12));
    EXPECT_FALSE(m.anything_pending());
    EXPECT_EQ(m.to_take({}), std::nullopt);
    m.set_enabled(IRQ0 + 12, true);
    EXPECT_EQ(m.to_take({}), IRQ0 + 12);
}

// activate() clears the pending state although the line is still high; deactivate() looks at the
// line again and pends once more. Dropping the line before the handler runs withdraws the request.
TEST(ExceptionModel, ALineStillHighPendsAgainAfterReturn) {
    ExceptionModel m = chip_nvic();
    m.set_enabled(IRQ0 + 3, true);
    m.set_line(3, true);
    m.activate(IRQ0 + 3);
    EXPECT_FALSE(m.pending(IRQ0 + 3));
    m.deactivate(IRQ0 + 3);
    EXPECT_TRUE(m.pending(IRQ0 + 3));
    m.set_line(3, false);
    EXPECT_FALSE(m.pending(IRQ0 + 3));
    EXPECT_FALSE(m.anything_pending());
}

// A lower priority value is more urgent. The masks are given in the order PRIMASK, BASEPRI,
// FAULTMASK.
struct Preemption {
    const char* name;
    unsigned prigroup;
    uint8_t active_priority, pending_priority;
    PriorityMasks masks;
    bool taken;
};

class ExceptionModelPreemption : public testing::TestWithParam<Preemption> {};

// IRQ0 is active and sets the execution priority; IRQ0 + 1 is enabled and pending against it.
TEST_P(ExceptionModelPreemption, TakesOnlyAHigherGroupPriority) {
    const Preemption& c = GetParam();
    ExceptionModel m = chip_nvic();
    m.set_prigroup(c.prigroup);
    m.set_priority_field(IRQ0, c.active_priority);
    m.set_priority_field(IRQ0 + 1, c.pending_priority);
    m.set_enabled(IRQ0, true);
    m.set_enabled(IRQ0 + 1, true);
    m.activate(IRQ0);
    m.set_pending(IRQ0 + 1);
    EXPECT_EQ(m.to_take(c.masks).has_value(), c.taken) << c.name;
    EXPECT_EQ(m.highest_pending(), IRQ0 + 1) << "VECTPENDING ignores the execution priority";
}

// With PRIGROUP 5, 0x20 lies in group 0 and preempts 0x40 in group 1, while 0x60 and 0x40 share
// group 1 and do not preempt. BASEPRI 0x40 holds back 0x40 itself but lets 0x20 through.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExceptionModelPreemption,
    testing::Values(Preemption{"higher", 0, 0x40, 0x20, {}, true},
                    Preemption{"equal", 0, 0x40, 0x40, {}, false},
                    Preemption{"lower", 0, 0x20, 0x40, {}, false},
                    // PRIGROUP 5: bits 7-6 are the group, bit 5 a subpriority.
                    Preemption{"subpriority only", 5, 0x40, 0x20, {}, true},
                    Preemption{"same group", 5, 0x60, 0x40, {}, false},
                    Preemption{"basepri masks", 0, 0xE0, 0x40, {false, 0x40, false}, false},
                    Preemption{"basepri above", 0, 0xE0, 0x20, {false, 0x40, false}, true},
                    Preemption{"primask", 0, 0xE0, 0x00, {true, 0, false}, false},
                    Preemption{"faultmask", 0, 0xE0, 0x00, {false, 0, true}, false}),
    [](const testing::TestParamInfo<Preemption>& p) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so spaces
        // are replaced.
        std::string s = p.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

// NMI has priority -2, above HardFault's -1, and neither PRIMASK nor FAULTMASK holds it back. A
// second NMI only equals the active one, so it waits.
TEST(ExceptionModel, NmiPreemptsEverythingButItself) {
    ExceptionModel m = chip_nvic();
    m.activate(exception::HARDFAULT);
    m.set_pending(exception::NMI);
    EXPECT_EQ(m.to_take({true, 0, true}), exception::NMI);
    m.activate(exception::NMI);
    m.clear_pending(exception::NMI);
    m.set_pending(exception::NMI);
    EXPECT_EQ(m.to_take({}), std::nullopt);
}

// The interrupt is never enabled, so it could not be taken; pending it is enough to set the event.
TEST(ExceptionModel, SevOnPendSetsTheEventRegisterForADisabledInterrupt) {
    ExceptionModel m = chip_nvic();
    m.scr = ExceptionModel::SCR_SEVONPEND;
    m.set_pending(IRQ0 + 7);
    EXPECT_TRUE(m.event_register);
}

}  // namespace
