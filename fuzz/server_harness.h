// The server's connection handling under arbitrary client bytes: a server
// of the library serves one connection (a socket pair) over which `data`
// arrives, and then the end of the client's sending. Shared by the
// libFuzzer target fuzz_server, the replay of its corpus and the corpus
// generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ua_server.h"

namespace fuzz {

// What a server with security reads: its certificate and key, and the
// store that trusts its clients. The corpus generator makes them in a
// directory (server_files gives their names there) beside the secured
// seeds, made with them; nothing of it is committed.
struct ServerFiles {
    std::string certificate, key, pki;
};
ServerFiles server_files(const std::string& dir);

// A server with small limits (8 KiB chunks, messages of at most 16 KiB in
// at most 16 chunks, 4 sessions, 100 operations per request) and a random
// source that gives the same bytes in every run, so that a committed input
// can name the ids the server issues and, with the files of a server with
// security, the keys its channels derive from its nonces; one connection to
// it.
class ServerHarness {
  public:
    explicit ServerHarness(const ServerFiles* files = nullptr);
    ~ServerHarness();
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;

    // Sends `n` bytes as the client (ends the client's sending when `last`)
    // and runs the server until it has done all it can with them. Returns
    // the bytes the server sent back, which must be whole chunks of the
    // types a server sends, an Error message at most once and last; the
    // harness aborts otherwise.
    std::vector<std::uint8_t> exchange(const std::uint8_t* data, std::size_t n, bool last = false);
    // Whether the server still holds the connection.
    bool connected() const;
    // The whole chunks the server sent so far.
    int chunks() const { return chunks_; }

  private:
    UA_Server server_;
    ServerFiles files_;
    std::uint64_t random_state_ = 0;
    int client_ = -1;
    int chunks_ = 0;
    bool ended_ = false;                 // an Error message came
    std::vector<std::uint8_t> pending_;  // of a chunk not yet whole
};

// Runs one connection with `data` from the client; returns the number of
// chunks the server answered with.
int run_server(const std::uint8_t* data, std::size_t size, const ServerFiles* files = nullptr);

}  // namespace fuzz
