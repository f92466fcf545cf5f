// ua-dump: shows the binary encoding of a value of any table type as a
// readable tree.
//
//   ua-dump [--hex] TYPE [FILE]   decode FILE (or standard input)
//   ua-dump --list                the names of all types
//
// Exit status: 0 for exactly one good value, 1 when decoding failed or bytes
// were left over, 2 for a usage or input error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "printer.h"

namespace {

constexpr int kDecodeProblem = 1;
constexpr int kUsageError = 2;

int usage() {
    std::cerr << "usage: ua-dump [--hex] TYPE [FILE]\n"
                 "       ua-dump --list\n"
                 "Decodes one value of TYPE (a type name, with or without \"UA_\") from the binary\n"
                 "encoding in FILE or standard input and prints it as a tree. --hex reads hex\n"
                 "text (whitespace ignored, '#' starts a comment); --list prints the type names.\n";
    return kUsageError;
}

bool read_all(const std::string& path, std::string* out) {
    if (path.empty() || path == "-") {
        out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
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
            usage();
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::cerr << "ua-dump: unknown option " << arg << "\n";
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
        std::cerr << "ua-dump: no type named " << type_arg << " (see ua-dump --list)\n";
        return kUsageError;
    }
    std::string input;
    if (!read_all(path, &input)) {
        std::cerr << "ua-dump: cannot read " << (path.empty() ? "standard input" : path) << "\n";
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
