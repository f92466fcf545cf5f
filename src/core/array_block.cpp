/*
 * Builds an array as a heap block of pointers plus one heap block per element, and undoes a partly
 * built one through the ordinary release routine.
 */
#include "core/array_block.h"

#include <cstdint>

#include "core/heap.h"

namespace ua {

void** block_of_pointers(UA_Int32 n) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Without this limit the byte count could wrap and yield a block too small for n pointers.
    if (count > SIZE_MAX / sizeof(void*)) return nullptr;
    return static_cast<void**>(heap_alloc(count > 0 ? count * sizeof(void*) : 1));
}

void** block_new(UA_Int32 n, std::size_t element_size) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    auto** block = block_of_pointers(n);
    if (block == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        block[i] = heap_alloc(element_size);
        if (block[i] == nullptr) {
            // Slots from i on are still unset, so the release must stop there: a failure at i = 2
            // frees elements 0 and 1, then the block.
            block_free(block, static_cast<UA_Int32>(i));
            return nullptr;
        }
    }
    return block;
}

void block_free(void** block, UA_Int32 n) {
    if (block == nullptr) return;
    for (UA_Int32 i = 0; i < n; ++i) heap_free(block[i]);
    heap_free(block);
}

}  // namespace ua
