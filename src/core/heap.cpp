// Heap helpers of the type layer: every block is obtained and returned here.
#include "core/heap.h"

#include <stdlib.h>

#include <cstring>

// One per thread: every allocation writes it, and threads that allocate at
// the same time must not race on one variable.
extern "C" {
UA_THREAD_LOCAL const void* UA_alloc_lastptr = nullptr;
}

namespace ua {

// Zero until the thread sets an allocator: malloc and free.
constinit thread_local UA_Allocator allocator_in_force = {nullptr, nullptr, nullptr};
void* (*const plain_malloc)(std::size_t size) = ::malloc;
void (*const plain_free)(void* block) = ::free;

}  // namespace ua

extern "C" {

UA_Int32 _UA_alloc(void** ptr, UA_Int32 size, const char*, const char*, const char*, UA_Int32) {
    if (ptr == nullptr) return UA_RETVAL_INVALID;
    // A negative size cannot be served; it fails like a refused allocation.
    *ptr = size < 0 ? nullptr : ua::heap_alloc(static_cast<std::size_t>(size));
    if (size < 0) UA_alloc_lastptr = nullptr;
    return *ptr == nullptr ? UA_RETVAL_NOMEM : UA_RETVAL_OK;
}

UA_Int32 _UA_free(void* ptr, const char*, const char*, UA_Int32) {
    ua::heap_free(ptr);
    return UA_RETVAL_OK;
}

UA_Int32 UA_setAllocator(const UA_Allocator* allocator) {
    if (allocator == nullptr) {
        ua::allocator_in_force = UA_Allocator{nullptr, nullptr, nullptr};
        return UA_RETVAL_OK;
    }
    if (allocator->alloc == nullptr || allocator->free == nullptr) return UA_RETVAL_INVALID;
    ua::allocator_in_force = *allocator;
    return UA_RETVAL_OK;
}

UA_Int32 UA_memcpy(void* dst, const void* src, UA_Int32 size) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    if (size > 0) std::memcpy(dst, src, static_cast<std::size_t>(size));
    return UA_RETVAL_OK;
}

}  // extern "C"
