// ua-dump: shows the binary encoding of a value of any table type as a
// readable tree.
//
//   ua-dump [--hex] TYPE [FILE]   decode FILE (or standard input)
//   ua-dump --list                the names of all types
//   ua-dump --help | --version
//
// Exit status: 0 for exactly one good value, 1 when decoding failed or bytes
// were left over, 2 for a usage or input error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "node_text.h"
#include "printer.h"

namespace {

constexpr int kDecodeProblem = 1;
constexpr int kUsageError = 2;

void print_usage(std::ostream& out) {
    out << "usage: ua-dump [--hex] TYPE [FILE]\n"
           "       ua-dump --list | --help | --version\n"
           "Decodes one value of TYPE (a type name, with or without \"UA_\") from the binary\n"
           "encoding in FILE or standard input and prints it as a tree. --hex reads hex\n"
           "text (whitespace ignored, '#' starts a comment); --list prints the type names.\n"
           "Exit status: 0 for one good value, 1 for a failed decode or bytes left over,\n"
           "2 for a usage or input error.\n";
}

int usage() {
    print_usage(std::cerr);
    return kUsageError;
}

// Reads the whole of path ("" or "-": standard input) into out. On failure
// returns false with the reason in *reason; an empty input is refused too,
// since no value encodes in no bytes. Plain stdio: nothing here throws.
bool read_all(const std::string& path, std::string* out, std::string* reason) {
    const bool from_stdin = path.empty() || path == "-";
    FILE* file = stdin;
    if (!from_stdin) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            *reason = std::strerror(EISDIR);
            return false;
        }
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            *reason = std::strerror(errno);
            return false;
        }
    }
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out->append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (!from_stdin) std::fclose(file);
    if (failed) {
        *reason = std::strerror(error);
        return false;
    }
    if (out->empty()) {
        *reason = "no bytes to decode (empty input)";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool hex = false;
    std::string type_arg;
    std::string path;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            uadump::list_types(std::cout);
            return 0;
        }
        if (arg == "--hex") {
            hex = true;
        } else if (arg == "--help" || arg == "-h") {
            print_usage(std::cout);
            return 0;
        } else if (arg == "--version") {
            std::cout << "ua-dump " << UA_version() << "\n";
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::cerr << "ua-dump: unknown option " << uatools::escape(arg) << "\n";
            return usage();
        } else if (positional == 0) {
            type_arg = arg;
            ++positional;
        } else if (positional == 1) {
            path = arg;
            ++positional;
        } else {
            return usage();
        }
    }
    if (positional == 0) return usage();

    const UA_Int32 type = uadump::find_type(type_arg);
    if (type < 0) {
        std::cerr << "ua-dump: no type named " << uatools::escape(type_arg) << " (see ua-dump --list)\n";
        return kUsageError;
    }
    std::string input;
    std::string reason;
    if (!read_all(path, &input, &reason)) {
        std::cerr << "ua-dump: cannot read " << (path.empty() || path == "-" ? "standard input" : uatools::escape(path))
                  << ": " << reason << "\n";
        return kUsageError;
    }
    std::vector<UA_Byte> bytes(input.begin(), input.end());
    if (hex) {
        std::string error;
        auto parsed = uadump::parse_hex(input, &error);
        if (!parsed) {
            std::cerr << "ua-dump: bad hex input: " << error << "\n";
            return kUsageError;
        }
        bytes = std::move(*parsed);
    }

    const uadump::DumpResult result = uadump::decode_and_print(type, bytes);
    std::cout << result.tree << std::flush;
    const std::string problem = uadump::problem(result, type);
    if (problem.empty()) return 0;
    std::cerr << "ua-dump: " << problem << "\n";
    return kDecodeProblem;
}
