// Small building blocks of the built-in codecs: reading and writing
// fixed-width fields inside a composite value, and allocation and release
// of a record.
#pragma once

#include <cstdint>

#include "core/internal.h"

namespace ua {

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

inline void make_null(UA_String* s) {
    s->length = -1;
    s->data = nullptr;
}

// The new of a built-in record: allocate, then init.
template <typename T, UA_Int32 (*Init)(T*)>
UA_Int32 new_record(T** p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    *p = static_cast<T*>(heap_alloc(sizeof(T)));
    if (*p == nullptr) return UA_RETVAL_NOMEM;
    return Init(*p);
}

// The delete of a built-in record: its deleteMembers, then the record (a
// null record is refused by its deleteMembers).
template <typename T, UA_Int32 (*DeleteMembers)(T*)>
UA_Int32 delete_record(T* p) {
    const UA_Int32 rc = DeleteMembers(p);
    heap_free(p);
    return rc;
}

}  // namespace ua
