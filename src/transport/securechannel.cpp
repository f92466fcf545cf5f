// Secure conversation: the chunks of OPN, MSG and CLO messages, secured as
// the channel's policy and mode say (channel_security.cpp), their sequence
// numbers, and the reassembly of received chunks within the negotiated
// limits.
#include "transport/securechannel.h"

#include "transport/bytes.h"
#include "transport/channel_security.h"
#include "transport/protocol.h"

namespace ua {
namespace {

constexpr UA_Int32 kSymmetricHeaderSize = 4;  // the token id
// A sequence number may wrap around once it is above this value; the first
// number after the wrap is below 1024.
constexpr UA_UInt32 kSequenceWrapAbove = 4294966271u;

bool is_secure_type(UA_UInt32 type) {
    return type == UA_MESSAGETYPE_OPN || type == UA_MESSAGETYPE_MSG || type == UA_MESSAGETYPE_CLO;
}

// The message header, the channel id and the security header.
UA_Int32 header_size(const UA_SecureChannel& channel, UA_UInt32 type) {
    return UA_SECURE_HEADER_SIZE +
           (type == UA_MESSAGETYPE_OPN ? asymmetric_header_size(channel) : kSymmetricHeaderSize);
}

// 4294966271 is still followed by 4294966272, but after that the next number is 1, which the check
// in sequence_follows accepts as a wrap.
UA_UInt32 next_sequence_number(UA_UInt32 last) {
    return last > kSequenceWrapAbove ? 1 : last + 1;
}

// Looser than what next_sequence_number sends: past the wrap threshold, any number below 1024 will
// do, as well as the plain successor.
bool sequence_follows(UA_UInt32 last, UA_UInt32 next) {
    return next == last + 1 || (last > kSequenceWrapAbove && next < 1024);
}

// Each call uses up a sequence number, so it must run once per chunk and in sending order. The
// size written is that of the sealed chunk, which has to be known before anything is encrypted or
// signed.
void write_chunk_headers(ByteWriter* out, UA_SecureChannel* channel, UA_UInt32 token, UA_UInt32 type,
                         UA_Byte chunk_type, UA_Int32 size, UA_UInt32 request_id) {
    out->message_header(type, chunk_type, static_cast<UA_UInt32>(size));
    out->u32(channel->channelId);
    if (type == UA_MESSAGETYPE_OPN) {
        write_asymmetric_header(out, *channel);
    } else {
        out->u32(token);
    }
    channel->sendSequenceNumber = next_sequence_number(channel->sendSequenceNumber);
    out->u32(channel->sendSequenceNumber);
    out->u32(request_id);
}

// How a body is sent: in chunks of at most per_chunk body bytes, each
// full one full_length bytes long when sealed, the last last_length.
struct ChunkPlan {
    // Bytes ahead of the sequence header; the plaintext starts at this offset.
    UA_Int32 header = 0;
    std::int64_t per_chunk = 0;
    std::int64_t chunks = 0;
    std::size_t full_length = 0;
    std::size_t last_length = 0;
    // Sealed bytes of all chunks together, 64 bits wide so that it can be compared with the limits
    // before it is narrowed.
    std::int64_t total = 0;
};

// False when the body exceeds the peer's limits.
bool plan_chunks(const UA_SecureChannel& channel, UA_UInt32 type, std::int64_t length, ChunkPlan* p) {
    const UA_ConnectionLimits& limits = channel.limits;
    p->header = header_size(channel, type);
    std::size_t max_plain = 0;
    const auto header = static_cast<std::size_t>(p->header);
    if (max_chunk_plain(channel, type, limits.sendChunkSize, header, &max_plain) != UA_STATUSCODE_GOOD) return false;
    // Every chunk repeats the sequence header inside its plaintext, so that room is lost to the
    // body. Nothing left over means no chunk could carry data, and the division below needs a
    // positive value.
    p->per_chunk = static_cast<std::int64_t>(max_plain) - UA_SEQUENCE_HEADER_SIZE;
    if (p->per_chunk <= 0) return false;
    // Rounds up, and an empty body still takes one chunk. With per_chunk 1000, a length of 2500
    // gives 3 chunks and a last one of 500; a length of 2000 gives 2, the last one full.
    p->chunks = length == 0 ? 1 : (length + p->per_chunk - 1) / p->per_chunk;
    const std::int64_t last = length - (p->chunks - 1) * p->per_chunk;
    if (sealed_length(channel, type, header, static_cast<std::size_t>(p->per_chunk) + UA_SEQUENCE_HEADER_SIZE,
                      &p->full_length) != UA_STATUSCODE_GOOD ||
        sealed_length(channel, type, header, static_cast<std::size_t>(last) + UA_SEQUENCE_HEADER_SIZE,
                      &p->last_length) != UA_STATUSCODE_GOOD)
        return false;
    p->total = (p->chunks - 1) * static_cast<std::int64_t>(p->full_length) + static_cast<std::int64_t>(p->last_length);
    const UA_UInt32 max_size = limits.sendMaxMessageSize;
    const UA_UInt32 max_chunks = limits.sendMaxChunkCount;
    // Only MSG may span several chunks. A limit of 0 means none was set, and the size limit is
    // held against the sealed total, headers included. The INT32_MAX bound lets message_size
    // narrow the total to a UA_Int32.
    return !((type != UA_MESSAGETYPE_MSG && p->chunks > 1) || (max_chunks != 0 && p->chunks > max_chunks) ||
             (max_size != 0 && p->total > max_size) || p->total > INT32_MAX);
}

// Returns the channel to the state with no message in progress, which partialType 0 stands for. It
// frees partialBody, so a body handed on must be detached first.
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
    // On failure the old block stays with the channel, and the caller's clean-up frees it. The
    // caller must have checked that the new length is within `limit`, since the block is capped
    // there.
    UA_ByteString& body = channel->partialBody;
    const std::int64_t have = body.length < 0 ? 0 : body.length;
    const std::int64_t need = have + n;
    if (need > channel->partialCapacity) {
        // The first block fits the first chunk exactly, so a message of one chunk wastes nothing.
        // Three chunks of 3000 under a limit of 10000 get blocks of 3000, 6000 and then 10000, cut
        // down from 12000. Growth is only reached with n above 0, so doubling starts from a
        // positive number.
        std::int64_t capacity = channel->partialCapacity > 0 ? channel->partialCapacity : n;
        while (capacity < need) capacity *= 2;
        if (capacity > limit) capacity = limit;
        auto* block = static_cast<UA_Byte*>(heap_alloc(static_cast<std::size_t>(capacity > 0 ? capacity : 1)));
        if (block == nullptr) return false;
        // The old bytes must be copied before their block is freed on the next line.
        if (have > 0) std::memcpy(block, body.data, static_cast<std::size_t>(have));
        heap_free(body.data);
        body.data = block;
        channel->partialCapacity = static_cast<UA_Int32>(capacity);
    }
    if (n > 0) std::memcpy(body.data + have, data, static_cast<std::size_t>(n));
    body.length = static_cast<UA_Int32>(need);
    return true;
}

// Checks the security header of a received chunk: *previous tells a chunk
// under the token a renewal replaced, which is accepted until the first
// chunk with the current one arrives.
UA_StatusCode check_security_header(UA_SecureChannel* channel, UA_UInt32 type, ByteReader* in, UA_Certificate* sender,
                                    bool* previous) {
    *previous = false;
    // An OPN carries the asymmetric header in place of a token id, so `sender` is filled only on
    // this path.
    if (type == UA_MESSAGETYPE_OPN) return read_asymmetric_header(channel, in, sender);
    const UA_UInt32 token = in->u32();
    if (!in->ok()) return UA_STATUSCODE_BADDECODINGERROR;
    if (token == channel->tokenId) return UA_STATUSCODE_GOOD;
    // A previousTokenId of 0 means there is none, so a received token of 0 must not match it.
    if (channel->previousTokenId == 0 || token != channel->previousTokenId)
        return UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN;
    *previous = true;
    return UA_STATUSCODE_GOOD;
}

// Checks and decrypts what follows the security header; then a chunk with
// the current token retires the previous one, and an OPN's sender becomes
// the channel's peer. *plain gets the plaintext's length.
UA_StatusCode open_secured(UA_SecureChannel* channel, UA_UInt32 type, bool previous, UA_Certificate* sender,
                           const UA_ByteString& chunk, UA_Int32 header, UA_Int32* plain) {
    std::size_t plain_length = 0;
    UA_StatusCode status =
        open_chunk(*channel, type, previous, *sender, chunk.data, static_cast<std::size_t>(chunk.length),
                   static_cast<std::size_t>(header), &plain_length);
    // The sender is accepted only once the chunk has opened, so a chunk that fails its checks
    // cannot change the channel's peer.
    if (status == UA_STATUSCODE_GOOD && type == UA_MESSAGETYPE_OPN) status = accept_sender(channel, sender);
    if (status != UA_STATUSCODE_GOOD) return status;
    // A chunk that opened under the current token shows that the peer has switched. Doing this
    // before open_chunk would let a damaged chunk discard keys that are still needed.
    if (type != UA_MESSAGETYPE_OPN && !previous && channel->previousTokenId != 0) {
        channel->previousTokenId = 0;
        forget_previous_keys(channel);
    }
    *plain = static_cast<UA_Int32>(plain_length);
    return UA_STATUSCODE_GOOD;
}

// Takes one chunk through the checks in a fixed order: message header, channel id, security,
// sequence number, then reassembly. Nothing after the security step may run on bytes that have not
// been opened. A good status with *complete still false means more chunks are due; on failure the
// caller drops the partial message.
UA_StatusCode process(UA_SecureChannel* channel, const UA_ByteString* chunk, UA_SecureMessage* message,
                      UA_Boolean* complete) {
    if (chunk == nullptr || chunk->data == nullptr || chunk->length < UA_TCP_HEADER_SIZE)
        return UA_STATUSCODE_BADDECODINGERROR;
    // A receiveChunkSize of 0 sets no bound.
    const UA_UInt32 limit = channel->limits.receiveChunkSize ? channel->limits.receiveChunkSize : UINT32_MAX;
    UA_TcpMessageHeader header;
    UA_StatusCode status = UA_TcpMessageHeader_decode(chunk->data, chunk->length, limit, &header);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!is_secure_type(header.messageType)) return UA_STATUSCODE_BADTCPMESSAGETYPEINVALID;
    // The buffer must hold exactly one chunk: both missing and trailing bytes are refused.
    if (header.messageSize != static_cast<UA_UInt32>(chunk->length)) return UA_STATUSCODE_BADDECODINGERROR;

    ByteReader in(*chunk);
    in.bytes(UA_TCP_HEADER_SIZE);
    const UA_UInt32 channel_id = in.u32();
    // An OPN may open the channel (id 0 on the side that has none yet);
    // everything else belongs to the channel that is open.
    if (header.messageType == UA_MESSAGETYPE_OPN ? channel->channelId != 0 && channel_id != channel->channelId
                                                 : channel->channelId == 0 || channel_id != channel->channelId)
        return UA_STATUSCODE_BADSECURECHANNELIDINVALID;
    UA_Certificate sender;
    UA_Certificate_init(&sender);
    bool previous = false;
    status = check_security_header(channel, header.messageType, &in, &sender, &previous);
    UA_Int32 plain = 0;
    // A failure is carried in `status` rather than returned at once, so that the sender
    // certificate is cleared on every path.
    if (status == UA_STATUSCODE_GOOD)
        status = open_secured(channel, header.messageType, previous, &sender, *chunk, in.pos(), &plain);
    UA_Certificate_clear(&sender);
    if (status != UA_STATUSCODE_GOOD) return status;
    in = ByteReader(chunk->data + in.pos(), plain);
    // The reader now spans the plaintext alone: sequence number, request id, then the body.
    const UA_UInt32 sequence = in.u32();
    const UA_UInt32 request_id = in.u32();
    if (!in.ok()) return UA_STATUSCODE_BADDECODINGERROR;
    // The first chunk received on a channel may start at any number; from then on each must follow
    // the last.
    if (channel->receivedAny && !sequence_follows(channel->receiveSequenceNumber, sequence))
        return UA_STATUSCODE_BADSEQUENCENUMBERINVALID;
    // While request 7 is being reassembled, a chunk for request 8 or of another message type ends
    // in an error.
    if (channel->partialType != 0 &&
        (channel->partialType != header.messageType || channel->partialRequestId != request_id))
        return UA_STATUSCODE_BADCOMMUNICATIONERROR;  // chunks of two messages interleaved
    // Recorded only after the checks above, so a rejected chunk does not move the expected number.
    channel->receiveSequenceNumber = sequence;
    channel->receivedAny = UA_TRUE;

    const UA_Int32 body_length = in.left();
    const UA_Byte* body = in.bytes(body_length);
    // An abort ends the message in progress and is itself reported as a complete message, with
    // abortStatus and abortReason set and no body. It may also arrive with no chunk before it,
    // which gives a chunkCount of 1.
    if (header.chunkType == UA_CHUNKTYPE_ABORT) {
        ByteReader abort(body, body_length);
        const UA_StatusCode error = abort.u32();
        UA_Int32 length = 0;
        const UA_Byte* reason = abort.string(UA_TCP_MAX_REASON_LENGTH, &length);
        // The top bit marks a Bad status code; an abort that carries any other code, or bytes
        // after the reason, is malformed.
        if (!abort.ok() || abort.left() != 0 || (error & 0x80000000u) == 0) return UA_STATUSCODE_BADDECODINGERROR;
        // The reason points into the chunk's buffer, which belongs to the caller, so the message
        // needs its own copy.
        if (!copy_bytes(reason, length, &message->abortReason)) return UA_STATUSCODE_BADOUTOFMEMORY;
        message->abortStatus = error;
        message->chunkCount = channel->partialChunkCount + 1;
        clear_partial(channel);
    } else {
        // Added in 64 bits, so two large lengths cannot overflow before they are compared.
        const std::int64_t size =
            static_cast<std::int64_t>(channel->partialBody.length > 0 ? channel->partialBody.length : 0) + body_length;
        const UA_UInt32 max_size = channel->limits.receiveMaxMessageSize;
        const UA_UInt32 max_chunks = channel->limits.receiveMaxChunkCount;
        // Tested before append, so an oversized message allocates nothing more. With a limit of 4
        // chunks, the fifth is refused.
        if ((max_chunks != 0 && channel->partialChunkCount + 1 > max_chunks) || (max_size != 0 && size > max_size) ||
            size > INT32_MAX)
            return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
        const std::int64_t capacity_limit = max_size != 0 ? max_size : INT32_MAX;
        if (!append(channel, body, body_length, capacity_limit)) return UA_STATUSCODE_BADOUTOFMEMORY;
        // Set even when the body is empty, since partialType and not the body tells that a message
        // is in progress.
        channel->partialType = header.messageType;
        channel->partialRequestId = request_id;
        ++channel->partialChunkCount;
        if (header.chunkType == UA_CHUNKTYPE_INTERMEDIATE) return UA_STATUSCODE_GOOD;
        // The block moves to the message without a copy. The channel's pointer must be reset
        // before clear_partial, which would otherwise free the body just handed over.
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

// Channel id 0 stands for "not open", so it is refused, and a renewal must keep the id. Renewing
// token 5 with 6 leaves 5 as previous and 6 as current, and check_security_header then takes both.
// On failure the channel is unchanged.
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
    forget_previous_keys(channel);
}

// The server goes on sending under the replaced token until the client's first chunk with the new
// one retires it in open_secured; the client uses the new token at once.
UA_UInt32 send_token(const UA_SecureChannel& channel, ChannelSide side) {
    if (side == ChannelSide::kServer && channel.previousTokenId != 0) return channel.previousTokenId;
    return channel.tokenId;
}

// Lets the channel reuse a finished body's block for the next message. On success *body is set to
// null; otherwise it is unchanged and its owner must still release it.
void keep_body(UA_SecureChannel* channel, UA_ByteString* body) {
    // Keeps large blocks from staying with an idle channel. With receiveChunkSize 0 the bound is 0
    // too, so no block is kept.
    const auto bound = static_cast<std::int64_t>(channel->limits.receiveChunkSize);
    if (channel->partialType != 0 || channel->partialBody.data != nullptr || body->data == nullptr ||
        body->length <= 0 || body->length > bound)
        return;
    // Length 0 marks the block as empty, while its old length becomes the capacity, so append
    // fills it before allocating.
    channel->partialBody = UA_ByteString{0, body->data};
    channel->partialCapacity = body->length;
    *body = UA_ByteString{-1, nullptr};
}

bool message_fits(const UA_SecureChannel& channel, UA_UInt32 type, UA_Int32 length) {
    ChunkPlan plan;
    // A null body has a negative length and counts as empty.
    return plan_chunks(channel, type, length > 0 ? length : 0, &plan);
}

UA_StatusCode message_size(const UA_SecureChannel& channel, UA_UInt32 type, UA_Int32 length, UA_Int32* total) {
    if (!is_secure_type(type)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ChunkPlan plan;
    if (!plan_chunks(channel, type, length > 0 ? length : 0, &plan)) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    *total = static_cast<UA_Int32>(plan.total);
    return UA_STATUSCODE_GOOD;
}

// `out` must have room for the total message_size gives for the same type and length. The plan is
// made again here, so the channel's limits and security must not change between the two calls.
UA_StatusCode write_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                            const UA_ByteString& body, UA_Byte* out) {
    const std::int64_t length = body.length > 0 ? body.length : 0;
    ChunkPlan plan;
    if (!plan_chunks(*channel, type, length, &plan)) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    // Chosen once, so that all chunks of a message go out under the same token and keys.
    const UA_UInt32 token = send_token(*channel, side);
    const bool previous = token != channel->tokenId;
    std::int64_t done = 0;
    std::size_t at = 0;
    for (std::int64_t i = 0; i < plan.chunks; ++i) {
        // The rest or a full chunk, whichever is smaller: 2500 bytes at 1000 per chunk go out as
        // 1000, 1000 and 500.
        const auto n = static_cast<UA_Int32>(length - done < plan.per_chunk ? length - done : plan.per_chunk);
        const bool last = i + 1 == plan.chunks;
        const std::size_t chunk_length = last ? plan.last_length : plan.full_length;
        ByteWriter w(out + at);
        write_chunk_headers(&w, channel, token, type, last ? UA_CHUNKTYPE_FINAL : UA_CHUNKTYPE_INTERMEDIATE,
                            static_cast<UA_Int32>(chunk_length), request_id);
        w.bytes(body.data + done, n);
        // Seals in place, so headers and body must already be written. The plaintext length counts
        // the sequence header as well as the n body bytes.
        const UA_StatusCode status =
            seal_chunk(*channel, type, previous, out + at, chunk_length, static_cast<std::size_t>(plan.header),
                       static_cast<std::size_t>(n) + UA_SEQUENCE_HEADER_SIZE);
        // Sequence numbers taken by the chunks so far are not given back.
        if (status != UA_STATUSCODE_GOOD) return status;
        done += n;
        at += chunk_length;
    }
    return UA_STATUSCODE_GOOD;
}

// On success the caller owns the block in *out; if writing fails, it is released here.
UA_StatusCode encode_message(UA_SecureChannel* channel, ChannelSide side, UA_UInt32 type, UA_UInt32 request_id,
                             const UA_ByteString& body, UA_ByteString* out) {
    if (!is_secure_type(type) || (body.length > 0 && body.data == nullptr)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_Int32 total = 0;
    UA_StatusCode status = message_size(*channel, type, body.length, &total);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!allocate_bytes(out, total)) return UA_STATUSCODE_BADOUTOFMEMORY;
    status = write_message(channel, side, type, request_id, body, out->data);
    if (status != UA_STATUSCODE_GOOD) release_bytes(out);
    return status;
}

}  // namespace ua

extern "C" {

UA_Int32 UA_SecureChannel_init(UA_SecureChannel* channel) {
    if (channel == nullptr) return UA_RETVAL_INVALID;
    *channel = UA_SecureChannel{};
    // Length -1 with a null pointer is the null byte string, distinct from an empty one of length
    // 0.
    channel->partialBody = UA_ByteString{-1, nullptr};
    return UA_RETVAL_OK;
}

// Frees a half-received message and the security state, but not the channel struct itself.
UA_Int32 UA_SecureChannel_deleteMembers(UA_SecureChannel* channel) {
    if (channel == nullptr) return UA_RETVAL_INVALID;
    ua::clear_partial(channel);
    ua::release_security(channel);
    return UA_RETVAL_OK;
}

UA_Int32 UA_SecureMessage_init(UA_SecureMessage* message) {
    if (message == nullptr) return UA_RETVAL_INVALID;
    *message = UA_SecureMessage{};
    message->abortReason = UA_String{-1, nullptr};
    message->body = UA_ByteString{-1, nullptr};
    return UA_RETVAL_OK;
}

// Frees the reason and the body, so a caller that wants to keep the body must detach it first.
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

// Builds the single chunk that ends a message early; process reads the same layout back, status
// first and then the reason.
UA_StatusCode UA_SecureChannel_encodeAbort(UA_SecureChannel* channel, UA_UInt32 requestId, UA_StatusCode error,
                                           const UA_String* reason, UA_ByteString* out) {
    if (channel == nullptr || out == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // A shallow copy, so cutting the length below leaves the caller's string alone and frees
    // nothing.
    UA_String text = reason ? *reason : UA_String{-1, nullptr};
    if (ua::string_length(text) > UA_TCP_MAX_REASON_LENGTH) text.length = UA_TCP_MAX_REASON_LENGTH;
    const UA_Int32 header = ua::header_size(*channel, UA_MESSAGETYPE_MSG);
    // The 8 is four bytes of status and four of the reason's length prefix. A 20-byte reason gives
    // 8 + 8 + 20 = 36 bytes of plaintext; a null reason adds nothing.
    const std::size_t plain = UA_SEQUENCE_HEADER_SIZE + 8 + static_cast<std::size_t>(ua::string_length(text));
    std::size_t size = 0;
    UA_StatusCode status =
        ua::sealed_length(*channel, UA_MESSAGETYPE_MSG, static_cast<std::size_t>(header), plain, &size);
    if (status != UA_STATUSCODE_GOOD) return status;
    // An abort cannot be split, so it has to fit one chunk of the peer's size.
    if (channel->limits.sendChunkSize < size) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    if (!ua::allocate_bytes(out, static_cast<UA_Int32>(size))) return UA_STATUSCODE_BADOUTOFMEMORY;
    ua::ByteWriter w(out->data);
    ua::write_chunk_headers(&w, channel, channel->tokenId, UA_MESSAGETYPE_MSG, UA_CHUNKTYPE_ABORT,
                            static_cast<UA_Int32>(size), requestId);
    w.u32(error);
    w.string(text);
    // `false` selects the current keys and must agree with the tokenId written in the header
    // above.
    status =
        ua::seal_chunk(*channel, UA_MESSAGETYPE_MSG, false, out->data, size, static_cast<std::size_t>(header), plain);
    if (status != UA_STATUSCODE_GOOD) ua::release_bytes(out);
    return status;
}

UA_StatusCode UA_SecureChannel_processChunk(UA_SecureChannel* channel, const UA_ByteString* chunk,
                                            UA_SecureMessage* message, UA_Boolean* complete) {
    if (channel == nullptr || message == nullptr || complete == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *complete = UA_FALSE;
    // Overwrites the message without releasing it, so blocks from an earlier message must be
    // released or detached before the call.
    UA_SecureMessage_init(message);
    const UA_StatusCode status = ua::process(channel, chunk, message, complete);
    // After any failure the chunks gathered so far are dropped and the message is emptied, so
    // reassembly cannot resume with a later chunk.
    if (status != UA_STATUSCODE_GOOD) {
        ua::clear_partial(channel);
        UA_SecureMessage_deleteMembers(message);
    }
    return status;
}

}  // extern "C"
