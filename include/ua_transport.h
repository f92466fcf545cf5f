/* The OPC UA binary transport, for both ends of a connection: the connection
 * protocol over TCP (Hello, Acknowledge, Error and the limits they
 * negotiate), secure conversation (OPN, MSG and CLO chunks, chunking and
 * reassembly within the negotiated limits, abort chunks; signed and
 * encrypted chunks once a channel's owner has given it a security policy)
 * and service messages (the node id of a record's binary encoding followed
 * by the record). Nothing here touches a socket: a client or a
 * server reads chunks from its connection, hands them over and sends the
 * bytes it gets back. Every function returns a status code of the protocol
 * (UA_STATUSCODE_GOOD or the Bad code the peer would be told in an Error
 * message); what it allocates is released on failure. */
#ifndef UA_TRANSPORT_H
#define UA_TRANSPORT_H

#include "ua_namespace_0.h"
#include "ua_statuscodes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UA_TCP_PROTOCOL_VERSION 0u
#define UA_TCP_DEFAULT_PORT 4840
/* The smallest send and receive buffer a peer may announce. */
#define UA_TCP_MIN_BUFFER_SIZE 8192u
/* The longest endpoint URL of a Hello and reason of an Error. */
#define UA_TCP_MAX_URL_LENGTH 4096
#define UA_TCP_MAX_REASON_LENGTH 4096
/* Message type, chunk type and size. */
#define UA_TCP_HEADER_SIZE 8
/* The header of a secure chunk adds the secure channel id; the sequence
 * header (sequence number, request id) follows the security header. */
#define UA_SECURE_HEADER_SIZE 12
#define UA_SEQUENCE_HEADER_SIZE 8
#define UA_SECURITY_POLICY_NONE_URI "http://opcfoundation.org/UA/SecurityPolicy#None"

/* Message types: their three ASCII letters read as a little-endian number. */
typedef enum UA_MessageType_enum {
    UA_MESSAGETYPE_HEL = 0x4C4548,
    UA_MESSAGETYPE_ACK = 0x4B4341,
    UA_MESSAGETYPE_ERR = 0x525245,
    UA_MESSAGETYPE_RHE = 0x454852,
    UA_MESSAGETYPE_MSG = 0x47534D,
    UA_MESSAGETYPE_OPN = 0x4E504F,
    UA_MESSAGETYPE_CLO = 0x4F4C43
} UA_MessageType_enum;

typedef enum UA_ChunkType_enum {
    UA_CHUNKTYPE_FINAL = 'F',
    UA_CHUNKTYPE_INTERMEDIATE = 'C',
    UA_CHUNKTYPE_ABORT = 'A'
} UA_ChunkType_enum;

/* ---- Connection protocol ---- */

typedef struct UA_TcpMessageHeader {
    UA_UInt32 messageType; /* UA_MESSAGETYPE_ */
    UA_Byte chunkType;     /* UA_CHUNKTYPE_ */
    UA_UInt32 messageSize; /* of the whole chunk, header included */
} UA_TcpMessageHeader;

/* Reads the header at the start of the `length` bytes at `data` (at least
 * UA_TCP_HEADER_SIZE) and checks it before the rest of the chunk is read: a
 * known message type with a chunk type it allows (HEL, ACK, ERR and RHE are
 * final; OPN and CLO final; MSG also intermediate or abort) and a size from
 * the smallest such chunk up to maxChunkSize. Bad codes:
 * BADTCPMESSAGETYPEINVALID, BADTCPMESSAGETOOLARGE, BADDECODINGERROR (shorter
 * than its headers). */
UA_EXPORT UA_StatusCode UA_TcpMessageHeader_decode(const UA_Byte* data, UA_Int32 length, UA_UInt32 maxChunkSize,
                                                   UA_TcpMessageHeader* header);

/* The limits one side announces in its Hello or Acknowledge. A maximum
 * message size or chunk count of 0 means no limit. */
typedef struct UA_ConnectionConfig {
    UA_UInt32 protocolVersion;
    UA_UInt32 receiveBufferSize; /* the largest chunk this side accepts */
    UA_UInt32 sendBufferSize;    /* the largest chunk this side sends */
    UA_UInt32 maxMessageSize;    /* the largest message body this side accepts */
    UA_UInt32 maxChunkCount;     /* the most chunks of one message this side accepts */
} UA_ConnectionConfig;

typedef struct UA_TcpHelloMessage {
    UA_ConnectionConfig config;
    UA_String endpointUrl;
} UA_TcpHelloMessage;

typedef struct UA_TcpErrorMessage {
    UA_StatusCode error;
    UA_String reason;
} UA_TcpErrorMessage;

/* Whole chunks, header included. The encoders allocate `chunk`; the
 * decoders take one whole chunk of their type and check its size field. */
UA_EXPORT UA_StatusCode UA_TcpHelloMessage_encodeChunk(const UA_TcpHelloMessage* hello, UA_ByteString* chunk);
UA_EXPORT UA_StatusCode UA_TcpHelloMessage_decodeChunk(const UA_ByteString* chunk, UA_TcpHelloMessage* hello);
UA_EXPORT UA_Int32 UA_TcpHelloMessage_deleteMembers(UA_TcpHelloMessage* hello);
UA_EXPORT UA_StatusCode UA_TcpAcknowledgeMessage_encodeChunk(const UA_ConnectionConfig* ack, UA_ByteString* chunk);
UA_EXPORT UA_StatusCode UA_TcpAcknowledgeMessage_decodeChunk(const UA_ByteString* chunk, UA_ConnectionConfig* ack);
UA_EXPORT UA_StatusCode UA_TcpErrorMessage_encodeChunk(const UA_TcpErrorMessage* error, UA_ByteString* chunk);
UA_EXPORT UA_StatusCode UA_TcpErrorMessage_decodeChunk(const UA_ByteString* chunk, UA_TcpErrorMessage* error);
UA_EXPORT UA_Int32 UA_TcpErrorMessage_deleteMembers(UA_TcpErrorMessage* error);

/* The limits in force on one side of an open connection. */
typedef struct UA_ConnectionLimits {
    UA_UInt32 receiveChunkSize;      /* chunks larger than this are refused */
    UA_UInt32 sendChunkSize;         /* chunks sent are at most this large */
    UA_UInt32 receiveMaxMessageSize; /* of a reassembled body; 0: no limit */
    UA_UInt32 receiveMaxChunkCount;  /* 0: no limit */
    UA_UInt32 sendMaxMessageSize;    /* of all chunks of a message sent; 0: no limit */
    UA_UInt32 sendMaxChunkCount;     /* 0: no limit */
} UA_ConnectionLimits;

/* The client's limits once the server's Acknowledge arrived: it receives
 * chunks up to its own receive buffer and sends chunks no larger than either
 * side allows. BADCONNECTIONREJECTED for an Acknowledge whose buffers are
 * below UA_TCP_MIN_BUFFER_SIZE. */
UA_EXPORT UA_StatusCode UA_ConnectionLimits_fromAcknowledge(const UA_ConnectionConfig* local,
                                                            const UA_ConnectionConfig* ack,
                                                            UA_ConnectionLimits* limits);
/* The server's side: the Acknowledge that answers `hello` (buffers no larger
 * than the client's) and the server's limits. BADCONNECTIONREJECTED for a
 * Hello whose buffers are below UA_TCP_MIN_BUFFER_SIZE. */
UA_EXPORT UA_StatusCode UA_ConnectionLimits_fromHello(const UA_ConnectionConfig* local,
                                                      const UA_ConnectionConfig* hello, UA_ConnectionConfig* ack,
                                                      UA_ConnectionLimits* limits);

/* Splits "opc.tcp://host:port/path" (the scheme without regard to case, the
 * port 4840 when left out, an IPv6 host in brackets) into its parts, which
 * are allocated here; the path keeps its leading '/' and may be empty.
 * BADTCPENDPOINTURLINVALID for anything else. */
UA_EXPORT UA_StatusCode UA_EndpointUrl_split(const UA_String* url, UA_String* host, UA_UInt16* port, UA_String* path);

/* ---- Secure conversation ---- */

/* The state of one secure channel, kept by its owner: the limits, the
 * channel and token ids, the sequence numbers both ways, the message
 * being reassembled, and its security (policy, mode, certificates, nonces
 * and keys; null under the policy None), which the library's client and
 * server set up and UA_SecureChannel_deleteMembers releases. */
typedef struct UA_SecureChannel {
    UA_ConnectionLimits limits;
    UA_UInt32 channelId;             /* 0 until the channel is open */
    UA_UInt32 tokenId;               /* sent in every MSG and CLO chunk */
    UA_UInt32 previousTokenId;       /* accepted after a renewal until a chunk with tokenId arrives; 0: none */
    UA_UInt32 sendSequenceNumber;    /* of the last chunk sent; the first sent is 1 */
    UA_UInt32 receiveSequenceNumber; /* of the last chunk received */
    UA_Boolean receivedAny;          /* whether receiveSequenceNumber holds one */
    /* The message being reassembled: type 0 when none (its block may wait
     * for the next one, of partialCapacity bytes, length 0) */
    UA_UInt32 partialType;
    UA_UInt32 partialRequestId;
    UA_UInt32 partialChunkCount;
    UA_ByteString partialBody; /* length: the bytes so far */
    UA_Int32 partialCapacity;
    void* security;
} UA_SecureChannel;

/* One whole message received on a secure channel. */
typedef struct UA_SecureMessage {
    UA_UInt32 messageType; /* UA_MESSAGETYPE_OPN, _MSG or _CLO */
    UA_UInt32 channelId;
    UA_UInt32 requestId;
    UA_UInt32 chunkCount;
    UA_StatusCode abortStatus; /* not GOOD: the sender aborted the message with an abort chunk */
    UA_String abortReason;
    UA_ByteString body; /* the bodies of all chunks, headers removed */
} UA_SecureMessage;

UA_EXPORT UA_Int32 UA_SecureChannel_init(UA_SecureChannel* channel);
UA_EXPORT UA_Int32 UA_SecureChannel_deleteMembers(UA_SecureChannel* channel);
UA_EXPORT UA_Int32 UA_SecureMessage_init(UA_SecureMessage* message);
UA_EXPORT UA_Int32 UA_SecureMessage_deleteMembers(UA_SecureMessage* message);

/* Encodes `body` as a message of type OPN, MSG or CLO in as many chunks as
 * the send chunk size needs, back to back in `out` (allocated here): OPN
 * chunks with the asymmetric header of the channel's policy (None: no
 * certificates), MSG and CLO chunks with the current token id; each chunk
 * takes the next sequence number and is signed and encrypted as the
 * channel's policy and mode say. BADTCPMESSAGETOOLARGE when the message would exceed the
 * peer's message size or chunk count (nothing is then sent). */
UA_EXPORT UA_StatusCode UA_SecureChannel_encodeMessage(UA_SecureChannel* channel, UA_UInt32 messageType,
                                                       UA_UInt32 requestId, const UA_ByteString* body,
                                                       UA_ByteString* out);
/* Encodes an abort chunk that ends the MSG of requestId with `error` and
 * `reason` (at most UA_TCP_MAX_REASON_LENGTH bytes). */
UA_EXPORT UA_StatusCode UA_SecureChannel_encodeAbort(UA_SecureChannel* channel, UA_UInt32 requestId,
                                                     UA_StatusCode error, const UA_String* reason, UA_ByteString* out);

/* Takes one whole chunk of type OPN, MSG or CLO and adds it to the message
 * being reassembled. GOOD with *complete set: `message` (which must own
 * nothing) holds a finished or an aborted message; GOOD with *complete
 * clear: more chunks are to come. A bad code means the chunk broke the
 * rules and the connection has to end with an Error message of that code:
 * BADTCPMESSAGETYPEINVALID, BADTCPMESSAGETOOLARGE (beyond the chunk size,
 * the message size or the chunk count), BADSECURECHANNELIDINVALID,
 * BADSECURECHANNELTOKENUNKNOWN, BADSEQUENCENUMBERINVALID,
 * BADSECURITYPOLICYREJECTED (a policy the channel does not take),
 * BADSECURITYCHECKSFAILED (a signature, padding or receiver thumbprint
 * that does not check out, or certificates under the None policy),
 * BADCERTIFICATEINVALID, BADDECODINGERROR, BADOUTOFMEMORY. A secured
 * chunk is decrypted in place. */
UA_EXPORT UA_StatusCode UA_SecureChannel_processChunk(UA_SecureChannel* channel, const UA_ByteString* chunk,
                                                      UA_SecureMessage* message, UA_Boolean* complete);

/* ---- Service messages ---- */

/* The body of a service message: the node id of the default binary encoding
 * of `type` (a record with an encoding id in the catalogue) followed by the
 * record. Allocates `body`. BADENCODINGERROR for a type without an encoding
 * id or a record that does not encode. */
UA_EXPORT UA_StatusCode UA_ServiceMessage_encode(UA_Int32 type, const void* record, UA_ByteString* body);
/* Reads the encoding node id at *pos and gives the type index of its record;
 * *pos then stands at the record. BADDECODINGERROR for bytes that are no
 * node id, BADDATAENCODINGUNSUPPORTED for a node id that names no encoding
 * of the catalogue. */
UA_EXPORT UA_StatusCode UA_ServiceMessage_decodeType(const UA_ByteString* body, UA_Int32* pos, UA_Int32* type);

#ifdef __cplusplus
}
#endif

#endif
