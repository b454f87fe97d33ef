/*
 * Presents the Cortex-M4's System Control Space as registers that are mostly views on state kept
 * elsewhere: the CPU's exception model, the SysTick timer and the DWT. The table built by
 * declare() ties registers to hooks, and the constructor hands it to Peripheral. Firmware accesses
 * go through the read and write hooks, while the Simulator's register_value() and set_register()
 * go through peek and poke, which leave out side effects such as a reset request. Stores that can
 * alter which exception is taken next update the model first and call changed() after. A system
 * reset asked for through AIRCR is only noted here; the Simulator's run() and step() carry it out
 * once the core has stopped.
 */
#include "efr32sim/board/scs.hpp"

#include <string>

namespace efr32 {
namespace {

constexpr unsigned IRQS = chip::DEVICE_INTERRUPTS;

// Interrupts of a 32-bit NVIC bank that this chip has.
constexpr uint32_t bank_lines(unsigned bank) {
    // Example with 40 interrupts: bank 0 has all 32 lines, bank 1 starts at 32 and has 40 - 32 = 8
    // of them, so its mask is (1 << 8) - 1 = 0xFF, and bank 2 has none.
    const unsigned first = 32 * bank;
    // This test must come first: past the last interrupt the unsigned IRQS - first would wrap to a
    // huge count and the bank would look full.
    if (first >= IRQS) return 0;
    // A full bank is a case of its own because shifting a 32-bit value by 32 is undefined.
    return IRQS - first >= 32 ? ALL_BITS : (1u << (IRQS - first)) - 1;
}

// The exceptions a priority byte exists for: SHPR's configurable ones and the chip's interrupts.
constexpr bool has_priority(unsigned n) {
    switch (n) {
        case exception::MEMMANAGE:
        case exception::BUSFAULT:
        case exception::USAGEFAULT:
        case exception::SVCALL:
        case exception::DEBUGMONITOR:
        case exception::PENDSV:
        case exception::SYSTICK: return true;
        // Reset, NMI and HardFault end here and give false, since their priorities are fixed; so
        // do the reserved exception numbers. Their bytes read as 0 and stores to them are dropped.
        default: return n >= exception::FIRST_IRQ && n < exception::FIRST_IRQ + IRQS;
    }
}

// The fields of a register, all its bits: what a store may set there.
constexpr uint32_t fields_of(const chip::Register& r) {
    uint32_t m = 0;
    // Bits that belong to no field stay 0 in the mask, so a reserved bit in a stored value is not
    // kept.
    for (const chip::Field& f : r.fields) m |= f.mask();
    return m;
}

consteval uint32_t field_bits(const char* reg, std::initializer_list<const char*> names) {
    uint32_t m = 0;
    for (const char* n : names) m |= chip::field(reg, n).mask();
    return m;
}

// SHCSR, by the exceptions its bits show.
struct ShcsrBit {
    // The exception's number in the model; the rows are matched by it, so their order in the
    // tables below has no meaning.
    unsigned exception;
    uint32_t bit;
};
constexpr ShcsrBit SHCSR_ACTIVE[] = {
    {exception::MEMMANAGE, chip::bits("SHCSR", "MEMFAULTACT")}, {exception::BUSFAULT, chip::bits("SHCSR", "BUSFAULTACT")},
    {exception::USAGEFAULT, chip::bits("SHCSR", "USGFAULTACT")}, {exception::SVCALL, chip::bits("SHCSR", "SVCALLACT")},
    {exception::DEBUGMONITOR, chip::bits("SHCSR", "MONITORACT")}, {exception::PENDSV, chip::bits("SHCSR", "PENDSVACT")},
    {exception::SYSTICK, chip::bits("SHCSR", "SYSTICKACT")},
};
// PendSV and SysTick are absent because SHCSR has no pended bits for them; they are pended and
// cleared through ICSR.
constexpr ShcsrBit SHCSR_PENDED[] = {
    {exception::USAGEFAULT, chip::bits("SHCSR", "USGFAULTPENDED")},
    {exception::MEMMANAGE, chip::bits("SHCSR", "MEMFAULTPENDED")},
    {exception::BUSFAULT, chip::bits("SHCSR", "BUSFAULTPENDED")},
    {exception::SVCALL, chip::bits("SHCSR", "SVCALLPENDED")},
};
// A store sets all three enables from its value: writing MEMFAULTENA alone also disables BusFault
// and UsageFault, so firmware has to read, modify and write.
constexpr ShcsrBit SHCSR_ENABLE[] = {
    {exception::MEMMANAGE, chip::bits("SHCSR", "MEMFAULTENA")},
    {exception::BUSFAULT, chip::bits("SHCSR", "BUSFAULTENA")},
    {exception::USAGEFAULT, chip::bits("SHCSR", "USGFAULTENA")},
};

// The two CLR bits are commands that icsr() does not show; the three SET bits also read back as
// the pending state.
constexpr uint32_t ICSR_WRITABLE = Scs::ICSR_PENDSTCLR | Scs::ICSR_PENDSTSET | Scs::ICSR_PENDSVCLR |
                                   Scs::ICSR_PENDSVSET | Scs::ICSR_NMIPENDSET;
constexpr uint32_t ICSR_READ_ONLY = Scs::ICSR_VECTACTIVE | Scs::ICSR_RETTOBASE | Scs::ICSR_VECTPENDING |
                                    Scs::ICSR_ISRPENDING;
// For CCR and SCR, the HELD mask says which bits a store keeps and the MODELLED mask which fields
// are declared to have an effect. A field may be in the first and not in the second: it then reads
// back as written.
constexpr uint32_t CCR_HELD = fields_of(chip::reg("CCR"));
constexpr uint32_t CCR_MODELLED = field_bits("CCR", {"STKALIGN", "DIV_0_TRP", "UNALIGN_TRP"});
constexpr uint32_t SCR_HELD = fields_of(chip::reg("SCR"));
// Both take effect in the Simulator: sleep_on_exit() tests SLEEPONEXIT when an exception returns
// to thread mode, and sleep() tests SEVONPEND to decide whether input could end a wfe.
constexpr uint32_t SCR_MODELLED = field_bits("SCR", {"SLEEPONEXIT", "SEVONPEND"});
constexpr uint32_t CPACR_HELD = fields_of(chip::reg("CPACR"));
constexpr uint32_t FPCCR_HELD = fields_of(chip::reg("FPCCR"));
constexpr uint32_t FPCAR_HELD = fields_of(chip::reg("FPCAR"));
constexpr uint32_t FPDSCR_HELD = fields_of(chip::reg("FPDSCR"));
constexpr uint32_t VTOR_HELD = fields_of(chip::reg("VTOR"));
constexpr uint32_t SYST_CSR_MODELLED = fields_of(chip::reg("SYST_CSR"));

}  // namespace

// A register that is one word of the ExceptionModel. The word and its store mask are template
// arguments, so each register gets hook functions of its own and needs no lookup at run time.
// Reads and peeks share a function, as do writes and pokes, so this suits registers whose access
// has no side effect.
template <uint32_t ExceptionModel::*Word, uint32_t Mask>
Register Scs::plain(Scs* s, const chip::Register& r, uint32_t modelled) {
    const ReadHook get = on_read<&Scs::word<Word>>(s);
    const WriteHook set = on_write<&Scs::set_word<Word, Mask>>(s);
    return described(r, {.modelled = modelled, .read = get, .peek = get, .write = set, .poke = set});
}

// A register whose value lives elsewhere: the same function reads and peeks, writes and pokes.
template <auto Get, auto Set, class D>
Register kept(D* d, const chip::Register& r, uint32_t modelled = ALL_BITS) {
    // D is deduced from the pointer, which lets the same helper bind hooks to the Scs and to its
    // SysTick.
    const ReadHook get = on_read<Get>(d);
    const WriteHook set = on_write<Set>(d);
    return described(r, {.modelled = modelled, .read = get, .peek = get, .write = set, .poke = set});
}

// A register that shows state kept elsewhere and takes no stores.
template <auto Get, class D>
Register shown(D* d, const chip::Register& r) {
    const ReadHook get = on_read<Get>(d);
    return described(r, {.read = get, .peek = get});
}

// Runs while the Peripheral base is being initialised, before systick_ and the other members are
// constructed. It may therefore take addresses for the hooks to use later, but must not call a
// method of s or read its members.
std::vector<Register> Scs::declare(Scs* s) {
    SysTick* t = &s->systick_;
    // SYST_CSR and SYST_CVR name four separate functions because access to them has side effects:
    // on the core, reading SYST_CSR clears COUNTFLAG, and a peek must not. The set and clear
    // registers of an NVIC bank share one pair of hooks, since both show the same state. The
    // number given to priorities is the exception of the register's lowest byte: NVIC_IPR0 starts
    // at 16, the first interrupt, and SHPR1 at 4.
    return described(
        chip::block("SCS"),
        {
            described(chip::reg("ACTLR"), {.modelled = 0}),
            described(chip::reg("SYST_CSR"),
                      {.modelled = SYST_CSR_MODELLED, .read = on_read<&SysTick::read_csr>(t),
                       .peek = on_read<&SysTick::csr>(t), .write = on_write<&SysTick::write_csr>(t),
                       .poke = on_write<&SysTick::poke_csr>(t)}),
            kept<&SysTick::rvr, &SysTick::write_rvr>(t, chip::reg("SYST_RVR"), SysTick::RVR_RELOAD),
            described(chip::reg("SYST_CVR"),
                      {.read = on_read<&SysTick::read_cvr>(t), .peek = on_read<&SysTick::cvr>(t),
                       .write = on_write<&SysTick::write_cvr>(t), .poke = on_write<&SysTick::poke_cvr>(t)}),
            kept<&Scs::bank_bits<0, &ExceptionModel::enabled>, &Scs::set_enabled_bits<0>>(s, chip::reg("NVIC_ISER0")),
            kept<&Scs::bank_bits<1, &ExceptionModel::enabled>, &Scs::set_enabled_bits<1>>(s, chip::reg("NVIC_ISER1")),
            kept<&Scs::bank_bits<0, &ExceptionModel::enabled>, &Scs::set_enabled_bits<0>>(s, chip::reg("NVIC_ICER0")),
            kept<&Scs::bank_bits<1, &ExceptionModel::enabled>, &Scs::set_enabled_bits<1>>(s, chip::reg("NVIC_ICER1")),
            kept<&Scs::bank_bits<0, &ExceptionModel::pending>, &Scs::set_pending_bits<0>>(s, chip::reg("NVIC_ISPR0")),
            kept<&Scs::bank_bits<1, &ExceptionModel::pending>, &Scs::set_pending_bits<1>>(s, chip::reg("NVIC_ISPR1")),
            kept<&Scs::bank_bits<0, &ExceptionModel::pending>, &Scs::set_pending_bits<0>>(s, chip::reg("NVIC_ICPR0")),
            kept<&Scs::bank_bits<1, &ExceptionModel::pending>, &Scs::set_pending_bits<1>>(s, chip::reg("NVIC_ICPR1")),
            shown<&Scs::bank_bits<0, &ExceptionModel::active>>(s, chip::reg("NVIC_IABR0")),
            shown<&Scs::bank_bits<1, &ExceptionModel::active>>(s, chip::reg("NVIC_IABR1")),
            kept<&Scs::priorities<16>, &Scs::set_priorities<16>>(s, chip::reg("NVIC_IPR0")),
            kept<&Scs::priorities<20>, &Scs::set_priorities<20>>(s, chip::reg("NVIC_IPR1")),
            kept<&Scs::priorities<24>, &Scs::set_priorities<24>>(s, chip::reg("NVIC_IPR2")),
            kept<&Scs::priorities<28>, &Scs::set_priorities<28>>(s, chip::reg("NVIC_IPR3")),
            kept<&Scs::priorities<32>, &Scs::set_priorities<32>>(s, chip::reg("NVIC_IPR4")),
            kept<&Scs::priorities<36>, &Scs::set_priorities<36>>(s, chip::reg("NVIC_IPR5")),
            kept<&Scs::priorities<40>, &Scs::set_priorities<40>>(s, chip::reg("NVIC_IPR6")),
            kept<&Scs::priorities<44>, &Scs::set_priorities<44>>(s, chip::reg("NVIC_IPR7")),
            kept<&Scs::priorities<48>, &Scs::set_priorities<48>>(s, chip::reg("NVIC_IPR8")),
            kept<&Scs::priorities<52>, &Scs::set_priorities<52>>(s, chip::reg("NVIC_IPR9")),
            kept<&Scs::priorities<56>, &Scs::set_priorities<56>>(s, chip::reg("NVIC_IPR10")),
            kept<&Scs::priorities<60>, &Scs::set_priorities<60>>(s, chip::reg("NVIC_IPR11")),
            kept<&Scs::priorities<64>, &Scs::set_priorities<64>>(s, chip::reg("NVIC_IPR12")),
            described(chip::reg("ICSR"), {.modelled = ICSR_WRITABLE | ICSR_READ_ONLY, .read = on_read<&Scs::read_icsr>(s),
                                          .peek = on_read<&Scs::icsr>(s), .write = on_write<&Scs::write_icsr>(s),
                                          .poke = on_write<&Scs::write_icsr>(s)}),
            plain<&ExceptionModel::vtor, VTOR_HELD>(s, chip::reg("VTOR"), VTOR_HELD),
            // VECTRESET and VECTCLRACTIVE are for debuggers: reported, not done.
            described(chip::reg("AIRCR"),
                      {.modelled = AIRCR_SYSRESETREQ | AIRCR_PRIGROUP | AIRCR_VECTKEY | chip::bits("AIRCR", "ENDIANNESS"),
                       .read = on_read<&Scs::aircr>(s), .peek = on_read<&Scs::aircr>(s),
                       .write = on_write<&Scs::write_aircr>(s), .poke = on_write<&Scs::poke_aircr>(s)}),
            plain<&ExceptionModel::scr, SCR_HELD>(s, chip::reg("SCR"), SCR_MODELLED),
            plain<&ExceptionModel::ccr, CCR_HELD>(s, chip::reg("CCR"), CCR_MODELLED),
            kept<&Scs::priorities<4>, &Scs::set_priorities<4>>(s, chip::reg("SHPR1")),
            kept<&Scs::priorities<8>, &Scs::set_priorities<8>>(s, chip::reg("SHPR2")),
            kept<&Scs::priorities<12>, &Scs::set_priorities<12>>(s, chip::reg("SHPR3")),
            kept<&Scs::shcsr, &Scs::write_shcsr>(s, chip::reg("SHCSR"), fields_of(chip::reg("SHCSR"))),
            plain<&ExceptionModel::cfsr, ALL_BITS>(s, chip::reg("CFSR"), ALL_BITS),
            plain<&ExceptionModel::hfsr, ALL_BITS>(s, chip::reg("HFSR"), ALL_BITS),
            plain<&ExceptionModel::mmfar, ALL_BITS>(s, chip::reg("MMFAR"), ALL_BITS),
            plain<&ExceptionModel::bfar, ALL_BITS>(s, chip::reg("BFAR"), ALL_BITS),
            plain<&ExceptionModel::cpacr, CPACR_HELD>(s, chip::reg("CPACR"), CPACR_HELD),
            described(chip::reg("DEMCR"), {.modelled = DEMCR_TRCENA, .write = on_write<&Scs::write_demcr>(s)}),
            described(chip::reg("STIR"), {.modelled = chip::bits("STIR", "INTID"), .write = on_write<&Scs::write_stir>(s)}),
            plain<&ExceptionModel::fpccr, FPCCR_HELD>(s, chip::reg("FPCCR"), FPCCR_HELD),
            plain<&ExceptionModel::fpcar, FPCAR_HELD>(s, chip::reg("FPCAR"), FPCAR_HELD),
            plain<&ExceptionModel::fpdscr, FPDSCR_HELD>(s, chip::reg("FPDSCR"), FPDSCR_HELD),
        });
}

Scs::Scs(const DeviceContext& ctx, Cpu& cpu, Dwt& dwt)
    : Peripheral(chip::block("SCS"), declare(this)), ctx_(ctx), cpu_(cpu), dwt_(dwt), systick_(ctx, cpu) {
    // Waits for the constructor's body because it uses the model and systick_, which must be bound
    // and built by then.
    Scs::reset();
}

void Scs::reset() {
    Peripheral::reset();
    model().reset();
    systick_.reset();
    // A request still standing from before the reset must not cause a second one.
    reset_requested_ = false;
    // Comes last, so that whoever reacts sees the model and the timer both at their reset state.
    changed();
}

// State picks the question put to the model (enabled, pending or active), so one loop serves all
// three kinds of bank register. Bit i of bank b stands for exception 16 + 32 * b + i: bit 3 of
// bank 1 is exception 51. Lines the chip lacks read as 0 and the model is not asked about them.
template <unsigned Bank, bool (ExceptionModel::*State)(unsigned) const>
uint32_t Scs::bank_bits() const {
    uint32_t bits = 0;
    for (unsigned i = 0; i < 32; ++i)
        if ((bank_lines(Bank) >> i & 1) && (model().*State)(exception::FIRST_IRQ + 32 * Bank + i)) bits |= 1u << i;
    return bits;
}

// The argument is the bank's whole new enable state, not a mask of changes: a 0 bit disables its
// interrupt.
template <unsigned Bank>
void Scs::set_enabled_bits(uint32_t bits) {
    for (unsigned i = 0; i < 32; ++i)
        if (bank_lines(Bank) >> i & 1) model().set_enabled(exception::FIRST_IRQ + 32 * Bank + i, (bits >> i & 1) != 0);
    // Both notices follow the loop because they lead to code that reads the enables: the
    // Simulator's schedule_next_event() counts USART0's next event only while one of its
    // interrupts is enabled.
    changed();
    ctx_.timing_changed();  // a device's events count once its interrupt can be taken
}

// As with the enables, the argument is the whole new state of the bank, so a 0 bit withdraws a
// pending interrupt.
template <unsigned Bank>
void Scs::set_pending_bits(uint32_t bits) {
    for (unsigned i = 0; i < 32; ++i) {
        // The model is not to be given an exception number beyond the chip's last interrupt.
        if ((bank_lines(Bank) >> i & 1) == 0) continue;
        const unsigned n = exception::FIRST_IRQ + 32 * Bank + i;
        if (bits >> i & 1)
            model().set_pending(n);
        else
            model().clear_pending(n);
    }
    changed();
}

// Packs four priority fields into a word, the lowest exception in the lowest byte. For SHPR3,
// First is 12: byte 0 is DebugMonitor, byte 1 is reserved and stays 0, byte 2 is PendSV and byte 3
// SysTick, so a SysTick field of 0xE0 alone reads as 0xE0000000.
template <unsigned First>
uint32_t Scs::priorities() const {
    uint32_t bytes = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (has_priority(First + i)) bytes |= uint32_t{model().priority_field(First + i)} << (8 * i);
    return bytes;
}

template <unsigned First>
void Scs::set_priorities(uint32_t bytes) {
    // The cast keeps the low byte of the shifted word. Storing 0xE0400000 to SHPR3 gives SysTick
    // 0xE0, PendSV 0x40 and DebugMonitor 0.
    for (unsigned i = 0; i < 4; ++i)
        if (has_priority(First + i)) model().set_priority_field(First + i, static_cast<uint8_t>(bytes >> (8 * i)));
    changed();
}

// Builds the value afresh from the core and the model and changes nothing, so it serves peeks.
// Example: in the SysTick handler (15) with no other exception active and PendSV (14) the highest
// pending, it is 0xF, plus RETTOBASE 0x800, plus 14 << 12 = 0xE000, plus PENDSVSET 0x10000000:
// 0x1000E80F.
uint32_t Scs::icsr() const {
    const ExceptionModel& m = model();
    const unsigned active = cpu_.active_exception();
    uint32_t v = active;
    // In thread mode no exception is active and the bit stays 0.
    if (active != 0 && !m.others_active(active)) v |= ICSR_RETTOBASE;
    v |= m.highest_pending().value_or(0) << 12;
    if (m.irq_pending()) v |= ICSR_ISRPENDING;
    if (m.pending(exception::SYSTICK)) v |= ICSR_PENDSTSET;
    if (m.pending(exception::PENDSV)) v |= ICSR_PENDSVSET;
    if (m.pending(exception::NMI)) v |= ICSR_NMIPENDSET;
    return v;
}

uint32_t Scs::read_icsr() {
    // Brings the timer up to the present first, so that an expiry since its last update can show
    // as a pending SysTick in this very read. A peek skips this and leaves the timer alone.
    systick_.advance_to(ctx_.now());
    return icsr();
}

// Set and clear bits act where they are 1; the rest is status.
void Scs::write_icsr(uint32_t value) {
    // The clears run after the sets, so a store with both bits of a pair leaves that exception not
    // pending. NMI has no clear bit here.
    ExceptionModel& m = model();
    if (value & ICSR_NMIPENDSET) m.set_pending(exception::NMI);
    if (value & ICSR_PENDSVSET) m.set_pending(exception::PENDSV);
    if (value & ICSR_PENDSVCLR) m.clear_pending(exception::PENDSV);
    if (value & ICSR_PENDSTSET) m.set_pending(exception::SYSTICK);
    if (value & ICSR_PENDSTCLR) m.clear_pending(exception::SYSTICK);
    changed();
}

uint32_t Scs::aircr() const {
    // Only PRIGROUP is live; the other bits come from the register's reset value. The OR relies on
    // PRIGROUP being 0 in that value. A group of 5 adds 0x500.
    return chip::reg("AIRCR").reset | (model().prigroup() << 8);
}

// Without the key the core ignores the store (and so the reset it asks for).
void Scs::write_aircr(uint32_t value) {
    // Example: 0x05FA0304 carries the key 0x05FA, so it passes; poke_aircr() then sets PRIGROUP to
    // 3, and bit 2, SYSRESETREQ, asks for the reset.
    if ((value & AIRCR_VECTKEY) >> 16 != AIRCR_WRITE_KEY) {
        ctx_.once("scs.aircr.key", "AIRCR written with VECTKEY " + hex32(value >> 16) + " at " + ctx_.where() +
                                       ": the core ignores a store to AIRCR without the key 0x05FA in bits 31..16");
        return;
    }
    poke_aircr(value);
    if (value & AIRCR_SYSRESETREQ) {
        // The reset rewrites the core's registers, PC and stack pointer included, so it cannot
        // happen in the middle of the store. The flag goes up before the stop is asked for, and
        // run() looks at it before any other reason for a requested stop.
        reset_requested_ = true;
        cpu_.request_stop();
    }
}

// Needs no key and ignores SYSRESETREQ, so setting the register from the host changes the priority
// grouping without resetting the board.
void Scs::poke_aircr(uint32_t value) {
    model().set_prigroup((value & AIRCR_PRIGROUP) >> 8);
    changed();
}

// No word is stored for SHCSR: its value is put together from the model at each access, so it
// cannot drift from the real exception state.
uint32_t Scs::shcsr() const {
    const ExceptionModel& m = model();
    uint32_t v = 0;
    for (const ShcsrBit& b : SHCSR_ACTIVE)
        if (m.active(b.exception)) v |= b.bit;
    for (const ShcsrBit& b : SHCSR_PENDED)
        if (m.pending(b.exception)) v |= b.bit;
    for (const ShcsrBit& b : SHCSR_ENABLE)
        if (m.enabled(b.exception)) v |= b.bit;
    return v;
}

// The enables and the pend bits act; the active bits stay as the core set
// them (a debugger's way to rewrite the exception state): a change is reported.
void Scs::write_shcsr(uint32_t value) {
    ExceptionModel& m = model();
    // The pended bits below work the same way: a 0 clears. A read, modify and write therefore
    // preserves what it does not touch.
    for (const ShcsrBit& b : SHCSR_ENABLE) m.set_enabled(b.exception, (value & b.bit) != 0);
    for (const ShcsrBit& b : SHCSR_PENDED) {
        if (value & b.bit)
            m.set_pending(b.exception);
        else
            m.clear_pending(b.exception);
    }
    // Only a difference from the current state is reported. A handler that reads SHCSR, sets an
    // enable and stores it back carries its own active bit along unchanged and passes silently.
    for (const ShcsrBit& b : SHCSR_ACTIVE)
        if (((value & b.bit) != 0) != m.active(b.exception))
            ctx_.once("scs.shcsr.active", "SHCSR written " + hex32(value) + " at " + ctx_.where() +
                                              ": changing an exception's active bit is not modelled; the simulator "
                                              "keeps the active state as the core left it");
    changed();
}

// Tracing is switched in the DWT and no exception state moves, so changed() is not called.
void Scs::write_demcr(uint32_t value) { dwt_.set_trace_enabled((value & DEMCR_TRCENA) != 0); }

void Scs::write_stir(uint32_t value) {
    // INTID counts interrupts, not exceptions: 5 pends exception 21. The interrupt need not be
    // enabled; it is then pending until it is enabled or cleared.
    const uint32_t irq = value & chip::bits("STIR", "INTID");
    if (irq >= IRQS) return;  // no such interrupt on this chip
    model().set_pending(exception::FIRST_IRQ + irq);
    changed();
}

}  // namespace efr32
