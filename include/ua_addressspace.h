/* The address space: the standard's namespace zero, constant and compiled
 * into the library, and beside it a store of the nodes that the application
 * adds in namespaces of its own. Plain C declarations.
 *
 * The caller owns the record: UA_AddressSpace_init fills it in (namespace
 * zero is there at once, without any work per node), the add functions put
 * nodes into it, UA_AddressSpace_deleteMembers releases everything. Every
 * block of the store comes from the allocator in force (ua_allocator.h) and
 * returns to it, so one allocator stays in force from init to
 * deleteMembers. Every function returns a status code; one that fails
 * leaves the address space as it was and nothing allocated. No threads, no
 * hidden state: one address space is used by one thread at a time. */
#ifndef UA_ADDRESSSPACE_H
#define UA_ADDRESSSPACE_H

#include "opcua.h"
#include "ua_statuscodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Numbers of the standard's enumerations and masks ---- */
/* NodeClass */
#define UA_NODECLASS_UNSPECIFIED 0
#define UA_NODECLASS_OBJECT 1
#define UA_NODECLASS_VARIABLE 2
#define UA_NODECLASS_METHOD 4
#define UA_NODECLASS_OBJECTTYPE 8
#define UA_NODECLASS_VARIABLETYPE 16
#define UA_NODECLASS_REFERENCETYPE 32
#define UA_NODECLASS_DATATYPE 64
#define UA_NODECLASS_VIEW 128

/* Attribute ids */
#define UA_ATTRIBUTEID_NODEID 1
#define UA_ATTRIBUTEID_NODECLASS 2
#define UA_ATTRIBUTEID_BROWSENAME 3
#define UA_ATTRIBUTEID_DISPLAYNAME 4
#define UA_ATTRIBUTEID_DESCRIPTION 5
#define UA_ATTRIBUTEID_WRITEMASK 6
#define UA_ATTRIBUTEID_USERWRITEMASK 7
#define UA_ATTRIBUTEID_ISABSTRACT 8
#define UA_ATTRIBUTEID_SYMMETRIC 9
#define UA_ATTRIBUTEID_INVERSENAME 10
#define UA_ATTRIBUTEID_CONTAINSNOLOOPS 11
#define UA_ATTRIBUTEID_EVENTNOTIFIER 12
#define UA_ATTRIBUTEID_VALUE 13
#define UA_ATTRIBUTEID_DATATYPE 14
#define UA_ATTRIBUTEID_VALUERANK 15
#define UA_ATTRIBUTEID_ARRAYDIMENSIONS 16
#define UA_ATTRIBUTEID_ACCESSLEVEL 17
#define UA_ATTRIBUTEID_USERACCESSLEVEL 18
#define UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL 19
#define UA_ATTRIBUTEID_HISTORIZING 20
#define UA_ATTRIBUTEID_EXECUTABLE 21
#define UA_ATTRIBUTEID_USEREXECUTABLE 22
#define UA_ATTRIBUTEID_DATATYPEDEFINITION 23
#define UA_ATTRIBUTEID_ROLEPERMISSIONS 24
#define UA_ATTRIBUTEID_USERROLEPERMISSIONS 25
#define UA_ATTRIBUTEID_ACCESSRESTRICTIONS 26
#define UA_ATTRIBUTEID_ACCESSLEVELEX 27

/* NodeAttributesMask: the attributes an attributes record specifies */
#define UA_NODEATTRIBUTESMASK_ACCESSLEVEL 0x1u
#define UA_NODEATTRIBUTESMASK_ARRAYDIMENSIONS 0x2u
#define UA_NODEATTRIBUTESMASK_CONTAINSNOLOOPS 0x8u
#define UA_NODEATTRIBUTESMASK_DATATYPE 0x10u
#define UA_NODEATTRIBUTESMASK_DESCRIPTION 0x20u
#define UA_NODEATTRIBUTESMASK_DISPLAYNAME 0x40u
#define UA_NODEATTRIBUTESMASK_EVENTNOTIFIER 0x80u
#define UA_NODEATTRIBUTESMASK_EXECUTABLE 0x100u
#define UA_NODEATTRIBUTESMASK_HISTORIZING 0x200u
#define UA_NODEATTRIBUTESMASK_INVERSENAME 0x400u
#define UA_NODEATTRIBUTESMASK_ISABSTRACT 0x800u
#define UA_NODEATTRIBUTESMASK_MINIMUMSAMPLINGINTERVAL 0x1000u
#define UA_NODEATTRIBUTESMASK_SYMMETRIC 0x8000u
#define UA_NODEATTRIBUTESMASK_USERACCESSLEVEL 0x10000u
#define UA_NODEATTRIBUTESMASK_USEREXECUTABLE 0x20000u
#define UA_NODEATTRIBUTESMASK_USERWRITEMASK 0x40000u
#define UA_NODEATTRIBUTESMASK_VALUERANK 0x80000u
#define UA_NODEATTRIBUTESMASK_WRITEMASK 0x100000u
#define UA_NODEATTRIBUTESMASK_VALUE 0x200000u

/* AttributeWriteMask: the attributes a client may write */
#define UA_WRITEMASK_ACCESSLEVEL 0x1u
#define UA_WRITEMASK_ARRAYDIMENSIONS 0x2u
#define UA_WRITEMASK_BROWSENAME 0x4u
#define UA_WRITEMASK_CONTAINSNOLOOPS 0x8u
#define UA_WRITEMASK_DATATYPE 0x10u
#define UA_WRITEMASK_DESCRIPTION 0x20u
#define UA_WRITEMASK_DISPLAYNAME 0x40u
#define UA_WRITEMASK_EVENTNOTIFIER 0x80u
#define UA_WRITEMASK_EXECUTABLE 0x100u
#define UA_WRITEMASK_HISTORIZING 0x200u
#define UA_WRITEMASK_INVERSENAME 0x400u
#define UA_WRITEMASK_ISABSTRACT 0x800u
#define UA_WRITEMASK_MINIMUMSAMPLINGINTERVAL 0x1000u
#define UA_WRITEMASK_SYMMETRIC 0x8000u
#define UA_WRITEMASK_USERACCESSLEVEL 0x10000u
#define UA_WRITEMASK_USEREXECUTABLE 0x20000u
#define UA_WRITEMASK_USERWRITEMASK 0x40000u
#define UA_WRITEMASK_VALUERANK 0x80000u
#define UA_WRITEMASK_WRITEMASK 0x100000u
#define UA_WRITEMASK_VALUEFORVARIABLETYPE 0x200000u

/* AccessLevel */
#define UA_ACCESSLEVEL_CURRENTREAD 0x1u
#define UA_ACCESSLEVEL_CURRENTWRITE 0x2u
#define UA_ACCESSLEVEL_HISTORYREAD 0x4u
#define UA_ACCESSLEVEL_HISTORYWRITE 0x8u

/* ValueRank */
#define UA_VALUERANK_SCALARORONEDIMENSION (-3)
#define UA_VALUERANK_ANY (-2)
#define UA_VALUERANK_SCALAR (-1)
#define UA_VALUERANK_ONEORMOREDIMENSIONS 0

/* A variable's value given by the application instead of held by the store.
 * read fills *value, a data value in its init state, with the current value
 * (and, if it wants, a status and a source timestamp); what it puts there
 * becomes the caller's, who releases it. write takes a new value, which
 * stays the caller's; null: the variable cannot be written through its
 * source (BadNotWritable). A bad code that either returns is the result of
 * the operation. The context is passed as it was given. */
typedef struct UA_ValueCallbacks {
    UA_StatusCode (*read)(void* context, const UA_NodeId* nodeId, UA_DataValue* value);
    UA_StatusCode (*write)(void* context, const UA_NodeId* nodeId, const UA_DataValue* value);
    void* context;
} UA_ValueCallbacks;

/* A method's implementation. The inputs have been checked against the
 * method's InputArguments; outputs is a block of outputSize variants in
 * their init state, one per OutputArgument, which the callback fills. Its
 * code is the result of the call; a bad code discards the outputs. */
typedef UA_StatusCode (*UA_MethodCallback)(void* context, const UA_NodeId* objectId, const UA_NodeId* methodId,
                                           UA_Int32 inputSize, UA_Variant* const* inputs, UA_Int32 outputSize,
                                           UA_Variant* const* outputs);

typedef struct UA_AddressSpaceConfig {
    /* The URI of namespace 1, the server's own: "urn:uatypes:server". */
    const char* applicationUri;
    /* 64 namespaces at most, 0 and 1 included; one more: BadOutOfRange. */
    UA_UInt32 maxNamespaces;
    /* 100000 nodes in the store at most (namespace-zero nodes that carry
     * added references or callbacks count once each); more:
     * BadResourceUnavailable. */
    UA_UInt32 maxNodes;
    /* 10000 references added at one node at most; more:
     * BadResourceUnavailable. */
    UA_UInt32 maxReferencesPerNode;
    /* The operation limits the services enforce, each an upper bound of the
     * operations in one request (more: BadTooManyOperations): 10000 for
     * Read and Write, 1000 for Browse, BrowseNext, Translate, Register and
     * Call. */
    UA_UInt32 maxNodesPerRead, maxNodesPerWrite, maxNodesPerBrowse, maxNodesPerTranslate, maxNodesPerRegister,
        maxMethodsPerCall;
    /* 1000 references in one browse result at most, whatever the client
     * asks; the rest follows through a continuation point. */
    UA_UInt32 maxReferencesPerBrowse;
    /* 10000 nodes reached at once while a browse path is followed; more:
     * BadTooManyMatches for that path. */
    UA_UInt32 maxPathTargets;
} UA_AddressSpaceConfig;

/* The store's tables, private to the library. */
typedef struct UA_StoreNode UA_StoreNode;

typedef struct UA_AddressSpace {
    UA_AddressSpaceConfig config;
    UA_UInt32 namespaceCount;
    UA_String* namespaces; /* namespaceCount URIs; [0] namespace zero's, [1] the application's */
    UA_StoreNode** slots;  /* the store: an open-addressing table */
    UA_UInt32 slotCount;   /* 0 or a power of two */
    UA_UInt32 nodeCount;
    UA_UInt32 nextNumericId; /* where the search for an unused numeric id starts */
    /* Told of each variable value written (by Write or writeValue), once it
     * is written; null: nobody. UA_AddressSpace_init clears it. */
    void (*valueWritten)(void* context, const UA_NodeId* nodeId);
    void* valueWrittenContext;
} UA_AddressSpace;

/* The defaults above. */
UA_EXPORT void UA_AddressSpaceConfig_init(UA_AddressSpaceConfig* config);

/* Namespace zero and namespace 1 (config->applicationUri); a copy of
 * *config, or the defaults for null. BadOutOfMemory, BadInvalidArgument. */
UA_EXPORT UA_StatusCode UA_AddressSpace_init(UA_AddressSpace* as, const UA_AddressSpaceConfig* config);
UA_EXPORT void UA_AddressSpace_deleteMembers(UA_AddressSpace* as);

/* The index of the namespace with this URI, added if it is new. */
UA_EXPORT UA_StatusCode UA_AddressSpace_addNamespace(UA_AddressSpace* as, const UA_String* uri, UA_UInt16* index);

/* What every added node states: its id (a numeric id 0 in a namespace of
 * the application: the store picks an unused numeric id there), its parent,
 * the hierarchical reference from the parent to it, its browse name, and
 * for objects and variables its type definition (null: the base object
 * type, the base data variable type). Type nodes name their supertype as
 * parent and HasSubtype as the reference. Checks: the id is in a namespace
 * the application added (BadNodeIdRejected) and new (BadNodeIdExists); the
 * parent exists (BadParentNodeIdInvalid); the reference type is one and
 * hierarchical (BadReferenceTypeIdInvalid, BadReferenceNotAllowed); the
 * browse name is not empty (BadBrowseNameInvalid) and no other child of the
 * parent has it (BadBrowseNameDuplicated); the type definition is a type of
 * the node's class (BadTypeDefinitionInvalid). */
typedef struct UA_NodeToAdd {
    UA_NodeId requestedNewNodeId;
    UA_NodeId parentNodeId;
    UA_NodeId referenceTypeId;
    UA_QualifiedName browseName;
    UA_NodeId typeDefinition;
} UA_NodeToAdd;

/* The attributes come from the record's fields whose bit is set in its
 * specifiedAttributes (UA_NODEATTRIBUTESMASK_*); the others take defaults:
 * the browse name as display name, no description, write masks 0, access
 * level CurrentRead, the data type BaseDataType, the value rank Any,
 * Executable true, IsAbstract false. A variable's value is held by the
 * store, or given by callbacks (non-null `callbacks`, copied). A value given
 * with the attributes must match the data type, value rank and array
 * dimensions (BadTypeMismatch). The id of the new node goes to *newNodeId
 * when that is not null (the caller releases it). */
UA_EXPORT UA_StatusCode UA_AddressSpace_addObject(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                  const UA_ObjectAttributes* attributes, UA_NodeId* newNodeId);
UA_EXPORT UA_StatusCode UA_AddressSpace_addVariable(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                    const UA_VariableAttributes* attributes,
                                                    const UA_ValueCallbacks* callbacks, UA_NodeId* newNodeId);
/* A method, with its InputArguments and OutputArguments properties (when
 * there are arguments), and the callback that implements it. */
UA_EXPORT UA_StatusCode UA_AddressSpace_addMethod(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                  const UA_MethodAttributes* attributes, UA_Int32 inputSize,
                                                  UA_Argument* const* inputs, UA_Int32 outputSize,
                                                  UA_Argument* const* outputs, UA_MethodCallback callback,
                                                  void* context, UA_NodeId* newNodeId);
UA_EXPORT UA_StatusCode UA_AddressSpace_addObjectType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                      const UA_ObjectTypeAttributes* attributes, UA_NodeId* newNodeId);
UA_EXPORT UA_StatusCode UA_AddressSpace_addVariableType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                        const UA_VariableTypeAttributes* attributes,
                                                        UA_NodeId* newNodeId);
UA_EXPORT UA_StatusCode UA_AddressSpace_addDataType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                    const UA_DataTypeAttributes* attributes, UA_NodeId* newNodeId);
UA_EXPORT UA_StatusCode UA_AddressSpace_addReferenceType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                                         const UA_ReferenceTypeAttributes* attributes,
                                                         UA_NodeId* newNodeId);

/* A node's HasTypeDefinition reference is listed at the node alone: a type
 * does not list the application's instances of it. */

/* A reference between two existing nodes, listed at both; at least one of
 * them is the application's (namespace-zero nodes keep their references).
 * BadSourceNodeIdInvalid, BadTargetNodeIdInvalid, BadReferenceTypeIdInvalid,
 * BadDuplicateReferenceNotAllowed. */
UA_EXPORT UA_StatusCode UA_AddressSpace_addReference(UA_AddressSpace* as, const UA_NodeId* source,
                                                     const UA_NodeId* referenceTypeId, const UA_NodeId* target,
                                                     UA_Boolean isForward);
UA_EXPORT UA_StatusCode UA_AddressSpace_deleteReference(UA_AddressSpace* as, const UA_NodeId* source,
                                                        const UA_NodeId* referenceTypeId, const UA_NodeId* target,
                                                        UA_Boolean isForward);

/* Deletes a node of the application with every reference to it, and the
 * nodes it aggregates (HasComponent, HasProperty and their subtypes) that no
 * other node holds. Namespace-zero nodes stay: BadNodeIdInvalid there,
 * BadNodeIdUnknown for a node that does not exist. */
UA_EXPORT UA_StatusCode UA_AddressSpace_deleteNode(UA_AddressSpace* as, const UA_NodeId* nodeId);

/* The application's side of a variable's value, any variable's, without the
 * checks of access levels: readValue fills *value (in its init state, the
 * caller's afterwards) from the held value, the callbacks or namespace
 * zero's constant; writeValue checks the value against the variable's data
 * type, value rank and array dimensions (BadTypeMismatch) and then holds a
 * copy of it or hands it to the write callback. BadNodeIdUnknown,
 * BadNodeClassInvalid for a node that is no variable. */
UA_EXPORT UA_StatusCode UA_AddressSpace_readValue(const UA_AddressSpace* as, const UA_NodeId* nodeId,
                                                  UA_DataValue* value);
UA_EXPORT UA_StatusCode UA_AddressSpace_writeValue(UA_AddressSpace* as, const UA_NodeId* nodeId,
                                                   const UA_Variant* value);

/* Gives any variable's value to callbacks (a copy of *callbacks), those of
 * namespace zero included; null holds the value in the store again (a
 * namespace-zero variable goes back to its constant). */
UA_EXPORT UA_StatusCode UA_AddressSpace_setValueCallbacks(UA_AddressSpace* as, const UA_NodeId* nodeId,
                                                          const UA_ValueCallbacks* callbacks);
/* Implements any method, those of namespace zero included; null: none
 * (calls answer BadNotImplemented). */
UA_EXPORT UA_StatusCode UA_AddressSpace_setMethodCallback(UA_AddressSpace* as, const UA_NodeId* methodId,
                                                          UA_MethodCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
