// The services on the address space: Read, Write, Browse, BrowseNext,
// TranslateBrowsePathsToNodeIds, RegisterNodes, UnregisterNodes and Call,
// each answered by its function of ua_services_addressspace.h. They come
// admitted: an active session of the channel and a count of operations
// within the bounds (see dispatch.cpp). A bad service result answers as a
// ServiceFault; otherwise the response carries one result per operation.
#include "server/server_internal.h"

namespace ua {

UA_ServiceContext service_context(const ServiceCall& c) {
    return UA_ServiceContext{c.session != nullptr ? &c.session->user : nullptr, c.server->config.accessCheck,
                             c.server->config.accessContext};
}

UA_StatusCode read(ServiceCall& c, const UA_ReadRequest& r, UA_ReadResponse* response) {
    const UA_ServiceContext context = service_context(c);
    return UA_Services_readAs(&c.server->addressSpace, &context, &r, response);
}

UA_StatusCode write(ServiceCall& c, const UA_WriteRequest& r, UA_WriteResponse* response) {
    const UA_ServiceContext context = service_context(c);
    return UA_Services_writeAs(&c.server->addressSpace, &context, &r, response);
}

UA_StatusCode browse(ServiceCall& c, const UA_BrowseRequest& r, UA_BrowseResponse* response) {
    const UA_ServiceContext context = service_context(c);
    return UA_Services_browseAs(&c.server->addressSpace, &context, &c.session->context, &r, response);
}

UA_StatusCode browse_next(ServiceCall& c, const UA_BrowseNextRequest& r, UA_BrowseNextResponse* response) {
    const UA_ServiceContext context = service_context(c);
    return UA_Services_browseNextAs(&c.server->addressSpace, &context, &c.session->context, &r, response);
}

UA_StatusCode translate(ServiceCall& c, const UA_TranslateBrowsePathsToNodeIdsRequest& r,
                        UA_TranslateBrowsePathsToNodeIdsResponse* response) {
    return UA_Services_translateBrowsePathsToNodeIds(&c.server->addressSpace, &r, response);
}

UA_StatusCode register_nodes(ServiceCall& c, const UA_RegisterNodesRequest& r, UA_RegisterNodesResponse* response) {
    return UA_Services_registerNodes(&c.server->addressSpace, &r, response);
}

UA_StatusCode unregister_nodes(ServiceCall& c, const UA_UnregisterNodesRequest& r,
                               UA_UnregisterNodesResponse* response) {
    return UA_Services_unregisterNodes(&c.server->addressSpace, &r, response);
}

UA_StatusCode call_methods(ServiceCall& c, const UA_CallRequest& r, UA_CallResponse* response) {
    const UA_ServiceContext context = service_context(c);
    return UA_Services_callAs(&c.server->addressSpace, &context, &r, response);
}

}  // namespace ua
