// The floor of the server's design, for the server benchmark: a loop of the
// same shape as ua-server's (one thread, poll over the listener and the
// connections, a chunk read and a response written, a connection not read
// while its response waits to be sent) that decodes nothing and answers
// with ua-server's own responses, recorded beforehand.
//
//   ua_floor PORT UPSTREAM_PORT
//
// Listens on 127.0.0.1:PORT. The first connection that sends a Hello is the
// recording: each of its chunks is passed to ua-server on
// 127.0.0.1:UPSTREAM_PORT and its answer, passed back, is kept: the
// Acknowledge, the OpenSecureChannel response and the first response to
// each kind of service request (told by the four bytes of the request's
// type id). Once that connection ends, every connection is answered from
// the recording: the sequence number and the request id of the response are
// set to follow the connection's and to answer the request; a request of a
// kind not recorded ends the connection. Every message is one chunk.
// Runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kHeader = 8;
constexpr std::size_t kChunkLimit = 1u << 16;  // what ua-server acknowledges
constexpr std::size_t kMaxConnections = 1024;
// MSG: header, channel id, token id, then the sequence number and the
// request id; the body's type id follows them.
constexpr std::size_t kMsgSequence = 16;
constexpr std::size_t kMsgBody = 24;

volatile sig_atomic_t stopped = 0;
void on_signal(int) {
    stopped = 1;
}

std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t type_of(const unsigned char* chunk) {
    return static_cast<std::uint32_t>(chunk[0]) | static_cast<std::uint32_t>(chunk[1]) << 8 |
           static_cast<std::uint32_t>(chunk[2]) << 16;
}

constexpr std::uint32_t tag(const char (&t)[4]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 16;
}
constexpr std::uint32_t kOpn = tag("OPN"), kMsg = tag("MSG"), kClo = tag("CLO");

// Where the sequence number of an OPN chunk is: after the channel id and the
// three byte strings of the asymmetric header (policy, certificate,
// thumbprint; -1: null); 0 when they do not fit.
std::size_t opn_sequence(const unsigned char* chunk, std::size_t size) {
    std::size_t at = 12;
    for (int i = 0; i < 3; ++i) {
        if (at + 4 > size) return 0;
        const auto n = static_cast<std::int32_t>(get32(chunk + at));
        at += 4 + (n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return at + 8 <= size ? at : 0;
}

struct Recorded {
    std::uint32_t key;  // the request's type id bytes; 0 for ACK and OPN
    std::uint32_t type;
    Bytes chunk;
};

struct Recording {
    std::vector<Recorded> answers;
    bool done = false;
    const Recorded* find(std::uint32_t type, std::uint32_t key) const {
        for (const Recorded& r : answers)
            if (r.type == type && r.key == key) return &r;
        return nullptr;
    }
};

struct Connection {
    int fd = -1;
    int upstream = -1;  // the recording's connection to ua-server
    Bytes input = Bytes(kChunkLimit);
    std::size_t received = 0;
    Bytes output;
    std::size_t sent = 0;
    std::uint32_t sequence = 0;
};

bool send_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool receive_all(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// One whole chunk from a blocking socket.
bool read_chunk(int fd, Bytes* chunk) {
    unsigned char header[kHeader];
    if (!receive_all(fd, header, kHeader)) return false;
    const std::size_t size = get32(header + 4);
    if (size < kHeader || size > kChunkLimit) return false;
    // Assigned whole, then filled: g++ 12 at -O3 misreads a resize that
    // grows a vector it just shrank as a write past its old block.
    chunk->assign(size, 0);
    std::memcpy(chunk->data(), header, kHeader);
    return receive_all(fd, chunk->data() + kHeader, size - kHeader);
}

int connect_upstream(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        std::perror("ua_floor: listen");
        std::exit(1);
    }
    return fd;
}

class Floor {
  public:
    explicit Floor(std::uint16_t upstream_port) : upstream_port_(upstream_port) {}

    void close(Connection* c) {
        if (c->upstream >= 0) {
            ::close(c->upstream);
            recording_.done = true;
            std::fprintf(stderr, "ua_floor: %zu answers recorded\n", recording_.answers.size());
        }
        ::close(c->fd);
        *c = Connection{};
    }

    // Sends what waits; false when the connection broke and is closed.
    bool flush(Connection* c) {
        while (c->sent < c->output.size()) {
            const ssize_t k =
                ::send(c->fd, c->output.data() + c->sent, c->output.size() - c->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                close(c);
                return false;
            }
            c->sent += static_cast<std::size_t>(k);
        }
        c->output.clear();
        c->sent = 0;
        return true;
    }

    // The chunk passed to ua-server and its answer kept and passed back.
    bool record(Connection* c, const unsigned char* chunk, std::size_t size) {
        if (c->upstream < 0) c->upstream = connect_upstream(upstream_port_);
        if (c->upstream < 0 || !send_all(c->upstream, chunk, size)) return false;
        const std::uint32_t type = type_of(chunk);
        if (type == kClo) return false;  // no answer: the recording is over
        Bytes answer;
        if (!read_chunk(c->upstream, &answer)) return false;
        const std::uint32_t key = type == kMsg && size >= kMsgBody + 4 ? get32(chunk + kMsgBody) : 0;
        if (recording_.find(type, key) == nullptr) recording_.answers.push_back({key, type, answer});
        c->output.insert(c->output.end(), answer.begin(), answer.end());
        return true;
    }

    // The recorded answer, its sequence number and request id made this
    // connection's.
    bool replay(Connection* c, const unsigned char* chunk, std::size_t size) {
        const std::uint32_t type = type_of(chunk);
        if (type == kClo) return false;
        const bool secure = type == kOpn || type == kMsg;
        const std::uint32_t key = type == kMsg && size >= kMsgBody + 4 ? get32(chunk + kMsgBody) : 0;
        const Recorded* r = recording_.find(type, key);
        if (r == nullptr) return false;
        const std::size_t at = type == kOpn ? opn_sequence(chunk, size) : kMsgSequence;
        if (secure && (at == 0 || at + 8 > size)) return false;
        const std::size_t start = c->output.size();
        c->output.insert(c->output.end(), r->chunk.begin(), r->chunk.end());
        if (!secure) return true;
        const std::size_t out_at = type == kOpn ? opn_sequence(r->chunk.data(), r->chunk.size()) : kMsgSequence;
        unsigned char* out = c->output.data() + start;
        put32(out + out_at, ++c->sequence);
        put32(out + out_at + 4, get32(chunk + at + 4));
        return true;
    }

    // Answers every whole chunk received while nothing waits to be sent.
    void process(Connection* c) {
        std::size_t start = 0;
        while (c->output.empty() && c->received - start >= kHeader) {
            const unsigned char* chunk = c->input.data() + start;
            const std::size_t size = get32(chunk + 4);
            if (size < kHeader || size > kChunkLimit || chunk[3] != 'F') return close(c);
            if (c->received - start < size) break;
            const bool answered = recording_.done ? replay(c, chunk, size) : record(c, chunk, size);
            if (!answered) return close(c);
            start += size;
            if (!flush(c)) return;
        }
        if (start > 0) {
            std::memmove(c->input.data(), c->input.data() + start, c->received - start);
            c->received -= start;
        }
    }

    void receive(Connection* c) {
        const ssize_t k = ::recv(c->fd, c->input.data() + c->received, c->input.size() - c->received, 0);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (k <= 0) return close(c);
        c->received += static_cast<std::size_t>(k);
        process(c);
    }

    void accept_all(int listener) {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            Connection* slot = nullptr;
            for (Connection& c : connections_)
                if (c.fd < 0) slot = &c;
            if (slot == nullptr) {
                if (connections_.size() >= kMaxConnections) {
                    ::close(fd);
                    continue;
                }
                connections_.emplace_back();
                slot = &connections_.back();
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            slot->fd = fd;
        }
    }

    void run(int listener) {
        connections_.reserve(kMaxConnections);
        std::vector<pollfd> fds;
        std::vector<std::size_t> slots;
        while (stopped == 0) {
            fds.assign(1, pollfd{listener, POLLIN, 0});
            slots.clear();
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                const Connection& c = connections_[i];
                if (c.fd < 0) continue;
                fds.push_back(pollfd{c.fd, static_cast<short>(c.output.empty() ? POLLIN : POLLOUT), 0});
                slots.push_back(i);
            }
            const int ready = ::poll(fds.data(), fds.size(), 200);
            if (ready <= 0) continue;
            for (std::size_t k = 1; k < fds.size(); ++k) {
                Connection* c = &connections_[slots[k - 1]];
                const short revents = fds[k].revents;
                if (revents == 0 || c->fd != fds[k].fd) continue;
                if (revents & (POLLERR | POLLNVAL)) {
                    close(c);
                    continue;
                }
                if (revents & POLLOUT) {
                    if (!flush(c)) continue;
                    if (c->output.empty()) process(c);
                }
                if (c->fd >= 0 && (revents & (POLLIN | POLLHUP))) receive(c);
            }
            if (fds[0].revents & POLLIN) accept_all(listener);
        }
    }

  private:
    std::uint16_t upstream_port_;
    Recording recording_;
    std::vector<Connection> connections_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ua_floor PORT UPSTREAM_PORT\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const auto upstream = static_cast<std::uint16_t>(std::atoi(argv[2]));
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const int listener = listen_on(port);
    Floor floor(upstream);
    floor.run(listener);
    ::close(listener);
    return 0;
}
