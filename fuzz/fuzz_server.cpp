// libFuzzer entry: every input is what a client sends on one connection to
// the server (see server_harness.h); the sanitizers and the harness's checks
// of what the server sends back report what goes wrong. In a build with
// security the server has the certificate and key the corpus generator made
// in the build tree (UA_FUZZ_SERVER_FILES) with its secured seeds, so that
// inputs get past the signatures into the secured paths.
#include "server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef UA_FUZZ_SERVER_FILES
    static const fuzz::ServerFiles files = fuzz::server_files(UA_FUZZ_SERVER_FILES);
    fuzz::run_server(data, size, &files);
#else
    fuzz::run_server(data, size);
#endif
    return 0;
}
