// The printable text of bytes that came from a peer or a caller: printable
// ASCII stays as it is and every other byte is written as an escape, so that
// what a printer writes cannot move the cursor, clear the terminal or start
// a line that reads as a line of its own.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ua_basictypes.h"

namespace ua {

// Room for the longest escape ("\xff") and a terminating zero.
constexpr std::size_t kEscapedByteMax = 5;

// Writes the text of one byte into out, zero-terminated, and returns its
// length: a backslash as \\, line feed, carriage return and tab as \n, \r
// and \t, a quote mark as \" when in_quotes, any other byte below 0x20 or
// from 0x7f on as \x and two lower-case hex digits, every other byte as
// itself. Each escape reads back as exactly one byte.
int escape_byte(UA_Byte byte, bool in_quotes, char (&out)[kEscapedByteMax]);

// Writes length bytes of data to stream, each as escape_byte gives it;
// nothing for null data or a length of 0 or less.
void print_escaped(std::FILE* stream, const UA_Byte* data, UA_Int32 length, bool in_quotes);

}  // namespace ua
