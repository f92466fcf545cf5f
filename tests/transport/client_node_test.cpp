// The client against node-opcua's server, which the CTest fixture started on
// a free port of 127.0.0.1 and named in the file url of UA_TEST_SERVER_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "cli.h"
#include "ua_client.h"

namespace {

std::string server_url() {
    std::ifstream in(UA_TEST_SERVER_DIR "/url");
    std::string url;
    std::getline(in, url);
    return url;
}

std::string str(const UA_String& s) {
    return s.data && s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), s.length) : std::string();
}

bool is_numeric(const UA_NodeId& id, UA_UInt32 value) {
    return id.namespace_ == 0 && (id.encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == value;
}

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
    NodeServer() {
        UA_Client_init(&client_);
        client_.config.timeout = 5000;
    }
    void SetUp() override {
        url_ = server_url();
        ASSERT_FALSE(url_.empty()) << "no node-opcua server: its fixture did not start it";
    }
    void TearDown() override {
        if (client_.socket >= 0 && client_.sessionActivated) {
            EXPECT_EQ(UA_Client_closeSession(&client_), UA_STATUSCODE_GOOD);
        }
        if (client_.socket >= 0) {
            EXPECT_EQ(UA_Client_disconnect(&client_), UA_STATUSCODE_GOOD);
        }
        UA_Client_deleteMembers(&client_);
    }
    void connect(bool session = true) {
        ASSERT_EQ(UA_Client_connect(&client_, url_.c_str()), UA_STATUSCODE_GOOD) << url_;
        if (!session) return;
        ASSERT_EQ(UA_Client_createSession(&client_), UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_Client_activateSession(&client_), UA_STATUSCODE_GOOD);
    }
    // Reads the Value attribute of `count` copies of the node.
    UA_StatusCode read(UA_UInt32 node, UA_ReadResponse* response, UA_Int32 count = 1) {
        UA_ReadRequest request;
        UA_ReadRequest_init(&request);
        request.timestampsToReturn = 3;  // neither
        UA_Array_new(reinterpret_cast<void***>(&request.nodesToRead), count, UA_READVALUEID);
        request.nodesToReadSize = count;
        for (UA_Int32 i = 0; i < count; ++i) {
            request.nodesToRead[i]->nodeId = numeric(node);
            request.nodesToRead[i]->attributeId = 13;
        }
        UA_ReadResponse_init(response);
        const UA_StatusCode status = UA_Client_service(&client_, UA_READREQUEST, &request, UA_READRESPONSE, response);
        UA_ReadRequest_deleteMembers(&request);
        return status;
    }

    std::string url_;
    UA_Client client_;
};

TEST_F(NodeServer, GetEndpointsOffersTheNonePolicyWithAnAnonymousToken) {
    connect(false);
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    ASSERT_EQ(UA_Client_getEndpoints(&client_, &response), UA_STATUSCODE_GOOD);
    ASSERT_GE(response.endpointsSize, 1);
    const UA_EndpointDescription& e = *response.endpoints[0];
    EXPECT_EQ(str(e.endpointUrl), url_);
    EXPECT_EQ(str(e.securityPolicyUri), UA_SECURITY_POLICY_NONE_URI);
    EXPECT_EQ(e.securityMode, 1u);
    ASSERT_GE(e.userIdentityTokensSize, 1);
    EXPECT_EQ(e.userIdentityTokens[0]->tokenType, 0u);
    EXPECT_EQ(str(e.transportProfileUri), "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    UA_GetEndpointsResponse_deleteMembers(&response);
}

TEST_F(NodeServer, BrowseOfTheObjectsFolderFindsTheServerObject) {
    connect();
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    UA_Array_new(reinterpret_cast<void***>(&request.nodesToBrowse), 1, UA_BROWSEDESCRIPTION);
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse[0]->nodeId = numeric(85);
    request.nodesToBrowse[0]->includeSubtypes = UA_TRUE;
    request.nodesToBrowse[0]->resultMask = 0x3F;
    ASSERT_EQ(UA_Client_service(&client_, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.resultsSize, 1);
    const UA_BrowseResult& result = *response.results[0];
    EXPECT_EQ(result.statusCode, UA_STATUSCODE_GOOD);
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
    const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(x.typeId.identifier.numeric));
    ASSERT_EQ(type, UA_SERVERSTATUSDATATYPE) << "typeId i=" << x.typeId.identifier.numeric;
    UA_ServerStatusDataType status;
    UA_Int32 pos = 0;
    ASSERT_EQ(UA_ServerStatusDataType_decodeBinary(&x.body, &pos, &status), UA_RETVAL_OK);
    EXPECT_EQ(pos, x.body.length);
    EXPECT_EQ(status.state, 0u) << "Running";
    EXPECT_EQ(str(status.buildInfo.productUri), "NodeOPCUA-Server");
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
    ASSERT_GE(v.arrayLength, 2);
    EXPECT_EQ(str(*static_cast<const UA_String*>(v.data[0])), "http://opcfoundation.org/UA/");
    UA_ReadResponse_deleteMembers(&response);
}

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
    client_.config.connection.receiveBufferSize = client_.config.connection.sendBufferSize = 8192;
    connect();
    EXPECT_LE(client_.channel.limits.sendChunkSize, 8192u);
    UA_ReadResponse response;
    ASSERT_EQ(read(2255, &response, 400), UA_STATUSCODE_GOOD);
    EXPECT_GE(client_.lastChunkCount, 3u);
    ASSERT_EQ(response.resultsSize, 400);
    for (UA_Int32 i = 0; i < 400; ++i) ASSERT_GE(response.results[i]->value.arrayLength, 2) << i;
    UA_ReadResponse_deleteMembers(&response);
}

TEST_F(NodeServer, ServerKeepsToTheClientsLimits) {
    // The 400 values need four chunks of 8192 bytes and some 30000 bytes.
    for (bool by_count : {true, false}) {
        UA_Client_deleteMembers(&client_);
        UA_Client_init(&client_);
        client_.config.timeout = 5000;
        client_.config.connection.receiveBufferSize = client_.config.connection.sendBufferSize = 8192;
        client_.config.connection.maxChunkCount = by_count ? 2 : 0;
        client_.config.connection.maxMessageSize = by_count ? 0 : 10000;
        connect();
        UA_ReadResponse response;
        EXPECT_EQ(read(2255, &response, 400), UA_STATUSCODE_BADTCPMESSAGETOOLARGE) << by_count;
        UA_ReadResponse_deleteMembers(&response);
        EXPECT_GE(client_.socket, 0) << "the channel stays open";
        EXPECT_EQ(read(2255, &response, 1), UA_STATUSCODE_GOOD) << by_count;
        UA_ReadResponse_deleteMembers(&response);
        EXPECT_EQ(UA_Client_closeSession(&client_), UA_STATUSCODE_GOOD);
    }
}

TEST_F(NodeServer, RequestWithoutASessionGetsAServiceFault) {
    connect(false);
    UA_ReadResponse response;
    const UA_StatusCode status = read(2255, &response);
    EXPECT_EQ(status, UA_STATUSCODE_BADSESSIONIDINVALID);
    EXPECT_EQ(response.responseHeader.serviceResult, status) << "the fault's header";
    EXPECT_EQ(response.resultsSize, 0);
    UA_ReadResponse_deleteMembers(&response);
    EXPECT_GE(client_.socket, 0) << "a fault leaves the channel open";
    UA_GetEndpointsResponse endpoints;
    UA_GetEndpointsResponse_init(&endpoints);
    EXPECT_EQ(UA_Client_getEndpoints(&client_, &endpoints), UA_STATUSCODE_GOOD);
    UA_GetEndpointsResponse_deleteMembers(&endpoints);
}

TEST_F(NodeServer, TokenIsRenewedBeforeTheRevisedLifetimeEnds) {
    client_.config.secureChannelLifetime = 1000;  // node-opcua revises it to its minimum of 2500 ms
    connect();
    const UA_UInt32 lifetime = client_.revisedLifetime;
    ASSERT_GE(lifetime, 1000u);
    ASSERT_LE(lifetime, 5000u) << "a lifetime this test cannot wait for";
    const UA_UInt32 token = client_.channel.tokenId;
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime * 3 / 4 + 100));
    UA_ReadResponse response;
    EXPECT_EQ(read(2255, &response), UA_STATUSCODE_GOOD);
    UA_ReadResponse_deleteMembers(&response);
    EXPECT_NE(client_.channel.tokenId, token);
    EXPECT_EQ(client_.channel.previousTokenId, 0u) << "the response came with the new token";
}

}  // namespace
