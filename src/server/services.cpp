// What the server answers, and its sessions: OpenSecureChannel in OPN
// messages; GetEndpoints, CreateSession, ActivateSession, CloseSession,
// Browse and TranslateBrowsePathsToNodeIds in MSG messages; a ServiceFault
// for every other request.
#include <cstring>

#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/clock.h"
#include "transport/decode_budget.h"
#include "transport/protocol.h"
#include "transport/securechannel.h"
#include "transport/status.h"
#include "ua_services.h"

namespace ua {
namespace {

// Session ids and authentication tokens live in the server's namespace.
constexpr UA_UInt16 kServerNamespace = 1;
// same_token refuses any other length, so the tokens create_session issues must have exactly this
// many bytes.
constexpr UA_Int32 kTokenBytes = 32;
constexpr UA_Int32 kNonceBytes = 32;
// build_endpoint advertises this policy id and check_identity accepts it; both use this constant
// so that a client can send back what it was offered.
constexpr char kAnonymousPolicy[] = "anonymous";
// The profile build_endpoint puts in the endpoint and get_endpoints looks for in a client's
// filter.
constexpr char kTransportProfile[] = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// Lengths are compared first, so memcmp never runs past either string. A null string has length -1
// and therefore differs even from "".
bool equals(const UA_String& a, const char* b) {
    const auto n = static_cast<UA_Int32>(std::strlen(b));
    return a.length == n && (n == 0 || (a.data != nullptr && std::memcmp(a.data, b, static_cast<std::size_t>(n)) == 0));
}

// ---- Responses ----

void fault(UA_Server* s, UA_ServerConnection* c, UA_UInt32 request_id, UA_UInt32 handle, UA_StatusCode status);

// Sends `response` (of type index `type`, a record that starts with its
// response header, whose serviceResult the caller set) to the request.
void respond(UA_Server* s, UA_ServerConnection* c, UA_UInt32 request_id, UA_UInt32 handle, UA_Int32 type,
             void* response) {
    // The cast relies on the response header being the first member of the record, and `type` must
    // name the record's real type, since the encoder goes by it.
    auto* header = static_cast<UA_ResponseHeader*>(response);
    header->timestamp = UA_DateTime_now();
    header->requestHandle = handle;
    UA_ByteString body{-1, nullptr};
    UA_StatusCode status = UA_ServiceMessage_encode(type, response, &body);
    if (status == UA_STATUSCODE_GOOD) status = server_send(s, c, UA_MESSAGETYPE_MSG, request_id, body);
    // The encoded body belongs to this function and is released before any fault is made, whether
    // or not it was sent.
    release_bytes(&body);
    if (status == UA_STATUSCODE_GOOD) return;
    // This ends the recursion. A response that fails is replaced by a fault, which comes back here
    // once; if that fails too, the connection is failed instead of trying another.
    if (type == UA_SERVICEFAULT) return server_fail(s, c, UA_STATUSCODE_BADTCPINTERNALERROR, "cannot send a fault");
    // A response beyond the client's limits, or one that cannot be made.
    fault(s, c, request_id, handle,
          status == UA_STATUSCODE_BADTCPMESSAGETOOLARGE ? UA_STATUSCODE_BADRESPONSETOOLARGE : status);
}

void fault(UA_Server* s, UA_ServerConnection* c, UA_UInt32 request_id, UA_UInt32 handle, UA_StatusCode status) {
    // Counts faults made, including one that replaces a response which could not be sent.
    ++s->statistics.serviceFaults;
    UA_ServiceFault f;
    UA_ServiceFault_init(&f);
    f.responseHeader.serviceResult = status;
    respond(s, c, request_id, handle, UA_SERVICEFAULT, &f);
    UA_ServiceFault_deleteMembers(&f);
}

// ---- Random ids ----

UA_StatusCode random_u32(UA_Server* s, UA_UInt32* out) {
    // The bytes are taken least significant first, so 01 02 00 00 gives 513.
    UA_Byte b[4];
    const UA_StatusCode status = server_random(s, b, 4);
    *out = static_cast<UA_UInt32>(get_le<4>(b));
    return status;
}

// A random id other than 0 and the ones given.
UA_StatusCode fresh_u32(UA_Server* s, UA_UInt32 not_a, UA_UInt32 not_b, UA_UInt32* out) {
    // With a working source a draw is refused at most about three times in four billion, so 16
    // tries are ample, and the bound keeps a stuck source from looping forever.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const UA_StatusCode status = random_u32(s, out);
        if (status != UA_STATUSCODE_GOOD) return status;
        if (*out != 0 && *out != not_a && *out != not_b) return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADINTERNALERROR;  // a source that repeats itself is no source
}

// A channel id that no open connection has.
UA_StatusCode fresh_channel_id(UA_Server* s, UA_UInt32* out) {
    // Zero is ruled out by fresh_u32 and must be, because a session with channelId 0 is one whose
    // channel is gone. The two zeros passed exclude nothing more.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const UA_StatusCode status = fresh_u32(s, 0, 0, out);
        if (status != UA_STATUSCODE_GOOD) return status;
        bool taken = false;
        // Slots in state kFree are passed over, so an id left behind in one does not count as
        // taken.
        for (UA_UInt32 i = 0; i < s->connectionSlots && !taken; ++i)
            taken = s->connections[i].state != kFree && s->connections[i].channel.channelId == *out;
        if (!taken) return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADINTERNALERROR;
}

// On success the caller owns the bytes. If the random source fails they are released here, so
// there is nothing for the caller to clean up.
UA_StatusCode random_bytes(UA_Server* s, UA_Int32 n, UA_ByteString* out) {
    if (!allocate_bytes(out, n)) return UA_STATUSCODE_BADOUTOFMEMORY;
    const UA_StatusCode status = server_random(s, out->data, n);
    if (status != UA_STATUSCODE_GOOD) release_bytes(out);
    return status;
}

// ---- Sessions ----

// Compares the bytes of an authentication token in constant time.
bool same_token(const UA_NodeId& a, const UA_NodeId& b) {
    // The encoding bytes must match exactly, so an id with extra flag bits is refused too. These
    // checks, and the one on length below, come before the loop because it reads kTokenBytes from
    // both sides.
    if (a.encodingByte != UA_NODEIDTYPE_BYTESTRING || b.encodingByte != UA_NODEIDTYPE_BYTESTRING ||
        a.namespace_ != b.namespace_)
        return false;
    const UA_ByteString& x = a.identifier.byteString;
    const UA_ByteString& y = b.identifier.byteString;
    if (x.length != kTokenBytes || y.length != kTokenBytes || x.data == nullptr || y.data == nullptr) return false;
    // Each differing bit is gathered and none is ever cleared, so 5A against 5B leaves 01 whatever
    // the later bytes are. The loop has no early exit, so its length does not tell where the first
    // difference lies.
    UA_Byte difference = 0;
    for (UA_Int32 i = 0; i < kTokenBytes; ++i) difference |= static_cast<UA_Byte>(x.data[i] ^ y.data[i]);
    return difference == 0;
}

UA_ServerSession* find_session(UA_Server* s, const UA_NodeId& token) {
    UA_ServerSession* found = nullptr;
    // The scan goes on after a match, so the position of the session does not shorten it. The
    // result is null when no used slot has the token.
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i)
        if (s->sessions[i].used && same_token(s->sessions[i].authenticationToken, token)) found = &s->sessions[i];
    return found;
}

// A request came on the session. One not yet activated keeps the deadline
// of its activation.
void touch(UA_ServerSession* session) {
    // Times come from the monotonic clock in milliseconds, so a change of the wall clock expires
    // no session. An activated session used at 1000 with a timeout of 60000 gets the deadline
    // 61000.
    session->lastUsed = monotonic_ms();
    if (session->activated) session->deadline = session->lastUsed + static_cast<std::int64_t>(session->timeout);
}

// Counts sessions whether activated or not, so creating many without activating them still meets
// the limit of the channel.
UA_UInt32 sessions_on(const UA_Server* s, UA_UInt32 channel_id) {
    UA_UInt32 n = 0;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) n += s->sessions[i].used && s->sessions[i].channelId == channel_id;
    return n;
}

// The slot for a new session: a free one, else that of the session whose
// channel is gone and whose latest request is the oldest (*replaces set),
// else none.
UA_ServerSession* session_slot(UA_Server* s, bool* replaces) {
    // Only finds the slot; an orphan in it is still whole when this returns, and the caller
    // removes it once the new session is ready. With orphans last used at 500 and 900, the one of
    // 500 is given.
    UA_ServerSession* orphan = nullptr;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) {
        UA_ServerSession& session = s->sessions[i];
        if (!session.used) {
            *replaces = false;
            return &session;
        }
        if (session.channelId == 0 && (orphan == nullptr || session.lastUsed < orphan->lastUsed)) orphan = &session;
    }
    *replaces = orphan != nullptr;
    return orphan;
}

// Frees both ids and resets the slot, which also marks it unused. It works on a half-filled local
// session as well, as create_session does on failure.
void remove_session(UA_ServerSession* session) {
    UA_NodeId_deleteMembers(&session->sessionId);
    UA_NodeId_deleteMembers(&session->authenticationToken);
    *session = UA_ServerSession{};
}

// The session of the request's authentication token on this channel, or
// the code that refuses the request: a token the server did not issue, or
// issued for a session on another channel, is unknown here.
UA_StatusCode session_of(UA_Server* s, UA_ServerConnection* c, const UA_RequestHeader& h, bool activated,
                         UA_ServerSession** out) {
    // Both refusals of a token give the same code, so a client cannot tell a token of another
    // channel from one that does not exist.
    UA_ServerSession* session = find_session(s, h.authenticationToken);
    if (session == nullptr || session->channelId != c->channel.channelId) return UA_STATUSCODE_BADSESSIONIDINVALID;
    // CloseSession passes false for `activated`, so a session can be closed before it was ever
    // activated; Browse and Translate pass true.
    if (activated && !session->activated) return UA_STATUSCODE_BADSESSIONNOTACTIVATED;
    // A request that gets this far renews the deadline even if a later check refuses it, for
    // example one with too many operations.
    touch(session);
    *out = session;
    return UA_STATUSCODE_GOOD;
}

// Anonymous only: no token at all, or an AnonymousIdentityToken with the
// endpoint's policy id (or none).
UA_StatusCode check_identity(const UA_ExtensionObject& token) {
    const UA_NodeId& id = token.typeId;
    // The encoding id must be a plain numeric one of namespace zero. The bound of INT32_MAX keeps
    // the cast further down from turning a large id negative.
    if ((id.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC || (id.encodingByte & ~0x3F) != 0 || id.namespace_ != 0 ||
        id.identifier.numeric > static_cast<UA_UInt32>(INT32_MAX))
        return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    // A null type id without a body is how a client sends no token, which counts as anonymous.
    if (id.identifier.numeric == 0 && token.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED)
        return UA_STATUSCODE_GOOD;
    const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(id.identifier.numeric));
    // Token kinds the server recognises but does not offer get BadIdentityTokenRejected; anything
    // else that is not an anonymous token is invalid.
    if (type == UA_USERNAMEIDENTITYTOKEN || type == UA_X509IDENTITYTOKEN || type == UA_ISSUEDIDENTITYTOKEN)
        return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    if (type != UA_ANONYMOUSIDENTITYTOKEN || token.encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING)
        return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    UA_AnonymousIdentityToken anonymous;
    UA_Int32 pos = 0;
    // The decode has to use up the whole body, so a valid token followed by extra bytes is
    // refused.
    const bool read = UA_AnonymousIdentityToken_decodeBinary(&token.body, &pos, &anonymous) == UA_RETVAL_OK &&
                      pos == token.body.length;
    // A length of 0 or -1 means an empty or null policy id, and both pass. The comparison runs
    // before the members are released, since it reads their bytes.
    const bool ours = read && (anonymous.policyId.length <= 0 || equals(anonymous.policyId, kAnonymousPolicy));
    UA_AnonymousIdentityToken_deleteMembers(&anonymous);
    return ours ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADIDENTITYTOKENINVALID;
}

template <typename T>
T clamp(T value, T low, T high) {
    // A comparison with NaN is false, so the negated test sends NaN to `low`, which `value < low`
    // would let through. With bounds 10 and 100, 5 gives 10 and 500 gives 100. `low` must not
    // exceed `high`.
    if (!(value >= low)) return low;  // NaN too
    return value > high ? high : value;
}

// The server's endpoint as a list of one, a copy that `list` owns: set
// and released with its record even when a member could not be copied.
UA_StatusCode copy_endpoint(const UA_Server* s, UA_EndpointDescription*** list, UA_Int32* size) {
    // UA arrays are arrays of pointers to their elements, so the single endpoint is wrapped in an
    // array of one pointer before it is copied.
    const void* const one[1] = {&s->endpoint};
    void** copy = nullptr;
    const UA_Int32 rc = UA_Array_copy(one, 1, UA_ENDPOINTDESCRIPTION, &copy);
    // The list is handed over whenever it exists, even with a failing code, so that deleting the
    // response releases a partial copy.
    if (copy != nullptr) {
        *list = reinterpret_cast<UA_EndpointDescription**>(copy);
        *size = 1;
    }
    return status_of(rc, UA_STATUSCODE_BADOUTOFMEMORY);
}

// ---- Services ----

void get_endpoints(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, const UA_GetEndpointsRequest& r) {
    // A missing or empty filter asks for every profile. A filter that names only other profiles is
    // no error: the client gets a good response with an empty list.
    bool offered = r.profileUrisSize <= 0;
    for (UA_Int32 i = 0; i < r.profileUrisSize && !offered; ++i) offered = equals(*r.profileUris[i], kTransportProfile);
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    const UA_StatusCode status =
        offered ? copy_endpoint(s, &response.endpoints, &response.endpointsSize) : UA_STATUSCODE_GOOD;
    if (status == UA_STATUSCODE_GOOD) {
        respond(s, c, id, r.requestHeader.requestHandle, UA_GETENDPOINTSRESPONSE, &response);
    } else {
        fault(s, c, id, r.requestHeader.requestHandle, status);
    }
    UA_GetEndpointsResponse_deleteMembers(&response);
}

// All that can fail is built in `response` and `fresh` first. The slot is changed only after that,
// so a refused request leaves the existing sessions as they were.
void create_session(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, const UA_CreateSessionRequest& r) {
    const UA_UInt32 handle = r.requestHeader.requestHandle;
    if (sessions_on(s, c->channel.channelId) >= s->config.maxSessionsPerChannel)
        return fault(s, c, id, handle, UA_STATUSCODE_BADTOOMANYSESSIONS);
    bool replaces = false;
    UA_ServerSession* session = session_slot(s, &replaces);
    if (session == nullptr) return fault(s, c, id, handle, UA_STATUSCODE_BADTOOMANYSESSIONS);

    UA_CreateSessionResponse response;
    UA_CreateSessionResponse_init(&response);
    UA_NodeId& sid = response.sessionId;
    UA_NodeId& token = response.authenticationToken;
    UA_Byte guid[16];
    // The session id is a GUID of 16 random bytes, split into parts of 4, 2, 2 and 8. The status
    // is tested later, before anything made from these bytes is used.
    UA_StatusCode status = server_random(s, guid, sizeof guid);
    sid.encodingByte = UA_NODEIDTYPE_GUID;
    sid.namespace_ = kServerNamespace;
    sid.identifier.guid.data1 = static_cast<UA_UInt32>(get_le<4>(guid));
    sid.identifier.guid.data2 = static_cast<UA_UInt16>(get_le<2>(guid + 4));
    sid.identifier.guid.data3 = static_cast<UA_UInt16>(get_le<2>(guid + 6));
    std::memcpy(sid.identifier.guid.data4, guid + 8, 8);
    token.encodingByte = UA_NODEIDTYPE_BYTESTRING;
    token.namespace_ = kServerNamespace;
    // Set to null up front, so that if an earlier step fails and no token is made, deleting the
    // response finds no bytes to release.
    token.identifier.byteString = UA_ByteString{-1, nullptr};
    if (status == UA_STATUSCODE_GOOD) status = random_bytes(s, kTokenBytes, &token.identifier.byteString);
    if (status == UA_STATUSCODE_GOOD) status = random_bytes(s, kNonceBytes, &response.serverNonce);
    if (status == UA_STATUSCODE_GOOD)
        status = copy_endpoint(s, &response.serverEndpoints, &response.serverEndpointsSize);
    UA_ServerSession fresh{};
    fresh.used = UA_TRUE;
    fresh.channelId = c->channel.channelId;
    // The client's wish is held within the configured bounds, and the result is returned as
    // revisedSessionTimeout so that the client knows when to send again.
    fresh.timeout = clamp(r.requestedSessionTimeout, s->config.minSessionTimeout, s->config.maxSessionTimeout);
    // The session needs its own copies because the response is deleted at the end. The single |
    // runs both copies even if the first one fails.
    if (status == UA_STATUSCODE_GOOD &&
        (UA_NodeId_copy(&sid, &fresh.sessionId) | UA_NodeId_copy(&token, &fresh.authenticationToken)) != UA_RETVAL_OK)
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    // Both half-made records are released before the fault. Running out of memory is told to the
    // client as such; other failures, such as that of the random source, become BadInternalError.
    if (status != UA_STATUSCODE_GOOD) {
        remove_session(&fresh);
        UA_CreateSessionResponse_deleteMembers(&response);
        return fault(s, c, id, handle,
                     status == UA_STATUSCODE_BADOUTOFMEMORY ? status : UA_STATUSCODE_BADINTERNALERROR);
    }
    // An orphan gives way only now that its successor is complete. The assignment below hands the
    // ids of `fresh` to the slot, so `fresh` must not be removed after it.
    if (replaces) remove_session(session);
    *session = fresh;
    // Activated within the handshake timeout, or closed.
    const std::int64_t now = monotonic_ms();
    // The shorter of the two times counts: with a handshake timeout of 10000 and a session timeout
    // of 60000, the session has 10000 ms to be activated. touch leaves this deadline alone until
    // then.
    const auto activation = static_cast<std::int64_t>(s->config.handshakeTimeout);
    const auto timeout = static_cast<std::int64_t>(session->timeout);
    session->lastUsed = now;
    session->deadline = now + (activation < timeout ? activation : timeout);
    response.revisedSessionTimeout = session->timeout;
    response.maxRequestMessageSize = s->config.connection.maxMessageSize;
    respond(s, c, id, handle, UA_CREATESESSIONRESPONSE, &response);
    UA_CreateSessionResponse_deleteMembers(&response);
}

void activate_session(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, const UA_ActivateSessionRequest& r) {
    const UA_UInt32 handle = r.requestHeader.requestHandle;
    // A session is activated first on the channel that created it; once
    // active, an activation on another channel moves it there.
    UA_ServerSession* session = find_session(s, r.requestHeader.authenticationToken);
    // An activated session left with channelId 0 passes this test, which is how a client takes its
    // session to a new connection. One not yet activated passes only on the channel that created
    // it.
    if (session == nullptr || (session->channelId != c->channel.channelId && !session->activated))
        return fault(s, c, id, handle, UA_STATUSCODE_BADSESSIONIDINVALID);
    // A session that moves counts against the limit of the channel it moves to. Activating again
    // on its own channel adds none, so that case is not tested.
    if (session->channelId != c->channel.channelId &&
        sessions_on(s, c->channel.channelId) >= s->config.maxSessionsPerChannel)
        return fault(s, c, id, handle, UA_STATUSCODE_BADTOOMANYSESSIONS);
    // Identity and nonce come before any change to the session, so a refused activation leaves it
    // on its old channel and in its old state.
    UA_StatusCode status = check_identity(r.userIdentityToken);
    if (status != UA_STATUSCODE_GOOD) return fault(s, c, id, handle, status);
    UA_ActivateSessionResponse response;
    UA_ActivateSessionResponse_init(&response);
    status = random_bytes(s, kNonceBytes, &response.serverNonce);
    if (status != UA_STATUSCODE_GOOD) {
        UA_ActivateSessionResponse_deleteMembers(&response);
        return fault(s, c, id, handle,
                     status == UA_STATUSCODE_BADOUTOFMEMORY ? status : UA_STATUSCODE_BADINTERNALERROR);
    }
    session->channelId = c->channel.channelId;
    // Must be set before touch, which moves the deadline only for an activated session; in the
    // other order the short activation deadline would stay.
    session->activated = UA_TRUE;
    touch(session);
    respond(s, c, id, handle, UA_ACTIVATESESSIONRESPONSE, &response);
    UA_ActivateSessionResponse_deleteMembers(&response);
}

void close_session(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, const UA_CloseSessionRequest& r) {
    UA_ServerSession* session = nullptr;
    const UA_StatusCode status = session_of(s, c, r.requestHeader, false, &session);
    if (status != UA_STATUSCODE_GOOD) return fault(s, c, id, r.requestHeader.requestHandle, status);
    // The ids are freed and the slot is reset here, so `session` must not be read afterwards. The
    // answer needs only the request's handle.
    remove_session(session);
    UA_CloseSessionResponse response;
    UA_CloseSessionResponse_init(&response);
    respond(s, c, id, r.requestHeader.requestHandle, UA_CLOSESESSIONRESPONSE, &response);
    UA_CloseSessionResponse_deleteMembers(&response);
}

// The server holds no nodes: where the handler leaves the results out, each
// node asked about gets its own result, BadNodeIdUnknown, since a client
// pairs results with the nodes it asked about.
UA_Int32 answer_unknown_nodes(const UA_BrowseRequest& r, UA_BrowseResponse* response) {
    // Results the handler did make are left alone; so is an empty request.
    if (response->resultsSize != 0 || r.nodesToBrowseSize <= 0) return UA_RETVAL_OK;
    void** results = nullptr;
    // If the array cannot be made, nothing has been attached to the response, which can still be
    // deleted as usual.
    if (UA_Array_new(&results, r.nodesToBrowseSize, UA_BROWSERESULT) != UA_RETVAL_OK) return UA_RETVAL_NOMEM;
    // From here the response owns the array. Three nodes asked about give three results in the
    // same order.
    response->results = reinterpret_cast<UA_BrowseResult**>(results);
    response->resultsSize = r.nodesToBrowseSize;
    for (UA_Int32 i = 0; i < r.nodesToBrowseSize; i++)
        response->results[i]->statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
    return UA_RETVAL_OK;
}

// Browse and Translate come here admitted (see admit).
void browse(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, const UA_BrowseRequest& r) {
    const UA_UInt32 handle = r.requestHeader.requestHandle;
    UA_BrowseResponse response;
    UA_BrowseResponse_init(&response);
    // The handler runs first, since only then is it known whether the results were left out. If
    // either step fails, the client gets one fault for the whole request, and the response is
    // deleted on both paths.
    if (Service_Browse(nullptr, &r, &response) == UA_RETVAL_OK && answer_unknown_nodes(r, &response) == UA_RETVAL_OK) {
        respond(s, c, id, handle, UA_BROWSERESPONSE, &response);
    } else {
        fault(s, c, id, handle, UA_STATUSCODE_BADINTERNALERROR);
    }
    UA_BrowseResponse_deleteMembers(&response);
}

void translate(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, const UA_TranslateBrowsePathsToNodeIdsRequest& r) {
    const UA_UInt32 handle = r.requestHeader.requestHandle;
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    // Unlike browse, this adds no results of its own: what the handler put in the response is what
    // the client gets.
    if (Service_TranslateBrowsePathsToNodeIds(nullptr, &r, &response) == UA_RETVAL_OK) {
        respond(s, c, id, handle, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
    } else {
        fault(s, c, id, handle, UA_STATUSCODE_BADINTERNALERROR);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
}

// `request` must be a record of exactly `type`, as read_request makes it; the casts check nothing.
// The handlers borrow it, and serve_request deletes it after they return.
void dispatch(UA_Server* s, UA_ServerConnection* c, UA_UInt32 id, UA_Int32 type, const void* request) {
    switch (type) {
        case UA_GETENDPOINTSREQUEST:
            return get_endpoints(s, c, id, *static_cast<const UA_GetEndpointsRequest*>(request));
        case UA_CREATESESSIONREQUEST:
            return create_session(s, c, id, *static_cast<const UA_CreateSessionRequest*>(request));
        case UA_ACTIVATESESSIONREQUEST:
            return activate_session(s, c, id, *static_cast<const UA_ActivateSessionRequest*>(request));
        case UA_CLOSESESSIONREQUEST:
            return close_session(s, c, id, *static_cast<const UA_CloseSessionRequest*>(request));
        case UA_BROWSEREQUEST:
            return browse(s, c, id, *static_cast<const UA_BrowseRequest*>(request));
        case UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST:
            return translate(s, c, id, *static_cast<const UA_TranslateBrowsePathsToNodeIdsRequest*>(request));
        default:  // admit let none other through
            // Casting to the header holds because read_request lets through only types that start
            // with a request header.
            return fault(s, c, id, static_cast<const UA_RequestHeader*>(request)->requestHandle,
                         UA_STATUSCODE_BADSERVICEUNSUPPORTED);
    }
}

// ---- Reading requests ----

// The decodes of one message under the configured budget; what they read
// and allocate is counted in the statistics.
class RequestReader {
  public:
    // The body is kept by reference, so it must outlive the reader. One budget covers all decodes
    // made through this object, so reading a message in several steps does not widen its
    // allowance.
    RequestReader(UA_Server* s, const UA_ByteString& body) : s_(s), body_(body), budget_(s->config.maxDecodeBytes) {}
    // The allocations are added up once, when the reader goes, so the early returns of its users
    // are counted too.
    ~RequestReader() { s_->statistics.decodeAllocatedBytes += budget_.used(); }
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    UA_Int32 length() const { return body_.length; }

    // The type index of the encoding id at *pos: BadDecodingError when
    // there is none the server knows.
    UA_StatusCode type(UA_Int32* pos, UA_Int32* out) {
        const UA_Int32 before = *pos;
        const UA_StatusCode status = UA_ServiceMessage_decodeType(&body_, pos, out);
        count(before, *pos);
        if (status == UA_STATUSCODE_GOOD) return status;
        // The two failures are told apart by asking the budget, because the decode of the type
        // itself returns just a failure.
        return budget_.exceeded() ? UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED : UA_STATUSCODE_BADDECODINGERROR;
    }
    // Decodes a value of `type` at *pos into `out` (which it initialises):
    // BadDecodingError, BadOutOfMemory, or BadEncodingLimitsExceeded past
    // the budget; a failed decode leaves nothing allocated.
    UA_StatusCode read(UA_Int32 type, UA_Int32* pos, void* out) {
        const UA_Int32 before = *pos;
        const UA_Int32 rc = UA_decodeBinary(&body_, pos, type, out);
        count(before, *pos);
        return budget_.decode_status(rc);
    }

  private:
    void count(UA_Int32 before, UA_Int32 after) {
        // A position that did not advance adds nothing, which also keeps the unsigned difference
        // from wrapping. Parts read twice count twice, so the total can exceed the length of the
        // messages.
        if (after > before) s_->statistics.decodedBytes += static_cast<UA_UInt64>(after - before);
    }
    UA_Server* s_;
    const UA_ByteString& body_;
    DecodeBudget budget_;
};

// The count of a View request's operations, read without them: the fields
// before them (after the header, at pos) are decoded and dropped.
UA_StatusCode operation_count(RequestReader& in, UA_Int32 type, UA_Int32 pos, UA_Int32* count) {
    // `pos` is passed by value, so looking ahead does not move the caller. A Browse request has a
    // view and a reference limit before its array; in a Translate request the array follows the
    // header at once.
    if (type == UA_BROWSEREQUEST) {
        UA_ViewDescription view;
        UA_UInt32 max_references = 0;
        UA_StatusCode status = in.read(UA_VIEWDESCRIPTION, &pos, &view);
        // Released before the status is looked at, so both outcomes share one cleanup.
        UA_ViewDescription_deleteMembers(&view);
        if (status == UA_STATUSCODE_GOOD) status = in.read(UA_UINT32, &pos, &max_references);
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    // An array in the binary encoding starts with its length as an Int32, so the count is known
    // before any element is allocated. A null array gives -1.
    return in.read(UA_INT32, &pos, count);
}

// What a request passes before its body is decoded: a service the server
// offers and, for Browse and Translate, an active session of this channel
// and a count of operations from one to maxOperationsPerRequest. `pos`
// stands after the header.
UA_StatusCode admit(UA_Server* s, UA_ServerConnection* c, RequestReader& in, UA_Int32 type, const UA_RequestHeader& h,
                    UA_Int32 pos) {
    switch (type) {
        case UA_GETENDPOINTSREQUEST:
        case UA_CREATESESSIONREQUEST:
        case UA_ACTIVATESESSIONREQUEST:
        case UA_CLOSESESSIONREQUEST:
            return UA_STATUSCODE_GOOD;  // their handlers check the rest
        case UA_BROWSEREQUEST:
        case UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST: {
            UA_ServerSession* session = nullptr;
            // The session is checked before the count, so a client without one learns only that.
            // The pointer itself is not needed: session_of matters here for its checks and for
            // renewing the deadline.
            UA_StatusCode status = session_of(s, c, h, true, &session);
            UA_Int32 operations = 0;
            if (status == UA_STATUSCODE_GOOD) status = operation_count(in, type, pos, &operations);
            if (status != UA_STATUSCODE_GOOD) return status;
            // Covers an empty array (0) and a null one (-1), and makes the cast to unsigned below
            // harmless. With a maximum of 1000, a count of 1000 passes and 1001 is refused.
            if (operations <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
            if (static_cast<UA_UInt32>(operations) > s->config.maxOperationsPerRequest)
                return UA_STATUSCODE_BADTOOMANYOPERATIONS;
            return UA_STATUSCODE_GOOD;
        }
        default:
            return UA_STATUSCODE_BADSERVICEUNSUPPORTED;
    }
}

// Reads a request in steps, each under the budget, and stops at the first
// that refuses it: the encoding id, the request header (whose handle the
// fault then echoes), what admit checks, and only then the whole record.
UA_StatusCode read_request(UA_Server* s, UA_ServerConnection* c, const UA_ByteString& body, UA_Int32* type,
                           UA_UInt32* handle, void** out) {
    RequestReader in(s, body);
    UA_Int32 pos = 0;
    UA_StatusCode status = in.type(&pos, type);
    if (status != UA_STATUSCODE_GOOD) return status;
    // A known type need not be a request. This must come before the header is read, and the
    // fallback of dispatch depends on it.
    if (!starts_with_header(*type, UA_REQUESTHEADER)) return UA_STATUSCODE_BADSERVICEUNSUPPORTED;
    // The record includes its header, so the full decode has to start again from here.
    const UA_Int32 start = pos;
    UA_RequestHeader header;
    // If the header cannot be read, *handle keeps the caller's 0 and the fault carries that. A
    // failed read leaves nothing allocated, so the return below needs no cleanup.
    status = in.read(UA_REQUESTHEADER, &pos, &header);
    if (status != UA_STATUSCODE_GOOD) return status;
    *handle = header.requestHandle;
    status = admit(s, c, in, *type, header, pos);
    UA_RequestHeader_deleteMembers(&header);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Memory for the whole record is taken only after admit agreed, so a refused request costs no
    // more than its header and the fields before its count.
    if (UA_[*type].new_(out) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    pos = start;
    status = in.read(*type, &pos, *out);
    // Bytes left after the record mean that the message is not what its type says, so it is
    // refused.
    if (status == UA_STATUSCODE_GOOD && pos != in.length()) status = UA_STATUSCODE_BADDECODINGERROR;
    if (status != UA_STATUSCODE_GOOD) {
        // On failure the record is deleted here and *out is null again; on success the caller owns
        // it and deletes it by the same type.
        UA_[*type].delete_(*out);
        *out = nullptr;
    }
    return status;
}

// The OpenSecureChannel request of an OPN message, read under the budget
// (which ends before the caller answers); *reason says why it is refused.
UA_StatusCode read_open(UA_Server* s, const UA_ByteString& body, UA_OpenSecureChannelRequest* out,
                        const char** reason) {
    // Done before anything can fail, because serve_open reads fields of the record and deletes it
    // whatever the status.
    UA_OpenSecureChannelRequest_init(out);
    RequestReader in(s, body);
    UA_Int32 pos = 0;
    UA_Int32 type = UA_INVALIDTYPE;
    UA_StatusCode status = in.type(&pos, &type);
    // A type that went past the budget is not caught here; it skips the decode below and gets the
    // reason about memory at the end.
    if (status == UA_STATUSCODE_BADDECODINGERROR ||
        (status == UA_STATUSCODE_GOOD && type != UA_OPENSECURECHANNELREQUEST)) {
        *reason = "an OPN message carries an OpenSecureChannel request";
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    if (status == UA_STATUSCODE_GOOD) status = in.read(UA_OPENSECURECHANNELREQUEST, &pos, out);
    if (status == UA_STATUSCODE_GOOD && pos != body.length) status = UA_STATUSCODE_BADDECODINGERROR;
    *reason = status == UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED
                  ? "the OpenSecureChannel request needs more memory than allowed"
                  : "malformed OpenSecureChannel request";
    return status;
}

}  // namespace

void serve_open(UA_Server* s, UA_ServerConnection* c, const UA_SecureMessage& m) {
    UA_OpenSecureChannelRequest request;
    const char* reason = nullptr;
    UA_StatusCode status = read_open(s, m.body, &request, &reason);
    // The needed fields are copied out and the request is released at once, so that none of the
    // refusals below has anything to clean up.
    const UA_UInt32 request_type = request.requestType;
    const UA_UInt32 mode = request.securityMode;
    const UA_UInt32 requested = request.requestedLifetime;
    const UA_UInt32 handle = request.requestHeader.requestHandle;
    UA_OpenSecureChannelRequest_deleteMembers(&request);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason);
    // Decides between the two uses of the message: an issue needs a channel that is not open yet,
    // a renewal one that is.
    const bool open = c->state == kOpen;
    if (request_type == kTokenRenew && !open)
        return server_fail(s, c, UA_STATUSCODE_BADTCPSECURECHANNELUNKNOWN, "no secure channel to renew");
    if (request_type == kTokenIssue && open)
        return server_fail(s, c, UA_STATUSCODE_BADSECURITYCHECKSFAILED, "the secure channel is open already");
    // A new channel has no id yet: an issue request under one is refused.
    if (request_type == kTokenIssue && m.channelId != 0)
        return server_fail(s, c, UA_STATUSCODE_BADSECURECHANNELIDINVALID,
                           "an OpenSecureChannel issue request names a secure channel");
    if (request_type != kTokenIssue && request_type != kTokenRenew)
        return server_fail(s, c, UA_STATUSCODE_BADSECURITYCHECKSFAILED, "unknown security token request type");
    if (mode != kSecurityModeNone)
        return server_fail(s, c, UA_STATUSCODE_BADSECURITYMODEREJECTED, "only the security mode None is offered");

    // A renewal keeps the id of the channel; for a new one fresh_channel_id overwrites this value.
    UA_UInt32 channel_id = c->channel.channelId;
    UA_UInt32 token = 0;
    status = open ? UA_STATUSCODE_GOOD : fresh_channel_id(s, &channel_id);
    // The new token id must differ from the current and the previous one, because chunks name
    // their token by id and an old one can still be valid beside the new one.
    if (status == UA_STATUSCODE_GOOD) status = fresh_u32(s, c->channel.tokenId, c->channel.previousTokenId, &token);
    if (status != UA_STATUSCODE_GOOD)
        return server_fail(s, c, UA_STATUSCODE_BADTCPINTERNALERROR, "no random numbers for the channel");
    // A client that asks for 0 gets the configured minimum. The revised value goes back in the
    // security token, so the client can renew in time.
    const UA_UInt32 lifetime = clamp(requested, s->config.minChannelLifetime, s->config.maxChannelLifetime);

    UA_OpenSecureChannelResponse response;
    UA_OpenSecureChannelResponse_init(&response);
    response.responseHeader.timestamp = UA_DateTime_now();
    response.responseHeader.requestHandle = handle;
    response.serverProtocolVersion = UA_TCP_PROTOCOL_VERSION;
    response.securityToken = UA_ChannelSecurityToken{channel_id, token, response.responseHeader.timestamp, lifetime};
    response.serverNonce = UA_ByteString{0, nullptr};
    UA_ByteString body{-1, nullptr};
    // Encoded before the channel is touched, so running out of memory here does not leave a token
    // installed that the client never heard of.
    status = UA_ServiceMessage_encode(UA_OPENSECURECHANNELRESPONSE, &response, &body);
    UA_OpenSecureChannelResponse_deleteMembers(&response);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, UA_STATUSCODE_BADTCPINTERNALERROR, "out of memory");

    // The response goes out under the channel's id. The token a renewal
    // replaces stays valid until its own lifetime ends or a chunk bears the
    // new one (see install_token).
    status = install_token(&c->channel, channel_id, token);
    if (status != UA_STATUSCODE_GOOD) {
        release_bytes(&body);
        return server_fail(s, c, status, "the secure channel id changed");
    }
    // Must come before tokenDeadline is set anew, since the replaced token keeps the deadline it
    // had. A new channel has no previous token and gets 0.
    c->previousTokenDeadline = open ? c->tokenDeadline : 0;
    c->state = kOpen;
    c->handshakeDeadline = 0;
    // The server accepts the token for a quarter longer than the lifetime it announced, so a
    // renewal that comes a little late still works: 3600000 ms gives 4500000.
    c->tokenDeadline = monotonic_ms() + lifetime + lifetime / 4;
    status = server_send(s, c, UA_MESSAGETYPE_OPN, m.requestId, body);
    release_bytes(&body);
    if (status != UA_STATUSCODE_GOOD) server_fail(s, c, status, "the OpenSecureChannel response does not fit");
}

void serve_request(UA_Server* s, UA_ServerConnection* c, const UA_SecureMessage& m) {
    ++s->statistics.requests;
    UA_Int32 type = UA_INVALIDTYPE;
    UA_UInt32 handle = 0;
    void* request = nullptr;
    // Type and handle are filled in as far as the reading gets, so a fault can echo the handle
    // once the header was read and carries 0 before that.
    const UA_StatusCode status = read_request(s, c, m.body, &type, &handle, &request);
    if (status != UA_STATUSCODE_GOOD) return fault(s, c, m.requestId, handle, status);
    dispatch(s, c, m.requestId, type, request);
    // Reached only with a complete record, so `type` is a valid index into the table.
    UA_[type].delete_(request);
}

UA_StatusCode build_endpoint(UA_Server* s) {
    UA_EndpointDescription& e = s->endpoint;
    // The old endpoint is released first, so this can be called again. s->endpoint must therefore
    // be initialised before the first call.
    UA_EndpointDescription_deleteMembers(&e);
    UA_EndpointDescription_init(&e);
    // Failures are gathered in rc with |=, so one test at the end covers all the copies.
    UA_Int32 rc = UA_String_copy(&s->endpointUrl, &e.endpointUrl);
    rc |= UA_String_copycstring("urn:uatypes:server", &e.server.applicationUri);
    rc |= UA_String_copycstring("urn:uatypes", &e.server.productUri);
    rc |= UA_LocalizedText_copycstring("uatypes server", &e.server.applicationName);
    e.server.applicationType = kApplicationTypeServer;
    rc |= UA_Array_new(reinterpret_cast<void***>(&e.server.discoveryUrls), 1, UA_STRING);
    // Element 0 exists only if the array was made, so it is filled under this test; the size tells
    // the later delete how many elements there are.
    if (rc == UA_RETVAL_OK) {
        e.server.discoveryUrlsSize = 1;
        rc |= UA_String_copy(&s->endpointUrl, e.server.discoveryUrls[0]);
    }
    e.securityMode = kSecurityModeNone;
    rc |= UA_String_copycstring(UA_SECURITY_POLICY_NONE_URI, &e.securityPolicyUri);
    rc |= UA_Array_new(reinterpret_cast<void***>(&e.userIdentityTokens), 1, UA_USERTOKENPOLICY);
    if (rc == UA_RETVAL_OK) {
        e.userIdentityTokensSize = 1;
        // The one token policy offered is anonymous, matching what check_identity accepts.
        e.userIdentityTokens[0]->tokenType = kUserTokenAnonymous;
        rc |= UA_String_copycstring(kAnonymousPolicy, &e.userIdentityTokens[0]->policyId);
    }
    rc |= UA_String_copycstring(kTransportProfile, &e.transportProfileUri);
    e.securityLevel = 0;
    if (rc == UA_RETVAL_OK) return UA_STATUSCODE_GOOD;
    // No half-built endpoint stays behind: the record is emptied and initialised again, so it can
    // be deleted or built anew.
    UA_EndpointDescription_deleteMembers(&e);
    UA_EndpointDescription_init(&e);
    return UA_STATUSCODE_BADOUTOFMEMORY;
}

void sessions_channel_closed(UA_Server* s, UA_UInt32 channel_id) {
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) {
        UA_ServerSession& session = s->sessions[i];
        if (!session.used || session.channelId != channel_id) continue;
        // An activated session outlives its channel and waits, with its deadline unchanged, for
        // ActivateSession on another one. Without activation no other channel could take it over,
        // so it is removed at once.
        if (session.activated) {
            session.channelId = 0;
        } else {
            remove_session(&session);
        }
    }
}

// *next is only ever lowered, so the caller sets it first, to its other deadlines or to a far
// time. With deadlines 500 and 900 and now at 500, the first session is removed and *next becomes
// at most 900.
void sessions_expire(UA_Server* s, std::int64_t now, std::int64_t* next) {
    UA_UInt32 count = 0;
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i) {
        UA_ServerSession& session = s->sessions[i];
        if (!session.used) continue;
        if (now >= session.deadline) {
            remove_session(&session);
            continue;
        }
        ++count;
        if (session.deadline < *next) *next = session.deadline;
    }
    // Counted afresh from the slots, so sessions closed or replaced since the last call drop out
    // without bookkeeping elsewhere.
    s->statistics.sessions = count;
}

// Removed slots are marked unused, so calling this twice does no harm.
void sessions_release(UA_Server* s) {
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i)
        if (s->sessions[i].used) remove_session(&s->sessions[i]);
}

}  // namespace ua
