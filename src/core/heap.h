// The heap of the type layer: every block comes from heap_alloc and returns
// through heap_free, and every type's new and delete are made here.
#pragma once

#include <cstddef>

#include "ua_basictypes.h"

namespace ua {

// ---- Heap --------------------------------------------------------------
// Every block of the type layer comes from heap_alloc and returns through
// heap_free. The hooks default to malloc and free; tests replace them to
// count allocations or to make a chosen allocation fail.
struct HeapHooks {
    void* (*allocate)(std::size_t size);
    void (*release)(void* block);
};
extern HeapHooks heap_hooks;

// Allocates size bytes, records the block in the calling thread's
// UA_alloc_lastptr and returns it (null when the heap refuses).
void* heap_alloc(std::size_t size);
inline void heap_free(void* block) {
    if (block) heap_hooks.release(block);
}

// The new of every type: allocate the record, then put it into its empty
// state with Init; and its delete: release what it owns, then the record.
template <typename T, UA_Int32 (*Init)(T*)>
UA_Int32 new_value(T** p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    *p = static_cast<T*>(heap_alloc(sizeof(T)));
    if (*p == nullptr) return UA_RETVAL_NOMEM;
    return Init(*p);
}
template <typename T, UA_Int32 (*DeleteMembers)(T*)>
UA_Int32 delete_value(T* p) {
    const UA_Int32 rc = DeleteMembers(p);
    heap_free(p);
    return rc;
}

}  // namespace ua
