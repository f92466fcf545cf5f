// The View service set.
#include "ua_services_view.h"

#include "ua_namespace_0.h"
#include "ua_statuscodes.h"

extern "C" {

// Answers every browse path with BadQueryTooComplex: this layer has no
// address space to resolve paths in.
UA_Int32 Service_TranslateBrowsePathsToNodeIds(SL_Channel*, const UA_TranslateBrowsePathsToNodeIdsRequest* request,
                                               UA_TranslateBrowsePathsToNodeIdsResponse* response) {
    const UA_Int32 n = request->browsePathsSize;
    if (UA_Array_new(reinterpret_cast<void***>(&response->results), n, UA_BROWSEPATHRESULT) != UA_RETVAL_OK) {
        // No result block could be made: report no results rather than a
        // count over a missing block.
        response->resultsSize = 0;
        return UA_RETVAL_OK;
    }
    response->resultsSize = n;
    for (UA_Int32 i = 0; i < n; ++i) response->results[i]->statusCode = UA_STATUSCODE_BADQUERYTOOCOMPLEX;
    return UA_RETVAL_OK;
}

// Lists the nodes the client asked to browse; answers nothing yet.
UA_Int32 Service_Browse(SL_Channel*, const UA_BrowseRequest* request, UA_BrowseResponse*) {
    static char label[] = "BrowseService - nodesToBrowse=";
    for (UA_Int32 i = 0; i < request->nodesToBrowseSize; ++i) UA_NodeId_printf(label, &request->nodesToBrowse[i]->nodeId);
    return UA_RETVAL_OK;
}

}  // extern "C"
