/* The services a client uses on the address space, as functions: Read,
 * Write, Browse, BrowseNext, TranslateBrowsePathsToNodeIds, RegisterNodes,
 * UnregisterNodes and Call. Plain C declarations.
 *
 * Each takes the address space, the request and the response to fill (in
 * its init state, made for example by the response's _new), and returns the
 * service result, which it also puts into the response header. A bad
 * service result leaves the response without results; otherwise there is
 * one result per operation, each with its own status. The limits of the
 * address space's configuration bound the operations of one request
 * (BadTooManyOperations); an empty request is BadNothingToDo. Whatever the
 * response holds is the caller's to release (its _deleteMembers), failures
 * included. The functions print nothing and keep nothing beyond the session
 * context. */
#ifndef UA_SERVICES_ADDRESSSPACE_H
#define UA_SERVICES_ADDRESSSPACE_H

#include "ua_addressspace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one session keeps between requests: its browse continuation points,
 * at most maxContinuationPoints at once. A continuation point names its
 * session by the tag, which the caller chooses so that no two sessions
 * share one (random bytes, for one); a continuation point of another
 * session, an old one or a forged one is BadContinuationPointInvalid.
 * UA_SessionContext_deleteMembers, when the session closes, releases every
 * continuation point. */
typedef struct UA_BrowseContinuation UA_BrowseContinuation;
typedef struct UA_SessionContext {
    UA_UInt64 tag;
    UA_UInt32 maxContinuationPoints;
    UA_UInt32 continuationPointsUsed;
    UA_BrowseContinuation* continuationPoints; /* maxContinuationPoints slots */
    UA_UInt32 serial;                          /* of the continuation point made last */
} UA_SessionContext;

/* BadOutOfMemory when the slots cannot be made; 0 slots is allowed (every
 * browse that needs a continuation point gets BadNoContinuationPoints),
 * more than 65535 is BadInvalidArgument. */
UA_EXPORT UA_StatusCode UA_SessionContext_init(UA_SessionContext* session, UA_UInt64 tag,
                                               UA_UInt32 maxContinuationPoints);
UA_EXPORT void UA_SessionContext_deleteMembers(UA_SessionContext* session);

/* Read: every attribute of every node class, with IndexRange on arrays and
 * strings and the timestamps asked for (MaxAge: the value is always read
 * now). Service results: BadTimestampsToReturnInvalid, BadMaxAgeInvalid.
 * Per operation: BadNodeIdUnknown, BadAttributeIdInvalid (an attribute the
 * node class lacks, or an optional one the node does not have),
 * BadIndexRangeInvalid (its syntax), BadIndexRangeNoData (nothing of the
 * value in the range, or a range of more or fewer dimensions than the
 * value), BadDataEncodingInvalid (an encoding named for anything but a
 * structured value), BadDataEncodingUnsupported (the XML and JSON
 * encodings), BadNotReadable, BadUserAccessDenied (a value that the
 * session's role may not read), and the code of a value callback.
 * Every session is anonymous and holds the well-known role Anonymous: the
 * User attributes (UserAccessLevel, UserExecutable, UserRolePermissions)
 * are what the node's role permissions leave that role, and a node without
 * role permissions leaves it everything. */
UA_EXPORT UA_StatusCode UA_Services_read(const UA_AddressSpace* as, const UA_ReadRequest* request,
                                         UA_ReadResponse* response);

/* Write: the Value of variables, checked against DataType, ValueRank and
 * ArrayDimensions (BadTypeMismatch) and the access levels (BadNotWritable),
 * whole or within an IndexRange (BadIndexRangeDataMismatch when the value
 * written does not have the range's size); and the attributes that the
 * node's WriteMask and UserWriteMask open. */
UA_EXPORT UA_StatusCode UA_Services_write(UA_AddressSpace* as, const UA_WriteRequest* request,
                                          UA_WriteResponse* response);

/* Browse and BrowseNext, with continuation points of the session when a
 * node has more references than the client or the server takes at once;
 * a null session makes none. A view other than the default one:
 * BadViewIdUnknown. */
UA_EXPORT UA_StatusCode UA_Services_browse(const UA_AddressSpace* as, UA_SessionContext* session,
                                           const UA_BrowseRequest* request, UA_BrowseResponse* response);
UA_EXPORT UA_StatusCode UA_Services_browseNext(const UA_AddressSpace* as, UA_SessionContext* session,
                                               const UA_BrowseNextRequest* request, UA_BrowseNextResponse* response);

/* Each path from its starting node, element by element; BadNodeIdUnknown,
 * BadNothingToDo (no elements), BadBrowseNameInvalid, BadNoMatch,
 * BadTooManyMatches (more nodes reached at once than maxPathTargets). */
UA_EXPORT UA_StatusCode UA_Services_translateBrowsePathsToNodeIds(
    const UA_AddressSpace* as, const UA_TranslateBrowsePathsToNodeIdsRequest* request,
    UA_TranslateBrowsePathsToNodeIdsResponse* response);

/* The ids registered are the ids given: every node is as fast to reach as
 * any other. */
UA_EXPORT UA_StatusCode UA_Services_registerNodes(const UA_AddressSpace* as, const UA_RegisterNodesRequest* request,
                                                  UA_RegisterNodesResponse* response);
UA_EXPORT UA_StatusCode UA_Services_unregisterNodes(const UA_AddressSpace* as, const UA_UnregisterNodesRequest* request,
                                                    UA_UnregisterNodesResponse* response);

/* Call: the method of an object (BadNodeIdUnknown, BadMethodInvalid,
 * BadNotExecutable, BadUserAccessDenied when the session's role may not
 * call it), its inputs checked against its InputArguments
 * (BadArgumentsMissing, BadTooManyArguments, BadInvalidArgument with a
 * BadTypeMismatch for each input that does not fit), then its callback; a
 * method without one: BadNotImplemented. */
UA_EXPORT UA_StatusCode UA_Services_call(UA_AddressSpace* as, const UA_CallRequest* request, UA_CallResponse* response);

#ifdef __cplusplus
}
#endif

#endif
