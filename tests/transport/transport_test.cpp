// The transport layer without sockets: the connection protocol's chunks and
// limits, endpoint URLs, secure-channel chunking and reassembly between a
// client's and a server's channel record, and service message bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "transport/securechannel.h"
#include "ua_transport.h"

namespace {

using test::bytes;
using test::hex;

// Moves the bytes out of a library-allocated string and releases it, so the caller holds a plain
// vector and owes no delete. A null string of length -1, which encode() passes on after a refusal,
// becomes an empty vector, as does length 0.
std::vector<UA_Byte> take(UA_ByteString* s) {
    std::vector<UA_Byte> out(s->data, s->data + (s->length > 0 ? s->length : 0));
    UA_ByteString_deleteMembers(s);
    return out;
}

// The result borrows the characters of `s`. It must not be handed to UA_String_deleteMembers, and
// it is valid only as long as `s` is.
UA_String text(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

std::string str(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), s.length) : std::string();
}

// Overwrites four bytes in little-endian order, the order of the integers on the wire: 8193
// (0x2001) becomes 01 20 00 00. The vector is not grown, so `at + 4` must not exceed its size.
void put_u32(std::vector<UA_Byte>* v, std::size_t at, UA_UInt32 value) {
    for (int i = 0; i < 4; ++i) (*v)[at + i] = static_cast<UA_Byte>(value >> (8 * i));
}

// ---- Connection protocol ----------------------------------------------------

TEST(ConnectionProtocol, HelloAcknowledgeAndErrorChunksByteForByte) {
    // The first five values are the version, the receive and send buffer sizes and the message
    // size and chunk count limits, encoded in this order. The chunk's size 0x2D is 45: 8 bytes of
    // header, 20 of limits, 4 of URL length and 13 of URL.
    UA_TcpHelloMessage hello{{0, 65536, 65536, 16 * 1024 * 1024, 4096}, text("opc.tcp://h:1")};
    UA_ByteString chunk;
    ASSERT_EQ(UA_TcpHelloMessage_encodeChunk(&hello, &chunk), UA_STATUSCODE_GOOD);
    std::vector<UA_Byte> hel = take(&chunk);
    EXPECT_EQ(hex(hel),
              "48 45 4C 46 2D 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 01 00 10 00 00 0D 00 00 00 " +
                  hex(bytes("6F 70 63 2E 74 63 70 3A 2F 2F 68 3A 31")));
    UA_ByteString in = test::view(hel);
    UA_TcpHelloMessage back;
    ASSERT_EQ(UA_TcpHelloMessage_decodeChunk(&in, &back), UA_STATUSCODE_GOOD);
    EXPECT_EQ(back.config.maxMessageSize, 16u * 1024 * 1024);
    EXPECT_EQ(str(back.endpointUrl), "opc.tcp://h:1");
    UA_TcpHelloMessage_deleteMembers(&back);

    // An Acknowledge is the same five numbers without a URL, hence the fixed size 0x1C = 28 = 8 +
    // 20. The two buffer sizes differ so that swapping them would show: 8192 is 00 20 00 00 and
    // 16384 is 00 40 00 00.
    UA_ConnectionConfig ack{0, 8192, 16384, 0, 0};
    ASSERT_EQ(UA_TcpAcknowledgeMessage_encodeChunk(&ack, &chunk), UA_STATUSCODE_GOOD);
    std::vector<UA_Byte> ackBytes = take(&chunk);
    EXPECT_EQ(hex(ackBytes), "41 43 4B 46 1C 00 00 00 00 00 00 00 00 20 00 00 00 40 00 00 00 00 00 00 00 00 00 00");

    // Size 0x13 = 19: 8 bytes of header, 4 of status code, 4 of reason length and the 3 letters.
    UA_TcpErrorMessage error{UA_STATUSCODE_BADTCPMESSAGETOOLARGE, text("big")};
    ASSERT_EQ(UA_TcpErrorMessage_encodeChunk(&error, &chunk), UA_STATUSCODE_GOOD);
    std::vector<UA_Byte> err = take(&chunk);
    EXPECT_EQ(hex(err), "45 52 52 46 13 00 00 00 00 00 80 80 03 00 00 00 62 69 67");
    in = test::view(err);
    UA_TcpErrorMessage errBack;
    ASSERT_EQ(UA_TcpErrorMessage_decodeChunk(&in, &errBack), UA_STATUSCODE_GOOD);
    EXPECT_EQ(errBack.error, UA_STATUSCODE_BADTCPMESSAGETOOLARGE);
    EXPECT_EQ(str(errBack.reason), "big");
    UA_TcpErrorMessage_deleteMembers(&errBack);
}

TEST(ConnectionProtocol, HeaderChecksTypeChunkTypeAndSizeBeforeTheBodyIsRead) {
    struct Case {
        const char* header;
        // The largest chunk size accepted. It is not the only upper bound: the row with size FF FF
        // FF FF is refused even though its limit is UINT32_MAX.
        UA_UInt32 limit;
        UA_StatusCode expected;
    } cases[] = {
        {"4D 53 47 46 18 00 00 00", 8192, UA_STATUSCODE_GOOD},                   // MSG F, smallest
        {"4D 53 47 43 00 20 00 00", 8192, UA_STATUSCODE_GOOD},                   // MSG C, at the limit
        {"4D 53 47 41 18 00 00 00", 8192, UA_STATUSCODE_GOOD},                   // MSG A
        {"4D 53 47 46 01 20 00 00", 8192, UA_STATUSCODE_BADTCPMESSAGETOOLARGE},  // one above the limit
        {"4D 53 47 46 FF FF FF FF", UINT32_MAX, UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"4D 53 47 46 17 00 00 00", 8192, UA_STATUSCODE_BADDECODINGERROR},          // shorter than its headers
        {"4F 50 4E 43 00 01 00 00", 8192, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},  // OPN is always final
        {"43 4C 4F 41 00 01 00 00", 8192, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},  // CLO too
        {"41 43 4B 43 1C 00 00 00", 8192, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},  // ACK too
        {"4D 53 47 58 18 00 00 00", 8192, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},  // unknown chunk type
        {"58 59 5A 46 18 00 00 00", 8192, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},  // unknown message type
        {"41 43 4B 46 1B 00 00 00", 8192, UA_STATUSCODE_BADDECODINGERROR},          // ACK one byte short
    };
    for (const Case& c : cases) {
        // Only the eight header bytes exist here, so the verdict has to come from them alone. The
        // smallest size depends on the type: 24 for a MSG (0x18 passes, 0x17 fails) and 28 for an
        // ACK (0x1B fails).
        std::vector<UA_Byte> h = bytes(c.header);
        UA_TcpMessageHeader header;
        EXPECT_EQ(UA_TcpMessageHeader_decode(h.data(), 8, c.limit, &header), c.expected) << c.header;
    }
}

TEST(ConnectionProtocol, MalformedChunksAreRefusedAndLeaveNothing) {
    // The URL has 11 bytes, so the good chunk is 8 + 20 + 4 + 11 = 43 bytes long, with the URL's
    // length field at offset 28. The cases below change copies of it at these offsets.
    UA_TcpHelloMessage hello{{0, 8192, 8192, 0, 0}, text("opc.tcp://h")};
    UA_ByteString chunk;
    ASSERT_EQ(UA_TcpHelloMessage_encodeChunk(&hello, &chunk), UA_STATUSCODE_GOOD);
    const std::vector<UA_Byte> good = take(&chunk);

    struct Case {
        const char* what;
        std::vector<UA_Byte> bytes;
        UA_StatusCode expected;
    };
    std::vector<Case> cases;
    std::vector<UA_Byte> b = good;
    // The header now promises 44 bytes while 43 are there.
    put_u32(&b, 4, static_cast<UA_UInt32>(good.size() + 1));
    cases.push_back({"size field beyond the chunk", b, UA_STATUSCODE_BADDECODINGERROR});
    b = good;
    b.push_back(0);
    // The size field is corrected to match the longer chunk, so the only thing wrong is that the
    // URL ends one byte before the chunk does.
    put_u32(&b, 4, static_cast<UA_UInt32>(b.size()));
    cases.push_back({"a byte after the URL", b, UA_STATUSCODE_BADDECODINGERROR});
    b = good;
    // The URL claims 100 bytes and 11 are left. This is reported as an invalid URL, not as a
    // decoding error, unlike the overlong reason of an error message at the end of this test.
    put_u32(&b, 28, 100);
    cases.push_back({"URL longer than the chunk", b, UA_STATUSCODE_BADTCPENDPOINTURLINVALID});
    // A hand-written chunk up to and including the URL length 01 10 00 00 = 4097. The URL's bytes
    // are then appended and the size field filled in, so the lengths agree with each other and
    // only the URL's own limit is exceeded.
    b = bytes("48 45 4C 46 00 00 00 00 00 00 00 00 00 20 00 00 00 20 00 00 00 00 00 00 00 00 00 00 01 10 00 00");
    b.resize(b.size() + 4097, 'a');
    put_u32(&b, 4, static_cast<UA_UInt32>(b.size()));
    cases.push_back({"URL of 4097 bytes", b, UA_STATUSCODE_BADTCPENDPOINTURLINVALID});
    b = good;
    // The size of 43 is still enough for an ACK, so the type is what gets the chunk refused.
    b[0] = 'A', b[1] = 'C', b[2] = 'K';
    cases.push_back({"another message type", b, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID});

    for (Case& c : cases) {
        test::HeapWatch heap;
        UA_ByteString in = test::view(c.bytes);
        // Left uninitialised on purpose of the checks below: the decoder has to set the URL
        // pointer to null itself when it fails. Since nothing is left allocated, the refused
        // message needs no deleteMembers.
        UA_TcpHelloMessage decoded;
        EXPECT_EQ(UA_TcpHelloMessage_decodeChunk(&in, &decoded), c.expected) << c.what;
        EXPECT_EQ(decoded.endpointUrl.data, nullptr) << c.what;
        EXPECT_EQ(heap.live(), 0) << c.what;
    }
    // The size field 0x10 = 16 matches the chunk, but the reason claims 5 bytes and none follow.
    std::vector<UA_Byte> err = bytes("45 52 52 46 10 00 00 00 00 00 80 80 05 00 00 00");
    UA_ByteString in = test::view(err);
    UA_TcpErrorMessage error;
    EXPECT_EQ(UA_TcpErrorMessage_decodeChunk(&in, &error), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(error.reason.data, nullptr);
}

// Each direction gets the smaller of what one side sends and the other receives: client to server
// min(65536, 32768) = 32768, server to client min(8192, 16384) = 8192. Message and chunk count
// limits are not combined; each side obeys the ones the other announced for receiving.
TEST(ConnectionProtocol, LimitsNegotiatedFromBothSides) {
    const UA_ConnectionConfig client{0, 16384, 65536, 1000000, 10};
    const UA_ConnectionConfig server{0, 32768, 8192, 500000, 20};
    UA_ConnectionConfig ack;
    UA_ConnectionLimits serverLimits, clientLimits;
    ASSERT_EQ(UA_ConnectionLimits_fromHello(&server, &client, &ack, &serverLimits), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ack.receiveBufferSize, 32768u);  // no more than the client sends
    EXPECT_EQ(ack.sendBufferSize, 8192u);      // no more than the client receives
    // What the server may send is bounded by the client's 1000000 bytes and 10 chunks, and what it
    // accepts by its own 500000 bytes.
    EXPECT_EQ(serverLimits.sendMaxMessageSize, 1000000u);
    EXPECT_EQ(serverLimits.sendMaxChunkCount, 10u);
    EXPECT_EQ(serverLimits.receiveMaxMessageSize, 500000u);
    // The acknowledge of the previous call is used as the client would receive it, so it also has
    // to carry the server's limits of 500000 and 20.
    ASSERT_EQ(UA_ConnectionLimits_fromAcknowledge(&client, &ack, &clientLimits), UA_STATUSCODE_GOOD);
    // The client keeps its own receive buffer size of 16384 here, although the acknowledge says
    // that the server will send no more than 8192 at a time.
    EXPECT_EQ(clientLimits.receiveChunkSize, 16384u);
    EXPECT_EQ(clientLimits.sendChunkSize, 32768u);
    EXPECT_EQ(clientLimits.sendMaxMessageSize, 500000u);
    EXPECT_EQ(clientLimits.sendMaxChunkCount, 20u);
    EXPECT_EQ(clientLimits.receiveMaxChunkCount, 10u);

    // A receive buffer of 4096 is too small on either path: first it stands for a client's Hello,
    // then for a server's Acknowledge. 8192, the server's send size above, is still accepted.
    const UA_ConnectionConfig tiny{0, 4096, 8192, 0, 0};
    EXPECT_EQ(UA_ConnectionLimits_fromHello(&server, &tiny, &ack, &serverLimits), UA_STATUSCODE_BADCONNECTIONREJECTED);
    EXPECT_EQ(UA_ConnectionLimits_fromAcknowledge(&client, &tiny, &clientLimits), UA_STATUSCODE_BADCONNECTIONREJECTED);
}

TEST(EndpointUrl, SplitIntoHostPortAndPath) {
    // The accepted rows show the rules: the scheme is matched without regard to case, the brackets
    // of an IPv6 host are dropped, a missing port means 4840, and the path keeps its leading
    // slash. Ports run from 1 to 65535, and a colon with no digits after it is an error, not the
    // default port.
    struct Case {
        const char* url;
        UA_StatusCode expected;
        const char* host;
        UA_UInt16 port;
        const char* path;
    } cases[] = {
        {"opc.tcp://127.0.0.1:4841", UA_STATUSCODE_GOOD, "127.0.0.1", 4841, ""},
        {"OPC.TCP://localhost:48010/UA/Server", UA_STATUSCODE_GOOD, "localhost", 48010, "/UA/Server"},
        {"opc.tcp://[::1]:65535/x", UA_STATUSCODE_GOOD, "::1", 65535, "/x"},
        {"opc.tcp://host", UA_STATUSCODE_GOOD, "host", 4840, ""},
        {"opc.tcp://host/path", UA_STATUSCODE_GOOD, "host", 4840, "/path"},
        {"http://host:80", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://:4840", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:0", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:65536", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:123456", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:12x", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://[::1", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://ho st:1", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://user@host:1", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:1/a b", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp:/", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
    };
    for (const Case& c : cases) {
        // `host` and `path` start uninitialised and are read and released after a refusal too, so
        // the split has to set both whatever it returns. `url` only borrows the literal and is not
        // released.
        UA_String url = text(c.url), host, path;
        UA_UInt16 port = 0;
        EXPECT_EQ(UA_EndpointUrl_split(&url, &host, &port, &path), c.expected) << c.url;
        EXPECT_EQ(str(host), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(str(path), c.path) << c.url;
        UA_String_deleteMembers(&host);
        UA_String_deleteMembers(&path);
    }
}

// ---- Secure conversation ------------------------------------------------------

// A client's and a server's channel after the handshake.
struct Channels {
    UA_SecureChannel client, server;
    // A limit of 0 means unlimited. The default of 8192 bytes is the chunk size that the tests
    // below count with: 8168 body bytes per MSG chunk.
    explicit Channels(UA_UInt32 chunkSize = 8192, UA_UInt32 maxMessage = 0, UA_UInt32 maxChunks = 0) {
        UA_SecureChannel_init(&client);
        UA_SecureChannel_init(&server);
        const UA_ConnectionLimits limits{chunkSize, chunkSize, maxMessage, maxChunks, maxMessage, maxChunks};
        client.limits = server.limits = limits;
        // The ids are set by hand in place of an OPN exchange. They have to agree on both sides,
        // or the receiver refuses the chunks.
        client.channelId = server.channelId = 7;
        client.tokenId = server.tokenId = 3;
    }
    ~Channels() {
        UA_SecureChannel_deleteMembers(&client);
        UA_SecureChannel_deleteMembers(&server);
    }
};

// The chunks of one encoded message, split at their size fields.
std::vector<std::vector<UA_Byte>> split(const std::vector<UA_Byte>& stream) {
    std::vector<std::vector<UA_Byte>> chunks;
    for (std::size_t at = 0; at + 8 <= stream.size();) {
        // The size counts the whole chunk including its header and is taken as it stands. Use this
        // only on encoder output: a size of 0 would loop forever, and one past the end would copy
        // out of bounds. A body of 10000 bytes gives chunks of 8192 and 1856.
        const UA_UInt32 size = stream[at + 4] | stream[at + 5] << 8 | stream[at + 6] << 16 | stream[at + 7] << 24;
        chunks.emplace_back(stream.begin() + at, stream.begin() + at + size);
        at += size;
    }
    return chunks;
}

std::vector<UA_Byte> encode(UA_SecureChannel* from, UA_UInt32 type, UA_UInt32 requestId, std::vector<UA_Byte> body,
                            UA_StatusCode* status = nullptr) {
    // `body` is taken by value so that the view has a modifiable buffer that lives until the call
    // returns. `out` starts as a null string, so a refused message comes back as an empty vector.
    // On success the channel's send sequence number has moved on by the number of chunks.
    UA_ByteString in = test::view(body), out{-1, nullptr};
    const UA_StatusCode s = UA_SecureChannel_encodeMessage(from, type, requestId, &in, &out);
    if (status) *status = s;
    return take(&out);
}

// Feeds chunks to a channel; the status of the last, whether it completed a
// message, and the message (released by the caller).
UA_StatusCode feed(UA_SecureChannel* to, const std::vector<std::vector<UA_Byte>>& chunks, UA_SecureMessage* message,
                   bool* complete, std::size_t* accepted = nullptr) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    // Initialised before the loop because each round first releases the message. That release also
    // keeps a message completed by an earlier chunk from leaking when more chunks follow.
    UA_SecureMessage_init(message);
    *complete = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // A copy, since the view needs a modifiable buffer and callers may feed the same chunks
        // again.
        std::vector<UA_Byte> c = chunks[i];
        UA_ByteString chunk = test::view(c);
        UA_Boolean done = UA_FALSE;
        UA_SecureMessage_deleteMembers(message);
        status = UA_SecureChannel_processChunk(to, &chunk, message, &done);
        *complete = done;
        // Set before the status is looked at, so after a failure this is the index of the refused
        // chunk, and after success that of the last one.
        if (accepted) *accepted = i;
        if (status != UA_STATUSCODE_GOOD) break;
    }
    return status;
}

TEST(SecureChannel, MessagesOfEverySizeAreChunkedAndReassembled) {
    // 8192-byte chunks hold 8192 - 24 body bytes of a MSG.
    const UA_Int32 perChunk = 8192 - 24;
    // The sizes sit on the chunk boundaries. An empty body still needs one chunk, 8168 bytes fill
    // one exactly with no empty chunk after it, 8169 need two, and 3 * 8168 + 4084 = 28588 need
    // four.
    for (UA_Int32 size : {0, 1, perChunk, perChunk + 1, 3 * perChunk + perChunk / 2}) {
        Channels ch;
        std::vector<UA_Byte> body(static_cast<std::size_t>(size));
        // The pattern repeats after 256 bytes, and 8168 is not a multiple of 256, so full chunks
        // put together in the wrong order would not compare equal.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<UA_Byte>(i * 7);
        const std::vector<UA_Byte> stream = encode(&ch.client, UA_MESSAGETYPE_MSG, 42, body);
        const auto chunks = split(stream);
        const std::size_t expected = size == 0 ? 1 : static_cast<std::size_t>((size + perChunk - 1) / perChunk);
        ASSERT_EQ(chunks.size(), expected) << size;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_LE(chunks[i].size(), 8192u);
            // Only the last chunk is marked final; those before it are marked as continued.
            EXPECT_EQ(chunks[i][3], i + 1 == chunks.size() ? 'F' : 'C');
            EXPECT_EQ(chunks[i][16], i + 1) << "sequence numbers count up from 1";
        }
        UA_SecureMessage m;
        bool complete = false;
        ASSERT_EQ(feed(&ch.server, chunks, &m, &complete), UA_STATUSCODE_GOOD) << size;
        ASSERT_TRUE(complete);
        EXPECT_EQ(m.requestId, 42u);
        EXPECT_EQ(m.messageType, static_cast<UA_UInt32>(UA_MESSAGETYPE_MSG));
        EXPECT_EQ(m.chunkCount, expected);
        EXPECT_EQ(m.abortStatus, UA_STATUSCODE_GOOD);
        // An empty body may arrive with a length of 0 or below, so the length is clamped before
        // the pointer arithmetic.
        EXPECT_EQ(std::vector<UA_Byte>(m.body.data, m.body.data + (m.body.length > 0 ? m.body.length : 0)), body);
        UA_SecureMessage_deleteMembers(&m);
    }
}

TEST(SecureChannel, OpenChunksCarryTheNonePolicyAndNoCertificates) {
    Channels ch;
    // The channel id field of the OPN chunk, bytes 8 to 11, is therefore zero in the expected
    // bytes.
    ch.client.channelId = 0;  // not yet open
    ch.server.channelId = 0;
    const std::vector<UA_Byte> stream = encode(&ch.client, UA_MESSAGETYPE_OPN, 1, bytes("01 02"));
    // Size 0x51 = 81: 8 bytes of header, 4 of channel id, 4 + 47 of policy URI, two null strings
    // of 4 bytes each (length -1), 4 of sequence number, 4 of request id and the 2 body bytes. The
    // URI starts at offset 16 and the first null string, the sender's certificate, at 16 + 47.
    EXPECT_EQ(hex(stream), "4F 50 4E 46 51 00 00 00 00 00 00 00 2F 00 00 00 " +
                               hex(reinterpret_cast<const UA_Byte*>(UA_SECURITY_POLICY_NONE_URI), 47) +
                               " FF FF FF FF FF FF FF FF 01 00 00 00 01 00 00 00 01 02");
    UA_SecureMessage m;
    bool complete = false;
    EXPECT_EQ(feed(&ch.server, {stream}, &m, &complete), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(complete);
    UA_SecureMessage_deleteMembers(&m);

    // Another policy, a certificate, and a message too large for one chunk.
    std::vector<UA_Byte> other = stream;
    // Changes one character inside the URI and keeps its length. The chunk also repeats sequence
    // number 1, but the policy is what gets reported.
    other[16 + 40] = 'X';
    EXPECT_EQ(feed(&ch.server, {other}, &m, &complete), UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
    std::vector<UA_Byte> certificate = stream;
    put_u32(&certificate, 16 + 47, 0);  // an empty certificate is no certificate
    // The same stream with sequence number 1 is delivered again. Without this reset the server
    // would expect the number after the last one it received.
    ch.server.receivedAny = UA_FALSE;
    EXPECT_EQ(feed(&ch.server, {certificate}, &m, &complete), UA_STATUSCODE_GOOD);
    UA_SecureMessage_deleteMembers(&m);
    certificate = stream;
    put_u32(&certificate, 16 + 47, 2);
    // The two certificate bytes go right behind their length field, at 16 + 47 + 4, and the
    // chunk's size field is then raised to match. The certificate itself is thus the only reason
    // for the refusal.
    certificate.insert(certificate.begin() + 16 + 51, {0xAA, 0xBB});
    put_u32(&certificate, 4, static_cast<UA_UInt32>(certificate.size()));
    ch.server.receivedAny = UA_FALSE;
    EXPECT_EQ(feed(&ch.server, {certificate}, &m, &complete), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    UA_StatusCode status;
    // 8192 body bytes plus the headers exceed one chunk, and an OPN message is not split over
    // several.
    encode(&ch.client, UA_MESSAGETYPE_OPN, 2, std::vector<UA_Byte>(8192), &status);
    EXPECT_EQ(status, UA_STATUSCODE_BADTCPMESSAGETOOLARGE);
}

TEST(SecureChannel, ChunksThatBreakTheRulesEndTheMessage) {
    struct Case {
        const char* what;
        std::size_t offset;  // of a UInt32 field in the first chunk, or of the chunk type
        UA_UInt32 value;
        UA_StatusCode expected;
    } cases[] = {
        {"another secure channel", 8, 8, UA_STATUSCODE_BADSECURECHANNELIDINVALID},
        {"an unknown token", 12, 9, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN},
        {"a sequence number skipped", 16, 2, UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
        {"a size beyond the chunk", 4, 8193, UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"a size other than the chunk's", 4, 100, UA_STATUSCODE_BADDECODINGERROR},
    };
    for (const Case& c : cases) {
        Channels ch;
        // A channel that has received nothing yet accepts the first number it sees. With this flag
        // set and the last number 0, the chunk must carry 1, and so the altered value 2 counts as
        // a skip.
        ch.server.receivedAny = UA_TRUE;  // the last sequence number received was 0
        auto chunks = split(encode(&ch.client, UA_MESSAGETYPE_MSG, 5, std::vector<UA_Byte>(10000)));
        ASSERT_EQ(chunks.size(), 2u);
        // The encoder wrote channel 7, token 3, sequence number 1 and size 8192 here; each case
        // spoils one of them. As feed() stops at the first error, the second chunk is not
        // delivered.
        put_u32(&chunks[0], c.offset, c.value);
        test::HeapWatch heap;
        UA_SecureMessage m;
        bool complete = false;
        EXPECT_EQ(feed(&ch.server, chunks, &m, &complete), c.expected) << c.what;
        EXPECT_FALSE(complete);
        // `m` is not released before this check: a refused chunk must leave nothing allocated,
        // neither in the message nor in the channel.
        EXPECT_EQ(heap.live(), 0) << c.what;
    }
}

TEST(SecureChannel, ReceiveLimitsAreCheckedBeforeTheMessageGrows) {
    struct Case {
        UA_UInt32 maxMessage, maxChunks;
        std::size_t body;
        UA_StatusCode expected;
        // Index of the last chunk fed, which for the accepted rows is simply the final one. 20001
        // bytes arrive as 8168 + 8168 + 3665 and pass the limit at index 2; 9001 arrive as 8168 +
        // 833 and pass 9000 at index 1.
        std::size_t failingChunk;
    } cases[] = {
        {0, 2, 2 * 8168, UA_STATUSCODE_GOOD, 1},
        {0, 2, 2 * 8168 + 1, UA_STATUSCODE_BADTCPMESSAGETOOLARGE, 2},
        {20000, 0, 20000, UA_STATUSCODE_GOOD, 2},
        {20000, 0, 20001, UA_STATUSCODE_BADTCPMESSAGETOOLARGE, 2},
        {9000, 0, 9001, UA_STATUSCODE_BADTCPMESSAGETOOLARGE, 1},
    };
    for (const Case& c : cases) {
        Channels ch;
        ch.client.limits.sendMaxChunkCount = ch.client.limits.sendMaxMessageSize = 0;
        // The receive limit counts body bytes only: 20000 bytes pass a limit of 20000 although
        // three chunks of headers came with them. The send limit tested below counts the headers
        // too.
        ch.server.limits.receiveMaxMessageSize = c.maxMessage;
        ch.server.limits.receiveMaxChunkCount = c.maxChunks;
        const auto chunks = split(encode(&ch.client, UA_MESSAGETYPE_MSG, 1, std::vector<UA_Byte>(c.body)));
        // Started after the encoding, so that the sender's buffers do not count towards the bound
        // on requested bytes.
        test::HeapWatch heap;
        UA_SecureMessage m;
        bool complete = false;
        std::size_t last = 0;
        EXPECT_EQ(feed(&ch.server, chunks, &m, &complete, &last), c.expected) << c.body;
        EXPECT_EQ(last, c.failingChunk) << c.body;
        // The reassembly grows by doubling up to the limit: never more
        // than three times the limit in all.
        if (c.maxMessage) {
            EXPECT_LE(heap.bytes_requested(), 3u * c.maxMessage) << c.body;
        }
        UA_SecureMessage_deleteMembers(&m);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(SecureChannel, SendLimitsRefuseTheMessageBeforeAnythingIsSent) {
    struct Case {
        UA_UInt32 maxMessage, maxChunks;
        std::size_t body;
        UA_StatusCode expected;
    } cases[] = {
        {0, 2, 2 * 8168, UA_STATUSCODE_GOOD},
        {0, 2, 2 * 8168 + 1, UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {1024, 0, 1000, UA_STATUSCODE_GOOD},  // 1000 bytes and 24 of headers
        {1024, 0, 1001, UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
    };
    for (const Case& c : cases) {
        Channels ch;
        ch.client.limits.sendMaxMessageSize = c.maxMessage;
        ch.client.limits.sendMaxChunkCount = c.maxChunks;
        UA_StatusCode status;
        const std::vector<UA_Byte> out =
            encode(&ch.client, UA_MESSAGETYPE_MSG, 1, std::vector<UA_Byte>(c.body), &status);
        EXPECT_EQ(status, c.expected) << c.body;
        EXPECT_EQ(out.empty(), status != UA_STATUSCODE_GOOD);
        // A refused message must not use up sequence numbers, or the next message would look to
        // the receiver as if a chunk had been lost. An accepted one uses one number per chunk, 2
        // for 16336 bytes.
        EXPECT_EQ(ch.client.sendSequenceNumber, status == UA_STATUSCODE_GOOD ? split(out).size() : 0u);
    }
}

TEST(SecureChannel, AbortEndsTheMessageWithItsCode) {
    Channels ch;
    auto chunks = split(encode(&ch.server, UA_MESSAGETYPE_MSG, 9, std::vector<UA_Byte>(9000)));
    chunks.pop_back();  // the final chunk is replaced by an abort
    // The two chunks took numbers 1 and 2. Setting the counter back lets the abort take the number
    // 2 of the chunk it replaces; with 3 the client would see a skipped number.
    ch.server.sendSequenceNumber = 1;
    UA_String reason = text("response too large");
    UA_ByteString abort;
    ASSERT_EQ(UA_SecureChannel_encodeAbort(&ch.server, 9, UA_STATUSCODE_BADRESPONSETOOLARGE, &reason, &abort),
              UA_STATUSCODE_GOOD);
    chunks.push_back(take(&abort));
    EXPECT_EQ(chunks.back()[3], 'A');
    UA_SecureMessage m;
    bool complete = false;
    // An abort counts as a completed message with a good status. Callers have to look at
    // `abortStatus` to tell it from a real one, and the 8168 body bytes received before it are
    // dropped.
    ASSERT_EQ(feed(&ch.client, chunks, &m, &complete), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(complete);
    EXPECT_EQ(m.requestId, 9u);
    EXPECT_EQ(m.abortStatus, UA_STATUSCODE_BADRESPONSETOOLARGE);
    EXPECT_EQ(str(m.abortReason), "response too large");
    EXPECT_EQ(m.body.data, nullptr);
    UA_SecureMessage_deleteMembers(&m);
    EXPECT_EQ(ch.client.partialType, 0u) << "the aborted message is gone";

    // An abort that claims success is malformed.
    ASSERT_EQ(UA_SecureChannel_encodeAbort(&ch.server, 10, UA_STATUSCODE_GOOD, nullptr, &abort), UA_STATUSCODE_GOOD);
    EXPECT_EQ(feed(&ch.client, {take(&abort)}, &m, &complete), UA_STATUSCODE_BADDECODINGERROR);
}

TEST(SecureChannel, ChunksOfAnotherMessageMustNotInterleave) {
    Channels ch;
    const auto first = split(encode(&ch.server, UA_MESSAGETYPE_MSG, 1, std::vector<UA_Byte>(9000)));
    // Gives the second message number 2, the one the client expects after `first[0]`. The sequence
    // is then correct, and the chunk is refused because request 2 begins while request 1 is
    // unfinished.
    ch.server.sendSequenceNumber = 1;
    const auto second = split(encode(&ch.server, UA_MESSAGETYPE_MSG, 2, std::vector<UA_Byte>(10)));
    UA_SecureMessage m;
    bool complete = false;
    EXPECT_EQ(feed(&ch.client, {first[0], second[0]}, &m, &complete), UA_STATUSCODE_BADCOMMUNICATIONERROR);
}

TEST(SecureChannel, SequenceNumbersWrapAndTokensRenew) {
    Channels ch;
    // A message received whole, or the status of the chunk that ended it.
    auto deliver = [&](const std::vector<std::vector<UA_Byte>>& chunks) {
        UA_SecureMessage m;
        bool complete = false;
        const UA_StatusCode status = feed(&ch.client, chunks, &m, &complete);
        UA_SecureMessage_deleteMembers(&m);
        return status;
    };
    // 4294966270 is 0xFFFFFBFE, so the two chunks carry 0xFFFFFBFF and 0xFFFFFC00. After that the
    // count starts again at 1, not at 0 and not only when 32 bits are used up. Both ends start
    // from the same number so that the receiver checks each step.
    ch.server.sendSequenceNumber = 4294966270u;
    ch.client.receiveSequenceNumber = 4294966270u;
    ch.client.receivedAny = UA_TRUE;
    const auto chunks = split(encode(&ch.server, UA_MESSAGETYPE_MSG, 1, std::vector<UA_Byte>(10000)));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(hex(std::vector<UA_Byte>(chunks[0].begin() + 16, chunks[0].begin() + 20)), "FF FB FF FF");
    EXPECT_EQ(hex(std::vector<UA_Byte>(chunks[1].begin() + 16, chunks[1].begin() + 20)), "00 FC FF FF");
    EXPECT_EQ(deliver(chunks), UA_STATUSCODE_GOOD);
    const auto wrapped = split(encode(&ch.server, UA_MESSAGETYPE_MSG, 2, {}));
    EXPECT_EQ(hex(std::vector<UA_Byte>(wrapped[0].begin() + 16, wrapped[0].begin() + 20)), "01 00 00 00")
        << "the number after the wrap";
    EXPECT_EQ(deliver(wrapped), UA_STATUSCODE_GOOD);

    // After a renewal the previous token is accepted until the new one is used.
    ch.client.previousTokenId = 3;
    ch.client.tokenId = 4;
    EXPECT_EQ(deliver(split(encode(&ch.server, UA_MESSAGETYPE_MSG, 3, {}))), UA_STATUSCODE_GOOD);
    ch.server.tokenId = 4;
    EXPECT_EQ(deliver(split(encode(&ch.server, UA_MESSAGETYPE_MSG, 4, {}))), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ch.client.previousTokenId, 0u);
    for (UA_UInt32 token : {3u, 5u}) {
        ch.server.tokenId = token;
        EXPECT_EQ(deliver(split(encode(&ch.server, UA_MESSAGETYPE_MSG, 5, {}))),
                  UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN)
            << token;
    }
}

// Both sides install what the OpenSecureChannel responses give them. After
// a renewal the client sends with the new token at once, the server with
// the one it replaced until the client's first chunk with the new one (or
// until the replaced one is forgotten); a token id that changes the
// channel's id is refused and changes nothing.
TEST(SecureChannel, RenewedTokensAreInstalledAndEachSideSendsWithItsOwn) {
    using ua::ChannelSide;
    UA_SecureChannel client, server;
    // Plain initialised channels instead of Channels, because install_token() has to start from
    // channel id 0 to be seen setting the first one.
    UA_SecureChannel_init(&client);
    UA_SecureChannel_init(&server);
    client.limits = server.limits = UA_ConnectionLimits{8192, 8192, 0, 0, 0, 0};
    // The token id of the MSG chunk `from` sends as `side`; the status of its
    // arrival at `to`.
    auto send = [](UA_SecureChannel* from, ChannelSide side, UA_SecureChannel* to, UA_StatusCode* arrived) {
        UA_ByteString body{0, nullptr}, out{-1, nullptr};
        EXPECT_EQ(ua::encode_message(from, side, UA_MESSAGETYPE_MSG, 1, body, &out), UA_STATUSCODE_GOOD);
        // The token id occupies bytes 12 to 15 of a MSG chunk, little-endian. It is read from the
        // wire to show what was sent, not what the channel record says.
        const UA_UInt32 token = out.data[12] | out.data[13] << 8 | out.data[14] << 16 | out.data[15] << 24;
        UA_SecureMessage m;
        UA_Boolean complete = UA_FALSE;
        *arrived = UA_SecureChannel_processChunk(to, &out, &m, &complete);
        UA_SecureMessage_deleteMembers(&m);
        UA_ByteString_deleteMembers(&out);
        return token;
    };
    UA_StatusCode arrived = UA_STATUSCODE_GOOD;
    // Channel id 0 stands for a channel that is not open and cannot be installed.
    EXPECT_EQ(ua::install_token(&server, 0, 1), UA_STATUSCODE_BADSECURECHANNELIDINVALID);
    EXPECT_EQ(server.channelId, 0u);
    for (UA_SecureChannel* c : {&client, &server}) ASSERT_EQ(ua::install_token(c, 7, 1), UA_STATUSCODE_GOOD);
    EXPECT_EQ(server.previousTokenId, 0u) << "the first token replaces none";
    // The channel already has id 7, so a token for channel 8 is refused, and the two checks after
    // it show that neither id was touched.
    EXPECT_EQ(ua::install_token(&client, 8, 2), UA_STATUSCODE_BADSECURECHANNELIDINVALID);
    EXPECT_EQ(client.channelId, 7u);
    EXPECT_EQ(client.tokenId, 1u);

    // Both sides now hold token 2 and remember 1 as the previous one. The order of the sends below
    // matters: the client's chunk is what moves the server from 1 to 2, and the server's next
    // chunk makes the client drop 1.
    for (UA_SecureChannel* c : {&client, &server}) ASSERT_EQ(ua::install_token(c, 7, 2), UA_STATUSCODE_GOOD);
    EXPECT_EQ(send(&server, ChannelSide::kServer, &client, &arrived), 1u) << "the replaced token, still";
    EXPECT_EQ(arrived, UA_STATUSCODE_GOOD);
    EXPECT_EQ(send(&client, ChannelSide::kClient, &server, &arrived), 2u) << "the new token, at once";
    EXPECT_EQ(arrived, UA_STATUSCODE_GOOD);
    EXPECT_EQ(send(&server, ChannelSide::kServer, &client, &arrived), 2u) << "once the client used it";
    EXPECT_EQ(arrived, UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.previousTokenId, 0u);

    // Only the server gets token 3. The client goes on sending with 2, which is what the last send
    // relies on once the server has forgotten it.
    ASSERT_EQ(ua::install_token(&server, 7, 3), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ua::send_token(server, ChannelSide::kServer), 2u);
    ua::forget_previous_token(&server);
    EXPECT_EQ(ua::send_token(server, ChannelSide::kServer), 3u) << "the replaced token's lifetime is over";
    EXPECT_EQ(send(&client, ChannelSide::kClient, &server, &arrived), 2u);
    EXPECT_EQ(arrived, UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN) << "forgotten";
    UA_SecureChannel_deleteMembers(&client);
    UA_SecureChannel_deleteMembers(&server);
}

TEST(SecureChannel, EveryAllocationFailureOfAReassemblyIsReported) {
    Channels ch;
    // 30000 bytes make four chunks, encoded once outside the watched blocks and fed to a fresh
    // server each time, since the sequence numbers start over at 1.
    const auto chunks = split(encode(&ch.client, UA_MESSAGETYPE_MSG, 1, std::vector<UA_Byte>(30000)));
    long allocations = 0;
    {
        Channels fresh;
        test::HeapWatch heap;
        UA_SecureMessage m;
        bool complete = false;
        ASSERT_EQ(feed(&fresh.server, chunks, &m, &complete), UA_STATUSCODE_GOOD);
        UA_SecureMessage_deleteMembers(&m);
        allocations = heap.allocations();
    }
    // With a single allocation the loop would not reach the growth of a buffer that already holds
    // data.
    ASSERT_GT(allocations, 1);
    for (long k = 1; k <= allocations; ++k) {
        Channels fresh;
        test::HeapWatch heap(k);
        UA_SecureMessage m;
        bool complete = false;
        EXPECT_EQ(feed(&fresh.server, chunks, &m, &complete), UA_STATUSCODE_BADOUTOFMEMORY) << k;
        // Checked while the channel still exists and without releasing `m`, so the failed step
        // itself has to free what was gathered, not the later destructors.
        EXPECT_EQ(heap.live(), 0) << k;
    }
}

// ---- Service messages -----------------------------------------------------------

TEST(ServiceMessage, TheEncodingIdLeadsTheRecord) {
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    // A value other than the initial one, to show that the record itself makes the round trip
    // after the id.
    request.maxAge = 0.5;
    UA_ByteString body;
    ASSERT_EQ(UA_ServiceMessage_encode(UA_READREQUEST, &request, &body), UA_STATUSCODE_GOOD);
    std::vector<UA_Byte> b = take(&body);
    EXPECT_EQ(hex(std::vector<UA_Byte>(b.begin(), b.begin() + 4)), "01 00 77 02") << "ReadRequest is i=631";
    UA_ByteString in = test::view(b);
    // Both decoders share `pos`: the id moves it from 0 to 4, and the record is read from there up
    // to the end of the body.
    UA_Int32 pos = 0, type = -1;
    ASSERT_EQ(UA_ServiceMessage_decodeType(&in, &pos, &type), UA_STATUSCODE_GOOD);
    EXPECT_EQ(type, UA_READREQUEST);
    EXPECT_EQ(pos, 4);
    UA_ReadRequest back;
    ASSERT_EQ(UA_ReadRequest_decodeBinary(&in, &pos, &back), UA_RETVAL_OK);
    EXPECT_EQ(back.maxAge, 0.5);
    EXPECT_EQ(pos, in.length);
    UA_ReadRequest_deleteMembers(&back);

    UA_Int32 value = 5;
    // A plain Int32 has no encoding id to lead with, so it cannot be a service message.
    EXPECT_EQ(UA_ServiceMessage_encode(UA_INT32, &value, &body), UA_STATUSCODE_BADENCODINGERROR);
    // Two binary forms of a numeric node id are accepted: 01 with a one-byte namespace and a
    // two-byte id (8D 01 = 0x018D = 397), and 02 with a two-byte namespace and a four-byte id. A
    // well-formed id that names no known encoding is unsupported; only a truncated one is a
    // decoding error.
    struct Case {
        const char* bytes;
        UA_StatusCode expected;
    } cases[] = {
        {"01 00 8D 01", UA_STATUSCODE_GOOD},                                    // i=397, ServiceFault
        {"02 00 00 8D 01 00 00", UA_STATUSCODE_GOOD},                           // the same in the numeric form
        {"01 00 77 03", UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED},              // i=887: no encoding
        {"01 02 77 02", UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED},              // namespace 2
        {"03 00 00 01 00 00 00 41", UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED},  // a string node id
        {"01 00 77", UA_STATUSCODE_BADDECODINGERROR},
    };
    for (const Case& c : cases) {
        std::vector<UA_Byte> v = bytes(c.bytes);
        in = test::view(v);
        // The previous decode may have moved the position.
        pos = 0;
        EXPECT_EQ(UA_ServiceMessage_decodeType(&in, &pos, &type), c.expected) << c.bytes;
    }
}

TEST(EncodingIds, MapBothWaysForEveryTableType) {
    struct Known {
        UA_Int32 type, encoding;
    } known[] = {
        {UA_READREQUEST, 631},
        {UA_SERVICEFAULT, 397},
        {UA_SERVERSTATUSDATATYPE, 864},
        {UA_ANONYMOUSIDENTITYTOKEN, 321},
        {UA_OPENSECURECHANNELREQUEST, 446},
        {UA_ENUMVALUETYPE, 8251},
        {UA_DOUBLECOMPLEXNUMBERTYPE, 12182},
    };
    for (const Known& k : known) {
        EXPECT_EQ(UA_VTableIndexToNs0Encoding(k.type), k.encoding);
        EXPECT_EQ(UA_ns0EncodingToVTableIndex(k.encoding), k.type);
    }
    // Types without an encoding id of their own, then -1, which lies below the first table index.
    // An index out of range must give the same answer as a type without an encoding.
    for (UA_Int32 type : {UA_Int32{UA_INT32}, UA_Int32{UA_EXTENSIONOBJECT}, UA_Int32{UA_NODECLASS},
                          UA_Int32{UA_CONTINUATIONPOINT}, UA_Int32{UA_INVALIDTYPE}, -1, 272})
        EXPECT_EQ(UA_VTableIndexToNs0Encoding(type), UA_RETVAL_INVALID) << type;
    // 630 and 632 are the neighbours of ReadRequest's 631: the lookup has to match exactly and not
    // pick the nearest entry.
    for (UA_Int32 id : {0, 1, 629, 630, 632, 99999, -5})
        EXPECT_EQ(UA_ns0EncodingToVTableIndex(id), UA_RETVAL_INVALID) << id;
    // Going there and back for the whole table also proves that no two types share an encoding id,
    // since a shared one could lead back to only one of them.
    for (UA_Int32 type = 0; type < UA_INVALIDTYPE; ++type) {
        const UA_Int32 id = UA_VTableIndexToNs0Encoding(type);
        if (id == UA_RETVAL_INVALID) continue;
        EXPECT_EQ(UA_ns0EncodingToVTableIndex(id), type) << type;
        EXPECT_EQ(UA_ns0ToVTableIndex(id), UA_RETVAL_INVALID) << "an encoding id is no data type id: " << id;
    }
}

}  // namespace
