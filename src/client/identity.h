// The client's user identity (identity.cpp): what it keeps of the token
// policies and nonces the server gave, and the token that activates the
// session.
#pragma once

#include "ua_client.h"

namespace ua {

// Releases the token policies, the server's certificate and nonce.
void clear_identity(UA_Client* c);
// From a CreateSession response: its nonce, the anonymous token's policy id
// and that of the configured user's kind, its security policy and the
// certificate of its endpoint (an endpoint without security).
UA_StatusCode remember_token_policies(UA_Client* c, const UA_CreateSessionResponse& r);
// The nonce of an ActivateSession response, for the next activation.
UA_StatusCode remember_nonce(UA_Client* c, const UA_ByteString& nonce);
// The identity token of the configured user (and its signature) into the
// request. BadIdentityTokenRejected when the server offers no token policy
// for it, or one that would send a password in clear.
UA_StatusCode identity_token(const UA_Client* c, UA_ActivateSessionRequest* request);

}  // namespace ua
