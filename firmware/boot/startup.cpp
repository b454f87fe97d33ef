// Vector table and reset entry.
//
// Nothing runs before main but the register accesses below: no RAM is
// copied or cleared (the image has no writable data), and no core system
// register is touched, so no interrupt is ever taken.
#include "app/efr32mg12p.hpp"

using namespace efr32mg12p;

using Handler = void (*)();

// Defined by the linker script.
extern "C" const char __initial_sp[];

// main is entered by a plain jump in tail position, never by a call: this
// name for it is one C++ lets us jump to. It is not declared noreturn on
// purpose, since the compiler keeps a call (and a frame) for those.
extern "C" void enter_main() __asm__("main");

extern "C" void Reset_Handler();

// Every exception but reset ends here, for good.
[[noreturn]] static void Default_Handler() __asm__("Default_Handler");

extern "C" void Reset_Handler()
{
    // Power: DC-DC in bypass with its current limiter, regulator from DVDD.
    const EMU_WINDOW emu;
    EMU_PWRCFG::write(EMU_PWRCFG_t::PWRCFG_DCDCTODVDD, emu);
    EMU_DCDCMISCCTRL::set_bits(EMU_DCDCMISCCTRL_t::BYPLIMSEL_MAX, emu);
    EMU_DCDCCLIMCTRL::set_bits(EMU_DCDCCLIMCTRL_t::BYPLIMEN, emu);
    EMU_DCDCCTRL::write(EMU_DCDCCTRL_t::DCDCMODE_BYPASS, emu);
    EMU_PWRCTRL::write(EMU_PWRCTRL_t::REGPWRSEL_DVDD, emu);

    // Clocks: HFCLK stays on the HFRCO at its reset frequency, which the
    // console's baud divisor is worked out for; LFA and LFE run from the LFXO.
    const CMU_WINDOW cmu{emu};
    CMU_OSCENCMD::write(CMU_OSCENCMD_t::AUXHFRCOEN | CMU_OSCENCMD_t::LFRCODIS | CMU_OSCENCMD_t::LFXOEN, cmu);
    CMU_STATUS::wait_until(CMU_STATUS_t::LFXORDY, cmu);
    CMU_HFCLKSEL::write(CMU_HFCLKSEL_t::HF_HFRCO, cmu);
    CMU_HFBUSCLKEN0::set_bits(CMU_HFBUSCLKEN0_t::LE, cmu);
    CMU_LFACLKSEL::write(CMU_LFACLKSEL_t::LFA_LFXO, cmu);
    CMU_LFECLKSEL::write(CMU_LFECLKSEL_t::LFE_LFXO, cmu);

    enter_main();
}

static void Default_Handler()
{
    for (;;) {
    }
}

namespace {

constexpr int vector_words = 67;  // 16 core words, 51 device words

struct VectorTable {
    const void* initial_sp;               // word 0
    Handler handlers[vector_words - 1];   // words 1 .. 66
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
