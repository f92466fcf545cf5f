// libFuzzer entry: every input is what a server sends a client during one
// session (see client_harness.h); the sanitizers report what goes wrong.
#include "client_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::run_client(data, size);
    return 0;
}
