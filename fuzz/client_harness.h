// The client's message reader under arbitrary server bytes: a client runs a
// whole session over a socket whose other end has sent `data` and then
// stopped. Shared by the libFuzzer target fuzz_client, the replay of its
// corpus and the corpus generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The steps the client takes, each whatever became of the one before:
// connect (Hello, OpenSecureChannel), GetEndpoints, CreateSession,
// ActivateSession, Read, Browse, CloseSession, disconnect.
constexpr int kClientSteps = 8;

// Runs the steps and returns how many of them succeeded. The client's
// limits: chunks of 8192 bytes, messages of 65536 bytes in 16 chunks.
int run_client(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
