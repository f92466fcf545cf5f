/* The descriptor tables of the type layer and the namespace-zero lookup. */
#ifndef UA_NAMESPACE_0_H
#define UA_NAMESPACE_0_H

#include "opcua.h"
#include "ua_basictypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UA_VTABLE_SIZE (UA_INVALIDTYPE + 1)

/* Entry i describes the type whose type index is i. */
UA_EXPORT extern const UA_VTable UA_[UA_VTABLE_SIZE];
/* As UA_, but every delete leaves its argument alone: for borrowed data. */
UA_EXPORT extern const UA_VTable UA_noDelete_[UA_VTABLE_SIZE];

/* The type index of a namespace-zero data type id, or UA_RETVAL_INVALID. */
UA_EXPORT UA_Int32 UA_ns0ToVTableIndex(UA_Int32 id);

/* The type index of the record whose default binary encoding has the
 * namespace-zero id encodingId (ReadRequest for 631), or UA_RETVAL_INVALID;
 * and back: the encoding id of a type index, or UA_RETVAL_INVALID for a type
 * that has none (built-ins, enumerations, aliases). */
UA_EXPORT UA_Int32 UA_ns0EncodingToVTableIndex(UA_Int32 encodingId);
UA_EXPORT UA_Int32 UA_VTableIndexToNs0Encoding(UA_Int32 type);

/* The sentinel type at UA_INVALIDTYPE: every operation fails. */
UA_EXPORT UA_Int32 UA_InvalidType_calcSize(const void* p);
UA_EXPORT UA_Int32 UA_InvalidType_encodeBinary(const void* src, UA_Int32* pos, UA_ByteString* dst);
UA_EXPORT UA_Int32 UA_InvalidType_decodeBinary(const UA_ByteString* src, UA_Int32* pos, void* dst);
UA_EXPORT UA_Int32 UA_InvalidType_init(void* p);
UA_EXPORT UA_Int32 UA_InvalidType_new(void** p);
UA_EXPORT UA_Int32 UA_InvalidType_copy(const void* src, void* dst);
UA_EXPORT UA_Int32 UA_InvalidType_delete(void* p);
UA_EXPORT UA_Int32 UA_InvalidType_deleteMembers(void* p);
UA_EXPORT UA_Int32 UA_InvalidType_free(void* p);

#ifdef __cplusplus
}
#endif

#endif
