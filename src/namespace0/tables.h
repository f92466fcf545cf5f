// Building blocks of the generated descriptor tables.
#pragma once

#include "core/internal.h"
#include "ua_namespace_0.h"

namespace ua {

// The delete of UA_noDelete_: leaves borrowed data to its owner.
UA_Int32 phantom_delete(void* p);

// An operation of T taken as an operation on untyped records.
template <typename T, UA_Int32 (*Op)(T*)>
UA_Int32 untyped(void* p) {
    return Op(static_cast<T*>(p));
}

// Namespace-zero ids of the entries 0 to UA_INVALIDTYPE - 1, ascending.
extern const UA_Int32 sorted_ns0_ids[UA_INVALIDTYPE];

}  // namespace ua

#define UA_OWNING_ENTRY(T, id, size, name) \
    { id, UA_UNTYPED_OPS(T), size, name }
#define UA_BORROWING_ENTRY(T, id, size, name) \
    { id, UA_UNTYPED_OPS_NO_DELETE(T), ua::phantom_delete, size, name }

#define UA_INVALID_OPS                                                                                      \
    UA_InvalidType_calcSize, UA_InvalidType_decodeBinary, UA_InvalidType_encodeBinary, UA_InvalidType_init, \
        UA_InvalidType_new, UA_InvalidType_copy
#define UA_OWNING_INVALID_ENTRY(name) \
    { 0, UA_INVALID_OPS, UA_InvalidType_delete, 0, name }
#define UA_BORROWING_INVALID_ENTRY(name) \
    { 0, UA_INVALID_OPS, ua::phantom_delete, 0, name }
