// The server's tables and the functions its two halves share: the event
// loop with its connections (server.cpp) and the services with their
// sessions (services.cpp).
#pragma once

#include <cstdint>

#include "ua_server.h"

// One slot of the connection table.
struct UA_ServerConnection {
    int fd;         // -1: the slot is free
    UA_Byte state;  // ua::ConnectionState
    UA_SecureChannel channel;
    UA_ByteString input;  // a block of inputCapacity bytes; length: the bytes received and not yet handled
    UA_Int32 inputCapacity;
    UA_ByteString output;            // the bytes to send; length: all of them
    UA_Int32 outputSent;             // of which these are sent
    std::int64_t acceptedAt;         // monotonic ms
    std::int64_t handshakeDeadline;  // monotonic ms; 0: none
    std::int64_t receiveDeadline;
    std::int64_t tokenDeadline;
    std::int64_t previousTokenDeadline;  // when the token before the last renewal is forgotten
    std::int64_t closeDeadline;
    UA_Byte peer[16];  // the peer's address: 4 bytes (IPv4), 16 (IPv6) or none
    UA_Byte peerLength;
};

// One slot of the session table.
struct UA_ServerSession {
    UA_Boolean used;
    UA_Boolean activated;
    UA_UInt32 channelId;  // of the secure channel it is bound to; 0: its channel is gone
    UA_NodeId sessionId;
    UA_NodeId authenticationToken;
    UA_Double timeout;      // ms
    std::int64_t deadline;  // monotonic ms: closed when no request (or no activation) came by then
    std::int64_t lastUsed;  // monotonic ms of its latest request
};

namespace ua {

enum ConnectionState : UA_Byte {
    kFree = 0,
    kAwaitHello,  // accepted; the Hello is the first chunk
    kAwaitOpen,   // acknowledged; the OpenSecureChannel request comes next
    kOpen,        // the secure channel is open
    kClosing,     // an Error message is on its way; what comes in is dropped
};

// ---- server.cpp ----
// Ends the connection with an Error message of `status` and `reason`.
void server_fail(UA_Server* s, UA_ServerConnection* c, UA_StatusCode status, const char* reason);
// Closes the connection at once (the client closed its secure channel).
void server_close(UA_Server* s, UA_ServerConnection* c);
// Sends `body` as a message of `type` (OPN or MSG) answering requestId.
// BADTCPMESSAGETOOLARGE when it exceeds the client's limits: nothing is sent.
UA_StatusCode server_send(UA_Server* s, UA_ServerConnection* c, UA_UInt32 type, UA_UInt32 request_id,
                          const UA_ByteString& body);
UA_StatusCode server_random(UA_Server* s, UA_Byte* out, UA_Int32 length);
// The tables and the endpoint, without a listening socket: what
// UA_Server_start does before it listens. The fuzz target serves sockets of
// its own through server_add_socket.
UA_StatusCode server_prepare(UA_Server* s, UA_UInt16 port);
UA_StatusCode server_add_socket(UA_Server* s, int fd);

// ---- services.cpp ----
// Answers an OpenSecureChannel request (issue or renew) or ends the connection.
void serve_open(UA_Server* s, UA_ServerConnection* c, const UA_SecureMessage& m);
// Answers a service request of a MSG message.
void serve_request(UA_Server* s, UA_ServerConnection* c, const UA_SecureMessage& m);
// The endpoint of s->endpointUrl, into s->endpoint.
UA_StatusCode build_endpoint(UA_Server* s);
// The channel is gone: its sessions not yet activated are closed, the
// others stay until they time out (or give way to a new session).
void sessions_channel_closed(UA_Server* s, UA_UInt32 channel_id);
// Closes the sessions whose time is up; lowers *next to the next deadline.
void sessions_expire(UA_Server* s, std::int64_t now, std::int64_t* next);
void sessions_release(UA_Server* s);

}  // namespace ua
