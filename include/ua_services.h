/* The service handlers: each takes the secure channel it was called on, the
 * request record and the response record to fill, and returns a return code. */
#ifndef UA_SERVICES_H
#define UA_SERVICES_H

#include "opcua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The secure-channel context of the transport layer; the handlers of this
 * library never look inside it and accept a null channel. */
typedef struct SL_Channel SL_Channel;

UA_EXPORT UA_Int32 Service_TranslateBrowsePathsToNodeIds(SL_Channel* channel,
                                                         const UA_TranslateBrowsePathsToNodeIdsRequest* request,
                                                         UA_TranslateBrowsePathsToNodeIdsResponse* response);
UA_EXPORT UA_Int32 Service_Browse(SL_Channel* channel, const UA_BrowseRequest* request, UA_BrowseResponse* response);

#ifdef __cplusplus
}
#endif

#endif
