// The connection protocol: chunk headers, Hello, Acknowledge and Error, the
// limits they negotiate, and endpoint URLs.
#include <cctype>

#include "transport/bytes.h"

namespace ua {
namespace {

// The 5 * 4 bytes are the five 32-bit fields of write_config, which with the 8-byte header make
// 28.
constexpr UA_Int32 kHelloFixedSize = UA_TCP_HEADER_SIZE + 5 * 4;  // before the URL's length
constexpr UA_Int32 kAckSize = UA_TCP_HEADER_SIZE + 5 * 4;
constexpr UA_Int32 kErrorFixedSize = UA_TCP_HEADER_SIZE + 4;  // before the reason's length
// The fewest bytes of a secure chunk: its header, the smallest security
// header (a token id) and the sequence header.
constexpr UA_Int32 kSecureMinSize = UA_SECURE_HEADER_SIZE + 4 + UA_SEQUENCE_HEADER_SIZE;

// Also serves as the list of known message types: UA_TcpMessageHeader_decode takes the -1 as an
// invalid type. Since it refuses anything shorter than these sizes, the decoders can read the
// fixed fields without checking each one.
UA_Int32 smallest_chunk(UA_UInt32 type) {
    switch (type) {
        case UA_MESSAGETYPE_HEL:
            // The 4 is the length field of the URL, which is there even when the URL is empty.
            return kHelloFixedSize + 4;
        case UA_MESSAGETYPE_ACK:
            return kAckSize;
        case UA_MESSAGETYPE_ERR:
            return kErrorFixedSize + 4;
        case UA_MESSAGETYPE_RHE:
            // The length fields of the two strings in a ReverseHello.
            return UA_TCP_HEADER_SIZE + 8;
        case UA_MESSAGETYPE_OPN:
            // The 12 bytes are the length fields of the three strings in the asymmetric security
            // header: policy URI, sender certificate and receiver certificate thumbprint.
            return UA_SECURE_HEADER_SIZE + 12 + UA_SEQUENCE_HEADER_SIZE;
        case UA_MESSAGETYPE_MSG:
        case UA_MESSAGETYPE_CLO:
            return kSecureMinSize;
        default:
            return -1;
    }
}

// Reads the header of a whole chunk of `type` and checks that the chunk is
// exactly as long as it says.
UA_StatusCode open_chunk(const UA_ByteString* chunk, UA_UInt32 type, ByteReader* in) {
    if (chunk == nullptr || chunk->data == nullptr || chunk->length < UA_TCP_HEADER_SIZE)
        return UA_STATUSCODE_BADDECODINGERROR;
    UA_TcpMessageHeader header;
    // The chunk is already in memory, so no negotiated limit applies and UINT32_MAX switches that
    // test off. The minimum size of the type is still enforced.
    const UA_StatusCode status = UA_TcpMessageHeader_decode(chunk->data, chunk->length, UINT32_MAX, &header);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (header.messageType != type) return UA_STATUSCODE_BADTCPMESSAGETYPEINVALID;
    // Refuses both a chunk cut short and one with bytes after its end. The cast is harmless
    // because the length was found to be at least the header's.
    if (header.messageSize != static_cast<UA_UInt32>(chunk->length)) return UA_STATUSCODE_BADDECODINGERROR;
    *in = ByteReader(*chunk);
    // Steps over the header decoded above, so the caller's reader starts at the first field of the
    // body.
    in->bytes(UA_TCP_HEADER_SIZE);
    return UA_STATUSCODE_GOOD;
}

// Allocates the block of a chunk of exactly `size` bytes. It goes to the caller, who has to
// release it.
UA_StatusCode new_chunk(UA_ByteString* chunk, UA_Int32 size) {
    if (chunk == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!allocate_bytes(chunk, size)) return UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_STATUSCODE_GOOD;
}

// The order of these calls is the order on the wire, shared by Hello and Acknowledge; read_config
// must keep the same one. Swapping the two buffer sizes in just one of them would go unnoticed
// until chunks of the wrong size were sent.
void write_config(ByteWriter* out, const UA_ConnectionConfig& c) {
    out->u32(c.protocolVersion);
    out->u32(c.receiveBufferSize);
    out->u32(c.sendBufferSize);
    out->u32(c.maxMessageSize);
    out->u32(c.maxChunkCount);
}

// Checks nothing itself: open_chunk has refused any HEL or ACK too short for these 20 bytes.
void read_config(ByteReader* in, UA_ConnectionConfig* c) {
    c->protocolVersion = in->u32();
    c->receiveBufferSize = in->u32();
    c->sendBufferSize = in->u32();
    c->maxMessageSize = in->u32();
    c->maxChunkCount = in->u32();
}

UA_UInt32 smaller(UA_UInt32 a, UA_UInt32 b) {
    return a < b ? a : b;
}

bool is_digit(UA_Byte c) {
    return c >= '0' && c <= '9';
}

}  // namespace
}  // namespace ua

extern "C" {

// Needs only the header's bytes, not the whole chunk, so a receiver can call it to learn how much
// more to read. The header's fields are filled in before they are judged, and so are set even when
// the type or the size is refused.
UA_StatusCode UA_TcpMessageHeader_decode(const UA_Byte* data, UA_Int32 length, UA_UInt32 maxChunkSize,
                                         UA_TcpMessageHeader* header) {
    if (data == nullptr || header == nullptr || length < UA_TCP_HEADER_SIZE) return UA_STATUSCODE_BADDECODINGERROR;
    ua::ByteReader in(data, UA_TCP_HEADER_SIZE);
    const UA_Byte* type = in.bytes(3);
    // The first letter goes into the lowest byte: "MSG" becomes 0x47534D. The value can then be
    // compared with the UA_MESSAGETYPE_ constants on a machine of any byte order.
    header->messageType =
        static_cast<UA_UInt32>(type[0]) | static_cast<UA_UInt32>(type[1]) << 8 | static_cast<UA_UInt32>(type[2]) << 16;
    header->chunkType = in.byte();
    header->messageSize = in.u32();
    const UA_Int32 smallest = ua::smallest_chunk(header->messageType);
    if (smallest < 0) return UA_STATUSCODE_BADTCPMESSAGETYPEINVALID;
    // Only a MSG can be split or aborted; every other type is always final.
    const bool multi = header->messageType == UA_MESSAGETYPE_MSG;
    const UA_Byte c = header->chunkType;
    if (!(c == UA_CHUNKTYPE_FINAL || (multi && (c == UA_CHUNKTYPE_INTERMEDIATE || c == UA_CHUNKTYPE_ABORT))))
        return UA_STATUSCODE_BADTCPMESSAGETYPEINVALID;
    if (header->messageSize > maxChunkSize) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    // Needed besides maxChunkSize, which may itself be above INT32_MAX, as open_chunk's is:
    // lengths of byte strings are signed 32-bit.
    if (header->messageSize > static_cast<UA_UInt32>(INT32_MAX)) return UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
    if (header->messageSize < static_cast<UA_UInt32>(smallest)) return UA_STATUSCODE_BADDECODINGERROR;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_TcpHelloMessage_encodeChunk(const UA_TcpHelloMessage* hello, UA_ByteString* chunk) {
    if (hello == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_Int32 url = ua::string_length(hello->endpointUrl);
    // Checked before the size is added up, which also keeps the sum small. A URL of 20 bytes gives
    // a chunk of 28 + 4 + 20 = 52.
    if (url > UA_TCP_MAX_URL_LENGTH) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    const UA_Int32 size = ua::kHelloFixedSize + 4 + url;
    const UA_StatusCode status = ua::new_chunk(chunk, size);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::ByteWriter out(chunk->data);
    out.message_header(UA_MESSAGETYPE_HEL, UA_CHUNKTYPE_FINAL, static_cast<UA_UInt32>(size));
    ua::write_config(&out, hello->config);
    out.string(hello->endpointUrl);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_TcpHelloMessage_decodeChunk(const UA_ByteString* chunk, UA_TcpHelloMessage* hello) {
    if (hello == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Emptied before anything can fail, so UA_TcpHelloMessage_deleteMembers may follow a failed
    // decode too.
    hello->config = UA_ConnectionConfig{};
    hello->endpointUrl = UA_String{-1, nullptr};
    ua::ByteReader in(nullptr, 0);
    const UA_StatusCode status = ua::open_chunk(chunk, UA_MESSAGETYPE_HEL, &in);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::read_config(&in, &hello->config);
    UA_Int32 length = 0;
    const UA_Byte* url = in.string(UA_TCP_MAX_URL_LENGTH, &length);
    // The fixed fields are known to be present, so only the URL can have failed the reader: its
    // length is beyond the maximum or beyond the end of the chunk.
    if (!in.ok()) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    if (in.left() != 0) return UA_STATUSCODE_BADDECODINGERROR;
    // The URL is copied out of the chunk, so the chunk may be released while the message lives on.
    if (!ua::copy_bytes(url, length, &hello->endpointUrl)) return UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_STATUSCODE_GOOD;
}

UA_Int32 UA_TcpHelloMessage_deleteMembers(UA_TcpHelloMessage* hello) {
    if (hello == nullptr) return UA_RETVAL_INVALID;
    ua::release_bytes(&hello->endpointUrl);
    return UA_RETVAL_OK;
}

UA_StatusCode UA_TcpAcknowledgeMessage_encodeChunk(const UA_ConnectionConfig* ack, UA_ByteString* chunk) {
    if (ack == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_StatusCode status = ua::new_chunk(chunk, ua::kAckSize);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::ByteWriter out(chunk->data);
    out.message_header(UA_MESSAGETYPE_ACK, UA_CHUNKTYPE_FINAL, ua::kAckSize);
    ua::write_config(&out, *ack);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_TcpAcknowledgeMessage_decodeChunk(const UA_ByteString* chunk, UA_ConnectionConfig* ack) {
    if (ack == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *ack = UA_ConnectionConfig{};
    ua::ByteReader in(nullptr, 0);
    const UA_StatusCode status = ua::open_chunk(chunk, UA_MESSAGETYPE_ACK, &in);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::read_config(&in, ack);
    // open_chunk has refused anything below kAckSize, so what fails here is a chunk with extra
    // bytes.
    return in.left() == 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADDECODINGERROR;
}

UA_StatusCode UA_TcpErrorMessage_encodeChunk(const UA_TcpErrorMessage* error, UA_ByteString* chunk) {
    if (error == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // A copy of the string's length and pointer: an overlong reason is cut, not refused, and the
    // caller's own string keeps its length.
    UA_String reason = error->reason;
    if (ua::string_length(reason) > UA_TCP_MAX_REASON_LENGTH) reason.length = UA_TCP_MAX_REASON_LENGTH;
    const UA_Int32 size = ua::kErrorFixedSize + 4 + ua::string_length(reason);
    const UA_StatusCode status = ua::new_chunk(chunk, size);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::ByteWriter out(chunk->data);
    out.message_header(UA_MESSAGETYPE_ERR, UA_CHUNKTYPE_FINAL, static_cast<UA_UInt32>(size));
    out.u32(error->error);
    out.string(reason);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_TcpErrorMessage_decodeChunk(const UA_ByteString* chunk, UA_TcpErrorMessage* error) {
    if (error == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    error->error = UA_STATUSCODE_GOOD;
    error->reason = UA_String{-1, nullptr};
    ua::ByteReader in(nullptr, 0);
    const UA_StatusCode status = ua::open_chunk(chunk, UA_MESSAGETYPE_ERR, &in);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Held back until the whole message has been accepted, so error->error stays GOOD whenever
    // decoding fails.
    const UA_StatusCode code = in.u32();
    UA_Int32 length = 0;
    const UA_Byte* reason = in.string(UA_TCP_MAX_REASON_LENGTH, &length);
    if (!in.ok() || in.left() != 0) return UA_STATUSCODE_BADDECODINGERROR;
    if (!ua::copy_bytes(reason, length, &error->reason)) return UA_STATUSCODE_BADOUTOFMEMORY;
    error->error = code;
    return UA_STATUSCODE_GOOD;
}

UA_Int32 UA_TcpErrorMessage_deleteMembers(UA_TcpErrorMessage* error) {
    if (error == nullptr) return UA_RETVAL_INVALID;
    ua::release_bytes(&error->reason);
    return UA_RETVAL_OK;
}

// The client's half of the negotiation, from its own Hello (local) and the server's answer. What
// it may send is bounded by the server's figures, what it accepts by its own.
UA_StatusCode UA_ConnectionLimits_fromAcknowledge(const UA_ConnectionConfig* local, const UA_ConnectionConfig* ack,
                                                  UA_ConnectionLimits* limits) {
    if (local == nullptr || ack == nullptr || limits == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (ack->receiveBufferSize < UA_TCP_MIN_BUFFER_SIZE || ack->sendBufferSize < UA_TCP_MIN_BUFFER_SIZE)
        return UA_STATUSCODE_BADCONNECTIONREJECTED;
    // The receive side stays at what the Hello announced: the server may
    // not send larger chunks, and the client's buffer is that large.
    limits->receiveChunkSize = local->receiveBufferSize;
    // No chunk may exceed the client's send buffer or the server's receive buffer: with 65536 here
    // and 8192 there, chunks stay within 8192.
    limits->sendChunkSize = ua::smaller(local->sendBufferSize, ack->receiveBufferSize);
    limits->receiveMaxMessageSize = local->maxMessageSize;
    limits->receiveMaxChunkCount = local->maxChunkCount;
    limits->sendMaxMessageSize = ack->maxMessageSize;
    limits->sendMaxChunkCount = ack->maxChunkCount;
    return UA_STATUSCODE_GOOD;
}

// The server's half: works out the Acknowledge and the limits together, so that what is announced
// is also what is enforced. Neither is touched when the Hello is rejected. ack must not be the
// same object as hello, whose receiveBufferSize is read after ack's has been written.
UA_StatusCode UA_ConnectionLimits_fromHello(const UA_ConnectionConfig* local, const UA_ConnectionConfig* hello,
                                            UA_ConnectionConfig* ack, UA_ConnectionLimits* limits) {
    if (local == nullptr || hello == nullptr || ack == nullptr || limits == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (hello->receiveBufferSize < UA_TCP_MIN_BUFFER_SIZE || hello->sendBufferSize < UA_TCP_MIN_BUFFER_SIZE)
        return UA_STATUSCODE_BADCONNECTIONREJECTED;
    // The server states its own version whatever the Hello names; the two are not compared here.
    ack->protocolVersion = UA_TCP_PROTOCOL_VERSION;
    // Each side's receiving is matched with the other's sending: if the server can receive 65536
    // but the client sends at most 16384, 16384 is answered.
    ack->receiveBufferSize = ua::smaller(local->receiveBufferSize, hello->sendBufferSize);
    ack->sendBufferSize = ua::smaller(local->sendBufferSize, hello->receiveBufferSize);
    ack->maxMessageSize = local->maxMessageSize;
    ack->maxChunkCount = local->maxChunkCount;
    limits->receiveChunkSize = ack->receiveBufferSize;
    limits->sendChunkSize = ack->sendBufferSize;
    limits->receiveMaxMessageSize = local->maxMessageSize;
    limits->receiveMaxChunkCount = local->maxChunkCount;
    // The message limits are not merged as the buffer sizes are: each side states what it accepts,
    // and the other keeps to it when sending.
    limits->sendMaxMessageSize = hello->maxMessageSize;
    limits->sendMaxChunkCount = hello->maxChunkCount;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_EndpointUrl_split(const UA_String* url, UA_String* host, UA_UInt16* port, UA_String* path) {
    if (url == nullptr || host == nullptr || port == nullptr || path == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    *host = UA_String{-1, nullptr};
    *path = UA_String{-1, nullptr};
    *port = 0;
    static const char scheme[] = "opc.tcp://";
    const UA_Int32 n = ua::string_length(*url);
    const UA_Byte* s = url->data;
    constexpr UA_Int32 scheme_length = sizeof scheme - 1;
    // Comes before any byte is read, so the loop below cannot run past the end of a short URL.
    if (n < scheme_length || n > UA_TCP_MAX_URL_LENGTH) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    for (UA_Int32 i = 0; i < scheme_length; ++i)
        if (std::tolower(s[i]) != scheme[i]) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    UA_Int32 i = scheme_length;
    UA_Int32 host_begin = i, host_end = i;
    if (i < n && s[i] == '[') {  // an IPv6 address
        host_begin = ++i;
        while (i < n && s[i] != ']') ++i;
        if (i == n) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
        // Leaves host_end on the closing bracket and moves i past it, where a port, a path or the
        // end must follow.
        host_end = i++;
    } else {
        while (i < n && s[i] != ':' && s[i] != '/') ++i;
        host_end = i;
    }
    if (host_end == host_begin) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    // Limits the host to printable ASCII without spaces. Refusing '@' keeps a "user@host" form
    // from being taken for a host name, and a bracket is allowed only as the enclosing pair
    // stripped above.
    for (UA_Int32 k = host_begin; k < host_end; ++k)
        if (s[k] <= ' ' || s[k] >= 0x7F || s[k] == '@' || s[k] == '[' || s[k] == ']')
            return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    UA_UInt32 number = UA_TCP_DEFAULT_PORT;
    if (i < n && s[i] == ':') {
        ++i;
        number = 0;
        // At most five digits are taken, so the number cannot pass 99999 and cannot overflow. A
        // sixth digit stays at s[i], where the test below refuses it for not being a slash.
        const UA_Int32 digits = i;
        while (i < n && ua::is_digit(s[i]) && i - digits < 5) number = number * 10 + (s[i++] - '0');
        if (i == digits || number == 0 || number > 65535 || (i < n && s[i] != '/'))
            return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    } else if (i < n && s[i] != '/') {
        // Only a bracketed host gets here, as in "[::1]x"; the scan for a plain host stops at a
        // colon, a slash or the end.
        return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    }
    // From here on i is the start of the path, or n when there is none.
    for (UA_Int32 k = i; k < n; ++k)
        if (s[k] <= ' ' || s[k] >= 0x7F) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    if (!ua::copy_bytes(s + host_begin, host_end - host_begin, host)) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (!ua::copy_bytes(s + i, n - i, path)) {
        // The host has already been copied, so it is released here to leave nothing behind from a
        // split that failed halfway.
        ua::release_bytes(host);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    *port = static_cast<UA_UInt16>(number);
    return UA_STATUSCODE_GOOD;
}

}  // extern "C"
