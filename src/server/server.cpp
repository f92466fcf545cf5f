// The server's event loop: the listening socket and a table of connections
// waited on with poll, the connections accepted or refused, their timers,
// and the server's configuration, tables and statistics. What happens on
// one connection is in connection.cpp.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/clock.h"
#include "transport/log.h"
#include "transport/socket.h"

namespace ua {
namespace {

// Slots beyond maxConnections, for connections on their way out: refused
// ones and those that broke the rules, until their Error message is sent.
constexpr UA_UInt32 kSpareSlots = 16;
// Once all but an eighth of maxConnections are open, each connection that
// arrives leaves the oldest one without a secure channel a tenth of the
// handshake timeout.
constexpr UA_UInt32 kHeadroomDivisor = 8;
// With the default handshake timeout of 10000 ms this leaves 1000 ms.
constexpr UA_UInt32 kShortHandshakeDivisor = 10;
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
constexpr UA_UInt32 kMaxContinuationPoints = 65535;

// The descriptors of the latest turn: UA_Server_iterate waits on fds; the
// slot of each entry given out (kListenerSlot: the listener) tells
// UA_Server_processReady whose it is.
struct PollSet {
    // Both arrays lie behind this struct in the same allocation, so freeing the set frees them
    // too.
    pollfd* fds;
    // Runs parallel to the descriptors handed out: slots[k] belongs to entry k, also when the
    // caller uses an array of its own.
    UA_UInt32* slots;
    // 0 when no entries are outstanding, which makes UA_Server_processReady ignore whatever it is
    // passed.
    std::size_t given;  // entries of the latest UA_Server_getPollDescriptors
    // A time of monotonic_ms; 0 means the listener is not paused.
    std::int64_t listenerPausedUntil;
};
// Cannot be a connection's index, as there are at most 65536 + 16 slots.
constexpr UA_UInt32 kListenerSlot = UINT32_MAX;
constexpr std::int64_t kNoDeadline = INT64_MAX;

PollSet* poll_set(UA_Server* s) {
    return static_cast<PollSet*>(s->pollSet);
}

// The peer's address of an IPv4 or IPv6 socket; none for any other.
void read_peer(int fd, UA_ServerConnection* c) {
    // Stays 0 when the address cannot be read, and same_peer then matches the connection with no
    // other.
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

// "address:port" of the socket's peer, for the log.
const char* peer_text(int fd, char* out, std::size_t size) {
    // When the peer cannot be read the family stays 0 and the text is "?:0".
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
            port = ntohs(v6->sin6_port);
        }
    }
    std::snprintf(out, size, a.ss_family == AF_INET6 ? "[%s]:%u" : "%s:%u", host, port);
    return out;
}

// Compares addresses without ports, so all connections from one host count together. Addresses of
// different families never match.
bool same_peer(const UA_ServerConnection& a, const UA_ServerConnection& b) {
    return a.peerLength != 0 && a.peerLength == b.peerLength && std::memcmp(a.peer, b.peer, a.peerLength) == 0;
}

// Accepts until the queue is empty, the limit of one round is reached or an error ends it.
// Connections left in the queue make the listener ready again in the next turn.
void accept_connections(UA_Server* s) {
    for (int i = 0; i < kAcceptsPerIteration; ++i) {
        const int fd = ::accept4(s->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            set_no_delay(fd);
            server_add_socket(s, fd);
            continue;
        }
        // These concern a single attempt, not the listener, so the next one is tried; it still
        // counts towards the limit.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            log(s->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_NETWORK,
                "cannot accept connections: %s; trying again in %d ms", std::strerror(errno),
                static_cast<int>(kAcceptPauseMs));
            // UA_Server_getPollDescriptors leaves the listener out until then and wakes the loop
            // when the pause is over.
            poll_set(s)->listenerPausedUntil = monotonic_ms() + kAcceptPauseMs;
        }
        // Also the normal end: with an empty queue the non-blocking accept4 fails, and nothing is
        // logged.
        return;
    }
}

// The current figures are counted afresh from the table each time, so they need no upkeep where
// connections open and close. The peak is only as fine as the calls, one at the end of each
// UA_Server_processReady.
void update_statistics(UA_Server* s) {
    UA_ServerStatistics& st = s->statistics;
    st.connections = st.channels = 0;
    st.bufferedBytes = 0;
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        const UA_ServerConnection& c = s->connections[i];
        if (c.state == kFree) continue;
        ++st.connections;
        if (c.state == kOpen) ++st.channels;
        // Counts the capacities allocated, not the bytes in use. A negative partialCapacity counts
        // as 0; cast to unsigned it would become a huge number.
        st.bufferedBytes += static_cast<UA_UInt64>(c.inputCapacity) +
                            static_cast<UA_UInt64>(c.channel.partialCapacity > 0 ? c.channel.partialCapacity : 0) +
                            static_cast<UA_UInt64>(c.outputCapacity);
    }
    if (st.bufferedBytes > st.peakBufferedBytes) st.peakBufferedBytes = st.bufferedBytes;
    if (const SubscriptionHost* h = server_subscriptions(s)) {
        st.subscriptions = h->subscriptions;
        st.monitoredItems = h->items;
        st.droppedNotifications = h->droppedNotifications;
    }
}

// Tokens that need a policy name one, and a server certificate to go with it.
bool valid_users(const UA_ServerConfig& c) {
    const UA_UserTokenChecker& u = c.users;
    if (c.identityFailureDelay > c.maxIdentityFailureDelay) return false;
    // Without a check for user names or certificates no token needs a policy, so the fields below
    // may stay empty.
    if (u.userName == nullptr && u.certificate == nullptr) return true;
    return u.securityPolicyUri != nullptr && u.serverCertificate.length > 0 && u.serverCertificate.data != nullptr;
}

// Every condition has to hold. UA_Server_start asks before it uses the bind address,
// server_prepare again for callers that bring their own sockets. The upper bounds keep the sizes
// computed from these values small: at most 65536 connections plus the spare slots make 65552
// table entries.
bool valid_config(const UA_ServerConfig& c) {
    const UA_ConnectionConfig& n = c.connection;
    return c.bindAddress != nullptr && c.maxConnections >= 1 && c.maxConnections <= kMaxConfiguredConnections &&
           c.maxSessions >= 1 && c.maxSessions <= kMaxConfiguredSessions && c.maxSessionsPerChannel >= 1 &&
           c.maxPendingConnectionsPerAddress >= 1 && c.maxOperationsPerRequest >= 1 && c.maxDecodeBytes >= 1 &&
           n.receiveBufferSize >= UA_TCP_MIN_BUFFER_SIZE && n.receiveBufferSize <= kMaxBufferSize &&
           n.sendBufferSize >= UA_TCP_MIN_BUFFER_SIZE && n.sendBufferSize <= kMaxBufferSize &&
           c.handshakeTimeout >= 1 && c.receiveTimeout >= 1 && c.minChannelLifetime >= 1 &&
           c.minChannelLifetime <= c.maxChannelLifetime && c.minSessionTimeout >= 1 &&
           c.minSessionTimeout <= c.maxSessionTimeout && c.maxSessionTimeout <= kMaxSessionTimeout &&  // false for NaN
           c.maxBrowseContinuationPoints <= kMaxContinuationPoints && valid_users(c) && valid_subscription_limits(c);
}

// "opc.tcp://host:port", the host in brackets when it is an IPv6 address.
UA_StatusCode make_endpoint_url(UA_Server* s) {
    // A configured host name is used as it is, even when the server listens on another address.
    const char* host = s->config.hostName;
    char name[256];
    if (host == nullptr) {
        host = s->config.bindAddress;
        // The wildcard addresses mean all interfaces and are no use to a client as a destination,
        // so the machine's name takes their place.
        if (std::strcmp(host, "0.0.0.0") == 0 || std::strcmp(host, "::") == 0) {
            if (::gethostname(name, sizeof name) != 0) return UA_STATUSCODE_BADINTERNALERROR;
            // A name cut to the buffer's size may come without its terminator.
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

// Opens the listening socket and reports the port it really has. *fd and *port are set only on
// success; on failure the socket is closed here.
UA_StatusCode listen_on(UA_Server* s, int* fd, UA_UInt16* port) {
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(s->config.port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The bind address must be a numeric address. A name is refused as an invalid argument, and
    // the start never waits for a name lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* address = nullptr;
    if (::getaddrinfo(s->config.bindAddress, service, &hints, &address) != 0 || address == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Only the first address found is used, and its family decides between IPv4 and IPv6.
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
    // With port 0 configured the kernel picks a free port, so the number is read back from the
    // socket.
    if (status == UA_STATUSCODE_GOOD && ::getsockname(l, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        status = UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    if (status != UA_STATUSCODE_GOOD) {
        // The socket itself may be what failed, and then there is no descriptor to close.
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
        // The first free slot ends the search, so a closing connection is cut short only when the
        // table is full.
        if (c.state == kFree) return &c;
        if (c.state == kClosing && (closing == nullptr || c.closeDeadline < closing->closeDeadline)) closing = &c;
    }
    // Its Error message may still be unsent; that is the price of room for the new one. With
    // neither a free nor a closing slot the result is null.
    if (closing != nullptr) close_now(s, closing, "its slot was taken by a new connection");
    return closing;
}

// The table is nearly full: the oldest connection without a secure channel
// (other than the one just arrived) has a tenth of the handshake timeout
// left at most.
void shorten_oldest_handshake(UA_Server* s, const UA_ServerConnection* fresh, std::int64_t now) {
    // With a timeout of 10000 ms and now at 50000, soon is 51000.
    const std::int64_t soon = now + s->config.handshakeTimeout / kShortHandshakeDivisor;
    UA_ServerConnection* oldest = nullptr;
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        UA_ServerConnection& c = s->connections[i];
        // Connections that end by then anyway are passed over, so each further arrival hurries
        // another one instead of the same one again.
        if (&c == fresh || !pending(c) || c.handshakeDeadline <= soon) continue;
        if (oldest == nullptr || c.acceptedAt < oldest->acceptedAt) oldest = &c;
    }
    // Only ever brings the deadline forward, since those at or before soon were left out above.
    if (oldest != nullptr) oldest->handshakeDeadline = soon;
}

// Puts every field but the configuration into the empty state, without freeing anything: what the
// server owns must be released first.
void reset(UA_Server* s) {
    // 0 is a valid descriptor, so -1 marks the missing listener.
    s->listener = -1;
    s->port = 0;
    s->endpointUrl = UA_String{-1, nullptr};
    s->endpoints = nullptr;
    s->endpointsSize = 0;
    s->security = nullptr;
    s->connections = nullptr;
    s->connectionSlots = 0;
    s->sessions = nullptr;
    s->sessionSlots = 0;
    s->pollSet = nullptr;
    s->statistics = UA_ServerStatistics{};
    // UA_Server_deleteMembers also runs after a start that failed before UA_AddressSpace_init, and
    // then meets these zeros instead of leftover bytes.
    std::memset(static_cast<void*>(&s->addressSpace), 0, sizeof s->addressSpace);
    s->startTime = 0;
    s->encodeBuffer = UA_ByteString{-1, nullptr};
    s->subscriptions = nullptr;
}

// The connection table stands for the whole state: server_prepare sets it and reset clears it. A
// server without a listener counts as started too.
bool started(const UA_Server* s) {
    return s->connections != nullptr;
}

// Namespace zero and the server's namespace, the Server object live.
UA_StatusCode set_up_address_space(UA_Server* s) {
    // Each step needs the one before: the Server object goes into the initialised address space,
    // and subscriptions_start puts its write hook there.
    s->startTime = UA_DateTime_now();
    UA_StatusCode status = UA_AddressSpace_init(&s->addressSpace, &s->config.addressSpace);
    if (status == UA_STATUSCODE_GOOD) status = server_object_install(s);
    if (status == UA_STATUSCODE_GOOD) status = subscriptions_start(s);
    return status;
}

}  // namespace

// Builds everything but the listener, so it also serves a server whose sockets come through
// server_add_socket. On failure all that was built is taken down again and only the configuration
// stays.
UA_StatusCode server_prepare(UA_Server* s, UA_UInt16 port) {
    if (s->connections != nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    if (!valid_config(s->config)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Set first, because make_endpoint_url puts it into the URL.
    s->port = port;
    const UA_UInt32 slots = s->config.maxConnections + kSpareSlots;
    // One entry per slot and one for the listener: 256 connections give 272 slots and 273 entries,
    // each a pollfd and a slot number, behind the PollSet itself.
    const std::size_t poll_bytes = (sizeof(pollfd) + sizeof(UA_UInt32)) * (slots + 1) + sizeof(PollSet);
    s->connections = static_cast<UA_ServerConnection*>(heap_alloc(sizeof(UA_ServerConnection) * slots));
    s->sessions = static_cast<UA_ServerSession*>(heap_alloc(sizeof(UA_ServerSession) * s->config.maxSessions));
    s->pollSet = heap_alloc(poll_bytes);
    UA_StatusCode status =
        s->connections && s->sessions && s->pollSet ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
    if (status == UA_STATUSCODE_GOOD) {
        // The counts are set only once all tables exist. After a failed allocation they are still
        // 0, so the clean-up walks over no uninitialised slots.
        s->connectionSlots = slots;
        s->sessionSlots = s->config.maxSessions;
        for (UA_UInt32 i = 0; i < slots; ++i) {
            UA_ServerConnection& c = s->connections[i];
            c = UA_ServerConnection{};  // kFree
            c.fd = -1;
            UA_SecureChannel_init(&c.channel);
            c.input = c.output = UA_ByteString{-1, nullptr};
            c.outputCapacity = 0;
        }
        for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) s->sessions[i] = UA_ServerSession{};
        // The set, then its descriptors and their slots behind it.
        auto* set = static_cast<PollSet*>(s->pollSet);
        // The pollfd array comes first and the slot numbers follow its slots + 1 entries; this
        // must agree with the size computed above.
        set->fds = reinterpret_cast<pollfd*>(set + 1);
        set->slots = reinterpret_cast<UA_UInt32*>(set->fds + slots + 1);
        set->given = 0;
        set->listenerPausedUntil = 0;
        status = make_endpoint_url(s);
    }
    // The endpoint is built after the URL and the certificate are there.
    if (status == UA_STATUSCODE_GOOD) status = security_load(s);
    if (status == UA_STATUSCODE_GOOD) status = build_endpoint(s);
    if (status == UA_STATUSCODE_GOOD) status = set_up_address_space(s);
    if (status != UA_STATUSCODE_GOOD) {
        // The caller's settings are put back after the clean-up, so the start can be tried again.
        const UA_ServerConfig config = s->config;
        UA_Server_deleteMembers(s);
        s->config = config;
    }
    return status;
}

// Takes over the descriptor in every case: the caller must not close it, even when an error is
// returned.
UA_StatusCode server_add_socket(UA_Server* s, int fd) {
    UA_ServerConnection* slot = take_slot(s);
    if (slot == nullptr) {  // not even a closing connection to give way: closed unanswered
        log(s->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_NETWORK,
            "connection refused unanswered: all %u slots are taken", static_cast<unsigned>(s->connectionSlots));
        ::close(fd);
        // Counted as refused too, so the connection numbers skip one here.
        ++s->statistics.connectionsRefused;
        return UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES;
    }
    UA_ServerConnection& c = *slot;
    open_connection(s, &c, fd);
    // Neither counter includes this connection yet: after 5 accepted and 2 refused it becomes
    // number 8.
    c.number = s->statistics.connectionsAccepted + s->statistics.connectionsRefused + 1;
    read_peer(fd, &c);
    // Both counts leave out the new connection. With maxConnections 256 it is refused when 256
    // others are active; the hurrying below starts earlier, at 223 others, as 223 + 1 reaches 256
    // - 32.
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
        shorten_oldest_handshake(s, &c, c.acceptedAt);
    // Asked first so that the peer's address is not fetched and formatted for a message nobody
    // takes.
    if (log_enabled(s->config.logger, refusal != nullptr ? UA_LOGLEVEL_WARNING : UA_LOGLEVEL_INFO)) {
        // Room for the longest address with two brackets, a colon and five digits of port.
        char peer[INET6_ADDRSTRLEN + 10];
        if (refusal != nullptr)
            log(s->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_NETWORK, "connection %llu from %s refused: %s",
                static_cast<unsigned long long>(c.number), peer_text(fd, peer, sizeof peer), refusal);
        else
            log(s->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connection %llu from %s accepted",
                static_cast<unsigned long long>(c.number), peer_text(fd, peer, sizeof peer));
    }
    // The refused connection keeps its slot for now, so that the client can be told why; the spare
    // slots exist for this.
    if (refusal != nullptr) {
        ++s->statistics.connectionsRefused;
        server_fail(s, &c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, refusal);
        return UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES;
    }
    // Counted before await_hello, so a connection that then fails for lack of memory is among the
    // accepted ones.
    ++s->statistics.connectionsAccepted;
    if (!await_hello(&c)) {
        server_fail(s, &c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, "out of memory");
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua

extern "C" {

// Writes the defaults and an empty state without releasing anything, so it is meant for a server
// that holds nothing yet. The settings are changed between this call and UA_Server_start.
UA_Int32 UA_Server_init(UA_Server* server) {
    if (server == nullptr) return UA_RETVAL_INVALID;
    UA_ServerConfig& c = server->config;
    c = UA_ServerConfig{};
    // Only programs on the same machine can connect until another address is set.
    c.bindAddress = "127.0.0.1";
    c.hostName = nullptr;
    c.port = UA_TCP_DEFAULT_PORT;
    c.maxConnections = 256;
    c.maxPendingConnectionsPerAddress = 32;
    c.maxSessions = 256;
    c.maxSessionsPerChannel = 10;
    c.maxOperationsPerRequest = 1000;
    UA_AddressSpaceConfig_init(&c.addressSpace);
    c.maxBrowseContinuationPoints = 10;
    c.serviceLevel = 255;
    c.maxDecodeBytes = 4u << 20;
    c.connection = UA_ConnectionConfig{UA_TCP_PROTOCOL_VERSION, 65536, 65536, 1u << 20, 64};
    // This and the other timeouts and lifetimes are in milliseconds.
    c.handshakeTimeout = 10000;
    c.receiveTimeout = 20000;
    c.minChannelLifetime = 10000;
    c.maxChannelLifetime = 3600000;
    c.minSessionTimeout = 10000;
    c.maxSessionTimeout = 3600000;
    c.logger = UA_Logger{nullptr, nullptr, UA_LOGLEVEL_INFO};
    c.allowAnonymous = UA_TRUE;
    c.identityFailureDelay = 250;
    c.maxIdentityFailureDelay = 8000;
    c.minPublishingInterval = 50;
    c.maxPublishingInterval = 3600000;
    c.maxLifetimeCount = 100000;
    c.maxKeepAliveCount = 10000;
    c.maxNotificationsPerPublish = 1000;
    c.maxSubscriptionsPerSession = 100;
    c.maxSubscriptions = 1000;
    c.maxMonitoredItemsPerSubscription = 10000;
    c.maxMonitoredItems = 100000;
    c.maxQueueSize = 100;
    c.maxPublishRequestsPerSession = 10;
    c.maxRetransmissionQueueSize = 10;
    c.minSamplingInterval = 50;
    c.maxSamplingInterval = 3600000;
    ua::reset(server);
    return UA_RETVAL_OK;
}

// Stops the server and frees what it owns, also after a start that stopped halfway. The
// configuration is kept, so the server can be started again.
UA_Int32 UA_Server_deleteMembers(UA_Server* server) {
    if (server == nullptr) return UA_RETVAL_INVALID;
    // Only a server that was listening says so; the clean-up of a failed start stays silent.
    if (server->listener >= 0)
        ua::log(server->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "server stopped");
    // Connections go first, while the sessions, the certificate and the key their channels refer
    // to still exist.
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) ua::close_now(server, &server->connections[i], nullptr);
    // Sessions go before the subscription host, since they hold subscriptions that belong to it.
    ua::sessions_release(server);
    ua::subscriptions_stop(server);
    if (server->listener >= 0) ::close(server->listener);
    ua::release_bytes(&server->endpointUrl);
    ua::release_endpoints(server);
    ua::security_release(server);
    ua::heap_free(server->connections);
    ua::heap_free(server->sessions);
    ua::heap_free(server->pollSet);
    ua::release_bytes(&server->encodeBuffer);
    UA_AddressSpace_deleteMembers(&server->addressSpace);
    // Nulls the freed pointers, so a second call finds nothing left to free.
    ua::reset(server);
    return UA_RETVAL_OK;
}

// Listens before preparing, because the endpoint URL needs the real port. Clients that connect in
// between wait in the kernel's queue until the loop accepts them.
UA_StatusCode UA_Server_start(UA_Server* server) {
    if (server == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server->connections != nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    // Checked here although server_prepare does so too, since listen_on already uses the bind
    // address.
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
    // Handed over only now: during a failed preparation the server does not know the descriptor,
    // so closing it above is the only close.
    server->listener = fd;
    ua::log(server->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "listening on %.*s (%s port %u)",
            static_cast<int>(server->endpointUrl.length), reinterpret_cast<const char*>(server->endpointUrl.data),
            server->config.bindAddress, static_cast<unsigned>(server->port));
    return UA_STATUSCODE_GOOD;
}

// Null until the server is started, because the address space is built by the start and gone after
// UA_Server_deleteMembers.
UA_AddressSpace* UA_Server_addressSpace(UA_Server* server) {
    return server != nullptr && ua::started(server) ? &server->addressSpace : nullptr;
}

UA_StatusCode UA_Server_addNamespace(UA_Server* server, const char* uri, UA_UInt16* index) {
    if (server == nullptr || uri == nullptr || index == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!ua::started(server)) return UA_STATUSCODE_BADINVALIDSTATE;
    // Borrows the caller's characters, without the terminator; the cast only satisfies the field's
    // type.
    const UA_String name{static_cast<UA_Int32>(std::strlen(uri)), reinterpret_cast<UA_Byte*>(const_cast<char*>(uri))};
    return UA_AddressSpace_addNamespace(&server->addressSpace, &name, index);
}

// All slots and the listener, 273 with the default configuration: an array of this size is large
// enough in every turn.
size_t UA_Server_maxPollDescriptors(const UA_Server* server) {
    return server != nullptr && ua::started(server) ? server->connectionSlots + 1 : 0;
}

// First half of a turn for callers with their own wait: runs what is due, then lists the
// descriptors and the longest wait. The caller polls and passes the same entries in the same order
// to UA_Server_processReady. If the array is too small, *count still tells the number needed.
UA_StatusCode UA_Server_getPollDescriptors(UA_Server* server, struct pollfd* fds, size_t capacity, size_t* count,
                                           UA_Int32* timeoutMs) {
    if (server == nullptr || fds == nullptr || count == nullptr || timeoutMs == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!ua::started(server)) return UA_STATUSCODE_BADINVALIDSTATE;
    ua::PollSet& set = *ua::poll_set(server);
    const std::int64_t now = ua::monotonic_ms();
    std::int64_t next = ua::kNoDeadline;
    size_t needed = 0;
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) {
        const std::int64_t due = ua::run_timers(server, &server->connections[i], now);
        // A due time of 0 means the connection has no timer running.
        if (due != 0 && due < next) next = due;
        // The state is read after the timers ran, as they may have closed the connection.
        needed += server->connections[i].state != ua::kFree;
    }
    ua::sessions_expire(server, now, &next);
    ua::subscriptions_due(server, now, &next);
    const bool listening = server->listener >= 0 && now >= set.listenerPausedUntil;
    // Without this the loop could sleep past the end of the pause, with clients still waiting in
    // the queue.
    if (server->listener >= 0 && !listening && set.listenerPausedUntil < next) next = set.listenerPausedUntil;
    needed += listening;
    *count = needed;
    // Cleared before the capacity test, so a failed call leaves no entries of an earlier turn
    // valid.
    set.given = 0;
    if (needed > capacity) return UA_STATUSCODE_BADOUTOFRANGE;

    size_t k = 0;
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) {
        const UA_ServerConnection& c = server->connections[i];
        if (c.state == ua::kFree) continue;
        short events = POLLIN;
        // Not read while its responses wait to be sent, except to drain it
        // once it is being closed.
        if (ua::output_pending(c)) events = c.state == ua::kClosing ? POLLIN | POLLOUT : POLLOUT;
        if (ua::held(c)) events = 0;  // a hang-up still shows
        // Free slots are left out, so entry k and slot i drift apart; this number leads back.
        set.slots[k] = i;
        fds[k++] = pollfd{c.fd, events, 0};
    }
    if (listening) {
        set.slots[k] = ua::kListenerSlot;
        fds[k++] = pollfd{server->listener, POLLIN, 0};
    }
    set.given = k;
    // With now at 5000, a deadline of 5300 gives 300 and one already past gives 0. No deadline
    // gives -1, which poll takes as no limit.
    std::int64_t wait = next == ua::kNoDeadline ? -1 : next > now ? next - now : 0;
    // A wait cut short here does no harm: the next turn computes the rest.
    if (wait > INT32_MAX) wait = INT32_MAX;
    *timeoutMs = static_cast<UA_Int32>(wait);
    return UA_STATUSCODE_GOOD;
}

// Second half of a turn: handles the events of the entries handed out last, then runs the timers.
// A call without events is useful too, for the timers and statistics.
UA_StatusCode UA_Server_processReady(UA_Server* server, const struct pollfd* fds, size_t count) {
    if (server == nullptr || (fds == nullptr && count > 0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!ua::started(server)) return UA_STATUSCODE_BADINVALIDSTATE;
    ua::PollSet& set = *ua::poll_set(server);
    // Entries beyond those handed out have no slot number and are ignored.
    if (count > set.given) count = set.given;
    bool accept = false;
    for (size_t k = 0; k < count; ++k) {
        const short revents = fds[k].revents;
        if (revents == 0) continue;
        if (set.slots[k] == ua::kListenerSlot) {
            // Only noted here. Accepting at once could put a new connection into a slot whose old
            // entry is still to come in this loop.
            accept = fds[k].fd == server->listener && (revents & POLLIN);
            continue;
        }
        UA_ServerConnection* c = &server->connections[set.slots[k]];
        // The connection may have been closed since the entries were made, by an earlier event in
        // this loop for instance, and its slot may be in use again; slot and descriptor must both
        // still fit.
        if (c->state == ua::kFree || c->fd != fds[k].fd) continue;
        if (revents & (POLLERR | POLLNVAL)) {
            ua::close_now(server, c, "socket error");
            continue;
        }
        // Sending comes before reading, so room is made in the output before a new request can add
        // to it. When send_queued returns false, the entry is finished.
        if ((revents & POLLOUT) && !ua::send_queued(server, c)) continue;
        // A hang-up is passed to receive as well, which reads the socket to its end.
        if (c->state != ua::kFree && (revents & (POLLIN | POLLHUP))) ua::receive(server, c);
    }
    // Entries handed out once are handled once.
    set.given = 0;
    if (accept) ua::accept_connections(server);
    // Read again, since handling the events took time and may have made more timers due.
    const std::int64_t now = ua::monotonic_ms();
    // Needed only as an argument; the next UA_Server_getPollDescriptors works out the wait anew.
    std::int64_t next = ua::kNoDeadline;
    for (UA_UInt32 i = 0; i < server->connectionSlots; ++i) ua::run_timers(server, &server->connections[i], now);
    ua::sessions_expire(server, now, &next);
    ua::subscriptions_due(server, now, &next);
    ua::update_statistics(server);
    return UA_STATUSCODE_GOOD;
}

// One whole turn for callers without a loop of their own, in the server's own poll array. Returns
// after at most about maxWaitMs, plus the time the work takes.
UA_StatusCode UA_Server_iterate(UA_Server* server, UA_UInt32 maxWaitMs) {
    if (server == nullptr || !ua::started(server)) return UA_STATUSCODE_BADINVALIDSTATE;
    ua::PollSet& set = *ua::poll_set(server);
    size_t count = 0;
    UA_Int32 timeout = -1;
    const UA_StatusCode status =
        UA_Server_getPollDescriptors(server, set.fds, UA_Server_maxPollDescriptors(server), &count, &timeout);
    if (status != UA_STATUSCODE_GOOD) return status;
    const UA_Int32 longest = maxWaitMs > INT32_MAX ? INT32_MAX : static_cast<UA_Int32>(maxWaitMs);
    // The shorter of the two waits wins: a deadline in 300 ms and a maxWaitMs of 100 give 100, and
    // so does no deadline at all. With maxWaitMs 0 the call does not block.
    if (timeout < 0 || timeout > longest) timeout = longest;
    const int ready = ::poll(set.fds, static_cast<nfds_t>(count), timeout);
    // A signal is no failure: the turn goes on as if nothing were ready.
    if (ready < 0 && errno != EINTR) return UA_STATUSCODE_BADCOMMUNICATIONERROR;
    // After an interrupted poll the revents cannot be relied on; cleared, they keep the next step
    // to timers and statistics.
    if (ready <= 0)
        for (size_t k = 0; k < count; ++k) set.fds[k].revents = 0;
    return UA_Server_processReady(server, set.fds, count);
}

}  // extern "C"
