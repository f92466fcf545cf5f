// The tools' command lines are read with getopt_long, with opterr 0 and an
// option string that starts with ':' (a missing value is told apart). What
// went wrong, for the one line of a usage error.
#pragma once

#include <getopt.h>

#include <string>

#include "node_text.h"

namespace uatools {

// The message for getopt_long's return `c` of '?' or ':' for the word
// argv[optind - 1], which it has just read.
inline std::string option_error(int c, char* const* argv) {
    std::string word = escape(argv[optind - 1]);
    if (optopt > 0 && optopt < 256) {
        const std::string name = std::string("-") + static_cast<char>(optopt);
        return c == ':' ? "option " + name + " needs a value" : "unknown option " + name;
    }
    if (c == ':') return "option " + word + " needs a value";
    if (optopt == 0) return "unknown option " + word.substr(0, word.find('='));
    return "option " + word.substr(0, word.find('=')) + " takes no value";
}

// The usage error's two lines on err: the message, and where the usage is.
template <typename Stream>
void usage_error(Stream& err, const char* program, const std::string& message) {
    err << program << ": " << message << "\nTry '" << program << " --help' for more information.\n";
}

}  // namespace uatools
