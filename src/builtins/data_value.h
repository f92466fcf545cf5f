// The codec of DataValue, whole and inline: size, encoding and decoding. A
// read response carries one data value per value read, and most hold a
// single number: the array loops of the records inline these, so such a
// value costs no call of its own. The variant inside comes from the
// variant's codec (variant.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "builtins/decoders.h"
#include "builtins/variant.h"
#include "core/heap.h"
#include "core/limits.h"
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

// The size of a data value whose variant is at the nesting level its
// caller has entered, or the failure code of its variant.
inline std::int64_t data_value_size(const UA_DataValue* p, Nesting& nesting) {
    std::int64_t value_size = 0;
    if (p->encodingMask & kHasValue) {
        const ScalarNumber number = scalar_number(p->value);
        value_size = number.width > 0 ? 1 + number.width : variant_size(p->value, nesting);
        if (value_size < 0) return value_size;
    }
    return data_value_size(p->encodingMask, value_size);
}

inline UA_Int32 data_value_calcSize(const UA_DataValue* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_DataValue));
    Nesting nesting;
    const std::int64_t size = data_value_size(p, nesting);
    return size < 0 ? static_cast<UA_Int32>(size) : size_result(size);
}

// The encoding of a data value that holds anything: the room for the whole
// value is checked once, then the variant and the fields are written
// without a second sizing.
inline UA_Int32 data_value_encode_any(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst, Nesting& nesting) {
    if (src == nullptr || pos == nullptr || dst == nullptr || *pos < 0) return UA_RETVAL_INVALID;
    const UA_Byte mask = src->encodingMask;
    std::int64_t value_size = 0;
    if (mask & kHasValue) {
        // A variant that cannot be sized leaves the room unknown: refuse.
        value_size = variant_size(src->value, nesting);
        if (value_size < 0) return static_cast<UA_Int32>(value_size);
    }
    if (dst->data == nullptr || !fits(*pos, data_value_size(mask, value_size), dst->length)) {
        return UA_RETVAL_INVALID;
    }
    UA_Int32 rc = UA_RETVAL_OK;
    write_le(dst, pos, mask, 1);
    if (mask & kHasValue) rc |= variant_write(src->value, nesting, pos, dst);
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
// at the end. Any other value goes to data_value_encode_any, at the nesting
// level of its caller.
UA_ALWAYS_INLINE UA_Int32 data_value_encode(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst,
                                            Nesting& nesting) {
    if (src == nullptr || pos == nullptr || dst == nullptr || *pos < 0 || !(src->encodingMask & kHasValue)) {
        return data_value_encode_any(src, pos, dst, nesting);
    }
    const ScalarNumber number = scalar_number(src->value);
    if (number.width == 0) return data_value_encode_any(src, pos, dst, nesting);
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
UA_ALWAYS_INLINE UA_Int32 data_value_encode(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst) {
    Nesting nesting;
    return data_value_encode(src, pos, dst, nesting);
}

// The mask and the fixed-width fields of a data value, all but its variant.
inline void data_value_copy_fields(const UA_DataValue& src, UA_DataValue& dst) {
    dst.encodingMask = src.encodingMask;
    dst.status = src.status;
    dst.sourceTimestamp = src.sourceTimestamp;
    dst.sourcePicoseconds = src.sourcePicoseconds;
    dst.serverTimestamp = src.serverTimestamp;
    dst.serverPicoseconds = src.serverPicoseconds;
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

// A deep copy at the nesting level of its caller (data_value.cpp).
UA_Int32 data_value_copy(const UA_DataValue* src, UA_DataValue* dst, Nesting& nesting);

// The mask, then the fields it selects in wire order, up to the first
// failure, which releases the variant read before it. Picoseconds count in
// units of 10 ps and are kept as read, 9999 and above too.
inline UA_Int32 data_value_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_DataValue* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    data_value_init(dst);
    if (src == nullptr || pos == nullptr) return UA_RETVAL_INVALID;
    if (!read_byte(src, pos, &dst->encodingMask)) return UA_RETVAL_INVALID;
    const UA_Byte mask = dst->encodingMask;
    UA_Int32 rc = UA_RETVAL_OK;
    if (mask & kHasValue) rc = decode_builtin<UA_VARIANT>(ctx, src, pos, &dst->value);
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

// ---- The elements of arrays of data values ---------------------------------------
// The array steps of the records (namespace0/record_ops.h) take DataValue
// elements as an element kind of their own (DataValueElement, at the end): a
// value that holds one number is sized, written, read, copied and released
// inline, each element made and filled in one pass without an init first,
// with the same checks, the same heap blocks and the same results as the
// general operations, which take any other value. Only the order in which
// one element's blocks are asked for differs: a decode asks for the number,
// the variant's pointer block and the record, a copy for the pointer block,
// the record and the number.

// The type index of a variant mask on the wire that announces one
// fixed-width number other than a Boolean (whose bytes above 1 are read as
// true and noted), without array or dimensions, else -1.
UA_ALWAYS_INLINE UA_Int32 wire_scalar_number(UA_Byte variant_mask) {
    const unsigned index = variant_mask - 1u;  // the flags make it larger
    if (index > UA_DIAGNOSTICINFO || index == UA_BOOLEAN || kFixedWidths.width[index] == 0) return -1;
    return static_cast<UA_Int32>(index);
}

template <typename T>
UA_ALWAYS_INLINE T get_field(const UA_Byte*& in) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(get_le<sizeof(T)>(in));
    in += sizeof(T);
    return static_cast<T>(bits);
}

UA_ALWAYS_INLINE void get_fixed_element(const UA_Byte* in, int width, void* element) {
    const std::uint64_t bits = get_le(in, width);
    switch (width) {
        case 1:
            *static_cast<std::uint8_t*>(element) = static_cast<std::uint8_t>(bits);
            return;
        case 2: {
            const auto b = static_cast<std::uint16_t>(bits);
            std::memcpy(element, &b, 2);
            return;
        }
        case 4: {
            const auto b = static_cast<std::uint32_t>(bits);
            std::memcpy(element, &b, 4);
            return;
        }
        default:
            std::memcpy(element, &bits, 8);
    }
}

UA_ALWAYS_INLINE void copy_fixed_element(const void* from, int width, void* to) {
    switch (width) {
        case 1:
            std::memcpy(to, from, 1);
            break;
        case 2:
            std::memcpy(to, from, 2);
            break;
        case 4:
            std::memcpy(to, from, 4);
            break;
        default:
            std::memcpy(to, from, 8);
    }
}

// A new data value decoded from the input, in one pass: the record is made
// and filled without an init first. *slot holds it on success and on a
// failure of the decode (then it owns nothing); null when the record itself
// could not be made. The input reserved to later elements and the nesting
// depth count as for the general decoder.
UA_ALWAYS_INLINE UA_Int32 data_value_new_decoded(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                                 UA_DataValue** slot, const HeapInForce& heap = HeapInForce()) {
    *slot = nullptr;
    const UA_Int32 at = *pos;
    const UA_Byte* in = src->data != nullptr && fits(at, 2, src->length) ? src->data + at : nullptr;
    const UA_Byte* const start = in;
    // Each byte of the input is read once: what is checked is what is used,
    // even if the input is memory that another party can change.
    const UA_Byte mask = in != nullptr ? in[0] : 0;
    const UA_Int32 index = (mask & kHasValue) ? wire_scalar_number(in[1]) : -1;
    const int width = index >= 0 ? kFixedWidths.width[index] : 0;
    const std::int64_t left = static_cast<std::int64_t>(src->length) - at;
    if (index < 0 || left < 2 + width + kFieldBytes.bytes[(mask >> 1) & 0x1F] ||
        left - 2 - ctx.reserved < width ||  // a number's smallest encoding is its width
        ctx.nesting.depth >= UA_MAX_NESTING_DEPTH) {
        auto* dst = static_cast<UA_DataValue*>(heap.alloc(sizeof(UA_DataValue)));
        *slot = dst;
        if (dst == nullptr) return UA_RETVAL_NOMEM;
        return data_value_decode(ctx, src, pos, dst);
    }
    // The three blocks are asked for first; what was checked crosses the
    // allocator's calls packed in one word, and is unpacked after them.
    const unsigned checked = static_cast<unsigned>(mask) | static_cast<unsigned>(index) << 8;
    void* number = heap.alloc(static_cast<std::size_t>(width));
    if (number == nullptr) return UA_RETVAL_NOMEM;
    auto** block = static_cast<void**>(heap.alloc(sizeof(void*)));
    auto* dst = block != nullptr ? static_cast<UA_DataValue*>(heap.alloc(sizeof(UA_DataValue))) : nullptr;
    if (dst == nullptr) {
        heap.free(block);
        heap.free(number);
        return UA_RETVAL_NOMEM;
    }
    *slot = dst;
    const auto checked_mask = static_cast<UA_Byte>(checked);
    const unsigned checked_index = checked >> 8;
    const int checked_width = kFixedWidths.width[checked_index];
    dst->encodingMask = checked_mask;
    UA_Variant& v = dst->value;
    v.vt = &UA_[checked_index];
    v.encodingMask = static_cast<UA_Byte>(checked_index + 1);  // a scalar's mask is its type id
    v.arrayLength = 1;
    v.arrayDimensionsLength = 0;
    v.arrayDimensions = nullptr;
    get_fixed_element(in + 2, checked_width, number);
    block[0] = number;
    v.data = block;
    in += 2 + checked_width;
    dst->status = (checked_mask & kHasStatus) ? get_field<UA_StatusCode>(in) : 0;
    dst->sourceTimestamp = (checked_mask & kHasSourceTimestamp) ? get_field<UA_DateTime>(in) : 0;
    dst->sourcePicoseconds = (checked_mask & kHasSourcePicoseconds) ? get_field<UA_UInt16>(in) : 0;
    dst->serverTimestamp = (checked_mask & kHasServerTimestamp) ? get_field<UA_DateTime>(in) : 0;
    dst->serverPicoseconds = (checked_mask & kHasServerPicoseconds) ? get_field<UA_UInt16>(in) : 0;
    *pos += static_cast<UA_Int32>(in - start);
    return UA_RETVAL_OK;
}

// A new data value that is a copy of src, in one pass; *slot as for
// data_value_new_decoded. A run of copies passes its heap.
UA_ALWAYS_INLINE UA_Int32 data_value_new_copy(const UA_DataValue* src, UA_DataValue** slot,
                                              const HeapInForce& heap = HeapInForce()) {
    *slot = nullptr;
    const ScalarNumber number = src != nullptr ? scalar_number(src->value) : ScalarNumber{-1, 0};
    auto** block = number.width > 0 ? static_cast<void**>(heap.alloc(sizeof(void*))) : nullptr;
    if (number.width > 0 && block == nullptr) return UA_RETVAL_NOMEM;
    auto* dst = static_cast<UA_DataValue*>(heap.alloc(sizeof(UA_DataValue)));
    if (dst == nullptr) {
        heap.free(block);
        return UA_RETVAL_NOMEM;
    }
    *slot = dst;
    if (number.width == 0) {
        UA_DataValue_init(dst);
        return UA_DataValue_copy(src, dst);
    }
    void* copy = heap.alloc(static_cast<std::size_t>(number.width));
    data_value_copy_fields(*src, *dst);
    UA_Variant& v = dst->value;
    v.vt = &UA_[number.index];
    v.encodingMask = src->value.encodingMask;
    v.arrayLength = 1;
    v.arrayDimensionsLength = src->value.arrayDimensionsLength;
    v.arrayDimensions = nullptr;
    v.data = nullptr;
    if (copy == nullptr) {
        heap.free(block);
        return UA_RETVAL_NOMEM;
    }
    copy_fixed_element(src->value.data[0], number.width, copy);
    block[0] = copy;
    v.data = block;
    return UA_RETVAL_OK;
}

// UA_DataValue_delete of an array element (never null): a variant that owns
// numbers and has no dimensions is released here.
UA_ALWAYS_INLINE UA_Int32 data_value_delete(UA_DataValue* p, const HeapInForce& heap = HeapInForce()) {
    const UA_Variant& v = p->value;
    const auto offset = reinterpret_cast<std::uintptr_t>(v.vt) - reinterpret_cast<std::uintptr_t>(UA_);
    const auto index = static_cast<UA_Int32>(offset / sizeof(UA_VTable));
    if (offset > UA_DIAGNOSTICINFO * sizeof(UA_VTable) || offset % sizeof(UA_VTable) != 0 || fixed_width(index) == 0 ||
        v.arrayDimensions != nullptr) {
        return UA_DataValue_delete(p);
    }
    if (v.data != nullptr) {
        for (UA_Int32 i = 0; i < v.arrayLength; ++i) heap.free(v.data[i]);
        heap.free(v.data);
    }
    heap.free(p);
    return UA_RETVAL_OK;
}

// The operations of an array's DataValue elements, on untyped element
// pointers, beside the other element kinds of the records' arrays; a null
// element has neither size nor encoding. A run of elements passes its heap.
struct DataValueElement {
    static constexpr int minSize = 1;  // the mask alone
    static constexpr int width = 0;
    static UA_ALWAYS_INLINE UA_Int32 calcSize(const void* p) {
        return data_value_calcSize(static_cast<const UA_DataValue*>(p));
    }
    static UA_ALWAYS_INLINE UA_Int32 encode(const void* p, UA_Int32* pos, UA_ByteString* dst) {
        return data_value_encode(static_cast<const UA_DataValue*>(p), pos, dst);
    }
    static UA_ALWAYS_INLINE UA_Int32 decode_new(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                                void** slot, const HeapInForce& heap) {
        return data_value_new_decoded(ctx, src, pos, reinterpret_cast<UA_DataValue**>(slot), heap);
    }
    static UA_ALWAYS_INLINE UA_Int32 copy_new(const void* src, void** slot, const HeapInForce& heap) {
        return data_value_new_copy(static_cast<const UA_DataValue*>(src), reinterpret_cast<UA_DataValue**>(slot), heap);
    }
    static UA_ALWAYS_INLINE UA_Int32 release(void* p, const HeapInForce& heap) {
        return data_value_delete(static_cast<UA_DataValue*>(p), heap);
    }
};

}  // namespace ua
