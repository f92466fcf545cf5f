/* A caller's allocator for the type layer. Plain C declarations.
 *
 * Every block the type layer obtains comes from the allocator in force in
 * the calling thread, and every block it releases goes back through it:
 * records made by new, the pointer blocks and elements of arrays, the bytes
 * of strings, the contents of variants, UA_alloc and UA_free, and the
 * clean-up after a failed decode or copy. A thread that never set an
 * allocator uses malloc and free.
 *
 * The contract:
 * - alloc(ctx, size) returns a block of at least size bytes (size > 0),
 *   aligned for any member of the library's records (malloc's alignment, or
 *   8 bytes, suffices), or null when it cannot; the operation then fails
 *   with UA_RETVAL_NOMEM and releases what it had made.
 * - free(ctx, block) takes back a block the same allocator made; it is never
 *   called with null.
 * - A block is released under the allocator that made it: a record made
 *   (new, decode, copy, UA_Array_new, ...) while an allocator is in force is
 *   released (deleteMembers, delete, UA_Array_delete, UA_free) while the same
 *   allocator is in force, and its members are not mixed with blocks of
 *   another allocator. Change allocators between messages, not inside one.
 * - ctx is passed to both functions as it was given; what it points to must
 *   stay valid while blocks of the allocator are alive. The functions are
 *   called only from the threads that put the allocator in force; one put in
 *   force in several threads must be safe to call from them at once.
 */
#ifndef UA_ALLOCATOR_H
#define UA_ALLOCATOR_H

#include <stddef.h>

#include "ua_basictypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UA_Allocator {
    void* (*alloc)(void* ctx, size_t size); /* null when it cannot */
    void (*free)(void* ctx, void* block);
    void* ctx;
} UA_Allocator;

/* Puts a copy of *allocator in force in the calling thread; null puts malloc
 * and free back. UA_RETVAL_INVALID, and nothing changes, when alloc or free
 * is null. */
UA_EXPORT UA_Int32 UA_setAllocator(const UA_Allocator* allocator);

/* A pool of small blocks for one thread: blocks of up to
 * UA_POOL_LARGEST_BLOCK bytes, once released, are kept in lists by size and
 * handed out again, so that a program that makes and releases many small
 * records (a server answering requests) spends little in malloc and free.
 * Larger blocks come from malloc and go back to free at once. The pool keeps
 * at most maxKeptBytes of released blocks; beyond that they go back to free.
 * Each block costs 16 bytes more than asked for.
 *
 * Not safe from two threads at once: put it in force in one thread only.
 * UA_PoolAllocator_clear gives the kept blocks back to free; call it once
 * every block of the pool has been released and the pool is no longer in
 * force (a block released after it is kept again, or freed past the limit). */
#define UA_POOL_LARGEST_BLOCK 512

typedef struct UA_PoolAllocator {
    void* lists[UA_POOL_LARGEST_BLOCK / 16]; /* released blocks by size, 16 bytes apart */
    size_t keptBytes;
    size_t maxKeptBytes;
} UA_PoolAllocator;

UA_EXPORT void UA_PoolAllocator_init(UA_PoolAllocator* pool, size_t maxKeptBytes);
/* The allocator to put in force with UA_setAllocator; its ctx is the pool. */
UA_EXPORT UA_Allocator UA_PoolAllocator_allocator(UA_PoolAllocator* pool);
UA_EXPORT void UA_PoolAllocator_clear(UA_PoolAllocator* pool);

#ifdef __cplusplus
}
#endif

#endif
