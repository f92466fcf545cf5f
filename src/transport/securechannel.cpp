// Secure conversation with the security policy None: the chunks of OPN, MSG
// and CLO messages, their sequence numbers, and the reassembly of received
// chunks within the negotiated limits.
#include "transport/securechannel.h"

#include "transport/bytes.h"
#include "transport/protocol.h"

namespace ua {
namespace {

// The policy URI, a null sender certificate and a null thumbprint.
constexpr UA_Int32 kAsymmetricHeaderSize = 4 + kPolicyNoneLength + 4 + 4;
constexpr UA_Int32 kSymmetricHeaderSize = 4;  // the token id
// A sequence number may wrap around once it is above this value; the first
// number after the wrap is below 1024.
constexpr UA_UInt32 kSequenceWrapAbove = 4294966271u;

bool is_secure_type(UA_UInt32 type) {
    return type == UA_MESSAGETYPE_OPN || type == UA_MESSAGETYPE_MSG || type == UA_MESSAGETYPE_CLO;
}

UA_Int32 overhead(UA_UInt32 type) {
    return UA_SECURE_HEADER_SIZE + (type == UA_MESSAGETYPE_OPN ? kAsymmetricHeaderSize : kSymmetricHeaderSize) +
           UA_SEQUENCE_HEADER_SIZE;
}

UA_UInt32 next_sequence_number(UA_UInt32 last) {
    return last > kSequenceWrapAbove ? 1 : last + 1;
}

bool sequence_follows(UA_UInt32 last, UA_UInt32 next) {
    return next == last + 1 || (last > kSequenceWrapAbove && next < 1024);
}

void write_chunk_headers(ByteWriter* out, UA_SecureChannel* channel, UA_UInt32 token, UA_UInt32 type,
                         UA_Byte chunk_type, UA_Int32 size, UA_UInt32 request_id) {
    out->message_header(type, chunk_type, static_cast<UA_UInt32>(size));
    out->u32(channel->channelId);
    if (type == UA_MESSAGETYPE_OPN) {
        out->string(UA_String{kPolicyNoneLength, (UA_Byte*)UA_SECURITY_POLICY_NONE_URI});
        out->u32(UINT32_MAX);  // no sender certificate
        out->u32(UINT32_MAX);  // no receiver certificate thumbprint
    } else {
        out->u32(token);
    }
    channel->sendSequenceNumber = next_sequence_number(channel->sendSequenceNumber);
    out->u32(channel->sendSequenceNumber);
    out->u32(request_id);
}

// How a body of `length` bytes is sent: in *chunks chunks of *total bytes
// in all. False when that exceeds the peer's limits.
bool plan_chunks(const UA_ConnectionLimits& limits, UA_UInt32 type, std::int64_t length, std::int64_t* chunks,
                 std::int64_t* total) {
    const std::int64_t per_chunk = static_cast<std::int64_t>(limits.sendChunkSize) - overhead(type);
    if (per_chunk <= 0) return false;
    *chunks = length == 0 ? 1 : (length + per_chunk - 1) / per_chunk;
    *total = length + *chunks * overhead(type);
    const UA_UInt32 max_size = limits.sendMaxMessageSize;
    const UA_UInt32 max_chunks = limits.sendMaxChunkCount;
    return !((type != UA_MESSAGETYPE_MSG && *chunks > 1) || (max_chunks != 0 && *chunks > max_chunks) ||
             (max_size != 0 && *total > max_size) || *total > INT32_MAX);
}

void clear_partial(UA_SecureChannel* channel) {
    release_bytes(&channel->partialBody);
    channel->partialType = 0;
    channel->partialRequestId = 0;
    channel->partialChunkCount = 0;
    channel->partialCapacity = 0;
}

// Appends `n` bytes to the message being reassembled, growing its block by
// doubling, never beyond `limit`.
bool append(UA_SecureChannel* channel, const UA_Byte* data, UA_Int32 n, std::int64_t limit) {
    UA_ByteString& body = channel->partialBody;
    const std::int64_t have = body.length < 0 ? 0 : body.length;
    const std::int64_t need = have + n;
    if (need > channel->partialCapacity) {
        std::int64_t capacity = channel->partialCapacity > 0 ? channel->partialCapacity : n;
        while (capacity < need) capacity *= 2;
        if (capacity > limit) capacity = limit;
        auto* block = static_cast<UA_Byte*>(heap_alloc(static_cast<std::size_t>(capacity > 0 ? capacity : 1)));
        if (block == nullptr) return false;
        if (have > 0) std::memcpy(block, body.data, static_cast<std::size_t>(have));
        heap_free(body.data);
        body.data = block;
        channel->partialCapacity = static_cast<UA_Int32>(capacity);
    }
    if (n > 0) std::memcpy(body.data + have, data, static_cast<std::size_t>(n));
    body.length = static_cast<UA_Int32>(need);
    return true;
}

// Checks the security header of a received chunk. The previous token is
// accepted until the first chunk with the current one arrives.
UA_StatusCode check_security_header(UA_SecureChannel& channel, UA_UInt32 type, ByteReader* in) {
    if (type == UA_MESSAGETYPE_OPN) {
        UA_Int32 length = 0;
        const UA_Byte* uri = in->string(UA_TCP_MAX_URL_LENGTH, &length);
        UA_Int32 certificate = 0, thumbprint = 0;
        in->string(INT32_MAX, &certificate);
        in->string(INT32_MAX, &thumbprint);
        if (!in->ok()) return UA_STATUSCODE_BADDECODINGERROR;
        if (!is_policy_none(uri, length)) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
        if (certificate > 0 || thumbprint > 0) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
        return UA_STATUSCODE_GOOD;
    }
    const UA_UInt32 token = in->u32();
    if (!in->ok()) return UA_STATUSCODE_BADDECODINGERROR;
    if (token == channel.tokenId) {
        channel.previousTokenId = 0;
        return UA_STATUSCODE_GOOD;
    }
    if (channel.previousTokenId == 0 || token != channel.previousTokenId)
        return UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode process(UA_SecureChannel* channel, const UA_ByteString* chunk, UA_SecureMessage* message,
                      UA_Boolean* complete) {
    if (chunk == nullptr || chunk->data == nullptr || chunk->length < UA_TCP_HEADER_SIZE)
        return UA_STATUSCODE_BADDECODINGERROR;
    const UA_UInt32 limit = channel->limits.receiveChunkSize ? channel->limits.receiveChunkSize : UINT32_MAX;
    UA_TcpMessageHeader header;
    UA_StatusCode status = UA_TcpMessageHeader_decode(chunk->data, chunk->length, limit, &header);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!is_secure_type(header.messageType)) return UA_STATUSCODE_BADTCPMESSAGETYPEINVALID;
    if (header.messageSize != static_cast<UA_UInt32>(chunk->length)) return UA_STATUSCODE_BADDECODINGERROR;

    ByteReader in(*chunk);
    in.bytes(UA_TCP_HEADER_SIZE);
    const UA_UInt32 channel_id = in.u32();
    // An OPN may open the channel (id 0 on the side that has none yet);
    // everything else belongs to the channel that is open.
    if (header.messageType == UA_MESSAGETYPE_OPN ? channel->channelId != 0 && channel_id != channel->channelId
                                                 : channel->channelId == 0 || channel_id != channel->channelId)
        return UA_STATUSCODE_BADSECURECHANNELIDINVALID;
    status = check_security_header(*channel, header.messageType, &in);
    if (status != UA_STATUSCODE_GOOD) return status;
    const UA_UInt32 sequence = in.u32();
    const UA_UInt32 request_id = in.u32();
    if (!in.ok()) return UA_STATUSCODE_BADDECODINGERROR;
    if (channel->receivedAny && !sequence_follows(channel->receiveSequenceNumber, sequence))
        return UA_STATUSCODE_BADSEQUENCENUMBERINVALID;
    if (channel->partialType != 0 &&
        (channel->partialType != header.messageType || channel->partialRequestId != request_id))
        return UA_STATUSCODE_BADCOMMUNICATIONERROR;  // chunks of two messages interleaved
    channel->receiveSequenceNumber = sequence;
    channel->receivedAny = UA_TRUE;

    const UA_Byte* body = chunk->data + in.pos();
    const UA_Int32 body_length = in.left();
    if (header.chunkType == UA_CHUNKTYPE_ABORT) {
        ByteReader abort(body, body_length);
        const UA_StatusCode error = abort.u32();
        UA_Int32 length = 0;
        const UA_Byte* reason = abort.string(UA_TCP_MAX_REASON_LENGTH, &length);
        if (!abort.ok() || abort.left() != 0 || (error & 0x80000000u) == 0) return UA_STATUSCODE_BADDECODINGERROR;
        if (!copy_bytes(reason, length, &message->abortReason)) return UA_STATUSCODE_BADOUTOFMEMORY;
        message->abortStatus = error;
        message->chunkCount = channel->partialChunkCount + 1;
        clear_partial(channel);
    } else {
        const std::int64_t size =
            static_cast<std::int64_t>(channel->partialBody.length > 0 ? channel->partialBody.length : 0) + body_length;
        const UA_UInt32 max_size = channel->limits.receiveMaxMessageSize;
        const UA_UInt32 max_chunks = channel->limits.receiveMaxChunkCount;
        if ((max_chunks != 0 && channel->partialChunkCount + 1 > max_chunks) || (max_size != 0 && size > max_size) ||
            size > INT32_MAX)
            return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
        const std::int64_t capacity_limit = max_size != 0 ? max_size : INT32_MAX;
        if (!append(channel, body, body_length, capacity_limit)) return UA_STATUSCODE_BADOUTOFMEMORY;
        channel->partialType = header.messageType;
        channel->partialRequestId = request_id;
        ++channel->partialChunkCount;
        if (header.chunkType == UA_CHUNKTYPE_INTERMEDIATE) return UA_STATUSCODE_GOOD;
        message->body = channel->partialBody;
        message->chunkCount = channel->partialChunkCount;
        channel->partialBody = UA_ByteString{-1, nullptr};
        clear_partial(channel);
    }
    message->messageType = header.messageType;
    message->channelId = channel_id;
    message->requestId = request_id;
    *complete = UA_TRUE;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_StatusCode install_token(UA_SecureChannel* channel, UA_UInt32 channel_id, UA_UInt32 token_id) {
    const bool renewal = channel->channelId != 0;
    if (channel_id == 0 || (renewal && channel_id != channel->channelId))
        return UA_STATUSCODE_BADSECURECHANNELIDINVALID;
    channel->channelId = channel_id;
    channel->previousTokenId = renewal ? channel->tokenId : 0;
    channel->tokenId = token_id;
    return UA_STATUSCODE_GOOD;
}

void forget_previous_token(UA_SecureChannel* channel) {
    channel->previousTokenId = 0;
}

UA_UInt32 send_token(const UA_SecureChannel& channel, ChannelSide side) {
    if (side == ChannelSide::kServer && channel.previousTokenId != 0) return channel.previousTokenId;
    return channel.tokenId;
}

void keep_body(UA_SecureChannel* channel, UA_ByteString* body) {
    const auto bound = static_cast<std::int64_t>(channel->limits.receiveChunkSize);
    if (channel->partialType != 0 || channel->partialBody.data != nullptr || body->data == nullptr ||
        body->length <= 0 || body->length > bound)
        return;
    channel->partialBody = UA_ByteString{0, body->data};
    channel->partialCapacity = body->length;
    *body = UA_ByteString{-1, nullptr};
}

bool message_fits(const UA_ConnectionLimits& limits, UA_UInt32 type, UA_Int32 length) {
    std::int64_t chunks = 0, total = 0;
    return plan_chunks(limits, type, length > 0 ? length : 0, &chunks, &total);
}

UA_StatusCode message_size(const UA_ConnectionLimits& limits, UA_UInt32 type, UA_Int32 length, UA_Int32* total) {
    if (!is_secure_type(type)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::int64_t chunks = 0, all = 0;
    if (!plan_chunks(limits, type, length > 0 ? length : 0, &chunks, &all)) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    *total = static_cast<UA_Int32>(all);
    return UA_STATUSCODE_GOOD;
}

void write_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                   const UA_ByteString& body, UA_Byte* out) {
    const std::int64_t length = body.length > 0 ? body.length : 0;
    std::int64_t chunks = 0, total = 0;
    plan_chunks(channel->limits, type, length, &chunks, &total);
    const UA_UInt32 token = send_token(*channel, side);
    const std::int64_t per_chunk = static_cast<std::int64_t>(channel->limits.sendChunkSize) - overhead(type);
    ByteWriter w(out);
    std::int64_t done = 0;
    for (std::int64_t i = 0; i < chunks; ++i) {
        const auto n = static_cast<UA_Int32>(length - done < per_chunk ? length - done : per_chunk);
        const UA_Byte chunk_type = i + 1 == chunks ? UA_CHUNKTYPE_FINAL : UA_CHUNKTYPE_INTERMEDIATE;
        write_chunk_headers(&w, channel, token, type, chunk_type, n + overhead(type), request_id);
        w.bytes(body.data + done, n);
        done += n;
    }
}

UA_StatusCode encode_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                             const UA_ByteString& body, UA_ByteString* out) {
    if (!is_secure_type(type) || (body.length > 0 && body.data == nullptr)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_Int32 total = 0;
    const UA_StatusCode status = message_size(channel->limits, type, body.length, &total);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!allocate_bytes(out, total)) return UA_STATUSCODE_BADOUTOFMEMORY;
    write_message(channel, side, type, request_id, body, out->data);
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua

extern "C" {

UA_Int32 UA_SecureChannel_init(UA_SecureChannel* channel) {
    if (channel == nullptr) return UA_RETVAL_INVALID;
    *channel = UA_SecureChannel{};
    channel->partialBody = UA_ByteString{-1, nullptr};
    return UA_RETVAL_OK;
}

UA_Int32 UA_SecureChannel_deleteMembers(UA_SecureChannel* channel) {
    if (channel == nullptr) return UA_RETVAL_INVALID;
    ua::clear_partial(channel);
    return UA_RETVAL_OK;
}

UA_Int32 UA_SecureMessage_init(UA_SecureMessage* message) {
    if (message == nullptr) return UA_RETVAL_INVALID;
    *message = UA_SecureMessage{};
    message->abortReason = UA_String{-1, nullptr};
    message->body = UA_ByteString{-1, nullptr};
    return UA_RETVAL_OK;
}

UA_Int32 UA_SecureMessage_deleteMembers(UA_SecureMessage* message) {
    if (message == nullptr) return UA_RETVAL_INVALID;
    ua::release_bytes(&message->abortReason);
    ua::release_bytes(&message->body);
    return UA_RETVAL_OK;
}

UA_StatusCode UA_SecureChannel_encodeMessage(UA_SecureChannel* channel, UA_UInt32 messageType, UA_UInt32 requestId,
                                             const UA_ByteString* body, UA_ByteString* out) {
    if (channel == nullptr || body == nullptr || out == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return ua::encode_message(channel, ua::ChannelSide::kClient, messageType, requestId, *body, out);
}

UA_StatusCode UA_SecureChannel_encodeAbort(UA_SecureChannel* channel, UA_UInt32 requestId, UA_StatusCode error,
                                           const UA_String* reason, UA_ByteString* out) {
    if (channel == nullptr || out == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_String text = reason ? *reason : UA_String{-1, nullptr};
    if (ua::string_length(text) > UA_TCP_MAX_REASON_LENGTH) text.length = UA_TCP_MAX_REASON_LENGTH;
    const UA_Int32 size = ua::overhead(UA_MESSAGETYPE_MSG) + 8 + ua::string_length(text);
    if (channel->limits.sendChunkSize < static_cast<UA_UInt32>(size)) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    if (!ua::allocate_bytes(out, size)) return UA_STATUSCODE_BADOUTOFMEMORY;
    ua::ByteWriter w(out->data);
    ua::write_chunk_headers(&w, channel, channel->tokenId, UA_MESSAGETYPE_MSG, UA_CHUNKTYPE_ABORT, size, requestId);
    w.u32(error);
    w.string(text);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_SecureChannel_processChunk(UA_SecureChannel* channel, const UA_ByteString* chunk,
                                            UA_SecureMessage* message, UA_Boolean* complete) {
    if (channel == nullptr || message == nullptr || complete == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *complete = UA_FALSE;
    UA_SecureMessage_init(message);
    const UA_StatusCode status = ua::process(channel, chunk, message, complete);
    if (status != UA_STATUSCODE_GOOD) {
        ua::clear_partial(channel);
        UA_SecureMessage_deleteMembers(message);
    }
    return status;
}

}  // extern "C"
