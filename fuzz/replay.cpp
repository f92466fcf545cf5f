// Runs the fuzzer's checks over committed inputs: each argument is a file or
// a directory of files. Fails when an input breaks an invariant or when no
// input was found at all.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_check.h"

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& arg) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
        for (const auto& entry : std::filesystem::directory_iterator(arg)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(arg)) {
        files.push_back(arg);
    } else {
        std::fprintf(stderr, "%s: no such file or directory\n", arg.c_str());
    }
    return files;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : inputs_of(argv[i])) {
            const std::vector<std::uint8_t> data = read_file(file);
            const std::string fault = fuzz::check_input(data.data(), data.size());
            ++replayed;
            if (!fault.empty()) {
                ++failed;
                std::printf("FAILED %s: %s\n", file.c_str(), fault.c_str());
            }
        }
    }
    std::printf("%d passed, %d failed\n", replayed - failed, failed);
    return failed == 0 && replayed > 0 ? 0 : 1;
}
