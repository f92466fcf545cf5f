// Building blocks of the record operations that the generator writes out
// per record: fixed-width members read and written in place, and arrays of
// individually allocated elements walked with the element type's own named
// operations. Each record's operations call these with its members in
// catalogue order, so every record follows the same rules as the member
// table describes.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/data_value.h"
#include "core/internal.h"

namespace ua {

// ---- Fixed-width members -------------------------------------------------

// The raw bits of a number, Float and Double included.
template <typename T>
using BitsOf = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                  std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

template <typename T>
inline void put_number(UA_Byte* out, const T& value) {
    BitsOf<T> bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_le<sizeof(T)>(out, bits);
}
template <typename T>
inline void get_number(const UA_Byte* in, T* value) {
    const auto bits = static_cast<BitsOf<T>>(get_le<sizeof(T)>(in));
    std::memcpy(value, &bits, sizeof bits);
}
// A Boolean is written as 0 or 1 and any byte but 0 reads as true.
inline void put_boolean(UA_Byte* out, UA_Boolean value) {
    out[0] = value != 0 ? 1 : 0;
}
inline void get_boolean(const UA_Byte* in, UA_Boolean* value) {
    if (in[0] > 1) note_normalised(in, 1);
    *value = in[0] != 0 ? 1 : 0;
}

// One fixed-width member with its own bounds check: a member that does not
// fit writes or reads nothing and leaves *pos alone.
template <typename T>
inline UA_Int32 encode_number(const T& value, UA_Int32* pos, UA_ByteString* dst) {
    if (!fits(*pos, sizeof(T), dst->length)) return UA_RETVAL_INVALID;
    put_number(dst->data + *pos, value);
    *pos += sizeof(T);
    return UA_RETVAL_OK;
}
inline UA_Int32 encode_boolean(UA_Boolean value, UA_Int32* pos, UA_ByteString* dst) {
    if (!fits(*pos, 1, dst->length)) return UA_RETVAL_INVALID;
    put_boolean(dst->data + *pos, value);
    *pos += 1;
    return UA_RETVAL_OK;
}
template <typename T>
inline UA_Int32 decode_number(const UA_ByteString* src, UA_Int32* pos, T* value) {
    if (!fits(*pos, sizeof(T), src->length)) return UA_RETVAL_INVALID;
    get_number(src->data + *pos, value);
    *pos += sizeof(T);
    return UA_RETVAL_OK;
}
inline UA_Int32 decode_boolean(const UA_ByteString* src, UA_Int32* pos, UA_Boolean* value) {
    if (!fits(*pos, 1, src->length)) return UA_RETVAL_INVALID;
    get_boolean(src->data + *pos, value);
    *pos += 1;
    return UA_RETVAL_OK;
}

// ---- Arrays ----------------------------------------------------------------
// The element type's operations are template arguments, so that each array
// member calls them directly. Counts of zero or less are empty arrays.

template <typename T>
using CalcSizeOp = UA_Int32 (*)(const T*);
template <typename T>
using EncodeOp = UA_Int32 (*)(const T*, UA_Int32*, UA_ByteString*);
template <typename T>
using DecodeOp = UA_Int32 (*)(const UA_ByteString*, UA_Int32*, T*);
template <typename T>
using NewOp = UA_Int32 (*)(T**);
template <typename T>
using CopyOp = UA_Int32 (*)(const T*, T*);
template <typename T>
using DeleteOp = UA_Int32 (*)(T*);

// 4 for the count plus each element's size, under the rule of size_result;
// the first element that cannot be sized makes the result its code.
template <typename T, CalcSizeOp<T> CalcSize>
UA_Int32 elements_calcSize(UA_Int32 n, T* const* data) {
    if constexpr (std::is_same_v<T, UA_DataValue>) return data_values_calcSize(n, data);
    std::int64_t size = 4;
    for (UA_Int32 i = 0; i < n; ++i) {
        const UA_Int32 part = CalcSize(data[i]);
        if (part < 0) return part;
        size += part;
        if (size > INT32_MAX) return UA_RETVAL_INVALID;
    }
    return static_cast<UA_Int32>(size);
}
// Elements of a fixed width have a size that does not depend on the value.
inline UA_Int32 fixed_elements_calcSize(UA_Int32 n, int width) {
    return size_result(4 + static_cast<std::int64_t>(n > 0 ? n : 0) * width);
}

// The count, then every element, also after a failure.
template <typename T, EncodeOp<T> Encode>
UA_Int32 elements_encode(T* const* data, UA_Int32 n, UA_Int32* pos, UA_ByteString* dst) {
    if constexpr (std::is_same_v<T, UA_DataValue>) return data_values_encode(data, n, pos, dst);
    UA_Int32 rc = UA_Int32_encodeBinary(&n, pos, dst);
    for (UA_Int32 i = 0; i < n; ++i) rc |= Encode(data[i], pos, dst);
    return rc;
}

// Releases the first n elements of a block (empty slots skipped) and the block.
template <typename T, DeleteOp<T> Delete>
UA_Int32 release_elements(T** block, UA_Int32 n) {
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i) {
        if (block[i] == nullptr) continue;
        if constexpr (std::is_same_v<T, UA_DataValue>) {
            rc |= data_value_delete(block[i]);
        } else {
            rc |= Delete(block[i]);
        }
    }
    heap_free(block);
    return rc;
}

// A block of room for n element pointers (for none, a real block of one
// byte, so that it is released like any other); null when the heap refuses
// or n pointers cannot be sized.
template <typename T>
T** new_block(UA_Int32 n) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (count > SIZE_MAX / sizeof(T*)) return nullptr;
    return static_cast<T**>(heap_alloc(count > 0 ? count * sizeof(T*) : 1));
}

template <typename T, DeleteOp<T> Delete>
UA_Int32 elements_delete(T*** p, UA_Int32 n) {
    if (*p == nullptr) return UA_RETVAL_OK;
    const UA_Int32 rc = release_elements<T, Delete>(*p, n);
    *p = nullptr;
    return rc;
}

// The count, then a block of elements, each made and decoded in turn with a
// decoder that expects a freshly made element; the first failure releases
// the whole array and leaves the block null.
// A count the input cannot fill (min_size is the element's smallest
// encoding) is refused before anything is allocated.
template <typename T, NewOp<T> New, DecodeOp<T> DecodeFresh, DeleteOp<T> Delete>
UA_Int32 elements_decode(const UA_ByteString* src, UA_Int32* pos, UA_Int32* count, T*** block, UA_Int32 min_size) {
    UA_Int32 rc = UA_Int32_decodeBinary(src, pos, count);
    if (rc != UA_RETVAL_OK) return rc;
    if (!count_fits_input(src, *pos, *count, min_size)) return UA_RETVAL_INVALID;
    const UA_Int32 n = *count;
    T** elements = new_block<T>(n);
    *block = elements;
    if (elements == nullptr) return UA_RETVAL_NOMEM;
    for (UA_Int32 i = 0; i < n; ++i) {
        const InputReservation later(static_cast<std::int64_t>(n - 1 - i) * min_size);
        elements[i] = nullptr;
        if constexpr (std::is_same_v<T, UA_DataValue>) {
            rc = data_value_new_decoded(src, pos, &elements[i]);
        } else {
            rc = New(&elements[i]);
            if (rc == UA_RETVAL_OK) rc = DecodeFresh(src, pos, elements[i]);
        }
        if (rc != UA_RETVAL_OK) {
            release_elements<T, Delete>(elements, i + 1);
            *block = nullptr;
            return rc;
        }
    }
    return UA_RETVAL_OK;
}

// A new block of n elements, each made and copied from the source's in
// turn; the codes of the copies are combined. An element that cannot be
// made releases the whole array and leaves the block null.
template <typename T, NewOp<T> New, CopyOp<T> Copy, DeleteOp<T> Delete>
UA_Int32 elements_copy(T* const* src, UA_Int32 n, T*** dst) {
    T** elements = new_block<T>(n);
    *dst = elements;
    if (elements == nullptr) return UA_RETVAL_NOMEM;
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n; ++i) {
        elements[i] = nullptr;
        UA_Int32 made;
        if constexpr (std::is_same_v<T, UA_DataValue>) {
            made = data_value_new_copy(src[i], &elements[i]);
            if (elements[i] != nullptr) {
                rc |= made;
                made = UA_RETVAL_OK;
            }
        } else {
            made = New(&elements[i]);
            if (made == UA_RETVAL_OK) rc |= Copy(src[i], elements[i]);
        }
        if (made != UA_RETVAL_OK) {
            release_elements<T, Delete>(elements, i + 1);
            *dst = nullptr;
            return made;
        }
    }
    return rc;
}

}  // namespace ua
