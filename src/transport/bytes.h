// Reading and writing the fields of transport headers: bounds-checked reads
// over received bytes, writes into a buffer sized beforehand, and owned
// byte strings from the library's heap.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "core/wire.h"
#include "ua_transport.h"

namespace ua {

class ByteReader {
  public:
    ByteReader(const UA_Byte* data, UA_Int32 length) : data_(data), length_(length < 0 ? 0 : length) {}
    explicit ByteReader(const UA_ByteString& s) : ByteReader(s.data, s.data ? s.length : 0) {}

    UA_Int32 pos() const { return pos_; }
    UA_Int32 left() const { return length_ - pos_; }
    bool ok() const { return ok_; }

    UA_Byte byte() {
        if (!take(1)) return 0;
        return data_[pos_ - 1];
    }
    UA_UInt32 u32() {
        if (!take(4)) return 0;
        return static_cast<UA_UInt32>(get_le<4>(data_ + pos_ - 4));
    }
    // A string or byte string of at most max_length bytes, read in place:
    // *length -1 for the null string. Longer ones and lengths below -1 fail.
    const UA_Byte* string(UA_Int32 max_length, UA_Int32* length) {
        const auto n = static_cast<UA_Int32>(u32());
        *length = -1;
        if (!ok_ || n < -1 || n > max_length || !take(n < 0 ? 0 : n)) {
            ok_ = false;
            return nullptr;
        }
        *length = n;
        return data_ + pos_ - (n < 0 ? 0 : n);
    }
    const UA_Byte* bytes(UA_Int32 n) { return take(n) ? data_ + pos_ - n : nullptr; }

  private:
    bool take(UA_Int32 n) {
        if (!ok_ || n < 0 || n > left()) return ok_ = false;
        pos_ += n;
        return true;
    }
    const UA_Byte* data_;
    UA_Int32 length_;
    UA_Int32 pos_ = 0;
    bool ok_ = true;
};

// Writes into room the caller has sized exactly.
class ByteWriter {
  public:
    explicit ByteWriter(UA_Byte* out) : out_(out) {}
    void byte(UA_Byte b) { out_[pos_++] = b; }
    void u32(UA_UInt32 v) {
        put_le<4>(out_ + pos_, v);
        pos_ += 4;
    }
    void bytes(const UA_Byte* data, UA_Int32 n) {
        if (n > 0) std::memcpy(out_ + pos_, data, static_cast<std::size_t>(n));
        pos_ += n > 0 ? n : 0;
    }
    // A string's length (-1 for null) and bytes.
    void string(const UA_String& s) {
        const UA_Int32 n = s.data == nullptr && s.length > 0 ? -1 : s.length;
        u32(static_cast<UA_UInt32>(n < 0 ? -1 : n));
        bytes(s.data, n);
    }
    void message_header(UA_UInt32 type, UA_Byte chunk_type, UA_UInt32 size) {
        byte(static_cast<UA_Byte>(type));
        byte(static_cast<UA_Byte>(type >> 8));
        byte(static_cast<UA_Byte>(type >> 16));
        byte(chunk_type);
        u32(size);
    }
    UA_Int32 pos() const { return pos_; }

  private:
    UA_Byte* out_;
    UA_Int32 pos_ = 0;
};

// A byte string of `length` bytes from the heap; false when it refuses.
inline bool allocate_bytes(UA_ByteString* s, UA_Int32 length) {
    s->data = length > 0 ? static_cast<UA_Byte*>(heap_alloc(static_cast<std::size_t>(length))) : nullptr;
    s->length = s->data || length == 0 ? length : -1;
    return s->data || length == 0;
}
inline void release_bytes(UA_ByteString* s) {
    heap_free(s->data);
    s->data = nullptr;
    s->length = -1;
}
// A copy of `length` bytes at `data` (-1: the null string).
inline bool copy_bytes(const UA_Byte* data, UA_Int32 length, UA_String* s) {
    if (length < 0) {
        s->data = nullptr;
        s->length = -1;
        return true;
    }
    if (!allocate_bytes(s, length)) return false;
    if (length > 0) std::memcpy(s->data, data, static_cast<std::size_t>(length));
    return true;
}

inline UA_Int32 string_length(const UA_String& s) {
    return s.data == nullptr || s.length < 0 ? 0 : s.length;
}

}  // namespace ua
