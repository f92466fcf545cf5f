// The client against node-opcua's server, which the CTest fixture started on
// a free port of 127.0.0.1 and named in the file url of UA_TEST_SERVER_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cli.h"
#include "printer.h"
#include "sweep.h"
#include "ua_client.h"

namespace {

// Reads the first line of the file afresh on each call. A file that is missing or empty gives an
// empty string and no error, which SetUp turns into a failed assertion with a message.
std::string server_url() {
    std::ifstream in(UA_TEST_SERVER_DIR "/url");
    std::string url;
    std::getline(in, url);
    return url;
}

// Copies by length, since a UA_String carries its length and needs no terminating zero. A null
// string (no data, or a length of 0 or less) comes out as "", so the comparisons here can't tell a
// null string from an empty one.
std::string str(const UA_String& s) {
    return s.data && s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), s.length) : std::string();
}

// The mask drops the two high bits of the encoding byte, which an ExpandedNodeId uses as flags for
// a namespace URI and a server index. The three numeric encodings (two-byte, four-byte, full) have
// the lowest values, hence the <=. The encoding is tested before identifier.numeric, which means
// nothing for a string, GUID or opaque id.
bool is_numeric(const UA_NodeId& id, UA_UInt32 value) {
    return id.namespace_ == 0 && (id.encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == value;
}

// Builds an id of namespace 0. The four-byte form has 16 bits for the identifier, so value must
// not go above 65535; the largest used here is 11492. The id holds no heap memory, so callers may
// copy it by assignment and need not release it.
UA_NodeId numeric(UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    id.identifier.numeric = value;
    return id;
}

// A client with a session, or only a secure channel.
class NodeServer : public ::testing::Test {
  protected:
    // The client is initialised here and not in connect(), so that TearDown finds a valid client
    // even when SetUp failed or the test never connected. The configuration stays open to change
    // until connect() is called, and several tests set their limits in between.
    NodeServer() {
        UA_Client_init(&client_);
        client_.config.timeout = 5000;
    }
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        url_ = server_url();
        ASSERT_FALSE(url_.empty()) << "no node-opcua server: its fixture did not start it";
    }
    // Undoes what the test left open, from the inside out: the session first, because closing it
    // is a request that needs the channel, then the channel, then the memory. The conditions cover
    // tests that opened only a channel, lost the connection or never connected. It also runs after
    // an ASSERT has cut the test body short.
    void TearDown() override {
        if (client_.socket >= 0 && client_.sessionActivated) {
            EXPECT_EQ(UA_Client_closeSession(&client_), UA_STATUSCODE_GOOD);
        }
        if (client_.socket >= 0) {
            EXPECT_EQ(UA_Client_disconnect(&client_), UA_STATUSCODE_GOOD);
        }
        UA_Client_deleteMembers(&client_);
    }
    // Stops after the secure channel when session is false, for services that need no session and
    // for the test of a request without one. An ASSERT returns from the function it stands in, so
    // a failure here ends connect() and is recorded, while the calling test goes on with its next
    // statement.
    void connect(bool session = true) {
        ASSERT_EQ(UA_Client_connect(&client_, url_.c_str()), UA_STATUSCODE_GOOD) << url_;
        if (!session) return;
        ASSERT_EQ(UA_Client_createSession(&client_), UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_Client_activateSession(&client_), UA_STATUSCODE_GOOD);
    }
    // Reads the Value attribute of `count` copies of the node.
    UA_StatusCode read(UA_UInt32 node, UA_ReadResponse* response, UA_Int32 count = 1) {
        // The request is owned and released here; the response passes to the caller, who releases
        // it with UA_ReadResponse_deleteMembers whatever the status. Asking for the same node
        // count times is a cheap way to get a large answer from one small node.
        UA_ReadRequest request;
        UA_ReadRequest_init(&request);
        request.timestampsToReturn = 3;  // neither
        // Arrays of these types are tables of pointers to separately allocated elements, hence the
        // void*** cast here and the -> on each element below.
        UA_Array_new(reinterpret_cast<void***>(&request.nodesToRead), count, UA_READVALUEID);
        request.nodesToReadSize = count;
        for (UA_Int32 i = 0; i < count; ++i) {
            // A plain assignment is enough because numeric() gives an id without heap memory. With
            // a string id, the request would take over the text and free it below.
            request.nodesToRead[i]->nodeId = numeric(node);
            // 13 is the id of the Value attribute.
            request.nodesToRead[i]->attributeId = 13;
        }
        // Initialised before the call, so the caller can inspect and release the response on the
        // error paths too. A response used for an earlier read must have been released before it
        // comes here again, since this forgets its pointers.
        UA_ReadResponse_init(response);
        const UA_StatusCode status = UA_Client_service(&client_, UA_READREQUEST, &request, UA_READRESPONSE, response);
        UA_ReadRequest_deleteMembers(&request);
        return status;
    }

    std::string url_;
    UA_Client client_;
};

// Asks over a bare secure channel, as GetEndpoints needs no session. The checks look at the first
// endpoint alone, so they depend on the server listing its unsecured endpoint first.
TEST_F(NodeServer, GetEndpointsOffersTheNonePolicyWithAnAnonymousToken) {
    connect(false);
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    ASSERT_EQ(UA_Client_getEndpoints(&client_, &response), UA_STATUSCODE_GOOD);
    ASSERT_GE(response.endpointsSize, 1);
    const UA_EndpointDescription& e = *response.endpoints[0];
    EXPECT_EQ(str(e.endpointUrl), url_);
    EXPECT_EQ(str(e.securityPolicyUri), UA_SECURITY_POLICY_NONE_URI);
    // Mode 1 is None in MessageSecurityMode; 0 would be Invalid.
    EXPECT_EQ(e.securityMode, 1u);
    ASSERT_GE(e.userIdentityTokensSize, 1);
    // Token type 0 is Anonymous.
    EXPECT_EQ(e.userIdentityTokens[0]->tokenType, 0u);
    EXPECT_EQ(str(e.transportProfileUri), "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    UA_GetEndpointsResponse_deleteMembers(&response);
}

// Sends the Browse service by hand through UA_Client_service, not through UA_Client_browse, so it
// checks the encoding of the request and the decoding of nested reference records directly.
TEST_F(NodeServer, BrowseOfTheObjectsFolderFindsTheServerObject) {
    connect();
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    UA_Array_new(reinterpret_cast<void***>(&request.nodesToBrowse), 1, UA_BROWSEDESCRIPTION);
    request.nodesToBrowseSize = 1;
    // i=85 is the Objects folder. The direction keeps its initial value 0, forward.
    request.nodesToBrowse[0]->nodeId = numeric(85);
    request.nodesToBrowse[0]->includeSubtypes = UA_TRUE;
    // The six low bits ask for every field of a reference. Without them the server may leave out
    // the browse name, reference type and node class that are compared below.
    request.nodesToBrowse[0]->resultMask = 0x3F;
    ASSERT_EQ(UA_Client_service(&client_, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.resultsSize, 1);
    const UA_BrowseResult& result = *response.results[0];
    EXPECT_EQ(result.statusCode, UA_STATUSCODE_GOOD);
    // The folder also holds the fixture's nodes, so the loop looks for i=2253 at any position and
    // the flag shows whether it came up. A null array has a size of -1 and simply skips the loop.
    bool server = false;
    for (UA_Int32 i = 0; i < result.referencesSize; ++i) {
        const UA_ReferenceDescription& r = *result.references[i];
        if (!is_numeric(r.nodeId.nodeId, 2253)) continue;
        server = true;
        EXPECT_EQ(str(r.browseName.name), "Server");
        EXPECT_TRUE(is_numeric(r.referenceTypeId, 35)) << "Organizes";
        EXPECT_EQ(r.nodeClass, 1u) << "Object";
    }
    EXPECT_TRUE(server) << "i=2253 among " << result.referencesSize << " references";
    UA_BrowseRequest_deleteMembers(&request);
    UA_BrowseResponse_deleteMembers(&response);
}

// Decodes in two stages: the response leaves the structure as a byte string inside an
// ExtensionObject, and the test then decodes that body with the type's own decoder. The decoded
// status has memory of its own and is released apart from the response.
TEST_F(NodeServer, ServerStatusDecodesFromItsExtensionObject) {
    connect();
    UA_ReadResponse response;
    ASSERT_EQ(read(2256, &response), UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.resultsSize, 1);
    const UA_Variant& v = response.results[0]->value;
    ASSERT_NE(v.vt, nullptr);
    ASSERT_EQ(v.vt->ns0Id, 22u) << "an ExtensionObject";
    const auto& x = *static_cast<const UA_ExtensionObject*>(v.data[0]);
    ASSERT_EQ(x.encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING);
    // The typeId of an ExtensionObject names the binary encoding of the type, not the data type
    // itself, so it has to be mapped to an index of the type table before the two can be compared.
    const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(x.typeId.identifier.numeric));
    ASSERT_EQ(type, UA_SERVERSTATUSDATATYPE) << "typeId i=" << x.typeId.identifier.numeric;
    UA_ServerStatusDataType status;
    UA_Int32 pos = 0;
    ASSERT_EQ(UA_ServerStatusDataType_decodeBinary(&x.body, &pos, &status), UA_RETVAL_OK);
    // The decoder must have used the body to its last byte; a smaller position would mean a field
    // that was skipped or read too short.
    EXPECT_EQ(pos, x.body.length);
    EXPECT_EQ(status.state, 0u) << "Running";
    EXPECT_EQ(str(status.buildInfo.productUri), "NodeOPCUA-Server");
    // Tied to the node-opcua release the fixture runs: another release of that package needs
    // another text here.
    EXPECT_EQ(str(status.buildInfo.softwareVersion), "2.182.0");
    EXPECT_GT(status.startTime, 0);
    EXPECT_LE(status.startTime, status.currentTime);
    UA_ServerStatusDataType_deleteMembers(&status);
    UA_ReadResponse_deleteMembers(&response);
}

TEST_F(NodeServer, NamespaceArrayIsAStringArray) {
    connect();
    UA_ReadResponse response;
    ASSERT_EQ(read(2255, &response), UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.resultsSize, 1);
    const UA_Variant& v = response.results[0]->value;
    ASSERT_NE(v.vt, nullptr);
    EXPECT_EQ(v.vt->ns0Id, 12u) << "String";
    EXPECT_TRUE(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY);
    // Index 0 is the OPC UA namespace and index 1 the server's own, so two entries are the least
    // to expect. The other tests count on this when they read many copies of i=2255.
    ASSERT_GE(v.arrayLength, 2);
    EXPECT_EQ(str(*static_cast<const UA_String*>(v.data[0])), "http://opcfoundation.org/UA/");
    UA_ReadResponse_deleteMembers(&response);
}

// Resolves three paths in one request to show that results come back in the order of the paths and
// that one failing path leaves the service result and the other two good. In the path text "/"
// follows hierarchical references and "." follows aggregates such as components and properties.
TEST_F(NodeServer, TranslateARelativePathFromTheRoot) {
    connect();
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    const char* paths[] = {"/Objects/Server", "/Objects/Server.ServerStatus.BuildInfo", "/Objects/NoSuchNode"};
    UA_Array_new(reinterpret_cast<void***>(&request.browsePaths), 3, UA_BROWSEPATH);
    request.browsePathsSize = 3;
    std::string error;
    for (int i = 0; i < 3; ++i) {
        request.browsePaths[i]->startingNode = numeric(84);
        ASSERT_TRUE(uaclient::parse_relative_path(paths[i], &request.browsePaths[i]->relativePath, &error)) << error;
    }
    ASSERT_EQ(UA_Client_service(&client_, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &request,
                                UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.resultsSize, 3);
    // Targets of the first two paths: the Server object and its BuildInfo. The third path has none
    // and is checked by its status after the loop.
    const UA_UInt32 targets[] = {2253, 2260};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(response.results[i]->statusCode, UA_STATUSCODE_GOOD) << paths[i];
        ASSERT_EQ(response.results[i]->targetsSize, 1) << paths[i];
        EXPECT_TRUE(is_numeric(response.results[i]->targets[0]->targetId.nodeId, targets[i])) << paths[i];
    }
    EXPECT_EQ(response.results[2]->statusCode, UA_STATUSCODE_BADNOMATCH);
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&request);
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
}

TEST_F(NodeServer, LargeResponseArrivesInSeveralChunksOfTheSmallestBuffer) {
    // Must be set before connect(), because the buffer sizes are agreed in the Hello and
    // Acknowledge messages that open the connection. 8192 bytes is the smallest size the protocol
    // allows.
    client_.config.connection.receiveBufferSize = client_.config.connection.sendBufferSize = 8192;
    connect();
    EXPECT_LE(client_.channel.limits.sendChunkSize, 8192u);
    UA_ReadResponse response;
    ASSERT_EQ(read(2255, &response, 400), UA_STATUSCODE_GOOD);
    // Some 30000 bytes over chunks of 8192 make four; asking for three leaves room for a shorter
    // namespace array.
    EXPECT_GE(client_.lastChunkCount, 3u);
    ASSERT_EQ(response.resultsSize, 400);
    for (UA_Int32 i = 0; i < 400; ++i) ASSERT_GE(response.results[i]->value.arrayLength, 2) << i;
    UA_ReadResponse_deleteMembers(&response);
}

TEST_F(NodeServer, ServerKeepsToTheClientsLimits) {
    // The 400 values need four chunks of 8192 bytes and some 30000 bytes.
    for (bool by_count : {true, false}) {
        // The limits are agreed when connecting, so each round needs a fresh client, and the
        // settings made by the constructor have to be repeated after the init.
        UA_Client_deleteMembers(&client_);
        UA_Client_init(&client_);
        client_.config.timeout = 5000;
        client_.config.connection.receiveBufferSize = client_.config.connection.sendBufferSize = 8192;
        // One limit at a time, with 0 meaning no limit for the other. The first round allows 2
        // chunks where the answer needs 4; the second allows 10000 bytes where it needs about
        // 30000. Either limit alone must therefore bring the refusal.
        client_.config.connection.maxChunkCount = by_count ? 2 : 0;
        client_.config.connection.maxMessageSize = by_count ? 0 : 10000;
        connect();
        UA_ReadResponse response;
        EXPECT_EQ(read(2255, &response, 400), UA_STATUSCODE_BADTCPMESSAGETOOLARGE) << by_count;
        UA_ReadResponse_deleteMembers(&response);
        EXPECT_GE(client_.socket, 0) << "the channel stays open";
        // A single value fits both limits, so success here shows that the same session still works
        // after the refusal.
        EXPECT_EQ(read(2255, &response, 1), UA_STATUSCODE_GOOD) << by_count;
        UA_ReadResponse_deleteMembers(&response);
        EXPECT_EQ(UA_Client_closeSession(&client_), UA_STATUSCODE_GOOD);
    }
}

TEST_F(NodeServer, RequestWithoutASessionGetsAServiceFault) {
    connect(false);
    UA_ReadResponse response;
    // The server answers with a ServiceFault in place of a ReadResponse. The client returns the
    // fault's code as its status and puts the fault's header in the response, whose results stay
    // empty.
    const UA_StatusCode status = read(2255, &response);
    EXPECT_EQ(status, UA_STATUSCODE_BADSESSIONIDINVALID);
    EXPECT_EQ(response.responseHeader.serviceResult, status) << "the fault's header";
    EXPECT_EQ(response.resultsSize, 0);
    UA_ReadResponse_deleteMembers(&response);
    EXPECT_GE(client_.socket, 0) << "a fault leaves the channel open";
    // Any later request that gets an answer would prove the channel usable; GetEndpoints is one
    // that works without a session.
    UA_GetEndpointsResponse endpoints;
    UA_GetEndpointsResponse_init(&endpoints);
    EXPECT_EQ(UA_Client_getEndpoints(&client_, &endpoints), UA_STATUSCODE_GOOD);
    UA_GetEndpointsResponse_deleteMembers(&endpoints);
}

TEST_F(NodeServer, TokenIsRenewedBeforeTheRevisedLifetimeEnds) {
    client_.config.secureChannelLifetime = 1000;  // node-opcua revises it to its minimum of 2500 ms
    connect();
    // Taken after connecting, since the server decides the lifetime and may raise the one asked
    // for. The bounds keep the sleep below short: at most 5000 * 3 / 4 + 100 = 3850 ms.
    const UA_UInt32 lifetime = client_.revisedLifetime;
    ASSERT_GE(lifetime, 1000u);
    ASSERT_LE(lifetime, 5000u) << "a lifetime this test cannot wait for";
    const UA_UInt32 token = client_.channel.tokenId;
    // Sleeps just past three quarters of the lifetime, where renewal is due but the old token
    // still holds. With 2500 ms that is 1875 + 100 = 1975 ms. Sleeping beyond the full lifetime
    // would test an expired token instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime * 3 / 4 + 100));
    UA_ReadResponse response;
    EXPECT_EQ(read(2255, &response), UA_STATUSCODE_GOOD);
    UA_ReadResponse_deleteMembers(&response);
    // Nothing is sent during the sleep, so it is the read that has to find the renewal due and
    // bring the new token.
    EXPECT_NE(client_.channel.tokenId, token);
    EXPECT_EQ(client_.channel.previousTokenId, 0u) << "the response came with the new token";
}

// ---- The calls of one operation each, and ua-client's commands over them ----

UA_NodeId node(const char* text) {
    // Uses EXPECT because ASSERT can't stand in a function that returns a value. Unlike numeric(),
    // the id may own the text of a string identifier, so the caller releases it with
    // UA_NodeId_deleteMembers or hands it to a record that does.
    UA_NodeId id;
    std::string error;
    EXPECT_TRUE(uaclient::parse_node_id(text, &id, &error)) << text << ": " << error;
    return id;
}

// The fixture's nodes (node_server.js).
constexpr const char* kSetpoint = "ns=1;s=Setpoint";
constexpr const char* kCalculator = "ns=1;s=Calculator";
// Takes a Double and an Int32, in that order, and gives their sum as a Double. The tests of calls
// and of ua-client depend on this signature.
constexpr const char* kAdd = "ns=1;s=Calculator.Add";

// Reads each attribute twice over, as it were: once by type id and once by the printer's text, so
// a wrong type and a wrong value show up apart. The last two cases are refusals by the server, one
// for an attribute the node lacks and one for an unknown node.
TEST_F(NodeServer, ReadOfAttributesByName) {
    connect();
    struct Case {
        const char* node;
        const char* attribute;
        UA_StatusCode status;
        UA_UInt32 type;     // ns0 id of the value's type, when good
        std::string value;  // its text as the printer writes it
    } cases[] = {
        {"i=2253", "BrowseName", UA_STATUSCODE_GOOD, 20, "QualifiedName 0:\"Server\""},
        {"i=2253", "DisplayName", UA_STATUSCODE_GOOD, 21, "LocalizedText text=\"Server\""},
        {"i=2253", "NodeClass", UA_STATUSCODE_GOOD, 6, "Int32 1"},
        {"i=2253", "EventNotifier", UA_STATUSCODE_GOOD, 3, "Byte 1"},
        {kSetpoint, "DataType", UA_STATUSCODE_GOOD, 17, "NodeId i=11"},
        {kSetpoint, "ValueRank", UA_STATUSCODE_GOOD, 6, "Int32 -1"},
        {kSetpoint, "AccessLevel", UA_STATUSCODE_GOOD, 3, "Byte 3"},
        {"i=2253", "Value", UA_STATUSCODE_BADATTRIBUTEIDINVALID, 0, ""},
        {"i=999999", "DisplayName", UA_STATUSCODE_BADNODEIDUNKNOWN, 0, ""},
    };
    for (const Case& c : cases) {
        UA_NodeId id = node(c.node);
        const int attribute = uaclient::parse_attribute(c.attribute);
        ASSERT_GT(attribute, 0) << c.attribute;
        UA_DataValue value;
        UA_DataValue_init(&value);
        EXPECT_EQ(UA_Client_readAttribute(&client_, &id, static_cast<UA_UInt32>(attribute), &value), c.status)
            << c.node << " " << c.attribute;
        if (c.status == UA_STATUSCODE_GOOD) {
            ASSERT_NE(value.value.vt, nullptr) << c.node << " " << c.attribute;
            // NodeClass is an enumeration, which travels as an Int32, so its case expects type 6.
            EXPECT_EQ(value.value.vt->ns0Id, c.type) << c.node << " " << c.attribute;
            EXPECT_EQ(uadump::to_text(UA_VARIANT, &value.value), "Variant " + c.value + "\n");
        }
        UA_DataValue_deleteMembers(&value);
        UA_NodeId_deleteMembers(&id);
    }
}

// The calls of one operation that take a path or give a bare value, with
// their error paths; each fills a record that was garbage before.
TEST_F(NodeServer, TranslateAndReadValueOfOneOperation) {
    connect();
    struct Path {
        const char* start;
        const char* path;
        UA_StatusCode status;
        UA_UInt32 target;  // numeric, when good
    } paths[] = {
        {"i=84", "/Objects/Server", UA_STATUSCODE_GOOD, 2253},
        {"i=85", "/Server.ServerStatus.BuildInfo", UA_STATUSCODE_GOOD, 2260},
        {"i=84", "/Objects/NoSuchNode", UA_STATUSCODE_BADNOMATCH, 0},
        {"ns=1;s=NoSuchNode", "/Objects", UA_STATUSCODE_BADNODEIDUNKNOWN, 0},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.path);
        UA_BrowsePath path;
        UA_BrowsePath_init(&path);
        path.startingNode = node(p.start);
        std::string error;
        ASSERT_TRUE(uaclient::parse_relative_path(p.path, &path.relativePath, &error)) << error;
        UA_BrowsePathResult result;
        // Fills the record with garbage to show that the call initialises its output itself, on
        // failure too; otherwise the release below would follow wild pointers.
        std::memset(&result, 0xA5, sizeof result);
        EXPECT_EQ(UA_Client_translate(&client_, &path, &result), p.status);
        if (p.status == UA_STATUSCODE_GOOD) {
            ASSERT_EQ(result.targetsSize, 1);
            EXPECT_TRUE(is_numeric(result.targets[0]->targetId.nodeId, p.target));
        } else {
            // Allows both an empty array (0) and a null one (-1).
            EXPECT_LE(result.targetsSize, 0);
        }
        UA_BrowsePathResult_deleteMembers(&result);
        UA_BrowsePath_deleteMembers(&path);
    }

    struct Value {
        const char* node;
        UA_StatusCode status;
        UA_Int32 type;  // of the value, when good
    } values[] = {
        {kSetpoint, UA_STATUSCODE_GOOD, UA_DOUBLE},
        {"i=2255", UA_STATUSCODE_GOOD, UA_STRING},           // NamespaceArray
        {"i=2253", UA_STATUSCODE_BADATTRIBUTEIDINVALID, 0},  // an object has no value
        {"i=999999", UA_STATUSCODE_BADNODEIDUNKNOWN, 0},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.node);
        UA_NodeId id = node(v.node);
        UA_Variant value;
        std::memset(&value, 0xA5, sizeof value);
        EXPECT_EQ(UA_Client_readValue(&client_, &id, &value), v.status);
        // Compares addresses in the type table. After a failure the variant must point to the
        // entry of the invalid type, neither null nor the garbage from before, so that code using
        // the type needs no null check.
        EXPECT_EQ(value.vt, &UA_[v.status == UA_STATUSCODE_GOOD ? v.type : UA_INVALIDTYPE]);
        UA_Variant_deleteMembers(&value);
        UA_NodeId_deleteMembers(&id);
    }
}

TEST_F(NodeServer, WriteOfAValueReadsBack) {
    connect();
    UA_NodeId setpoint = node(kSetpoint);
    // Two different values, so a read can't pass on what an earlier write or test left behind.
    // Both are exact in binary, which makes the exact comparison below sound.
    for (UA_Double d : {12.5, -0.125}) {
        UA_Variant v;
        UA_Variant_init(&v);
        // Copies d, so the variant owns its value and is released after the write.
        UA_Variant_copySetValue(&v, UA_DOUBLE, &d);
        EXPECT_EQ(UA_Client_writeValue(&client_, &setpoint, &v), UA_STATUSCODE_GOOD);
        UA_Variant_deleteMembers(&v);
        UA_DataValue back;
        UA_DataValue_init(&back);
        ASSERT_EQ(UA_Client_readAttribute(&client_, &setpoint, 13, &back), UA_STATUSCODE_GOOD);
        ASSERT_NE(back.value.vt, nullptr);
        ASSERT_EQ(back.value.vt->ns0Id, 11u);
        EXPECT_EQ(*static_cast<const UA_Double*>(back.value.data[0]), d);
        UA_DataValue_deleteMembers(&back);
    }
    // An Int32 for a Double, and a variable that is only read (node-opcua
    // answers BadUserAccessDenied where BadNotWritable would do).
    UA_Int32 n = 7;
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_copySetValue(&v, UA_INT32, &n);
    EXPECT_EQ(UA_Client_writeValue(&client_, &setpoint, &v), UA_STATUSCODE_BADTYPEMISMATCH);
    UA_NodeId state = numeric(2259);  // ServerStatus.State
    EXPECT_EQ(UA_Client_writeValue(&client_, &state, &v), UA_STATUSCODE_BADUSERACCESSDENIED) << "node-opcua's answer";
    UA_Variant_deleteMembers(&v);
    UA_NodeId_deleteMembers(&setpoint);
}

TEST_F(NodeServer, CallOfAMethodWithItsArguments) {
    connect();
    UA_NodeId calculator = node(kCalculator), add = node(kAdd);
    UA_Double a = 1.5;
    UA_Int32 b = 2;
    UA_Variant inputs[2];
    UA_Variant_init(&inputs[0]);
    UA_Variant_init(&inputs[1]);
    UA_Variant_copySetValue(&inputs[0], UA_DOUBLE, &a);
    UA_Variant_copySetValue(&inputs[1], UA_INT32, &b);
    // The call takes a table of pointers, so the order or number of arguments can be changed
    // without touching the variants.
    UA_Variant* both[2] = {&inputs[0], &inputs[1]};
    UA_CallMethodResult result;
    UA_CallMethodResult_init(&result);
    ASSERT_EQ(UA_Client_call(&client_, &calculator, &add, 2, both, &result), UA_STATUSCODE_GOOD);
    ASSERT_EQ(result.outputArgumentsSize, 1);
    EXPECT_EQ(uadump::to_text(UA_VARIANT, result.outputArguments[0]), "Variant Double 3.5\n");
    UA_CallMethodResult_deleteMembers(&result);

    // The same two variants in the wrong order: an Int32 where the Double belongs and the reverse.
    // The call fails as a whole, yet the result still carries a code for each argument and has to
    // be released.
    UA_Variant* swapped[2] = {&inputs[1], &inputs[0]};
    UA_CallMethodResult_init(&result);
    EXPECT_EQ(UA_Client_call(&client_, &calculator, &add, 2, swapped, &result), UA_STATUSCODE_BADTYPEMISMATCH);
    ASSERT_EQ(result.inputArgumentResultsSize, 2) << "a result for each argument";
    EXPECT_EQ(*result.inputArgumentResults[0], UA_STATUSCODE_BADTYPEMISMATCH);
    UA_CallMethodResult_deleteMembers(&result);

    UA_CallMethodResult_init(&result);
    // The count of 1 passes just the first pointer of both, leaving the Int32 out.
    EXPECT_EQ(UA_Client_call(&client_, &calculator, &add, 1, both, &result), UA_STATUSCODE_BADARGUMENTSMISSING);
    UA_CallMethodResult_deleteMembers(&result);

    // Namespace 0's GetMonitoredItems of the Server object, for a subscription there is not.
    UA_NodeId server = numeric(2253), get = numeric(11492);
    UA_UInt32 subscription = 4711;
    UA_Variant id;
    UA_Variant_init(&id);
    UA_Variant_copySetValue(&id, UA_UINT32, &subscription);
    UA_Variant* one[1] = {&id};
    UA_CallMethodResult_init(&result);
    EXPECT_EQ(UA_Client_call(&client_, &server, &get, 1, one, &result), UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
    UA_CallMethodResult_deleteMembers(&result);
    UA_Variant_deleteMembers(&id);
    UA_Variant_deleteMembers(&inputs[0]);
    UA_Variant_deleteMembers(&inputs[1]);
    UA_NodeId_deleteMembers(&calculator);
    UA_NodeId_deleteMembers(&add);
}

// The browse names of what a browse found, in the server's order.
std::string names(const UA_BrowseResult& r) {
    // Writes one word per reference: ">" for a forward and "<" for an inverse one, then the name.
    // A setpoint browsed both ways gives ">BaseDataVariableType <Objects". No references give "".
    std::string out;
    // Appended piece by piece: g++ 12 at -O2 warns falsely (-Wrestrict) on chains of +.
    for (UA_Int32 i = 0; i < r.referencesSize; ++i) {
        if (i) out += ' ';
        out += r.references[i]->isForward ? '>' : '<';
        out += str(r.references[i]->browseName.name);
    }
    return out;
}

// Narrows the same browse by one filter after another. Direction 0 is forward, 1 inverse and 2
// both; in the class mask 2 stands for variables, 4 for methods and 0 for any. Setpoint hangs
// under Objects by Organizes, a subtype of HierarchicalReferences, so i=33 finds it with subtypes
// and misses it without.
TEST_F(NodeServer, BrowseByDirectionReferenceTypeAndNodeClass) {
    connect();
    struct Case {
        const char* node;
        UA_UInt32 direction;
        UA_UInt32 referenceType;  // 0: any
        bool subtypes;
        UA_UInt32 nodeClassMask;
        const char* found;
    } cases[] = {
        {kSetpoint, 0, 0, true, 0, ">BaseDataVariableType"},
        {kSetpoint, 1, 0, true, 0, "<Objects"},
        {kSetpoint, 2, 0, true, 0, ">BaseDataVariableType <Objects"},
        {kSetpoint, 1, 35, true, 0, "<Objects"},  // Organizes
        {kSetpoint, 1, 33, true, 0, "<Objects"},  // HierarchicalReferences and its subtypes
        {kSetpoint, 1, 33, false, 0, ""},         // HierarchicalReferences alone
        {kSetpoint, 1, 47, true, 0, ""},          // HasComponent
        {"i=85", 0, 35, true, 2, ">Setpoint"},    // Variables only
        {kCalculator, 0, 47, true, 4, ">Add"},    // Methods only
    };
    for (const Case& c : cases) {
        UA_BrowseDescription d;
        UA_BrowseDescription_init(&d);
        d.nodeId = node(c.node);
        d.browseDirection = c.direction;
        // Left null for 0: a null reference type asks for references of any type.
        if (c.referenceType != 0) d.referenceTypeId = numeric(c.referenceType);
        d.includeSubtypes = c.subtypes;
        d.nodeClassMask = c.nodeClassMask;
        d.resultMask = 0x3F;
        UA_BrowseResult result;
        UA_BrowseResult_init(&result);
        // The two zeros set no bound on the references of one answer and none on the rounds that
        // fetch more.
        EXPECT_EQ(UA_Client_browse(&client_, &d, 0, 0, &result), UA_STATUSCODE_GOOD) << c.node;
        EXPECT_EQ(names(result), c.found) << c.node << " direction " << c.direction << " type " << c.referenceType;
        UA_BrowseResult_deleteMembers(&result);
        UA_BrowseDescription_deleteMembers(&d);
    }
}

// Each answer of one reference: the rounds gather what one answer holds,
// and a browse given up releases its point, or the server's four would be
// gone by the fifth.
TEST_F(NodeServer, BrowseFollowsContinuationPointsAndReleasesTheOneItGivesUp) {
    connect();
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    d.nodeId = numeric(2253);  // the Server object, with some twenty references
    d.includeSubtypes = UA_TRUE;
    d.resultMask = 0x3F;
    UA_BrowseResult whole, rounds;
    UA_BrowseResult_init(&whole);
    UA_BrowseResult_init(&rounds);
    // The whole list in one go is the yardstick for the browse in rounds below, which must give
    // the same names in the same order.
    ASSERT_EQ(UA_Client_browse(&client_, &d, 0, 0, &whole), UA_STATUSCODE_GOOD);
    ASSERT_GE(whole.referencesSize, 10);
    ASSERT_EQ(UA_Client_browse(&client_, &d, 1, 0, &rounds), UA_STATUSCODE_GOOD);
    EXPECT_EQ(names(rounds), names(whole));
    EXPECT_EQ(rounds.continuationPoint.data, nullptr);
    UA_BrowseResult_deleteMembers(&whole);
    UA_BrowseResult_deleteMembers(&rounds);
    for (int attempt = 0; attempt < 8; ++attempt) {
        UA_BrowseResult cut;
        UA_BrowseResult_init(&cut);
        // Bounds of one reference per answer and two further rounds, so the call gives up with 1 +
        // 2 = 3 references. It reports an error yet keeps what it gathered, and leaves no
        // continuation point for the caller.
        EXPECT_EQ(UA_Client_browse(&client_, &d, 1, 2, &cut), UA_STATUSCODE_BADRESOURCEUNAVAILABLE) << attempt;
        EXPECT_EQ(cut.referencesSize, 3) << "the first answer and two rounds";
        EXPECT_EQ(cut.continuationPoint.data, nullptr);
        UA_BrowseResult_deleteMembers(&cut);
    }
}

// Every allocation of a browse over several rounds, reads, a translate and a call is
// refused in turn: each call fails with a status, leaves nothing allocated
// once its result is released, and the client goes on (reconnected when the
// refusal cost it the connection).
TEST_F(NodeServer, EachRefusedAllocationOfTheCallsFailsCleanly) {
    client_.config.sessionTimeout = 2000;  // sessions of dropped connections end soon
    connect();
    UA_NodeId calculator = node(kCalculator), add = node(kAdd);
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    d.nodeId = calculator;  // borrowed
    d.includeSubtypes = UA_TRUE;
    d.resultMask = 0x3F;
    UA_Double a = 1;
    UA_Int32 b = 2;
    UA_Variant inputs[2];
    UA_Variant_init(&inputs[0]);
    UA_Variant_init(&inputs[1]);
    // The variants point at a and b on the stack, so these must outlive each run of op. Setting up
    // the inputs outside op keeps their allocations out of the sweep.
    UA_Variant_borrowSetValue(&inputs[0], UA_DOUBLE, &a);
    UA_Variant_borrowSetValue(&inputs[1], UA_INT32, &b);
    UA_Variant* both[2] = {&inputs[0], &inputs[1]};
    UA_NodeId setpoint = node(kSetpoint);
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    path.startingNode = numeric(84);
    std::string error;
    ASSERT_TRUE(uaclient::parse_relative_path("/Objects/1:Calculator", &path.relativePath, &error)) << error;
    // The sequence under test. Each call runs only if those before it succeeded, but each output
    // is initialised and released either way, so a run cut short at any point should leave nothing
    // allocated. It must stay repeatable, since the sweep runs it once per refused allocation.
    const auto op = [&]() -> UA_Int32 {
        UA_BrowseResult result;
        UA_BrowseResult_init(&result);
        UA_StatusCode s = UA_Client_browse(&client_, &d, 1, 0, &result);
        // Worked out before the result is released. If the calls report Good with fewer than three
        // references, the code returned becomes an error, so the run without a refusal can't pass
        // on a shortened browse.
        const bool all = s == UA_STATUSCODE_GOOD && result.referencesSize >= 3;
        UA_BrowseResult_deleteMembers(&result);
        UA_DataValue value;
        UA_DataValue_init(&value);
        if (s == UA_STATUSCODE_GOOD) s = UA_Client_readAttribute(&client_, &calculator, 3, &value);
        UA_DataValue_deleteMembers(&value);
        UA_Variant bare;
        UA_Variant_init(&bare);
        if (s == UA_STATUSCODE_GOOD) s = UA_Client_readValue(&client_, &setpoint, &bare);
        UA_Variant_deleteMembers(&bare);
        UA_BrowsePathResult found;
        UA_BrowsePathResult_init(&found);
        if (s == UA_STATUSCODE_GOOD) s = UA_Client_translate(&client_, &path, &found);
        UA_BrowsePathResult_deleteMembers(&found);
        UA_CallMethodResult call;
        UA_CallMethodResult_init(&call);
        if (s == UA_STATUSCODE_GOOD) s = UA_Client_call(&client_, &calculator, &add, 2, both, &call);
        UA_CallMethodResult_deleteMembers(&call);
        return s == UA_STATUSCODE_GOOD && !all ? UA_STATUSCODE_BADUNEXPECTEDERROR : static_cast<UA_Int32>(s);
    };
    const long allocations = test::fail_each_allocation(op, [&](const test::AllocationRun& run) {
        if (run.completed()) {
            EXPECT_EQ(run.code, 0) << "the run without a refusal";
        } else {
            // The top bit of a status code marks it as Bad, so any error code will do here; which
            // one depends on the allocation that was refused.
            EXPECT_NE(run.code & 0x80000000, 0) << "refused allocation " << run.refused;
        }
        EXPECT_EQ(run.heap.live(), 0) << "refused allocation " << run.refused;
        // The run without a refusal ends the sweep, so there is no next run to prepare a session
        // for.
        if (run.completed()) return;
        // A point in a response that could not be decoded is the server's
        // until the session closes: each run has a session of its own.
        if (client_.socket >= 0 && client_.sessionActivated) UA_Client_closeSession(&client_);
        // The socket is tested again because closing the session may itself have cost the
        // connection. If the channel survived, a new session on it is enough.
        if (client_.socket >= 0) {
            ASSERT_EQ(UA_Client_createSession(&client_), UA_STATUSCODE_GOOD);
            ASSERT_EQ(UA_Client_activateSession(&client_), UA_STATUSCODE_GOOD);
            return;
        }
        // The connection is gone, so the client is rebuilt. The init resets the configuration,
        // which is why the timeouts of the constructor and of this test are set again before
        // connecting.
        UA_Client_deleteMembers(&client_);
        UA_Client_init(&client_);
        client_.config.timeout = 5000;
        client_.config.sessionTimeout = 2000;
        connect();
    });
    // Guards the sweep itself: a small number would mean that op stopped early or that its
    // allocations were not seen.
    EXPECT_GT(allocations, 20);
    UA_BrowsePath_deleteMembers(&path);
    UA_NodeId_deleteMembers(&setpoint);
    UA_Variant_deleteMembers(&inputs[0]);
    UA_Variant_deleteMembers(&inputs[1]);
    UA_NodeId_deleteMembers(&calculator);
    UA_NodeId_deleteMembers(&add);
}

struct Cli {
    std::vector<std::string> args;  // after the URL
    // In the cases below 0 is success, 2 is input that ua-client itself turns down and 3 is a bad
    // status from the server.
    int status;
    std::vector<std::string> out;  // in this order
    std::string err;
    std::string not_out = "";  // a text the output lacks
};

// Runs one command in this process with its own output streams and checks status, output and
// messages. The failures carry the whole command line, since the cases have no names.
void run_cli(const std::string& url, const Cli& c) {
    std::vector<std::string> args{url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(uaclient::run(args, out, err), c.status) << line << "\n" << out.str() << err.str();
    std::size_t at = 0;
    for (const std::string& text : c.out) {
        // Each search starts where the last text was found, which enforces the order. After a miss
        // the loop ends, as a search from npos could only miss again.
        at = out.str().find(text, at);
        EXPECT_NE(at, std::string::npos) << line << "lacks " << text << ":\n" << out.str();
        if (at == std::string::npos) break;
    }
    // An empty text is found in any string, so a case that gives no message leaves the error
    // output unchecked.
    EXPECT_NE(err.str().find(c.err), std::string::npos) << line << "lacks " << c.err << ":\n" << err.str();
    if (!c.not_out.empty()) {
        EXPECT_EQ(out.str().find(c.not_out), std::string::npos) << line << ":\n" << out.str();
    }
}

// Each line of a tree: the indentation of its level, no deeper than the
// depth, and a node id that no other line has; the node bound cuts it.
TEST_F(NodeServer, TreeIsBoundedInDepthAndNodesAndNamesEachNodeOnce) {
    struct Case {
        const char* depth;
        const char* max_nodes;
        std::size_t levels;
    } cases[] = {{"1", "10000", 1}, {"2", "10000", 2}, {"4", "10000", 4}, {"4", "25", 4}};
    // The line count of the previous case. The full trees must be listed from shallow to deep for
    // the comparison below to hold.
    std::size_t before = 0;
    for (const Case& c : cases) {
        std::ostringstream out, err;
        // The Objects folder, with the fixture's method that two references reach.
        ASSERT_EQ(uaclient::run({url_, "tree", "i=85", "--depth", c.depth, "--max-nodes", c.max_nodes}, out, err), 0)
            << err.str();
        std::istringstream lines(out.str());
        std::set<std::string> ids;
        std::size_t count = 0, deepest = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            // Two spaces of indentation make one level, and the start node stands at level 0.
            const std::size_t indent = line.find_first_not_of(' ');
            ASSERT_EQ(indent % 2, 0u) << line;
            deepest = std::max(deepest, indent / 2);
            // A line reads name, id and class with two spaces between them. In "1:Calculator
            // ns=1;s=Calculator  Object" the first gap is at 12, so the id starts at 14 and runs
            // to the next gap at 31.
            const std::size_t id = line.find("  ", indent) + 2;
            // Catches a line without a gap as well: npos + 2 wraps round to 1, which is not above
            // indent + 2. A gap right at the indentation, meaning an empty name, gives exactly
            // indent + 2 and fails too.
            ASSERT_GT(id, indent + 2) << line;
            EXPECT_TRUE(ids.insert(line.substr(id, line.find("  ", id) - id)).second) << "twice: " << line;
        }
        if (std::string(c.max_nodes) == "25") {
            // The cut may come before the deepest level is reached, so the depth is only an upper
            // bound here, while the number of lines is exact.
            EXPECT_LE(deepest, c.levels) << out.str();
            EXPECT_EQ(count, 25u);
            EXPECT_NE(err.str().find("stopped after 25 nodes"), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(deepest, c.levels) << c.depth << ":\n" << out.str();
            EXPECT_GT(count, before) << "a deeper tree has more nodes";
            EXPECT_EQ(err.str(), "");
        }
        before = count;
    }
}

// Drives ua-client through its commands, each run connecting by the URL alone; the fixture's own
// client stays unused. Without --type a write takes the type from the node's DataType attribute,
// so "warm" fails before anything is written; with --type Int32 the value is sent and the server
// refuses it.
TEST_F(NodeServer, UaClientCommands) {
    // The order matters: the reads of Setpoint expect what the write just before them stored,
    // first -7.25 and then 2. The newline after "Double 2" rules out a longer number. The later
    // writes to Setpoint are refused, so it stays at 2.
    const Cli cases[] = {
        {{"read", "i=2253", "DisplayName"}, 0, {"Variant LocalizedText text=\"Server\""}, ""},
        {{"read", "i=2253", "NodeClass"}, 0, {"Variant Int32 1"}, ""},
        {{"read", kSetpoint, "DataType"}, 0, {"Variant NodeId i=11"}, ""},
        {{"write", kSetpoint, "-7.25"}, 0, {"Write Double: Good"}, ""},
        {{"read", kSetpoint}, 0, {"Variant Double -7.25"}, ""},
        {{"write", kSetpoint, "2", "--type", "Double"}, 0, {"Write Double: Good"}, ""},
        {{"read", kSetpoint, "Value"}, 0, {"Variant Double 2\n"}, ""},
        {{"call", kCalculator, kAdd, "1.25", "-3"}, 0, {"outputArguments: Variant[1]", "Variant Double -1.75"}, ""},
        {{"browse", kSetpoint},
         0,
         {"isForward: true", "browseName: 0:\"BaseDataVariableType\""},
         "",
         "isForward: false"},
        {{"browse", kSetpoint, "--direction", "inverse"}, 0, {"nodeId: i=85"}, "", "isForward: true"},
        {{"browse", kSetpoint, "--direction", "both"}, 0, {"isForward: true", "isForward: false"}, ""},
        {{"browse", kSetpoint, "--direction", "both", "--reference-type", "i=35"},
         0,
         {"nodeId: i=85"},
         "",
         "BaseDataVariableType"},
        {{"tree", kCalculator, "--depth", "1"},
         0,
         {"1:Calculator  ns=1;s=Calculator  Object\n  1:Add  "},
         "",
         "InputArguments"},
        {{"tree", kCalculator},
         0,
         {"1:Calculator", "\n  1:Add  ns=1;s=Calculator.Add  Method\n", "\n    InputArguments  ",
          "\n    OutputArguments"},
         ""},
        // Errors: a clear message, and the status of the server when it gave one.
        {{"read", "i=2253", "Colour"}, 2, {}, "unknown attribute \"Colour\""},
        {{"read", "i=999999", "DisplayName"}, 3, {}, "BadNodeIdUnknown"},
        {{"write", kSetpoint, "warm"}, 2, {}, "\"warm\" is no Double"},
        {{"write", kSetpoint, "300", "--type", "SByte"}, 2, {}, "\"300\" is no SByte"},
        {{"write", kSetpoint, "1", "--type", "Temperature"}, 2, {}, "--type takes a built-in scalar type"},
        {{"write", kSetpoint, "1", "--type", "Int32"}, 3, {}, "Write failed: BadTypeMismatch"},
        {{"write", "ns=1;s=Nothing", "1"}, 3, {}, "BadNodeIdUnknown"},
        {{"write", "i=2256", "1"}, 2, {}, "DataType i=862 is not a built-in scalar type"},
        {{"call", kCalculator, kAdd, "1"}, 2, {}, "takes 2 input arguments (Double, Int32), not 1"},
        {{"call", kCalculator, kAdd, "1", "two"}, 2, {}, "argument 2 \"two\" is no Int32"},
        {{"call", "i=2253", "i=11492", "4711"},
         3,
         {"statusCode: BadSubscriptionIdInvalid"},
         "Call: BadSubscriptionIdInvalid"},
        {{"call", kCalculator, "ns=1;s=Nothing"}, 3, {}, "BadNodeIdUnknown"},
        {{"tree", "ns=1;s=Nothing"}, 3, {}, "Read failed: BadNodeIdUnknown"},
        {{"tree", kCalculator, "--depth", "0"}, 2, {}, "--depth takes a number from 1 to 100"},
        {{"browse", kSetpoint, "--direction", "sideways"}, 2, {}, "--direction takes forward, inverse or both"},
        {{"read", kSetpoint, "--depth", "2"}, 2, {}, "an option that read does not take"},
    };
    for (const Cli& c : cases) run_cli(url_, c);
}

}  // namespace
