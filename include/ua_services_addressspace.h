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

/* ---- Users and access control ----
 * Who a session acts for, and the application's say over what that user may
 * do with each node. */
typedef enum UA_UserKind {
    UA_USERKIND_ANONYMOUS = 0,
    UA_USERKIND_USERNAME = 1,   /* name: the user name */
    UA_USERKIND_CERTIFICATE = 2 /* name: the certificate's subject, one line (RFC 2253) */
} UA_UserKind;

typedef struct UA_SessionUser {
    UA_UserKind kind;
    UA_String name;  /* empty for anonymous */
    UA_String roles; /* comma-separated, from the user file; may be empty */
} UA_SessionUser;

/* Whether the user's roles (comma-separated) hold the role of that name
 * (a C string), compared whole and exactly. */
UA_EXPORT UA_Boolean UA_SessionUser_hasRole(const UA_SessionUser* user, const char* role);

typedef enum UA_AccessKind {
    UA_ACCESSKIND_BROWSE = 0, /* Browse and BrowseNext from the node, and the node as a target */
    UA_ACCESSKIND_READ = 1,   /* its Value */
    UA_ACCESSKIND_WRITE = 2,  /* its Value and its other attributes */
    UA_ACCESSKIND_CALL = 3    /* the method */
} UA_AccessKind;

/* Whether the user may do `kind` with the node; false: BadUserAccessDenied
 * for that operation (a denied browse target is left out of the result).
 * Called during a service, never kept; it must not change the address
 * space. */
typedef UA_Boolean (*UA_AccessCheck)(void* context, const UA_SessionUser* user, const UA_NodeId* node,
                                     UA_AccessKind kind);

/* What the services know of the session: its user and the application's
 * check. The rule:
 *  - anonymous (user null or of kind anonymous): the node's permissions for
 *    the well-known role Anonymous where it has role permissions, every
 *    permission where it has none, and the application's UserAccessLevel,
 *    UserWriteMask and UserExecutable of its own nodes;
 *  - an authenticated user: the node's AccessLevel, WriteMask and
 *    Executable;
 *  - then, for every user, the check takes away what it denies.
 * The User attributes answer with what is left: UserAccessLevel without
 * CurrentRead (History...) when reading (writing) is denied, UserWriteMask 0
 * when writing is denied, UserExecutable false when calling is denied. */
typedef struct UA_ServiceContext {
    const UA_SessionUser* user;
    UA_AccessCheck check; /* null: nothing more is denied */
    void* checkContext;
} UA_ServiceContext;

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
/* The same for the context's user (null: anonymous, as above). */
UA_EXPORT UA_StatusCode UA_Services_readAs(const UA_AddressSpace* as, const UA_ServiceContext* context,
                                           const UA_ReadRequest* request, UA_ReadResponse* response);

/* Write: the Value of variables, checked against DataType, ValueRank and
 * ArrayDimensions (BadTypeMismatch) and the access levels (BadNotWritable),
 * whole or within an IndexRange (BadIndexRangeDataMismatch when the value
 * written does not have the range's size); and the attributes that the
 * node's WriteMask and UserWriteMask open. */
UA_EXPORT UA_StatusCode UA_Services_write(UA_AddressSpace* as, const UA_WriteRequest* request,
                                          UA_WriteResponse* response);
UA_EXPORT UA_StatusCode UA_Services_writeAs(UA_AddressSpace* as, const UA_ServiceContext* context,
                                            const UA_WriteRequest* request, UA_WriteResponse* response);

/* Browse and BrowseNext, with continuation points of the session when a
 * node has more references than the client or the server takes at once;
 * a null session makes none. A view other than the default one:
 * BadViewIdUnknown. */
UA_EXPORT UA_StatusCode UA_Services_browse(const UA_AddressSpace* as, UA_SessionContext* session,
                                           const UA_BrowseRequest* request, UA_BrowseResponse* response);
UA_EXPORT UA_StatusCode UA_Services_browseNext(const UA_AddressSpace* as, UA_SessionContext* session,
                                               const UA_BrowseNextRequest* request, UA_BrowseNextResponse* response);
UA_EXPORT UA_StatusCode UA_Services_browseAs(const UA_AddressSpace* as, const UA_ServiceContext* context,
                                             UA_SessionContext* session, const UA_BrowseRequest* request,
                                             UA_BrowseResponse* response);
UA_EXPORT UA_StatusCode UA_Services_browseNextAs(const UA_AddressSpace* as, const UA_ServiceContext* context,
                                                 UA_SessionContext* session, const UA_BrowseNextRequest* request,
                                                 UA_BrowseNextResponse* response);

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
UA_EXPORT UA_StatusCode UA_Services_callAs(UA_AddressSpace* as, const UA_ServiceContext* context,
                                           const UA_CallRequest* request, UA_CallResponse* response);

#ifdef __cplusplus
}
#endif

#endif
