// The server against clients that break the rules, stall, vanish, flood or
// do not read, while a well-behaved client goes on being served: every rule
// breaker gets the Error message of its fault and its connection closed,
// requests the server cannot serve get a ServiceFault on a channel that
// stays open, and nothing stays behind.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "server_fixture.h"

namespace {

using srv::Bytes;
using srv::Client;
using srv::Raw;
using srv::ServerThread;
using Clock = std::chrono::steady_clock;

Bytes endpoints_body() {
    UA_GetEndpointsRequest r;
    UA_GetEndpointsRequest_init(&r);
    UA_ByteString body{-1, nullptr};
    UA_ServiceMessage_encode(UA_GETENDPOINTSREQUEST, &r, &body);
    Bytes out(body.data, body.data + body.length);
    UA_ByteString_deleteMembers(&body);
    return out;
}

Bytes header(const char* type, char chunk, UA_UInt32 size) {
    return Bytes{static_cast<UA_Byte>(type[0]),    static_cast<UA_Byte>(type[1]),   static_cast<UA_Byte>(type[2]),
                 static_cast<UA_Byte>(chunk),      static_cast<UA_Byte>(size),      static_cast<UA_Byte>(size >> 8),
                 static_cast<UA_Byte>(size >> 16), static_cast<UA_Byte>(size >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The server of these tests: 8 KiB chunks, messages of at most 20000 bytes
// in at most 4 chunks, and short timeouts.
void small_limits(UA_ServerConfig& c) {
    c.connection = UA_ConnectionConfig{0, 8192, 8192, 20000, 4};
    c.handshakeTimeout = 300;
    c.receiveTimeout = 300;
    c.maxConnections = 8;
}

TEST(Hostile, ChunksThatBreakTheRulesEndTheirConnectionWithAnErrorMessage) {
    ServerThread server(small_limits);
    Client good(server.url());
    ASSERT_EQ(good.connected, UA_STATUSCODE_GOOD);
    struct Case {
        const char* name;
        bool handshake;  // first Hello, Acknowledge and OpenSecureChannel
        std::function<Bytes(Raw&)> bytes;
        UA_StatusCode expected;
    } cases[] = {
        {"a MSG before the Hello", false,
         [](Raw& r) {
             r.channel.limits.sendChunkSize = 8192;
             return r.message(endpoints_body(), 1);
         },
         UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"a Hello larger than the largest Hello", false, [](Raw&) { return header("HEL", 'F', 5000) + Bytes(4992, 0); },
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"a Hello with buffers below 8192 bytes", false, [](Raw& r) { return r.hello(1024); },
         UA_STATUSCODE_BADCONNECTIONREJECTED},
        {"a Hello whose endpoint URL runs past its end", false,
         [](Raw&) {
             return header("HEL", 'F', 36) + Bytes{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0} + Bytes(8, 0) +
                    Bytes{100, 0, 0, 0, 'o', 'p', 'c', '.'};
         },
         UA_STATUSCODE_BADTCPENDPOINTURLINVALID},
        {"a second Hello", false, [](Raw& r) { return r.hello() + r.hello(); }, UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"a renewal with no channel", false, [](Raw& r) { return r.hello() + r.open_request(1); },
         UA_STATUSCODE_BADTCPSECURECHANNELUNKNOWN},
        {"the security mode Sign", false, [](Raw& r) { return r.hello() + r.open_request(0, 2); },
         UA_STATUSCODE_BADSECURITYMODEREJECTED},
        {"an OPN that carries another request", false,
         [](Raw& r) {
             r.channel.limits.sendChunkSize = 8192;
             return r.hello() + r.message(endpoints_body(), 1, UA_MESSAGETYPE_OPN);
         },
         UA_STATUSCODE_BADDECODINGERROR},
        {"a MSG before the secure channel", false,
         [](Raw& r) {
             r.channel.limits.sendChunkSize = 8192;
             return r.hello() + r.message(endpoints_body(), 1);
         },
         UA_STATUSCODE_BADSECURECHANNELIDINVALID},
        {"a second OpenSecureChannel issue", true, [](Raw& r) { return r.open_request(0); },
         UA_STATUSCODE_BADSECURITYCHECKSFAILED},
        {"an OpenSecureChannel issue under a channel id", false,
         [](Raw& r) {
             r.channel.channelId = 7;
             return r.hello() + r.open_request(0);
         },
         UA_STATUSCODE_BADSECURECHANNELIDINVALID},
        {"a chunk larger than the receive buffer", true, [](Raw&) { return header("MSG", 'F', 70000); },
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"a message beyond the largest message", true, [](Raw& r) { return r.message(Bytes(25000, 7), 5); },
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"more chunks than allowed", true,
         [](Raw& r) {
             r.channel.limits.sendChunkSize = 100;  // 400 bytes in 6 chunks
             return r.message(Bytes(400, 7), 5);
         },
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"a secure channel id it did not issue", true,
         [](Raw& r) {
             ++r.channel.channelId;
             return r.message(endpoints_body(), 5);
         },
         UA_STATUSCODE_BADSECURECHANNELIDINVALID},
        {"a token it did not issue", true,
         [](Raw& r) {
             ++r.channel.tokenId;
             return r.message(endpoints_body(), 5);
         },
         UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN},
        {"a sequence number sent twice", true,
         [](Raw& r) {
             const Bytes first = r.message(endpoints_body(), 5);
             --r.channel.sendSequenceNumber;
             return first + r.message(endpoints_body(), 6);
         },
         UA_STATUSCODE_BADSEQUENCENUMBERINVALID},
        {"garbage after the handshake", true, [](Raw&) { return header("XYZ", 'F', 16) + Bytes(8, 0xA5); },
         UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"an Acknowledge from the client", true, [](Raw&) { return header("ACK", 'F', 28) + Bytes(20, 0); },
         UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Raw raw(server.port());
        if (k.handshake) {
            ASSERT_TRUE(raw.handshake());
        }
        raw.send(k.bytes(raw));
        EXPECT_EQ(raw.read_error(), k.expected);
        EXPECT_TRUE(raw.closed());
        EXPECT_EQ(good.translate(), UA_STATUSCODE_GOOD) << "the other client is still served";
    }
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 1; }));
    EXPECT_EQ(server.statistics().connectionErrors, sizeof cases / sizeof cases[0]);
}

TEST(Hostile, RequestsItCannotServeGetAFaultAndTheChannelStaysOpen) {
    ServerThread server(small_limits);
    Raw raw(server.port());
    ASSERT_TRUE(raw.handshake());
    UA_BrowseRequest browse;
    UA_BrowseRequest_init(&browse);
    browse.requestHeader.requestHandle = 77;
    UA_ByteString encoded{-1, nullptr};
    UA_ServiceMessage_encode(UA_BROWSEREQUEST, &browse, &encoded);
    const Bytes whole(encoded.data, encoded.data + encoded.length);
    UA_ByteString_deleteMembers(&encoded);
    UA_GetEndpointsRequest get;
    UA_GetEndpointsRequest_init(&get);
    get.requestHeader.requestHandle = 79;
    UA_ServiceMessage_encode(UA_GETENDPOINTSREQUEST, &get, &encoded);
    const Bytes endpoints(encoded.data, encoded.data + encoded.length);
    UA_ByteString_deleteMembers(&encoded);
    UA_AddNodesRequest add;
    UA_AddNodesRequest_init(&add);
    add.requestHeader.requestHandle = 78;
    UA_ReadValueId value;
    UA_ReadValueId_init(&value);
    struct Case {
        const char* name;
        Bytes body;
        UA_StatusCode expected;
        UA_UInt32 handle;  // echoed in the fault's header
    } cases[] = {
        {"no body", Bytes{}, UA_STATUSCODE_BADDECODINGERROR, 0},
        {"an encoding id the server does not know", Bytes{0x01, 0x00, 0xFE, 0xFF}, UA_STATUSCODE_BADDECODINGERROR, 0},
        {"a string encoding id", Bytes{0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'x'}, UA_STATUSCODE_BADDECODINGERROR,
         0},
        {"a request header cut short", Bytes(endpoints.begin(), endpoints.begin() + 10), UA_STATUSCODE_BADDECODINGERROR,
         0},
        // Once the header is read, the fault echoes its handle.
        {"a request cut short", Bytes(endpoints.begin(), endpoints.end() - 1), UA_STATUSCODE_BADDECODINGERROR, 79},
        {"a request with bytes after it", endpoints + Bytes{0}, UA_STATUSCODE_BADDECODINGERROR, 79},
        {"a service it does not offer", {}, UA_STATUSCODE_BADSERVICEUNSUPPORTED, 78},
        {"a record that is no request", {}, UA_STATUSCODE_BADSERVICEUNSUPPORTED, 0},
        {"a Browse without a session", whole, UA_STATUSCODE_BADSESSIONIDINVALID, 77},
        // Refused for its session before the rest is read.
        {"a Browse cut short without a session", Bytes(whole.begin(), whole.end() - 1),
         UA_STATUSCODE_BADSESSIONIDINVALID, 77},
    };
    UA_ByteString b{-1, nullptr};
    UA_ServiceMessage_encode(UA_ADDNODESREQUEST, &add, &b);
    cases[6].body.assign(b.data, b.data + b.length);
    UA_ByteString_deleteMembers(&b);
    UA_ServiceMessage_encode(UA_READVALUEID, &value, &b);
    cases[7].body.assign(b.data, b.data + b.length);
    UA_ByteString_deleteMembers(&b);
    UA_UInt32 id = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(raw.send(raw.message(k.body, ++id)));
        UA_Int32 type = 0;
        UA_StatusCode result = 0;
        UA_UInt32 answered = 0, handle = 0;
        ASSERT_TRUE(raw.response(&type, &result, &answered, &handle));
        EXPECT_EQ(type, UA_SERVICEFAULT);
        EXPECT_EQ(result, k.expected);
        EXPECT_EQ(answered, id) << "the request id";
        EXPECT_EQ(handle, k.handle) << "the request handle";
        EXPECT_TRUE(raw.usable());
    }
    // An aborted request is dropped without an answer.
    UA_ByteString abort{-1, nullptr};
    ASSERT_EQ(
        UA_SecureChannel_encodeAbort(&raw.channel, ++id, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, nullptr, &abort),
        UA_STATUSCODE_GOOD);
    ASSERT_TRUE(raw.send(Bytes(abort.data, abort.data + abort.length)));
    UA_ByteString_deleteMembers(&abort);
    EXPECT_TRUE(raw.usable()) << "the next response is the GetEndpoints one";
    const UA_ServerStatistics st = server.statistics();
    EXPECT_EQ(st.serviceFaults, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(st.connectionErrors, 0u);
}

// A response larger than the client takes in one message is replaced by a
// ServiceFault, BadResponseTooLarge, and the channel stays open.
TEST(Hostile, AResponseBeyondTheClientsMessageSizeIsAFault) {
    ServerThread server(small_limits);
    Raw raw(server.port());
    UA_TcpHelloMessage h{{0, 8192, 8192, 200, 0}, UA_String{-1, nullptr}};  // messages of 200 bytes at most
    UA_ByteString hello{-1, nullptr};
    ASSERT_EQ(UA_TcpHelloMessage_encodeChunk(&h, &hello), UA_STATUSCODE_GOOD);
    const bool sent = raw.send(Bytes(hello.data, hello.data + hello.length));
    UA_ByteString_deleteMembers(&hello);
    Bytes ack;
    ASSERT_TRUE(sent && raw.read_chunk(&ack) && ack[0] == 'A');
    raw.channel.limits = UA_ConnectionLimits{8192, 8192, 0, 0, 0, 0};
    ASSERT_TRUE(raw.open_channel(0, 600000, &raw.channel.tokenId)) << "a response of fewer bytes";
    struct Case {
        UA_Int32 type;
        UA_StatusCode expected;
    } cases[] = {
        {UA_GETENDPOINTSREQUEST, UA_STATUSCODE_BADRESPONSETOOLARGE},  // the endpoint takes some 300 bytes
        {UA_ADDNODESREQUEST, UA_STATUSCODE_BADSERVICEUNSUPPORTED},    // a fault, which fits
    };
    UA_UInt32 id = 20;
    for (const Case& k : cases) {
        void* request = nullptr;
        ASSERT_EQ(UA_[k.type].new_(&request), UA_RETVAL_OK);
        const Bytes bytes = raw.request(k.type, request, ++id);
        UA_[k.type].delete_(request);
        ASSERT_TRUE(raw.send(bytes));
        UA_Int32 type = 0;
        UA_StatusCode result = 0;
        UA_UInt32 answered = 0;
        ASSERT_TRUE(raw.response(&type, &result, &answered));
        EXPECT_EQ(type, UA_SERVICEFAULT);
        EXPECT_EQ(result, k.expected);
        EXPECT_EQ(answered, id);
    }
    EXPECT_EQ(server.statistics().connectionErrors, 0u);
}

TEST(Hostile, StalledAndVanishedClientsDoNotHoldUpTheOthers) {
    // They are given a second; a server that waited on them would keep the
    // good client waiting as long.
    ServerThread server([](UA_ServerConfig& c) {
        small_limits(c);
        c.handshakeTimeout = c.receiveTimeout = 1000;
        c.maxConnections = 16;  // far from full: every stalled client gets the whole timeout
    });
    Client good(server.url());
    ASSERT_EQ(good.connected, UA_STATUSCODE_GOOD);
    struct Stall {
        const char* name;
        bool handshake;
        std::function<Bytes(Raw&)> bytes;
    } stalls[] = {
        {"says nothing", false, [](Raw&) { return Bytes{}; }},
        {"half a Hello", false,
         [](Raw& r) {
             const Bytes h = r.hello();
             return Bytes(h.begin(), h.begin() + 20);
         }},
        {"Hello only", false, [](Raw& r) { return r.hello(); }},
        {"half a chunk", true,
         [](Raw& r) {
             const Bytes m = r.message(endpoints_body(), 5);
             return Bytes(m.begin(), m.begin() + 30);
         }},
        {"a chunk without the rest of its message", true,
         [](Raw& r) {
             r.channel.limits.sendChunkSize = 40;
             const Bytes m = r.message(endpoints_body(), 5);
             return Bytes(m.begin(), m.begin() + 40);  // one intermediate chunk
         }},
    };
    std::vector<std::unique_ptr<Raw>> raws;
    for (const Stall& k : stalls) {
        raws.push_back(std::make_unique<Raw>(server.port()));
        if (k.handshake) {
            ASSERT_TRUE(raws.back()->handshake()) << k.name;
        }
        ASSERT_TRUE(raws.back()->send(k.bytes(*raws.back()))) << k.name;
    }
    // Clients that go away in the middle of a chunk.
    for (int i = 0; i < 3; ++i) {
        Raw gone(server.port());
        ASSERT_TRUE(gone.handshake());
        const Bytes m = gone.message(endpoints_body(), 5);
        gone.send(Bytes(m.begin(), m.begin() + 10 + 5 * i));
    }
    // The good client is answered at once all the while.
    const auto start = Clock::now();
    int served = 0;
    while (Clock::now() - start < std::chrono::milliseconds(600)) {
        const auto before = Clock::now();
        ASSERT_EQ(good.browse(), UA_STATUSCODE_GOOD);
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
        ++served;
    }
    EXPECT_GT(served, 2);
    EXPECT_EQ(server.statistics().connectionErrors, 0u) << "no stalled client timed out yet";
    for (std::size_t i = 0; i < raws.size(); ++i) {
        SCOPED_TRACE(stalls[i].name);
        EXPECT_EQ(raws[i]->read_error(3000), UA_STATUSCODE_BADTIMEOUT);
        EXPECT_TRUE(raws[i]->closed());
    }
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 1; }));
    EXPECT_EQ(good.translate(), UA_STATUSCODE_GOOD);
}

TEST(Hostile, HelloFloodsAreRefusedAndTheServerStaysAvailable) {
    ServerThread server(small_limits);
    Client good(server.url());
    ASSERT_EQ(good.connected, UA_STATUSCODE_GOOD);
    // Many Hellos on one connection: the first is acknowledged.
    {
        Raw raw(server.port());
        Bytes flood;
        for (int i = 0; i < 1000; ++i) flood = flood + raw.hello();
        raw.send(flood);
        EXPECT_EQ(raw.read_error(), UA_STATUSCODE_BADTCPMESSAGETYPEINVALID);
        EXPECT_TRUE(raw.closed());
    }
    // More connections than allowed, each flooding: beyond the limit they
    // are refused, the others end on their second Hello.
    std::vector<std::unique_ptr<Raw>> raws;
    for (int i = 0; i < 20; ++i) raws.push_back(std::make_unique<Raw>(server.port()));
    for (auto& raw : raws) raw->send(raw->hello() + raw->hello() + raw->hello());
    int refused = 0, ended = 0;
    for (auto& raw : raws) {
        const UA_StatusCode code = raw->read_error();
        refused += code == UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES;
        ended += code == UA_STATUSCODE_BADTCPMESSAGETYPEINVALID;
        EXPECT_TRUE(code == UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES || code == UA_STATUSCODE_BADTCPMESSAGETYPEINVALID)
            << std::hex << code;
        EXPECT_TRUE(raw->closed());
    }
    EXPECT_EQ(refused + ended, 20);
    EXPECT_GE(refused, 1);
    EXPECT_GE(ended, 1);
    EXPECT_EQ(good.browse(), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 1; }));
    EXPECT_GE(server.statistics().connectionsRefused, static_cast<UA_UInt64>(refused));
}

// A client that sends request after request and never reads: the server
// stops reading it once its answers back up, holds no more than a chunk
// and a response for it, and drops it when its time is up.
TEST(Hostile, AClientThatDoesNotReadIsNotReadEither) {
    ServerThread server(small_limits);
    Client good(server.url());
    ASSERT_EQ(good.connected, UA_STATUSCODE_GOOD);
    Raw raw(server.port());
    ASSERT_TRUE(raw.handshake());
    const int small = 4096;
    ::setsockopt(raw.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const Bytes request = raw.message(endpoints_body(), 5);
    std::size_t sent = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        const ssize_t k = ::send(raw.fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0) break;  // the server has stopped reading
        sent += static_cast<std::size_t>(k);
    }
    EXPECT_GT(sent, 100 * request.size()) << "it was read for a while";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "then no longer";
    const UA_ServerStatistics st = server.statistics();
    EXPECT_LE(st.bufferedBytes, 2 * 8192u + 4096u) << "the good client's and this one's buffers";
    EXPECT_EQ(good.browse(), UA_STATUSCODE_GOOD);
    // Its waiting request times out, and it is closed.
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 1; }, 4000));
    EXPECT_EQ(good.browse(), UA_STATUSCODE_GOOD);
}

// One channel asks for far more sessions than it may hold and vanishes
// without activating any: beyond its share it is refused at once, a good
// client gets its session while the flood holds its share, and what the
// flood made goes with its channel, long before the activation deadline.
TEST(Hostile, ASessionFloodFromOneChannelKeepsNoOneOut) {
    ServerThread server([](UA_ServerConfig& c) {
        c.maxSessions = 5;
        c.maxSessionsPerChannel = 4;
    });
    Client during;
    {
        Raw flood(server.port());
        ASSERT_TRUE(flood.handshake());
        UA_CreateSessionRequest r;
        UA_CreateSessionRequest_init(&r);
        r.requestedSessionTimeout = 3600000;
        Bytes all;
        for (UA_UInt32 id = 1; id <= 64; ++id) all = all + flood.request(UA_CREATESESSIONREQUEST, &r, id);
        ASSERT_TRUE(flood.send(all));
        int created = 0, refused = 0;
        for (int i = 0; i < 64; ++i) {
            UA_Int32 type = 0;
            UA_StatusCode result = 0;
            ASSERT_TRUE(flood.response(&type, &result)) << i;
            created += type == UA_CREATESESSIONRESPONSE && result == UA_STATUSCODE_GOOD;
            refused += type == UA_SERVICEFAULT && result == UA_STATUSCODE_BADTOOMANYSESSIONS;
        }
        EXPECT_EQ(created, 4);
        EXPECT_EQ(refused, 60);
        EXPECT_EQ(during.connect(server.url()), UA_STATUSCODE_GOOD) << "the fifth session";
    }
    const auto gone = Clock::now();
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.sessions == 1; }));
    EXPECT_LT(Clock::now() - gone, std::chrono::seconds(5)) << "not at the deadline of 10 s";
    Client after(server.url());
    EXPECT_EQ(after.connected, UA_STATUSCODE_GOOD);
    EXPECT_EQ(after.browse() | during.browse(), UA_STATUSCODE_GOOD);
}

// Two renewals in quick succession while the client still uses its first
// token: the token the latest renewal replaced is accepted until a chunk
// bears the newest, the one before it is not. A replaced token is accepted
// no longer than its own lifetime either.
TEST(Hostile, ARenewalKeepsTheTokenItReplacedAndNoOlderOne) {
    ServerThread server([](UA_ServerConfig& c) {
        small_limits(c);
        c.minChannelLifetime = c.maxChannelLifetime = 1000;  // valid for 1250 ms
    });
    struct Case {
        const char* name;
        std::vector<int> accepted;  // of the tokens issued, renewed and renewed again
        int refused;
    } cases[] = {
        {"the first renewal's token until the second's is used", {1, 1, 2}, 1},
        {"the token issued", {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Raw raw(server.port());
        UA_UInt32 tokens[3] = {};
        ASSERT_TRUE(raw.handshake());
        tokens[0] = raw.channel.tokenId;
        ASSERT_TRUE(raw.open_channel(1, 1000, &tokens[1]));
        ASSERT_TRUE(raw.open_channel(1, 1000, &tokens[2]));
        EXPECT_TRUE(tokens[0] != tokens[1] && tokens[1] != tokens[2] && tokens[0] != tokens[2]);
        for (int use : k.accepted) {
            raw.channel.tokenId = tokens[use];
            EXPECT_TRUE(raw.usable()) << "token " << use;
        }
        raw.channel.tokenId = tokens[k.refused];
        ASSERT_TRUE(raw.send(raw.message(endpoints_body(), 99)));
        EXPECT_EQ(raw.read_error(), UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN);
        EXPECT_TRUE(raw.closed());
    }
    // Renewed late in its lifetime, the token issued is accepted until that
    // lifetime and a quarter are over, while the new one lives on.
    Raw raw(server.port());
    ASSERT_TRUE(raw.handshake());
    const auto issued = Clock::now();
    const UA_UInt32 first = raw.channel.tokenId;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    UA_UInt32 renewed = 0;
    ASSERT_TRUE(raw.open_channel(1, 1000, &renewed));
    EXPECT_TRUE(raw.usable()) << "still the token issued";
    std::this_thread::sleep_for(issued + std::chrono::milliseconds(1600) - Clock::now());
    ASSERT_TRUE(raw.send(raw.message(endpoints_body(), 99)));
    EXPECT_EQ(raw.read_error(), UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN);
    EXPECT_LT(Clock::now() - issued, std::chrono::milliseconds(2150)) << "the renewed token had not expired";
    EXPECT_NE(renewed, first);
}

// Connections that open no channel: at most maxPendingConnectionsPerAddress
// from one address, the others unaffected; once the table is nearly full,
// each arrival leaves the oldest a tenth of the handshake timeout, so that
// a good client that is refused gets in soon after.
TEST(Hostile, IdleConnectionsAreBoundedPerAddressAndTheOldestGiveWay) {
    ServerThread server([](UA_ServerConfig& c) {
        small_limits(c);
        c.maxConnections = 16;  // nearly full from the 14th on
        c.maxPendingConnectionsPerAddress = 4;
        c.handshakeTimeout = 5000;  // 500 ms once shortened
    });
    auto connections = [&](UA_UInt32 n) {
        return server.wait_for([n](const UA_ServerStatistics& s) { return s.connections == n; });
    };
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Raw>(server.port(), "127.0.0.2"));
    ASSERT_TRUE(connections(4));
    {
        Raw fifth(server.port(), "127.0.0.2");
        EXPECT_EQ(fifth.read_error(), UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES);
    }
    Raw other(server.port(), "127.0.0.3");
    EXPECT_TRUE(other.handshake()) << "another address";
    ASSERT_TRUE(idle[3]->handshake());
    Raw again(server.port(), "127.0.0.2");
    EXPECT_TRUE(again.handshake()) << "one of the four has its channel now";
    ASSERT_TRUE(connections(6));

    // Three idle connections open, then ten more from other addresses: the
    // last three of those, the 14th to 16th, hurry the three oldest.
    const char* addresses[] = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Raw>(server.port(), addresses[i % 3]));
    ASSERT_TRUE(connections(16));
    const auto full = Clock::now();
    Client good(server.url());
    EXPECT_EQ(good.connected, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES) << "full";
    // The three oldest, and the next one, which the refusal hurried.
    for (int i : {0, 1, 2, 4}) EXPECT_EQ(idle[i]->read_error(2500), UA_STATUSCODE_BADTIMEOUT) << i;
    EXPECT_LT(Clock::now() - full, std::chrono::milliseconds(2500)) << "well before the handshake timeout";
    EXPECT_FALSE(idle.back()->closed(0)) << "the newest keeps its time";
    EXPECT_EQ(good.connect(server.url()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(good.browse(), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(other.usable() && again.usable());
}

}  // namespace
