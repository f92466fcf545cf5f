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

// One attribute as Read gives it (timestamps as a request's
// timestampsToReturn), its time now: *out (fresh) holds the value or the
// bad code of the read.
void read_one_now(const UA_AddressSpace* as, const UA_ServiceContext* c, const UA_ReadValueId& id, UA_UInt32 timestamps,
                  UA_DataValue* out);

// Whether nodes of the class have the attribute at all.
bool attribute_of_class(UA_UInt32 attributeId, UA_UInt32 nodeClass);

// Which reference types match the wanted one (as reference_matches
// decides), the answers for the first few types asked about remembered: a
// request's references come in a handful of types, and each type's walk up
// the hierarchy is done once while the wanted type stays. One filter serves a
// whole request: the wanted ids are borrowed from the request, which must
// outlive it, the others from the address space, which does not change
// while a service runs.
class ReferenceFilter {
  public:
    explicit ReferenceFilter(const UA_AddressSpace* as) : as_(as) { UA_NodeId_init(&wanted_); }
    // The wanted type from now on; what was remembered of another is forgotten.
    void want(const UA_NodeId& wanted, bool includeSubtypes) {
        if (includeSubtypes == subtypes_ && same_id(wanted, wanted_)) return;
        wanted_ = wanted;
        subtypes_ = includeSubtypes;
        known_ = 0;
    }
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
    static constexpr int kRemembered = 16;
    const UA_AddressSpace* as_;
    UA_NodeId wanted_;
    bool subtypes_ = false;
    int known_ = 0;
    UA_NodeId types_[kRemembered];
    bool answers_[kRemembered];
};

// An expanded node id of a local node, its id copied.
UA_StatusCode expanded_copy(const UA_NodeId& id, UA_ExpandedNodeId* out);

}  // namespace ua
