// Arrays inside records: a count and a block of individually allocated
// elements, reached through the descriptor table by element type index.
#include <cstdint>

#include "core/internal.h"
#include "ua_namespace_0.h"

namespace {

// Handles arrays of pointers, where a block of slots holds one separately allocated element each,
// by looking up an element type's functions in the UA_ table and calling them per slot. Decoding
// and copying both write into elements that already exist: copying allocates them itself through
// UA_Array_new, while decoding expects the caller to have done so. Block and elements are released
// together, and the element count is not stored with the block, so callers must pass the same
// count throughout.
constexpr UA_Int32 kInvalidTypeResult = UA_INVALIDTYPE;

// Releases the first n elements of a block and the block itself.
UA_Int32 release_block(void** block, UA_Int32 n, const UA_VTable& vt) {
    // Result codes are OR-ed, so one failed delete is still reported after the remaining elements
    // and the block have been released.
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i) {
        if (block[i] != nullptr) rc |= vt.delete_(block[i]);
    }
    ua::heap_free(block);
    return rc;
}

}  // namespace

extern "C" {

UA_Int32 UA_VTable_isValidType(UA_Int32 type) {
    // The unsigned casts turn a negative index into a huge value, so -1 becomes 4294967295 and the
    // single comparison covers both ends of the range.
    return static_cast<UA_UInt32>(type) <= static_cast<UA_UInt32>(UA_INVALIDTYPE) ? UA_TRUE : UA_FALSE;
}

UA_Int32 UA_Array_calcSize(UA_Int32 nElements, UA_Int32 type, const void* const* data) {
    if (!UA_VTable_isValidType(type)) return 0;
    const UA_VTable& vt = UA_[type];
    // Starts at 4 for the Int32 count, so three elements of 8 bytes give 28, and a zero or
    // negative count gives 4.
    UA_Int32 size = 4;
    for (UA_Int32 i = 0; i < nElements; ++i) {
        const UA_Int32 element = vt.calcSize(data[i]);
        if (element < 0) return element;  // an element that cannot be encoded
        size += element;
    }
    return size;
}

UA_Int32 UA_Array_encodeBinary(const void* const* src, UA_Int32 noElements, UA_Int32 type, UA_Int32* pos,
                               UA_ByteString* dst) {
    if (!UA_VTable_isValidType(type)) return UA_RETVAL_ERROR;
    const UA_VTable& vt = UA_[type];
    // The count goes out unchanged, even when negative; in that case the loop writes no elements.
    UA_Int32 rc = UA_Int32_encodeBinary(&noElements, pos, dst);
    for (UA_Int32 i = 0; i < noElements; ++i) rc |= vt.encodeBinary(src[i], pos, dst);
    return rc;
}

// Does not read the count from src: the caller passes it in, with *dst already allocated for that
// many elements.
UA_Int32 UA_Array_decodeBinary(const UA_ByteString* src, UA_Int32 noElements, UA_Int32 type, UA_Int32* pos,
                               void*** dst) {
    if (noElements <= 0) return UA_RETVAL_OK;
    if (!UA_VTable_isValidType(type)) return UA_RETVAL_ERROR;
    const UA_VTable& vt = UA_[type];
    for (UA_Int32 i = 0; i < noElements; ++i) {
        UA_Int32 rc = vt.decodeBinary(src, pos, (*dst)[i]);
        if (rc != UA_RETVAL_OK) {
            // Frees the whole array, including elements not yet decoded, and sets *dst to null.
            UA_Array_delete(dst, noElements, type);
            return rc;
        }
    }
    return UA_RETVAL_OK;
}

UA_Int32 UA_Array_new(void*** p, UA_Int32 noElements, UA_Int32 type) {
    if (!UA_VTable_isValidType(type)) return kInvalidTypeResult;
    if (p == nullptr) return UA_RETVAL_INVALID;
    const std::size_t count = noElements > 0 ? static_cast<std::size_t>(noElements) : 0;
    if (count > SIZE_MAX / sizeof(void*)) {
        *p = nullptr;
        return UA_RETVAL_NOMEM;
    }
    // A block for no elements is still a real block, so that it can be
    // released like any other.
    void** block = static_cast<void**>(ua::heap_alloc(count > 0 ? count * sizeof(void*) : 1));
    *p = block;
    if (block == nullptr) return UA_RETVAL_NOMEM;
    const UA_VTable& vt = UA_[type];
    for (UA_Int32 i = 0; i < noElements; ++i) {
        block[i] = nullptr;
        UA_Int32 rc = vt.new_(&block[i]);
        if (rc != UA_RETVAL_OK) {
            // Counts the failing slot too, as new_ may have left something there; it was nulled
            // beforehand, so an untouched slot is skipped. Later slots are still uninitialised and
            // must not be read.
            release_block(block, i + 1, vt);
            *p = nullptr;
            return rc;
        }
    }
    return UA_RETVAL_OK;
}

UA_Int32 UA_Array_delete(void*** p, UA_Int32 noElements, UA_Int32 type) {
    if (p == nullptr || *p == nullptr) return UA_RETVAL_OK;
    UA_Int32 rc = UA_RETVAL_OK;
    if (UA_VTable_isValidType(type)) {
        rc = release_block(*p, noElements, UA_[type]);
    } else {
        ua::heap_free(*p);
    }
    *p = nullptr;
    return rc;
}

UA_Int32 UA_Array_copy(const void* const* src, UA_Int32 noElements, UA_Int32 type, void*** dst) {
    UA_Int32 rc = UA_Array_new(dst, noElements, type);
    if (rc != UA_RETVAL_OK) return rc;
    const UA_VTable& vt = UA_[type];
    // A failed element copy neither stops the loop nor frees the array, which stays in *dst for
    // the caller to delete.
    for (UA_Int32 i = 0; i < noElements; ++i) rc |= vt.copy(src[i], (*dst)[i]);
    return rc;
}

UA_Int32 UA_calcSize(const void* data, UA_UInt32 type) {
    if (!UA_VTable_isValidType(static_cast<UA_Int32>(type))) return UA_RETVAL_ERROR;
    return UA_[type].calcSize(data);
}

UA_Int32 UA_encodeBinary(const void* data, UA_Int32* pos, UA_Int32 type, UA_ByteString* dst) {
    if (!UA_VTable_isValidType(type)) return UA_RETVAL_ERROR;
    return UA_[type].encodeBinary(data, pos, dst);
}

UA_Int32 UA_decodeBinary(const UA_ByteString* data, UA_Int32* pos, UA_Int32 type, void* dst) {
    if (!UA_VTable_isValidType(type)) return UA_RETVAL_ERROR;
    UA_[type].init(dst);
    return UA_[type].decodeBinary(data, pos, dst);
}

}  // extern "C"
