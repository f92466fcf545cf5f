// Building blocks of the generated descriptor tables.
#pragma once

#include "builtins/decoders.h"
#include "core/heap.h"
#include "core/limits.h"
#include "namespace0/record.h"
#include "ua_namespace_0.h"

namespace ua {

// The delete of UA_noDelete_: leaves borrowed data to its owner.
UA_Int32 phantom_delete(void* p);

// Namespace-zero ids of the entries 0 to UA_INVALIDTYPE - 1, ascending.
extern const UA_Int32 sorted_ns0_ids[UA_INVALIDTYPE];

// ---- Decoding by type index inside a decode (arrays.cpp) --------------------
// A value of any type of the tables, decoded within the context of the
// decode that reads it: built-ins through their decoders, any other type
// through its table entry, continued (builtins/decoders.h).
UA_Int32 decode_type(DecodeContext& ctx, UA_Int32 type, const UA_ByteString* src, UA_Int32* pos, void* dst);

// UA_Array_decodeBinary within the context of the decode that reads it.
UA_Int32 array_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32 n, UA_Int32 type, UA_Int32* pos,
                      void*** dst);

// ---- Untyped adapters ----------------------------------------------------
// The descriptor tables hold operations on untyped pointers; each adapter
// calls one named operation with the pointer of its type. One adapter exists
// per type and operation (a template instance is one function), so both
// tables hold the very same functions in every slot but delete.
template <typename T, UA_Int32 (*Op)(const T*)>
UA_Int32 untyped_calcSize(const void* p) {
    return Op(static_cast<const T*>(p));
}
// The decode adapter also takes a decode continued through the entry.
template <typename T, UA_Int32 (*Op)(const UA_ByteString*, UA_Int32*, T*)>
UA_Int32 untyped_decode(const UA_ByteString* src, UA_Int32* pos, void* dst) {
    if constexpr (ContinuedBy<Op>::defined) {
        if (src == &continued_decode) {
            const ContinuedDecode& call = *static_cast<const ContinuedDecode*>(dst);
            return ContinuedBy<Op>::decode(call.ctx, call.src, call.pos, call.dst);
        }
    }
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

#define UA_OWNING_ENTRY(T, id, size, name) \
    { id, UA_UNTYPED_OPS(T), size, name }
#define UA_BORROWING_ENTRY(T, id, size, name) \
    { id, UA_UNTYPED_OPS_NO_DELETE(T), ua::phantom_delete, size, name }

#define UA_INVALID_OPS                                                                                      \
    UA_InvalidType_calcSize, UA_InvalidType_decodeBinary, UA_InvalidType_encodeBinary, UA_InvalidType_init, \
        UA_InvalidType_new, UA_InvalidType_copy
#define UA_OWNING_INVALID_ENTRY(name) \
    { 0, UA_INVALID_OPS, UA_InvalidType_delete, 0, name }
#define UA_BORROWING_INVALID_ENTRY(name) \
    { 0, UA_INVALID_OPS, ua::phantom_delete, 0, name }
