// Reading a password without showing it: from the terminal with echo off,
// or the first line of standard input when that is no terminal.
#pragma once

#include <cstddef>

namespace uatools {

// One line of at most `max` bytes, without its line end, into buffer (max
// + 2 bytes): its length, or -1 when nothing was read or it is longer. On a
// terminal, `prompt` goes to standard error first and, with `confirm`, the
// line is asked for twice and must be the same (-2 when it differs).
// Whatever the caller keeps in buffer is the caller's to clear.
long read_secret(const char* prompt, bool confirm, char* buffer, std::size_t max);
// The same from a file's first line ("-": standard input, as above but
// without a prompt).
long read_secret_file(const char* path, char* buffer, std::size_t max);

}  // namespace uatools
