// The client's security (UA_Client.security): what UA_Client_connect loads
// and picks, the channel's security from it, and the session's nonces and
// signatures. Each function does nothing (GOOD) on a client without
// security or before an endpoint is picked.
#pragma once

#include "ua_client.h"

namespace ua {

// Whether the configuration asks for security: a certificate, a mode other
// than None or a policy other than None.
bool client_security_wanted(const UA_Client* c);
// Loads the certificate, key and store afresh: BadInvalidArgument when one
// of the three is missing, BadNotSupported without security in the build.
UA_StatusCode client_security_load(UA_Client* c);
void client_security_release(UA_Client* c);
// Picks the endpoint to connect to from GetEndpoints and checks its
// certificate (for the host of the URL when not null).
UA_StatusCode client_security_choose(UA_Client* c, const UA_GetEndpointsResponse& endpoints, const char* host);
// Gives the client's channel the picked endpoint's policy and mode.
UA_StatusCode client_security_channel(UA_Client* c);
// CreateSession: the client's nonce, certificate and application URI in
// the request; the server's certificate and signature checked in the
// response. ActivateSession: the client's signature in the request, the
// server's next nonce kept from the response.
UA_StatusCode client_security_create_session(UA_Client* c, UA_CreateSessionRequest* request);
UA_StatusCode client_security_session_created(UA_Client* c, const UA_CreateSessionResponse& response);
UA_StatusCode client_security_activate_session(UA_Client* c, UA_ActivateSessionRequest* request);
UA_StatusCode client_security_session_activated(UA_Client* c, const UA_ActivateSessionResponse& response);

}  // namespace ua
