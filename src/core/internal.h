// Private helpers shared by the implementation files of the type layer.
// Not installed: nothing here is part of the programming interface.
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

// ---- Heap --------------------------------------------------------------
// Every block of the type layer comes from heap_alloc and returns through
// heap_free. The hooks default to malloc and free; tests replace them to
// count allocations or to make a chosen allocation fail.
struct HeapHooks {
    void* (*allocate)(std::size_t size);
    void (*release)(void* block);
};
extern HeapHooks heap_hooks;

// Allocates size bytes, records the block in the calling thread's
// UA_alloc_lastptr and returns it (null when the heap refuses).
void* heap_alloc(std::size_t size);
inline void heap_free(void* block) {
    if (block) heap_hooks.release(block);
}

// The new of every type: allocate the record, then put it into its empty
// state with Init; and its delete: release what it owns, then the record.
template <typename T, UA_Int32 (*Init)(T*)>
UA_Int32 new_value(T** p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    *p = static_cast<T*>(heap_alloc(sizeof(T)));
    if (*p == nullptr) return UA_RETVAL_NOMEM;
    return Init(*p);
}
template <typename T, UA_Int32 (*DeleteMembers)(T*)>
UA_Int32 delete_value(T* p) {
    const UA_Int32 rc = DeleteMembers(p);
    heap_free(p);
    return rc;
}

// ---- Input that does not come back ---------------------------------------
// The few decoders that keep a value whose encoding differs from the bytes
// they read (a Boolean byte above 1, a string length below -1, a namespace
// index sent beside a URI, the count of a variant without a type; the README
// lists them) report those bytes here. Null unless a test installs a hook to
// tell normalised bytes from lost ones.
using NormalisedHook = void (*)(const UA_Byte* at, int width);
extern NormalisedHook normalised_input_hook;
inline void note_normalised(const UA_Byte* at, int width) {
    if (normalised_input_hook != nullptr) normalised_input_hook(at, width);
}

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

// Bytes left after pos, or 0 when pos lies outside the buffer.
inline UA_Int32 bytes_left(const UA_ByteString* src, UA_Int32 pos) {
    if (pos < 0 || src->length < 0 || pos > src->length) return 0;
    return src->length - pos;
}

// ---- Input promised to elements not yet decoded --------------------------
// While an array's element is decoded, the elements after it still need at
// least their smallest encoding each; those bytes are reserved, so that a
// count read inside the element cannot claim them again. Without this every
// level of nested arrays could allocate elements for the whole input.
class InputReservation {
  public:
    explicit InputReservation(std::int64_t bytes) : bytes_(bytes) { reserved_ += bytes; }
    ~InputReservation() { reserved_ -= bytes_; }
    InputReservation(const InputReservation&) = delete;
    InputReservation& operator=(const InputReservation&) = delete;
    static std::int64_t reserved() { return reserved_; }

  private:
    static thread_local std::int64_t reserved_;
    std::int64_t bytes_;
};

// Bytes left after pos that no pending element has reserved.
inline std::int64_t bytes_unreserved(const UA_ByteString* src, UA_Int32 pos) {
    const std::int64_t left = bytes_left(src, pos) - InputReservation::reserved();
    return left > 0 ? left : 0;
}

// Whether `count` elements whose smallest encoding is min_size bytes each can
// be filled by the unreserved input: checked before an array is allocated,
// so that no input makes the library allocate more than its bytes can fill.
inline bool count_fits_input(const UA_ByteString* src, UA_Int32 pos, UA_Int32 count, UA_Int32 min_size) {
    return static_cast<std::int64_t>(count) * min_size <= bytes_unreserved(src, pos);
}

// The fewest bytes a value of each table type encodes in (at least 1),
// produced from the catalogue.
extern const UA_Int32 min_encoded_sizes[UA_INVALIDTYPE + 1];

// ---- Little-endian access, independent of the host's byte order ---------
// Byte by byte with shifts; written out per width so that the compilers
// turn each into a single load or store where the host allows it.
template <int Width>
inline void put_le(UA_Byte* out, std::uint64_t value) {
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
inline std::uint64_t get_le(const UA_Byte* in) {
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

// ---- Strings ------------------------------------------------------------
// Writes a string into room the caller has checked: the length, then the
// bytes. A positive length without data is refused before anything is
// written, as the string encoder refuses it.
inline UA_Int32 write_string(const UA_String& s, UA_Int32* pos, UA_ByteString* dst) {
    if (s.length > 0 && s.data == nullptr) return UA_RETVAL_INVALID;
    UA_Byte* out = dst->data + *pos;
    put_le<4>(out, static_cast<std::uint32_t>(s.length));
    *pos += 4;
    if (s.length > 0) {
        std::memcpy(out + 4, s.data, static_cast<std::size_t>(s.length));
        *pos += s.length;
    }
    return UA_RETVAL_OK;
}

// The encoded size of a string: 4 and its bytes, in 64 bits.
inline std::int64_t string_size(const UA_String& s) {
    return 4 + (s.length > 0 ? static_cast<std::int64_t>(s.length) : 0);
}

// ---- Nesting depth -----------------------------------------------------
// Decoders of recursive values (inner diagnostic infos, variants inside
// variants and data values) enter a level while they decode; entering more
// than UA_MAX_NESTING_DEPTH levels fails.
class NestingGuard {
  public:
    NestingGuard() : ok_(++depth_ <= UA_MAX_NESTING_DEPTH) {}
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const { return ok_; }

  private:
    static thread_local int depth_;
    bool ok_;
};

}  // namespace ua

namespace ua {

// ---- Untyped adapters ----------------------------------------------------
// The descriptor tables hold operations on untyped pointers; each adapter
// calls one named operation with the pointer of its type. One adapter exists
// per type and operation (a template instance is one function), so both
// tables hold the very same functions in every slot but delete.
template <typename T, UA_Int32 (*Op)(const T*)>
UA_Int32 untyped_calcSize(const void* p) {
    return Op(static_cast<const T*>(p));
}
template <typename T, UA_Int32 (*Op)(const UA_ByteString*, UA_Int32*, T*)>
UA_Int32 untyped_decode(const UA_ByteString* src, UA_Int32* pos, void* dst) {
    return Op(src, pos, static_cast<T*>(dst));
}
template <typename T, UA_Int32 (*Op)(const T*, UA_Int32*, UA_ByteString*)>
UA_Int32 untyped_encode(const void* src, UA_Int32* pos, UA_ByteString* dst) {
    return Op(static_cast<const T*>(src), pos, dst);
}
template <typename T, UA_Int32 (*Op)(T*)>
UA_Int32 untyped_op(void* p) {
    return Op(static_cast<T*>(p));
}
template <typename T, UA_Int32 (*Op)(T**)>
UA_Int32 untyped_new(void** p) {
    return Op(reinterpret_cast<T**>(p));
}
template <typename T, UA_Int32 (*Op)(const T*, T*)>
UA_Int32 untyped_copy(const void* src, void* dst) {
    return Op(static_cast<const T*>(src), static_cast<T*>(dst));
}

}  // namespace ua

// The adapters of type T in descriptor order (calcSize, decodeBinary,
// encodeBinary, init, new, copy), and of its delete.
#define UA_UNTYPED_OPS_NO_DELETE(T)                                                                        \
    ua::untyped_calcSize<T, T##_calcSize>, ua::untyped_decode<T, T##_decodeBinary>,                        \
        ua::untyped_encode<T, T##_encodeBinary>, ua::untyped_op<T, T##_init>, ua::untyped_new<T, T##_new>, \
        ua::untyped_copy<T, T##_copy>
#define UA_UNTYPED_DELETE(T) ua::untyped_op<T, T##_delete>
#define UA_UNTYPED_OPS(T) UA_UNTYPED_OPS_NO_DELETE(T), UA_UNTYPED_DELETE(T)
