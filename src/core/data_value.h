// The size and encoding of a DataValue, inline: a read response carries one
// per value read, and most hold a single number. The array loops of the
// generated records inline these, so such a value costs no call of its own;
// anything else goes to the general variant code in variant.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "builtins/facts.h"
#include "ua_namespace_0.h"

namespace ua {

// ---- A variant that holds one number -----------------------------------------

// A variant that holds one fixed-width number of the tables and no
// dimensions: its type index and width, or a width of 0.
struct ScalarNumber {
    UA_Int32 index;
    int width;
};
UA_ALWAYS_INLINE ScalarNumber scalar_number(const UA_Variant& v) {
    // Without the array and dimension flags the mask is the type id; the
    // built-ins hold the ids 1 to 25 at the indices 0 to 24.
    const UA_Int32 id = v.encodingMask;
    if (id < 1 || id > UA_DIAGNOSTICINFO + 1 || v.data == nullptr || v.data[0] == nullptr) return {-1, 0};
    const UA_Int32 index = id - 1;
    if ((v.vt != &UA_[index] && v.vt != &UA_noDelete_[index]) || v.vt->ns0Id != static_cast<UA_UInt32>(id)) {
        return {-1, 0};
    }
    return {index, fixed_width(index)};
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

// ---- DataValue ----------------------------------------------------------------

constexpr UA_Byte kHasValue = UA_DATAVALUE_ENCODINGMASK_VARIANT;
constexpr UA_Byte kHasStatus = UA_DATAVALUE_ENCODINGMASK_STATUSCODE;
constexpr UA_Byte kHasSourceTimestamp = UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
constexpr UA_Byte kHasServerTimestamp = UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP;
constexpr UA_Byte kHasSourcePicoseconds = UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS;
constexpr UA_Byte kHasServerPicoseconds = UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS;

// The bytes of the fixed-width fields (status, the two time stamps and their
// picoseconds) that the mask bits 0x02 to 0x20 select, by those five bits.
struct FieldBytes {
    UA_Byte bytes[32];
    constexpr FieldBytes() : bytes() {
        for (int bits = 0; bits < 32; ++bits) {
            const int mask = bits << 1;
            bytes[bits] =
                static_cast<UA_Byte>(((mask & kHasStatus) ? 4 : 0) + ((mask & kHasSourceTimestamp) ? 8 : 0) +
                                     ((mask & kHasSourcePicoseconds) ? 2 : 0) + ((mask & kHasServerTimestamp) ? 8 : 0) +
                                     ((mask & kHasServerPicoseconds) ? 2 : 0));
        }
    }
};
inline constexpr FieldBytes kFieldBytes{};

// The size of a data value whose variant, if selected, takes value_size bytes.
UA_ALWAYS_INLINE std::int64_t data_value_size(UA_Byte mask, std::int64_t value_size) {
    return 1 + ((mask & kHasValue) ? value_size : 0) + kFieldBytes.bytes[(mask >> 1) & 0x1F];
}

// Writes a number little-endian at out; returns the end of what it wrote.
template <typename T>
UA_ALWAYS_INLINE UA_Byte* put_field(UA_Byte* out, T value) {
    put_le<sizeof(T)>(out, static_cast<std::make_unsigned_t<T>>(value));
    return out + sizeof(T);
}

// UA_DataValue_calcSize.
inline UA_Int32 data_value_calcSize(const UA_DataValue* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_DataValue));
    UA_Int32 value_size = 0;
    if (p->encodingMask & kHasValue) {
        const ScalarNumber number = scalar_number(p->value);
        value_size = number.width > 0 ? 1 + number.width : UA_Variant_calcSize(&p->value);
        if (value_size < 0) return value_size;
    }
    return size_result(data_value_size(p->encodingMask, value_size));
}

// UA_DataValue_encodeBinary for any value (variant.cpp).
UA_Int32 data_value_encode_any(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst);

// UA_DataValue_encodeBinary. A value that holds one number is written here:
// the room for the whole value is checked once, then the fields go through a
// local cursor, which no byte written can change, and the position is stored
// at the end. Any other value goes to data_value_encode_any.
UA_ALWAYS_INLINE UA_Int32 data_value_encode(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || pos == nullptr || dst == nullptr || *pos < 0 || !(src->encodingMask & kHasValue)) {
        return data_value_encode_any(src, pos, dst);
    }
    const ScalarNumber number = scalar_number(src->value);
    if (number.width == 0) return data_value_encode_any(src, pos, dst);
    const UA_Byte mask = src->encodingMask;
    if (dst->data == nullptr || !fits(*pos, data_value_size(mask, 1 + number.width), dst->length)) {
        return UA_RETVAL_INVALID;
    }
    UA_Byte* out = dst->data + *pos;
    *out++ = mask;
    out = put_scalar_number(src->value, number, out);
    if (mask & kHasStatus) out = put_field(out, src->status);
    if (mask & kHasSourceTimestamp) out = put_field(out, src->sourceTimestamp);
    if (mask & kHasSourcePicoseconds) out = put_field(out, src->sourcePicoseconds);
    if (mask & kHasServerTimestamp) out = put_field(out, src->serverTimestamp);
    if (mask & kHasServerPicoseconds) out = put_field(out, src->serverPicoseconds);
    *pos = static_cast<UA_Int32>(out - dst->data);
    return UA_RETVAL_OK;
}

}  // namespace ua
