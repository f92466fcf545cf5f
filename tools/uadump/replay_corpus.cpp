// Runs the dump printer over the fuzzer's committed inputs (two selector
// bytes that pick the type, then the bytes to decode) and checks what it
// reports: a good decode prints a tree that starts with the type's name, a
// failed one prints nothing and names the position where it stopped. Any
// crash or leak is the sanitizers' to report.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_check.h"
#include "printer.h"

namespace {

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The first report that does not match the outcome, or an empty string.
std::string check(UA_Int32 type, const std::vector<UA_Byte>& payload) {
    const uadump::DumpResult result = uadump::decode_and_print(type, payload);
    const std::string problem = uadump::problem(result, type);
    const std::string where = "at byte " + std::to_string(result.position) + " of " + std::to_string(payload.size());
    if (result.code != UA_RETVAL_OK) {
        if (!result.tree.empty()) return "a failed decode printed a tree";
        if (problem.find(where) == std::string::npos) return "the report lacks the position: " + problem;
        return "";
    }
    if (result.tree.rfind(std::string(uadump::type_name(type)), 0) != 0) return "the tree does not start with its type";
    const bool trailing = static_cast<std::size_t>(result.position) != payload.size();
    if (trailing == problem.empty()) return "bytes left over and report disagree: " + problem;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : files_in(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<UA_Byte> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const UA_Int32 type = fuzz::selected_type(data.data(), data.size());
            const std::vector<UA_Byte> payload(data.begin() + std::min<std::ptrdiff_t>(2, std::ssize(data)),
                                               data.end());
            const std::string fault = check(type, payload);
            ++replayed;
            if (!fault.empty()) {
                ++failed;
                std::printf("FAILED %s (%s): %s\n", file.c_str(), std::string(uadump::type_name(type)).c_str(),
                            fault.c_str());
            }
        }
    }
    std::printf("%d inputs printed, %d failed\n", replayed - failed, failed);
    return failed == 0 && replayed > 0 ? 0 : 1;
}
