// Serial console on USART0: 8N1, about 115 500 baud, TX on PA0, RX on PA1.
//
// Every routine polls; none fails, none keeps state between calls.
// A CR or an LF ends an entry on input (never echoed); output line ends are
// CR LF, sent by NewLine only. Usable from C and from C++.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the port. Call once, before any other routine here.
void Terminal_setup();

// Sends c once the transmitter takes a byte. A wider value reaches it as
// its low 8 bits: the caller narrows it, as the calling convention has it.
void WriteChar(unsigned char c);

// Waits for a byte, echoes it unless it is CR or LF, returns it (0..255).
unsigned ReadChar();

// Sends CR, LF.
void NewLine();

// Sends the bytes of s up to, not including, its NUL.
void WriteString(const char* s);

// Decimal digits of value, no sign, no padding.
void WriteDec(unsigned value);

// "-" for a negative value, then the digits of its magnitude.
void WriteInt(int value);

// Reads a signed decimal entry ended by CR or LF, then sends CR LF.
// Digits that would take the magnitude past 2147483647 are dropped;
// a "-" anywhere makes the number negative; anything else is ignored.
int ReadInt();

// Eight upper-case hexadecimal digits.
void WriteHex(unsigned value);

// Reads up to eight hexadecimal digits ended by CR or LF; after the eighth
// digit only a CR ends the entry. Then sends CR LF.
unsigned ReadHex();

// Stores up to limit bytes of a line into buffer (which holds limit + 1),
// stopping early at CR or LF, then sends CR LF and ends the text with NUL.
// With limit 0 it receives nothing and stores only the NUL.
void ReadString(char* buffer, unsigned limit);

#ifdef __cplusplus
}
#endif
