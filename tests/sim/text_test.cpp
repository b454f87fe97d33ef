// The message helpers every layer shares.
#include <gtest/gtest.h>

#include "efr32sim/core/text.hpp"

namespace {

// Control bytes and DEL become \xNN escapes while UTF-8 bytes pass unchanged; hex32 pads to eight
// digits, and hex8 keeps the low byte.
TEST(Text, PrintableKeepsOneLineAndTheRestAsItIs) {
    EXPECT_EQ(efr32::printable("a\nb\r\x01\x7F"), "a\\x0Ab\\x0D\\x01\\x7F");
    EXPECT_EQ(efr32::printable("caf\xC3\xA9 ~"), "caf\xC3\xA9 ~");
    EXPECT_EQ(efr32::printable(std::string_view("\0z", 2)), "\\x00z");
    EXPECT_EQ(efr32::hex32(0xABCD), "0x0000ABCD");
    EXPECT_EQ(efr32::hex8(0x141), "0x41");
}

}  // namespace
