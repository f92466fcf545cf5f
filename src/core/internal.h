// Private helpers shared by the implementation files of the type layer.
// Not installed: nothing here is part of the programming interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ua_basictypes.h"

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

// Allocates size bytes, records the block in UA_alloc_lastptr and returns it
// (null when the heap refuses).
void* heap_alloc(std::size_t size);
inline void heap_free(void* block) {
    if (block) heap_hooks.release(block);
}

// ---- Bounds ------------------------------------------------------------
// True when n bytes fit at pos in a buffer of length bytes. Never overflows:
// pos and length are compared in 64-bit arithmetic.
inline bool fits(UA_Int32 pos, std::int64_t n, UA_Int32 length) {
    return pos >= 0 && n >= 0 && static_cast<std::int64_t>(pos) + n <= static_cast<std::int64_t>(length);
}
// Bytes left after pos, or 0 when pos lies outside the buffer.
inline UA_Int32 bytes_left(const UA_ByteString* src, UA_Int32 pos) {
    if (pos < 0 || src->length < 0 || pos > src->length) return 0;
    return src->length - pos;
}

// ---- Little-endian access, independent of the host's byte order ---------
inline void put_le(UA_Byte* out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[i] = static_cast<UA_Byte>(value >> (8 * i));
}
inline std::uint64_t get_le(const UA_Byte* in, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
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

// ---- Built-in operations by type index -----------------------------------
// The eight operations of the 25 built-in types (indices 0 to 24) with
// untyped pointers, deleteMembers included, which the descriptor lacks.
struct BuiltinOps {
    UA_Int32 (*calcSize)(const void* p);
    UA_Int32 (*decodeBinary)(const UA_ByteString* src, UA_Int32* pos, void* dst);
    UA_Int32 (*encodeBinary)(const void* src, UA_Int32* pos, UA_ByteString* dst);
    UA_Int32 (*init)(void* p);
    UA_Int32 (*new_)(void** p);
    UA_Int32 (*copy)(const void* src, void* dst);
    UA_Int32 (*delete_)(void* p);
    UA_Int32 (*deleteMembers)(void* p);
};
extern const BuiltinOps builtin_ops[UA_DIAGNOSTICINFO + 1];

}  // namespace ua

// Untyped adapters over the named operations of type T, in descriptor order
// (calcSize, decodeBinary, encodeBinary, init, new, copy), and its delete.
#define UA_UNTYPED_OPS_NO_DELETE(T)                                                                              \
    [](const void* p) -> UA_Int32 { return T##_calcSize(static_cast<const T*>(p)); },                           \
        [](const UA_ByteString* src, UA_Int32* pos, void* dst) -> UA_Int32 {                                     \
            return T##_decodeBinary(src, pos, static_cast<T*>(dst));                                             \
        },                                                                                                       \
        [](const void* src, UA_Int32* pos, UA_ByteString* dst) -> UA_Int32 {                                     \
            return T##_encodeBinary(static_cast<const T*>(src), pos, dst);                                       \
        },                                                                                                       \
        [](void* p) -> UA_Int32 { return T##_init(static_cast<T*>(p)); },                                        \
        [](void** p) -> UA_Int32 { return T##_new(reinterpret_cast<T**>(p)); },                                  \
        [](const void* src, void* dst) -> UA_Int32 { return T##_copy(static_cast<const T*>(src), static_cast<T*>(dst)); }
#define UA_UNTYPED_DELETE(T) [](void* p) -> UA_Int32 { return T##_delete(static_cast<T*>(p)); }
#define UA_UNTYPED_OPS(T) UA_UNTYPED_OPS_NO_DELETE(T), UA_UNTYPED_DELETE(T)
