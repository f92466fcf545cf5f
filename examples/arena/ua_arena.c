#include "ua_arena.h"

#include <stdint.h>

/* The largest alignment any member of the library's records needs
 * (pointers, 64-bit numbers). */
#define ARENA_ALIGNMENT 8u

static void* arena_alloc(void* ctx, size_t size) {
    Arena* arena = (Arena*)ctx;
    /* Each block starts on the alignment, counted from an aligned address. */
    const uintptr_t at = (uintptr_t)(arena->base + arena->used);
    const size_t pad = (size_t)(-at & (ARENA_ALIGNMENT - 1));
    if (pad > arena->capacity - arena->used || size > arena->capacity - arena->used - pad) return NULL;
    arena->used += pad;
    void* block = arena->base + arena->used;
    arena->used += size;
    return block;
}

static void arena_free(void* ctx, void* block) {
    (void)ctx;
    (void)block;
}

void arena_init(Arena* arena, void* buffer, size_t capacity) {
    arena->base = (unsigned char*)buffer;
    arena->capacity = capacity;
    arena->used = 0;
}

UA_Allocator arena_allocator(Arena* arena) {
    UA_Allocator allocator = {arena_alloc, arena_free, arena};
    return allocator;
}

void arena_reset(Arena* arena) {
    arena->used = 0;
}
