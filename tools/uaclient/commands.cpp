#include "commands.h"

#include "cli.h"
#include "printer.h"

namespace uaclient {
namespace {

// The BrowseNext rounds that one browse may take before it is given up.
constexpr int kBrowseNextRounds = 1000;

// One BrowseNext for the continuation point, which it releases. With
// `release`, the server only frees the point; else *point becomes the next
// one and what the round found is printed.
int browse_next_round(Run& r, UA_ByteString* point, bool release) {
    UA_BrowseNextRequest request;
    UA_BrowseNextResponse response;
    UA_BrowseNextRequest_init(&request);
    UA_BrowseNextResponse_init(&response);
    UA_ByteString* points[1] = {point};  // borrowed
    request.releaseContinuationPoints = release;
    request.continuationPointsSize = 1;
    request.continuationPoints = points;
    const UA_StatusCode status =
        UA_Client_service(r.timed(), UA_BROWSENEXTREQUEST, &request, UA_BROWSENEXTRESPONSE, &response);
    UA_ByteString_deleteMembers(point);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, 1);
    if (status == UA_STATUSCODE_GOOD && !release) {
        uadump::print_value(r.out, UA_BROWSENEXTRESPONSE, &response);
        r.check("results[0]", response.results[0]->statusCode);
        *point = response.results[0]->continuationPoint;
        response.results[0]->continuationPoint = UA_ByteString{-1, nullptr};
    }
    UA_BrowseNextResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("BrowseNext", status, detail);
}

int browse_next(Run& r, UA_ByteString* point) {
    for (int round = 0; point->length > 0; ++round) {
        if (round == kBrowseNextRounds) {
            const int released = browse_next_round(r, point, true);
            r.err << "ua-client: BrowseNext: the server did not finish the browse in " << kBrowseNextRounds
                  << " rounds; " << (released == kOk ? "its continuation point was released" : "giving up") << "\n";
            return released == kOk ? kBadStatus : released;
        }
        const int status = browse_next_round(r, point, false);
        if (status != kOk) return status;
    }
    return kOk;
}

}  // namespace

int endpoints(Run& r) {
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    const UA_StatusCode status = UA_Client_getEndpoints(r.timed(), &response);
    if (status == UA_STATUSCODE_GOOD) uadump::print_value(r.out, UA_GETENDPOINTSRESPONSE, &response);
    UA_GetEndpointsResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("GetEndpoints", status);
}

int browse(Run& r, const UA_NodeId& node) {
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    UA_BrowseDescription description;
    UA_BrowseDescription_init(&description);
    description.nodeId = node;        // borrowed, like the element block below
    description.browseDirection = 0;  // forward
    description.includeSubtypes = UA_TRUE;
    description.resultMask = 0x3F;  // every field of a reference description
    UA_BrowseDescription* descriptions[1] = {&description};
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse = descriptions;
    const UA_StatusCode status = UA_Client_service(r.timed(), UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, 1);
    UA_ByteString point{-1, nullptr};
    if (status == UA_STATUSCODE_GOOD) {
        uadump::print_value(r.out, UA_BROWSERESPONSE, &response);
        r.check("results[0]", response.results[0]->statusCode);
        point = response.results[0]->continuationPoint;
        response.results[0]->continuationPoint = UA_ByteString{-1, nullptr};
    }
    UA_BrowseResponse_deleteMembers(&response);
    if (status != UA_STATUSCODE_GOOD) return r.failed("Browse", status, detail);
    const int next = browse_next(r, &point);
    UA_ByteString_deleteMembers(&point);
    return next;
}

int read(Run& r, const UA_NodeId& node, UA_UInt32 attribute) {
    UA_ReadRequest request;
    UA_ReadResponse response;
    UA_ReadRequest_init(&request);
    UA_ReadResponse_init(&response);
    UA_ReadValueId id;
    UA_ReadValueId_init(&id);
    id.nodeId = node;  // borrowed
    id.attributeId = attribute;
    UA_ReadValueId* ids[1] = {&id};
    request.timestampsToReturn = 3;  // neither
    request.nodesToReadSize = 1;
    request.nodesToRead = ids;
    const UA_StatusCode status = UA_Client_service(r.timed(), UA_READREQUEST, &request, UA_READRESPONSE, &response);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, 1);
    if (status == UA_STATUSCODE_GOOD) {
        uadump::print_value(r.out, UA_READRESPONSE, &response);
        print_extension_bodies(r.out, response, *r.client);
        if (response.results[0]->encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE)
            r.check("results[0]", response.results[0]->status);
    }
    UA_ReadResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("Read", status, detail);
}

int translate(Run& r, UA_TranslateBrowsePathsToNodeIdsRequest* request) {
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    const UA_StatusCode status = UA_Client_service(r.timed(), UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, request,
                                                   UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
    const std::string detail = mismatch(response.resultsSize, response.diagnosticInfosSize, request->browsePathsSize);
    if (status == UA_STATUSCODE_GOOD) {
        uadump::print_value(r.out, UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
        for (UA_Int32 i = 0; i < response.resultsSize; ++i)
            r.check("results[" + std::to_string(i) + "]", response.results[i]->statusCode);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("TranslateBrowsePathsToNodeIds", status, detail);
}

}  // namespace uaclient
