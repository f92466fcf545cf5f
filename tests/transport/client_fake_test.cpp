// The client against a scripted server on the loopback interface: refused
// connections, timeouts, a server that closes mid-message or answers with an
// Error message, chunks that break the rules or the limits, abort chunks,
// ServiceFaults, token renewal, and what ua-client says about each.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "cli.h"
#include "fake_server.h"
#include "ua_client.h"

namespace {

using fake::Bytes;
using fake::Connection;
using fake::Request;
using fake::Server;

// Plays both ends of a connection: a Server runs a scripted lambda that answers request by
// request, while the test drives a UA_Client against its URL and checks the status, the socket and
// the channel. Client wraps the UA_Client with its settings and clean-up. The Server is declared
// before the Client, so the client is destroyed first, and a script that ends in wait_for_close
// can finish where the test does not disconnect. Results that a script hands out by reference are
// read after the Server's scope has ended. The last test runs ua-client's own entry point against
// such scripts.
struct Client {
    UA_Client c;
    // The settings come after init, which would overwrite them, and before connect, which tells
    // the server the buffer size in the Hello. With 8192 bytes even small bodies are split: 9000
    // bytes already take two chunks.
    explicit Client(UA_UInt32 timeout = 2000) {
        UA_Client_init(&c);
        c.config.timeout = timeout;
        c.config.connection.receiveBufferSize = 8192;
    }
    ~Client() { UA_Client_deleteMembers(&c); }
    // count is read before deleteMembers releases the response, and it is written on failure too.
    // The endpoints themselves are not kept.
    UA_StatusCode endpoints(int* count = nullptr) {
        UA_GetEndpointsResponse response;
        UA_GetEndpointsResponse_init(&response);
        const UA_StatusCode status = UA_Client_getEndpoints(&c, &response);
        if (count) *count = response.endpointsSize;
        UA_GetEndpointsResponse_deleteMembers(&response);
        return status;
    }
};

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// The code of the Error message the client sent, or 0 when it sent none.
UA_StatusCode error_sent(Connection& c) {
    Bytes chunk;
    // A chunk starts with 8 bytes of type and size, and in an Error message the 4 bytes of the
    // code follow, hence 12. The type is ERR, whose first letter is enough to tell it from MSG,
    // OPN and CLO.
    if (!c.read_chunk(&chunk) || chunk.size() < 12 || chunk[0] != 'E') return 0;
    UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
    UA_TcpErrorMessage error;
    if (UA_TcpErrorMessage_decodeChunk(&in, &error) != UA_STATUSCODE_GOOD) return 0;
    UA_TcpErrorMessage_deleteMembers(&error);
    return error.error;
}

TEST(Client, TalksToTheServerSideOfTheTransport) {
    // An ASSERT in a script returns from the lambda alone. The test body goes on, so its own
    // checks may then fail as well, as a consequence of the first failure.
    Server server([](Connection& c) {
        ASSERT_TRUE(c.handshake());
        EXPECT_EQ(c.hello.config.receiveBufferSize, 8192u);
        EXPECT_EQ(c.openRequestTypes, std::vector<UA_UInt32>{0});  // Issue
        Request r;
        ASSERT_TRUE(c.read_request(&r));
        EXPECT_EQ(r.type, UA_GETENDPOINTSREQUEST);
        c.send(fake::endpoints_response(c, r.requestId, 3));
        ASSERT_TRUE(c.read_request(&r));
        EXPECT_EQ(r.messageType, static_cast<UA_UInt32>(UA_MESSAGETYPE_CLO));
        EXPECT_EQ(r.type, UA_CLOSESECURECHANNELREQUEST);
        EXPECT_TRUE(c.wait_for_close());
    });
    Client client;
    ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
    // The fake server hands out channel 5 and token 1. The rows further down that write channel 6
    // or token 77 into a chunk count on these being different.
    EXPECT_EQ(client.c.channel.channelId, 5u);
    EXPECT_EQ(client.c.channel.tokenId, 1u);
    int count = 0;
    EXPECT_EQ(client.endpoints(&count), UA_STATUSCODE_GOOD);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(UA_Client_disconnect(&client.c), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.c.socket, -1);
}

TEST(Client, RefusedConnection) {
    Client client;
    EXPECT_EQ(UA_Client_connect(&client.c, fake::refused_url().c_str()), UA_STATUSCODE_BADCONNECTIONREJECTED);
    EXPECT_EQ(client.c.socket, -1);
    // 99999 is above the highest port, 65535, so the URL itself is refused, whereas the connect
    // before it failed on the network. The client can be used again after a failed connect.
    EXPECT_EQ(UA_Client_connect(&client.c, "opc.tcp://127.0.0.1:99999"), UA_STATUSCODE_BADTCPENDPOINTURLINVALID);
    EXPECT_EQ(client.endpoints(), UA_STATUSCODE_BADSERVERNOTCONNECTED);
}

TEST(Client, TimesOutWhereTheServerSaysNothing) {
    // The server reads the Hello and stays silent; then it takes a request
    // and stays silent.
    for (bool in_handshake : {true, false}) {
        Server server([in_handshake](Connection& c) {
            if (in_handshake) {
                Bytes hello;
                ASSERT_TRUE(c.read_chunk(&hello));
            } else {
                ASSERT_TRUE(c.handshake());
                Request r;
                ASSERT_TRUE(c.read_request(&r));
            }
            // The script holds the connection until the client gives up. Returning at once would
            // end the connection, and the client would report that it was closed, not a timeout.
            EXPECT_TRUE(c.wait_for_close());
        });
        Client client(300);
        // The clock starts before connect. In the second round the handshake is included, which
        // can only lengthen the time, so the lower bound holds in both rounds. The upper bound,
        // ten times the timeout, leaves room for a loaded machine.
        const auto start = std::chrono::steady_clock::now();
        UA_StatusCode status = UA_Client_connect(&client.c, server.url().c_str());
        if (!in_handshake) {
            ASSERT_EQ(status, UA_STATUSCODE_GOOD);
            status = client.endpoints();
        }
        EXPECT_EQ(status, UA_STATUSCODE_BADTIMEOUT) << in_handshake;
        const long ms = elapsed_ms(start);
        EXPECT_GE(ms, 300);
        EXPECT_LT(ms, 3000);
    }
}

TEST(Client, ResponseToARequestThatTimedOutIsPassedOver) {
    // Both requests are read before either is answered, so the first answer comes after its
    // request was given up. The counts 1 and 2 tell the answers apart: the client has to go by the
    // requestId and drop the first.
    Server server([](Connection& c) {
        ASSERT_TRUE(c.handshake());
        Request first, second;
        ASSERT_TRUE(c.read_request(&first));
        ASSERT_TRUE(c.read_request(&second));  // sent after the first timed out
        c.send(fake::endpoints_response(c, first.requestId, 1));
        c.send(fake::endpoints_response(c, second.requestId, 2));
        EXPECT_TRUE(c.wait_for_close());
    });
    Client client(300);
    ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.endpoints(), UA_STATUSCODE_BADTIMEOUT);
    int count = 0;
    EXPECT_EQ(client.endpoints(&count), UA_STATUSCODE_GOOD);
    EXPECT_EQ(count, 2) << "the answer to the second request";
}

TEST(Client, ServerThatClosesMidMessage) {
    // Cut after half of the single chunk, and after the first of two chunks.
    for (int chunks : {1, 2}) {
        Server server([chunks](Connection& c) {
            ASSERT_TRUE(c.handshake());
            Request r;
            ASSERT_TRUE(c.read_request(&r));
            // One endpoint fits a single chunk, and 200 need more than one at the client's 8192
            // bytes. The ASSERT on first holds the script to that.
            const Bytes all = fake::endpoints_response(c, r.requestId, chunks == 1 ? 1 : 200);
            // Bytes 4 to 7 of a chunk hold its size, low byte first. Two of them are enough for
            // chunks of at most 8192 bytes: 0x00 and 0x20 give 0x2000 = 8192.
            const std::size_t first = all[4] | all[5] << 8;
            ASSERT_EQ(first < all.size(), chunks == 2);
            // The script returns right after this send, without wait_for_close, and so the
            // connection closes with the message incomplete.
            c.send(Bytes(all.begin(), all.begin() + (chunks == 1 ? all.size() / 2 : first)));
        });
        Client client;
        ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
        EXPECT_EQ(client.endpoints(), UA_STATUSCODE_BADCONNECTIONCLOSED) << chunks;
        EXPECT_EQ(client.c.socket, -1);
    }
}

TEST(Client, ErrorMessageFromTheServerEndsTheConnection) {
    for (bool at_hello : {true, false}) {
        Server server([at_hello](Connection& c) {
            if (!at_hello) {
                ASSERT_TRUE(c.handshake());
                Request r;
                ASSERT_TRUE(c.read_request(&r));
            } else {
                Bytes hello;
                ASSERT_TRUE(c.read_chunk(&hello));
            }
            // The reason borrows the string literal, 16 characters long, so error is not released;
            // only the encoded chunk is.
            UA_TcpErrorMessage error{UA_STATUSCODE_BADTCPENDPOINTURLINVALID,
                                     UA_String{16, reinterpret_cast<UA_Byte*>(const_cast<char*>("unknown endpoint"))}};
            UA_ByteString chunk;
            ASSERT_EQ(UA_TcpErrorMessage_encodeChunk(&error, &chunk), UA_STATUSCODE_GOOD);
            c.send(Bytes(chunk.data, chunk.data + chunk.length));
            UA_ByteString_deleteMembers(&chunk);
            EXPECT_TRUE(c.wait_for_close());
        });
        Client client;
        UA_StatusCode status = UA_Client_connect(&client.c, server.url().c_str());
        if (!at_hello) {
            ASSERT_EQ(status, UA_STATUSCODE_GOOD);
            status = client.endpoints();
        }
        // The server's code becomes the result of whichever call was waiting: connect in the first
        // round, getEndpoints in the second.
        EXPECT_EQ(status, UA_STATUSCODE_BADTCPENDPOINTURLINVALID);
        EXPECT_EQ(client.c.errorStatus, UA_STATUSCODE_BADTCPENDPOINTURLINVALID);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(client.c.errorReason.data), client.c.errorReason.length),
                  "unknown endpoint");
        EXPECT_EQ(client.c.socket, -1);
    }
}

// Overwrites four bytes, low byte first: 1 << 20 becomes 00 00 10 00. The vector must already
// reach to at + 4. In a MSG chunk offset 4 is the size, 8 the channel id and 12 the token id.
void put_u32(Bytes* v, std::size_t at, UA_UInt32 value) {
    for (int i = 0; i < 4; ++i) (*v)[at + i] = static_cast<UA_Byte>(value >> (8 * i));
}

TEST(Client, ChunksThatBreakTheRulesEndTheConnectionWithAnErrorMessage) {
    struct Case {
        const char* what;
        // 0 sets no limit. Two rows set one: 20000 bytes need at least three chunks of 8192 where
        // 2 are allowed, and 10001 bytes are one more than the 10000 allowed.
        UA_UInt32 maxMessageSize, maxChunkCount;  // the client's
        std::function<Bytes(Connection&, UA_UInt32 requestId)> reply;
        UA_StatusCode expected;
    };
    // Several rows take a good answer and spoil a single field, so that the expected code comes
    // from that field's check. The last row is 12 bytes long and says so in its size field, but it
    // ends after the channel id, before the token id and the sequence header.
    const Case cases[] = {
        {"a chunk larger than the receive buffer", 0, 0,
         [](Connection& c, UA_UInt32 id) {
             Bytes b = fake::endpoints_response(c, id, 1);
             // Only the size field grows; no more bytes are sent. The client has to refuse on the
             // header alone, as waiting for the rest would end in a timeout.
             put_u32(&b, 4, 1 << 20);  // the client has 8192 bytes
             return b;
         },
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"more chunks than allowed", 0, 2, [](Connection& c, UA_UInt32 id) { return c.message(id, Bytes(20000)); },
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"a message larger than allowed", 10000, 0,
         [](Connection& c, UA_UInt32 id) { return c.message(id, Bytes(10001)); }, UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"an unknown message type", 0, 0,
         [](Connection& c, UA_UInt32 id) {
             Bytes b = fake::endpoints_response(c, id, 1);
             b[0] = 'X';
             return b;
         },
         UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"an Acknowledge on an open channel", 0, 0,
         [](Connection&, UA_UInt32) {
             UA_ConnectionConfig ack{0, 8192, 8192, 0, 0};
             UA_ByteString chunk;
             UA_TcpAcknowledgeMessage_encodeChunk(&ack, &chunk);
             Bytes b(chunk.data, chunk.data + chunk.length);
             UA_ByteString_deleteMembers(&chunk);
             return b;
         },
         UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"another secure channel", 0, 0,
         [](Connection& c, UA_UInt32 id) {
             Bytes b = fake::endpoints_response(c, id, 1);
             put_u32(&b, 8, 6);
             return b;
         },
         UA_STATUSCODE_BADSECURECHANNELIDINVALID},
        {"an unknown token", 0, 0,
         [](Connection& c, UA_UInt32 id) {
             Bytes b = fake::endpoints_response(c, id, 1);
             put_u32(&b, 12, 77);
             return b;
         },
         UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN},
        {"a sequence number skipped", 0, 0,
         [](Connection& c, UA_UInt32 id) {
             // Chunks on a channel are numbered without gaps, so the answer arrives three numbers
             // too high.
             c.channel.sendSequenceNumber += 3;
             return fake::endpoints_response(c, id, 1);
         },
         UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
        {"a chunk shorter than its headers", 0, 0,
         [](Connection&, UA_UInt32) { return Bytes{'M', 'S', 'G', 'F', 12, 0, 0, 0, 5, 0, 0, 0}; },
         UA_STATUSCODE_BADDECODINGERROR},
    };
    for (const Case& k : cases) {
        // Declared outside the inner block: the script fills it in, and it is read only once the
        // Server has gone out of scope.
        UA_StatusCode sent = 0;
        {
            Server server([&k, &sent](Connection& c) {
                ASSERT_TRUE(c.handshake());
                Request r;
                ASSERT_TRUE(c.read_request(&r));
                c.send(k.reply(c, r.requestId));
                sent = error_sent(c);
                EXPECT_TRUE(c.wait_for_close()) << k.what;
            });
            Client client;
            client.c.config.connection.maxMessageSize = k.maxMessageSize;
            client.c.config.connection.maxChunkCount = k.maxChunkCount;
            ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD) << k.what;
            EXPECT_EQ(client.endpoints(), k.expected) << k.what;
            EXPECT_EQ(client.c.socket, -1) << k.what;
        }
        EXPECT_EQ(sent, k.expected) << k.what << ": the Error message the client sent";
    }
}

TEST(Client, AbortChunkServiceFaultAndUnknownResponseLeaveTheChannelOpen) {
    Server server([](Connection& c) {
        ASSERT_TRUE(c.handshake());
        Request r;
        // An abort after a first chunk.
        ASSERT_TRUE(c.read_request(&r));
        // Encoding the 9000 bytes takes two chunks and so two sequence numbers, but just the first
        // chunk goes out. Setting the counter to before + 1 lets the abort chunk carry the number
        // the second would have had; otherwise the client would see a gap and end the connection.
        const UA_UInt32 before = c.channel.sendSequenceNumber;
        Bytes first = c.message(r.requestId, Bytes(9000));
        first.resize(first[4] | first[5] << 8);
        c.channel.sendSequenceNumber = before + 1;  // the second chunk is never sent
        c.send(first);
        UA_String reason{5, reinterpret_cast<UA_Byte*>(const_cast<char*>("large"))};
        UA_ByteString abort;
        ASSERT_EQ(
            UA_SecureChannel_encodeAbort(&c.channel, r.requestId, UA_STATUSCODE_BADRESPONSETOOLARGE, &reason, &abort),
            UA_STATUSCODE_GOOD);
        c.send(Bytes(abort.data, abort.data + abort.length));
        UA_ByteString_deleteMembers(&abort);
        // A ServiceFault.
        ASSERT_TRUE(c.read_request(&r));
        UA_ServiceFault fault;
        UA_ServiceFault_init(&fault);
        fault.responseHeader.serviceResult = UA_STATUSCODE_BADSESSIONIDINVALID;
        // The test looks for this handle on the client's side, to show that the fault's header
        // reaches the caller's response.
        fault.responseHeader.requestHandle = 99;
        c.respond(r.requestId, UA_SERVICEFAULT, &fault);
        // A response of another type.
        ASSERT_TRUE(c.read_request(&r));
        // A valid message with the right request id, but of a type that does not answer a
        // GetEndpointsRequest.
        UA_ReadResponse read;
        UA_ReadResponse_init(&read);
        c.respond(r.requestId, UA_READRESPONSE, &read);
        // And a good answer at last.
        ASSERT_TRUE(c.read_request(&r));
        c.send(fake::endpoints_response(c, r.requestId, 1));
        EXPECT_TRUE(c.wait_for_close());
    });
    Client client;
    ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.endpoints(), UA_STATUSCODE_BADRESPONSETOOLARGE);
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    // Calls the library directly, since Client::endpoints drops the response and the header is
    // needed for the next check.
    EXPECT_EQ(UA_Client_getEndpoints(&client.c, &response), UA_STATUSCODE_BADSESSIONIDINVALID);
    EXPECT_EQ(response.responseHeader.requestHandle, 99u) << "the fault's header";
    UA_GetEndpointsResponse_deleteMembers(&response);
    EXPECT_EQ(client.endpoints(), UA_STATUSCODE_BADUNKNOWNRESPONSE);
    // Success without a new connect shows that none of the three failures before it ended the
    // connection.
    EXPECT_EQ(client.endpoints(), UA_STATUSCODE_GOOD);
    EXPECT_GE(client.c.socket, 0);
}

TEST(Client, RenewsTheTokenBeforeItsLifetimeEnds) {
    std::vector<UA_UInt32> types;
    {
        Server server([&](Connection& c) {
            // accept_hello and open_channel are called in place of handshake(), since this test
            // has to choose the lifetime of the first token.
            ASSERT_TRUE(c.accept_hello());
            ASSERT_TRUE(c.open_channel(200));  // renewed after 150 ms
            ASSERT_TRUE(c.open_channel());     // the renewal comes before the request
            c.channel.previousTokenId = 0;     // a request with the old token would be refused
            Request r;
            ASSERT_TRUE(c.read_request(&r));
            EXPECT_EQ(r.type, UA_GETENDPOINTSREQUEST);
            c.send(fake::endpoints_response(c, r.requestId, 1));
            types = c.openRequestTypes;
            EXPECT_TRUE(c.wait_for_close());
        });
        Client client;
        ASSERT_EQ(UA_Client_connect(&client.c, server.url().c_str()), UA_STATUSCODE_GOOD);
        EXPECT_EQ(client.c.revisedLifetime, 200u);
        // Sleeps past the 150 ms, so the renewal is due when the next call begins. The client
        // sends it from within that call, which is why the script opens the channel a second time
        // before it reads the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(client.endpoints(), UA_STATUSCODE_GOOD);
        EXPECT_EQ(client.c.channel.tokenId, 2u);
        EXPECT_EQ(client.c.channel.previousTokenId, 0u) << "dropped once the server used the new token";
    }
    EXPECT_EQ(types, (std::vector<UA_UInt32>{0, 1}));  // Issue, then Renew
}

// A GetEndpointsResponse of one endpoint that ua-client cannot use: signed
// and encrypted, for user names, with the certificate "abc".
Bytes secure_endpoint_response(Connection& c, UA_UInt32 request_id) {
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    response.endpointsSize = 1;
    UA_Array_new(reinterpret_cast<void***>(&response.endpoints), 1, UA_ENDPOINTDESCRIPTION);
    UA_EndpointDescription& e = *response.endpoints[0];
    // The strings are copied into memory that belongs to the response, because deleteMembers
    // releases them at the end; it must not be given a literal.
    UA_String_copycstring("opc.tcp://fake", &e.endpointUrl);
    UA_String_copycstring("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", &e.securityPolicyUri);
    // The SHA-1 of these three bytes is what the THUMBPRINT column is expected to show in the last
    // test.
    UA_String_copycstring("abc", &e.serverCertificate);
    e.securityMode = 3;  // SignAndEncrypt
    e.userIdentityTokensSize = 1;
    UA_Array_new(reinterpret_cast<void***>(&e.userIdentityTokens), 1, UA_USERTOKENPOLICY);
    e.userIdentityTokens[0]->tokenType = 1;  // UserName
    Bytes out = c.response(request_id, UA_GETENDPOINTSRESPONSE, &response);
    UA_GetEndpointsResponse_deleteMembers(&response);
    return out;
}

TEST(Cli, SaysWhatWentWrong) {
    struct Case {
        const char* what;
        fake::Server::Script script;  // null: nothing listens
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"refused",
         nullptr,
         {"endpoints"},
         uaclient::kConnectionFailed,
         "cannot connect to opc.tcp://127.0.0.1:[0-9]+: BadConnectionRejected \\(0x80AC0000\\): the connection was "
         "refused"},
        {"silent",
         [](Connection& c) {
             Bytes b;
             c.read_chunk(&b);
             c.wait_for_close();
         },
         {"--timeout", "300", "endpoints"},
         uaclient::kConnectionFailed,
         "BadTimeout \\(0x800A0000\\): no answer within 300 ms"},
        {"Error message",
         [](Connection& c) {
             Bytes b;
             c.read_chunk(&b);
             UA_TcpErrorMessage e{UA_STATUSCODE_BADTCPSERVERTOOBUSY,
                                  UA_String{4, reinterpret_cast<UA_Byte*>(const_cast<char*>("busy"))}};
             UA_ByteString chunk;
             UA_TcpErrorMessage_encodeChunk(&e, &chunk);
             c.send(Bytes(chunk.data, chunk.data + chunk.length));
             UA_ByteString_deleteMembers(&chunk);
             c.wait_for_close();
         },
         {"endpoints"},
         uaclient::kConnectionFailed,
         "BadTcpServerTooBusy \\(0x807D0000\\): the server sent an Error message \"busy\""},
        {"closed",
         [](Connection& c) {
             ASSERT_TRUE(c.handshake());
             Request r;
             // The script ends after this read, which closes the connection while CreateSession
             // still waits for its answer.
             c.read_request(&r);
         },
         {"browse", "i=85"},
         uaclient::kConnectionFailed,
         "CreateSession failed: BadConnectionClosed \\(0x80AE0000\\): the server closed the connection"},
        {"oversized",
         [](Connection& c) {
             ASSERT_TRUE(c.handshake());
             Request r;
             c.read_request(&r);
             Bytes b = fake::endpoints_response(c, r.requestId, 1);
             put_u32(&b, 4, 1 << 20);
             c.send(b);
             c.wait_for_close();
         },
         {"--buffer", "8192", "endpoints"},
         uaclient::kConnectionFailed,
         "BadTcpMessageTooLarge \\(0x80800000\\): the server broke the protocol; the connection was ended with an "
         "Error message"},
        {"fault",
         [](Connection& c) {
             ASSERT_TRUE(c.handshake());
             Request r;
             c.read_request(&r);
             UA_ServiceFault fault;
             UA_ServiceFault_init(&fault);
             // A fault is an answer from a server that works, so this row expects kBadStatus and
             // not kConnectionFailed. Its pattern ends in a newline and $, so no further
             // explanation may follow the code.
             fault.responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYSESSIONS;
             c.respond(r.requestId, UA_SERVICEFAULT, &fault);
             c.read_request(&r);  // the client closes the channel
             c.wait_for_close();
         },
         {"read", "i=2255"},
         uaclient::kBadStatus,
         "CreateSession failed: BadTooManySessions \\(0x80560000\\)\n$"},
        {"no usable endpoint",
         [](Connection& c) {
             ASSERT_TRUE(c.handshake());
             Request r;
             c.read_request(&r);
             UA_ServiceFault fault;
             UA_ServiceFault_init(&fault);
             // On this refusal ua-client asks for the endpoints over the same channel, to tell the
             // user what the server offers. The script's next read expects just that request.
             fault.responseHeader.serviceResult = UA_STATUSCODE_BADSECURITYMODEREJECTED;
             c.respond(r.requestId, UA_SERVICEFAULT, &fault);
             ASSERT_TRUE(c.read_request(&r));
             ASSERT_EQ(r.type, UA_GETENDPOINTSREQUEST);
             c.send(secure_endpoint_response(c, r.requestId));
             c.read_request(&r);  // the client closes the channel
             c.wait_for_close();
         },
         {"read", "i=2255"},
         uaclient::kConnectionFailed,
         "refused the session \\(BadSecurityModeRejected \\(0x80540000\\)\\) and offers no endpoint that ua-client "
         "can use \\(security mode None with the policy None\\); it offers:\n"
         "URL +MODE +POLICY +TOKENS +THUMBPRINT\n"
         "opc.tcp://fake +SignAndEncrypt +Basic256Sha256 +UserName +" UA_TEST_ABC_SHA1 "\n$"},
        {"usage", nullptr, {"read", "x=1"}, uaclient::kUsage, "bad node id \"x=1\""},
    };
    for (const Case& k : cases) {
        // The usage row keeps this URL, where nothing listens. Its kUsage shows that the node id
        // is checked before a connection is tried, which would have given kConnectionFailed.
        std::string url = fake::refused_url();
        std::unique_ptr<Server> server;
        if (k.script) {
            server = std::make_unique<Server>(k.script);
            url = server->url();
        }
        std::vector<std::string> args = k.args;
        // The URL goes to position 0 or, when the row begins with an option, to position 2, behind
        // that option and its value: --timeout 300 URL endpoints. A row can thus have one option
        // at most, with its value as a separate word.
        args.insert(args.begin() + (args[0].substr(0, 2) == "--" ? 2 : 0), url);  // after the options
        std::ostringstream out, err;
        EXPECT_EQ(uaclient::run(args, out, err), k.status) << k.what << ": " << err.str();
        // The search covers all of standard error, so a pattern may span lines, as the one with
        // the endpoint table does.
        EXPECT_TRUE(std::regex_search(err.str(), std::regex(k.message))) << k.what << ": " << err.str();
        EXPECT_EQ(out.str(), "") << k.what;
    }
}

}  // namespace
