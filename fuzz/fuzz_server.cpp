// libFuzzer entry: every input is what a client sends on one connection to
// the server (see server_harness.h); the sanitizers and the harness's checks
// of what the server sends back report what goes wrong.
#include "server_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::run_server(data, size);
    return 0;
}
