// RegisterNodes and UnregisterNodes: every node is reached by its id as
// fast as by any alias, so the ids registered are the ids given.
#include "services/services_common.h"

using namespace ua;

extern "C" {

UA_StatusCode UA_Services_registerNodes(const UA_AddressSpace* as, const UA_RegisterNodesRequest* request,
                                        UA_RegisterNodesResponse* response) {
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_Int32 n = request->nodesToRegisterSize;
    const UA_StatusCode status = check_operations(n, as->config.maxNodesPerRegister);
    if (status != UA_STATUSCODE_GOOD) return finish(&response->responseHeader, status);
    void** ids = nullptr;
    if (UA_Array_copy(reinterpret_cast<const void* const*>(request->nodesToRegister), n, UA_NODEID, &ids) !=
        UA_RETVAL_OK) {
        UA_Array_delete(&ids, ids != nullptr ? n : 0, UA_NODEID);  // a copy that failed holds what it made
        return finish(&response->responseHeader, UA_STATUSCODE_BADOUTOFMEMORY);
    }
    response->registeredNodeIds = reinterpret_cast<UA_NodeId**>(ids);
    response->registeredNodeIdsSize = n;
    return finish(&response->responseHeader, UA_STATUSCODE_GOOD);
}

UA_StatusCode UA_Services_unregisterNodes(const UA_AddressSpace* as, const UA_UnregisterNodesRequest* request,
                                          UA_UnregisterNodesResponse* response) {
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return finish(&response->responseHeader,
                  check_operations(request->nodesToUnregisterSize, as->config.maxNodesPerRegister));
}

}  // extern "C"
