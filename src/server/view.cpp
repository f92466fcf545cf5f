// Browse and TranslateBrowsePathsToNodeIds, answered by the View handlers
// of src/services. They come admitted: an active session of the channel
// and a count of operations within the bounds (see dispatch.cpp).
#include "server/server_internal.h"
#include "ua_services.h"

namespace ua {
namespace {

// The server holds no nodes: where the handler leaves the results out, each
// node asked about gets its own result, BadNodeIdUnknown, since a client
// pairs results with the nodes it asked about.
UA_Int32 answer_unknown_nodes(const UA_BrowseRequest& r, UA_BrowseResponse* response) {
    if (response->resultsSize != 0 || r.nodesToBrowseSize <= 0) return UA_RETVAL_OK;
    void** results = nullptr;
    if (UA_Array_new(&results, r.nodesToBrowseSize, UA_BROWSERESULT) != UA_RETVAL_OK) return UA_RETVAL_NOMEM;
    response->results = reinterpret_cast<UA_BrowseResult**>(results);
    response->resultsSize = r.nodesToBrowseSize;
    for (UA_Int32 i = 0; i < r.nodesToBrowseSize; i++)
        response->results[i]->statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
    return UA_RETVAL_OK;
}

}  // namespace

UA_StatusCode browse(ServiceCall&, const UA_BrowseRequest& r, UA_BrowseResponse* response) {
    if (Service_Browse(nullptr, &r, response) != UA_RETVAL_OK || answer_unknown_nodes(r, response) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode translate(ServiceCall&, const UA_TranslateBrowsePathsToNodeIdsRequest& r,
                        UA_TranslateBrowsePathsToNodeIdsResponse* response) {
    if (Service_TranslateBrowsePathsToNodeIds(nullptr, &r, response) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

}  // namespace ua
