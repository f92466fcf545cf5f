// The operations of the 25 built-in types by type index, as direct calls of
// the named operations: the record walker, the array operations and the
// variant reach a built-in's operation through one switch instead of a
// function pointer and an untyped adapter.
#pragma once

#include "core/internal.h"

namespace ua {

// The built-in types in type-index order, as (index, record type).
// clang-format off
#define UA_BUILTIN_TYPES(X)                                                   \
    X(UA_BOOLEAN, UA_Boolean)                                                 \
    X(UA_SBYTE, UA_SByte)                                                     \
    X(UA_BYTE, UA_Byte)                                                       \
    X(UA_INT16, UA_Int16)                                                     \
    X(UA_UINT16, UA_UInt16)                                                   \
    X(UA_INT32, UA_Int32)                                                     \
    X(UA_UINT32, UA_UInt32)                                                   \
    X(UA_INT64, UA_Int64)                                                     \
    X(UA_UINT64, UA_UInt64)                                                   \
    X(UA_FLOAT, UA_Float)                                                     \
    X(UA_DOUBLE, UA_Double)                                                   \
    X(UA_STRING, UA_String)                                                   \
    X(UA_DATETIME, UA_DateTime)                                               \
    X(UA_GUID, UA_Guid)                                                       \
    X(UA_BYTESTRING, UA_ByteString)                                           \
    X(UA_XMLELEMENT, UA_XmlElement)                                           \
    X(UA_NODEID, UA_NodeId)                                                   \
    X(UA_EXPANDEDNODEID, UA_ExpandedNodeId)                                   \
    X(UA_STATUSCODE, UA_StatusCode)                                           \
    X(UA_QUALIFIEDNAME, UA_QualifiedName)                                     \
    X(UA_LOCALIZEDTEXT, UA_LocalizedText)                                     \
    X(UA_EXTENSIONOBJECT, UA_ExtensionObject)                                 \
    X(UA_DATAVALUE, UA_DataValue)                                             \
    X(UA_VARIANT, UA_Variant)                                                 \
    X(UA_DIAGNOSTICINFO, UA_DiagnosticInfo)
// clang-format on

inline bool is_builtin(UA_Int32 type) {
    // The unsigned cast folds both bounds into one comparison: the built-ins hold the indices 0 to
    // 24, and a negative index such as -1 becomes 4294967295 and fails.
    return static_cast<UA_UInt32>(type) <= static_cast<UA_UInt32>(UA_DIAGNOSTICINFO);
}

// Encoded width of the built-ins that are one fixed-width number on the wire
// and in memory (Boolean, the integers, Float, Double, DateTime, StatusCode),
// else 0.
constexpr int fixed_width(UA_Int32 type) {
    // A width other than 0 lets scalar_number accept the type, and put_fixed_element then copies
    // its memory bits straight to the wire. A type may be listed only if its encoding is exactly
    // that number in little-endian order. UA_DOUBLE gives 8, for example, so a variant holding one
    // takes 1 + 8 = 9 bytes.
    switch (type) {
        // Boolean shares the width of the byte types, but put_scalar_number singles it out by
        // index, since any non-zero byte in memory must be written as 1.
        case UA_BOOLEAN:
        case UA_SBYTE:
        case UA_BYTE:
            return 1;
        case UA_INT16:
        case UA_UINT16:
            return 2;
        case UA_INT32:
        case UA_UINT32:
        case UA_FLOAT:
        case UA_STATUSCODE:
            return 4;
        case UA_INT64:
        case UA_UINT64:
        case UA_DOUBLE:
        case UA_DATETIME:
            return 8;
        // Guid ends up here as well: its encoding has a fixed size but is not one number. The 0
        // makes data_value_encode fall back to data_value_encode_any.
        default:
            return 0;
    }
}

// Each function takes a built-in's type index (is_builtin(type) holds).
#define UA_CASE(I, T) \
    case I:           \
        return UA_CALL(T);

// The type index alone decides how p is read; nothing checks that p really points to a record of
// that type.
inline UA_Int32 builtin_calcSize(UA_Int32 type, const void* p) {
// UA_CASE names UA_CALL without defining it, so each function supplies its own call and the one
// type list serves them all. The macro has to be undefined after the switch, because the next
// function defines it with a different body.
#define UA_CALL(T) T##_calcSize(static_cast<const T*>(p))
    // For UA_INT32 the list expands to a case that returns UA_Int32_calcSize on p cast to const
    // UA_Int32*.
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    // Each case returns, so this line is reached only by an index outside the list.
    return UA_RETVAL_ERROR;
}

// The result and any movement of *pos come unchanged from the named encoder; no room is checked at
// this level.
inline UA_Int32 builtin_encode(UA_Int32 type, const void* src, UA_Int32* pos, UA_ByteString* dst) {
#define UA_CALL(T) T##_encodeBinary(static_cast<const T*>(src), pos, dst)
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

inline UA_Int32 builtin_decode(UA_Int32 type, const UA_ByteString* src, UA_Int32* pos, void* dst) {
// Decoders take the source and position first and the typed destination last, the reverse of the
// encoders' order.
#define UA_CALL(T) T##_decodeBinary(src, pos, static_cast<T*>(dst))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

inline UA_Int32 builtin_init(UA_Int32 type, void* p) {
#define UA_CALL(T) T##_init(static_cast<T*>(p))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

// Receives the address of the caller's pointer, through which the named operation hands back the
// new record.
inline UA_Int32 builtin_new(UA_Int32 type, void** p) {
// A static_cast cannot turn void** into T**, hence the reinterpret_cast, as in untyped_new.
#define UA_CALL(T) T##_new(reinterpret_cast<T**>(p))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

// Both pointers are cast to the same T, so source and destination must be records of the one type
// that the index names.
inline UA_Int32 builtin_copy(UA_Int32 type, const void* src, void* dst) {
#define UA_CALL(T) T##_copy(static_cast<const T*>(src), static_cast<T*>(dst))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

// Releases what the record owns but not the record itself, which suits a record embedded in
// another or held in storage the caller manages.
inline UA_Int32 builtin_deleteMembers(UA_Int32 type, void* p) {
#define UA_CALL(T) T##_deleteMembers(static_cast<T*>(p))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

// Also gives the record's own block back to the heap, so p must have come from the matching new or
// from heap_alloc, and must not be used afterwards.
inline UA_Int32 builtin_delete(UA_Int32 type, void* p) {
#define UA_CALL(T) T##_delete(static_cast<T*>(p))
    switch (type) { UA_BUILTIN_TYPES(UA_CASE) }
#undef UA_CALL
    return UA_RETVAL_ERROR;
}

#undef UA_CASE

}  // namespace ua
