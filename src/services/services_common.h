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

// Which reference types match a wanted one (reference_matches), the
// answers for the first few types asked about remembered: the references of
// a node or a path step come in a handful of types, and each type's walk up
// the hierarchy is done once. The ids are borrowed: the address space does
// not change while a service runs.
class ReferenceFilter {
  public:
    ReferenceFilter(const UA_AddressSpace* as, const UA_NodeId& wanted, bool includeSubtypes)
        : as_(as), wanted_(wanted), subtypes_(includeSubtypes) {}
    bool operator()(const UA_NodeId& type) {
        if (is_null_id(wanted_)) return true;
        if (!subtypes_) return same_id(type, wanted_);
        for (int i = 0; i < known_; ++i)
            if (same_id(types_[i], type)) return answers_[i];
        const bool answer = is_subtype(as_, type, wanted_);
        if (known_ < kRemembered) {
            types_[known_] = type;
            answers_[known_++] = answer;
        }
        return answer;
    }

  private:
    static constexpr int kRemembered = 8;
    const UA_AddressSpace* as_;
    UA_NodeId wanted_;
    bool subtypes_;
    int known_ = 0;
    UA_NodeId types_[kRemembered];
    bool answers_[kRemembered];
};

// An expanded node id of a local node, its id copied.
UA_StatusCode expanded_copy(const UA_NodeId& id, UA_ExpandedNodeId* out);

}  // namespace ua
