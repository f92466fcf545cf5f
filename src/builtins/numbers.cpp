// Fixed-width built-ins: Boolean, the integers, Float, Double and the three
// types carried like one of them (StatusCode, DateTime, IntegerId).
// Values go on the wire little-endian, byte by byte, whatever the host's byte
// order; Float and Double travel as their raw bit patterns.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/internal.h"

namespace {

// The unsigned integer with the width of T, used to hold T's raw bits.
template <typename T>
using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                   std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

template <typename T>
std::uint64_t to_bits(const T& value) {
    Bits<T> bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

template <typename T>
T from_bits(std::uint64_t raw) {
    const Bits<T> bits = static_cast<Bits<T>>(raw);
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

UA_Int32 write_le(std::uint64_t bits, int width, UA_Int32* pos, UA_ByteString* dst) {
    if (pos == nullptr || dst == nullptr || dst->data == nullptr || !ua::fits(*pos, width, dst->length)) {
        return UA_RETVAL_INVALID;
    }
    ua::put_le(dst->data + *pos, bits, width);
    *pos += width;
    return UA_RETVAL_OK;
}

bool read_le(const UA_ByteString* src, UA_Int32* pos, int width, std::uint64_t* bits) {
    if (src == nullptr || pos == nullptr || src->data == nullptr || !ua::fits(*pos, width, src->length)) return false;
    *bits = ua::get_le(src->data + *pos, width);
    *pos += width;
    return true;
}

template <typename T>
UA_Int32 encode(const T* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr) return UA_RETVAL_INVALID;
    return write_le(to_bits(*src), sizeof(T), pos, dst);
}

template <typename T>
UA_Int32 decode(const UA_ByteString* src, UA_Int32* pos, T* dst) {
    std::uint64_t bits;
    if (dst == nullptr || !read_le(src, pos, sizeof(T), &bits)) return UA_RETVAL_INVALID;
    *dst = from_bits<T>(bits);
    return UA_RETVAL_OK;
}

template <typename T>
UA_Int32 init(T* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    std::memset(p, 0, sizeof(T));  // all bits zero: false, 0, +0.0
    return UA_RETVAL_OK;
}

template <typename T>
UA_Int32 make(T** p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    *p = static_cast<T*>(ua::heap_alloc(sizeof(T)));
    if (*p == nullptr) return UA_RETVAL_NOMEM;
    return init(*p);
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

template <typename T>
UA_Int32 release(T* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    ua::heap_free(p);
    return UA_RETVAL_OK;
}

}  // namespace

// The lifecycle operations and calcSize, common to every fixed-width type.
#define UA_FIXED_WIDTH_LIFECYCLE(T)              \
    UA_Int32 T##_calcSize(const T*) {            \
        return static_cast<UA_Int32>(sizeof(T)); \
    }                                            \
    UA_Int32 T##_init(T* p) {                    \
        return init(p);                          \
    }                                            \
    UA_Int32 T##_new(T** p) {                    \
        return make(p);                          \
    }                                            \
    UA_Int32 T##_copy(const T* src, T* dst) {    \
        return copy(src, dst);                   \
    }                                            \
    UA_Int32 T##_deleteMembers(T* p) {           \
        return release_members(p);               \
    }                                            \
    UA_Int32 T##_delete(T* p) {                  \
        return release(p);                       \
    }

#define UA_FIXED_WIDTH_TYPE(T)                                                   \
    UA_FIXED_WIDTH_LIFECYCLE(T)                                                  \
    UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst) { \
        return encode(src, pos, dst);                                            \
    }                                                                            \
    UA_Int32 T##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, T* dst) { \
        return decode(src, pos, dst);                                            \
    }

// A type carried exactly like another: its codec is the other type's codec
// applied to the same memory; its lifecycle is the common one.
#define UA_FORWARDED_TYPE(T, BASE)                                                \
    UA_FIXED_WIDTH_LIFECYCLE(T)                                                   \
    UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst) {  \
        return BASE##_encodeBinary(reinterpret_cast<const BASE*>(src), pos, dst); \
    }                                                                             \
    UA_Int32 T##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, T* dst) {  \
        return BASE##_decodeBinary(src, pos, reinterpret_cast<BASE*>(dst));       \
    }

extern "C" {

// Boolean: any non-zero byte is true, and true is always 1 on the wire.
UA_FIXED_WIDTH_LIFECYCLE(UA_Boolean)
UA_Int32 UA_Boolean_encodeBinary(const UA_Boolean* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr) return UA_RETVAL_INVALID;
    return write_le(*src != 0 ? 1 : 0, 1, pos, dst);
}
UA_Int32 UA_Boolean_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_Boolean* dst) {
    std::uint64_t bits;
    if (dst == nullptr || !read_le(src, pos, 1, &bits)) return UA_RETVAL_INVALID;
    if (bits > 1) ua::note_normalised(src->data + *pos - 1, 1);
    *dst = bits != 0 ? UA_TRUE : UA_FALSE;
    return UA_RETVAL_OK;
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

}  // extern "C"
