// The client's user identity: the token policy the server offers for the
// configured user, and the identity token (anonymous, user name with its
// password encrypted, certificate with its signature) that activates the
// session.
#include <cstring>

#include "client/identity.h"
#include "transport/bytes.h"
#include "transport/protocol.h"
#include "transport/securechannel.h"
#include "transport/status.h"

namespace ua {
namespace {

// Prepares what a session activation needs to prove who the user is. After CreateSession,
// remember_token_policies picks token policies from the endpoints matching the channel and copies
// policy ids, security policy, certificate and nonce into the client; remember_nonce later
// replaces the nonce alone. For each activation, identity_token reads that stored state, builds
// the token for the configured user kind and encodes it into the request as an extension object.
// The copies outlive the response they came from, so the response can be freed between the two
// steps.
constexpr UA_UInt32 kNoToken = 0xFFFFFFFFu;

// Replaces the target: its old bytes are released before the copy, so `from` must not share
// storage with `to`. A failed copy is reported as out of memory.
UA_StatusCode copy_string(const UA_String& from, UA_String* to) {
    release_bytes(to);
    return status_of(UA_String_copy(&from, to), UA_STATUSCODE_BADOUTOFMEMORY);
}

// An empty or null URI (length 0 or -1) counts as the None policy, so an endpoint that leaves the
// field out is treated as one without security.
bool none_policy(const UA_String& uri) {
    return uri.length <= 0 || is_policy_none(uri.data, uri.length);
}

// The token policy of that type on the endpoint of the channel's security
// policy and mode.
const UA_UserTokenPolicy* token_policy(const UA_Client* c, const UA_CreateSessionResponse& r, UA_UInt32 type,
                                       const UA_EndpointDescription** endpoint) {
    const UA_SecurityPolicy* policy = channel_policy(c->channel);
    const UA_UInt32 mode = channel_mode(c->channel);
    for (UA_Int32 i = 0; i < r.serverEndpointsSize; ++i) {
        const UA_EndpointDescription* e = r.serverEndpoints[i];
        if (static_cast<UA_UInt32>(e->securityMode) != mode) continue;
        const bool none = none_policy(e->securityPolicyUri);
        // On a None channel only endpoints without security pass; on a secured one the URI must
        // resolve to the very policy object the channel uses. The pointer comparison relies on
        // UA_SecurityPolicy_byUri and channel_policy handing out the same shared entries, and an
        // unknown URI fails it too.
        if (policy->id == UA_SECURITYPOLICY_NONE ? !none
                                                 : none || UA_SecurityPolicy_byUri(&e->securityPolicyUri) != policy)
            continue;
        for (UA_Int32 k = 0; k < e->userIdentityTokensSize; ++k) {
            if (static_cast<UA_UInt32>(e->userIdentityTokens[k]->tokenType) != type) continue;
            *endpoint = e;
            // The first match in the server's order wins, and `endpoint` is written only on this
            // path. The result points into the response, so it is valid only as long as the
            // response is.
            return e->userIdentityTokens[k];
        }
    }
    return nullptr;
}

// The record encoded as the body of an extension object of `encoding`.
template <typename T>
UA_StatusCode encode_token(const T& record, UA_Int32 (*size)(const T*),
                           UA_Int32 (*encode)(const T*, UA_Int32*, UA_ByteString*), UA_Int32 type,
                           UA_ExtensionObject* token) {
    // The size is computed first so that the body is allocated at exactly the encoded length. If
    // encoding then fails, the body stays with the token and is left to the owner of the request.
    const UA_Int32 n = size(&record);
    if (n < 0 || !allocate_bytes(&token->body, n)) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_Int32 pos = 0;
    if (encode(&record, &pos, &token->body) != UA_RETVAL_OK) return UA_STATUSCODE_BADENCODINGERROR;
    // The type id names the binary encoding of the record, not its data type, which is how the
    // receiver knows what to decode. The namespace index is not written here, so the token has to
    // arrive initialized with namespace 0.
    token->typeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    token->typeId.identifier.numeric = static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(type));
    token->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    return UA_STATUSCODE_GOOD;
}

// A C string of the token's security policy URI, or none.
bool policy_text(const UA_String& uri, char* out, std::size_t size) {
    // The terminator needs a byte of its own: with the callers' buffer of 256, a URI of 255 bytes
    // fits and one of 256 is refused. None is refused as well, so a token that needs cryptography
    // is not built without a policy.
    if (none_policy(uri) || static_cast<std::size_t>(uri.length) >= size) return false;
    std::memcpy(out, uri.data, static_cast<std::size_t>(uri.length));
    out[uri.length] = '\0';
    return true;
}

// Has the configured callback encrypt the password with the server's certificate and latest nonce,
// then encodes the result together with the user name. The record borrows all its strings except
// the encrypted password.
UA_StatusCode user_name_token(const UA_Client* c, UA_ExtensionObject* token) {
    const UA_ClientUser& u = c->config.user;
    char policy[256];
    if (u.encryptPassword == nullptr || u.userName == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!policy_text(c->userSecurityPolicy, policy, sizeof policy)) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    UA_UserNameIdentityToken t;
    UA_UserNameIdentityToken_init(&t);
    t.policyId = c->userPolicyId;  // borrowed while it is encoded
    t.userName = UA_String{static_cast<UA_Int32>(std::strlen(u.userName)),
                           reinterpret_cast<UA_Byte*>(const_cast<char*>(u.userName))};
    const char* algorithm = nullptr;
    UA_StatusCode status =
        u.encryptPassword(policy, &c->serverCertificate, &u.password, &c->serverNonce, &t.password, &algorithm);
    // A callback that succeeds without naming an algorithm is refused, because the token has to
    // tell the server how its password was encrypted.
    if (status == UA_STATUSCODE_GOOD && algorithm == nullptr) status = UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    if (status == UA_STATUSCODE_GOOD) {
        t.encryptionAlgorithm = UA_String{static_cast<UA_Int32>(std::strlen(algorithm)),
                                          reinterpret_cast<UA_Byte*>(const_cast<char*>(algorithm))};
        status = encode_token(t, UA_UserNameIdentityToken_calcSize, UA_UserNameIdentityToken_encodeBinary,
                              UA_USERNAMEIDENTITYTOKEN, token);
    }
    // Only the password was allocated for this record, so only it is released, on failure too.
    // Clearing the whole record would free the policy id and user name that it merely borrows.
    UA_ByteString_deleteMembers(&t.password);
    return status;
}

// The token carries the certificate alone; proof that the user holds its key goes separately into
// `signature`, which the callback makes over the server's certificate and nonce. It must therefore
// run against the nonce of the latest response.
UA_StatusCode certificate_token(const UA_Client* c, UA_ExtensionObject* token, UA_SignatureData* signature) {
    const UA_ClientUser& u = c->config.user;
    char policy[256];
    if (u.sign == nullptr || u.certificate.length <= 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!policy_text(c->userSecurityPolicy, policy, sizeof policy)) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    UA_X509IdentityToken t;
    UA_X509IdentityToken_init(&t);
    t.policyId = c->userPolicyId;       // borrowed
    t.certificateData = u.certificate;  // borrowed
    const UA_StatusCode status =
        encode_token(t, UA_X509IdentityToken_calcSize, UA_X509IdentityToken_encodeBinary, UA_X509IDENTITYTOKEN, token);
    if (status != UA_STATUSCODE_GOOD) return status;
    return u.sign(u.signContext, policy, &c->serverCertificate, &c->serverNonce, signature);
}

UA_StatusCode anonymous_token(const UA_String& policy_id, UA_ExtensionObject* token) {
    UA_AnonymousIdentityToken anonymous;
    UA_AnonymousIdentityToken_init(&anonymous);
    anonymous.policyId = policy_id;  // borrowed while it is encoded
    return encode_token(anonymous, UA_AnonymousIdentityToken_calcSize, UA_AnonymousIdentityToken_encodeBinary,
                        UA_ANONYMOUSIDENTITYTOKEN, token);
}

}  // namespace

// Each field is released on its own, so this also works when remember_token_policies stopped
// halfway.
void clear_identity(UA_Client* c) {
    release_bytes(&c->anonymousPolicyId);
    release_bytes(&c->userPolicyId);
    release_bytes(&c->userSecurityPolicy);
    release_bytes(&c->serverCertificate);
    release_bytes(&c->serverNonce);
}

UA_StatusCode remember_token_policies(UA_Client* c, const UA_CreateSessionResponse& r) {
    UA_StatusCode status = copy_string(r.serverNonce, &c->serverNonce);
    const UA_EndpointDescription* e = nullptr;
    const UA_UserTokenPolicy* anonymous = token_policy(c, r, kUserTokenAnonymous, &e);
    // None offered: the server decides on an empty policy id.
    if (status == UA_STATUSCODE_GOOD && anonymous != nullptr)
        status = copy_string(anonymous->policyId, &c->anonymousPolicyId);
    const UA_UInt32 kind = c->config.user.kind;
    // An anonymous user, or a kind not known here, maps to kNoToken; the lookup below is then
    // skipped and only the anonymous policy is remembered.
    const UA_UInt32 type = kind == UA_CLIENTUSER_USERNAME      ? kUserTokenUserName
                           : kind == UA_CLIENTUSER_CERTIFICATE ? kUserTokenCertificate
                                                               : kNoToken;
    // A match overwrites `e`, which the anonymous lookup may have set, so past the null check
    // below it is the endpoint that offers the user's policy.
    const UA_UserTokenPolicy* user = type != kNoToken ? token_policy(c, r, type, &e) : nullptr;
    if (status != UA_STATUSCODE_GOOD || user == nullptr) return status;
    status = copy_string(user->policyId, &c->userPolicyId);
    // The token's security policy, else the endpoint's.
    if (status == UA_STATUSCODE_GOOD)
        status = copy_string(user->securityPolicyUri.length > 0 ? user->securityPolicyUri : e->securityPolicyUri,
                             &c->userSecurityPolicy);
    // Servers may leave the certificate out of the endpoints they list here:
    // it is the session's, then.
    const UA_ByteString& certificate = e->serverCertificate.length > 0 ? e->serverCertificate : r.serverCertificate;
    if (status == UA_STATUSCODE_GOOD) status = copy_string(certificate, &c->serverCertificate);
    return status;
}

UA_StatusCode remember_nonce(UA_Client* c, const UA_ByteString& nonce) {
    return copy_string(nonce, &c->serverNonce);
}

UA_StatusCode identity_token(const UA_Client* c, UA_ActivateSessionRequest* request) {
    switch (c->config.user.kind) {
        case UA_CLIENTUSER_ANONYMOUS:
            return anonymous_token(c->anonymousPolicyId, &request->userIdentityToken);
        case UA_CLIENTUSER_USERNAME:
            // An empty policy id means that remember_token_policies found no matching offer, so
            // activation fails here before any callback sees the password.
            if (c->userPolicyId.length <= 0) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;  // not offered
            return user_name_token(c, &request->userIdentityToken);
        case UA_CLIENTUSER_CERTIFICATE:
            if (c->userPolicyId.length <= 0) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
            return certificate_token(c, &request->userIdentityToken, &request->userTokenSignature);
        default:
            return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
}

}  // namespace ua
