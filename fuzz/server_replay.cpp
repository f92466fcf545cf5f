// Runs the server harness over inputs (files or directories of files) and
// reports how many chunks the server answered each with; the sanitizers and
// the harness fail the run on anything that goes wrong. Fails when no input
// was found at all.
//
//   fuzz_server_replay [--files DIR] INPUT...
//
// With --files the server has security, with the files the corpus
// generator made in DIR (see server_harness.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server_harness.h"

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    int first = 1;
    fuzz::ServerFiles server;
    const bool secured = argc > 2 && std::string(argv[1]) == "--files";
    if (secured) {
        server = fuzz::server_files(argv[2]);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(arg)) {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::printf("%s: %d chunks answered\n", file.filename().c_str(),
                    fuzz::run_server(data.data(), data.size(), secured ? &server : nullptr));
    }
    std::printf("%zu inputs replayed\n", files.size());
    return files.empty() ? 1 : 0;
}
