/* A TranslateBrowsePathsToNodeIds handler that creates the results but leaves
 * their status at Good: the check program must report it and exit with 1. */
#include "ua_namespace_0.h"
#include "ua_services.h"

UA_Int32 Service_TranslateBrowsePathsToNodeIds(SL_Channel* channel,
                                               const UA_TranslateBrowsePathsToNodeIdsRequest* request,
                                               UA_TranslateBrowsePathsToNodeIdsResponse* response) {
    (void)channel;
    UA_Array_new((void***)&response->results, request->browsePathsSize, UA_BROWSEPATHRESULT);
    response->resultsSize = request->browsePathsSize;
    return UA_RETVAL_OK;
}
