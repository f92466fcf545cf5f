// The C entries of the built-ins that forward, written once for all of them
// from the catalogue's list (ua_builtin_facts.h): every built-in's new and
// delete over its init and deleteMembers, its decoding, which makes the
// context of one decode (core/limits.h) and hands it to the decoder, and the
// size and encoding of those whose codec is inline (builtins/*.h).
#include "builtins/dispatch.h"
#include "core/heap.h"

#define UA_LIFECYCLE_ENTRIES(T)                           \
    UA_Int32 T##_new(T** p) {                             \
        return ua::new_value<T, T##_init>(p);             \
    }                                                     \
    UA_Int32 T##_delete(T* p) {                           \
        return ua::delete_value<T, T##_deleteMembers>(p); \
    }
#define UA_NAMED_ENTRIES(I, T, ...)                                              \
    UA_LIFECYCLE_ENTRIES(T)                                                      \
    UA_Int32 T##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, T* dst) { \
        ua::DecodeContext ctx;                                                   \
        return ua::decode_builtin<I>(ctx, src, pos, dst);                        \
    }
#define UA_INLINE_ENTRIES(I, T, FORM, SIZE, PREFIX)                              \
    UA_LIFECYCLE_ENTRIES(T)                                                      \
    UA_Int32 T##_calcSize(const T* p) {                                          \
        return ua::PREFIX##_calcSize(p);                                         \
    }                                                                            \
    UA_Int32 T##_encodeBinary(const T* src, UA_Int32* pos, UA_ByteString* dst) { \
        return ua::PREFIX##_encode(src, pos, dst);                               \
    }                                                                            \
    UA_Int32 T##_decodeBinary(const UA_ByteString* src, UA_Int32* pos, T* dst) { \
        ua::DecodeContext ctx;                                                   \
        return ua::PREFIX##_decode(ctx, src, pos, dst);                          \
    }

extern "C" {
UA_BUILTIN_TYPES(UA_NAMED_ENTRIES, UA_INLINE_ENTRIES)
}  // extern "C"
