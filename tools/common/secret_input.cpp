// Passwords read without echo (secret_input.h).
#include "secret_input.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace uatools {
namespace {

long read_line(std::FILE* in, char* buffer, std::size_t max) {
    // Room for max bytes, the line end and the terminating zero: with max 8, fgets gets 10 and
    // reads at most 9 characters.
    if (std::fgets(buffer, static_cast<int>(max + 2), in) == nullptr) return -1;
    std::size_t n = std::strlen(buffer);
    const bool ended = n > 0 && buffer[n - 1] == '\n';
    if (ended) buffer[--n] = '\0';
    if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
    // More than max bytes without a line end means the line goes on. A last line that merely lacks
    // its line end passes.
    if (!ended && n > max) return -1;
    return static_cast<long>(n);
}

long prompt_line(const char* prompt, char* buffer, std::size_t max) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // ECHONL still shows the Enter key's newline, so later output starts on its own line.
        silent.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    const long n = read_line(stdin, buffer, max);
    // TCSAFLUSH also drops what was typed but not yet read.
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return n;
}

}  // namespace

long read_secret(const char* prompt, bool confirm, char* buffer, std::size_t max) {
    if (!isatty(STDIN_FILENO)) return read_line(stdin, buffer, max);
    const long n = prompt_line(prompt, buffer, max);
    if (n < 0 || !confirm) return n;
    std::vector<char> again(max + 2);
    const long m = prompt_line("Again: ", again.data(), max);
    // Equal lengths are required first, so a failed second read (m < 0) doesn't reach memcmp.
    const bool same = m == n && std::memcmp(buffer, again.data(), static_cast<std::size_t>(n)) == 0;
    // explicit_bzero isn't optimized away, as a plain memset before the release could be.
    explicit_bzero(again.data(), again.size());
    return m < 0 ? -1 : same ? n : -2;
}

long read_secret_file(const char* path, char* buffer, std::size_t max) {
    if (std::strcmp(path, "-") == 0) return read_line(stdin, buffer, max);
    std::FILE* in = std::fopen(path, "r");
    if (in == nullptr) return -1;
    const long n = read_line(in, buffer, max);
    std::fclose(in);
    return n;
}

}  // namespace uatools
