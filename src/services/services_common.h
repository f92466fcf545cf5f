// What the address-space services share: the checks of a request's size,
// its results block, and which attributes each node class has.
#pragma once

#include "addrspace/store.h"
#include "services/current_codes.h"
#include "ua_namespace_0.h"
#include "ua_services_addressspace.h"

namespace ua {

// BadNothingToDo for no operations, BadTooManyOperations beyond the limit.
inline UA_StatusCode check_operations(UA_Int32 n, UA_UInt32 limit) {
    if (n <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
    if (static_cast<UA_UInt32>(n) > limit) return UA_STATUSCODE_BADTOOMANYOPERATIONS;
    return UA_STATUSCODE_GOOD;
}

// A results block of n fresh elements of the type index, or BadOutOfMemory.
template <typename T>
UA_StatusCode make_results(T*** block, UA_Int32* size, UA_Int32 n, UA_Int32 type) {
    if (UA_Array_new(reinterpret_cast<void***>(block), n, type) != UA_RETVAL_OK) {
        *block = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    *size = n;
    return UA_STATUSCODE_GOOD;
}

inline UA_StatusCode finish(UA_ResponseHeader* header, UA_StatusCode result) {
    header->serviceResult = result;
    return result;
}

// Whether nodes of the class have the attribute at all.
bool attribute_of_class(UA_UInt32 attributeId, UA_UInt32 nodeClass);

// An expanded node id of a local node, its id copied.
UA_StatusCode expanded_copy(const UA_NodeId& id, UA_ExpandedNodeId* out);

}  // namespace ua
