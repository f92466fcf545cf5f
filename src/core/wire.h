// The wire primitives of the type layer: room and bounds checks that never
// overflow, the one rule for sizes, little-endian numbers independent of the
// host's byte order, and strings as the encoders write them. Every codec
// reads and writes the wire through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ua_basictypes.h"

// Small helpers on the hottest paths are inlined whatever the compiler's
// estimate of their size.
#if defined(__GNUC__) || defined(__clang__)
#define UA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define UA_ALWAYS_INLINE inline
#endif

namespace ua {

// ---- Bounds ------------------------------------------------------------
// True when n bytes fit at pos in a buffer of length bytes. Never overflows:
// pos and length are compared in 64-bit arithmetic.
inline bool fits(UA_Int32 pos, std::int64_t n, UA_Int32 length) {
    return pos >= 0 && n >= 0 && static_cast<std::int64_t>(pos) + n <= static_cast<std::int64_t>(length);
}
// Whether size bytes can be written at *pos into dst: every pointer set and
// the room there. A negative size (a failure code) never fits.
inline bool room_for(const UA_Int32* pos, std::int64_t size, const UA_ByteString* dst) {
    return pos != nullptr && dst != nullptr && dst->data != nullptr && fits(*pos, size, dst->length);
}

// ---- Sizes -------------------------------------------------------------
// The one rule of every calcSize: sizes add up in 64 bits, so no sum wraps,
// and a value whose encoding takes more bytes than an Int32 can count has no
// size: its calcSize answers UA_RETVAL_INVALID. No buffer holds such a value,
// so its encoder refuses it too. A failure code passes through unchanged.
inline UA_Int32 size_result(std::int64_t size) {
    return size > INT32_MAX ? UA_RETVAL_INVALID : static_cast<UA_Int32>(size);
}

// The size of a value that cannot be encoded for its content (a string whose
// length promises bytes it has no data for, a node id whose identifier its
// form cannot hold): more bytes than an Int32 counts, so that size_result
// refuses every size that includes it and no buffer has room for it. The
// encoders that check their room first thus refuse such a value before
// writing any of it. A sum of a few such sizes stays far inside 64 bits.
inline constexpr std::int64_t kUnencodable = std::int64_t{1} << 40;

// Bytes left after pos, or 0 when pos lies outside the buffer.
inline UA_Int32 bytes_left(const UA_ByteString* src, UA_Int32 pos) {
    if (pos < 0 || src->length < 0 || pos > src->length) return 0;
    return src->length - pos;
}

// ---- Little-endian access, independent of the host's byte order ---------
// Byte by byte with shifts; written out per width so that the compilers
// turn each into a single load or store where the host allows it.
template <int Width>
UA_ALWAYS_INLINE void put_le(UA_Byte* out, std::uint64_t value) {
    if constexpr (Width >= 1) out[0] = static_cast<UA_Byte>(value);
    if constexpr (Width >= 2) out[1] = static_cast<UA_Byte>(value >> 8);
    if constexpr (Width >= 4) {
        out[2] = static_cast<UA_Byte>(value >> 16);
        out[3] = static_cast<UA_Byte>(value >> 24);
    }
    if constexpr (Width >= 8) {
        out[4] = static_cast<UA_Byte>(value >> 32);
        out[5] = static_cast<UA_Byte>(value >> 40);
        out[6] = static_cast<UA_Byte>(value >> 48);
        out[7] = static_cast<UA_Byte>(value >> 56);
    }
}
template <int Width>
UA_ALWAYS_INLINE std::uint64_t get_le(const UA_Byte* in) {
    std::uint64_t value = in[0];
    if constexpr (Width >= 2) value |= static_cast<std::uint64_t>(in[1]) << 8;
    if constexpr (Width >= 4) {
        value |= static_cast<std::uint64_t>(in[2]) << 16;
        value |= static_cast<std::uint64_t>(in[3]) << 24;
    }
    if constexpr (Width >= 8) {
        value |= static_cast<std::uint64_t>(in[4]) << 32;
        value |= static_cast<std::uint64_t>(in[5]) << 40;
        value |= static_cast<std::uint64_t>(in[6]) << 48;
        value |= static_cast<std::uint64_t>(in[7]) << 56;
    }
    return value;
}
inline void put_le(UA_Byte* out, std::uint64_t value, int width) {
    switch (width) {
        case 1:
            return put_le<1>(out, value);
        case 2:
            return put_le<2>(out, value);
        case 4:
            return put_le<4>(out, value);
        case 8:
            return put_le<8>(out, value);
        default:
            for (int i = 0; i < width; ++i) out[i] = static_cast<UA_Byte>(value >> (8 * i));
    }
}
inline std::uint64_t get_le(const UA_Byte* in, int width) {
    switch (width) {
        case 1:
            return get_le<1>(in);
        case 2:
            return get_le<2>(in);
        case 4:
            return get_le<4>(in);
        case 8:
            return get_le<8>(in);
        default: {
            std::uint64_t value = 0;
            for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
            return value;
        }
    }
}

// The raw bits of `Width` bytes of memory, as an unsigned number, and back.
template <int Width>
using UIntOf = std::conditional_t<
    Width == 1, std::uint8_t,
    std::conditional_t<Width == 2, std::uint16_t, std::conditional_t<Width == 4, std::uint32_t, std::uint64_t>>>;
template <int Width>
UA_ALWAYS_INLINE std::uint64_t load_bits(const void* p) {
    UIntOf<Width> bits;
    std::memcpy(&bits, p, sizeof bits);
    return bits;
}
template <int Width>
UA_ALWAYS_INLINE void store_bits(void* p, std::uint64_t value) {
    const auto bits = static_cast<UIntOf<Width>>(value);
    std::memcpy(p, &bits, sizeof bits);
}

// ---- Fields at a position ------------------------------------------------

// Writes the low `width` bytes of value little-endian at *pos; the caller has
// checked the room for the whole value already.
inline void write_le(UA_ByteString* dst, UA_Int32* pos, std::uint64_t value, int width) {
    put_le(dst->data + *pos, value, width);
    *pos += width;
}

// Reads `width` bytes little-endian at *pos; false, with nothing read and
// *pos unchanged, when the input is too short or a pointer is null.
inline bool read_le(const UA_ByteString* src, UA_Int32* pos, int width, std::uint64_t* value) {
    if (src == nullptr || pos == nullptr || src->data == nullptr || !fits(*pos, width, src->length)) return false;
    *value = get_le(src->data + *pos, width);
    *pos += width;
    return true;
}

template <typename T>
bool read_number(const UA_ByteString* src, UA_Int32* pos, T* value) {
    std::uint64_t raw = 0;
    if (!read_le(src, pos, sizeof(T), &raw)) return false;
    *value = static_cast<T>(raw);
    return true;
}
inline bool read_byte(const UA_ByteString* src, UA_Int32* pos, UA_Byte* value) {
    return read_number(src, pos, value);
}
inline bool read_u16(const UA_ByteString* src, UA_Int32* pos, UA_UInt16* value) {
    return read_number(src, pos, value);
}
inline bool read_u32(const UA_ByteString* src, UA_Int32* pos, UA_UInt32* value) {
    return read_number(src, pos, value);
}
inline bool read_i32(const UA_ByteString* src, UA_Int32* pos, UA_Int32* value) {
    return read_number(src, pos, value);
}
inline bool read_i64(const UA_ByteString* src, UA_Int32* pos, UA_Int64* value) {
    return read_number(src, pos, value);
}

// ---- Strings ------------------------------------------------------------
// A positive length without data: a string that has no encoding.
inline bool string_broken(const UA_String& s) {
    return s.length > 0 && s.data == nullptr;
}

// Writes a string into room the caller has checked: the length, then the
// bytes. A positive length without data is refused before anything is
// written, as the string encoder refuses it.
inline UA_Int32 write_string(const UA_String& s, UA_Int32* pos, UA_ByteString* dst) {
    if (string_broken(s)) return UA_RETVAL_INVALID;
    UA_Byte* out = dst->data + *pos;
    put_le<4>(out, static_cast<std::uint32_t>(s.length));
    *pos += 4;
    if (s.length > 0) {
        std::memcpy(out + 4, s.data, static_cast<std::size_t>(s.length));
        *pos += s.length;
    }
    return UA_RETVAL_OK;
}

// The encoded size of a string: 4 and its bytes, in 64 bits; a string
// without the data its length promises has none (kUnencodable).
inline std::int64_t string_size(const UA_String& s) {
    if (string_broken(s)) return kUnencodable;
    return 4 + (s.length > 0 ? static_cast<std::int64_t>(s.length) : 0);
}

}  // namespace ua
