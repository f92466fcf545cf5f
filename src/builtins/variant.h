// What the codecs of the values that hold a variant (DataValue) take from
// the variant's codec (variant.cpp): its size and writing once the room is
// known, and the inline path of a variant that holds one number.
#pragma once

#include <cstdint>
#include <cstring>

#include "builtins/facts.h"
#include "core/limits.h"
#include "core/wire.h"
#include "ua_namespace_0.h"

namespace ua {

// Sizing, encoding and copying enter one nesting level per variant, as the
// decoder does, at the level their caller is at: a variant nested deeper
// than the decoder accepts is refused.

// The bytes the variant's encoder writes, or a failure code: a type id that
// disagrees with the descriptor, dimensions that do not describe the array,
// a block with a missing element, or a level too deep.
std::int64_t variant_size(const UA_Variant& v, Nesting& nesting);

// Writes a variant whose size variant_size gave into room the caller has
// checked.
UA_Int32 variant_write(const UA_Variant& v, Nesting& nesting, UA_Int32* pos, UA_ByteString* dst);

// A deep copy into dst, as UA_Variant_copy.
UA_Int32 variant_copy(const UA_Variant* src, UA_Variant* dst, Nesting& nesting);

// Whether type is an index of the descriptor tables.
inline bool is_type_index(UA_Int32 type) {
    return static_cast<UA_UInt32>(type) <= static_cast<UA_UInt32>(UA_INVALIDTYPE);
}

// The type index of the built-in type id 1 to 25, else of any other
// namespace-zero type id through the lookup of the tables.
inline UA_Int32 type_index_of_id(UA_Int32 id) {
    return id >= 1 && id <= UA_DIAGNOSTICINFO + 1 ? id - 1 : UA_ns0ToVTableIndex(id);
}

// Why the content of a variant cannot be read, or 0 with the type index of
// its elements in *index: the mask names no type of the tables, or its type
// id disagrees with the descriptor, which says what the elements are.
inline UA_Int32 variant_content_type(const UA_Variant& v, UA_Int32* index) {
    const UA_Byte id = v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
    *index = type_index_of_id(id);
    if (!is_type_index(*index)) return UA_RETVAL_ERROR;
    if (v.vt == nullptr || id != v.vt->ns0Id) return UA_RETVAL_MISMATCH;
    return UA_RETVAL_OK;
}

// ---- A variant that holds one number -----------------------------------------

// A variant that holds one fixed-width number of the tables and no
// dimensions: its type index and width, or a width of 0.
struct ScalarNumber {
    UA_Int32 index;
    int width;
};
UA_ALWAYS_INLINE ScalarNumber scalar_number(const UA_Variant& v) {
    // Without the array and dimension flags the mask is the type id; the
    // built-ins hold the ids 1 to 25 at the indices 0 to 24, and their
    // entries in both tables carry that id, so a descriptor that is one of
    // them agrees with the mask.
    const unsigned index = v.encodingMask - 1u;
    if (index > UA_DIAGNOSTICINFO) return {-1, 0};
    const int width = kFixedWidths.width[index];
    if (width == 0 || (v.vt != &UA_[index] && v.vt != &UA_noDelete_[index]) || v.data == nullptr ||
        v.data[0] == nullptr) {
        return {-1, 0};
    }
    return {static_cast<UA_Int32>(index), width};
}

template <typename Bits>
UA_ALWAYS_INLINE void put_bits(const void* element, UA_Byte* out) {
    Bits bits;
    std::memcpy(&bits, element, sizeof bits);
    put_le<sizeof bits>(out, bits);
}

// Writes a fixed-width element of the given width at out, as its encoder
// would; the room is checked by the caller.
UA_ALWAYS_INLINE void put_fixed_element(const void* element, int width, bool boolean, UA_Byte* out) {
    if (boolean) {
        out[0] = *static_cast<const UA_Byte*>(element) != 0;
        return;
    }
    switch (width) {
        case 1:
            return put_bits<std::uint8_t>(element, out);
        case 2:
            return put_bits<std::uint16_t>(element, out);
        case 4:
            return put_bits<std::uint32_t>(element, out);
        default:
            return put_bits<std::uint64_t>(element, out);
    }
}

// Writes a variant that scalar_number found to hold a number at out, into
// room the caller has checked; returns the end of what it wrote.
UA_ALWAYS_INLINE UA_Byte* put_scalar_number(const UA_Variant& v, ScalarNumber number, UA_Byte* out) {
    out[0] = v.encodingMask;
    put_fixed_element(v.data[0], number.width, number.index == UA_BOOLEAN, out + 1);
    return out + 1 + number.width;
}

}  // namespace ua
