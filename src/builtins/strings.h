// The codec of String and ByteString (XmlElement is one byte string), whole
// and inline: size, encoding and decoding. The named operations in
// strings.cpp forward to these, and every other codec that holds a string
// calls them directly, so a string costs no call of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "core/limits.h"
#include "core/wire.h"

namespace ua {

inline void make_null(UA_String* s) {
    s->length = -1;
    s->data = nullptr;
}

// Gives s its own copy of the length bytes at bytes; length must be positive.
inline UA_Int32 string_fill(UA_String* s, const void* bytes, UA_Int32 length) {
    make_null(s);
    auto* data = static_cast<UA_Byte*>(heap_alloc(static_cast<std::size_t>(length)));
    if (data == nullptr) return UA_RETVAL_NOMEM;
    std::memcpy(data, bytes, static_cast<std::size_t>(length));
    s->data = data;
    s->length = length;
    return UA_RETVAL_OK;
}

inline UA_Int32 string_calcSize(const UA_String* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_String));
    return size_result(string_size(*p));
}

inline UA_Int32 string_encode(const UA_String* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || (src->length > 0 && src->data == nullptr)) return UA_RETVAL_INVALID;
    if (!room_for(pos, string_size(*src), dst)) return UA_RETVAL_INVALID;
    return write_string(*src, pos, dst);
}

// The length, read as the Int32 decoder reads it, then the bytes. 0 is the
// empty string, which owns no block, and -1 the null string; a length below
// -1 reads as the null string too, and goes back out as FF FF FF FF.
inline UA_Int32 string_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_String* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    make_null(dst);
    if (src == nullptr || pos == nullptr || src->data == nullptr || !fits(*pos, 4, src->length)) {
        return UA_RETVAL_INVALID;
    }
    const auto length = static_cast<UA_Int32>(static_cast<std::uint32_t>(get_le<4>(src->data + *pos)));
    *pos += 4;
    if (length > src->length - *pos) return UA_RETVAL_INVALID;
    if (length == 0) dst->length = 0;
    if (length < -1) note_normalised(ctx, src->data + *pos - 4, 4);
    if (length <= 0) return UA_RETVAL_OK;
    const UA_Int32 filled = string_fill(dst, src->data + *pos, length);
    if (filled == UA_RETVAL_OK) *pos += length;
    return filled;
}

}  // namespace ua
