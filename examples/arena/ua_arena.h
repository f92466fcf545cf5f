/* An arena for the type layer, as an example of a caller's allocator: blocks
 * are cut one after the other from a buffer the caller gives, releasing a
 * block does nothing, and the caller resets the arena once it is done with
 * the message (or messages) made in it.
 *
 *     static unsigned char buffer[1 << 20];
 *     Arena arena;
 *     arena_init(&arena, buffer, sizeof buffer);
 *     UA_Allocator allocator = arena_allocator(&arena);
 *     UA_setAllocator(&allocator);
 *     rc = UA_ReadResponse_decodeBinary(&message, &pos, &response);
 *     ... use the response ...
 *     arena_reset(&arena);          (no deleteMembers: the arena drops it all)
 *     UA_setAllocator(UA_NULL);
 *
 * A full arena refuses (the decode fails with UA_RETVAL_NOMEM and leaves the
 * record empty). After a reset no record made in the arena may be used. */
#ifndef UA_EXAMPLE_ARENA_H
#define UA_EXAMPLE_ARENA_H

#include <stddef.h>

#include "ua_allocator.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Arena {
    unsigned char* base;
    size_t capacity;
    size_t used;
} Arena;

/* An empty arena over the capacity bytes at buffer, which the caller keeps. */
void arena_init(Arena* arena, void* buffer, size_t capacity);
/* The allocator that cuts its blocks from the arena. */
UA_Allocator arena_allocator(Arena* arena);
/* Takes back every block at once. */
void arena_reset(Arena* arena);

#ifdef __cplusplus
}
#endif

#endif
