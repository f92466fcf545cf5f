// The array operations by element type index (UA_Array_*), over blocks of
// core/array_block.h, and the generic dispatch through the descriptor table
// (UA_calcSize, UA_encodeBinary, UA_decodeBinary). The records walk their
// arrays with the element operations known at compile time instead
// (namespace0/record_ops.h).
#include <cstdint>

#include "builtins/dispatch.h"
#include "core/array_block.h"
#include "core/heap.h"
#include "core/limits.h"
#include "namespace0/record.h"
#include "namespace0/tables.h"

namespace ua {
namespace {

// The operations of one element type, resolved once per array: built-ins
// go straight to their named operations, anything else (records,
// enumerations) through the tables.
struct Element {
    explicit Element(UA_Int32 t) : type(t), vt(&UA_[t]) {}

    UA_Int32 calcSize(const void* p) const { return is_builtin(type) ? builtin_calcSize(type, p) : vt->calcSize(p); }
    UA_Int32 encode(const void* src, UA_Int32* pos, UA_ByteString* dst) const {
        return is_builtin(type) ? builtin_encode(type, src, pos, dst) : vt->encodeBinary(src, pos, dst);
    }
    UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* dst) const {
        return decode_type(ctx, type, src, pos, dst);
    }
    UA_Int32 init(void* p) const { return is_builtin(type) ? builtin_init(type, p) : vt->init(p); }
    UA_Int32 copy(const void* src, void* dst) const {
        return is_builtin(type) ? builtin_copy(type, src, dst) : vt->copy(src, dst);
    }
    UA_Int32 release(void* p) const { return member_releases[type](p); }

    UA_Int32 type;
    const UA_VTable* vt;
};

// Releases what the first n elements own (empty slots skipped), then the
// elements and the block.
UA_Int32 release_block(void** block, UA_Int32 n, const Element& element) {
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i) {
        if (block[i] != nullptr) rc |= element.release(block[i]);
    }
    block_free(block, n);
    return rc;
}

// Summed in 64 bits under the rule of size_result.
// An array whose block or one of its elements is missing has no size, as
// its encoder refuses it.
UA_Int32 array_calcSize(UA_Int32 n, UA_Int32 type, const void* const* data) {
    // A fixed-width element's size does not depend on its value: a count too
    // large is refused before the block is looked at.
    if (const int width = fixed_width(type)) {
        const UA_Int32 size = size_result(4 + static_cast<std::int64_t>(n > 0 ? n : 0) * width);
        return size >= 0 && !block_complete(data, n) ? UA_RETVAL_INVALID : size;
    }
    if (n > 0 && data == nullptr) return UA_RETVAL_INVALID;
    const Element element(type);
    std::int64_t size = 4;
    for (UA_Int32 i = 0; i < n; ++i) {
        if (data[i] == nullptr) return UA_RETVAL_INVALID;
        const UA_Int32 part = element.calcSize(data[i]);
        if (part < 0) return part;  // an element that cannot be encoded
        size += part;
        if (size > INT32_MAX) return UA_RETVAL_INVALID;
    }
    return static_cast<UA_Int32>(size);
}

UA_Int32 array_encode(const void* const* src, UA_Int32 n, UA_Int32 type, UA_Int32* pos, UA_ByteString* dst) {
    const Element element(type);
    UA_Int32 rc = UA_Int32_encodeBinary(&n, pos, dst);
    for (UA_Int32 i = 0; i < n; ++i) rc |= element.encode(src[i], pos, dst);
    return rc;
}

UA_Int32 array_delete(void*** p, UA_Int32 n, UA_Int32 type) {
    void** block = *p;
    if (block == nullptr) return UA_RETVAL_OK;
    *p = nullptr;
    if (type != UA_INVALIDTYPE) return release_block(block, n, Element(type));
    // The invalid type releases nothing: only the block goes, and every
    // element left to its owner makes the release fail.
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i)
        if (block[i] != nullptr) rc = UA_RETVAL_INVALID;
    heap_free(block);
    return rc;
}

// A block of n elements, each in its initial state; on failure nothing is
// kept and *p is null.
UA_Int32 array_new(void*** p, UA_Int32 n, UA_Int32 type) {
    void** block = block_new(n, UA_[type].memSize);
    *p = block;
    if (block == nullptr) return UA_RETVAL_NOMEM;
    const Element element(type);
    for (UA_Int32 i = 0; i < n; ++i) {
        const UA_Int32 rc = element.init(block[i]);
        if (rc != UA_RETVAL_OK) {
            block_free(block, n);  // nothing initialised owns anything yet
            *p = nullptr;
            return rc;
        }
    }
    return UA_RETVAL_OK;
}

UA_Int32 array_copy(const void* const* src, UA_Int32 n, UA_Int32 type, void*** dst) {
    UA_Int32 rc = array_new(dst, n, type);
    if (rc != UA_RETVAL_OK) return rc;
    const Element element(type);
    void** block = *dst;
    for (UA_Int32 i = 0; i < n; ++i) rc |= element.copy(src[i], block[i]);
    return rc;
}

}  // namespace

// A built-in or a type continued through its table entry: the entry
// decodes the call's destination within the call's context.
UA_Int32 decode_type(DecodeContext& ctx, UA_Int32 type, const UA_ByteString* src, UA_Int32* pos, void* dst) {
    if (is_builtin(type)) return builtin_decode(ctx, type, src, pos, dst);
    ContinuedDecode call{ctx, src, pos, dst};
    return UA_[type].decodeBinary(&continued_decode, nullptr, &call);
}

UA_Int32 array_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32 n, UA_Int32 type, UA_Int32* pos,
                      void*** dst) {
    const Element element(type);
    void** block = *dst;
    const std::int64_t min_size = min_encoded_sizes[type];
    for (UA_Int32 i = 0; i < n; ++i) {
        const InputReservation later(ctx, static_cast<std::int64_t>(n - 1 - i) * min_size);
        const UA_Int32 rc = element.decode(ctx, src, pos, block[i]);
        if (rc != UA_RETVAL_OK) {
            array_delete(dst, n, type);
            return rc;
        }
    }
    return UA_RETVAL_OK;
}

}  // namespace ua

namespace {

constexpr UA_Int32 kInvalidTypeResult = UA_INVALIDTYPE;

}  // namespace

extern "C" {

UA_Int32 UA_VTable_isValidType(UA_Int32 type) {
    return static_cast<UA_UInt32>(type) <= static_cast<UA_UInt32>(UA_INVALIDTYPE) ? UA_TRUE : UA_FALSE;
}

UA_Int32 UA_Array_calcSize(UA_Int32 nElements, UA_Int32 type, const void* const* data) {
    if (!UA_VTable_isValidType(type)) return 0;
    return ua::array_calcSize(nElements, type, data);
}

// A count above 0 with no block, or a null position or buffer, is refused
// before the count is written.
UA_Int32 UA_Array_encodeBinary(const void* const* src, UA_Int32 noElements, UA_Int32 type, UA_Int32* pos,
                               UA_ByteString* dst) {
    if (!UA_VTable_isValidType(type)) return UA_RETVAL_ERROR;
    if ((noElements > 0 && src == nullptr) || pos == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    return ua::array_encode(src, noElements, type, pos, dst);
}

// Decodes into the block of noElements elements that UA_Array_new made.
UA_Int32 UA_Array_decodeBinary(const UA_ByteString* src, UA_Int32 noElements, UA_Int32 type, UA_Int32* pos,
                               void*** dst) {
    if (noElements <= 0) return UA_RETVAL_OK;
    if (!UA_VTable_isValidType(type)) return UA_RETVAL_ERROR;
    if (dst == nullptr || *dst == nullptr) return UA_RETVAL_INVALID;
    ua::DecodeContext ctx;
    return ua::array_decode(ctx, src, noElements, type, pos, dst);
}

UA_Int32 UA_Array_new(void*** p, UA_Int32 noElements, UA_Int32 type) {
    if (!UA_VTable_isValidType(type)) return kInvalidTypeResult;
    if (p == nullptr) return UA_RETVAL_INVALID;
    return ua::array_new(p, noElements, type);
}

UA_Int32 UA_Array_delete(void*** p, UA_Int32 noElements, UA_Int32 type) {
    if (p == nullptr || *p == nullptr) return UA_RETVAL_OK;
    if (UA_VTable_isValidType(type)) return ua::array_delete(p, noElements, type);
    ua::heap_free(*p);  // no type to release the elements with: only the block goes
    *p = nullptr;
    return UA_RETVAL_OK;
}

UA_Int32 UA_Array_copy(const void* const* src, UA_Int32 noElements, UA_Int32 type, void*** dst) {
    if (!UA_VTable_isValidType(type)) return kInvalidTypeResult;
    if (dst == nullptr || (noElements > 0 && src == nullptr)) return UA_RETVAL_INVALID;
    return ua::array_copy(src, noElements, type, dst);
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
