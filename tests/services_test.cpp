// The View service handlers.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "ua_namespace_0.h"
#include "ua_services_view.h"
#include "ua_statuscodes.h"

namespace {

using test::HeapWatch;

// Exercises two View service handlers by calling them directly with a null first argument and
// hand-built records. For the translate handler, a fixture makes a request with the wanted number
// of paths and a fresh response, and releases both when it leaves scope. The tests then check
// counts, result records, encoded bytes and behaviour when an allocation fails. For the browse
// handler, a helper builds the request, captures what the handler prints and returns that text for
// comparison.
struct Translate {
    UA_TranslateBrowsePathsToNodeIdsRequest* request = nullptr;
    UA_TranslateBrowsePathsToNodeIdsResponse* response = nullptr;
    explicit Translate(UA_Int32 paths) {
        UA_TranslateBrowsePathsToNodeIdsRequest_new(&request);
        UA_TranslateBrowsePathsToNodeIdsResponse_new(&response);
        request->browsePathsSize = paths;
        UA_Array_new(reinterpret_cast<void***>(&request->browsePaths), paths, UA_BROWSEPATH);
    }
    ~Translate() {
        UA_TranslateBrowsePathsToNodeIdsRequest_delete(request);
        UA_TranslateBrowsePathsToNodeIdsResponse_delete(response);
    }
};

TEST(TranslateBrowsePaths, EveryPathGetsBadQueryTooComplex) {
    for (UA_Int32 paths : {1, 3}) {
        Translate t(paths);
        // A marker set before the call; reading 42 back afterwards shows that the handler fills in
        // results and leaves the response header as it found it.
        t.response->responseHeader.requestHandle = 42;
        EXPECT_EQ(Service_TranslateBrowsePathsToNodeIds(nullptr, t.request, t.response), UA_RETVAL_OK);
        ASSERT_EQ(t.response->resultsSize, paths);
        for (UA_Int32 i = 0; i < paths; ++i) {
            EXPECT_EQ(t.response->results[i]->statusCode, UA_STATUSCODE_BADQUERYTOOCOMPLEX);
            EXPECT_EQ(t.response->results[i]->targetsSize, 0);
            EXPECT_EQ(t.response->results[i]->targets, nullptr);
            if (i > 0) {
                // Neighbouring results must be separate records, since deleting the response would
                // otherwise release the same one twice.
                EXPECT_NE(t.response->results[i], t.response->results[i - 1]);
            }
        }
        EXPECT_EQ(t.response->responseHeader.requestHandle, 42u);
        EXPECT_EQ(t.response->diagnosticInfosSize, 0);
        EXPECT_EQ(t.response->diagnosticInfos, nullptr);
    }
}

TEST(TranslateBrowsePaths, EmptyAndNegativeCounts) {
    for (UA_Int32 paths : {0, -1}) {
        Translate t(paths);
        EXPECT_EQ(Service_TranslateBrowsePathsToNodeIds(nullptr, t.request, t.response), UA_RETVAL_OK);
        EXPECT_EQ(t.response->resultsSize, paths);
        EXPECT_NE(t.response->results, nullptr);
        UA_Int32 rc = 0;
        std::vector<UA_Byte> bytes = test::encode(t.response, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &rc);
        EXPECT_EQ(rc, UA_RETVAL_OK);
        // The results array goes on the wire as its count alone.
        const std::string tail = paths == 0 ? "00 00 00 00 00 00 00 00" : "FF FF FF FF 00 00 00 00";
        // Only the end of the encoding is compared: four bytes of results count, then four of
        // diagnostic count. For -1 that gives FF FF FF FF followed by 00 00 00 00.
        EXPECT_EQ(test::hex(bytes).substr(test::hex(bytes).size() - tail.size()), tail);
    }
}

// When the result block cannot be made the response stays coherent: no
// count above zero over a missing block.
TEST(TranslateBrowsePaths, RefusedResultBlockLeavesACoherentResponse) {
    for (long fail_at = 1; fail_at <= 2; ++fail_at) {
        Translate t(2);
        // Created after the fixture, so the first or second allocation that fails is one the
        // handler makes, and live() leaves out the fixture's own blocks.
        HeapWatch heap(fail_at);
        EXPECT_EQ(Service_TranslateBrowsePathsToNodeIds(nullptr, t.request, t.response), UA_RETVAL_OK);
        EXPECT_LE(t.response->resultsSize, 0);
        EXPECT_EQ(t.response->results, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }
}

std::string browse_output(UA_Int32 nodes) {
    UA_BrowseRequest* request = nullptr;
    UA_BrowseResponse* response = nullptr;
    UA_BrowseRequest_new(&request);
    UA_BrowseResponse_new(&response);
    request->nodesToBrowseSize = nodes;
    UA_Array_new(reinterpret_cast<void***>(&request->nodesToBrowse), nodes, UA_BROWSEDESCRIPTION);
    // Identifiers count up from 85, so two nodes print 85 and 86 and a swapped order would show.
    for (UA_Int32 i = 0; i < nodes; ++i) request->nodesToBrowse[i]->nodeId.identifier.numeric = 85 + i;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Service_Browse(nullptr, request, response), UA_RETVAL_OK);
    // Text still held in the C stdio buffer must be flushed before the capture ends, or it would
    // be missing from the result.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(response->resultsSize, 0);
    EXPECT_EQ(response->results, nullptr);
    EXPECT_EQ(response->diagnosticInfosSize, 0);
    EXPECT_EQ(response->diagnosticInfos, nullptr);
    UA_BrowseRequest_delete(request);
    UA_BrowseResponse_delete(response);
    return out;
}

TEST(Browse, PrintsEachNodeToBrowseInOrder) {
    EXPECT_EQ(browse_output(0), "");
    EXPECT_EQ(browse_output(1), "BrowseService - nodesToBrowse= {encodingByte=0, namespace=0,identifier=85\n}\n");
    EXPECT_EQ(browse_output(2),
              "BrowseService - nodesToBrowse= {encodingByte=0, namespace=0,identifier=85\n}\n"
              "BrowseService - nodesToBrowse= {encodingByte=0, namespace=0,identifier=86\n}\n");
}

}  // namespace
