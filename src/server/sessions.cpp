// The server's sessions: their table, the services that create, activate
// and close them, and their timeouts.
#include <string.h>

#include <cstdio>
#include <cstring>

#include "core/wire.h"
#include "server/server_internal.h"
#include "transport/clock.h"
#include "transport/log.h"
#include "transport/securechannel.h"

namespace ua {
namespace {

// Session ids and authentication tokens live in the server's namespace.
constexpr UA_UInt16 kServerNamespace = 1;
// Tokens are generated at this length, and same_token matches no other length, so both follow this
// constant.
constexpr UA_Int32 kTokenBytes = 32;
// Length of each nonce the server issues, and the least it accepts from a client on a secured
// channel.
constexpr UA_Int32 kNonceBytes = 32;

// UA_String carries a length and needs no terminator, so the lengths must agree before memcmp may
// read n bytes. A null string has length -1 and so equals no C string.
bool equals(const UA_String& a, const char* b) {
    const auto n = static_cast<UA_Int32>(std::strlen(b));
    return a.length == n && (n == 0 || (a.data != nullptr && std::memcmp(a.data, b, static_cast<std::size_t>(n)) == 0));
}

// Compares the bytes of an authentication token in constant time.
bool same_token(const UA_NodeId& a, const UA_NodeId& b) {
    if (a.encodingByte != UA_NODEIDTYPE_BYTESTRING || b.encodingByte != UA_NODEIDTYPE_BYTESTRING ||
        a.namespace_ != b.namespace_)
        return false;
    const UA_ByteString& x = a.identifier.byteString;
    const UA_ByteString& y = b.identifier.byteString;
    // With both lengths fixed here, the loop below always reads exactly 32 bytes from each side.
    if (x.length != kTokenBytes || y.length != kTokenBytes || x.data == nullptr || y.data == nullptr) return false;
    UA_Byte difference = 0;
    // Differing bits are gathered and never cleared: bytes 0x41 and 0x43 leave 0x02, which later
    // equal bytes cannot remove. There is no early exit, so the time taken does not show where the
    // first difference lies.
    for (UA_Int32 i = 0; i < kTokenBytes; ++i) difference |= static_cast<UA_Byte>(x.data[i] ^ y.data[i]);
    return difference == 0;
}

// The loop runs on after a match, so the time taken does not show which slot holds the session.
// Returns null when no used slot carries the token. The channel is not checked here; callers must
// do that.
UA_ServerSession* find_session(UA_Server* s, const UA_NodeId& token) {
    UA_ServerSession* found = nullptr;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i)
        if (s->sessions[i].used && same_token(s->sessions[i].authenticationToken, token)) found = &s->sessions[i];
    return found;
}

// A request came on the session. One not yet activated keeps the deadline
// of its activation.
void touch(UA_ServerSession* session) {
    session->lastUsed = monotonic_ms();
    // The deadline slides with each request: one at 5000 ms with a timeout of 60000 ms moves it to
    // 65000. Without the test, requests before activation could keep an unactivated session alive.
    if (session->activated) session->deadline = session->lastUsed + static_cast<std::int64_t>(session->timeout);
}

// Sums the boolean of each slot, so an unused slot counts 0 even if its channelId happens to
// match.
UA_UInt32 sessions_on(const UA_Server* s, UA_UInt32 channel_id) {
    UA_UInt32 n = 0;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) n += s->sessions[i].used && s->sessions[i].channelId == channel_id;
    return n;
}

// The slot for a new session: a free one, else that of the session whose
// channel is gone and whose latest request is the oldest (*replaces set),
// else none.
UA_ServerSession* session_slot(UA_Server* s, bool* replaces) {
    UA_ServerSession* orphan = nullptr;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) {
        UA_ServerSession& session = s->sessions[i];
        if (!session.used) {
            *replaces = false;
            return &session;
        }
        // A channelId of 0 marks an activated session whose channel has ended. With such sessions
        // last used at 900, 400 and 700, the one at 400 is chosen; on a tie the lower slot stays.
        if (session.channelId == 0 && (orphan == nullptr || session.lastUsed < orphan->lastUsed)) orphan = &session;
    }
    *replaces = orphan != nullptr;
    return orphan;
}

// Logs what became of a session: "session ns=1;g=... <what>".
void log_session(UA_Server* s, UA_LogLevel level, const UA_ServerSession& session, const char* what) {
    // Tested first so that the id is not turned into text for a message nobody will see.
    if (!log_enabled(s->config.logger, level)) return;
    char id[64];
    log(s->config.logger, level, UA_LOGCATEGORY_SESSION, "session %s %s",
        node_id_text(session.sessionId, id, sizeof id), what);
}

void clear_user(UA_SessionUser* user);

// Frees what the session owns and resets the record to its empty, unused state. It serves table
// slots and also the half-built record of create_session, so members not yet filled must already
// hold null values. The session id is gone afterwards, so callers log before they call this.
void remove_session(UA_Server* s, UA_ServerSession* session) {
    // The subscriptions go first, while the rest of the session is still intact.
    if (server_subscriptions(s) != nullptr) session_subscriptions_release(server_subscriptions(s), &session->subs);
    UA_SessionContext_deleteMembers(&session->context);
    UA_ByteString_deleteMembers(&session->serverNonce);
    clear_user(&session->user);
    UA_NodeId_deleteMembers(&session->sessionId);
    UA_NodeId_deleteMembers(&session->authenticationToken);
    UA_ByteString_deleteMembers(&session->serverNonce);
    UA_ByteString_deleteMembers(&session->clientCertificate);
    *session = UA_ServerSession{};
}

// ---- Identity tokens ----

void clear_user(UA_SessionUser* user) {
    UA_String_deleteMembers(&user->name);
    UA_String_deleteMembers(&user->roles);
    *user = UA_SessionUser{UA_USERKIND_ANONYMOUS, UA_String{-1, nullptr}, UA_String{-1, nullptr}};
}

// The token's body decoded as `type` into record, the whole body and no
// more; false when it is not one.
template <typename T>
bool decode_token(const UA_ExtensionObject& token, UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*), T* record) {
    if (token.encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING) return false;
    UA_Int32 pos = 0;
    // The decoder advances pos, so a 20-byte body whose record ends after 18 bytes is refused
    // although it decoded without error.
    return decode(&token.body, &pos, record) == UA_RETVAL_OK && pos == token.body.length;
}

// `bare` means the request carried no token, so there is no body to decode. The configuration is
// asked first: where anonymous users are not allowed, even a malformed token gets the "rejected"
// status.
UA_StatusCode anonymous_identity(UA_Server* s, const UA_ExtensionObject& token, bool bare) {
    if (!s->config.allowAnonymous) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    if (bare) return UA_STATUSCODE_GOOD;
    UA_AnonymousIdentityToken anonymous;
    const bool read = decode_token(token, UA_AnonymousIdentityToken_decodeBinary, &anonymous);
    // A length of -1 (null) or 0 (empty) counts as no policy id, which is accepted; any other must
    // be the anonymous policy's.
    const bool ours = read && (anonymous.policyId.length <= 0 || equals(anonymous.policyId, kAnonymousPolicy));
    UA_AnonymousIdentityToken_deleteMembers(&anonymous);
    return ours ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADIDENTITYTOKENINVALID;
}

// A password travels encrypted, as the token policy's security policy
// says: one sent in clear (no encryption algorithm) is refused.
UA_StatusCode user_name_identity(UA_Server* s, const UA_ServerSession& session, const UA_ExtensionObject& token,
                                 UA_SessionUser* user) {
    const UA_UserTokenChecker& users = s->config.users;
    // Without a checker configured this kind of identity is not accepted at all, which is reported
    // differently from a malformed token.
    if (users.userName == nullptr) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    UA_UserNameIdentityToken t;
    // This status stands unless the token passes every test below and the checker is asked.
    UA_StatusCode status = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    if (decode_token(token, UA_UserNameIdentityToken_decodeBinary, &t) && equals(t.policyId, kUserNamePolicy) &&
        t.userName.length > 0 && t.password.length > 0 && t.encryptionAlgorithm.length > 0) {
        UA_String roles{-1, nullptr};
        // The checker gets the password still encrypted, with the algorithm's name and the nonce
        // last issued to this session. Its status becomes the result unchanged.
        status = users.userName(users.context, &t.userName, &t.password, &t.encryptionAlgorithm, &session.serverNonce,
                                &roles);
        if (status == UA_STATUSCODE_GOOD) {
            user->kind = UA_USERKIND_USERNAME;
            user->roles = roles;
            user->name = t.userName;  // taken over
            // Ownership of the name moved to the user; nulling it here keeps the deleteMembers
            // call below from freeing it a second time.
            t.userName = UA_String{-1, nullptr};
        } else {
            // The checker may have set roles before it refused, and nobody else would free them.
            UA_String_deleteMembers(&roles);
        }
    }
    // A password sent in clear is not left behind in the heap.
    if (t.password.data != nullptr && t.password.length > 0)
        explicit_bzero(t.password.data, static_cast<std::size_t>(t.password.length));
    UA_UserNameIdentityToken_deleteMembers(&t);
    return status;
}

// Takes the whole request, not just the token, because the signature that proves possession of the
// key lies beside the token in the request.
UA_StatusCode certificate_identity(UA_Server* s, const UA_ServerSession& session, const UA_ActivateSessionRequest& r,
                                   UA_SessionUser* user) {
    const UA_UserTokenChecker& users = s->config.users;
    if (users.certificate == nullptr) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    UA_X509IdentityToken t;
    UA_StatusCode status = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    if (decode_token(r.userIdentityToken, UA_X509IdentityToken_decodeBinary, &t) &&
        equals(t.policyId, kCertificatePolicy) && t.certificateData.length > 0) {
        UA_String subject{-1, nullptr};
        status =
            users.certificate(users.context, &t.certificateData, &r.userTokenSignature, &session.serverNonce, &subject);
        if (status == UA_STATUSCODE_GOOD) {
            user->kind = UA_USERKIND_CERTIFICATE;
            // The subject the checker reports becomes the user's name and is now owned by user.
            // Roles are left as the caller prepared them.
            user->name = subject;
        } else {
            UA_String_deleteMembers(&subject);
        }
    }
    UA_X509IdentityToken_deleteMembers(&t);
    return status;
}

// Whom the token of the request proves the session to act for: anonymous
// (no token at all, or an AnonymousIdentityToken with the endpoint's policy
// id or none), a user name or a certificate, as the configuration allows.
UA_StatusCode check_identity(UA_Server* s, const UA_ServerSession& session, const UA_ActivateSessionRequest& r,
                             UA_SessionUser* user) {
    const UA_ExtensionObject& token = r.userIdentityToken;
    const UA_NodeId& id = token.typeId;
    // The type id must be a plain numeric one in namespace 0: the low six bits give the encoding
    // and the two high bits flag extra fields, which are refused. The upper bound keeps the cast
    // to UA_Int32 below from turning negative.
    if ((id.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC || (id.encodingByte & ~0x3F) != 0 || id.namespace_ != 0 ||
        id.identifier.numeric > static_cast<UA_UInt32>(INT32_MAX))
        return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    // No type and no body together mean that no token was sent. Type 0 with a body goes on to the
    // switch.
    if (id.identifier.numeric == 0 && token.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED)
        return anonymous_identity(s, token, true);
    switch (UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(id.identifier.numeric))) {
        case UA_ANONYMOUSIDENTITYTOKEN:
            return anonymous_identity(s, token, false);
        case UA_USERNAMEIDENTITYTOKEN:
            return user_name_identity(s, session, token, user);
        case UA_X509IDENTITYTOKEN:
            return certificate_identity(s, session, r, user);
        // A known kind that this server never accepts, hence "rejected" and not "invalid".
        case UA_ISSUEDIDENTITYTOKEN:
            return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
        default:
            return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    }
}

// The default also covers any further status that a configured checker returns.
const char* refusal_text(UA_StatusCode status) {
    switch (status) {
        case UA_STATUSCODE_BADIDENTITYTOKENREJECTED:
            return "not activated: the server does not accept this kind of identity";
        case UA_STATUSCODE_BADUSERACCESSDENIED:
            return "not activated: wrong user name or password";
        case UA_STATUSCODE_BADUSERSIGNATUREINVALID:
            return "not activated: the user token signature does not verify";
        default:
            return "not activated: the identity token is not valid";
    }
}

// A failure of the random source or the heap, as a ServiceFault gives it.
UA_StatusCode service_failure(UA_StatusCode status) {
    // Only lack of memory is passed on as it is; any other failure is reported as an internal
    // error.
    return status == UA_STATUSCODE_BADOUTOFMEMORY ? status : UA_STATUSCODE_BADINTERNALERROR;
}

// The new session's ids, random, in the response.
UA_StatusCode new_ids(UA_Server* s, UA_CreateSessionResponse* response) {
    UA_NodeId& sid = response->sessionId;
    UA_NodeId& token = response->authenticationToken;
    UA_Byte guid[16];
    // The status is looked at only after the fields are set, so that on failure the token already
    // is a ByteString id with a null value.
    const UA_StatusCode status = server_random(s, guid, sizeof guid);
    sid.encodingByte = UA_NODEIDTYPE_GUID;
    sid.namespace_ = kServerNamespace;
    // The 16 random bytes are split 4 + 2 + 2 + 8, at offsets 0, 4, 6 and 8.
    sid.identifier.guid.data1 = static_cast<UA_UInt32>(get_le<4>(guid));
    sid.identifier.guid.data2 = static_cast<UA_UInt16>(get_le<2>(guid + 4));
    sid.identifier.guid.data3 = static_cast<UA_UInt16>(get_le<2>(guid + 6));
    std::memcpy(sid.identifier.guid.data4, guid + 8, 8);
    token.encodingByte = UA_NODEIDTYPE_BYTESTRING;
    token.namespace_ = kServerNamespace;
    token.identifier.byteString = UA_ByteString{-1, nullptr};
    if (status != UA_STATUSCODE_GOOD) return status;
    return random_bytes(s, kTokenBytes, &token.identifier.byteString);
}

// The session's record of continuation points, tagged with random bytes so
// that no other session's continuation point is taken for its own.
UA_StatusCode new_context(UA_Server* s, UA_SessionContext* context) {
    UA_Byte tag[8];
    const UA_StatusCode status = server_random(s, tag, sizeof tag);
    if (status != UA_STATUSCODE_GOOD) return status;
    return UA_SessionContext_init(context, get_le<8>(tag), s->config.maxBrowseContinuationPoints);
}

// A call without a channel counts as unsecured, so code past this test may dereference
// call.channel.
bool secured(const ServiceCall& call) {
    return call.channel != nullptr && channel_policy(*call.channel)->id != UA_SECURITYPOLICY_NONE;
}

// Whether a certificate, perhaps followed by its chain, starts with the
// channel's certificate.
bool starts_with(const UA_ByteString& certificate, const UA_ByteString& peer) {
    // An empty peer certificate must not match, since it would be a prefix of everything. For a
    // 900-byte peer and a 2000-byte certificate with chain, only the first 900 bytes are compared.
    return peer.length > 0 && certificate.length >= peer.length &&
           std::memcmp(certificate.data, peer.data, static_cast<std::size_t>(peer.length)) == 0;
}

// Sessions need a channel of an endpoint's policy and mode. On a secured
// channel the client's certificate is the channel's (a chain
// may follow it), checked with the application URI the client describes
// itself with, and its nonce is long enough.
UA_StatusCode check_session_client(ServiceCall& call, const UA_CreateSessionRequest& r) {
    if (call.channel != nullptr &&
        !endpoint_offered(call.server, channel_policy(*call.channel), channel_mode(*call.channel)))
        return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;  // a channel for discovery alone
    if (!secured(call)) return UA_STATUSCODE_GOOD;
    const UA_ByteString peer = channel_peer_certificate(*call.channel);
    if (!starts_with(r.clientCertificate, peer)) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // A null nonce has length -1 and fails here too. Longer nonces are accepted.
    if (r.clientNonce.length < kNonceBytes) return UA_STATUSCODE_BADNONCEINVALID;
    return security_check_client(call.server, *call.channel, &r.clientDescription.applicationUri);
}

// The server's signature of the client's certificate and nonce; the
// session keeps the certificate, which ActivateSession checks.
UA_StatusCode sign_new_session(ServiceCall& call, const UA_CreateSessionRequest& r, UA_CreateSessionResponse* response,
                               UA_ServerSession* session) {
    // On an unsecured channel the session's certificate stays empty, and check_activation later
    // reads that as "created without security".
    if (!secured(call)) return UA_STATUSCODE_GOOD;
    if (UA_ByteString_copy(&r.clientCertificate, &session->clientCertificate) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    return ua::sign_session(*call.channel, r.clientCertificate, r.clientNonce, &response->serverSignature);
}

// A session of a secured channel is activated on a channel with the same
// client certificate, with the client's signature of the server's
// certificate and the latest nonce.
UA_StatusCode check_activation(ServiceCall& call, const UA_ActivateSessionRequest& r, const UA_ServerSession& session) {
    // The stored certificate is the only record of how the session was created. Neither side may
    // change: a secured session cannot move to an unsecured channel, nor an unsecured one to a
    // secured channel.
    const bool was_secured = session.clientCertificate.length > 0;
    if (!was_secured && !secured(call)) return UA_STATUSCODE_GOOD;
    if (!secured(call) || !was_secured) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    const UA_ByteString peer = channel_peer_certificate(*call.channel);
    if (!starts_with(session.clientCertificate, peer)) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // The nonce is the session's current one. Each successful activation replaces it, so a
    // signature made for an earlier activation no longer verifies.
    return verify_session(*call.channel, server_security(call.server)->certificate.der, session.serverNonce,
                          r.clientSignature);
}

}  // namespace

// Finds the session a request belongs to and counts the request as use of it. With `activated`
// false, a session still awaiting activation is accepted as well, as close_session needs. *out is
// written only on success.
UA_StatusCode session_of(UA_Server* s, UA_UInt32 channel_id, const UA_RequestHeader& h, bool activated,
                         UA_ServerSession** out) {
    UA_ServerSession* session = find_session(s, h.authenticationToken);
    // A valid token on another channel gets the same answer as an unknown one. A session whose
    // channel ended has channelId 0 and must be activated again before it can be used.
    if (session == nullptr || session->channelId != channel_id) return UA_STATUSCODE_BADSESSIONIDINVALID;
    if (activated && !session->activated) return UA_STATUSCODE_BADSESSIONNOTACTIVATED;
    touch(session);
    *out = session;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode create_session(ServiceCall& call, const UA_CreateSessionRequest& r, UA_CreateSessionResponse* response) {
    UA_Server* s = call.server;
    // With a limit of 2, the third session on a channel is refused here, before any random bytes
    // or signature are spent on it.
    if (sessions_on(s, call.channelId) >= s->config.maxSessionsPerChannel) {
        log(s->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SESSION,
            "session refused: secure channel %u has %u sessions already", static_cast<unsigned>(call.channelId),
            static_cast<unsigned>(s->config.maxSessionsPerChannel));
        return UA_STATUSCODE_BADTOOMANYSESSIONS;
    }
    bool replaces = false;
    // Only chosen here. A session to be replaced stays untouched until the new one is complete.
    UA_ServerSession* session = session_slot(s, &replaces);
    if (session == nullptr) {
        log(s->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SESSION,
            "session refused: all %u sessions are in use", static_cast<unsigned>(s->sessionSlots));
        return UA_STATUSCODE_BADTOOMANYSESSIONS;
    }

    // These statuses go back unchanged, so the client learns what is wrong with its request;
    // failures further down pass through service_failure.
    UA_StatusCode status = check_session_client(call, r);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = new_ids(s, response);
    if (status == UA_STATUSCODE_GOOD) status = random_bytes(s, kNonceBytes, &response->serverNonce);
    if (status == UA_STATUSCODE_GOOD)
        status = copy_endpoint(s, &response->serverEndpoints, &response->serverEndpointsSize);
    // The certificate of the secured channels, which user tokens are also
    // encrypted with and signed for; else the one configured for them.
    const UA_ServerSecurity* sec = server_security(s);
    // Only borrowed: the response gets its own copy below. With neither source the response
    // carries no certificate.
    const UA_ByteString* certificate = sec != nullptr                              ? &sec->certificate.der
                                       : s->config.users.serverCertificate.length > 0 ? &s->config.users.serverCertificate
                                                                                      : nullptr;
    if (status == UA_STATUSCODE_GOOD && certificate != nullptr &&
        UA_ByteString_copy(certificate, &response->serverCertificate) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    // The session is built outside the table, so a failure on the way leaves the table as it was.
    UA_ServerSession fresh{};
    fresh.serverNonce = UA_ByteString{-1, nullptr};
    clear_user(&fresh.user);
    fresh.used = UA_TRUE;
    fresh.channelId = call.channelId;
    // The client's wish is held within the configured limits: with limits of 10000 and 60000, a
    // request for 5000 gives 10000.
    fresh.timeout = clamp(r.requestedSessionTimeout, s->config.minSessionTimeout, s->config.maxSessionTimeout);
    // The single | runs all three copies and merges their results, so a failure in one shows in
    // the sum. Copies that did succeed are freed by remove_session below.
    if (status == UA_STATUSCODE_GOOD &&
        (UA_NodeId_copy(&response->sessionId, &fresh.sessionId) |
         UA_NodeId_copy(&response->authenticationToken, &fresh.authenticationToken) |
         UA_ByteString_copy(&response->serverNonce, &fresh.serverNonce)) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    if (status == UA_STATUSCODE_GOOD) status = new_context(s, &fresh.context);
    if (status == UA_STATUSCODE_GOOD) status = sign_new_session(call, r, response, &fresh);
    if (status != UA_STATUSCODE_GOOD) {
        remove_session(s, &fresh);
        return service_failure(status);
    }
    // Nothing can fail from here on, so the old session is given up only when its successor is
    // ready.
    if (replaces) {
        log_session(s, UA_LOGLEVEL_WARNING, *session, "closed: the session table is full and its channel is gone");
        remove_session(s, session);
    }
    *session = fresh;
    // Must follow the move into the table: the context keeps the address of the slot's user,
    // whereas that of fresh.user would be invalid after return.
    session_subscriptions_init(&session->subs,
                               UA_ServiceContext{&session->user, s->config.accessCheck, s->config.accessContext});
    // Activated within the handshake timeout, or closed.
    const std::int64_t now = monotonic_ms();
    const auto activation = static_cast<std::int64_t>(s->config.handshakeTimeout);
    const auto timeout = static_cast<std::int64_t>(session->timeout);
    session->lastUsed = now;
    // The earlier of the two limits applies: a handshake timeout of 10000 and a session timeout of
    // 60000 give now + 10000. touch leaves this deadline alone until activation.
    session->deadline = now + (activation < timeout ? activation : timeout);
    // The client must learn the limited value, as it may differ from the one it asked for.
    response->revisedSessionTimeout = session->timeout;
    response->maxRequestMessageSize = s->config.connection.maxMessageSize;
    if (log_enabled(s->config.logger, UA_LOGLEVEL_INFO)) {
        char id[64], name[96];
        log(s->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION,
            "session %s created on secure channel %u: \"%s\", timeout %.0f ms",
            node_id_text(session->sessionId, id, sizeof id), static_cast<unsigned>(call.channelId),
            escaped_text(r.sessionName.data, r.sessionName.length, name, sizeof name), session->timeout);
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode activate_session(ServiceCall& call, const UA_ActivateSessionRequest& r,
                               UA_ActivateSessionResponse* response) {
    UA_Server* s = call.server;
    // A session is activated first on the channel that created it; once
    // active, an activation on another channel moves it there.
    UA_ServerSession* session = find_session(s, r.requestHeader.authenticationToken);
    // An activated session passes on any channel, including one whose own channel has ended
    // (channelId 0). This is how a client takes its session up again after reconnecting.
    if (session == nullptr || (session->channelId != call.channelId && !session->activated))
        return UA_STATUSCODE_BADSESSIONIDINVALID;
    // The limit matters only for a move; a session already on this channel is in the count and
    // adds nothing.
    if (session->channelId != call.channelId && sessions_on(s, call.channelId) >= s->config.maxSessionsPerChannel)
        return UA_STATUSCODE_BADTOOMANYSESSIONS;
    // The client's signature comes before the user's identity, so no checker is asked on behalf of
    // a client that has not proved itself.
    UA_StatusCode status = check_activation(call, r, *session);
    if (status != UA_STATUSCODE_GOOD) {
        log_session(s, UA_LOGLEVEL_WARNING, *session, "not activated: the client's signature does not check out");
        return status;
    }
    UA_SessionUser user;
    // clear_user frees what it finds, so the strings need null values before its first call.
    user.name = user.roles = UA_String{-1, nullptr};
    clear_user(&user);
    status = check_identity(s, *session, r, &user);
    if (status != UA_STATUSCODE_GOOD) {
        clear_user(&user);
        log_session(s, UA_LOGLEVEL_WARNING, *session, refusal_text(status));
        // Tells the caller that the identity was refused, as opposed to the other ways an
        // activation fails.
        call.identityRefused = true;
        return status;
    }
    // The session is still unchanged. All that can fail is done on local values first, so a failed
    // activation leaves the previous user and nonce in force.
    UA_ByteString nonce{-1, nullptr};
    status = random_bytes(s, kNonceBytes, &response->serverNonce);
    // Two copies are needed: one goes out with the response, the other stays with the session to
    // check the next signature.
    if (status == UA_STATUSCODE_GOOD && UA_ByteString_copy(&response->serverNonce, &nonce) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    if (status != UA_STATUSCODE_GOOD) {
        UA_ByteString_deleteMembers(&nonce);
        clear_user(&user);
        return service_failure(status);
    }
    if (log_enabled(s->config.logger, UA_LOGLEVEL_INFO)) {
        char what[160], name[96];
        // Indexed by user.kind, so the order must follow the UA_USERKIND values.
        static const char* const kKinds[] = {"anonymous", "user", "certificate"};
        // Written before the session is updated, so that `activated` still tells a first
        // activation from a later one.
        std::snprintf(what, sizeof what, "%s on secure channel %u: %s %s",
                      session->activated ? "reactivated" : "activated", static_cast<unsigned>(call.channelId),
                      kKinds[user.kind], escaped_text(user.name.data, user.name.length, name, sizeof name));
        log_session(s, UA_LOGLEVEL_INFO, *session, what);
    }
    UA_ByteString_deleteMembers(&session->serverNonce);
    session->serverNonce = nonce;
    clear_user(&session->user);
    // The strings pass to the session, so user is not cleared here. The assignment is made in
    // place, and the address given to the subscriptions stays valid.
    session->user = user;
    // Compared before channelId is overwritten on the next line; afterwards a move could no longer
    // be noticed.
    if (session->channelId != call.channelId) session_subscriptions_drop_publishes(&session->subs);
    session->channelId = call.channelId;
    session->activated = UA_TRUE;
    // Must come after `activated` is set, or the session would keep the short deadline of its
    // activation.
    touch(session);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode close_session(ServiceCall& call, const UA_CloseSessionRequest& r, UA_CloseSessionResponse*) {
    UA_ServerSession* session = nullptr;
    // False lets a client close a session that it never activated.
    const UA_StatusCode status = session_of(call.server, call.channelId, r.requestHeader, false, &session);
    if (status != UA_STATUSCODE_GOOD) return status;
    log_session(call.server, UA_LOGLEVEL_INFO, *session, "closed by the client");
    // Subscriptions the client wants to keep are taken from the session first, because
    // remove_session releases those still attached to it.
    if (!r.deleteSubscriptions && server_subscriptions(call.server) != nullptr)
        session_subscriptions_orphan(server_subscriptions(call.server), &session->subs);
    remove_session(call.server, session);
    return UA_STATUSCODE_GOOD;
}

void sessions_channel_closed(UA_Server* s, UA_UInt32 channel_id) {
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) {
        UA_ServerSession& session = s->sessions[i];
        if (!session.used || session.channelId != channel_id) continue;
        if (session.activated) {
            // The session lives on without a channel until its deadline passes, it is activated on
            // another channel, or a new session needs its slot.
            session.channelId = 0;
            session_subscriptions_drop_publishes(&session.subs);
        } else {
            log_session(s, UA_LOGLEVEL_INFO, session, "closed: its secure channel ended before it was activated");
            // activate_session refuses to activate such a session on any other channel, so it
            // could never be used again.
            remove_session(s, &session);
        }
    }
}

// Closes sessions whose deadline has come and lowers *next to the earliest one remaining. *next is
// never raised, so the caller must set it beforehand.
void sessions_expire(UA_Server* s, std::int64_t now, std::int64_t* next) {
    UA_UInt32 count = 0;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) {
        UA_ServerSession& session = s->sessions[i];
        if (!session.used) continue;
        // The deadline itself already counts as late: a session due at 5000 is closed when now is
        // 5000.
        if (now >= session.deadline) {
            log_session(s, UA_LOGLEVEL_INFO, session,
                        session.activated ? "timed out" : "closed: not activated in time");
            // Only the slot is emptied and no other session moves, so the loop can go on by index.
            remove_session(s, &session);
            continue;
        }
        ++count;
        // Deadlines of 8000 and 6500 with *next at 7000 leave 6500.
        if (session.deadline < *next) *next = session.deadline;
        if (server_subscriptions(s) != nullptr)
            session_publishes_expire(server_subscriptions(s), &session.subs, now, next);
    }
    // Counted after removals, so the figure holds only live sessions, including those waiting for
    // activation or for a new channel.
    s->statistics.sessions = count;
}

// Frees every session left, whatever its state, without logging. The table itself is not freed
// here.
void sessions_release(UA_Server* s) {
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i)
        if (s->sessions[i].used) remove_session(s, &s->sessions[i]);
}

}  // namespace ua
