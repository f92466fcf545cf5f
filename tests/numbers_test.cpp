// Fixed-width numbers: wire bytes, bounds, Boolean normalisation and the
// common lifecycle, checked through the named operations of every type.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "test_support.h"
#include "ua_basictypes.h"

namespace {

// The operations of one fixed-width type with untyped pointers.
struct Codec {
    const char* name;
    // Taken from sizeof(T), and used by the tests as the length on the wire as well, so a type
    // whose two sizes differ cannot be described by a Codec.
    int width;
    UA_Int32 (*calcSize)(const void*);
    UA_Int32 (*encode)(const void*, UA_Int32*, UA_ByteString*);
    UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, void*);
    UA_Int32 (*init)(void*);
    UA_Int32 (*make)(void**);
    UA_Int32 (*copy)(const void*, void*);
    UA_Int32 (*deleteMembers)(void*);
    UA_Int32 (*destroy)(void*);
};

// Wraps each named operation in a lambda that casts the pointers and then calls it. Casting the
// function pointers themselves would compile too, but calling through a pointer of another
// function type is undefined behaviour. The initialisers follow the order of the fields in Codec.
#define CODEC(T)                                                                                       \
    Codec {                                                                                            \
#T, static_cast<int>(sizeof(T)),                                                                     \
            [](const void* p) { return T##_calcSize(static_cast<const T*>(p)); },                            \
            [](const void* p, UA_Int32* pos, UA_ByteString* dst) {                                           \
                return T##_encodeBinary(static_cast<const T*>(p), pos, dst);                                 \
            },                                                                                               \
            [](const UA_ByteString* src, UA_Int32* pos, void* p) {                                           \
                return T##_decodeBinary(src, pos, static_cast<T*>(p));                                       \
            },                                                                                               \
            [](void* p) { return T##_init(static_cast<T*>(p)); },                                            \
            [](void** p) { return T##_new(reinterpret_cast<T**>(p)); },                                      \
            [](const void* src, void* dst) { return T##_copy(static_cast<const T*>(src), static_cast<T*>(dst)); }, \
            [](void* p) { return T##_deleteMembers(static_cast<T*>(p)); },                                   \
            [](void* p) { return T##_delete(static_cast<T*>(p)); }, \
    }

const Codec kBoolean = CODEC(UA_Boolean);
const Codec kSByte = CODEC(UA_SByte);
const Codec kByte = CODEC(UA_Byte);
const Codec kInt16 = CODEC(UA_Int16);
const Codec kUInt16 = CODEC(UA_UInt16);
const Codec kInt32 = CODEC(UA_Int32);
const Codec kUInt32 = CODEC(UA_UInt32);
const Codec kInt64 = CODEC(UA_Int64);
const Codec kUInt64 = CODEC(UA_UInt64);
const Codec kFloat = CODEC(UA_Float);
const Codec kDouble = CODEC(UA_Double);
const Codec kDateTime = CODEC(UA_DateTime);
const Codec kStatusCode = CODEC(UA_StatusCode);
const Codec kIntegerId = CODEC(UA_IntegerId);

// The bounds tests and the init and new tests walk this list, so a new codec must be added here to
// be covered by them. The golden and copy tests walk kGolden instead and need a row of their own.
const Codec* const kAllCodecs[] = {&kBoolean, &kSByte,  &kByte,  &kInt16,  &kUInt16,   &kInt32,      &kUInt32,
                                   &kInt64,   &kUInt64, &kFloat, &kDouble, &kDateTime, &kStatusCode, &kIntegerId};

// In-memory bytes of a value, wide enough for every fixed-width type.
using Raw = std::array<UA_Byte, 8>;
// Copies the object's bytes to the front and leaves the rest zero: on a little-endian host
// UA_Int16{-2} becomes FE FF followed by six zeros. Because only bytes are kept, a Float row can
// be given as a std::uint32_t of the same width.
template <typename T>
Raw raw(T value) {
    static_assert(sizeof(T) <= sizeof(Raw));
    Raw r{};
    std::memcpy(r.data(), &value, sizeof value);
    return r;
}

struct Golden {
    const Codec* codec;
    // Held in the host's byte order; only the first codec->width bytes belong to the value.
    Raw value;
    // Hex bytes in wire order, lowest byte first: the UInt32 258 is 0x00000102 and is written 02
    // 01 00 00.
    const char* wire;
};

// Float and Double rows give their bit patterns as integers where the value
// matters bit for bit (negative zero, NaN payloads, subnormals).
const Golden kGolden[] = {
    {&kBoolean, raw(UA_Boolean{1}), "01"},
    {&kBoolean, raw(UA_Boolean{0}), "00"},
    {&kSByte, raw(UA_SByte{-128}), "80"},
    {&kSByte, raw(UA_SByte{-1}), "FF"},
    {&kByte, raw(UA_Byte{0xAB}), "AB"},
    {&kInt16, raw(UA_Int16{-2}), "FE FF"},
    {&kInt16, raw(UA_Int16{0x1234}), "34 12"},
    {&kUInt16, raw(UA_UInt16{4660}), "34 12"},
    {&kUInt16, raw(UA_UInt16{0xFFFF}), "FF FF"},
    {&kInt32, raw(UA_Int32{-1}), "FF FF FF FF"},
    {&kInt32, raw(std::numeric_limits<UA_Int32>::min()), "00 00 00 80"},
    {&kInt32, raw(UA_Int32{0x01020304}), "04 03 02 01"},
    {&kUInt32, raw(UA_UInt32{258}), "02 01 00 00"},
    {&kUInt32, raw(UA_UInt32{0xDEADBEEF}), "EF BE AD DE"},
    {&kInt64, raw(UA_Int64{-2}), "FE FF FF FF FF FF FF FF"},
    {&kInt64, raw(std::numeric_limits<UA_Int64>::min()), "00 00 00 00 00 00 00 80"},
    {&kUInt64, raw(UA_UInt64{0x0102030405060708}), "08 07 06 05 04 03 02 01"},
    {&kFloat, raw(UA_Float{1.5f}), "00 00 C0 3F"},
    {&kFloat, raw(UA_Float{0.5f}), "00 00 00 3F"},
    {&kFloat, raw(std::uint32_t{0x80000000}), "00 00 00 80"},  // -0.0
    {&kFloat, raw(std::uint32_t{0x7F800000}), "00 00 80 7F"},  // +infinity
    {&kFloat, raw(std::uint32_t{0x7FA00001}), "01 00 A0 7F"},  // signalling NaN with payload
    {&kFloat, raw(std::uint32_t{0x00000001}), "01 00 00 00"},  // smallest subnormal
    {&kDouble, raw(UA_Double{0.1}), "9A 99 99 99 99 99 B9 3F"},
    {&kDouble, raw(UA_Double{1.5}), "00 00 00 00 00 00 F8 3F"},
    {&kDouble, raw(std::uint64_t{0x8000000000000000}), "00 00 00 00 00 00 00 80"},  // -0.0
    {&kDouble, raw(std::uint64_t{0x7FF0000000000001}), "01 00 00 00 00 00 F0 7F"},  // signalling NaN
    {&kDouble, raw(std::uint64_t{0xFFF8000000000123}), "23 01 00 00 00 00 F8 FF"},  // negative quiet NaN
    {&kDateTime, raw(UA_DateTime{130384768891234567}), "07 29 E2 A9 41 38 CF 01"},
    {&kDateTime, raw(UA_DateTime{-2}), "FE FF FF FF FF FF FF FF"},
    {&kStatusCode, raw(UA_StatusCode{0x806E0000}), "00 00 6E 80"},
    {&kIntegerId, raw(UA_IntegerId{0xFFFFFFFE}), "FE FF FF FF"},
};

// Gives a failing row a label such as "UA_Int16 FE FF", since several rows share one codec.
std::string row_name(const Golden& row) {
    return std::string(row.codec->name) + " " + row.wire;
}

TEST(FixedWidthCodec, EncodesAndDecodesGoldenBytes) {
    for (const Golden& row : kGolden) {
        SCOPED_TRACE(row_name(row));
        const Codec& c = *row.codec;
        EXPECT_EQ(c.calcSize(row.value.data()), c.width);
        // A null value asks for the in-memory size, which for these types equals the encoded size,
        // so both calls must agree.
        EXPECT_EQ(c.calcSize(nullptr), c.width);

        // The buffer is exactly as long as the value, so this also shows that encoding needs no
        // spare room.
        std::vector<UA_Byte> out(static_cast<std::size_t>(c.width));
        UA_ByteString dst = test::view(out);
        UA_Int32 pos = 0;
        ASSERT_EQ(c.encode(row.value.data(), &pos, &dst), UA_RETVAL_OK);
        EXPECT_EQ(pos, c.width);
        // Both sides go through the same formatter, so the spacing used in the table does not
        // affect the comparison.
        EXPECT_EQ(test::hex(out), test::hex(test::bytes(row.wire)));

        std::vector<UA_Byte> in = test::bytes(row.wire);
        UA_ByteString src = test::view(in);
        Raw decoded;
        // A filler pattern makes a byte that decode fails to write show up, where zeros would hide
        // it in rows such as the Boolean 0.
        decoded.fill(0xCC);
        pos = 0;
        ASSERT_EQ(c.decode(&src, &pos, decoded.data()), UA_RETVAL_OK);
        EXPECT_EQ(pos, c.width);
        // Only width bytes are compared: beyond them decoded still holds 0xCC while the row's
        // value holds zeros.
        EXPECT_EQ(std::memcmp(decoded.data(), row.value.data(), static_cast<std::size_t>(c.width)), 0);
    }
}

TEST(FixedWidthCodec, DecodedFloatingPointKeepsItsMeaning) {
    // Two Floats and a Double lie back to back, 4 + 4 + 8 = 16 bytes, so each decode must leave
    // the position where the next value starts.
    std::vector<UA_Byte> in = test::bytes("00 00 00 80  00 00 80 7F  9A 99 99 99 99 99 B9 3F");
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    // The starting values differ from the expected ones, so a decode that reports success without
    // writing fails the checks.
    UA_Float negative_zero = 1.0f, infinity = 0.0f;
    UA_Double tenth = 0.0;
    ASSERT_EQ(UA_Float_decodeBinary(&src, &pos, &negative_zero), UA_RETVAL_OK);
    ASSERT_EQ(UA_Float_decodeBinary(&src, &pos, &infinity), UA_RETVAL_OK);
    ASSERT_EQ(UA_Double_decodeBinary(&src, &pos, &tenth), UA_RETVAL_OK);
    EXPECT_EQ(pos, 16);
    EXPECT_EQ(negative_zero, 0.0f);
    // Negative zero compares equal to 0.0f, so the comparison above cannot tell the two apart; the
    // sign bit can.
    EXPECT_TRUE(std::signbit(negative_zero));
    EXPECT_TRUE(std::isinf(infinity) && infinity > 0);
    EXPECT_EQ(tenth, 0.1);
}

TEST(FixedWidthCodec, BooleanIsNormalisedBothWays) {
    std::vector<UA_Byte> out(1);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    // A UA_Boolean can hold more than 0 and 1 in memory; a nonzero value must still go out as 01.
    const UA_Boolean two = 2;
    ASSERT_EQ(UA_Boolean_encodeBinary(&two, &pos, &dst), UA_RETVAL_OK);
    EXPECT_EQ(out[0], 0x01);

    // 0x80 and 0x02 have a clear lowest bit, so a decoder that merely masked that bit would read
    // them as false. Every nonzero byte has to become exactly 1.
    for (UA_Byte wire : {UA_Byte{0x80}, UA_Byte{0x02}, UA_Byte{0xFF}}) {
        std::vector<UA_Byte> in = {wire};
        UA_ByteString src = test::view(in);
        UA_Boolean value = 0;
        pos = 0;
        ASSERT_EQ(UA_Boolean_decodeBinary(&src, &pos, &value), UA_RETVAL_OK);
        EXPECT_EQ(value, 1) << "byte " << int{wire};
    }
}

// A value is written or read whole, ending exactly at the buffer's end, or
// not at all; a refused call leaves position, buffer and value as they were.
TEST(FixedWidthCodec, RefusesPositionsOutsideTheBuffer) {
    for (const Codec* codec : kAllCodecs) {
        const Codec& c = *codec;
        SCOPED_TRACE(c.name);
        const Raw value = raw(std::uint64_t{0x0102030405060708});
        // Two bytes longer than the value, which makes 2 the last position that fits.
        const UA_Int32 length = c.width + 2;
        Raw untouched;
        untouched.fill(0xCC);

        struct Attempt {
            UA_Int32 pos;
            bool fits;
        };
        // For a 4-byte type the length is 6: position 2 ends at 6 and fits, 3 would end at 7, 6
        // has no bytes left, and -1 lies before the buffer. For a 1-byte type the length is 3, so
        // the second and third attempts coincide.
        for (const Attempt& a : {Attempt{2, true}, Attempt{3, false}, Attempt{length, false}, Attempt{-1, false}}) {
            SCOPED_TRACE(a.pos);
            std::vector<UA_Byte> out(static_cast<std::size_t>(length), 0xCC);
            UA_ByteString dst = test::view(out);
            UA_Int32 pos = a.pos;
            const UA_Int32 code = c.encode(value.data(), &pos, &dst);
            if (a.fits) {
                EXPECT_EQ(code, UA_RETVAL_OK);
                EXPECT_EQ(pos, length);
                // The two bytes in front of the position must keep their filler, which shows that
                // the write began at the position and not at the start of the buffer.
                EXPECT_EQ(out[0], 0xCC);
                EXPECT_EQ(out[1], 0xCC);
            } else {
                EXPECT_EQ(code, UA_RETVAL_INVALID);
                EXPECT_EQ(pos, a.pos);
                // The whole buffer is compared, so a partial write before the refusal would be
                // caught, not only a moved position.
                EXPECT_EQ(test::hex(out), test::hex(std::vector<UA_Byte>(out.size(), 0xCC)));
            }

            std::vector<UA_Byte> in(static_cast<std::size_t>(length), 0x01);
            UA_ByteString src = test::view(in);
            // Each attempt starts from a new copy of the filler, so bytes decoded by an attempt
            // that fits cannot leak into the check of a refused one.
            Raw decoded = untouched;
            pos = a.pos;
            const UA_Int32 read = c.decode(&src, &pos, decoded.data());
            EXPECT_EQ(read, a.fits ? UA_RETVAL_OK : UA_RETVAL_INVALID);
            EXPECT_EQ(pos, a.fits ? length : a.pos);
            // After a successful read the value is not looked at here; the golden rows cover what
            // it should be.
            if (!a.fits) {
                EXPECT_EQ(decoded, untouched);
            }
        }
    }
}

TEST(FixedWidthCodec, BoundsCheckDoesNotWrapNearTheLargestPosition) {
    // The buffer claims INT32_MAX bytes but holds 8: a check that wraps
    // would accept the position and touch memory far outside the block.
    for (const Codec* codec : kAllCodecs) {
        const Codec& c = *codec;
        SCOPED_TRACE(c.name);
        std::vector<UA_Byte> block(8, 0);
        UA_ByteString huge{std::numeric_limits<UA_Int32>::max(), block.data()};
        const Raw value{};
        Raw decoded{};
        // The first start is the lowest position that does not fit. For a 4-byte type it is
        // 2147483644, whose end, 2147483648, is one past the claimed length and already too large
        // for a UA_Int32. For a 1-byte type both starts are the same position.
        for (UA_Int32 start :
             {std::numeric_limits<UA_Int32>::max() - c.width + 1, std::numeric_limits<UA_Int32>::max()}) {
            UA_Int32 pos = start;
            EXPECT_EQ(c.encode(value.data(), &pos, &huge), UA_RETVAL_INVALID);
            EXPECT_EQ(pos, start);
            EXPECT_EQ(c.decode(&huge, &pos, decoded.data()), UA_RETVAL_INVALID);
            EXPECT_EQ(pos, start);
        }
    }
}

TEST(FixedWidthCodec, NullByteStringHasNoRoom) {
    for (const Codec* codec : kAllCodecs) {
        SCOPED_TRACE(codec->name);
        UA_ByteString none = UA_String_null;
        const Raw value{};
        Raw decoded{};
        // Position 0 is the most favourable one, so the refusal must come from the missing room,
        // even for the types of a single byte.
        UA_Int32 pos = 0;
        EXPECT_EQ(codec->encode(value.data(), &pos, &none), UA_RETVAL_INVALID);
        EXPECT_EQ(codec->decode(&none, &pos, decoded.data()), UA_RETVAL_INVALID);
        EXPECT_EQ(pos, 0);
    }
}

TEST(FixedWidthCodec, ValuesLieEndToEnd) {
    std::vector<UA_Byte> out(1 + 2 + 8);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    const UA_Byte tag = 0x7E;
    const UA_UInt16 word = 0xBEEF;
    const UA_Double half = 0.5;
    EXPECT_EQ(UA_Byte_encodeBinary(&tag, &pos, &dst) | UA_UInt16_encodeBinary(&word, &pos, &dst) |
                  UA_Double_encodeBinary(&half, &pos, &dst),
              UA_RETVAL_OK);
    EXPECT_EQ(pos, 11);
    // No padding is added between values: the Double starts at offset 3, straight after the byte
    // and the 16-bit word, so it is written to an unaligned place.
    EXPECT_EQ(test::hex(out), "7E EF BE 00 00 00 00 00 00 E0 3F");
}

// ---- Lifecycle ----

TEST(FixedWidthLifecycle, InitAndNewGiveZero) {
    for (const Codec* codec : kAllCodecs) {
        const Codec& c = *codec;
        SCOPED_TRACE(c.name);
        Raw value;
        // Starting from all ones means that each zero found below was written by init.
        value.fill(0xFF);
        EXPECT_EQ(c.init(value.data()), UA_RETVAL_OK);
        EXPECT_EQ(test::hex(value.data(), c.width),
                  test::hex(std::vector<UA_Byte>(static_cast<std::size_t>(c.width), 0)));
        // Bytes past the width act as a guard: a UA_UInt16 leaves six of them to check, while for
        // the 8-byte types the loop does not run.
        for (std::size_t i = static_cast<std::size_t>(c.width); i < value.size(); ++i) {
            EXPECT_EQ(value[i], 0xFF) << "init wrote beyond the value";
        }
        EXPECT_EQ(c.init(nullptr), UA_RETVAL_ERROR);

        test::HeapWatch heap;
        void* block = nullptr;
        ASSERT_EQ(c.make(&block), UA_RETVAL_OK);
        ASSERT_NE(block, nullptr);
        // The request must be exactly the value's size, with no header or spare bytes around it.
        EXPECT_EQ(heap.bytes_requested(), static_cast<std::size_t>(c.width));
        EXPECT_EQ(test::hex(static_cast<UA_Byte*>(block), c.width),
                  test::hex(std::vector<UA_Byte>(static_cast<std::size_t>(c.width), 0)));
        // deleteMembers releases what a value holds and not the block itself, so the block is
        // still there for destroy. The order matters, because after destroy the pointer may no
        // longer be used.
        EXPECT_EQ(c.deleteMembers(block), UA_RETVAL_OK);
        EXPECT_EQ(c.destroy(block), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(FixedWidthLifecycle, NewFailsCleanly) {
    for (const Codec* codec : kAllCodecs) {
        SCOPED_TRACE(codec->name);
        EXPECT_EQ(codec->make(nullptr), UA_RETVAL_INVALID);

        // With this argument the watch makes the allocation attempted by make fail, which is what
        // brings out UA_RETVAL_NOMEM.
        test::HeapWatch heap(1);
        // Starting from a non-null pointer shows that make itself clears the target on failure, so
        // a caller is not left with a stale address to release.
        void* block = &heap;  // anything but null
        EXPECT_EQ(codec->make(&block), UA_RETVAL_NOMEM);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(FixedWidthLifecycle, CopyKeepsEveryBit) {
    for (const Golden& row : kGolden) {
        SCOPED_TRACE(row_name(row));
        const Codec& c = *row.codec;
        Raw copied;
        copied.fill(0xCC);
        ASSERT_EQ(c.copy(row.value.data(), copied.data()), UA_RETVAL_OK);
        // Bytes are compared because floating-point equality would not do: a NaN is unequal to
        // itself, and negative zero equals positive zero.
        EXPECT_EQ(std::memcmp(copied.data(), row.value.data(), static_cast<std::size_t>(c.width)), 0);
        EXPECT_EQ(c.copy(row.value.data(), nullptr), UA_RETVAL_INVALID);
    }
    // Boolean copies its byte unchanged; only the wire form is normalised.
    const UA_Boolean two = 2;
    // Starts at 0, so the 2 expected below can only have come from the copy; a normalising copy
    // would give 1.
    UA_Boolean copied = 0;
    EXPECT_EQ(UA_Boolean_copy(&two, &copied), UA_RETVAL_OK);
    EXPECT_EQ(copied, 2);
}

}  // namespace
