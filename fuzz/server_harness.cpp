#include "server_harness.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "server/server_internal.h"

namespace fuzz {
namespace {

// The largest input written into the socket; the rest is left out.
constexpr std::size_t kMaxInput = 64 * 1024;
// Turns of the server's loop per exchange at most: far more than any
// input needs, so that a server that never settles is a finding.
constexpr int kMaxTurns = 10000;

// splitmix64: the same bytes in every run.
UA_StatusCode predictable(void* context, UA_Byte* out, UA_Int32 n) {
    auto* state = static_cast<std::uint64_t*>(context);
    for (UA_Int32 i = 0; i < n; ++i) {
        std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        out[i] = static_cast<UA_Byte>(z ^ (z >> 31));
    }
    return UA_STATUSCODE_GOOD;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_server: the server %s\n", what);
    std::abort();
}

const UA_ServerConnection* connection_of(const UA_Server& s) {
    for (UA_UInt32 i = 0; i < s.connectionSlots; ++i)
        if (s.connections[i].state != ua::kFree) return &s.connections[i];
    return nullptr;
}

}  // namespace

ServerFiles server_files(const std::string& dir) {
    return ServerFiles{dir + "/server.der", dir + "/server.key", dir + "/pki"};
}

ServerHarness::ServerHarness(const ServerFiles* files) {
    UA_Server_init(&server_);
    UA_ServerConfig& c = server_.config;
    if (files != nullptr) {
        files_ = *files;
        c.certificateFile = files_.certificate.c_str();
        c.privateKeyFile = files_.key.c_str();
        c.pkiDirectory = files_.pki.c_str();
    }
    c.maxConnections = 1;
    c.maxSessions = 4;
    c.maxOperationsPerRequest = 100;
    c.connection = UA_ConnectionConfig{0, 8192, 8192, 16384, 16};
    // The timeouts stay at their defaults of seconds: none falls due while
    // an input runs, so that every run of an input goes the same way.
    // A refused identity is answered at once: a delay would be a timer.
    c.identityFailureDelay = 0;
    c.randomBytes = predictable;
    c.randomContext = &random_state_;
    int ends[2];
    if (ua::server_prepare(&server_, 4840) != UA_STATUSCODE_GOOD ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        broken("cannot be prepared");
    client_ = ends[1];
    ua::server_add_socket(&server_, ends[0]);
}

ServerHarness::~ServerHarness() {
    UA_Server_deleteMembers(&server_);
    ::close(client_);
}

bool ServerHarness::connected() const {
    return connection_of(server_) != nullptr;
}

std::vector<std::uint8_t> ServerHarness::exchange(const std::uint8_t* data, std::size_t n, bool last) {
    std::vector<std::uint8_t> out;
    std::size_t written = 0;
    bool shut = false;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        while (written < n) {
            const ssize_t k = ::send(client_, data + written, n - written, MSG_NOSIGNAL);
            if (k <= 0) break;  // full for now, or the server is gone
            written += static_cast<std::size_t>(k);
        }
        if (written == n && last && !shut) {
            ::shutdown(client_, SHUT_WR);
            shut = true;
        }
        UA_Server_iterate(&server_, 0);
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t k = ::recv(client_, buffer, sizeof buffer, 0);
            if (k <= 0) break;
            out.insert(out.end(), buffer, buffer + k);
        }
        // Done when the connection is gone; without the end of the client's
        // sending, also when all is written and read and nothing is left
        // to send.
        const UA_ServerConnection* c = connection_of(server_);
        if (c == nullptr) break;
        int unread = 0;
        ::ioctl(c->fd, FIONREAD, &unread);
        if (!last && written == n && unread == 0 && c->output.length <= c->outputSent) break;
        if (turn + 1 == kMaxTurns) broken("does not settle");
    }
    // Whole chunks of a server's types; an Error message ends it all.
    pending_.insert(pending_.end(), out.begin(), out.end());
    std::size_t at = 0;
    while (pending_.size() - at >= UA_TCP_HEADER_SIZE) {
        UA_TcpMessageHeader header;
        if (UA_TcpMessageHeader_decode(pending_.data() + at, static_cast<UA_Int32>(pending_.size() - at), 8192,
                                       &header) != UA_STATUSCODE_GOOD)
            broken("sent a malformed chunk header");
        if (header.messageType != UA_MESSAGETYPE_ACK && header.messageType != UA_MESSAGETYPE_ERR &&
            header.messageType != UA_MESSAGETYPE_OPN && header.messageType != UA_MESSAGETYPE_MSG)
            broken("sent a chunk of a client's type");
        if (pending_.size() - at < header.messageSize) break;
        if (ended_) broken("sent a chunk after its Error message");
        ended_ = header.messageType == UA_MESSAGETYPE_ERR;
        at += header.messageSize;
        ++chunks_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!connected() && !pending_.empty()) broken("closed the connection in the middle of a chunk");
    return out;
}

int run_server(const std::uint8_t* data, std::size_t size, const ServerFiles* files) {
    ServerHarness harness(files);
    harness.exchange(data, size < kMaxInput ? size : kMaxInput, true);
    return harness.chunks();
}

}  // namespace fuzz
