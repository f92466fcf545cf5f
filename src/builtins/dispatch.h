// The operations of the 25 built-in types by type index, from the
// catalogue's list of built-ins (ua_builtin_facts.h): at compile time as
// Builtin<index>, for the record operations, and at run time through one
// switch, for the array operations, instead of a function pointer and an
// untyped adapter. Built-ins with inline size and encoding forms are reached
// through those.
#pragma once

#include "builtins/composites.h"
#include "builtins/data_value.h"
#include "builtins/decoders.h"
#include "builtins/facts.h"
#include "builtins/nodeid.h"
#include "builtins/strings.h"

namespace ua {

// ---- At compile time --------------------------------------------------------
// Builtin<I>: the record type of built-in I, its facts and its operations.

template <UA_Int32 I>
struct Builtin;

// Members that named and inline built-ins have in common. The ## operator pastes the type's own
// name, so each call binds at compile time to the typed C function and needs no cast from void.
// SIZE is the exact encoded length except for a Variable form, where it is only the smallest one,
// so it can serve there as a lower bound but not as the size of a value.
#define UA_BUILTIN_COMMON(I, T, FORM, SIZE)                \
    using Type = T;                                        \
    static constexpr BuiltinForm form = BuiltinForm::FORM; \
    static constexpr int size = SIZE;                      \
    static UA_Int32 init(T* p) {                           \
        return T##_init(p);                                \
    }                                                      \
    static UA_Int32 copy(const T* src, T* dst) {           \
        return T##_copy(src, dst);                         \
    }                                                      \
    static UA_Int32 deleteMembers(T* p) {                  \
        return T##_deleteMembers(p);                       \
    }
// For built-ins whose codec lives behind named functions: size and encoding go to the C entries.
// Decoding goes to decode_builtin<I> instead of T##_decodeBinary, because that entry makes a new
// DecodeContext, and a value nested in a larger decode has to go on with the context of the whole.
#define UA_NAMED_BUILTIN(I, T, FORM, SIZE)                                                            \
    template <>                                                                                       \
    struct Builtin<I> {                                                                               \
        UA_BUILTIN_COMMON(I, T, FORM, SIZE)                                                           \
        static UA_Int32 calcSize(const T* p) { return T##_calcSize(p); }                              \
        static UA_Int32 encode(const T* src, UA_Int32* pos, UA_ByteString* dst) {                     \
            return T##_encodeBinary(src, pos, dst);                                                   \
        }                                                                                             \
        static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, T* dst) { \
            return decode_builtin<I>(ctx, src, pos, dst);                                             \
        }                                                                                             \
    };
// For built-ins with an inline codec: PREFIX selects the functions, so node_id leads to
// node_id_calcSize, node_id_encode and node_id_decode. Size and encoding are forced inline to
// spare a record operation the call; decoding is left to the compiler. All three have the same
// signatures as in the named variant, so code using Builtin<I> need not know which of the two it
// got.
#define UA_INLINE_BUILTIN(I, T, FORM, SIZE, PREFIX)                                                   \
    template <>                                                                                       \
    struct Builtin<I> {                                                                               \
        UA_BUILTIN_COMMON(I, T, FORM, SIZE)                                                           \
        static UA_ALWAYS_INLINE UA_Int32 calcSize(const T* p) { return PREFIX##_calcSize(p); }        \
        static UA_ALWAYS_INLINE UA_Int32 encode(const T* src, UA_Int32* pos, UA_ByteString* dst) {    \
            return PREFIX##_encode(src, pos, dst);                                                    \
        }                                                                                             \
        static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, T* dst) { \
            return PREFIX##_decode(ctx, src, pos, dst);                                               \
        }                                                                                             \
    };
// The list applies its first argument to the named lines and its second to the inline ones, giving
// one specialization per index. An index outside the list has no definition, so using Builtin with
// it fails to compile.
UA_BUILTIN_TYPES(UA_NAMED_BUILTIN, UA_INLINE_BUILTIN)
#undef UA_INLINE_BUILTIN
#undef UA_NAMED_BUILTIN
#undef UA_BUILTIN_COMMON

// The continued decodes of the built-ins' C entries.
#define UA_CONTINUED_BUILTIN(I, T, ...)                                                                  \
    template <>                                                                                          \
    struct ContinuedBy<&T##_decodeBinary> {                                                              \
        static constexpr bool defined = true;                                                            \
        static UA_Int32 decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, void* dst) { \
            return Builtin<I>::decode(ctx, src, pos, static_cast<T*>(dst));                              \
        }                                                                                                \
    };
UA_BUILTIN_TYPES(UA_CONTINUED_BUILTIN, UA_CONTINUED_BUILTIN)
#undef UA_CONTINUED_BUILTIN

// ---- At run time ------------------------------------------------------------
// Each function takes a built-in's type index (is_builtin(type) holds).

#define UA_CASE(I, T, ...) \
    case I:                \
        return UA_CALL(T);

inline UA_Int32 builtin_calcSize(UA_Int32 type, const void* p) {
// UA_CASE mentions UA_CALL, which is looked up only when the cases expand. Each function therefore
// defines its own UA_CALL just before its switch and removes it right after, so that the next one
// can give it another meaning.
#define UA_CALL(T) T##_calcSize(static_cast<const T*>(p))
    // Every case returns, so none falls into the next. A null p is passed on to the type's own
    // function; the node id one, for example, answers null with sizeof(UA_NodeId).
    switch (type) { UA_BUILTIN_TYPES(UA_CASE, UA_CASE) }
#undef UA_CALL
    // Reached only when type matches no case, such as -1, which is_builtin also rejects because it
    // compares as unsigned. The result shares its type with a size, so callers check the index
    // first.
    return UA_RETVAL_ERROR;
}

// Encodes one value at *pos through the C entry, which moves *pos past what it wrote. For the
// inline built-ins that entry calls the same PREFIX codec as Builtin<I>::encode, so both routes
// give the same bytes.
inline UA_Int32 builtin_encode(UA_Int32 type, const void* src, UA_Int32* pos, UA_ByteString* dst) {
#define UA_CALL(T) T##_encodeBinary(static_cast<const T*>(src), pos, dst)
    switch (type) { UA_BUILTIN_TYPES(UA_CASE, UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

// Inside a decode, whose context it passes on.
inline UA_Int32 builtin_decode(DecodeContext& ctx, UA_Int32 type, const UA_ByteString* src, UA_Int32* pos, void* dst) {
#define UA_DECODE_CASE(I, T, ...) \
    case I:                       \
        return Builtin<I>::decode(ctx, src, pos, static_cast<T*>(dst));
    switch (type) { UA_BUILTIN_TYPES(UA_DECODE_CASE, UA_DECODE_CASE) }
#undef UA_DECODE_CASE
    return UA_RETVAL_ERROR;
}

// Puts a value into its empty state without releasing anything, so p should point to raw memory or
// to a value whose members have already been deleted.
inline UA_Int32 builtin_init(UA_Int32 type, void* p) {
#define UA_CALL(T) T##_init(static_cast<T*>(p))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE, UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

// Both pointers must refer to values of the built-in that type names, since the casts check
// nothing. Old contents of dst are not released here, nor by UA_NodeId_copy, for one, so dst
// should own nothing beforehand.
inline UA_Int32 builtin_copy(UA_Int32 type, const void* src, void* dst) {
#define UA_CALL(T) T##_copy(static_cast<const T*>(src), static_cast<T*>(dst))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE, UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

#undef UA_CASE

}  // namespace ua
