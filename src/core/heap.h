// The heap of the type layer: every block comes from heap_alloc and returns
// through heap_free, and every type's new and delete are made here.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "core/wire.h"
#include "ua_allocator.h"
#include "ua_basictypes.h"

namespace ua {

// ---- Heap --------------------------------------------------------------
// Every block of the type layer comes from heap_alloc and returns through
// heap_free, which use the allocator the calling thread put in force with
// UA_setAllocator; all null (a thread that never set one) is malloc and free.
extern constinit thread_local UA_Allocator allocator_in_force;
// malloc and free as pointers into the C library: called through these, a
// block costs one indirect call and no stub in between.
extern void* (*const plain_malloc)(std::size_t size);
extern void (*const plain_free)(void* block);

// The allocator in force, read once for a run of blocks that one operation
// makes or releases in a loop; each block made is still recorded in
// UA_alloc_lastptr.
class HeapInForce {
  public:
    HeapInForce() : a_(allocator_in_force) {}
    UA_ALWAYS_INLINE void* alloc(std::size_t size) const {
        size += size == 0;
        void* block = a_.alloc != nullptr ? a_.alloc(a_.ctx, size) : plain_malloc(size);
        UA_alloc_lastptr = block;
        return block;
    }
    UA_ALWAYS_INLINE void free(void* block) const {
        if (block == nullptr) return;
        if (a_.free != nullptr) {
            a_.free(a_.ctx, block);
        } else {
            plain_free(block);
        }
    }

  private:
    const UA_Allocator a_;
};

// Allocates size bytes, records the block in the calling thread's
// UA_alloc_lastptr and returns it (null when the allocator refuses). No
// allocator is asked for 0 bytes: an empty block is one byte, so that it is
// a block like any other.
UA_ALWAYS_INLINE void* heap_alloc(std::size_t size) {
    return HeapInForce().alloc(size);
}
UA_ALWAYS_INLINE void heap_free(void* block) {
    HeapInForce().free(block);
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
