/* The console's header compiled as C: every routine keeps the type that C
 * callers see. Nothing here runs or links against the firmware. */
#include "console/terminal.hpp"

#define HAS_TYPE(routine, type) _Generic(&(routine), type: 1, default: 0)

_Static_assert(HAS_TYPE(Terminal_setup, void (*)(void)), "Terminal_setup");
_Static_assert(HAS_TYPE(WriteChar, void (*)(unsigned char)), "WriteChar");
_Static_assert(HAS_TYPE(ReadChar, unsigned (*)(void)), "ReadChar");
_Static_assert(HAS_TYPE(NewLine, void (*)(void)), "NewLine");
_Static_assert(HAS_TYPE(WriteString, void (*)(const char*)), "WriteString");
_Static_assert(HAS_TYPE(WriteDec, void (*)(unsigned)), "WriteDec");
_Static_assert(HAS_TYPE(WriteInt, void (*)(int)), "WriteInt");
_Static_assert(HAS_TYPE(ReadInt, int (*)(void)), "ReadInt");
_Static_assert(HAS_TYPE(WriteHex, void (*)(unsigned)), "WriteHex");
_Static_assert(HAS_TYPE(ReadHex, unsigned (*)(void)), "ReadHex");
_Static_assert(HAS_TYPE(ReadString, void (*)(char*, unsigned)), "ReadString");
