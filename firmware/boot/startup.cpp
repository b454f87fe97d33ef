// Vector table and reset entry.
//
// Nothing runs before main but the register accesses below: no RAM is
// copied or cleared (the image has no writable data), and no core system
// register is touched, so no interrupt is ever taken.
#include "chip/efr32mg12p.hpp"

using namespace efr32mg12p;

using Handler = void (*)();

extern "C" {

// Defined by the linker script.
extern const char __initial_sp[];

void Reset_Handler();

// Every exception but reset ends here, for good.
[[noreturn]] static void Default_Handler();

// Power and clocks, then main. The body is register accesses alone: each is
// a constant stored to or loaded from a fixed address, with nothing to keep
// in a local, so no optimisation level gives this routine a stack frame.
void Reset_Handler()
{
    // Power: DC-DC in bypass with its current limiter, regulator from DVDD.
    EMU_PWRCFG::write<EMU_PWRCFG_t::PWRCFG_DCDCTODVDD>();
    EMU_DCDCMISCCTRL::set_bits<EMU_DCDCMISCCTRL_t::BYPLIMSEL_MAX>();
    EMU_DCDCCLIMCTRL::set_bits<EMU_DCDCCLIMCTRL_t::BYPLIMEN>();
    EMU_DCDCCTRL::write<EMU_DCDCCTRL_t::DCDCMODE_BYPASS>();
    EMU_PWRCTRL::write<EMU_PWRCTRL_t::REGPWRSEL_DVDD>();

    // Clocks: HFCLK stays on the HFRCO at its reset frequency, which the
    // console's baud divisor is worked out for; LFA and LFE run from the LFXO.
    CMU_OSCENCMD::write<CMU_OSCENCMD_t::AUXHFRCOEN | CMU_OSCENCMD_t::LFRCODIS | CMU_OSCENCMD_t::LFXOEN>();
    CMU_STATUS::wait_until<CMU_STATUS_t::LFXORDY>();
    CMU_HFCLKSEL::write<CMU_HFCLKSEL_t::HF_HFRCO>();
    CMU_HFBUSCLKEN0::set_bits<CMU_HFBUSCLKEN0_t::LE>();
    CMU_LFACLKSEL::write<CMU_LFACLKSEL_t::LFA_LFXO>();
    CMU_LFECLKSEL::write<CMU_LFECLKSEL_t::LFE_LFXO>();

    // A jump, not a call: a C++ call may push a return address or a frame,
    // and C++ may not name main at all.
    asm volatile("b main");
    __builtin_unreachable();
}

static void Default_Handler()
{
    // The empty asm statement is a side effect, which keeps the spin: a loop
    // without one may be assumed to end, and be removed.
    for (;;) {
        asm volatile("");
    }
}

}  // extern "C"

namespace {

constexpr int vector_words = 67;  // 16 core words, 51 device words

struct VectorTable {
    const void* initial_sp;              // word 0
    Handler handlers[vector_words - 1];  // words 1 .. 66
};

// Words 7..10 and 13 are reserved by the core; the last device word is unused.
constexpr bool is_unused_word(int word)
{
    return (word >= 7 && word <= 10) || word == 13 || word == vector_words - 1;
}

constexpr VectorTable make_vectors()
{
    VectorTable table{__initial_sp, {}};
    for (int word = 1; word < vector_words; ++word) {
        table.handlers[word - 1] = is_unused_word(word) ? nullptr : Default_Handler;
    }
    table.handlers[0] = Reset_Handler;
    return table;
}

}  // namespace

static_assert(sizeof(VectorTable) == vector_words * 4);

extern "C" [[gnu::section("RESET"), gnu::used]] constinit const VectorTable __Vectors = make_vectors();
