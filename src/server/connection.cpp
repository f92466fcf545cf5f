// One connection's life: its states and their deadlines (set_state is the
// only writer of either), the connection protocol (Hello, Acknowledge,
// Error), the chunks of its secure channel, and what the services decided
// about its messages, applied: the token installed, the response sent or
// the connection ended.
#include <sys/socket.h>

#include <cstring>

#include "server/server_internal.h"
#include "transport/bytes.h"
#include "transport/clock.h"
#include "transport/log.h"
#include "transport/securechannel.h"
#include "transport/socket.h"
#include "transport/status.h"

namespace ua {
namespace {

// The largest Hello: its fixed fields and the longest endpoint URL. Until
// the Hello is read, no chunk may be larger.
constexpr UA_Int32 kMaxHelloSize = UA_TCP_HEADER_SIZE + 5 * 4 + 4 + UA_TCP_MAX_URL_LENGTH;
// A connection that was sent an Error message is closed once the client
// closes it, or after this time.
constexpr std::int64_t kLingerMs = 1000;

constexpr UA_Byte bit(ConnectionState s) {
    return static_cast<UA_Byte>(1u << s);
}

// The states each state may move to.
constexpr UA_Byte kNext[] = {
    /* kFree */ bit(kAwaitHello),
    /* kAwaitHello */ static_cast<UA_Byte>(bit(kAwaitOpen) | bit(kClosing) | bit(kFree)),
    /* kAwaitOpen */ static_cast<UA_Byte>(bit(kOpen) | bit(kClosing) | bit(kFree)),
    /* kOpen: renewed, ended or closed */ static_cast<UA_Byte>(bit(kOpen) | bit(kClosing) | bit(kFree)),
    /* kClosing */ bit(kFree),
};

void clear_deadlines(UA_ServerConnection* c) {
    c->handshakeDeadline = c->receiveDeadline = c->tokenDeadline = c->previousTokenDeadline = c->closeDeadline = 0;
    c->holdDeadline = 0;
}

std::int64_t earliest(std::int64_t a, std::int64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

void release_output(UA_ServerConnection* c) {
    release_bytes(&c->output);
    c->outputCapacity = 0;
    c->outputSent = 0;
}

// The output is sent: its block stays for the next message when it holds
// no more than one chunk.
void drop_output(UA_ServerConnection* c) {
    if (c->outputCapacity > static_cast<UA_Int32>(c->channel.limits.sendChunkSize)) return release_output(c);
    c->output.length = 0;
    c->outputSent = 0;
}

// Sends what is queued as far as the socket takes it; false when the
// connection broke and is closed.
bool flush(UA_Server* s, UA_ServerConnection* c) {
    if (c->holdDeadline != 0) return true;  // held back: run_timers sends it
    while (c->output.length > c->outputSent) {
        UA_Int32 sent = 0;
        const SocketResult r =
            send_some(c->fd, c->output.data + c->outputSent, c->output.length - c->outputSent, &sent);
        if (r == SocketResult::kWouldBlock) return true;
        if (r != SocketResult::kMoved) {
            close_now(s, c, "sending failed");
            return false;
        }
        c->outputSent += sent;
    }
    drop_output(c);
    // The Error message is out: nothing more comes from this side.
    if (c->state == kClosing) ::shutdown(c->fd, SHUT_WR);
    return true;
}

// Appends the bytes (which the queue takes over) and sends what it can.
void queue(UA_Server* s, UA_ServerConnection* c, UA_ByteString* bytes) {
    if (!output_pending(*c)) {
        release_output(c);
        c->output = *bytes;
        c->outputCapacity = bytes->length > 0 ? bytes->length : 0;
    } else {
        const UA_Int32 left = c->output.length - c->outputSent;
        UA_ByteString joined{-1, nullptr};
        if (!allocate_bytes(&joined, left + bytes->length)) {
            log(s->config.logger, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_NETWORK,
                "out of memory for %d bytes of output of connection %llu", static_cast<int>(left + bytes->length),
                static_cast<unsigned long long>(c->number));
            release_bytes(bytes);
            close_now(s, c, "out of memory for the output");
            return;
        }
        std::memcpy(joined.data, c->output.data + c->outputSent, static_cast<std::size_t>(left));
        std::memcpy(joined.data + left, bytes->data, static_cast<std::size_t>(bytes->length));
        release_output(c);
        release_bytes(bytes);
        c->output = joined;
        c->outputCapacity = joined.length;
    }
    *bytes = UA_ByteString{-1, nullptr};
    flush(s, c);
}

// Sends `body` as a message of `type` (OPN or MSG) answering request_id,
// written into the output block when nothing else waits to be sent.
// BADTCPMESSAGETOOLARGE when it exceeds the client's limits: nothing is sent.
UA_StatusCode send_message(UA_Server* s, UA_ServerConnection* c, UA_UInt32 type, UA_UInt32 request_id,
                           const UA_ByteString& body) {
    UA_Int32 total = 0;
    UA_StatusCode status = message_size(c->channel, type, body.length, &total);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_ByteString chunks{-1, nullptr};
    const bool in_place = !output_pending(*c) && c->outputCapacity >= total && c->output.data != nullptr;
    if (!in_place && !allocate_bytes(&chunks, total)) return UA_STATUSCODE_BADOUTOFMEMORY;
    status =
        write_message(&c->channel, ChannelSide::kServer, type, request_id, body, in_place ? c->output.data : chunks.data);
    if (status != UA_STATUSCODE_GOOD) {
        release_bytes(&chunks);
        return status;
    }
    if (!in_place) {
        queue(s, c, &chunks);
        return UA_STATUSCODE_GOOD;
    }
    c->output.length = total;
    c->outputSent = 0;
    flush(s, c);
    return UA_STATUSCODE_GOOD;
}

// Moves the bytes received into a block of `capacity` bytes.
bool resize_input(UA_ServerConnection* c, UA_Int32 capacity) {
    UA_ByteString block{-1, nullptr};
    if (!allocate_bytes(&block, capacity)) return false;
    const UA_Int32 have = c->input.length > 0 ? c->input.length : 0;
    if (have > 0) std::memcpy(block.data, c->input.data, static_cast<std::size_t>(have));
    release_bytes(&c->input);
    c->input = UA_ByteString{have, block.data};
    c->inputCapacity = capacity;
    return true;
}

void hello(UA_Server* s, UA_ServerConnection* c, const UA_ByteString& chunk) {
    UA_TcpHelloMessage message;
    UA_StatusCode status = UA_TcpHelloMessage_decodeChunk(&chunk, &message);
    UA_ConnectionConfig ack{};
    if (status == UA_STATUSCODE_GOOD)
        status = UA_ConnectionLimits_fromHello(&s->config.connection, &message.config, &ack, &c->channel.limits);
    UA_TcpHelloMessage_deleteMembers(&message);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason_of(status));
    if (!resize_input(c, static_cast<UA_Int32>(c->channel.limits.receiveChunkSize))) {
        log(s->config.logger, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_NETWORK,
            "out of memory for the %u byte input buffer of connection %llu",
            static_cast<unsigned>(c->channel.limits.receiveChunkSize), static_cast<unsigned long long>(c->number));
        return server_fail(s, c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, "out of memory");
    }
    UA_ByteString out{-1, nullptr};
    status = UA_TcpAcknowledgeMessage_encodeChunk(&ack, &out);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, UA_STATUSCODE_BADTCPINTERNALERROR, "out of memory");
    set_state(s, c, kAwaitOpen);
    queue(s, c, &out);
}

// What the services decided about a message of `type` (OPN or MSG),
// applied: the token the channel opened or was renewed with installed, the
// body sent, or the connection ended.
void apply(UA_Server* s, UA_ServerConnection* c, UA_UInt32 type, UA_UInt32 request_id, Outcome* o) {
    if (o->deferred && o->failure == UA_STATUSCODE_GOOD) return release_outcome(s, o);
    UA_StatusCode status = o->failure;
    const char* reason = o->reason;
    if (status == UA_STATUSCODE_GOOD && o->tokenId != 0) {
        status = install_token(&c->channel, ChannelSide::kServer, o->channelId, o->tokenId, o->clientNonce);
        const bool renewal = c->state == kOpen;
        if (status == UA_STATUSCODE_GOOD && !set_state(s, c, kOpen, o->lifetime))
            status = UA_STATUSCODE_BADTCPINTERNALERROR;
        if (status == UA_STATUSCODE_GOOD)
            log(s->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL,
                "secure channel %u %s on connection %llu: token %u for %u ms", static_cast<unsigned>(o->channelId),
                renewal ? "renewed" : "opened", static_cast<unsigned long long>(c->number),
                static_cast<unsigned>(o->tokenId), static_cast<unsigned>(o->lifetime));
        reason = "the secure channel cannot take the token";
    }
    if (status == UA_STATUSCODE_GOOD) {
        status = send_message(s, c, type, request_id, o->body);
        reason = type == UA_MESSAGETYPE_OPN ? "the OpenSecureChannel response does not fit" : reason_of(status);
    }
    release_outcome(s, o);
    if (status != UA_STATUSCODE_GOOD) server_fail(s, c, status, reason);
}

// The delay of the connection's next answer to a refused identity: the
// configured one for the first refusal, twice the one before for each next,
// up to the cap.
UA_UInt32 refusal_delay(const UA_ServerConfig& config, UA_UInt32 failures) {
    UA_UInt64 delay = config.identityFailureDelay;
    for (UA_UInt32 i = 1; i < failures && delay < config.maxIdentityFailureDelay; ++i) delay *= 2;
    return static_cast<UA_UInt32>(delay < config.maxIdentityFailureDelay ? delay : config.maxIdentityFailureDelay);
}

// Holds back the answer (queued before this is called) and the input after
// it until the delay has passed.
void hold_back(UA_Server* s, UA_ServerConnection* c) {
    ++c->identityFailures;
    ++s->statistics.identitiesRefused;
    const UA_UInt32 delay = refusal_delay(s->config, c->identityFailures);
    s->statistics.lastRefusalDelay = delay;
    if (delay > 0 && c->state == kOpen) c->holdDeadline = monotonic_ms() + delay;
}

void secure_chunk(UA_Server* s, UA_ServerConnection* c, const UA_ByteString& chunk) {
    UA_SecureMessage message;
    UA_Boolean complete = UA_FALSE;
    const UA_StatusCode status = UA_SecureChannel_processChunk(&c->channel, &chunk, &message, &complete);
    if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason_of(status));
    if (!complete) return;
    if (message.messageType == UA_MESSAGETYPE_OPN) {
        Outcome o = open_secure_channel(s, &c->channel, c->state == kOpen, message);
        apply(s, c, UA_MESSAGETYPE_OPN, message.requestId, &o);
    } else if (message.messageType == UA_MESSAGETYPE_CLO) {
        close_now(s, c, "the client closed the secure channel");
    } else if (message.abortStatus == UA_STATUSCODE_GOOD) {
        Outcome o = serve_request(s, c->channel, message);
        // Held before the answer is queued, so that nothing of it goes out.
        if (o.identityRefused) hold_back(s, c);
        apply(s, c, UA_MESSAGETYPE_MSG, message.requestId, &o);
        if (active(*c)) keep_body(&c->channel, &message.body);
    }  // an aborted request is dropped: the client gave up on it
    UA_SecureMessage_deleteMembers(&message);
}

void handle_chunk(UA_Server* s, UA_ServerConnection* c, UA_UInt32 type, const UA_ByteString& chunk) {
    if (c->state == kAwaitHello) {
        if (type != UA_MESSAGETYPE_HEL)
            return server_fail(s, c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "the first message must be a Hello");
        return hello(s, c, chunk);
    }
    switch (type) {
        case UA_MESSAGETYPE_OPN:
        case UA_MESSAGETYPE_MSG:
        case UA_MESSAGETYPE_CLO:
            return secure_chunk(s, c, chunk);
        case UA_MESSAGETYPE_ERR:
            return close_now(s, c, "the client sent an Error message");
        case UA_MESSAGETYPE_HEL:
            return server_fail(s, c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "a second Hello");
        default:
            return server_fail(s, c, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "unexpected message type");
    }
}

// Handles every whole chunk received, in order, while nothing waits to be
// sent: a client that does not read its responses is not read either.
void process_input(UA_Server* s, UA_ServerConnection* c) {
    UA_Int32 start = 0;
    while (active(*c) && !output_pending(*c) && c->input.length - start >= UA_TCP_HEADER_SIZE) {
        const UA_UInt32 limit =
            c->state == kAwaitHello ? static_cast<UA_UInt32>(kMaxHelloSize) : c->channel.limits.receiveChunkSize;
        UA_TcpMessageHeader header;
        const UA_StatusCode status =
            UA_TcpMessageHeader_decode(c->input.data + start, c->input.length - start, limit, &header);
        if (status != UA_STATUSCODE_GOOD) return server_fail(s, c, status, reason_of(status));
        const auto size = static_cast<UA_Int32>(header.messageSize);
        if (c->input.length - start < size) break;
        // The Hello moves the input to a larger block: offsets stay valid.
        const UA_ByteString chunk{size, c->input.data + start};
        handle_chunk(s, c, header.messageType, chunk);
        start += size;
    }
    if (!active(*c)) return;
    if (start > 0) {
        std::memmove(c->input.data, c->input.data + start, static_cast<std::size_t>(c->input.length - start));
        c->input.length -= start;
    }
    // Part of a message waits: the next chunk is due within the receive
    // timeout, counted from the last chunk that came whole.
    const bool pending = c->input.length > 0 || c->channel.partialType != 0;
    if (!pending) {
        c->receiveDeadline = 0;
    } else if (c->receiveDeadline == 0 || start > 0) {
        c->receiveDeadline = monotonic_ms() + s->config.receiveTimeout;
    }
}

}  // namespace

bool set_state(UA_Server* s, UA_ServerConnection* c, ConnectionState to, UA_UInt32 lifetime) {
    const auto from = static_cast<ConnectionState>(c->state);
    if (from > kClosing || (kNext[from] & bit(to)) == 0) return false;
    const std::int64_t now = monotonic_ms();
    if (from == kOpen && to != kOpen) {
        log(s->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CHANNEL, "secure channel %u of connection %llu closed",
            static_cast<unsigned>(c->channel.channelId), static_cast<unsigned long long>(c->number));
        sessions_channel_closed(s, c->channel.channelId);
    }
    switch (to) {
        case kAwaitHello:
            clear_deadlines(c);
            c->acceptedAt = now;
            c->handshakeDeadline = now + s->config.handshakeTimeout;
            break;
        case kAwaitOpen:  // the handshake deadline goes on
            break;
        case kOpen:
            // After a renewal the token it replaced is forgotten when its
            // own lifetime ends; every token lives a quarter longer than
            // the client was told.
            c->handshakeDeadline = 0;
            c->previousTokenDeadline = from == kOpen ? c->tokenDeadline : 0;
            c->tokenDeadline = now + lifetime + lifetime / 4;
            break;
        case kClosing:
            clear_deadlines(c);
            c->closeDeadline = now + kLingerMs;
            break;
        case kFree:
            clear_deadlines(c);
            break;
    }
    c->state = to;
    return true;
}

void close_now(UA_Server* s, UA_ServerConnection* c, const char* why) {
    if (!set_state(s, c, kFree)) return;
    if (why != nullptr)
        log(s->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "connection %llu closed: %s",
            static_cast<unsigned long long>(c->number), why);
    close_socket(c->fd);
    c->fd = -1;
    release_bytes(&c->input);
    release_output(c);
    c->inputCapacity = 0;
    UA_SecureChannel_deleteMembers(&c->channel);
    UA_SecureChannel_init(&c->channel);
}

void server_fail(UA_Server* s, UA_ServerConnection* c, UA_StatusCode status, const char* reason) {
    if (!set_state(s, c, kClosing)) return;
    const char* name = UA_StatusCode_name(status);
    log(s->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK,
        "connection %llu ended with an Error message %s: %s", static_cast<unsigned long long>(c->number),
        name != nullptr ? name : "(unknown code)", reason != nullptr ? reason : "");
    UA_SecureChannel_deleteMembers(&c->channel);
    UA_SecureChannel_init(&c->channel);
    release_bytes(&c->input);
    c->inputCapacity = 0;
    ++s->statistics.connectionErrors;
    UA_ByteString chunk{-1, nullptr};
    if (encode_error(status, reason, &chunk) != UA_STATUSCODE_GOOD) return close_now(s, c, "out of memory");
    queue(s, c, &chunk);
}

void open_connection(UA_Server* s, UA_ServerConnection* c, int fd) {
    c->fd = fd;
    c->identityFailures = 0;
    set_state(s, c, kAwaitHello);
    if (security_connection(s, &c->channel) != UA_STATUSCODE_GOOD)
        server_fail(s, c, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES, "out of memory");
}

bool await_hello(UA_ServerConnection* c) {
    if (!resize_input(c, kMaxHelloSize)) return false;
    c->input.length = 0;
    return true;
}

bool output_pending(const UA_ServerConnection& c) {
    return c.output.length > c.outputSent;
}

bool held(const UA_ServerConnection& c) {
    return c.holdDeadline != 0;
}

bool send_queued(UA_Server* s, UA_ServerConnection* c) {
    if (!flush(s, c)) return false;
    if (!output_pending(*c)) process_input(s, c);
    return true;
}

void receive(UA_Server* s, UA_ServerConnection* c) {
    if (c->state == kClosing) {
        // Dropped unread, until the client closes its side; a few blocks
        // per turn, so that a client that keeps sending keeps no one waiting.
        UA_Byte scratch[4096];
        for (int i = 0; i < 16; ++i) {
            UA_Int32 dropped = 0;
            const SocketResult r = receive_some(c->fd, scratch, sizeof scratch, &dropped);
            if (r == SocketResult::kWouldBlock) return;
            if (r != SocketResult::kMoved) return close_now(s, c, "closed after the Error message");
        }
        return;
    }
    const UA_Int32 room = c->inputCapacity - c->input.length;
    if (room <= 0) return;  // a whole chunk waits for its response to be sent
    UA_Int32 got = 0;
    const SocketResult r = receive_some(c->fd, c->input.data + c->input.length, room, &got);
    if (r == SocketResult::kWouldBlock) return;
    if (r != SocketResult::kMoved)
        return close_now(s, c, r == SocketResult::kClosed ? "closed by the client" : "receiving failed");
    c->input.length += got;
    process_input(s, c);
}

void send_deferred(UA_Server* s, UA_UInt32 channel_id, UA_UInt32 request_id, UA_UInt32 handle, UA_Int32 type,
                   void* response) {
    for (UA_UInt32 i = 0; i < s->connectionSlots; ++i) {
        UA_ServerConnection* c = &s->connections[i];
        if (c->state != kOpen || c->channel.channelId != channel_id) continue;
        Outcome o = response_outcome(s, c->channel, handle, type, response);
        apply(s, c, UA_MESSAGETYPE_MSG, request_id, &o);
        return;
    }
}

std::int64_t run_timers(UA_Server* s, UA_ServerConnection* c, std::int64_t now) {
    if (c->state == kClosing) {
        if (now >= c->closeDeadline) close_now(s, c, "the client kept it open after the Error message");
        return c->state == kFree ? 0 : c->closeDeadline;
    }
    if (c->holdDeadline != 0 && now >= c->holdDeadline) {
        c->holdDeadline = 0;
        if (!send_queued(s, c)) return 0;
    }
    if (c->previousTokenDeadline != 0 && now >= c->previousTokenDeadline) {
        forget_previous_token(&c->channel);  // its lifetime is over
        c->previousTokenDeadline = 0;
    }
    if (c->handshakeDeadline != 0 && now >= c->handshakeDeadline) {
        server_fail(s, c, UA_STATUSCODE_BADTIMEOUT, "no secure channel opened in time");
    } else if (c->receiveDeadline != 0 && now >= c->receiveDeadline) {
        server_fail(s, c, UA_STATUSCODE_BADTIMEOUT, "message not received in time");
    } else if (c->tokenDeadline != 0 && now >= c->tokenDeadline) {
        server_fail(s, c, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "security token expired");
    }
    if (c->state == kClosing) return c->closeDeadline;
    if (c->state == kFree) return 0;
    return earliest(earliest(earliest(c->handshakeDeadline, c->receiveDeadline),
                             earliest(c->tokenDeadline, c->previousTokenDeadline)),
                    c->holdDeadline);
}

}  // namespace ua
