// Fixed-width built-ins: Boolean, the integers, Float, Double and the three
// types carried like one of them (StatusCode, DateTime, IntegerId).
// Values go on the wire little-endian, byte by byte, whatever the host's byte
// order; Float and Double travel as their raw bit patterns.
#include <cstdint>
#include <cstring>

#include "builtins/decoders.h"
#include "core/heap.h"
#include "core/limits.h"
#include "core/wire.h"

namespace {

// Writes the low `width` bytes of bits at *pos when they fit.
UA_Int32 encode_bits(std::uint64_t bits, int width, UA_Int32* pos, UA_ByteString* dst) {
    if (!ua::room_for(pos, width, dst)) return UA_RETVAL_INVALID;
    ua::write_le(dst, pos, bits, width);
    return UA_RETVAL_OK;
}

template <typename T>
UA_Int32 encode(const T* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr) return UA_RETVAL_INVALID;
    return encode_bits(ua::load_bits<sizeof(T)>(src), sizeof(T), pos, dst);
}

template <typename T>
UA_Int32 decode(const UA_ByteString* src, UA_Int32* pos, T* dst) {
    std::uint64_t bits;
    if (dst == nullptr || !ua::read_le(src, pos, sizeof(T), &bits)) return UA_RETVAL_INVALID;
    ua::store_bits<sizeof(T)>(dst, bits);
    return UA_RETVAL_OK;
}

template <typename T>
UA_Int32 init(T* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    std::memset(p, 0, sizeof(T));  // all bits zero: false, 0, +0.0
    return UA_RETVAL_OK;
}

// Bit for bit, so NaN payloads and negative zero are kept.
template <typename T>
UA_Int32 copy(const T* src, T* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    std::memcpy(dst, src, sizeof(T));
    return UA_RETVAL_OK;
}

template <typename T>
UA_Int32 release_members(T* p) {
    return p != nullptr ? UA_RETVAL_OK : UA_RETVAL_INVALID;
}

}  // namespace

// The lifecycle operations and calcSize, common to every fixed-width type;
// new and delete are those of every built-in (entries.cpp).
#define UA_FIXED_WIDTH_LIFECYCLE(T)              \
    UA_Int32 T##_calcSize(const T*) {            \
        return static_cast<UA_Int32>(sizeof(T)); \
    }                                            \
    UA_Int32 T##_init(T* p) {                    \
        return init(p);                          \
    }                                            \
    UA_Int32 T##_copy(const T* src, T* dst) {    \
        return copy(src, dst);                   \
    }                                            \
    UA_Int32 T##_deleteMembers(T* p) {           \
        return release_members(p);               \
    }

#define UA_FIXED_WIDTH_TYPE(T)                                                   \
    UA_FIXED_WIDTH_LIFECYCLE(T)                                                  \
    UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst) { \
        return encode(src, pos, dst);                                            \
    }

// A type carried exactly like another: its encoding is the other type's
// applied to the same memory; its lifecycle is the common one.
#define UA_FORWARDED_TYPE(T, BASE)                                                \
    UA_FIXED_WIDTH_LIFECYCLE(T)                                                   \
    UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst) {  \
        return BASE##_encodeBinary(reinterpret_cast<const BASE*>(src), pos, dst); \
    }

// The decoders of the built-ins that are numbers, by their form in the
// catalogue's list: every Number one reads its bytes as they are.
#define UA_NUMBER_DECODER(I, T, FORM, ...) UA_DECODER_##FORM(I, T)
#define UA_DECODER_Number(I, T)                                                                   \
    template <>                                                                                   \
    UA_Int32 decode_builtin<I>(DecodeContext&, const UA_ByteString* src, UA_Int32* pos, T* dst) { \
        return decode(src, pos, dst);                                                             \
    }
#define UA_DECODER_Boolean(I, T)
#define UA_DECODER_Fixed(I, T)
#define UA_DECODER_Variable(I, T)

extern "C" {

// Boolean: any non-zero byte is true, and true is always 1 on the wire.
UA_FIXED_WIDTH_LIFECYCLE(UA_Boolean)
UA_Int32 UA_Boolean_encodeBinary(const UA_Boolean* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr) return UA_RETVAL_INVALID;
    return encode_bits(*src != 0 ? 1 : 0, 1, pos, dst);
}

UA_FIXED_WIDTH_TYPE(UA_SByte)
UA_FIXED_WIDTH_TYPE(UA_Byte)
UA_FIXED_WIDTH_TYPE(UA_Int16)
UA_FIXED_WIDTH_TYPE(UA_UInt16)
UA_FIXED_WIDTH_TYPE(UA_Int32)
UA_FIXED_WIDTH_TYPE(UA_UInt32)
UA_FIXED_WIDTH_TYPE(UA_Int64)
UA_FIXED_WIDTH_TYPE(UA_UInt64)
UA_FIXED_WIDTH_TYPE(UA_Float)
UA_FIXED_WIDTH_TYPE(UA_Double)

UA_FORWARDED_TYPE(UA_StatusCode, UA_UInt32)
UA_FORWARDED_TYPE(UA_DateTime, UA_Int64)
UA_FORWARDED_TYPE(UA_IntegerId, UA_Int32)
// IntegerId is no built-in of the tables: its new, delete and decoding are
// its own.
UA_Int32 UA_IntegerId_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_IntegerId* dst) {
    return UA_Int32_decodeBinary(src, pos, reinterpret_cast<UA_Int32*>(dst));
}
UA_Int32 UA_IntegerId_new(UA_IntegerId** p) {
    return ua::new_value<UA_IntegerId, UA_IntegerId_init>(p);
}
UA_Int32 UA_IntegerId_delete(UA_IntegerId* p) {
    return ua::delete_value<UA_IntegerId, UA_IntegerId_deleteMembers>(p);
}

}  // extern "C"

namespace ua {

UA_BUILTIN_TYPES(UA_NUMBER_DECODER, UA_NUMBER_DECODER)

// Any non-zero byte is true.
template <>
UA_Int32 decode_builtin<UA_BOOLEAN>(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_Boolean* dst) {
    std::uint64_t bits;
    if (dst == nullptr || !read_le(src, pos, 1, &bits)) return UA_RETVAL_INVALID;
    if (bits > 1) note_normalised(ctx, src->data + *pos - 1, 1);
    *dst = bits != 0 ? UA_TRUE : UA_FALSE;
    return UA_RETVAL_OK;
}

}  // namespace ua
