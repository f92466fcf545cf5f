// The block of an array: a count of elements, each a heap block of its own,
// reached through a heap block of element pointers. Every array of the type
// layer (in records, in the array operations, in variants) is made and
// released here; what the elements hold is the caller's to initialise and
// release.
#pragma once

#include <cstddef>

#include "ua_basictypes.h"

namespace ua {

// A block of n pointers, each to a new element of element_size bytes whose
// content is undefined; null when the heap refuses any of them, and then
// nothing is kept. The block comes first, then the elements in order. A
// count of zero or less gives a block without elements, which is still a
// real block, so that it can be released like any other.
void** block_new(UA_Int32 n, std::size_t element_size);

// A block of room for n element pointers alone (for none, a real block of
// one byte), whose entries the caller fills; null when the heap refuses or
// n pointers cannot be sized.
void** block_of_pointers(UA_Int32 n);

// Releases the first n elements of a block (null slots skipped) and the
// block; what the elements own must have been released already.
void block_free(void** block, UA_Int32 n);

// True when each of the first n entries of a block points to an element: an
// array whose block or one of its elements is missing has no encoding and
// no copy.
inline bool block_complete(const void* const* block, UA_Int32 n) {
    if (n <= 0) return true;
    if (block == nullptr) return false;
    for (UA_Int32 i = 0; i < n; ++i)
        if (block[i] == nullptr) return false;
    return true;
}

}  // namespace ua
