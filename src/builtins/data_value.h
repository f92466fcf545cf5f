// The codec of DataValue, whole and inline: size, encoding and decoding. A
// read response carries one data value per value read, and most hold a
// single number: the array loops of the records inline these, so such a
// value costs no call of its own. The variant inside comes from the
// variant's codec (variant.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "builtins/variant.h"
#include "core/wire.h"

namespace ua {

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

// The encoding of a data value that holds anything: the room for the whole
// value is checked once, then the variant and the fields are written
// without a second sizing.
inline UA_Int32 data_value_encode_any(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || pos == nullptr || dst == nullptr || *pos < 0) return UA_RETVAL_INVALID;
    const UA_Byte mask = src->encodingMask;
    std::int64_t value_size = 0;
    if (mask & kHasValue) {
        // A variant that cannot be sized leaves the room unknown: refuse.
        value_size = variant_size(src->value);
        if (value_size < 0) return static_cast<UA_Int32>(value_size);
    }
    if (dst->data == nullptr || !fits(*pos, data_value_size(mask, value_size), dst->length)) {
        return UA_RETVAL_INVALID;
    }
    UA_Int32 rc = UA_RETVAL_OK;
    write_le(dst, pos, mask, 1);
    if (mask & kHasValue) rc |= variant_write(src->value, pos, dst);
    if (mask & kHasStatus) write_le(dst, pos, src->status, 4);
    if (mask & kHasSourceTimestamp) write_le(dst, pos, static_cast<std::uint64_t>(src->sourceTimestamp), 8);
    if (mask & kHasSourcePicoseconds) write_le(dst, pos, src->sourcePicoseconds, 2);
    if (mask & kHasServerTimestamp) write_le(dst, pos, static_cast<std::uint64_t>(src->serverTimestamp), 8);
    if (mask & kHasServerPicoseconds) write_le(dst, pos, src->serverPicoseconds, 2);
    return rc;
}

// A value that holds one number is written here:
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

inline void data_value_init(UA_DataValue* p) {
    p->encodingMask = 0;
    p->status = 0;
    p->sourceTimestamp = 0;
    p->sourcePicoseconds = 0;
    p->serverTimestamp = 0;
    p->serverPicoseconds = 0;
    UA_Variant_init(&p->value);
}

// The mask, then the fields it selects in wire order, up to the first
// failure, which releases the variant read before it. Picoseconds count in
// units of 10 ps and are kept as read, 9999 and above too.
inline UA_Int32 data_value_decode(const UA_ByteString* src, UA_Int32* pos, UA_DataValue* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    data_value_init(dst);
    if (src == nullptr || pos == nullptr) return UA_RETVAL_INVALID;
    if (!read_byte(src, pos, &dst->encodingMask)) return UA_RETVAL_INVALID;
    const UA_Byte mask = dst->encodingMask;
    UA_Int32 rc = UA_RETVAL_OK;
    if (mask & kHasValue) rc = UA_Variant_decodeBinary(src, pos, &dst->value);
    const auto field = [&](UA_Byte bit, auto* value) {
        if (rc == UA_RETVAL_OK && (mask & bit) && !read_number(src, pos, value)) rc = UA_RETVAL_INVALID;
    };
    field(kHasStatus, &dst->status);
    field(kHasSourceTimestamp, &dst->sourceTimestamp);
    field(kHasSourcePicoseconds, &dst->sourcePicoseconds);
    field(kHasServerTimestamp, &dst->serverTimestamp);
    field(kHasServerPicoseconds, &dst->serverPicoseconds);
    if (rc != UA_RETVAL_OK) UA_Variant_deleteMembers(&dst->value);
    return rc;
}

}  // namespace ua
