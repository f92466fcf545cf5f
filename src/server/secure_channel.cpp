// OpenSecureChannel: which requests to issue or renew a token the server
// grants, with what ids and lifetime, and the response that says so. The
// connection installs the token and sends the response (connection.cpp).
#include "server/request_reader.h"
#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/protocol.h"
#include "transport/securechannel.h"

namespace ua {
namespace {

// The OpenSecureChannel request of an OPN message, read under the budget
// (which ends before the caller answers); *reason says why it is refused.
UA_StatusCode read_open(UA_Server* s, const UA_ByteString& body, UA_OpenSecureChannelRequest* out,
                        const char** reason) {
    UA_OpenSecureChannelRequest_init(out);
    RequestReader in(s, body);
    UA_Int32 pos = 0;
    UA_Int32 type = UA_INVALIDTYPE;
    UA_StatusCode status = in.type(&pos, &type);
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

// Why a request of this type and mode on a channel open or not, under the
// message's channel id, is refused; null when it is not.
const char* refusal(UA_UInt32 request_type, bool open, UA_UInt32 message_channel, UA_StatusCode* status) {
    *status = UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    if (request_type == kTokenRenew && !open) {
        *status = UA_STATUSCODE_BADTCPSECURECHANNELUNKNOWN;
        return "no secure channel to renew";
    }
    if (request_type == kTokenIssue && open) return "the secure channel is open already";
    // A new channel has no id yet: an issue request under one is refused.
    if (request_type == kTokenIssue && message_channel != 0) {
        *status = UA_STATUSCODE_BADSECURECHANNELIDINVALID;
        return "an OpenSecureChannel issue request names a secure channel";
    }
    if (request_type != kTokenIssue && request_type != kTokenRenew) return "unknown security token request type";
    return nullptr;
}

// Why the policy of the OPN and the mode of the request are refused: no
// endpoint offers them together; null when one does, and for None, which
// serves discovery whatever the endpoints.
const char* security_refusal(UA_Server* s, UA_SecureChannel* channel, UA_UInt32 mode, UA_StatusCode* status) {
    const UA_SecurityPolicy* policy = channel_policy(*channel);
    const bool discovery = policy->id == UA_SECURITYPOLICY_NONE && mode == UA_MESSAGESECURITYMODE_NONE;
    if (!discovery && !endpoint_offered(s, policy, mode)) {
        bool policy_offered = false;
        for (UA_UInt32 m = UA_MESSAGESECURITYMODE_NONE; m <= UA_MESSAGESECURITYMODE_SIGNANDENCRYPT; ++m)
            policy_offered = policy_offered || endpoint_offered(s, policy, m);
        *status = policy_offered ? UA_STATUSCODE_BADSECURITYMODEREJECTED : UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
        return policy_offered ? "no endpoint offers the security mode with the policy"
                              : "no endpoint offers the security policy";
    }
    *status = set_channel_mode(channel, mode);
    return *status == UA_STATUSCODE_GOOD ? nullptr : "the security mode changed";
}

// A channel id that no open channel has.
UA_StatusCode fresh_channel_id(UA_Server* s, UA_UInt32* out) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const UA_StatusCode status = fresh_u32(s, 0, 0, out);
        if (status != UA_STATUSCODE_GOOD) return status;
        bool taken = false;
        for (UA_UInt32 i = 0; i < s->connectionSlots && !taken; ++i)
            taken = s->connections[i].state == kOpen && s->connections[i].channel.channelId == *out;
        if (!taken) return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADINTERNALERROR;
}

}  // namespace

Outcome open_secure_channel(UA_Server* s, UA_SecureChannel* secure, bool open, const UA_SecureMessage& m) {
    const UA_SecureChannel& channel = *secure;
    UA_OpenSecureChannelRequest request;
    const char* reason = nullptr;
    UA_StatusCode status = read_open(s, m.body, &request, &reason);
    const UA_UInt32 request_type = request.requestType;
    const UA_UInt32 mode = request.securityMode;
    const UA_UInt32 requested = request.requestedLifetime;
    const UA_UInt32 handle = request.requestHeader.requestHandle;
    UA_ByteString client_nonce = request.clientNonce;
    request.clientNonce = UA_ByteString{-1, nullptr};
    UA_OpenSecureChannelRequest_deleteMembers(&request);
    if (status == UA_STATUSCODE_GOOD) {
        reason = refusal(request_type, open, m.channelId, &status);
        if (reason == nullptr) reason = security_refusal(s, secure, mode, &status);
        if (reason == nullptr && !open) {
            status = security_check_client(s, channel, nullptr);
            reason = status == UA_STATUSCODE_GOOD ? nullptr : "the client's certificate is refused";
        }
    }
    if (reason != nullptr) {
        release_bytes(&client_nonce);
        return failed(status, reason);
    }

    // A renewal keeps the channel's id; a new token is neither of the two
    // the channel accepts now.
    Outcome o = no_outcome();
    o.clientNonce = client_nonce;
    o.channelId = channel.channelId;
    status = open ? UA_STATUSCODE_GOOD : fresh_channel_id(s, &o.channelId);
    if (status == UA_STATUSCODE_GOOD) status = fresh_u32(s, channel.tokenId, channel.previousTokenId, &o.tokenId);
    if (status != UA_STATUSCODE_GOOD) {
        release_bytes(&o.clientNonce);
        return failed(UA_STATUSCODE_BADTCPINTERNALERROR, "no random numbers for the channel");
    }
    o.lifetime = clamp(requested, s->config.minChannelLifetime, s->config.maxChannelLifetime);

    UA_OpenSecureChannelResponse response;
    UA_OpenSecureChannelResponse_init(&response);
    response.responseHeader.timestamp = UA_DateTime_now();
    response.responseHeader.requestHandle = handle;
    response.serverProtocolVersion = UA_TCP_PROTOCOL_VERSION;
    response.securityToken =
        UA_ChannelSecurityToken{o.channelId, o.tokenId, response.responseHeader.timestamp, o.lifetime};
    status = make_channel_nonce(secure, &response.serverNonce, s->config.randomBytes, s->config.randomContext);
    if (status == UA_STATUSCODE_GOOD)
        status = UA_ServiceMessage_encode(UA_OPENSECURECHANNELRESPONSE, &response, &o.body);
    UA_OpenSecureChannelResponse_deleteMembers(&response);
    if (status != UA_STATUSCODE_GOOD) {
        release_bytes(&o.clientNonce);
        return failed(UA_STATUSCODE_BADTCPINTERNALERROR, "out of memory");
    }
    return o;
}

}  // namespace ua
