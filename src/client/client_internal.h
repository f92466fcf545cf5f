// What the client offers inside the library beyond its programming
// interface: the fuzz target drives a client over a socket of its own, and
// the subscriptions (subscriptions.cpp) send requests and take responses
// apart from the one-request-at-a-time calls.
#pragma once

#include <cstdint>

#include "ua_client.h"

namespace ua {

// As UA_Client_connect, over the connected socket fd (which the client then
// owns) instead of a TCP connection to the URL's host.
UA_StatusCode client_connect_socket(UA_Client* client, int fd, const char* endpointUrl);

// Sends `request` (of type index `type`) with the client's request header
// and the given timeout hint; *request_id gets the message's request id.
UA_StatusCode client_send(UA_Client* client, UA_Int32 type, const void* request, UA_UInt32 timeout_hint,
                          UA_UInt32* request_id);
// The next whole message on the channel, waiting until the monotonic
// deadline (BADTIMEOUT when nothing whole came by then); a bad code of the
// connection drops it.
UA_StatusCode client_next_message(UA_Client* client, std::int64_t deadline, UA_SecureMessage* message);
// Decodes a response body into the fresh record `response` of type index
// `type` (the header alone of a ServiceFault); GOOD or the bad code.
UA_StatusCode client_decode_response(UA_Client* client, const UA_ByteString& body, UA_Int32 type, void* response);
// Renews the security token when it is due.
UA_StatusCode client_renew_if_due(UA_Client* client);

// subscriptions.cpp: whether `message` answers an outstanding Publish
// request, in which case its body is kept (moved out of the message) for
// UA_Client_runIterate.
bool subscriptions_keep(UA_Client* client, UA_SecureMessage* message);
// The connection is gone: the Publish requests in flight and what was kept
// of them are dropped, the subscriptions stay for a reconnect.
void subscriptions_connection_lost(UA_Client* client);
// The client forgets every subscription (its session was closed).
void subscriptions_release(UA_Client* client);

}  // namespace ua
