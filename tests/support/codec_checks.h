// Checks shared by the tests of the built-in codecs: a type's codec as a
// record of its named operations, encoding to hex, the encoder's refusals,
// and the runner of tables of decodes that must fail.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace test {

// A row of a table of decodes that must fail: input, start position, the
// code expected and where the failing step leaves the position.
struct DecodeFailure {
    const char* name;
    const char* hex;
    UA_Int32 start;
    UA_Int32 code;
    UA_Int32 pos;  // where the failing step left the position
};

// A string that views s; it is never released.
inline UA_String text(const char* s) {
    UA_String out;
    out.length = static_cast<UA_Int32>(std::strlen(s));
    out.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(s));
    return out;
}
inline UA_String null_string() {
    UA_String out;
    out.length = -1;
    out.data = nullptr;
    return out;
}
inline std::string bytes_of(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}
inline void expect_null(const UA_String& s) {
    EXPECT_EQ(s.length, -1);
    EXPECT_EQ(s.data, nullptr);
}

template <typename T>
struct Codec {
    UA_Int32 (*calcSize)(const T*);
    UA_Int32 (*encode)(const T*, UA_Int32*, UA_ByteString*);
    UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*);
    UA_Int32 (*deleteMembers)(T*);
};

// Encodes into a buffer of exactly calcSize bytes, which the encoder must fill.
template <typename T>
std::string encode_hex(const Codec<T>& codec, const T& value) {
    UA_Int32 size = codec.calcSize(&value);
    std::vector<UA_Byte> out(static_cast<std::size_t>(size), 0xEE);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    EXPECT_EQ(codec.encode(&value, &pos, &dst), UA_RETVAL_OK);
    EXPECT_EQ(pos, size);
    return test::hex(out);
}

// A negative position, and one byte too little room at the start of a buffer
// and after other data: refused, nothing written, position unchanged.
template <typename T>
void expect_encode_refusals(const Codec<T>& codec, const T& value) {
    const UA_Int32 size = codec.calcSize(&value);
    for (UA_Int32 start : {0, 3}) {
        std::vector<UA_Byte> out(static_cast<std::size_t>(start + size - 1), 0xAA);
        UA_ByteString dst = test::view(out);
        UA_Int32 pos = start;
        EXPECT_EQ(codec.encode(&value, &pos, &dst), UA_RETVAL_INVALID);
        EXPECT_EQ(pos, start);
        EXPECT_EQ(out, std::vector<UA_Byte>(out.size(), 0xAA));
    }
    std::vector<UA_Byte> out(static_cast<std::size_t>(size + 1), 0xAA);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = -1;
    EXPECT_EQ(codec.encode(&value, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(out, std::vector<UA_Byte>(out.size(), 0xAA));
}

template <typename T>
UA_Int32 decode_hex(const Codec<T>& codec, const std::string& hex, T* out, UA_Int32* pos) {
    std::vector<UA_Byte> in = test::bytes(hex);
    UA_ByteString src = test::view(in);
    std::memset(static_cast<void*>(out), 0x5C, sizeof(T));  // the decoder must not read what was there
    return codec.decode(&src, pos, out);
}

// Runs every row of a table of decodes that must fail: from the row's
// start, the decode answers the row's code and leaves the position where the
// row says, check sees the value as the failed decode left it, nothing is
// left allocated, and releasing the value then is harmless.
template <typename T, typename Check>
void expect_decode_failures(const Codec<T>& codec, const std::vector<DecodeFailure>& rows, Check check) {
    for (const DecodeFailure& row : rows) {
        SCOPED_TRACE(row.name);
        HeapWatch heap;
        T value;
        UA_Int32 pos = row.start;
        EXPECT_EQ(decode_hex(codec, row.hex, &value, &pos), row.code);
        EXPECT_EQ(pos, row.pos);
        check(value);
        EXPECT_EQ(heap.live(), 0);
        codec.deleteMembers(&value);
        EXPECT_EQ(heap.live(), 0);
    }
}

}  // namespace test
