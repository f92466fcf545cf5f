/* An OPC UA server over the binary transport: the security policy None and,
 * with an instance certificate (a build with OpenSSL), the policies of
 * ua_security.h signed or signed and encrypted; one thread, one event loop over non-blocking sockets (poll), many
 * connections. It runs the connection protocol and secure conversation,
 * keeps sessions of anonymous users, user names and certificates, answers GetEndpoints, CreateSession,
 * ActivateSession and CloseSession, and serves its address space (namespace
 * zero and the application's namespaces, ua_addressspace.h) through Read,
 * Write, Browse, BrowseNext, TranslateBrowsePathsToNodeIds, RegisterNodes,
 * UnregisterNodes and Call (ua_services_addressspace.h), and keeps
 * subscriptions: CreateSubscription, ModifySubscription, SetPublishingMode,
 * DeleteSubscriptions, TransferSubscriptions, Publish, Republish and the
 * monitored-item services, on any attribute and on the events of the
 * Server object (UA_Server_raiseEvent). The variables of
 * the Server object are live: its status, build information, namespace and
 * server arrays, service level and operation limits.
 * A request is read in steps and refused at the first that fails: its
 * encoding id, its request header, then (the address-space services) its
 * session and the count of its operations, and only then the whole record.
 * Every other request gets a ServiceFault with BadServiceUnsupported without
 * its body being read beyond the header, one it cannot decode a ServiceFault
 * with BadDecodingError, one whose decode would allocate more than
 * maxDecodeBytes BadEncodingLimitsExceeded, and the channel stays open.
 *
 * The caller owns the server record: UA_Server_init fills in the defaults,
 * the caller may change `config`, UA_Server_start opens the listening
 * socket and sets up the address space, to which the application then adds
 * its namespaces and nodes (UA_Server_addressSpace), UA_Server_iterate
 * waits for and handles what the connections sent (call it in a loop),
 * UA_Server_deleteMembers closes every connection and releases everything.
 * A program with an event loop of its own waits on the server's descriptors
 * there instead: UA_Server_getPollDescriptors, then UA_Server_processReady
 * (UA_Server_iterate is these two steps around one poll).
 * No threads, no signals, nothing global: a program stops the loop when it
 * wants to (a signal handler sets a flag that the loop reads; an
 * interrupted wait returns at once). The server logs through the callback
 * of config.logger (ua_log.h) and writes nothing to standard output or
 * standard error.
 * Threads: a UA_Server has no lock of its own and no state outside its
 * record. One thread at a time may call the functions on one server record
 * (and use its address space); different servers may run on different
 * threads at once. A server handed from one thread to another needs the
 * same allocator in force in both (ua_allocator.h). */
#ifndef UA_SERVER_H
#define UA_SERVER_H

#include <poll.h>
#include <stddef.h>

#include "ua_events.h"
#include "ua_log.h"
#include "ua_services_addressspace.h"
#include "ua_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills `length` bytes at `out` with random bytes that nobody can guess;
 * GOOD or a bad code (then nothing is issued). */
typedef UA_StatusCode (*UA_RandomBytes)(void* context, UA_Byte* out, UA_Int32 length);

/* ---- Users ----
 * The server decodes a session's identity token and checks its policy id;
 * what a UserNameIdentityToken's password or an X509IdentityToken's
 * certificate proves is the checker's to decide (ua_identity.h gives one
 * over a user file, the server's private key and a certificate store). */
typedef struct UA_UserTokenChecker {
    /* The password as the token carries it, encrypted with the server's
     * certificate by encryptionAlgorithm (with the length and the session's
     * last server nonce, serverNonce, as the security policy says). GOOD
     * and *roles (which the server then owns) when name and password are
     * right; BadUserAccessDenied when they are not; BadIdentityTokenInvalid
     * when the password is not so encrypted. Null: no UserName tokens. */
    UA_StatusCode (*userName)(void* context, const UA_String* userName, const UA_ByteString* password,
                              const UA_String* encryptionAlgorithm, const UA_ByteString* serverNonce, UA_String* roles);
    /* The user's certificate (DER) and its signature over the server's
     * certificate and serverNonce. GOOD and *subject (which the server then
     * owns); BadIdentityTokenRejected for a certificate not trusted,
     * BadUserSignatureInvalid for a signature that does not verify. Null:
     * no X509 tokens. */
    UA_StatusCode (*certificate)(void* context, const UA_ByteString* certificate, const UA_SignatureData* signature,
                                 const UA_ByteString* serverNonce, UA_String* subject);
    void* context;
    /* The URI of the security policy that encrypts passwords and signs for
     * certificates, which the user token policies name; required when
     * either check is set. */
    const char* securityPolicyUri;
    /* The server's certificate (DER; the caller's bytes), which the
     * endpoints carry and the clients encrypt passwords with. */
    UA_ByteString serverCertificate;
} UA_UserTokenChecker;

typedef struct UA_ServerConfig {
    /* A numeric IPv4 or IPv6 address to listen on: "127.0.0.1". */
    const char* bindAddress;
    /* The host of the endpoint URL; null: the bind address (the machine's
     * name for 0.0.0.0 and ::). */
    const char* hostName;
    /* 4840; 0: a free port that the system picks. */
    UA_UInt16 port;
    /* 256 connections at once; one more gets an Error message
     * BadTcpNotEnoughResources. Once seven eighths of them are open, each
     * connection that arrives (admitted or refused) leaves the oldest
     * connection without a secure channel at most a tenth of
     * handshakeTimeout to open one. */
    UA_UInt32 maxConnections;
    /* 32 connections from one peer address (IPv4 or IPv6, the whole
     * address) that have not yet opened a secure channel; one more gets an
     * Error message BadTcpNotEnoughResources. */
    UA_UInt32 maxPendingConnectionsPerAddress;
    /* 256 sessions at once, on all channels. When the table is full, the
     * session whose channel is gone and that has waited longest for a
     * request gives way to the new one; without such a session, one more
     * gets BadTooManySessions. */
    UA_UInt32 maxSessions;
    /* 10 sessions on one secure channel; one more (created there or
     * activated there from another channel): BadTooManySessions. */
    UA_UInt32 maxSessionsPerChannel;
    /* 1000 operations in one request of any service at most, on top of the
     * service's own limit in addressSpace (the lower of the two applies, and
     * is what the Server object's OperationLimits announce); more:
     * BadTooManyOperations. */
    UA_UInt32 maxOperationsPerRequest;
    /* The address space's configuration (its defaults): the URI of the
     * server's namespace, which is also the one entry of the ServerArray,
     * the store's bounds and the services' limits. */
    UA_AddressSpaceConfig addressSpace;
    /* 10 browse continuation points that one session holds at once; one
     * more: BadNoContinuationPoints for that node. At most 65535. */
    UA_UInt32 maxBrowseContinuationPoints;
    /* 255: the ServiceLevel the Server object gives. */
    UA_Byte serviceLevel;
    /* 4 MiB: what the decoding of one request message may allocate in all
     * (at least 1); beyond it the request gets a ServiceFault
     * BadEncodingLimitsExceeded (an OpenSecureChannel request an Error
     * message of that code). */
    UA_UInt32 maxDecodeBytes;
    /* The limits the Acknowledge announces: 64 KiB chunks both ways,
     * request messages of at most 1 MiB in at most 64 chunks. A chunk, a
     * message or a chunk count beyond them ends the connection with an
     * Error message BadTcpMessageTooLarge. */
    UA_ConnectionConfig connection;
    /* 10000 ms from the connection to its open secure channel, and from a
     * CreateSession to its ActivateSession: a session not activated by
     * then is closed (as it is when its channel ends). */
    UA_UInt32 handshakeTimeout;
    /* 20000 ms that part of a message may wait for its next whole chunk. */
    UA_UInt32 receiveTimeout;
    /* 10 s and 1 h: the bounds of a security token's revised lifetime. A
     * channel whose token is not renewed within its lifetime and a quarter
     * ends with an Error message BadSecureChannelTokenUnknown. After a
     * renewal the token it replaced is accepted as long (or until a chunk
     * bears the new one). */
    UA_UInt32 minChannelLifetime, maxChannelLifetime;
    /* 10 s and 1 h: the bounds of a revised session timeout (ms), at
     * most 4294967295. */
    UA_Double minSessionTimeout, maxSessionTimeout;
    /* The source of channel ids, token ids, session ids, authentication
     * tokens and nonces; null: the kernel's (getrandom, /dev/urandom). */
    UA_RandomBytes randomBytes;
    void* randomContext;
    /* No callback: nothing is logged; minLevel UA_LOGLEVEL_INFO. */
    UA_Logger logger;
    /* Security. The server's instance certificate and its RSA private key,
     * files in DER or PEM; null: none, and the policy None alone. With a
     * certificate the certificate store pkiDirectory (the layout of
     * ua_security.h, made where missing and read once by UA_Server_start)
     * decides which clients' certificates are trusted; an untrusted one is
     * copied into its rejected/certs. The server's application URI is then
     * the certificate's. */
    const char* certificateFile;
    const char* privateKeyFile;
    const char* pkiDirectory;
    /* The endpoints offered: the UA_SERVERSECURITY_ bits of the modes, and
     * (1u << UA_SecurityPolicyId) bits of the policies beyond None that
     * Sign and SignAndEncrypt are offered with. 0: None, and with a
     * certificate both modes under every policy of the build. */
    UA_UInt32 securityModes;
    UA_UInt32 securityPolicies;
    /* True: anonymous sessions are allowed (the endpoints offer the
     * anonymous token); false: BadIdentityTokenRejected for them. */
    UA_Boolean allowAnonymous;
    /* UserName and X509 tokens; nothing set: none offered. */
    UA_UserTokenChecker users;
    /* The application's say over what each session's user may browse,
     * read, write and call (ua_services_addressspace.h gives the rule);
     * null: the node's own attributes decide. */
    UA_AccessCheck accessCheck;
    void* accessContext;
    /* 250 ms and 8000 ms: an ActivateSession refused for its identity is
     * answered after a delay, the first one on a connection after the
     * first, each next one after twice the one before, up to the second.
     * The connection is neither read nor answered meanwhile; the other
     * connections are served. 0: at once. */
    UA_UInt32 identityFailureDelay;
    UA_UInt32 maxIdentityFailureDelay;
    /* Subscriptions. A requested publishing interval is revised into
     * [50 ms, 1 h], a keep-alive count into [1, 10000], a lifetime count to
     * at least three keep-alive counts and at most 100000, notifications
     * per Publish to at most 1000 (0: that many). */
    UA_Double minPublishingInterval, maxPublishingInterval;
    UA_UInt32 maxLifetimeCount, maxKeepAliveCount;
    UA_UInt32 maxNotificationsPerPublish;
    /* 100 subscriptions per session and 1000 in all; one more:
     * BadTooManySubscriptions. */
    UA_UInt32 maxSubscriptionsPerSession, maxSubscriptions;
    /* 10000 monitored items per subscription and 100000 in all; one more:
     * BadTooManyMonitoredItems for that item. */
    UA_UInt32 maxMonitoredItemsPerSubscription, maxMonitoredItems;
    /* 100 notifications queued per item at most (a requested queue size is
     * revised into [1, 100]). */
    UA_UInt32 maxQueueSize;
    /* 10 Publish requests queued per session; one more answers the oldest
     * with BadTooManyPublishRequests. */
    UA_UInt32 maxPublishRequestsPerSession;
    /* 10 notification messages kept per subscription for Republish; older
     * ones: BadMessageNotAvailable. */
    UA_UInt32 maxRetransmissionQueueSize;
    /* A sampling interval is revised into [50 ms, 1 h]: the fastest rate is
     * the lower bound (0 asks for it); -1 asks for the publishing interval.
     * A value written through Write or the address space is reported at
     * the next publishing interval whatever the item's sampling interval. */
    UA_Double minSamplingInterval, maxSamplingInterval;
} UA_ServerConfig;

#define UA_SERVERSECURITY_NONE 1u
#define UA_SERVERSECURITY_SIGN 2u
#define UA_SERVERSECURITY_SIGNANDENCRYPT 4u

typedef struct UA_ServerStatistics {
    UA_UInt32 connections; /* open now (those being closed included) */
    UA_UInt32 channels;    /* secure channels open now */
    UA_UInt32 sessions;    /* now */
    UA_UInt64 connectionsAccepted;
    UA_UInt64 connectionsRefused; /* beyond maxConnections */
    UA_UInt64 connectionErrors;   /* connections the server ended with an Error message */
    UA_UInt64 requests;           /* service requests answered, ServiceFaults included */
    UA_UInt64 serviceFaults;
    UA_UInt64 decodedBytes;         /* of request bodies, read by the decoders (twice when read twice) */
    UA_UInt64 decodeAllocatedBytes; /* allocated by the decoders of requests */
    UA_UInt64 bufferedBytes;        /* held now in receive, reassembly and send buffers */
    UA_UInt64 peakBufferedBytes;    /* the most ever held at once */
    UA_UInt64 identitiesRefused;    /* ActivateSession requests refused for their identity */
    UA_UInt32 lastRefusalDelay;     /* ms the latest of them waited for its answer */
    UA_UInt32 subscriptions;        /* now, of all sessions */
    UA_UInt32 monitoredItems;       /* now */
    UA_UInt64 droppedNotifications; /* lost to full item queues */
} UA_ServerStatistics;

/* The server's tables, private to the library. */
typedef struct UA_ServerConnection UA_ServerConnection;
typedef struct UA_ServerSession UA_ServerSession;

typedef struct UA_Server {
    UA_ServerConfig config;
    UA_Int32 listener;                  /* -1 when not listening */
    UA_UInt16 port;                     /* the port listened on */
    UA_String endpointUrl;              /* "opc.tcp://host:port" once started */
    UA_EndpointDescription** endpoints; /* one per policy and mode offered, anonymous token */
    UA_Int32 endpointsSize;
    void* security;                   /* the certificate, key and store loaded; private to the library */
    UA_ServerConnection* connections; /* maxConnections and a few more slots for refusals */
    UA_UInt32 connectionSlots;
    UA_ServerSession* sessions; /* maxSessions slots */
    UA_UInt32 sessionSlots;
    void* pollSet;
    UA_ServerStatistics statistics;
    UA_AddressSpace addressSpace; /* set up by UA_Server_start */
    UA_DateTime startTime;        /* of UA_Server_start */
    UA_ByteString encodeBuffer;   /* responses are encoded here: a block of encodeBuffer.length bytes, kept */
    void* subscriptions;          /* the subscriptions of every session; private to the library */
} UA_Server;

/* The defaults above; listens on nothing yet. */
UA_EXPORT UA_Int32 UA_Server_init(UA_Server* server);
/* Closes every connection and the listening socket without a word and
 * releases everything; the record can be started again. */
UA_EXPORT UA_Int32 UA_Server_deleteMembers(UA_Server* server);

/* Checks the configuration, makes the tables and listens.
 * BADINVALIDARGUMENT for a configuration out of bounds (no connection,
 * session, session per channel, connection without a channel per address
 * or decoded byte allowed, buffers below UA_TCP_MIN_BUFFER_SIZE, a bind
 * address that is no numeric address, an address-space configuration
 * UA_AddressSpace_init refuses, a certificate without its key or store,
 * no endpoint left, a user token check without a policy URI or a server
 * certificate, a failure delay above its cap), BADINVALIDSTATE when already
 * started,
 * BADRESOURCEUNAVAILABLE when the address cannot be bound (its port is
 * taken), BADNOTFOUND when a certificate, key or store cannot be read,
 * BADCERTIFICATEINVALID when the key is not the certificate's,
 * BADNOTSUPPORTED for a certificate in a build without security,
 * BADOUTOFMEMORY. */
UA_EXPORT UA_StatusCode UA_Server_start(UA_Server* server);
/* Waits up to maxWaitMs (less when a timeout falls due sooner) for
 * something to do, does it and returns: accepts connections, reads,
 * answers, sends, closes what timed out. GOOD, also when a signal cut the
 * wait short; BADINVALIDSTATE when not started; BADCOMMUNICATIONERROR when
 * waiting failed. */
UA_EXPORT UA_StatusCode UA_Server_iterate(UA_Server* server, UA_UInt32 maxWaitMs);

/* ---- The loop driven by the application's own event loop ----
 * One turn: UA_Server_getPollDescriptors, a wait (poll, epoll, ...) on the
 * descriptors for the events asked and for at most the timeout, then
 * UA_Server_processReady with the same entries and the events that came.
 * Neither call blocks. The descriptors change from turn to turn: ask again
 * before each wait. */

/* The most descriptors the server asks to wait on at once (the listening
 * socket and every connection slot); 0 before UA_Server_start. */
UA_EXPORT size_t UA_Server_maxPollDescriptors(const UA_Server* server);
/* Applies the timeouts that fell due (connections and sessions that timed
 * out are closed; subscriptions sample, publish and expire; application
 * timers run), then writes the descriptors to wait on into fds[0 ..
 * *count - 1], each with its events (POLLIN, POLLOUT) and revents 0, and
 * into *timeoutMs the ms until the next timeout falls due: 0 when one is
 * due now, -1 when none is pending. BADINVALIDSTATE when not started;
 * BADINVALIDARGUMENT for null pointers; BADOUTOFRANGE when capacity is
 * below what is needed (*count then says how many, nothing is written to
 * fds): capacity UA_Server_maxPollDescriptors is always enough. */
UA_EXPORT UA_StatusCode UA_Server_getPollDescriptors(UA_Server* server, struct pollfd* fds, size_t capacity,
                                                     size_t* count, UA_Int32* timeoutMs);
/* Handles what the wait found on the entries the last
 * UA_Server_getPollDescriptors gave (the same array, count at most what it
 * gave; an entry whose revents is 0 is passed over): accepts connections,
 * reads, answers, sends, closes; then applies the timeouts that fell due.
 * Call it after each wait, also when the wait timed out. GOOD;
 * BADINVALIDSTATE when not started; BADINVALIDARGUMENT for null fds with
 * a count. */
UA_EXPORT UA_StatusCode UA_Server_processReady(UA_Server* server, const struct pollfd* fds, size_t count);

/* The server's address space, to add nodes to and read or write values
 * from the application's side; null before UA_Server_start and after
 * UA_Server_deleteMembers. */
UA_EXPORT UA_AddressSpace* UA_Server_addressSpace(UA_Server* server);
/* The index of the namespace with this URI (a C string), added when it is
 * new; it shows in the NamespaceArray at once. BADINVALIDSTATE before
 * UA_Server_start, BADINVALIDARGUMENT, BADOUTOFRANGE, BADOUTOFMEMORY. */
UA_EXPORT UA_StatusCode UA_Server_addNamespace(UA_Server* server, const char* uri, UA_UInt16* index);

/* ---- Events and timers ----
 * Raises an event of `notifier` (null: the Server object, i=2253): every
 * event monitored item on that node whose filter the event passes queues
 * the fields its select clauses name. The record stays the caller's; an
 * empty eventId gets 16 random bytes, a time of 0 the current time, a null
 * eventType BaseEventType, and receiveTime is set to now. GOOD;
 * BADINVALIDSTATE before UA_Server_start; BADINVALIDARGUMENT for a null
 * event; BADNODEIDUNKNOWN for a notifier that does not exist. */
UA_EXPORT UA_StatusCode UA_Server_raiseEvent(UA_Server* server, const UA_NodeId* notifier, const UA_Event* event);

/* A callback of the application that the server's loop calls every
 * intervalMs (at least 1) from UA_Server_iterate or
 * UA_Server_processReady, within the same wait as the connections'
 * timeouts. At most UA_SERVER_MAX_TIMERS at once: BADRESOURCEUNAVAILABLE
 * beyond; BADINVALIDSTATE before UA_Server_start. *timerId (may be null)
 * names it for UA_Server_removeTimer (BADNOTFOUND for an unknown id). */
#define UA_SERVER_MAX_TIMERS 16
typedef void (*UA_ServerTimerCallback)(UA_Server* server, void* context);
UA_EXPORT UA_StatusCode UA_Server_addTimer(UA_Server* server, UA_UInt32 intervalMs, UA_ServerTimerCallback callback,
                                           void* context, UA_UInt32* timerId);
UA_EXPORT UA_StatusCode UA_Server_removeTimer(UA_Server* server, UA_UInt32 timerId);

#ifdef __cplusplus
}
#endif

#endif
