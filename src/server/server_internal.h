// The server's tables and what its files share. The loop (server.cpp) waits
// on the sockets and hands each connection's bytes to connection.cpp, which
// alone moves a connection from state to state. What a message asks for is
// decided below it and handed back as an Outcome: OpenSecureChannel in
// secure_channel.cpp, the other services through the table of dispatch.cpp
// (sessions.cpp, endpoint.cpp, address_space.cpp), whose address-space
// services keep the Server object's variables live (server_object.cpp). Nothing below the connection
// sends, closes or changes a connection's state.
#pragma once

#include <cstdint>

#include "server/subscriptions.h"
#include "ua_security.h"
#include "ua_server.h"

// One slot of the connection table.
struct UA_ServerConnection {
    int fd;         // -1: the slot is free
    UA_Byte state;  // ua::ConnectionState, written by ua::set_state only
    UA_SecureChannel channel;
    UA_ByteString input;  // a block of inputCapacity bytes; length: the bytes received and not yet handled
    UA_Int32 inputCapacity;
    UA_ByteString output;            // the bytes to send, in a block of outputCapacity bytes; length: all of them
    UA_Int32 outputCapacity;         // the block is kept for the next message when it holds one chunk or less
    UA_Int32 outputSent;             // of which these are sent
    std::int64_t acceptedAt;         // monotonic ms
    std::int64_t handshakeDeadline;  // monotonic ms; 0: none
    std::int64_t receiveDeadline;
    std::int64_t tokenDeadline;
    std::int64_t previousTokenDeadline;  // when the token before the last renewal is forgotten
    std::int64_t closeDeadline;
    std::int64_t holdDeadline;   // monotonic ms; not 0: nothing is sent or read before then
    UA_UInt32 identityFailures;  // ActivateSession requests refused for their identity
    UA_Byte peer[16];            // the peer's address: 4 bytes (IPv4), 16 (IPv6) or none
    UA_Byte peerLength;
    UA_UInt64 number;  // the connection's place among all that arrived, 1 first: its name in the log
};

// One slot of the session table.
struct UA_ServerSession {
    UA_Boolean used;
    UA_Boolean activated;
    UA_UInt32 channelId;  // of the secure channel it is bound to; 0: its channel is gone
    UA_NodeId sessionId;
    UA_NodeId authenticationToken;
    UA_Double timeout;                // ms
    std::int64_t deadline;            // monotonic ms: closed when no request (or no activation) came by then
    std::int64_t lastUsed;            // monotonic ms of its latest request
    UA_SessionContext context;        // its browse continuation points, released with it
    UA_ByteString serverNonce;        // the latest issued, which the client signs in ActivateSession and a user token signs or encrypts
    UA_ByteString clientCertificate;  // DER, of a session on a secured channel
    UA_SessionUser user;              // whom it acts for once activated; its strings released with it
    ua::SessionSubscriptions subs;    // its subscriptions and queued Publish requests, released with it
};

// What UA_Server_start loaded for security (UA_Server.security): none
// without a configured certificate.
struct UA_ServerSecurity {
    UA_Certificate certificate;
    UA_PrivateKey key;
    UA_CertificateStore store;
};

namespace ua {

enum ConnectionState : UA_Byte {
    kFree = 0,
    kAwaitHello,  // accepted; the Hello is the first chunk
    kAwaitOpen,   // acknowledged; the OpenSecureChannel request comes next
    kOpen,        // the secure channel is open
    kClosing,     // an Error message is on its way; what comes in is dropped
};

// Connected and not on its way out.
inline bool active(const UA_ServerConnection& c) {
    return c.state == kAwaitHello || c.state == kAwaitOpen || c.state == kOpen;
}
// Connected, without a secure channel yet.
inline bool pending(const UA_ServerConnection& c) {
    return c.state == kAwaitHello || c.state == kAwaitOpen;
}

// What the server decided about one message of a secure channel, for the
// connection to apply: a body to send (a response or a ServiceFault); a
// token the channel opened or was renewed with; or the end of the
// connection with an Error message.
struct Outcome {
    UA_ByteString body;         // owned unless shared; null: nothing to send
    bool shared;                // the body lies in the server's encode buffer
    UA_UInt32 channelId;        // the channel's id once tokenId is installed
    UA_UInt32 tokenId;          // not 0: the channel opened or was renewed with this token
    UA_UInt32 lifetime;         // ms of that token
    UA_StatusCode failure;      // not GOOD: the connection ends with an Error message of this code
    const char* reason;         // and this reason
    bool identityRefused;       // an ActivateSession refused for its identity: answered after a delay
    UA_ByteString clientNonce;  // owned: of the OpenSecureChannel request, for the token's keys
    bool deferred;              // a request answered later (a queued Publish): nothing to send now
};

// An outcome with nothing in it yet, and one that ends the connection.
inline Outcome no_outcome() {
    return Outcome{UA_ByteString{-1, nullptr}, false, 0, 0, 0, UA_STATUSCODE_GOOD, nullptr, false,
                   UA_ByteString{-1, nullptr}, false};
}
inline Outcome failed(UA_StatusCode status, const char* reason) {
    Outcome o = no_outcome();
    o.failure = status;
    o.reason = reason;
    return o;
}

// A requested value within the configured bounds (NaN: the lower one).
template <typename T>
T clamp(T value, T low, T high) {
    if (!(value >= low)) return low;
    return value > high ? high : value;
}

// ---- server.cpp: the loop ----
// The tables and the endpoint, without a listening socket: what
// UA_Server_start does before it listens. The fuzz target serves sockets of
// its own through server_add_socket.
UA_StatusCode server_prepare(UA_Server* s, UA_UInt16 port);
UA_StatusCode server_add_socket(UA_Server* s, int fd);

// ---- connection.cpp: one connection's life ----
// The only writer of a connection's state: moves it to `to` when that
// transition is allowed, and sets or clears the deadlines of the state it
// leaves and enters (lifetime: ms of the token, entering kOpen). A channel
// that ends lets its sessions know. False, with nothing changed, for a
// transition that is not allowed.
bool set_state(UA_Server* s, UA_ServerConnection* c, ConnectionState to, UA_UInt32 lifetime = 0);
// Frees what the connection holds and its slot, without a word to the
// peer; the log says why (null: nothing is logged).
void close_now(UA_Server* s, UA_ServerConnection* c, const char* why);
// Ends the connection with an Error message of `status` and `reason`.
void server_fail(UA_Server* s, UA_ServerConnection* c, UA_StatusCode status, const char* reason);
// Takes in what arrived on the socket and answers every whole chunk.
void receive(UA_Server* s, UA_ServerConnection* c);
// Sends what is queued as far as the socket takes it, then handles the
// input that waited for it; false when the connection broke and is closed.
bool send_queued(UA_Server* s, UA_ServerConnection* c);
bool output_pending(const UA_ServerConnection& c);
// Its answers are held back for a while (a refused identity): it is
// neither read nor written until run_timers lets them go.
bool held(const UA_ServerConnection& c);
// Sends a response to a request answered later (a queued Publish) on
// the channel, when it is still open; a bad serviceResult in its header
// goes as a ServiceFault. Nothing is sent for a channel that is gone.
void send_deferred(UA_Server* s, UA_UInt32 channel_id, UA_UInt32 request_id, UA_UInt32 handle, UA_Int32 type,
                   void* response);
// Applies the deadlines that passed; the next one (0: none).
std::int64_t run_timers(UA_Server* s, UA_ServerConnection* c, std::int64_t now);
// A free slot takes the socket fd: the connection awaits its Hello within
// the handshake timeout.
void open_connection(UA_Server* s, UA_ServerConnection* c, int fd);
// The input block for the Hello; false when there is no memory for it.
bool await_hello(UA_ServerConnection* c);

// ---- secure_channel.cpp ----
// Decides on an OpenSecureChannel request (issue or renew) of the
// connection's channel, open or not.
// Decides the channel's security mode and makes the server's nonce.
Outcome open_secure_channel(UA_Server* s, UA_SecureChannel* channel, bool open, const UA_SecureMessage& m);

// ---- dispatch.cpp ----
// Answers a service request of a MSG message on `channel`: the response,
// or the ServiceFault that refuses it.
Outcome serve_request(UA_Server* s, const UA_SecureChannel& channel, const UA_SecureMessage& m);
// The body of a response (of type index `type`, its header's
// serviceResult set) answering the request with this handle, or of the
// ServiceFault that replaces it.
Outcome response_outcome(UA_Server* s, const UA_SecureChannel& channel, UA_UInt32 handle, UA_Int32 type,
                         void* response);
// Releases the body of an outcome that was applied: its own block, or the
// server's encode buffer when that grew beyond one chunk of the server's.
void release_outcome(UA_Server* s, Outcome* o);

// ---- The services, as dispatch.cpp calls them ----
// What a service handler is given besides its request: the server, the
// channel the request came on and, for the services that need one, the
// active session the request presented.
struct ServiceCall {
    UA_Server* server;
    UA_UInt32 channelId;
    UA_ServerSession* session;
    const UA_SecureChannel* channel;
    bool identityRefused;  // set by ActivateSession when it refuses the identity
    UA_UInt32 requestId;   // of the message, for an answer sent later
    UA_UInt32 requestHandle;
    bool deferred;  // set by Publish when it queued the request
};
// What the address-space services know of the call's session.
UA_ServiceContext service_context(const ServiceCall& call);
// A handler fills the response (initialised; its header is set after) and
// returns GOOD, or the code of the ServiceFault that answers instead.
UA_StatusCode get_endpoints(ServiceCall& call, const UA_GetEndpointsRequest& r, UA_GetEndpointsResponse* response);
UA_StatusCode create_session(ServiceCall& call, const UA_CreateSessionRequest& r, UA_CreateSessionResponse* response);
UA_StatusCode activate_session(ServiceCall& call, const UA_ActivateSessionRequest& r,
                               UA_ActivateSessionResponse* response);
UA_StatusCode close_session(ServiceCall& call, const UA_CloseSessionRequest& r, UA_CloseSessionResponse* response);
UA_StatusCode read(ServiceCall& call, const UA_ReadRequest& r, UA_ReadResponse* response);
UA_StatusCode write(ServiceCall& call, const UA_WriteRequest& r, UA_WriteResponse* response);
UA_StatusCode browse(ServiceCall& call, const UA_BrowseRequest& r, UA_BrowseResponse* response);
UA_StatusCode browse_next(ServiceCall& call, const UA_BrowseNextRequest& r, UA_BrowseNextResponse* response);
UA_StatusCode translate(ServiceCall& call, const UA_TranslateBrowsePathsToNodeIdsRequest& r,
                        UA_TranslateBrowsePathsToNodeIdsResponse* response);
UA_StatusCode register_nodes(ServiceCall& call, const UA_RegisterNodesRequest& r, UA_RegisterNodesResponse* response);
UA_StatusCode unregister_nodes(ServiceCall& call, const UA_UnregisterNodesRequest& r,
                               UA_UnregisterNodesResponse* response);
UA_StatusCode call_methods(ServiceCall& call, const UA_CallRequest& r, UA_CallResponse* response);

UA_StatusCode handle_create_subscription(ServiceCall& call, const UA_CreateSubscriptionRequest& r,
                                         UA_CreateSubscriptionResponse* response);
UA_StatusCode handle_modify_subscription(ServiceCall& call, const UA_ModifySubscriptionRequest& r,
                                         UA_ModifySubscriptionResponse* response);
UA_StatusCode handle_set_publishing_mode(ServiceCall& call, const UA_SetPublishingModeRequest& r,
                                         UA_SetPublishingModeResponse* response);
UA_StatusCode handle_delete_subscriptions(ServiceCall& call, const UA_DeleteSubscriptionsRequest& r,
                                          UA_DeleteSubscriptionsResponse* response);
UA_StatusCode handle_transfer_subscriptions(ServiceCall& call, const UA_TransferSubscriptionsRequest& r,
                                            UA_TransferSubscriptionsResponse* response);
UA_StatusCode handle_publish(ServiceCall& call, const UA_PublishRequest& r, UA_PublishResponse* response);
UA_StatusCode handle_republish(ServiceCall& call, const UA_RepublishRequest& r, UA_RepublishResponse* response);
UA_StatusCode handle_create_monitored_items(ServiceCall& call, const UA_CreateMonitoredItemsRequest& r,
                                            UA_CreateMonitoredItemsResponse* response);
UA_StatusCode handle_modify_monitored_items(ServiceCall& call, const UA_ModifyMonitoredItemsRequest& r,
                                            UA_ModifyMonitoredItemsResponse* response);
UA_StatusCode handle_set_monitoring_mode(ServiceCall& call, const UA_SetMonitoringModeRequest& r,
                                         UA_SetMonitoringModeResponse* response);
UA_StatusCode handle_set_triggering(ServiceCall& call, const UA_SetTriggeringRequest& r,
                                    UA_SetTriggeringResponse* response);
UA_StatusCode handle_delete_monitored_items(ServiceCall& call, const UA_DeleteMonitoredItemsRequest& r,
                                            UA_DeleteMonitoredItemsResponse* response);

// ---- publish.cpp: the subscriptions of the server ----
bool valid_subscription_limits(const UA_ServerConfig& c);
// Makes the subscriptions' table and hooks it to the address space's writes.
UA_StatusCode subscriptions_start(UA_Server* s);
void subscriptions_stop(UA_Server* s);
SubscriptionHost* server_subscriptions(const UA_Server* s);  // null before the start
// Runs what fell due; lowers *next to the next deadline.
void subscriptions_due(UA_Server* s, std::int64_t now, std::int64_t* next);

// ---- server_object.cpp ----
// Gives the Server object's live variables their read callback.
UA_StatusCode server_object_install(UA_Server* s);

// ---- sessions.cpp ----
// The session of the request's authentication token on this channel, or
// the code that refuses the request: a token the server did not issue, or
// issued for a session on another channel, is unknown here. `activated`:
// the session must be activated too.
UA_StatusCode session_of(UA_Server* s, UA_UInt32 channel_id, const UA_RequestHeader& h, bool activated,
                         UA_ServerSession** out);
// The channel is gone: its sessions not yet activated are closed, the
// others stay until they time out (or give way to a new session).
void sessions_channel_closed(UA_Server* s, UA_UInt32 channel_id);
// Closes the sessions whose time is up; lowers *next to the next deadline.
void sessions_expire(UA_Server* s, std::int64_t now, std::int64_t* next);
void sessions_release(UA_Server* s);

// ---- endpoint.cpp ----
// The endpoints of s->endpointUrl, one per policy and mode offered, into
// s->endpoints.
UA_StatusCode build_endpoint(UA_Server* s);
void release_endpoints(UA_Server* s);
// The server's endpoints, a copy that `list` owns: set and released with
// its record even when a member could not be copied.
UA_StatusCode copy_endpoint(const UA_Server* s, UA_EndpointDescription*** list, UA_Int32* size);
// Whether an endpoint offers the policy with the mode.
bool endpoint_offered(const UA_Server* s, const UA_SecurityPolicy* policy, UA_UInt32 mode);

// ---- security.cpp ----
inline UA_ServerSecurity* server_security(const UA_Server* s) {
    return static_cast<UA_ServerSecurity*>(s->security);
}
// Loads the configured certificate, key and store (nothing without a
// certificate); releases them.
UA_StatusCode security_load(UA_Server* s);
void security_release(UA_Server* s);
// Gives a new connection's channel the server's certificate and key, so
// that its first OPN may choose a policy; GOOD without a certificate.
UA_StatusCode security_connection(UA_Server* s, UA_SecureChannel* channel);
// Checks the certificate of a secured channel's client against the store
// (and, when given, the application URI it describes itself with).
UA_StatusCode security_check_client(UA_Server* s, const UA_SecureChannel& channel, const UA_String* uri);
// The policy ids of the user tokens the endpoint offers.
extern const char kAnonymousPolicy[];
extern const char kUserNamePolicy[];
extern const char kCertificatePolicy[];

// ---- random.cpp ----
// Bytes of the configured random source, else the kernel's.
UA_StatusCode server_random(UA_Server* s, UA_Byte* out, UA_Int32 length);
// A random id other than 0 and the ones given.
UA_StatusCode fresh_u32(UA_Server* s, UA_UInt32 not_a, UA_UInt32 not_b, UA_UInt32* out);
// A byte string of n random bytes.
UA_StatusCode random_bytes(UA_Server* s, UA_Int32 n, UA_ByteString* out);

}  // namespace ua
