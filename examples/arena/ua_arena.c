#include "ua_arena.h"

#include <stdint.h>

/* The largest alignment any member of the library's records needs
 * (pointers, 64-bit numbers). */
#define ARENA_ALIGNMENT 8u

static void* arena_alloc(void* ctx, size_t size) {
    Arena* arena = (Arena*)ctx;
    /* The base is aligned and every block takes a multiple of the alignment,
     * so each block starts on it. */
    if (size > arena->capacity - arena->used) return NULL;
    const size_t rounded = (size + (ARENA_ALIGNMENT - 1)) & ~(size_t)(ARENA_ALIGNMENT - 1);
    void* block = arena->base + arena->used;
    arena->used += rounded < arena->capacity - arena->used ? rounded : arena->capacity - arena->used;
    return block;
}

static void arena_free(void* ctx, void* block) {
    (void)ctx;
    (void)block;
}

void arena_init(Arena* arena, void* buffer, size_t capacity) {
    /* The blocks are cut from the first aligned byte of the buffer on. */
    const size_t pad = (size_t)(-(uintptr_t)buffer & (ARENA_ALIGNMENT - 1));
    arena->base = (unsigned char*)buffer + (pad < capacity ? pad : capacity);
    arena->capacity = pad < capacity ? capacity - pad : 0;
    arena->used = 0;
}

UA_Allocator arena_allocator(Arena* arena) {
    UA_Allocator allocator = {arena_alloc, arena_free, arena};
    return allocator;
}

void arena_reset(Arena* arena) {
    arena->used = 0;
}
