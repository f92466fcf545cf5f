// ua-dump: shows the binary encoding of a value of any table type as a
// readable tree.
//
//   ua-dump [--hex] [--json] TYPE [FILE]   decode FILE (or standard input)
//   ua-dump --list                         the names of all types
//   ua-dump --help | --version
//
// Exit status: 0 for exactly one good value, 1 when decoding failed or bytes
// were left over, 2 for a usage or input error.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "node_text.h"
#include "options.h"
#include "printer.h"

namespace {

constexpr int kDecodeProblem = 1;
constexpr int kUsageError = 2;

void print_usage(std::ostream& out) {
    out << "usage: ua-dump [--hex] [--json] TYPE [FILE]\n"
           "       ua-dump --list | --help | --version\n"
           "Decodes one value of TYPE (a type name, with or without \"UA_\") from the binary\n"
           "encoding in FILE or standard input and prints it as a tree. --hex reads hex\n"
           "text (whitespace ignored, '#' starts a comment); --json prints the value as one\n"
           "JSON document; --list prints the type names.\n"
           "Exit status: 0 for one good value, 1 for a failed decode or bytes left over,\n"
           "2 for a usage or input error.\n";
}

// A usage error: what was wrong on one line, then where the usage is.
int usage(const std::string& message) {
    uatools::usage_error(std::cerr, "ua-dump", message);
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
    enum { kHex = 256, kJson, kList, kVersion };
    const option options[] = {{"hex", no_argument, nullptr, kHex},         {"json", no_argument, nullptr, kJson},
                              {"list", no_argument, nullptr, kList},       {"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
    bool hex = false;
    bool json = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        switch (c) {
            case kHex:
                hex = true;
                break;
            case kJson:
                json = true;
                break;
            case kList:
                uadump::list_types(std::cout);
                return 0;
            case 'h':
                print_usage(std::cout);
                return 0;
            case kVersion:
                std::cout << "ua-dump " << UA_version() << "\n";
                return 0;
            default:
                return usage(uatools::option_error(c, argv));
        }
    }
    if (optind == argc) return usage("no TYPE given");
    if (argc - optind > 2) return usage("unexpected argument " + uatools::escape(argv[optind + 2]));
    const std::string type_arg = argv[optind];
    const std::string path = optind + 1 < argc ? argv[optind + 1] : "";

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

    uadump::Value value(nullptr, uadump::ValueDeleter{type});
    uadump::DumpResult result = uadump::decode(type, bytes, 0, &value);
    if (value) std::cout << (json ? uadump::to_json(type, value.get()) + "\n" : uadump::to_text(type, value.get()));
    std::cout << std::flush;
    const std::string problem = uadump::problem(result, type);
    if (problem.empty()) return 0;
    std::cerr << "ua-dump: " << problem << "\n";
    return kDecodeProblem;
}
