// The parser on its own, from packet to typed request: arguments in hex and
// target byte order, escaped binary data, the thread ids of vCont, and
// packets whose arguments are wrong (E01) or unknown (an empty reply). The
// monitor's help, which the server builds from its table of commands.
#include <gtest/gtest.h>

#include <string>

#include "monitor.hpp"
#include "request.hpp"

using namespace efr32;
using namespace efr32::rsp;

namespace {

// One row of a table: the bare payload, without '$', '#' or checksum, and the request it must
// parse to. The payload is built from a C string, so it would end at a first zero byte; the binary
// rows use only other values.
struct Case {
    std::string packet;
    Request expected;
};

TEST(Parser, TurnsEachPacketIntoItsRequest) {
    // Numbers are hex: p19 asks for register 0x19 = 25. Register values come lowest byte first, so
    // 78563412 is 0x12345678, and sixteen digits make two words. In X and vFlashWrite data, '}'
    // means that the next byte is XORed with 0x20: }\x5d gives 0x7d and }\x03 gives 0x23. The
    // length in an X packet counts decoded bytes, hence 3 for four bytes sent. In vCont the first
    // action that fits thread 1 wins: "s:2;c" continues, "s:1;c" steps.
    const Case cases[] = {
        {"?", StopReason{}},
        {"g", ReadRegisters{}},
        {"G0100000002000000", WriteRegisters{{1, 2}}},
        {"G", WriteRegisters{}},
        {"p19", ReadRegister{25}},
        {"P1c=78563412", WriteRegister{28, {0x12345678}}},
        {"P20=00000000f83f0000", WriteRegister{32, {0, 0x3FF8}}},  // a double: its low word first
        {"m20001000,4", ReadMemory{0x20001000, 4}},
        {"M20001000,2:1122", WriteMemory{0x20001000, "\x11\x22"}},
        {"X20001000,3:}\x5d\x03*", WriteMemory{0x20001000, "}\x03*"}},
        {"X20001000,0:", WriteMemory{0x20001000, ""}},
        {"c", Resume{false, std::nullopt}},
        {"s800", Resume{true, 0x800}},
        {"C0b;800", Resume{false, 0x800}},  // the signal is dropped
        {"S05", Resume{true, std::nullopt}},
        {"vCont;s:2;c", Resume{false, std::nullopt}},  // the step is another thread's
        {"vCont;s:1;c", Resume{true, std::nullopt}},
        {"vCont;S05:p1.-1", Resume{true, std::nullopt}},
        {"Z0,801,2", Breakpoint{true, PointKind::Software, 0x801, 2}},
        {"z1,800,2", Breakpoint{false, PointKind::Hardware, 0x800, 2}},
        {"Z1,800,2;X3,220d01", Breakpoint{true, PointKind::Hardware, 0x800, 2}},  // the condition is ignored
        {"Z2,20001ffc,4", Breakpoint{true, PointKind::Write, 0x20001ffc, 4}},
        {"Z3,20001ffc,4", Breakpoint{true, PointKind::Read, 0x20001ffc, 4}},
        {"Z4,20001ffc,1", Breakpoint{true, PointKind::Access, 0x20001ffc, 1}},
        {"vFlashErase:800,1000", FlashErase{0x800, 0x1000}},
        {"vFlashWrite:800:\x12}\x03", FlashWrite{0x800, "\x12\x23"}},
        {"vFlashDone", FlashDone{}},
        {"qSupported:multiprocess+;swbreak+;xmlRegisters=arm", Supported{true, false}},
        {"qSupported:hwbreak+", Supported{false, true}},
        {"qXfer:features:read:target.xml:40,80", ReadDocument{Document::Target, 0x40, 0x80}},
        {"qXfer:memory-map:read::0,1000", ReadDocument{Document::MemoryMap, 0, 0x1000}},
        {"qRcmd,73796d626f6c7320612062", Monitor{"symbols a b"}},
        {"QStartNoAckMode", NoAckMode{}},
        {"D", Detach{}},
        {"D;1", Detach{}},
        {"k", Kill{false}},
        {"vKill;1", Kill{true}},
    };
    // EXPECT rather than ASSERT, so one wrong row doesn't hide those after it; the packet is
    // printed because the loop gives no other clue to the row.
    for (const Case& c : cases) EXPECT_EQ(parse(c.packet), c.expected) << c.packet;
}

TEST(Parser, AnswersWhatNeedsNoTargetAndNothingForWhatItDoesNotKnow) {
    // Thread 1 is the one thread listed: "m1" opens the list and "l" ends it, in step with QC1 and
    // the thread ids vCont accepts. Names must match whole, so qAttachedX is unknown although it
    // begins like qAttached. An unknown document of a known kind gets E00, while an unknown
    // breakpoint type such as Z5 gets the empty reply.
    const Case cases[] = {
        {"qAttached", Answer{"1"}},  // GDB detaches, not kills, when it quits
        {"qC", Answer{"QC1"}},
        {"qfThreadInfo", Answer{"m1"}},
        {"qsThreadInfo", Answer{"l"}},
        {"qSymbol::", Answer{"OK"}},
        {"Hg0", Answer{"OK"}},
        {"vCont?", Answer{"vCont;c;C;s;S"}},
        {"qXfer:features:read:other.xml:0,10", Answer{"E00"}},
        {"", Answer{""}},
        {"Z5,800,2", Answer{""}},
        {"vFlashFoo", Answer{""}},
        {"vMustReplyEmpty", Answer{""}},
        {"qAttachedX", Answer{""}},
        {"QNonStop:1", Answer{""}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.packet), c.expected) << c.packet;
}

TEST(Parser, RejectsArgumentsThatAreNotWhatTheRequestTakes) {
    // Digits, separators and lengths must all fit. G0100000002 stops inside its second word,
    // p123456789 has nine digits where 32 bits hold eight, M20001000,4:1122 announces four bytes
    // and brings two, and qRcmd,7 has half a byte. "vCont;c:2" has no action left for thread 1.
    // The bare "G" isn't here: it parses as a write of no registers.
    for (const char* packet :
         {"G0100000002", "G01000000zz000000", "p", "p123456789", "P1c", "P1c=0100", "m20001000", "m,4", "mzz,4",
          "M20001000,4", "M20001000,4:1122", "M20001000,2:11zz", "X20001000,2:\x11", "cxyz", "C05;zz",
          "vCont;c:2", "vCont;", "vCont;r800,900", "Z0,800", "Z0,zz,2", "Z0,800,2zz", "vFlashErase:800",
          "vFlashWrite:800", "vFlashWrite:zz:\x12", "qXfer:features:read:target.xml:40",
          "qXfer:memory-map:read::,10", "qRcmd,7"})
        EXPECT_EQ(parse(packet), Request(Malformed{})) << packet;
}

// The text is compared whole, so a new command, another order or a changed word in the help needs
// the same change here. Help starts at column 18; "  monitor symbols FILE" is already 22
// characters long, so its help begins on the next line at that same indent.
TEST(Monitor, HelpListsEachCommandWithItsHelpInOneColumn) {
    EXPECT_EQ(monitor_help(),
              "Monitor commands of the efr32sim GDB server:\n"
              "  monitor reset   reset the core and the devices; the core stays halted\n"
              "                  (then: maintenance flush register-cache, for GDB to see them)\n"
              "  monitor time    instructions executed and virtual time since reset\n"
              "  monitor fault   debugging aid: a bus fault (HardFault) before the next instruction\n"
              "  monitor nmi     debugging aid: an NMI before the next instruction\n"
              "  monitor undef   debugging aid: the instruction at PC becomes udf\n"
              "  monitor symbols FILE\n"
              "                  name code in diagnostics by FILE's symbols: after GDB's load of\n"
              "                  another image, give the simulator that ELF (a path it can open)\n");
}

}  // namespace
