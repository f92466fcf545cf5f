// The library's server with the library's client: the services it answers,
// the sessions and channels it checks, the limits it keeps and the ids it
// issues. Each test starts a server of its own on a free loopback port.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "server_fixture.h"

namespace {

using srv::Client;
using srv::ServerThread;

// A UA_String carries a length and no terminator, so the length bounds the copy. Null data, or a
// length of zero or less, gives an empty std::string, which makes a null and an empty UA_String
// compare equal in the tests.
std::string str(const UA_String& s) {
    return s.data && s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), s.length) : std::string();
}

// A condition for ServerThread::wait_for. It asks for zero sessions as well as zero connections,
// because an activated session can outlive the connection it was used on.
bool no_connections(const UA_ServerStatistics& s) {
    return s.connections == 0 && s.sessions == 0;
}

// One client goes through a whole life: endpoints, view services, an unsupported service,
// CloseSession, disconnect. The statistics at the end are exact totals, so a request added to or
// removed from this test changes the expected counts.
TEST(Server, AnswersTheViewServicesThroughTheHandlers) {
    ServerThread server;
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);

    UA_GetEndpointsResponse endpoints;
    UA_GetEndpointsResponse_init(&endpoints);
    ASSERT_EQ(UA_Client_getEndpoints(&client.c, &endpoints), UA_STATUSCODE_GOOD);
    // The sizes are asserted, not just expected, because the lines after them dereference the
    // first element and must not run on an empty array.
    ASSERT_EQ(endpoints.endpointsSize, 1);
    const UA_EndpointDescription& e = *endpoints.endpoints[0];
    EXPECT_EQ(str(e.endpointUrl), server.url());
    EXPECT_EQ(str(e.securityPolicyUri), UA_SECURITY_POLICY_NONE_URI);
    EXPECT_EQ(e.securityMode, 1u) << "None";
    ASSERT_EQ(e.userIdentityTokensSize, 1);
    EXPECT_EQ(e.userIdentityTokens[0]->tokenType, 0u) << "anonymous";
    EXPECT_EQ(str(e.userIdentityTokens[0]->policyId), str(client.c.anonymousPolicyId));
    EXPECT_EQ(str(e.transportProfileUri), "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    UA_GetEndpointsResponse_deleteMembers(&endpoints);

    // Namespace zero answers: Objects organises Server, Root/Objects is Objects.
    UA_BrowseResponse browse;
    // Asks for two nodes, and the loop below expects the Server object among the references of
    // both results.
    ASSERT_EQ(client.browse(2, &browse), UA_STATUSCODE_GOOD);
    // The response must echo the handle of the request it answers, which the client keeps as
    // lastRequestHandle.
    EXPECT_EQ(browse.responseHeader.requestHandle, client.c.lastRequestHandle);
    EXPECT_NE(browse.responseHeader.timestamp, 0);
    ASSERT_EQ(browse.resultsSize, 2);
    for (int i = 0; i < 2; ++i) {
        const UA_BrowseResult& r = *browse.results[i];
        EXPECT_EQ(r.statusCode, UA_STATUSCODE_GOOD);
        bool server_found = false;
        for (UA_Int32 k = 0; k < r.referencesSize; ++k)
            server_found |= r.references[k]->nodeId.nodeId.identifier.numeric == 2253;
        EXPECT_TRUE(server_found) << "Objects lists the Server object";
    }
    UA_BrowseResponse_deleteMembers(&browse);

    UA_TranslateBrowsePathsToNodeIdsResponse translate;
    ASSERT_EQ(client.translate(3, &translate), UA_STATUSCODE_GOOD);
    // Three paths give three results in the response, and each must resolve to exactly one target,
    // the Objects folder with the numeric id 85.
    ASSERT_EQ(translate.resultsSize, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(translate.results[i]->statusCode, UA_STATUSCODE_GOOD);
        ASSERT_EQ(translate.results[i]->targetsSize, 1);
        EXPECT_EQ(translate.results[i]->targets[0]->targetId.nodeId.identifier.numeric, 85u);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&translate);

    // A service the server does not offer gets a fault; the session stays.
    UA_AddNodesRequest add;
    UA_AddNodesResponse added;
    UA_AddNodesRequest_init(&add);
    UA_AddNodesResponse_init(&added);
    // UA_Client_service returns the status of the fault here, although the caller passed a
    // response of the type that would have matched the request.
    EXPECT_EQ(UA_Client_service(&client.c, UA_ADDNODESREQUEST, &add, UA_ADDNODESRESPONSE, &added),
              UA_STATUSCODE_BADSERVICEUNSUPPORTED);
    UA_AddNodesResponse_deleteMembers(&added);
    EXPECT_EQ(client.translate(), UA_STATUSCODE_GOOD) << "the session outlives the fault";
    // Only the session is closed here. The channel has to stay open so that the Translate on the
    // next line still reaches the server and is refused for its session, not for a lost
    // connection.
    EXPECT_EQ(UA_Client_closeSession(&client.c), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.translate(), UA_STATUSCODE_BADSESSIONIDINVALID) << "closed";
    EXPECT_EQ(UA_Client_disconnect(&client.c), UA_STATUSCODE_GOOD);
    // The server works on its own thread and may notice the disconnect later than the client
    // returns from it. Reading the statistics before this wait could still show the connection or
    // its buffers.
    ASSERT_TRUE(server.wait_for(no_connections));
    const UA_ServerStatistics st = server.statistics();
    EXPECT_EQ(st.requests, 9u);  // GetEndpoints, sessions (3), Browse, Translate (3), AddNodes
    // The AddNodes request and the Translate sent after CloseSession. The other seven requests
    // succeed.
    EXPECT_EQ(st.serviceFaults, 2u);
    EXPECT_EQ(st.connectionErrors, 0u);
    EXPECT_EQ(st.bufferedBytes, 0u);
}

TEST(Server, ViewRequestsAreCheckedBeforeTheHandlersSeeThem) {
    // A limit of 10 puts the edges at 0, 10 and 11 operations: 0 is refused as nothing to do, 10
    // is still allowed and 11 is one too many. The accepted requests come last, so they also show
    // that four refusals in a row leave the session usable.
    ServerThread server([](UA_ServerConfig& c) { c.maxOperationsPerRequest = 10; });
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.browse(0), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(client.translate(0), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(client.browse(11), UA_STATUSCODE_BADTOOMANYOPERATIONS);
    EXPECT_EQ(client.translate(11), UA_STATUSCODE_BADTOOMANYOPERATIONS);
    EXPECT_EQ(client.browse(10), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.translate(10), UA_STATUSCODE_GOOD);
}

// Requests of a Read of `nodes` nodes, a Browse of `nodes` nodes and a
// Translate of `paths` paths of `elements` elements each, from new_.
void* read_of(UA_Int32 nodes) {
    // The result is returned as void* because the test handles requests through the type table.
    // The caller owns it and frees it, array included, with the delete_ of the matching type.
    UA_ReadRequest* r = nullptr;
    UA_ReadRequest_new(&r);
    UA_Array_new(reinterpret_cast<void***>(&r->nodesToRead), nodes, UA_READVALUEID);
    // The size is set separately from the array: UA_Array_new gets only the pointer to fill, and
    // the size field tells the encoder how many records to write.
    r->nodesToReadSize = nodes;
    return r;
}

void* browse_of(UA_Int32 nodes) {
    UA_BrowseRequest* r = nullptr;
    UA_BrowseRequest_new(&r);
    UA_Array_new(reinterpret_cast<void***>(&r->nodesToBrowse), nodes, UA_BROWSEDESCRIPTION);
    r->nodesToBrowseSize = nodes;
    return r;
}

// Builds a nested request: every path gets an array of its own, so the number of element records
// is paths times elements. For example, 1000 paths of 99 elements hold 99000 of them.
void* translate_of(UA_Int32 paths, UA_Int32 elements) {
    UA_TranslateBrowsePathsToNodeIdsRequest* r = nullptr;
    UA_TranslateBrowsePathsToNodeIdsRequest_new(&r);
    UA_Array_new(reinterpret_cast<void***>(&r->browsePaths), paths, UA_BROWSEPATH);
    r->browsePathsSize = paths;
    for (UA_Int32 i = 0; i < paths; ++i) {
        UA_RelativePath& path = r->browsePaths[i]->relativePath;
        UA_Array_new(reinterpret_cast<void***>(&path.elements), elements, UA_RELATIVEPATHELEMENT);
        path.elementsSize = elements;
    }
    return r;
}

// A request of about a megabyte that will be refused costs the server what
// it reads and allocates before it refuses, as its statistics count it: a
// few bytes for more operations than it allows, no more than maxDecodeBytes for one whose records would take
// more. One that fits is read in full.
TEST(Server, RequestsThatWillBeRefusedAreNotReadInFull) {
    // 2 << 20 is 2097152 bytes, twice the bound of 1 << 20 that each encoded request stays under.
    // A request can therefore exceed this budget only through the records it decodes into, not
    // through its size on the wire.
    constexpr UA_UInt32 kBudget = 2u << 20;
    ServerThread server([](UA_ServerConfig& c) { c.maxDecodeBytes = kBudget; });
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    struct Case {
        const char* name;
        UA_Int32 type, responseType;
        std::function<void*()> make;
        UA_StatusCode expected;
        UA_Int32 minSize;  // of the request's record
    } cases[] = {
        {"a Translate within the budget", UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST,
         UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, [] { return translate_of(1000, 10); }, UA_STATUSCODE_GOOD, 100000},
        {"a Read of more nodes than allowed", UA_READREQUEST, UA_READRESPONSE, [] { return read_of(62000); },
         UA_STATUSCODE_BADTOOMANYOPERATIONS, 990000},
        {"a Browse of more nodes than allowed", UA_BROWSEREQUEST, UA_BROWSERESPONSE, [] { return browse_of(58000); },
         UA_STATUSCODE_BADTOOMANYOPERATIONS, 980000},
        {"a Translate whose records exceed the budget", UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST,
         UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, [] { return translate_of(1000, 99); },
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, 990000},
    };
    // Mirrors the server's own request counter. It must grow by one for each request the client
    // sends, or the waits below never see the number they look for.
    UA_UInt64 answered = 2;  // CreateSession and ActivateSession
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        void* request = k.make();
        void* response = nullptr;
        // The response is made through the type table, since each case names its type only as an
        // index.
        ASSERT_EQ(UA_[k.responseType].new_(&response), UA_RETVAL_OK);
        const UA_Int32 size = UA_calcSize(request, static_cast<UA_UInt32>(k.type));
        // Keeps the cases meaningful: the request must be big enough that reading it in full would
        // stand out in the counts. 62000 nodes to read at about 16 encoded bytes each come to some
        // 992000 bytes.
        EXPECT_GE(size, k.minSize);
        EXPECT_LT(size, 1 << 20) << "within the largest message";
        // The counts of the turn that answered the latest request.
        ASSERT_TRUE(server.wait_for([&](const UA_ServerStatistics& s) { return s.requests == answered; }));
        // The statistics are running totals, so the cost of one request is the difference of two
        // snapshots. The wait before this one keeps the previous request's bytes out of the
        // difference.
        const UA_ServerStatistics before = server.statistics();
        EXPECT_EQ(UA_Client_service(&client.c, k.type, request, k.responseType, response), k.expected);
        UA_[k.type].delete_(request);
        UA_[k.responseType].delete_(response);
        // The answer may arrive before the server's counts include it, so the second snapshot also
        // waits, for exactly one request more.
        ASSERT_TRUE(server.wait_for([&](const UA_ServerStatistics& s) { return s.requests == answered + 1; }));
        const UA_ServerStatistics after = server.statistics();
        const UA_UInt64 read = after.decodedBytes - before.decodedBytes;
        const UA_UInt64 allocated = after.decodeAllocatedBytes - before.decodeAllocatedBytes;
        EXPECT_LE(allocated, kBudget);
        if (k.expected == UA_STATUSCODE_GOOD) {
            // The bound is a minimum, as the count may cover more than the request's record.
            EXPECT_GE(read, static_cast<UA_UInt64>(size)) << "the whole request";
        } else if (k.expected == UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED) {
            EXPECT_LT(read, static_cast<UA_UInt64>(size)) << "stopped at the budget";
            // More than 1048576 bytes of records were allocated, which shows that decoding had
            // begun and was stopped by the budget. A refusal by operation count would have
            // allocated next to nothing.
            EXPECT_GT(allocated, kBudget / 2) << "what its records took until then";
        } else {
            // Fewer than 200 bytes out of nearly a million: the operation count is read and judged
            // before the array behind it is decoded.
            EXPECT_LT(read, 200u) << "the type, the header and what the check needs";
            EXPECT_LT(allocated, 200u);
        }
        EXPECT_EQ(client.translate(), UA_STATUSCODE_GOOD) << "the session goes on";
        // Two requests were sent in this round: the one under test and the Translate that checks
        // the session.
        answered += 2;
    }
}

// Every way to present a session the server does not know on this channel
// is refused, and the channel stays open.
TEST(Server, RefusesRequestsWithoutAnActiveSessionOfTheirChannel) {
    ServerThread server;
    // Holds an active session on a channel of its own. It supplies the foreign token for one of
    // the cases and shows at the end that none of the attempts disturbed its session.
    Client other(server.url());
    ASSERT_EQ(other.connected, UA_STATUSCODE_GOOD);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything and receive the other
        // client as a parameter.
        void (*prepare)(UA_Client* c, const UA_Client& other);
        UA_StatusCode expected;
    } cases[] = {
        {"no session", [](UA_Client*, const UA_Client&) {}, UA_STATUSCODE_BADSESSIONIDINVALID},
        {"created, not activated", [](UA_Client* c, const UA_Client&) { ASSERT_EQ(UA_Client_createSession(c), 0u); },
         UA_STATUSCODE_BADSESSIONNOTACTIVATED},
        {"a token with one byte changed",
         [](UA_Client* c, const UA_Client&) {
             // An ASSERT in this lambda leaves only the lambda. The test itself goes on with the
             // case, and the expectations after prepare still run.
             ASSERT_EQ(UA_Client_createSession(c), 0u);
             ASSERT_EQ(UA_Client_activateSession(c), 0u);
             ASSERT_EQ(c->authenticationToken.encodingByte, UA_NODEIDTYPE_BYTESTRING);
             // Changes the last of the 32 bytes, so a lookup that compared only the beginning of
             // the token would still find the session and fail this case.
             c->authenticationToken.identifier.byteString.data[31] ^= 1;
         },
         UA_STATUSCODE_BADSESSIONIDINVALID},
        {"the token of a session on another channel",
         [](UA_Client* c, const UA_Client& o) { UA_NodeId_copy(&o.authenticationToken, &c->authenticationToken); },
         UA_STATUSCODE_BADSESSIONIDINVALID},
        {"a numeric token",
         [](UA_Client* c, const UA_Client&) {
             // This client has created no session, so the token is set up from nothing, with an
             // identifier type the server does not issue as a token.
             c->authenticationToken.encodingByte = UA_NODEIDTYPE_FOURBYTE;
             c->authenticationToken.identifier.numeric = 1;
         },
         UA_STATUSCODE_BADSESSIONIDINVALID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The second argument false opens the channel without creating a session, which leaves the
        // session state to prepare.
        Client client(server.url(), false);
        ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
        k.prepare(&client.c, other.c);
        // Browse and Translate must give the same status, since the session is judged before
        // either service does its work.
        EXPECT_EQ(client.browse(), k.expected);
        EXPECT_EQ(client.translate(), k.expected);
        UA_GetEndpointsResponse e;
        UA_GetEndpointsResponse_init(&e);
        // GetEndpoints needs no session, so its success shows that the channel survived the
        // refusals.
        EXPECT_EQ(UA_Client_getEndpoints(&client.c, &e), UA_STATUSCODE_GOOD) << "the channel stays open";
        UA_GetEndpointsResponse_deleteMembers(&e);
    }
    EXPECT_EQ(other.browse(), UA_STATUSCODE_GOOD) << "the other session is untouched";
    // A bad session is an error of the service, not of the connection, so it must not be counted
    // as one.
    EXPECT_EQ(server.statistics().connectionErrors, 0u);
}

TEST(Server, ActivationMovesAnActiveSessionToAnotherChannel) {
    ServerThread server;
    Client first(server.url());
    ASSERT_EQ(first.connected, UA_STATUSCODE_GOOD);
    Client second(server.url(), false);
    ASSERT_EQ(second.connected, UA_STATUSCODE_GOOD);
    // The second client creates no session. It is given the token and the policy id the first one
    // holds, which is what it needs to send ActivateSession.
    UA_NodeId_copy(&first.c.authenticationToken, &second.c.authenticationToken);
    UA_String_copy(&first.c.anonymousPolicyId, &second.c.anonymousPolicyId);
    ASSERT_EQ(UA_Client_activateSession(&second.c), UA_STATUSCODE_GOOD);
    EXPECT_EQ(second.browse(), UA_STATUSCODE_GOOD);
    // The token is still the right one and the session is still active, but it is now bound to the
    // other channel. A session belongs to one channel at a time.
    EXPECT_EQ(first.browse(), UA_STATUSCODE_BADSESSIONIDINVALID) << "the session left this channel";

    // A session not yet activated stays with the channel that created it.
    Client third(server.url(), false);
    Client fourth(server.url(), false);
    ASSERT_EQ(UA_Client_createSession(&third.c), UA_STATUSCODE_GOOD);
    UA_NodeId_copy(&third.c.authenticationToken, &fourth.c.authenticationToken);
    EXPECT_EQ(UA_Client_activateSession(&fourth.c), UA_STATUSCODE_BADSESSIONIDINVALID);
    // The refused attempt from the wrong channel must leave the session as it was, so its creator
    // can still activate it.
    EXPECT_EQ(UA_Client_activateSession(&third.c), UA_STATUSCODE_GOOD);
}

// The identity tokens of ActivateSession: anonymous only.
TEST(Server, ActivatesAnonymousSessionsOnly) {
    ServerThread server;
    struct Case {
        const char* name;
        UA_Int32 type;  // of the token's body; -1: no token at all
        const char* policy;
        UA_StatusCode expected;
    } cases[] = {
        {"no token", -1, nullptr, UA_STATUSCODE_GOOD},
        {"anonymous", UA_ANONYMOUSIDENTITYTOKEN, "anonymous", UA_STATUSCODE_GOOD},
        {"anonymous without a policy id", UA_ANONYMOUSIDENTITYTOKEN, nullptr, UA_STATUSCODE_GOOD},
        {"anonymous of another policy", UA_ANONYMOUSIDENTITYTOKEN, "open sesame",
         UA_STATUSCODE_BADIDENTITYTOKENINVALID},
        {"user name", UA_USERNAMEIDENTITYTOKEN, "anonymous", UA_STATUSCODE_BADIDENTITYTOKENREJECTED},
        {"certificate", UA_X509IDENTITYTOKEN, "anonymous", UA_STATUSCODE_BADIDENTITYTOKENREJECTED},
        {"a record that is no token", UA_READVALUEID, nullptr, UA_STATUSCODE_BADIDENTITYTOKENINVALID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client client(server.url(), false);
        // Each case gets a fresh session that is created and not activated, so the result of one
        // activation cannot carry over to the next.
        ASSERT_EQ(UA_Client_createSession(&client.c), UA_STATUSCODE_GOOD);
        UA_ActivateSessionRequest request;
        UA_ActivateSessionResponse response;
        UA_ActivateSessionRequest_init(&request);
        UA_ActivateSessionResponse_init(&response);
        // With no token the extension object stays as init left it, and the server accepts that as
        // anonymous.
        if (k.type >= 0) {
            // Every token type starts with its policy id.
            void* token = nullptr;
            ASSERT_EQ(UA_[k.type].new_(&token), UA_RETVAL_OK);
            // The cast relies on the policy id being the first member. The ReadValueId case has no
            // policy, so it never reaches the cast with a record that starts otherwise.
            if (k.policy) UA_String_copycstring(k.policy, static_cast<UA_String*>(token));
            UA_ExtensionObject& x = request.userIdentityToken;
            x.typeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
            // Table indexes mean nothing on the wire. The type is named by the node id of its
            // binary encoding in namespace zero, which is looked up from the index.
            x.typeId.identifier.numeric = static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(k.type));
            x.encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
            // The body must have room for the encoded token before it is encoded, so it is sized
            // with UA_calcSize for the same record and type.
            UA_ByteString_newMembers(&x.body, UA_calcSize(token, static_cast<UA_UInt32>(k.type)));
            UA_Int32 pos = 0;
            ASSERT_EQ(UA_encodeBinary(token, &pos, k.type, &x.body), UA_RETVAL_OK);
            // The request now carries the token as encoded bytes, so the record is no longer
            // needed.
            UA_[k.type].delete_(token);
        }
        EXPECT_EQ(
            UA_Client_service(&client.c, UA_ACTIVATESESSIONREQUEST, &request, UA_ACTIVATESESSIONRESPONSE, &response),
            k.expected);
        if (k.expected == UA_STATUSCODE_GOOD) {
            EXPECT_EQ(response.serverNonce.length, 32);
            EXPECT_EQ(client.browse(), UA_STATUSCODE_GOOD);
        } else {
            // The failed activation neither activates nor removes the session: the status is "not
            // activated", where a removed session would give BADSESSIONIDINVALID.
            EXPECT_EQ(client.browse(), UA_STATUSCODE_BADSESSIONNOTACTIVATED);
        }
        UA_ActivateSessionRequest_deleteMembers(&request);
        UA_ActivateSessionResponse_deleteMembers(&response);
    }
}

TEST(Server, SessionsTimeOutAndChannelsLiveAsLongAsTheirTokens) {
    ServerThread server([](UA_ServerConfig& c) {
        // Minimum and maximum are equal, so whatever a client asks for is revised to this one
        // value: 300 ms for sessions here and 400 ms for channels below.
        c.minSessionTimeout = c.maxSessionTimeout = 300;
        c.minChannelLifetime = c.maxChannelLifetime = 400;
    });
    Client idle(server.url());
    ASSERT_EQ(idle.connected, UA_STATUSCODE_GOOD);
    UA_NodeId token;
    // Kept apart from the client, because the client is disconnected and connected again before
    // the expired token is presented.
    UA_NodeId_copy(&idle.c.authenticationToken, &token);
    // A raw connection opens its channel and then does nothing, so unlike the library's client it
    // never renews its token.
    srv::Raw unrenewed(server.port());
    ASSERT_TRUE(unrenewed.handshake(400));
    const auto opened = std::chrono::steady_clock::now();
    // A session used more often than its timeout stays, over several token
    // renewals (the client renews after three quarters of the lifetime).
    Client busy(server.url());
    ASSERT_EQ(busy.connected, UA_STATUSCODE_GOOD);
    const UA_UInt32 first_token = busy.c.channel.tokenId;
    // Eight rounds of 150 ms take at least 1200 ms, four times the session timeout, while each
    // pause is only half of it. Three quarters of the 400 ms lifetime is 300 ms, so the token
    // falls due for renewal several times on the way.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ(busy.translate(), UA_STATUSCODE_GOOD) << i;
    }
    EXPECT_NE(busy.c.channel.tokenId, first_token);
    // The channel that was not renewed ends with an Error message once its
    // lifetime is over; the idle session is gone.
    EXPECT_EQ(unrenewed.read_error(3000), UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN);
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(400));
    EXPECT_TRUE(unrenewed.closed());
    // The one session left is that of the busy client.
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.sessions == 1; }));
    UA_Client_disconnect(&idle.c);
    // The token needs an open channel to be refused on for its session, so the idle client opens a
    // new one without a session.
    ASSERT_EQ(idle.connect(server.url(), false), UA_STATUSCODE_GOOD);
    UA_NodeId_copy(&token, &idle.c.authenticationToken);
    EXPECT_EQ(idle.browse(), UA_STATUSCODE_BADSESSIONIDINVALID);
    EXPECT_EQ(busy.browse(), UA_STATUSCODE_GOOD);
    UA_NodeId_deleteMembers(&token);
}

TEST(Server, KeepsItsConnectionAndSessionLimits) {
    ServerThread server([](UA_ServerConfig& c) {
        // With two connections and one session, the first client takes the only session and the
        // second the last connection, so each limit can be hit separately.
        c.maxConnections = 2;
        c.maxSessions = 1;
    });
    Client a(server.url());
    ASSERT_EQ(a.connected, UA_STATUSCODE_GOOD);
    Client b(server.url(), false);
    ASSERT_EQ(b.connected, UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_createSession(&b.c), UA_STATUSCODE_BADTOOMANYSESSIONS);
    Client c(server.url(), false);
    EXPECT_EQ(c.connected, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES);
    EXPECT_EQ(c.c.errorStatus, UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES) << "told in an Error message";
    // The server thread counts the refusal after its Error message is out.
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connectionsRefused == 1; }));
    EXPECT_EQ(a.browse(), UA_STATUSCODE_GOOD);
    // A closed session and a closed connection make room again.
    EXPECT_EQ(UA_Client_closeSession(&a.c), UA_STATUSCODE_GOOD);
    // The same channel that was refused a session before gets one now, so the refusal did no
    // lasting harm to it.
    EXPECT_EQ(UA_Client_createSession(&b.c), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_disconnect(&a.c), UA_STATUSCODE_GOOD);
    // The server has to see the disconnect first. A connection attempt made before that would
    // still be the third and be refused.
    ASSERT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 1; }));
    EXPECT_EQ(c.connect(server.url(), false), UA_STATUSCODE_GOOD);
}

// Sessions not yet activated: one whose channel ends goes with it, one
// that waits goes at the activation deadline (the handshake timeout); an
// activated session stays through both.
TEST(Server, UnactivatedSessionsCloseWithTheirChannelAndAtTheActivationDeadline) {
    // The value leaves a wide gap between the two ways a session can go: the wait for the dropped
    // channel gives up after 700 ms, well before this deadline can remove anything.
    ServerThread server([](UA_ServerConfig& c) { c.handshakeTimeout = 1500; });
    Client active(server.url());
    ASSERT_EQ(active.connected, UA_STATUSCODE_GOOD);
    Client dropped(server.url(), false), waiting(server.url(), false);
    ASSERT_EQ(UA_Client_createSession(&dropped.c), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_createSession(&waiting.c), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.sessions == 3; }));
    // Taken after both sessions exist, so the time measured from here is a little shorter than
    // their age. The check below therefore asks for 1000 ms and not for the full 1500.
    const auto created = std::chrono::steady_clock::now();
    EXPECT_EQ(UA_Client_disconnect(&dropped.c), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.sessions == 2; }, 700))
        << "gone with its channel, long before its deadline";
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.sessions == 1; }, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - created, std::chrono::milliseconds(1000)) << "not before its deadline";
    // The client still holds the token, but the session behind it is gone, so it is unknown and no
    // longer merely "not activated".
    EXPECT_EQ(UA_Client_activateSession(&waiting.c), UA_STATUSCODE_BADSESSIONIDINVALID);
    UA_GetEndpointsResponse e;
    UA_GetEndpointsResponse_init(&e);
    EXPECT_EQ(UA_Client_getEndpoints(&waiting.c, &e), UA_STATUSCODE_GOOD) << "its channel stays";
    UA_GetEndpointsResponse_deleteMembers(&e);
    EXPECT_EQ(active.browse(), UA_STATUSCODE_GOOD);
}

// `to` takes over the session of `from` by its authentication token and
// browses on it.
UA_StatusCode take_over(Client& to, const UA_Client& from) {
    // Returns the first status that is not good, so one comparison in the caller covers
    // connecting, activating and browsing.
    if (to.connected != UA_STATUSCODE_GOOD) return to.connected;
    UA_NodeId_copy(&from.authenticationToken, &to.c.authenticationToken);
    UA_String_copy(&from.anonymousPolicyId, &to.c.anonymousPolicyId);
    const UA_StatusCode status = UA_Client_activateSession(&to.c);
    return status == UA_STATUSCODE_GOOD ? to.browse() : status;
}

TEST(Server, AFullTableGivesTheLongestIdleSessionWithoutAChannelAway) {
    ServerThread server([](UA_ServerConfig& c) { c.maxSessions = 3; });
    // live has been idle longest but keeps its channel; of the two whose
    // channels end, b (created after a) has been idle longer.
    Client live(server.url()), a(server.url()), b(server.url());
    // GOOD is zero, so the combined value is GOOD only if all three statuses are.
    ASSERT_EQ(live.connected | a.connected | b.connected, UA_STATUSCODE_GOOD);
    // The pauses keep the times of last use apart. The order from longest idle to most recent
    // becomes live, b, a, which differs from the order of creation.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(b.browse(), UA_STATUSCODE_GOOD);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(a.browse(), UA_STATUSCODE_GOOD);
    // They vanish, keeping what they know of their sessions.
    ::shutdown(a.c.socket, SHUT_RDWR);
    ::shutdown(b.c.socket, SHUT_RDWR);
    // The sockets were shut down without a CloseSession, so two connections end while all three
    // sessions stay in the table, two of them without a channel.
    ASSERT_TRUE(server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 1 && s.sessions == 3; }));

    // A fourth session for a table of three: one has to go before this one can be created.
    Client fresh(server.url());
    EXPECT_EQ(fresh.connected, UA_STATUSCODE_GOOD) << "b gave way";
    Client a2(server.url(), false), b2(server.url(), false);
    EXPECT_EQ(take_over(b2, b.c), UA_STATUSCODE_BADSESSIONIDINVALID);
    // Besides showing that a was kept, this gives its session a channel again. The last step
    // depends on it, as it needs all three sessions to have one.
    EXPECT_EQ(take_over(a2, a.c), UA_STATUSCODE_GOOD) << "a stayed";
    EXPECT_EQ(live.browse(), UA_STATUSCODE_GOOD);
    // Every session has a channel: none gives way.
    Client none(server.url());
    EXPECT_EQ(none.connected, UA_STATUSCODE_BADTOOMANYSESSIONS);
    EXPECT_EQ(a2.browse() | live.browse() | fresh.browse(), UA_STATUSCODE_GOOD);
}

// A source that counts what it was asked for and hands out a counter's bytes.
struct CountingSource {
    UA_Byte next = 1;  // the server's thread alone uses it
    // Atomic because the test's thread reads the count and sets the failure flag while the
    // server's thread runs bytes.
    std::atomic<UA_Int32> asked{0};
    std::atomic<bool> fail{false};
    static UA_StatusCode bytes(void* context, UA_Byte* out, UA_Int32 n) {
        auto* self = static_cast<CountingSource*>(context);
        // Fails before counting or writing, so a failed call leaves the count, the counter and the
        // output as they were.
        if (self->fail) return UA_STATUSCODE_BADINTERNALERROR;
        self->asked += n;
        for (UA_Int32 i = 0; i < n; ++i) out[i] = self->next++;
        return UA_STATUSCODE_GOOD;
    }
};

TEST(Server, TakesEveryIdFromItsRandomSource) {
    // The kernel's: ids differ between channels and between sessions.
    {
        ServerThread server;
        Client a(server.url()), b(server.url());
        ASSERT_EQ(a.connected | b.connected, UA_STATUSCODE_GOOD);
        // Channel and token ids are compared between two live clients of the same server.
        EXPECT_NE(a.c.channel.channelId, b.c.channel.channelId);
        EXPECT_NE(a.c.channel.tokenId, b.c.channel.tokenId);
        EXPECT_EQ(a.c.sessionId.encodingByte, UA_NODEIDTYPE_GUID);
        EXPECT_NE(UA_Guid_compare(&a.c.sessionId.identifier.guid, &b.c.sessionId.identifier.guid), 0);
        const UA_ByteString& ta = a.c.authenticationToken.identifier.byteString;
        const UA_ByteString& tb = b.c.authenticationToken.identifier.byteString;
        ASSERT_EQ(ta.length, 32);
        ASSERT_EQ(tb.length, 32);
        EXPECT_NE(std::memcmp(ta.data, tb.data, 32), 0);
    }
    // A source of the caller's: all of it comes from there, and when it
    // fails nothing is issued.
    CountingSource source;
    // The server keeps a pointer to the source. The source is declared first, so it is destroyed
    // after the server that calls it.
    ServerThread server([&](UA_ServerConfig& c) {
        c.randomBytes = CountingSource::bytes;
        c.randomContext = &source;
    });
    Client a(server.url());
    ASSERT_EQ(a.connected, UA_STATUSCODE_GOOD);
    // The first four bytes handed out are 1, 2, 3, 4 and the lowest comes first, which gives
    // 0x04030201. The token id takes the next four, 5 to 8.
    EXPECT_EQ(a.c.channel.channelId, 0x04030201u);
    EXPECT_EQ(a.c.channel.tokenId, 0x08070605u);
    // Bytes 9 to 24 went into the session's GUID, so the authentication token starts with the 25th
    // byte, whose value is 25.
    EXPECT_EQ(a.c.authenticationToken.identifier.byteString.data[0], 4 + 4 + 16 + 1);
    // The sum is 128, so the one-byte counter has not wrapped. It is an exact total: any further
    // use of random bytes during connect changes it.
    EXPECT_EQ(source.asked, 4 + 4 + 16 + 32 + 32 + 8 + 32) << "ids, token, the two nonces and the session's tag";
    source.fail = true;
    // A new channel needs random ids, so this connection already fails while its channel is being
    // opened.
    Client b(server.url(), false);
    EXPECT_EQ(b.connected, UA_STATUSCODE_BADTCPINTERNALERROR);
    // Uses the channel that was opened while the source still worked, so here it is creating the
    // session that fails.
    EXPECT_EQ(UA_Client_createSession(&a.c), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(a.browse(), UA_STATUSCODE_GOOD) << "the session that was issued stays";
}

TEST(Server, ConfigurationOutOfBoundsIsRefused) {
    // Each case breaks one setting of an otherwise default configuration. Values that can be
    // judged alone give BADINVALIDARGUMENT. The last address is well formed and fails only when
    // the server tries to listen on it, hence the different status.
    struct Case {
        const char* name;
        void (*change)(UA_ServerConfig& c);
        UA_StatusCode expected;
    } cases[] = {
        {"no connection", [](UA_ServerConfig& c) { c.maxConnections = 0; }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no session", [](UA_ServerConfig& c) { c.maxSessions = 0; }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no session on a channel", [](UA_ServerConfig& c) { c.maxSessionsPerChannel = 0; },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no connection without a channel", [](UA_ServerConfig& c) { c.maxPendingConnectionsPerAddress = 0; },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no byte to decode", [](UA_ServerConfig& c) { c.maxDecodeBytes = 0; }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"small buffer", [](UA_ServerConfig& c) { c.connection.receiveBufferSize = 8191; },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"lifetimes the wrong way", [](UA_ServerConfig& c) { c.minChannelLifetime = c.maxChannelLifetime + 1; },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"session timeout NaN",
         [](UA_ServerConfig& c) { c.maxSessionTimeout = std::numeric_limits<double>::quiet_NaN(); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"session timeout of a thousand years", [](UA_ServerConfig& c) { c.maxSessionTimeout = 3.2e13; },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"a host name to listen on", [](UA_ServerConfig& c) { c.bindAddress = "localhost"; },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"an address of another machine", [](UA_ServerConfig& c) { c.bindAddress = "192.0.2.1"; },
         UA_STATUSCODE_BADRESOURCEUNAVAILABLE},
    };
    for (const Case& k : cases) {
        UA_Server s;
        UA_Server_init(&s);
        // Port 0 lets the system pick a free port, so a port in use cannot be the reason for a
        // refusal.
        s.config.port = 0;
        k.change(s.config);
        EXPECT_EQ(UA_Server_start(&s), k.expected) << k.name;
        // A refused start must leave no listening socket behind, and iterate must report that the
        // server is not running.
        EXPECT_EQ(s.listener, -1) << k.name;
        EXPECT_EQ(UA_Server_iterate(&s, 0), UA_STATUSCODE_BADINVALIDSTATE) << k.name;
        UA_Server_deleteMembers(&s);
    }
    // A port in use, and a second start.
    ServerThread taken;
    UA_Server s;
    UA_Server_init(&s);
    s.config.port = taken.port();
    EXPECT_EQ(UA_Server_start(&s), UA_STATUSCODE_BADRESOURCEUNAVAILABLE);
    // The same server object is used again: a start that failed on a busy port must leave it able
    // to start once the port is changed.
    s.config.port = 0;
    ASSERT_EQ(UA_Server_start(&s), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_start(&s), UA_STATUSCODE_BADINVALIDSTATE);
    UA_Server_deleteMembers(&s);
}

}  // namespace
