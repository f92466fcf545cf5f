// The server's event loop: the listening socket and a table of connections
// waited on with poll, the connection protocol (Hello, Acknowledge, Error),
// the chunks of each secure channel, the timeouts and the closing of
// connections. What the messages ask for is answered in services.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/clock.h"
#include "transport/securechannel.h"
#include "transport/socket.h"
#include "transport/status.h"

namespace ua {
namespace {

// The largest Hello: its fixed fields and the longest endpoint URL. Until
// the Hello is read, no chunk may be larger.
constexpr UA_Int32 kMaxHelloSize = UA_TCP_HEADER_SIZE + 5 * 4 + 4 + UA_TCP_MAX_URL_LENGTH;
// Slots beyond maxConnections, for connections on their way out: refused
// ones and those that broke the rules, until their Error message is sent.
constexpr UA_UInt32 kSpareSlots = 16;
// Once all but an eighth of maxConnections are open, each connection that
// arrives leaves the oldest one without a secure channel a tenth of the
// handshake timeout.
constexpr UA_UInt32 kHeadroomDivisor = 8;
constexpr UA_UInt32 kShortHandshakeDivisor = 10;
// A connection that was sent an Error message is closed once the client
// closes it, or after this time.
constexpr std::int64_t kLingerMs = 1000;
// Connections accepted per wait at most, so that a flood of them does not
// keep the loop from the others; and the pause after accept ran out of
// descriptors, so that the waiting listener does not spin the loop.
constexpr int kAcceptsPerIteration = 32;
constexpr std::int64_t kAcceptPauseMs = 100;
// Bounds of the configuration.
constexpr UA_UInt32 kMaxConfiguredConnections = 65536;
constexpr UA_UInt32 kMaxConfiguredSessions = 1u << 20;
constexpr UA_UInt32 kMaxBufferSize = 1u << 24;
constexpr UA_Double kMaxSessionTimeout = 4294967295.0;  // ms, some 49 days

struct PollSet {
    pollfd* fds;
    UA_UInt32* slots;  // the connection slot of each entry after the listener's
    std::int64_t listenerPausedUntil;
};

PollSet* poll_set(UA_Server* s) {
    return static_cast<PollSet*>(s->pollSet);
}

bool active(const UA_ServerConnection& c) {
    return c.state == kAwaitHello || c.state == kAwaitOpen || c.state == kOpen;
}

// Connected, without a secure channel yet.
bool pending(const UA_ServerConnection& c) {
    return c.state == kAwaitHello || c.state == kAwaitOpen;
}

// The peer's address of an IPv4 or IPv6 socket; none for any other.
void read_peer(int fd, UA_ServerConnection* c) {
    c->peerLength = 0;
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
    if (a.ss_family == AF_INET) {
        std::memcpy(c->peer, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, 4);
        c->peerLength = 4;
    } else if (a.ss_family == AF_INET6) {
        std::memcpy(c->peer, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, 16);
        c->peerLength = 16;
    }
}

bool same_peer(const UA_ServerConnection& a, const UA_ServerConnection& b) {
    return a.peerLength != 0 && a.peerLength == b.peerLength && std::memcmp(a.peer, b.peer, a.peerLength) == 0;
}

std::int64_t earliest(std::int64_t a, std::int64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

UA_StatusCode kernel_random(UA_Byte* out, UA_Int32 length) {
    UA_Int32 got = 0;
    while (got < length) {
        const ssize_t k = ::getrandom(out + got, static_cast<std::size_t>(length - got), 0);
        if (k > 0) {
            got += static_cast<UA_Int32>(k);
        } else if (k < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == length) return UA_STATUSCODE_GOOD;
    // A kernel without getrandom: its device, never anything weaker.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UA_STATUSCODE_BADINTERNALERROR;
    while (got < length) {
        const ssize_t k = ::read(fd, out + got, static_cast<std::size_t>(length - got));
        if (k > 0) {
            got += static_cast<UA_Int32>(k);
        } else if (k == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return got == length ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

// Frees what the connection holds and its slot, without a word.
void close_now(UA_Server* s, UA_ServerConnection* c) {
    if (c->state == kFree) return;
    if (c->channel.channelId != 0) sessions_channel_closed(s, c->channel.channelId);
    close_socket(c->fd);
    c->fd = -1;
    c->state = kFree;
    release_bytes(&c->input);
    release_bytes(&c->output);
    c->inputCapacity = 0;
    c->outputSent = 0;
    UA_SecureChannel_deleteMembers(&c->channel);
    UA_SecureChannel_init(&c->channel);
}

// Sends what is queued as far as the socket takes it; false when the
// connection broke and is closed.
bool flush(UA_Server* s, UA_ServerConnection* c) {
    while (c->output.length > c->outputSent) {
        UA_Int32 sent = 0;
        const SocketResult r =
            send_some(c->fd, c->output.data + c->outputSent, c->output.length - c->outputSent, &sent);
        if (r == SocketResult::kWouldBlock) return true;
        if (r != SocketResult::kMoved) {
            close_now(s, c);
            return false;
        }
        c->outputSent += sent;
    }
    release_bytes(&c->output);
    c->outputSent = 0;
    // The Error message is out: nothing more comes from this side.
    if (c->state == kClosing) ::shutdown(c->fd, SHUT_WR);
    return true;
}

bool output_pending(const UA_ServerConnection& c) {
    return c.output.length > c.outputSent;
}

// Appends the bytes (which the queue takes over) and sends what it can.
void queue(UA_Server* s, UA_ServerConnection* c, UA_ByteString* bytes) {
    if (!output_pending(*c)) {
        release_bytes(&c->output);
        c->output = *bytes;
        c->outputSent = 0;
    } else {
        const UA_Int32 left = c->output.length - c->outputSent;
        UA_ByteString joined{-1, nullptr};
        if (!allocate_bytes(&joined, left + bytes->length)) {
            release_bytes(bytes);
            close_now(s, c);
            return;
        }
        std::memcpy(joined.data, c->output.data + c->outputSent, static_cast<std::size_t>(left));
        std::memcpy(joined.data + left, bytes->data, static_cast<std::size_t>(bytes->length));
        release_bytes(&c->output);
        release_bytes(bytes);
        c->output = joined;
        c->outputSent = 0;
    }
    *bytes = UA_ByteString{-1, nullptr};
    flush(s, c);
}

// Moves the bytes received into a block of `capacity` bytes.
bool resize_input(UA_ServerConnection* c, UA_Int32 capacity) {
    UA_ByteString block{-1, nullptr};
    if (!allocate_bytes(&block, capacity)) return false;
    const UA_Int32 have = c->input.length > 0 ? c->input.length : 0;
    if (have > 0) std::memcpy(block.data, c->input.data, static_cast<std::size_t>(have));
    release_bytes(&c->input);
    c->input = UA_ByteString{have, block.data};
    c->inputCapacity = capacity;
    return true;
}

void hello(UA_Server* s, UA_ServerConnection* c, const UA_ByteString& chunk) {
    UA_TcpHelloMessage message;
    UA_StatusCode status = UA_TcpHelloMessage_decodeChunk(&chunk, &message);
    UA_ConnectionConfig ack{};
    if (status == UA_STATUSCODE_GOOD)
        status = UA_ConnectionLimits_fromHello(&s->config.connection, &message.config, &ack, &c->channel.limits);
    UA_TcpHelloMessage_deleteMembers(&message);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason_of(status));
    if (!resize_input(c, static_cast<UA_Int32>(c->channel.limits.receiveChunkSize)))
        return server_fail(s, c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, "out of memory");
    UA_ByteString out{-1, nullptr};
    status = UA_TcpAcknowledgeMessage_encodeChunk(&ack, &out);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, UA_STATUSCODE_BADTCPINTERNALERROR, "out of memory");
    c->state = kAwaitOpen;
    queue(s, c, &out);
}

void secure_chunk(UA_Server* s, UA_ServerConnection* c, const UA_ByteString& chunk) {
    UA_SecureMessage message;
    UA_Boolean complete = UA_FALSE;
    const UA_StatusCode status = UA_SecureChannel_processChunk(&c->channel, &chunk, &message, &complete);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason_of(status));
    if (!complete) return;
    if (message.messageType == UA_MESSAGETYPE_OPN) {
        serve_open(s, c, message);
    } else if (message.messageType == UA_MESSAGETYPE_CLO) {
        server_close(s, c);
    } else if (message.abortStatus == UA_STATUSCODE_GOOD) {
        serve_request(s, c, message);
    }  // an aborted request is dropped: the client gave up on it
    UA_SecureMessage_deleteMembers(&message);
}

void handle_chunk(UA_Server* s, UA_ServerConnection* c, UA_UInt32 type, const UA_ByteString& chunk) {
    if (c->state == kAwaitHello) {
        if (type != UA_MESSAGETYPE_HEL)
            return server_fail(s, c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "the first message must be a Hello");
        return hello(s, c, chunk);
    }
    switch (type) {
        case UA_MESSAGETYPE_OPN:
        case UA_MESSAGETYPE_MSG:
        case UA_MESSAGETYPE_CLO:
            return secure_chunk(s, c, chunk);
        case UA_MESSAGETYPE_ERR:
            return close_now(s, c);  // the client ends the connection
        case UA_MESSAGETYPE_HEL:
            return server_fail(s, c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "a second Hello");
        default:
            return server_fail(s, c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "unexpected message type");
    }
}

// Handles every whole chunk received, in order, while nothing waits to be
// sent: a client that does not read its responses is not read either.
void process_input(UA_Server* s, UA_ServerConnection* c) {
    UA_Int32 start = 0;
    while (active(*c) && !output_pending(*c) && c->input.length - start >= UA_TCP_HEADER_SIZE) {
        const UA_UInt32 limit =
            c->state == kAwaitHello ? static_cast<UA_UInt32>(kMaxHelloSize) : c->channel.limits.receiveChunkSize;
        UA_TcpMessageHeader header;
        const UA_StatusCode status =
            UA_TcpMessageHeader_decode(c->input.data + start, c->input.length - start, limit, &header);
        if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason_of(status));
        const auto size = static_cast<UA_Int32>(header.messageSize);
        if (c->input.length - start < size) break;
        // The Hello moves the input to a larger block: offsets stay valid.
        const UA_ByteString chunk{size, c->input.data + start};
        handle_chunk(s, c, header.messageType, chunk);
        start += size;
    }
    if (!active(*c)) return;
    if (start > 0) {
        std::memmove(c->input.data, c->input.data + start, static_cast<std::size_t>(c->input.length - start));
        c->input.length -= start;
    }
    // Part of a message waits: the next chunk is due within the receive
    // timeout, counted from the last chunk that came whole.
    const bool pending = c->input.length > 0 || c->channel.partialType != 0;
    if (!pending) {
        c->receiveDeadline = 0;
    } else if (c->receiveDeadline == 0 || start > 0) {
        c->receiveDeadline = monotonic_ms() + s->config.receiveTimeout;
    }
}

void receive(UA_Server* s, UA_ServerConnection* c) {
    if (c->state == kClosing) {
        // Dropped unread, until the client closes its side; a few blocks
        // per turn, so that a client that keeps sending keeps no one waiting.
        UA_Byte scratch[4096];
        for (int i = 0; i < 16; ++i) {
            UA_Int32 dropped = 0;
            const SocketResult r = receive_some(c->fd, scratch, sizeof scratch, &dropped);
            if (r == SocketResult::kWouldBlock) return;
            if (r != SocketResult::kMoved) return close_now(s, c);
        }
        return;
    }
    const UA_Int32 room = c->inputCapacity - c->input.length;
    if (room <= 0) return;  // a whole chunk waits for its response to be sent
    UA_Int32 got = 0;
    const SocketResult r = receive_some(c->fd, c->input.data + c->input.length, room, &got);
    if (r == SocketResult::kWouldBlock) return;
    if (r != SocketResult::kMoved) return close_now(s, c);  // closed by the client, or broken
    c->input.length += got;
    process_input(s, c);
}

// The next deadline of the connection, after closing it or ending it with
// an Error message when one has passed.
std::int64_t run_timers(UA_Server* s, UA_ServerConnection* c, std::int64_t now) {
    if (c->state == kClosing) {
        if (now >= c->closeDeadline) close_now(s, c);
        return c->state == kFree ? 0 : c->closeDeadline;
    }
    if (c->previousTokenDeadline != 0 && now >= c->previousTokenDeadline) {
        forget_previous_token(&c->channel);  // its lifetime is over
        c->previousTokenDeadline = 0;
    }
    if (c->handshakeDeadline != 0 && now >= c->handshakeDeadline) {
        server_fail(s, c, UA_STATUSCODE_BADTIMEOUT, "no secure channel opened in time");
    } else if (c->receiveDeadline != 0 && now >= c->receiveDeadline) {
        server_fail(s, c, UA_STATUSCODE_BADTIMEOUT, "message not received in time");
    } else if (c->tokenDeadline != 0 && now >= c->tokenDeadline) {
        server_fail(s, c, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "security token expired");
    }
    if (c->state == kClosing) return c->closeDeadline;
    if (c->state == kFree) return 0;
    return earliest(earliest(c->handshakeDeadline, c->receiveDeadline),
                    earliest(c->tokenDeadline, c->previousTokenDeadline));
}

void accept_connections(UA_Server* s) {
    for (int i = 0; i < kAcceptsPerIteration; ++i) {
        const int fd = ::accept4(s->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            set_no_delay(fd);
            server_add_socket(s, fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            poll_set(s)->listenerPausedUntil = monotonic_ms() + kAcceptPauseMs;
        return;
    }
}

void update_statistics(UA_Server* s) {
    UA_ServerStatistics& st = s->statistics;
    st.connections = st.channels = 0;
    st.bufferedBytes = 0;
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        const UA_ServerConnection& c = s->connections[i];
        if (c.state == kFree) continue;
        ++st.connections;
        if (c.state == kOpen) ++st.channels;
        st.bufferedBytes += static_cast<UA_UInt64>(c.inputCapacity) +
                            static_cast<UA_UInt64>(c.channel.partialCapacity > 0 ? c.channel.partialCapacity : 0) +
                            static_cast<UA_UInt64>(c.output.length > 0 ? c.output.length : 0);
    }
    if (st.bufferedBytes > st.peakBufferedBytes) st.peakBufferedBytes = st.bufferedBytes;
}

bool valid_config(const UA_ServerConfig& c) {
    const UA_ConnectionConfig& n = c.connection;
    return c.bindAddress != nullptr && c.maxConnections >= 1 && c.maxConnections <= kMaxConfiguredConnections &&
           c.maxSessions >= 1 && c.maxSessions <= kMaxConfiguredSessions && c.maxSessionsPerChannel >= 1 &&
           c.maxPendingConnectionsPerAddress >= 1 && c.maxOperationsPerRequest >= 1 && c.maxDecodeBytes >= 1 &&
           n.receiveBufferSize >= UA_TCP_MIN_BUFFER_SIZE && n.receiveBufferSize <= kMaxBufferSize &&
           n.sendBufferSize >= UA_TCP_MIN_BUFFER_SIZE && n.sendBufferSize <= kMaxBufferSize &&
           c.handshakeTimeout >= 1 && c.receiveTimeout >= 1 && c.minChannelLifetime >= 1 &&
           c.minChannelLifetime <= c.maxChannelLifetime && c.minSessionTimeout >= 1 &&
           c.minSessionTimeout <= c.maxSessionTimeout && c.maxSessionTimeout <= kMaxSessionTimeout;  // false for NaN
}

// "opc.tcp://host:port", the host in brackets when it is an IPv6 address.
UA_StatusCode make_endpoint_url(UA_Server* s) {
    const char* host = s->config.hostName;
    char name[256];
    if (host == nullptr) {
        host = s->config.bindAddress;
        if (std::strcmp(host, "0.0.0.0") == 0 || std::strcmp(host, "::") == 0) {
            if (::gethostname(name, sizeof name) != 0) return UA_STATUSCODE_BADINTERNALERROR;
            name[sizeof name - 1] = '\0';
            host = name;
        }
    }
    if (std::strlen(host) > 253) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool v6 = std::strchr(host, ':') != nullptr;
    release_bytes(&s->endpointUrl);
    if (UA_String_copyprintf(v6 ? "opc.tcp://[%s]:%u" : "opc.tcp://%s:%u", &s->endpointUrl, host,
                             static_cast<unsigned>(s->port)) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode listen_on(UA_Server* s, int* fd, UA_UInt16* port) {
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(s->config.port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* address = nullptr;
    if (::getaddrinfo(s->config.bindAddress, service, &hints, &address) != 0 || address == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const int l = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    UA_StatusCode status = l < 0 ? UA_STATUSCODE_BADRESOURCEUNAVAILABLE : UA_STATUSCODE_GOOD;
    if (status == UA_STATUSCODE_GOOD) {
        const int one = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A long queue of connections not yet accepted: a burst of them is
        // accepted (or refused with an Error message) rather than dropped by
        // the kernel and retried by the clients a second later.
        if (::bind(l, address->ai_addr, address->ai_addrlen) != 0 || ::listen(l, SOMAXCONN) != 0)
            status = UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    }
    ::freeaddrinfo(address);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (status == UA_STATUSCODE_GOOD && ::getsockname(l, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        status = UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    if (status != UA_STATUSCODE_GOOD) {
        if (l >= 0) ::close(l);
        return status;
    }
    *port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    *fd = l;
    return UA_STATUSCODE_GOOD;
}

// A free slot; when there is none, the slot of the closing connection due
// first, closed now: connections on their way out never keep a new one out.
UA_ServerConnection* take_slot(UA_Server* s) {
    UA_ServerConnection* closing = nullptr;
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        UA_ServerConnection& c = s->connections[i];
        if (c.state == kFree) return &c;
        if (c.state == kClosing && (closing == nullptr || c.closeDeadline < closing->closeDeadline)) closing = &c;
    }
    if (closing != nullptr) close_now(s, closing);
    return closing;
}

// The table is nearly full: the oldest connection without a secure channel
// (other than the one just arrived) has a tenth of the handshake timeout
// left at most.
void shorten_oldest_handshake(UA_Server* s, const UA_ServerConnection* fresh, std::int64_t now) {
    const std::int64_t soon = now + s->config.handshakeTimeout / kShortHandshakeDivisor;
    UA_ServerConnection* oldest = nullptr;
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        UA_ServerConnection& c = s->connections[i];
        if (&c == fresh || !pending(c) || c.handshakeDeadline <= soon) continue;
        if (oldest == nullptr || c.acceptedAt < oldest->acceptedAt) oldest = &c;
    }
    if (oldest != nullptr) oldest->handshakeDeadline = soon;
}

void reset(UA_Server* s) {
    s->listener = -1;
    s->port = 0;
    s->endpointUrl = UA_String{-1, nullptr};
    UA_EndpointDescription_init(&s->endpoint);
    s->connections = nullptr;
    s->connectionSlots = 0;
    s->sessions = nullptr;
    s->sessionSlots = 0;
    s->pollSet = nullptr;
    s->statistics = UA_ServerStatistics{};
}

}  // namespace

void server_fail(UA_Server* s, UA_ServerConnection* c, UA_StatusCode status, const char* reason) {
    if (!active(*c)) return;
    if (c->channel.channelId != 0) sessions_channel_closed(s, c->channel.channelId);
    UA_SecureChannel_deleteMembers(&c->channel);
    UA_SecureChannel_init(&c->channel);
    release_bytes(&c->input);
    c->inputCapacity = 0;
    c->state = kClosing;
    c->closeDeadline = monotonic_ms() + kLingerMs;
    ++s->statistics.connectionErrors;
    UA_ByteString chunk{-1, nullptr};
    if (encode_error(status, reason, &chunk) != UA_STATUSCODE_GOOD) return close_now(s, c);
    queue(s, c, &chunk);
}

void server_close(UA_Server* s, UA_ServerConnection* c) {
    close_now(s, c);
}

UA_StatusCode server_send(UA_Server* s, UA_ServerConnection* c, UA_UInt32 type, UA_UInt32 request_id,
                          const UA_ByteString& body) {
    UA_ByteString chunks{-1, nullptr};
    const UA_StatusCode status = encode_message(&c->channel, ChannelSide::kServer, type, request_id, body, &chunks);
    if (status != UA_STATUSCODE_GOOD) return status;
    queue(s, c, &chunks);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode server_random(UA_Server* s, UA_Byte* out, UA_Int32 length) {
    if (s->config.randomBytes != nullptr) return s->config.randomBytes(s->config.randomContext, out, length);
    return kernel_random(out, length);
}

UA_StatusCode server_prepare(UA_Server* s, UA_UInt16 port) {
    if (s->connections != nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    if (!valid_config(s->config)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    s->port = port;
    const UA_UInt32 slots = s->config.maxConnections + kSpareSlots;
    const std::size_t poll_bytes = (sizeof(pollfd) + sizeof(UA_UInt32)) * (slots + 1) + sizeof(PollSet);
    s->connections = static_cast<UA_ServerConnection*>(heap_alloc(sizeof(UA_ServerConnection) * slots));
    s->sessions = static_cast<UA_ServerSession*>(heap_alloc(sizeof(UA_ServerSession) * s->config.maxSessions));
    s->pollSet = heap_alloc(poll_bytes);
    UA_StatusCode status =
        s->connections && s->sessions && s->pollSet ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
    if (status == UA_STATUSCODE_GOOD) {
        s->connectionSlots = slots;
        s->sessionSlots = s->config.maxSessions;
        for (UA_UInt32 i = 0; i < slots; ++i) {
            UA_ServerConnection& c = s->connections[i];
            c = UA_ServerConnection{};
            c.fd = -1;
            c.state = kFree;
            UA_SecureChannel_init(&c.channel);
            c.input = c.output = UA_ByteString{-1, nullptr};
        }
        for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) s->sessions[i] = UA_ServerSession{};
        // The set, then its descriptors and their slots behind it.
        auto* set = static_cast<PollSet*>(s->pollSet);
        set->fds = reinterpret_cast<pollfd*>(set + 1);
        set->slots = reinterpret_cast<UA_UInt32*>(set->fds + slots + 1);
        set->listenerPausedUntil = 0;
        status = make_endpoint_url(s);
    }
    if (status == UA_STATUSCODE_GOOD) status = build_endpoint(s);
    if (status != UA_STATUSCODE_GOOD) {
        const UA_ServerConfig config = s->config;
        UA_Server_deleteMembers(s);
        s->config = config;
    }
    return status;
}

UA_StatusCode server_add_socket(UA_Server* s, int fd) {
    UA_ServerConnection* slot = take_slot(s);
    if (slot == nullptr) {  // not even a closing connection to give way: closed unanswered
        ::close(fd);
        ++s->statistics.connectionsRefused;
        return UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES;
    }
    UA_ServerConnection& c = *slot;
    const std::int64_t now = monotonic_ms();
    c.fd = fd;
    c.state = kAwaitHello;
    read_peer(fd, &c);
    c.acceptedAt = now;
    c.handshakeDeadline = now + s->config.handshakeTimeout;
    c.receiveDeadline = c.tokenDeadline = c.previousTokenDeadline = c.closeDeadline = 0;
    UA_UInt32 open = 0, from_peer = 0;
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        const UA_ServerConnection& o = s->connections[i];
        if (&o == &c) continue;
        if (active(o)) ++open;
        if (pending(o) && same_peer(o, c)) ++from_peer;
    }
    const char* refusal = open >= s->config.maxConnections ? "too many connections"
                          : from_peer >= s->config.maxPendingConnectionsPerAddress
                              ? "too many connections without a secure channel from this address"
                              : nullptr;
    // Near a full table every arrival, refused or not, hurries the oldest
    // connection without a channel: idle ones soon give way to those that
    // keep trying.
    if (open + 1 >= s->config.maxConnections - s->config.maxConnections / kHeadroomDivisor)
        shorten_oldest_handshake(s, &c, now);
    if (refusal != nullptr) {
        ++s->statistics.connectionsRefused;
        server_fail(s, &c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, refusal);
        return UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES;
    }
    ++s->statistics.connectionsAccepted;
    if (!resize_input(&c, kMaxHelloSize)) {
        server_fail(s, &c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, "out of memory");
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    c.input.length = 0;
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua

extern "C" {

UA_Int32 UA_Server_init(UA_Server* server) {
    if (server == nullptr) return UA_RETVAL_INVALID;
    UA_ServerConfig& c = server->config;
    c = UA_ServerConfig{};
    c.bindAddress = "127.0.0.1";
    c.hostName = nullptr;
    c.port = UA_TCP_DEFAULT_PORT;
    c.maxConnections = 256;
    c.maxPendingConnectionsPerAddress = 32;
    c.maxSessions = 256;
    c.maxSessionsPerChannel = 10;
    c.maxOperationsPerRequest = 1000;
    c.maxDecodeBytes = 4u << 20;
    c.connection = UA_ConnectionConfig{UA_TCP_PROTOCOL_VERSION, 65536, 65536, 1u << 20, 64};
    c.handshakeTimeout = 10000;
    c.receiveTimeout = 20000;
    c.minChannelLifetime = 10000;
    c.maxChannelLifetime = 3600000;
    c.minSessionTimeout = 10000;
    c.maxSessionTimeout = 3600000;
    ua::reset(server);
    return UA_RETVAL_OK;
}

UA_Int32 UA_Server_deleteMembers(UA_Server* server) {
    if (server == nullptr) return UA_RETVAL_INVALID;
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) ua::close_now(server, &server->connections[i]);
    ua::sessions_release(server);
    if (server->listener >= 0) ::close(server->listener);
    ua::release_bytes(&server->endpointUrl);
    UA_EndpointDescription_deleteMembers(&server->endpoint);
    ua::heap_free(server->connections);
    ua::heap_free(server->sessions);
    ua::heap_free(server->pollSet);
    ua::reset(server);
    return UA_RETVAL_OK;
}

UA_StatusCode UA_Server_start(UA_Server* server) {
    if (server == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server->connections != nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    if (!ua::valid_config(server->config)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    int fd = -1;
    UA_UInt16 port = 0;
    UA_StatusCode status = ua::listen_on(server, &fd, &port);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = ua::server_prepare(server, port);
    if (status != UA_STATUSCODE_GOOD) {
        ::close(fd);
        return status;
    }
    server->listener = fd;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_iterate(UA_Server* server, UA_UInt32 maxWaitMs) {
    if (server == nullptr || server->connections == nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    ua::PollSet& set = *ua::poll_set(server);
    std::int64_t now = ua::monotonic_ms();
    std::int64_t next = now + maxWaitMs;
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) {
        const std::int64_t due = ua::run_timers(server, &server->connections[i], now);
        if (due != 0 && due < next) next = due;
    }
    ua::sessions_expire(server, now, &next);

    nfds_t count = 0;
    const bool listening = server->listener >= 0 && now >= set.listenerPausedUntil;
    if (listening) set.fds[count++] = pollfd{server->listener, POLLIN, 0};
    if (server->listener >= 0 && !listening && set.listenerPausedUntil < next) next = set.listenerPausedUntil;
    const nfds_t first = count;
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) {
        const UA_ServerConnection& c = server->connections[i];
        if (c.state == ua::kFree) continue;
        short events = POLLIN;
        // Not read while its responses wait to be sent, except to drain it
        // once it is being closed.
        if (ua::output_pending(c)) events = c.state == ua::kClosing ? POLLIN | POLLOUT : POLLOUT;
        set.slots[count - first] = i;
        set.fds[count++] = pollfd{c.fd, events, 0};
    }
    std::int64_t wait = next > now ? next - now : 0;
    if (wait > INT32_MAX) wait = INT32_MAX;
    const int ready = ::poll(set.fds, count, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) return UA_STATUSCODE_BADCOMMUNICATIONERROR;
    if (ready > 0) {
        for (nfds_t k = first; k < count; ++k) {
            const short revents = set.fds[k].revents;
            UA_ServerConnection* c = &server->connections[set.slots[k - first]];
            if (revents == 0 || c->state == ua::kFree || c->fd != set.fds[k].fd) continue;
            if (revents & (POLLERR | POLLNVAL)) {
                ua::close_now(server, c);
                continue;
            }
            if (revents & POLLOUT) {
                if (!ua::flush(server, c)) continue;
                if (!ua::output_pending(*c)) ua::process_input(server, c);
            }
            if (c->state != ua::kFree && (revents & (POLLIN | POLLHUP))) ua::receive(server, c);
        }
        if (listening && (set.fds[0].revents & POLLIN)) ua::accept_connections(server);
    }
    now = ua::monotonic_ms();
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) ua::run_timers(server, &server->connections[i], now);
    ua::sessions_expire(server, now, &next);
    ua::update_statistics(server);
    return UA_STATUSCODE_GOOD;
}

}  // extern "C"
