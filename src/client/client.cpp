// The blocking client: one request at a time over one secure channel, every
// call bounded by the configured timeout.
#include "ua_client.h"

#include <cstdint>
#include <cstring>

#include "client/client_internal.h"
#include "client/identity.h"
#include "client/operations.h"
#include "client/security.h"
#include "client/socket.h"
#include "transport/bytes.h"
#include "transport/decode_budget.h"
#include "transport/log.h"
#include "transport/protocol.h"
#include "transport/securechannel.h"
#include "transport/socket.h"
#include "transport/status.h"

namespace ua {
namespace {

// An Error message that ends the connection is sent within this time at
// most, and within the client's timeout.
constexpr std::int64_t kErrorSendMs = 1000;
// What the decode of one response may allocate by default. A decode costs
// the heap up to four and a half times what it asks for: each element of a
// Boolean array asks for 9 bytes (its pointer and its block of one byte),
// which the C library's heap makes 40. 64 MiB thus keep a client at about
// 300 MB with its buffers and a message of the largest size, under 512 MB
// whatever a server sends (bench/client_memory.cpp measures it).
constexpr UA_UInt32 kMaxDecodeBytes = 64u << 20;

// The socket descriptor is the one mark of a connection: UA_Client_init and drop set it to -1,
// handshake stores the real one. Descriptor 0 counts as connected.
bool connected(const UA_Client* c) {
    return c->socket >= 0;
}

// Never returns null, so the result can go straight to a %s of the log.
const char* code_name(UA_StatusCode status) {
    const char* name = UA_StatusCode_name(status);
    return name != nullptr ? name : "(unknown code)";
}

// The endpoint URL as the log shows it, for the length of one statement.
struct UrlText {
    char text[256];  // a longer URL is cut
};
// Returns the buffer by value: the temporary lives until the end of the full log statement, so
// .text may be passed as an argument there but must not be kept in a pointer beyond it.
UrlText url_of(const UA_Client* c) {
    UrlText u;
    escaped_text(c->endpointUrl.data, c->endpointUrl.length, u.text, sizeof u.text);
    return u;
}

// Forgets the session on this side only; nothing is sent. The ids are initialised again after
// their release, so that a second call, or a request sent without a session, finds null ids and
// not released memory.
void clear_session(UA_Client* c) {
    UA_NodeId_deleteMembers(&c->sessionId);
    UA_NodeId_deleteMembers(&c->authenticationToken);
    UA_NodeId_init(&c->sessionId);
    UA_NodeId_init(&c->authenticationToken);
    clear_identity(c);
    c->sessionActivated = UA_FALSE;
}

// Ends the connection without a word: socket, channel and session are gone.
void drop(UA_Client* c) {
    // drop also runs without a connection: UA_Client_deleteMembers calls it unchecked, and
    // handshake may call it after read_chunk has already done so. It must therefore leave a state
    // on which it can run again.
    close_socket(c->socket);
    c->socket = -1;
    // The count belongs to the buffer released next. Left as it was, read_chunk would take the
    // first bytes of the next connection for the middle of a chunk.
    c->received = 0;
    release_bytes(&c->receiveBuffer);
    UA_SecureChannel_deleteMembers(&c->channel);
    // The next handshake writes its limits and keys into this channel, so it has to start from the
    // initial state and not from released members.
    UA_SecureChannel_init(&c->channel);
    clear_session(c);
    subscriptions_connection_lost(c);
}

// Ends the connection with an Error message that tells the server why.
UA_StatusCode fail(UA_Client* c, UA_StatusCode status, const char* reason) {
    // Without a connection no message is sent and only the local state is dropped. The status
    // comes back unchanged, so that callers can end with "return fail(...)".
    if (connected(c)) {
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_NETWORK,
            "ending the connection to %s with an Error message %s: %s", url_of(c).text, code_name(status), reason);
        UA_ByteString chunk{-1, nullptr};
        // The smaller of the two limits: a timeout of 10000 ms gives 1000, one of 200 ms gives
        // 200.
        const std::int64_t within = c->config.timeout < kErrorSendMs ? c->config.timeout : kErrorSendMs;
        // The result of the send is ignored, since the connection ends either way and the caller
        // needs the status that led here.
        if (encode_error(status, reason, &chunk) == UA_STATUSCODE_GOOD)
            tcp_send(c->socket, chunk.data, chunk.length, deadline_after(within));
        release_bytes(&chunk);
    }
    drop(c);
    return status;
}

// The server's Error message ends the connection; its code is returned.
UA_StatusCode server_error(UA_Client* c, const UA_ByteString& chunk) {
    // The chunk is a view of the receive buffer, which drop and fail release, so it must not be
    // read after either of them.
    UA_TcpErrorMessage error;
    const UA_StatusCode status = UA_TcpErrorMessage_decodeChunk(&chunk, &error);
    if (status != UA_STATUSCODE_GOOD) return fail(c, status, "malformed Error message");
    // The reason of an earlier error is released before its field is overwritten. The new one then
    // belongs to the client, which releases it in prepare or UA_Client_deleteMembers; it is not
    // released here.
    release_bytes(&c->errorReason);
    c->errorStatus = error.error;
    c->errorReason = error.reason;
    // The check spares the escaping of the server's text when no warning would be logged.
    if (log_enabled(c->config.logger, UA_LOGLEVEL_WARNING)) {
        char text[256];
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_NETWORK,
            "the server at %s ended the connection with an Error message %s: \"%s\"", url_of(c).text,
            code_name(error.error), escaped_text(error.reason.data, error.reason.length, text, sizeof text));
    }
    drop(c);
    // An Error message with a good code still ends the connection.
    return (error.error & 0x80000000u) ? error.error : UA_STATUSCODE_BADCONNECTIONCLOSED;
}

// Reads until the receive buffer holds one whole chunk, checking its header
// before the rest is read. A timeout leaves what was read for the next call.
UA_StatusCode read_chunk(UA_Client* c, std::int64_t deadline, UA_TcpMessageHeader* header) {
    // A chunk has to fit into the receive buffer as a whole, so its length is the limit the header
    // is checked against.
    const UA_UInt32 limit = static_cast<UA_UInt32>(c->receiveBuffer.length);
    for (;;) {
        // First the missing part of the header is wanted, then the missing part of the chunk. With
        // an 8-byte header and a messageSize of 100: want is 8, then 100 - 8 = 92, then 0, which
        // ends the loop. No byte of a following chunk is ever asked for, so setting received to 0
        // afterwards loses nothing.
        UA_Int32 want = UA_TCP_HEADER_SIZE - c->received;
        if (want <= 0) {
            // The header is decoded again on each pass once its bytes are there. A call that
            // resumes after a timeout depends on this, because its header argument is a fresh,
            // unfilled one.
            const UA_StatusCode status = UA_TcpMessageHeader_decode(c->receiveBuffer.data, c->received, limit, header);
            if (status != UA_STATUSCODE_GOOD) return fail(c, status, reason_of(status));
            want = static_cast<UA_Int32>(header->messageSize) - c->received;
            if (want == 0) return UA_STATUSCODE_GOOD;
        }
        UA_Int32 got = 0;
        const UA_StatusCode status = tcp_receive(c->socket, c->receiveBuffer.data + c->received, want, deadline, &got);
        // The one failure that keeps the connection: received still tells how much of the chunk is
        // in the buffer. Any other failure here drops the client.
        if (status == UA_STATUSCODE_BADTIMEOUT) return status;
        if (status != UA_STATUSCODE_GOOD) {
            log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connection to %s lost: %s", url_of(c).text,
                code_name(status));
            drop(c);
            return status;
        }
        // A receive may deliver less than was wanted; the loop then asks for the rest under the
        // same deadline.
        c->received += got;
    }
}

// The next whole message of the secure channel.
UA_StatusCode next_message(UA_Client* c, std::int64_t deadline, UA_SecureMessage* message) {
    // Each pass handles one chunk. A message of several chunks is gathered in the channel until
    // processChunk reports it complete, and the deadline covers all of them together.
    for (;;) {
        UA_TcpMessageHeader header;
        const UA_StatusCode status = read_chunk(c, deadline, &header);
        if (status != UA_STATUSCODE_GOOD) return status;
        // A view of the receive buffer, not a copy: it holds until the next read_chunk writes
        // there or drop releases the buffer. The count must be taken before received is reset for
        // the next chunk.
        const UA_ByteString chunk{c->received, c->receiveBuffer.data};
        c->received = 0;
        if (header.messageType == UA_MESSAGETYPE_ERR) return server_error(c, chunk);
        // Once the handshake is over only MSG, OPN and ERR are accepted; a second Acknowledge, for
        // instance, ends the connection.
        if (header.messageType != UA_MESSAGETYPE_MSG && header.messageType != UA_MESSAGETYPE_OPN)
            return fail(c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, reason_of(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID));
        UA_Boolean complete = UA_FALSE;
        const UA_StatusCode processed = UA_SecureChannel_processChunk(&c->channel, &chunk, message, &complete);
        if (processed != UA_STATUSCODE_GOOD) return fail(c, processed, reason_of(processed));
        if (complete) {
            c->lastChunkCount = message->chunkCount;
            return UA_STATUSCODE_GOOD;
        }
    }
}

// Encodes the whole message into chunks first and sends them in one go. A failure of the encoding
// puts no byte on the stream and leaves the connection open; a failure of the sending, a timeout
// included, drops it.
UA_StatusCode send_message(UA_Client* c, UA_UInt32 type, UA_UInt32 request_id, const UA_ByteString& body,
                           std::int64_t deadline) {
    UA_ByteString chunks{-1, nullptr};
    UA_StatusCode status = encode_message(&c->channel, ChannelSide::kClient, type, request_id, body, &chunks);
    // The caller sees the limit in terms of its request, not of the transport.
    if (status == UA_STATUSCODE_BADTCPMESSAGETOOLARGE) return UA_STATUSCODE_BADREQUESTTOOLARGE;
    if (status != UA_STATUSCODE_GOOD) return status;
    status = tcp_send(c->socket, chunks.data, chunks.length, deadline);
    release_bytes(&chunks);
    // A message sent in part leaves the stream unusable.
    if (status != UA_STATUSCODE_GOOD) drop(c);
    return status;
}

// The body of `request` with the client's values in its request header.
UA_StatusCode request_body(UA_Client* c, UA_Int32 type, const void* request, UA_ByteString* body,
                           UA_UInt32 timeout_hint) {
    // The size comes from the type table, so type has to be a valid index and request a whole
    // value of that type.
    const UA_UInt32 size = UA_[type].memSize;
    void* copy = heap_alloc(size);
    if (copy == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(copy, request, size);
    // A shallow copy: the header borrows the client's token, and the copy is
    // freed without releasing what it points to.
    auto* header = static_cast<UA_RequestHeader*>(copy);
    // Written through the header pointer, so the request type must begin with a UA_RequestHeader;
    // UA_Client_service checks this for types chosen by the user. What the caller put into these
    // four fields is replaced in the message, while its own request stays untouched.
    header->authenticationToken = c->authenticationToken;
    header->timestamp = UA_DateTime_now();
    header->requestHandle = ++c->lastRequestHandle;
    header->timeoutHint = timeout_hint;
    const UA_StatusCode status = UA_ServiceMessage_encode(type, copy, body);
    heap_free(copy);
    return status;
}

// Decodes the rest of a body from pos as one value of `type` into `record`,
// allocating no more than the client's budget; lastDecodeBytes tells how
// much it took.
UA_StatusCode decode_body(UA_Client* c, const UA_ByteString& body, UA_Int32 pos, UA_Int32 type, void* record) {
    UA_StatusCode status;
    {
        // The inner block ends the budget's life right after the decode, so that it governs no
        // other allocation. The status is taken through the budget, which can tell a decode that
        // ran out of its allowance from one that failed otherwise.
        DecodeBudget budget(c->config.maxDecodeBytes);
        status = budget.decode_status(UA_decodeBinary(&body, &pos, type, record));
        // The count is capped to fit the field: 5 GiB would be shown as UINT32_MAX and not as the
        // remainder of 1 GiB.
        c->lastDecodeBytes = budget.used() < UINT32_MAX ? static_cast<UA_UInt32>(budget.used()) : UINT32_MAX;
    }
    // A value that decodes well but leaves bytes behind is refused: with a body of 100 bytes and
    // pos at 96 the result is an error. The record is then filled all the same, and its owner
    // still has to release it.
    if (status == UA_STATUSCODE_GOOD && pos != body.length) return UA_STATUSCODE_BADDECODINGERROR;
    return status;
}

// Decodes a response body into `response`, or the header of a ServiceFault.
UA_StatusCode decode_response(UA_Client* c, const UA_ByteString& body, UA_Int32 response_type, void* response) {
    UA_Int32 pos = 0;
    UA_Int32 type = UA_INVALIDTYPE;
    c->lastDecodeBytes = 0;
    // Reads the type at the front of the body and moves pos behind it, where decode_body goes on.
    // A type that cannot be resolved is treated like a response of the wrong type.
    if (UA_ServiceMessage_decodeType(&body, &pos, &type) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADUNKNOWNRESPONSE;
    auto* header = static_cast<UA_ResponseHeader*>(response);
    // A caller that asked for a ServiceFault itself takes the ordinary path below, which decodes
    // it straight into the response.
    if (type == UA_SERVICEFAULT && response_type != UA_SERVICEFAULT) {
        UA_ServiceFault fault;
        UA_ServiceFault_init(&fault);
        const UA_StatusCode status = decode_body(c, body, pos, type, &fault);
        if (status != UA_STATUSCODE_GOOD) {
            UA_ServiceFault_deleteMembers(&fault);
            return status;
        }
        // The old header is released because the copy overwrites it. The caller must therefore
        // pass an initialised response, even if it expects nothing but a fault.
        UA_ResponseHeader_deleteMembers(header);
        const UA_Int32 rc = UA_ResponseHeader_copy(&fault.responseHeader, header);
        UA_ServiceFault_deleteMembers(&fault);
        if (rc != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
        // The top bit marks a bad status code. A fault whose result lacks it still answers no
        // request, so it becomes an error and can never be reported as success.
        return header->serviceResult & 0x80000000u ? header->serviceResult : UA_STATUSCODE_BADUNKNOWNRESPONSE;
    }
    if (type != response_type) return UA_STATUSCODE_BADUNKNOWNRESPONSE;
    const UA_StatusCode status = decode_body(c, body, pos, type, response);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Only bad codes are returned. An uncertain one such as 0x40000000 has the top bit clear and
    // gives UA_STATUSCODE_GOOD; the caller can still read it in the response header.
    return header->serviceResult & 0x80000000u ? header->serviceResult : UA_STATUSCODE_GOOD;
}

// Encodes and sends a request as a message of `message_type` under the
// next request id.
UA_StatusCode send_request(UA_Client* c, UA_UInt32 message_type, UA_Int32 request_type, const void* request,
                           UA_UInt32 timeout_hint, std::int64_t deadline, UA_UInt32* request_id) {
    if (!connected(c)) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    UA_ByteString body{-1, nullptr};
    UA_StatusCode status = request_body(c, request_type, request, &body, timeout_hint);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Request id 0 is skipped when the counter wraps: 0xFFFFFFFF goes to 0 and then to 1. The id
    // is used up even if the sending fails, so a later request does not share it.
    if (++c->lastRequestId == 0) ++c->lastRequestId;
    *request_id = c->lastRequestId;
    status = send_message(c, message_type, *request_id, body, deadline);
    release_bytes(&body);
    return status;
}

// Sends a request as a message of `message_type` and waits for its response;
// responses to Publish requests are kept for the subscriptions, those to
// earlier requests that timed out are passed over.
UA_StatusCode exchange(UA_Client* c, UA_UInt32 message_type, UA_Int32 request_type, const void* request,
                       UA_Int32 response_type, void* response, std::int64_t deadline) {
    UA_UInt32 request_id = 0;
    UA_StatusCode status =
        send_request(c, message_type, request_type, request, c->config.timeout, deadline, &request_id);
    if (status != UA_STATUSCODE_GOOD) return status;
    // All messages passed over on the way count against the one deadline, so other traffic cannot
    // prolong the wait.
    for (;;) {
        UA_SecureMessage message;
        status = next_message(c, deadline, &message);
        if (status != UA_STATUSCODE_GOOD) return status;
        if (message.requestId != request_id) {
            // subscriptions_keep returns true when it has taken the message over; otherwise it is
            // still owned here and is released. Messages of the OPN type are never offered to it.
            if (message.messageType != UA_MESSAGETYPE_MSG || !subscriptions_keep(c, &message))
                UA_SecureMessage_deleteMembers(&message);
            continue;
        }
        // The id matches but the type does not, such as an OPN in answer to an MSG. The two sides
        // no longer agree on the exchange, so the connection ends.
        if (message.messageType != message_type) {
            UA_SecureMessage_deleteMembers(&message);
            return fail(c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "response of another message type");
        }
        // An aborted message has no body to decode, so its abort status is the result of the call.
        // The connection stays open.
        status = message.abortStatus != UA_STATUSCODE_GOOD ? message.abortStatus
                                                           : decode_response(c, message.body, response_type, response);
        UA_SecureMessage_deleteMembers(&message);
        return status;
    }
}

// Issues or renews the security token of the channel.
UA_StatusCode open_channel(UA_Client* c, UA_UInt32 request_type, std::int64_t deadline) {
    // Uses exchange directly and not call, which would check for a due renewal first and come back
    // here.
    UA_OpenSecureChannelRequest request;
    UA_OpenSecureChannelResponse response;
    UA_OpenSecureChannelRequest_init(&request);
    UA_OpenSecureChannelResponse_init(&response);
    request.clientProtocolVersion = UA_TCP_PROTOCOL_VERSION;
    request.requestType = request_type;
    // The mode and the nonce are taken from the channel, so client_security_channel has to have
    // set it up before the first token is requested.
    request.securityMode = static_cast<UA_MessageSecurityMode>(channel_mode(c->channel));
    request.requestedLifetime = c->config.secureChannelLifetime;
    UA_StatusCode status = make_channel_nonce(&c->channel, &request.clientNonce);
    if (status == UA_STATUSCODE_GOOD)
        status = exchange(c, UA_MESSAGETYPE_OPN, UA_OPENSECURECHANNELREQUEST, &request, UA_OPENSECURECHANNELRESPONSE,
                          &response, deadline);
    UA_OpenSecureChannelRequest_deleteMembers(&request);
    // Copied out because its numbers are needed after the response is released. The server's nonce
    // is not part of it, which is why the release on success waits until install_token has used
    // the nonce.
    const UA_ChannelSecurityToken token = response.securityToken;
    if (status != UA_STATUSCODE_GOOD) {
        UA_OpenSecureChannelResponse_deleteMembers(&response);
        return status;
    }
    // A renewal keeps the channel's id; the token it replaces is accepted
    // until the server uses the new one. Under a policy other than None the
    // nonces give the new token's keys.
    status = install_token(&c->channel, ChannelSide::kClient, token.channelId, token.tokenId, response.serverNonce);
    UA_OpenSecureChannelResponse_deleteMembers(&response);
    if (status == UA_STATUSCODE_BADNONCEINVALID)
        return fail(c, status, "the server's nonce is not of the policy's length");
    if (status != UA_STATUSCODE_GOOD) return fail(c, status, "secure channel id changed");
    // A revised lifetime of 0 falls back to the one requested, as it would otherwise make each
    // call renew the token. With 600000 ms the renewal is due 450000 ms from now; the product is
    // formed in 64 bits, since three times a large 32-bit lifetime would overflow.
    c->revisedLifetime = token.revisedLifetime != 0 ? token.revisedLifetime : c->config.secureChannelLifetime;
    log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL, "secure channel %u %s: token %u for %u ms",
        static_cast<unsigned>(token.channelId), request_type == kTokenRenew ? "renewed" : "opened",
        static_cast<unsigned>(token.tokenId), static_cast<unsigned>(c->revisedLifetime));
    // Renewed when three quarters of the lifetime have passed.
    c->renewAt = monotonic_ms() + static_cast<std::int64_t>(c->revisedLifetime) * 3 / 4;
    return UA_STATUSCODE_GOOD;
}

// Renewal happens when a call is about to be made, on the time left to that call. renewAt is on
// the monotonic clock, so a change of the system time does not shift it.
UA_StatusCode renew_if_due(UA_Client* c, std::int64_t deadline) {
    if (monotonic_ms() < c->renewAt) return UA_STATUSCODE_GOOD;
    return open_channel(c, kTokenRenew, deadline);
}

UA_StatusCode call(UA_Client* c, UA_Int32 request_type, const void* request, UA_Int32 response_type, void* response) {
    if (!connected(c)) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    // One deadline for the renewal and the exchange: if the renewal takes 3000 of 10000 ms, 7000
    // remain for the request itself.
    const std::int64_t deadline = deadline_after(c->config.timeout);
    {
        const UA_StatusCode status = renew_if_due(c, deadline);
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    const UA_StatusCode status =
        exchange(c, UA_MESSAGETYPE_MSG, request_type, request, response_type, response, deadline);
    // Successful calls are logged at debug level and failed ones at info, so that the default
    // level of UA_Client_init shows the failures without a line per call.
    log(c->config.logger, status == UA_STATUSCODE_GOOD ? UA_LOGLEVEL_DEBUG : UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SERVICES,
        "%s: %s", reinterpret_cast<const char*>(UA_[request_type].name), code_name(status));
    return status;
}

UA_StatusCode copy_text(const char* text, UA_String* s) {
    return status_of(UA_String_copycstring(text, s), UA_STATUSCODE_BADOUTOFMEMORY);
}

// Checks the client's limits and keeps the endpoint URL for a new connection.
UA_StatusCode prepare(UA_Client* c, const char* url) {
    if (c == nullptr || url == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // A live connection is never replaced silently; the caller has to disconnect first, or its
    // socket and session would be lost.
    if (connected(c)) return UA_STATUSCODE_BADINVALIDSTATE;
    const UA_ConnectionConfig& local = c->config.connection;
    // The receive size becomes the signed length of a buffer in handshake, so a value above
    // INT32_MAX would turn negative there.
    if (local.receiveBufferSize < UA_TCP_MIN_BUFFER_SIZE || local.sendBufferSize < UA_TCP_MIN_BUFFER_SIZE ||
        local.receiveBufferSize > static_cast<UA_UInt32>(INT32_MAX))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Reached only after all checks, so a refused call leaves the URL and the last error of the
    // client as they were.
    release_bytes(&c->endpointUrl);
    release_bytes(&c->errorReason);
    c->errorStatus = UA_STATUSCODE_GOOD;
    c->acknowledged = UA_FALSE;
    c->serverConfig = UA_ConnectionConfig{};
    return copy_text(url, &c->endpointUrl);
}

// Hello and Acknowledge, then the secure channel, on the connected socket fd.
UA_StatusCode handshake(UA_Client* c, int fd, std::int64_t deadline) {
    // From here the client owns fd, and drop closes it on each failure path below.
    c->socket = fd;
    const UA_ConnectionConfig& local = c->config.connection;
    if (!allocate_bytes(&c->receiveBuffer, static_cast<UA_Int32>(local.receiveBufferSize))) {
        drop(c);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // The Hello borrows the client's URL for the encoding and is not released.
    UA_TcpHelloMessage hello{local, c->endpointUrl};
    UA_ByteString chunk{-1, nullptr};
    UA_StatusCode status = UA_TcpHelloMessage_encodeChunk(&hello, &chunk);
    if (status == UA_STATUSCODE_GOOD) status = tcp_send(c->socket, chunk.data, chunk.length, deadline);
    release_bytes(&chunk);
    UA_TcpMessageHeader header;
    // Read with read_chunk and not next_message, because Hello and Acknowledge come before the
    // secure channel and must not be given to it.
    if (status == UA_STATUSCODE_GOOD) status = read_chunk(c, deadline, &header);
    if (status != UA_STATUSCODE_GOOD) {
        // read_chunk keeps the connection on a timeout, but a handshake cannot be resumed, so it
        // is dropped here. After its other failures this is a second drop.
        drop(c);
        return status;
    }
    const UA_ByteString reply{c->received, c->receiveBuffer.data};
    c->received = 0;
    if (header.messageType == UA_MESSAGETYPE_ERR) return server_error(c, reply);
    if (header.messageType != UA_MESSAGETYPE_ACK)
        return fail(c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "expected an Acknowledge");
    UA_ConnectionConfig ack;
    status = UA_TcpAcknowledgeMessage_decodeChunk(&reply, &ack);
    if (status != UA_STATUSCODE_GOOD) return fail(c, status, "malformed Acknowledge");
    // Stored before the limits are checked, so the server's values can still be looked at when
    // they are refused.
    c->acknowledged = UA_TRUE;
    c->serverConfig = ack;
    status = UA_ConnectionLimits_fromAcknowledge(&local, &ack, &c->channel.limits);
    if (status != UA_STATUSCODE_GOOD) return fail(c, status, "Acknowledge with buffers below 8192 bytes");
    // Must come before open_channel, which reads the security mode from the channel and makes its
    // nonce for it.
    status = client_security_channel(c);
    if (status == UA_STATUSCODE_GOOD) status = open_channel(c, kTokenIssue, deadline);
    if (status != UA_STATUSCODE_GOOD) {
        drop(c);
        return status;
    }
    log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connected to %s", url_of(c).text);
    return status;
}

// The TCP connection to the URL's host, then the handshake.
UA_StatusCode connect_once(UA_Client* c, std::int64_t deadline) {
    UA_String host, path;
    UA_UInt16 port = 0;
    UA_StatusCode status = UA_EndpointUrl_split(&c->endpointUrl, &host, &port, &path);
    // Host and path are set only by a successful split, so there is nothing to release on this
    // path.
    if (status != UA_STATUSCODE_GOOD) return status;
    int fd = -1;
    status = tcp_connect(host, port, deadline, &fd);
    release_bytes(&host);
    release_bytes(&path);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Hands fd over: handshake closes it if anything fails.
    return handshake(c, fd, deadline);
}

// The host of the endpoint URL as a C string into `out` (empty when it does
// not fit or the URL has none).
void host_of(const UA_Client* c, char* out, std::size_t size) {
    out[0] = '\0';
    UA_String host, path;
    UA_UInt16 port = 0;
    if (UA_EndpointUrl_split(&c->endpointUrl, &host, &port, &path) != UA_STATUSCODE_GOOD) return;
    // Strictly less, to leave room for the closing zero: a buffer of 256 takes a host of up to 255
    // bytes.
    if (host.length > 0 && static_cast<std::size_t>(host.length) < size) {
        std::memcpy(out, host.data, static_cast<std::size_t>(host.length));
        out[host.length] = '\0';
    }
    release_bytes(&host);
    release_bytes(&path);
}

// With security: the endpoints over a channel without it, the one picked
// and its certificate checked, then the connection again under it.
UA_StatusCode connect_secured(UA_Client* c, std::int64_t deadline) {
    UA_StatusCode status = client_security_load(c);
    if (status == UA_STATUSCODE_GOOD) status = connect_once(c, deadline);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_GetEndpointsResponse endpoints;
    UA_GetEndpointsResponse_init(&endpoints);
    status = UA_Client_getEndpoints(c, &endpoints);
    char host[256];
    host_of(c, host, sizeof host);
    // An empty host is passed as null, so that a missing name is not mistaken for a name to
    // compare.
    if (status == UA_STATUSCODE_GOOD) status = client_security_choose(c, endpoints, host[0] ? host : nullptr);
    UA_GetEndpointsResponse_deleteMembers(&endpoints);
    // The first connection ends whether or not an endpoint was chosen, and its result is ignored
    // so that it cannot hide the status of the choice. The endpoint URL and the chosen security
    // outlive it, and connect_once needs both.
    UA_Client_disconnect(c);
    if (status == UA_STATUSCODE_GOOD) status = connect_once(c, deadline);
    return status;
}

}  // namespace

// Sends without waiting. The caller keeps request_id to recognise the response among the messages
// of client_next_message. The hint goes to the server only; the sending itself is bounded by the
// client's timeout. No renewal is checked here.
UA_StatusCode client_send(UA_Client* c, UA_Int32 type, const void* request, UA_UInt32 timeout_hint,
                          UA_UInt32* request_id) {
    return send_request(c, UA_MESSAGETYPE_MSG, type, request, timeout_hint, deadline_after(c->config.timeout),
                        request_id);
}

// On success the message belongs to the caller, who has to release it.
UA_StatusCode client_next_message(UA_Client* c, std::int64_t deadline, UA_SecureMessage* message) {
    if (!connected(c)) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    return next_message(c, deadline, message);
}

UA_StatusCode client_decode_response(UA_Client* c, const UA_ByteString& body, UA_Int32 type, void* response) {
    return decode_response(c, body, type, response);
}

// For callers that use client_send and so bypass the check that call makes before each request.
UA_StatusCode client_renew_if_due(UA_Client* c) {
    if (!connected(c)) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    return renew_if_due(c, deadline_after(c->config.timeout));
}

// Takes fd over in every case, so the caller must not close it, even on an error. A null client is
// caught by prepare before its configuration is read.
UA_StatusCode client_connect_socket(UA_Client* c, int fd, const char* url) {
    const UA_StatusCode status = prepare(c, url);
    if (status != UA_STATUSCODE_GOOD) {
        close_socket(fd);
        return status;
    }
    return handshake(c, fd, deadline_after(c->config.timeout));
}

}  // namespace ua

extern "C" {

UA_Int32 UA_Client_init(UA_Client* client) {
    if (client == nullptr) return UA_RETVAL_INVALID;
    *client = UA_Client{};
    // Times are in milliseconds: 10 seconds for a call, 10 minutes for a channel token and 20
    // minutes for a session.
    client->config.timeout = 10000;
    client->config.connection = UA_ConnectionConfig{UA_TCP_PROTOCOL_VERSION, 65536, 65536, 16 * 1024 * 1024, 4096};
    client->config.secureChannelLifetime = 600000;
    client->config.sessionTimeout = 1200000;
    client->config.maxDecodeBytes = ua::kMaxDecodeBytes;
    client->config.publishRequests = 2;
    client->config.maxSubscriptions = 16;
    client->config.maxMonitoredItems = 1000;
    client->config.logger = UA_Logger{nullptr, nullptr, UA_LOGLEVEL_INFO};
    // Needed although the struct was just zeroed: a socket of 0 would count as connected, and drop
    // would close a descriptor the client does not own.
    client->socket = -1;
    client->endpointUrl = UA_String{-1, nullptr};
    UA_SecureChannel_init(&client->channel);
    UA_NodeId_init(&client->sessionId);
    UA_NodeId_init(&client->authenticationToken);
    // Length -1 with no data is the null string, which differs from the empty string of length 0
    // that the zeroed struct would hold.
    client->anonymousPolicyId = client->userPolicyId = client->userSecurityPolicy = UA_String{-1, nullptr};
    client->serverCertificate = client->serverNonce = UA_ByteString{-1, nullptr};
    client->receiveBuffer = UA_ByteString{-1, nullptr};
    client->errorReason = UA_String{-1, nullptr};
    return UA_RETVAL_OK;
}

UA_Int32 UA_Client_deleteMembers(UA_Client* client) {
    if (client == nullptr) return UA_RETVAL_INVALID;
    // Closes the socket without telling the server; an orderly end takes UA_Client_closeSession
    // and UA_Client_disconnect beforehand. The subscriptions are first told of the lost connection
    // by drop and then released. The client struct itself is not freed.
    ua::drop(client);
    ua::subscriptions_release(client);
    ua::client_security_release(client);
    ua::release_bytes(&client->endpointUrl);
    ua::release_bytes(&client->errorReason);
    return UA_RETVAL_OK;
}

UA_StatusCode UA_Client_connect(UA_Client* client, const char* endpointUrl) {
    UA_StatusCode status = ua::prepare(client, endpointUrl);
    if (status != UA_STATUSCODE_GOOD) return status;
    const std::int64_t deadline = ua::deadline_after(client->config.timeout);
    // Comes after prepare, so that a call refused because the client is connected does not take
    // away the security state in use. Connecting opens the channel only; a session needs
    // createSession and then activateSession.
    ua::client_security_release(client);
    if (ua::client_security_wanted(client)) return ua::connect_secured(client, deadline);
    return ua::connect_once(client, deadline);
}

UA_StatusCode UA_Client_getEndpoints(UA_Client* client, UA_GetEndpointsResponse* response) {
    if (client == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_GetEndpointsRequest request;
    UA_GetEndpointsRequest_init(&request);
    // As the request owns nothing, it is not released after the call. Releasing it would free the
    // client's own URL.
    request.endpointUrl = client->endpointUrl;  // borrowed
    return ua::call(client, UA_GETENDPOINTSREQUEST, &request, UA_GETENDPOINTSRESPONSE, response);
}

UA_StatusCode UA_Client_createSession(UA_Client* client) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_CreateSessionRequest request;
    UA_CreateSessionResponse response;
    UA_CreateSessionRequest_init(&request);
    UA_CreateSessionResponse_init(&response);
    // The results are gathered with |=, so one failure is enough to make rc differ from
    // UA_RETVAL_OK. All copies are tried, and the release at the end covers those that were made.
    UA_Int32 rc = UA_String_copycstring("urn:uatypes:client", &request.clientDescription.applicationUri);
    rc |= UA_String_copycstring("urn:uatypes", &request.clientDescription.productUri);
    rc |= UA_LocalizedText_copycstring("uatypes client", &request.clientDescription.applicationName);
    // A copy, unlike in UA_Client_getEndpoints, because this request is released with all its
    // members.
    rc |= UA_String_copy(&client->endpointUrl, &request.endpointUrl);
    rc |= UA_String_copycstring("uatypes session", &request.sessionName);
    request.clientDescription.applicationType = ua::kApplicationTypeClient;
    request.requestedSessionTimeout = client->config.sessionTimeout;
    request.maxResponseMessageSize = client->config.connection.maxMessageSize;
    UA_StatusCode status =
        rc == UA_RETVAL_OK ? ua::client_security_create_session(client, &request) : UA_STATUSCODE_BADOUTOFMEMORY;
    if (status == UA_STATUSCODE_GOOD)
        status = ua::call(client, UA_CREATESESSIONREQUEST, &request, UA_CREATESESSIONRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        // The server is checked before any of its ids is stored, so a failed check leaves the
        // client's session fields as they were.
        status = ua::client_security_session_created(client, response);
        if (status != UA_STATUSCODE_GOOD)
            ua::log(client->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SESSION,
                    "the server's certificate or signature in CreateSession does not check out");
    }
    if (status == UA_STATUSCODE_GOOD) {
        // Releases the ids of an earlier session before they are overwritten. It also clears the
        // identity, so remember_token_policies has to come after it. From the copy on,
        // request_body puts the new token into each request.
        ua::clear_session(client);
        if (UA_NodeId_copy(&response.sessionId, &client->sessionId) != UA_RETVAL_OK ||
            UA_NodeId_copy(&response.authenticationToken, &client->authenticationToken) != UA_RETVAL_OK) {
            // The first copy may have succeeded when the second failed; clearing both avoids a
            // session id without its token.
            ua::clear_session(client);
            status = UA_STATUSCODE_BADOUTOFMEMORY;
        } else {
            status = ua::remember_token_policies(client, response);
        }
        char id[64];
        ua::log(client->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "session %s created, timeout %.0f ms",
                ua::node_id_text(response.sessionId, id, sizeof id), response.revisedSessionTimeout);
    }
    UA_CreateSessionRequest_deleteMembers(&request);
    UA_CreateSessionResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_activateSession(UA_Client* client) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ActivateSessionRequest request;
    UA_ActivateSessionResponse response;
    UA_ActivateSessionRequest_init(&request);
    UA_ActivateSessionResponse_init(&response);
    // The steps build on each other: the identity goes into the request, security completes it,
    // and only then is it sent. A failure skips the rest and ends in the common release below.
    UA_StatusCode status = ua::identity_token(client, &request);
    if (status == UA_STATUSCODE_GOOD) status = ua::client_security_activate_session(client, &request);
    if (status == UA_STATUSCODE_GOOD)
        status = ua::call(client, UA_ACTIVATESESSIONREQUEST, &request, UA_ACTIVATESESSIONRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) status = ua::client_security_session_activated(client, response);
    // The response's nonce replaces the stored one for the next activation, and the session counts
    // as activated only once this has worked too.
    if (status == UA_STATUSCODE_GOOD) status = ua::remember_nonce(client, response.serverNonce);
    if (status == UA_STATUSCODE_GOOD) {
        client->sessionActivated = UA_TRUE;
        char id[64];
        ua::log(client->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "session %s activated",
                ua::node_id_text(client->sessionId, id, sizeof id));
    }
    UA_ActivateSessionRequest_deleteMembers(&request);
    UA_ActivateSessionResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_service(UA_Client* client, UA_Int32 requestType, const void* request, UA_Int32 responseType,
                                void* response) {
    // Both types must start with their header, because request_body writes one at the start of the
    // request's copy and decode_response reads one at the start of the response. The response must
    // be initialised by the caller.
    if (client == nullptr || request == nullptr || response == nullptr ||
        !ua::starts_with_header(requestType, UA_REQUESTHEADER) ||
        !ua::starts_with_header(responseType, UA_RESPONSEHEADER))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_StatusCode status = ua::call(client, requestType, request, responseType, response);
    if (status != UA_STATUSCODE_GOOD) return status;
    return ua::check_results(requestType, request, responseType, response);
}

UA_StatusCode UA_Client_closeSession(UA_Client* client) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_CloseSessionRequest request;
    UA_CloseSessionResponse response;
    UA_CloseSessionRequest_init(&request);
    UA_CloseSessionResponse_init(&response);
    // The server is asked to delete the subscriptions along with the session, which matches their
    // release on this side below.
    request.deleteSubscriptions = UA_TRUE;
    const UA_StatusCode status = ua::call(client, UA_CLOSESESSIONREQUEST, &request, UA_CLOSESESSIONRESPONSE, &response);
    UA_CloseSessionResponse_deleteMembers(&response);
    if (status == UA_STATUSCODE_GOOD) {
        char id[64];
        // Logged before clear_session, which releases the id.
        ua::log(client->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "session %s closed",
                ua::node_id_text(client->sessionId, id, sizeof id));
    }
    // The local session is forgotten even if the call failed, so the client can create a new one.
    // The request needs no release: its token was only lent to the copy made in request_body.
    ua::clear_session(client);
    ua::subscriptions_release(client);
    return status;
}

UA_StatusCode UA_Client_disconnect(UA_Client* client) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Disconnecting twice is no error.
    if (!ua::connected(client)) return UA_STATUSCODE_GOOD;
    UA_CloseSecureChannelRequest request;
    UA_CloseSecureChannelRequest_init(&request);
    UA_ByteString body{-1, nullptr};
    UA_StatusCode status =
        ua::request_body(client, UA_CLOSESECURECHANNELREQUEST, &request, &body, client->config.timeout);
    if (status == UA_STATUSCODE_GOOD) {
        if (++client->lastRequestId == 0) ++client->lastRequestId;
        // The close message is sent without waiting for a response. Only the channel is closed
        // here; a session has to be ended with UA_Client_closeSession first.
        status = ua::send_message(client, UA_MESSAGETYPE_CLO, client->lastRequestId, body,
                                  ua::deadline_after(client->config.timeout));
    }
    ua::release_bytes(&body);
    ua::log(client->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "disconnected from %s",
            ua::url_of(client).text);
    // Runs even when the message could not be encoded or sent, so the client is disconnected
    // whatever status is returned. If send_message failed to send, it has dropped the connection
    // already and this is a repeat.
    ua::drop(client);
    return status;
}

}  // extern "C"
