// libFuzzer entry: every input selects a type with its first two bytes and
// decodes the rest; any broken invariant aborts with its description.
#include <cstdio>
#include <cstdlib>

#include "decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = fuzz::check_input(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
