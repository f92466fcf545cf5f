// Variant and DataValue: wire form, hostile input, borrowed versus owned
// content, and cleanup after every refused allocation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sweep.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

using test::HeapWatch;

// Decodes from offset 0 and leaves the final offset in *pos, which callers compare to show how far
// a failed decode got. The input bytes are destroyed on return, so whatever the tests read from v
// afterwards has to be the variant's own copy and not a pointer into the input.
UA_Int32 decode_variant(const std::string& hex, UA_Variant* v, UA_Int32* pos) {
    std::vector<UA_Byte> in = test::bytes(hex);
    UA_ByteString src = test::view(in);
    *pos = 0;
    return UA_Variant_decodeBinary(&src, pos, v);
}

// The result code is checked with EXPECT because ASSERT would need a function that returns void. A
// failed encode therefore still returns text, and the caller's comparison runs on it.
std::string encode_variant(const UA_Variant& v) {
    UA_Int32 code = 0;
    std::vector<UA_Byte> out = test::encode(&v, UA_VARIANT, &code);
    EXPECT_EQ(code, UA_RETVAL_OK);
    return test::hex(out);
}

UA_Int32 element(const UA_Variant& v, int i) {
    // data holds one pointer per element rather than the elements in a row, so data[i] is already
    // the address of element i. The caller has to know that the type is Int32 and that i is below
    // arrayLength; nothing is checked here.
    return *static_cast<UA_Int32*>(v.data[i]);
}
UA_Int32 dimension(const UA_Variant& v, int i) {
    return *v.arrayDimensions[i];
}
bool same_bytes(const UA_Variant& a, const UA_Variant& b) {
    // Compares the raw storage, so pointers count as equal by address and not by what they point
    // to. That suits its use here: showing that a refused call changed nothing in the variant
    // itself.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- Wire form ------------------------------------------------------------

// Storage for the contents a sample borrows; it outlives the sample's value.
struct Sample {
    UA_Variant variant;
    UA_DataValue data_value;
    UA_Int32 ints[2];
    UA_Byte bytes[6];
    // The pointer block handed to UA_Variant_borrowSetArray. The variant keeps this very block as
    // its data, so it has to live as long as the variant does.
    void* elements[6];
    UA_String string;
    // A variant that another value of the sample may borrow. Because the borrower does not release
    // it, the test releases it in a step of its own.
    UA_Variant inner;
};

// The value is first stored in the sample because the variant keeps the address it is given, and
// the parameter is gone on return. Each call overwrites ints[0], so a sample can borrow one such
// value at a time. A failed ASSERT leaves only this helper, not the builder that called it.
void borrow_int32(Sample& s, UA_Variant* v, UA_Int32 value) {
    s.ints[0] = value;
    ASSERT_EQ(UA_Variant_borrowSetValue(v, UA_INT32, &s.ints[0]), UA_RETVAL_OK);
}

struct WireCase {
    const char* name;
    UA_Int32 type;  // UA_VARIANT or UA_DATAVALUE
    // Runs on a sample whose variant, data value and inner variant are already initialised, so a
    // builder sets only what its row needs.
    void (*build)(Sample&);
    // Used in both directions: it is what encoding the built value must give, and then the input
    // of the decoder.
    const char* hex;
    void (*check_decoded)(const void* decoded);  // optional
};

// The first byte of a variant holds the type id in its low six bits, 0x40 for dimensions and 0x80
// for an array. So 06 is an Int32 scalar, 86 = 0x80 + 6 an Int32 array, and C3 = 0x80 + 0x40 + 3 a
// Byte array with dimensions. Counts and lengths follow as four bytes, lowest first. Rows without
// a check function rely on the decoded value encoding back to the same bytes.
const WireCase kWireCases[] = {
    {"null variant", UA_VARIANT, [](Sample&) {}, "00",
     [](const void* p) {
         const auto& v = *static_cast<const UA_Variant*>(p);
         EXPECT_EQ(v.vt, &UA_[UA_INVALIDTYPE]);
         EXPECT_EQ(v.data, nullptr);
         EXPECT_EQ(v.arrayLength, -1);
     }},
    {"owned Int32 scalar", UA_VARIANT,
     [](Sample& s) {
         const UA_Int32 seven = 7;
         // The copying setter is needed here: seven ends with this lambda, before the value is
         // encoded, so a borrowed pointer to it would dangle.
         ASSERT_EQ(UA_Variant_copySetValue(&s.variant, UA_INT32, &seven), UA_RETVAL_OK);
     },
     "06 07 00 00 00",
     [](const void* p) {
         const auto& v = *static_cast<const UA_Variant*>(p);
         EXPECT_EQ(v.vt, &UA_[UA_INT32]);
         // A scalar is held like an array of one: a length of 1 and a single entry in data. Only
         // the missing 0x80 in the mask sets it apart from a one-element array.
         EXPECT_EQ(v.arrayLength, 1);
         EXPECT_EQ(element(v, 0), 7);
     }},
    {"borrowed Int32 scalar", UA_VARIANT, [](Sample& s) { borrow_int32(s, &s.variant, 7); }, "06 07 00 00 00",
     [](const void* p) { EXPECT_EQ(static_cast<const UA_Variant*>(p)->vt, &UA_[UA_INT32]); }},
    {"Int32 array", UA_VARIANT,
     [](Sample& s) {
         s.ints[0] = 1;
         s.ints[1] = 2;
         s.elements[0] = &s.ints[0];
         s.elements[1] = &s.ints[1];
         UA_Variant_borrowSetArray(&s.variant, UA_INT32, 2, s.elements);
     },
     "86 02 00 00 00 01 00 00 00 02 00 00 00",
     [](const void* p) {
         const auto& v = *static_cast<const UA_Variant*>(p);
         ASSERT_EQ(v.arrayLength, 2);
         EXPECT_EQ(element(v, 0), 1);
         EXPECT_EQ(element(v, 1), 2);
     }},
    {"empty array writes no element", UA_VARIANT,
     [](Sample& s) {
         s.elements[0] = nullptr;  // never looked at
         UA_Variant_borrowSetArray(&s.variant, UA_INT32, 0, s.elements);
     },
     "86 00 00 00 00", [](const void* p) { EXPECT_EQ(static_cast<const UA_Variant*>(p)->arrayLength, 0); }},
    {"Byte array with dimensions 2 x 3", UA_VARIANT,
     [](Sample& s) {
         for (int i = 0; i < 6; ++i) {
             s.bytes[i] = static_cast<UA_Byte>(i + 1);
             s.elements[i] = &s.bytes[i];
         }
         UA_Variant_borrowSetArray(&s.variant, UA_BYTE, 6, s.elements);
         // This has to come after the setter, which replaces the whole mask and would drop a
         // dimensions flag set earlier.
         s.variant.encodingMask |= UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
         // Dimensions are always owned, even by a borrowing variant.
         void** dims = nullptr;
         // UA_Array_new is used so that the variant's release can free the dimensions; the members
         // of the sample itself could not be handed over for that.
         ASSERT_EQ(UA_Array_new(&dims, 2, UA_INT32), UA_RETVAL_OK);
         *static_cast<UA_Int32*>(dims[0]) = 2;
         *static_cast<UA_Int32*>(dims[1]) = 3;
         // Length and block are set by hand, as the setter deals with the elements alone. The
         // product 2 x 3 = 6 has to equal the element count, or calcSize and the encoder refuse
         // the variant.
         s.variant.arrayDimensionsLength = 2;
         s.variant.arrayDimensions = reinterpret_cast<UA_Int32**>(dims);
     },
     "C3 06 00 00 00 01 02 03 04 05 06 02 00 00 00 02 00 00 00 03 00 00 00",
     [](const void* p) {
         const auto& v = *static_cast<const UA_Variant*>(p);
         ASSERT_EQ(v.arrayDimensionsLength, 2);
         EXPECT_EQ(dimension(v, 0), 2);
         EXPECT_EQ(dimension(v, 1), 3);
         ASSERT_EQ(v.arrayLength, 6);
         EXPECT_EQ(*static_cast<UA_Byte*>(v.data[5]), 6);
     }},
    {"String scalar", UA_VARIANT,
     [](Sample& s) {
         s.string.length = 2;
         s.string.data = const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("ab"));
         UA_Variant_borrowSetValue(&s.variant, UA_STRING, &s.string);
     },
     "0C 02 00 00 00 61 62", nullptr},
    {"variant inside a variant", UA_VARIANT,
     [](Sample& s) {
         // Two levels of borrowing: the inner variant points at the sample's integer and the outer
         // one at the inner variant. On the wire 18 (24, the id of a variant) is followed directly
         // by the five bytes of the inner one.
         borrow_int32(s, &s.inner, 7);
         UA_Variant_borrowSetValue(&s.variant, UA_VARIANT, &s.inner);
     },
     "18 06 07 00 00 00",
     [](const void* p) {
         const auto& inner = *static_cast<const UA_Variant*>(static_cast<const UA_Variant*>(p)->data[0]);
         EXPECT_EQ(inner.vt, &UA_[UA_INT32]);
         EXPECT_EQ(element(inner, 0), 7);
     }},
    {"data value with only a status", UA_DATAVALUE,
     [](Sample& s) {
         // Only fields selected by the mask are written, so this takes 1 + 4 bytes. The status
         // goes out lowest byte first: 0x806E0000 becomes 00 00 6E 80.
         s.data_value.encodingMask = UA_DATAVALUE_ENCODINGMASK_STATUSCODE;
         s.data_value.status = 0x806E0000;
     },
     "02 00 00 6E 80", nullptr},
    {"data value with only picoseconds", UA_DATAVALUE,
     [](Sample& s) {
         // 0x10 selects the source picoseconds and 0x20 the server picoseconds. Each can appear
         // without its time stamp, and takes two bytes.
         s.data_value.encodingMask = 0x30;
         s.data_value.sourcePicoseconds = 5;
         s.data_value.serverPicoseconds = 6;
     },
     "30 05 00 06 00", nullptr},
    {"data value with every field, in wire order", UA_DATAVALUE,
     [](Sample& s) {
         // All six fields are selected: value, status, source time stamp, source picoseconds,
         // server time stamp, server picoseconds. That gives 1 + 5 + 4 + 8 + 2 + 8 + 2 = 30 bytes.
         // The bytes of the two time stamps all differ, so a swapped field or a wrong byte order
         // shows in the comparison.
         s.data_value.encodingMask = 0x3F;
         borrow_int32(s, &s.data_value.value, 7);
         s.data_value.status = 0x806E0000;
         s.data_value.sourceTimestamp = 0x0102030405060708;
         s.data_value.sourcePicoseconds = 5;
         s.data_value.serverTimestamp = 0x1112131415161718;
         s.data_value.serverPicoseconds = 6;
     },
     "3F 06 07 00 00 00 00 00 6E 80 08 07 06 05 04 03 02 01 05 00 18 17 16 15 14 13 12 11 06 00",
     [](const void* p) {
         const auto& dv = *static_cast<const UA_DataValue*>(p);
         EXPECT_EQ(element(dv.value, 0), 7);
         EXPECT_EQ(dv.status, 0x806E0000u);
         EXPECT_EQ(dv.sourceTimestamp, 0x0102030405060708);
         EXPECT_EQ(dv.serverTimestamp, 0x1112131415161718);
         EXPECT_EQ(dv.sourcePicoseconds, 5);
         EXPECT_EQ(dv.serverPicoseconds, 6);
     }},
    {"data value mask bits that select nothing", UA_DATAVALUE, [](Sample& s) { s.data_value.encodingMask = 0xC0; },
     "C0", nullptr},
};

// The type has to be the one the storage was filled as, since the pointer is cast on its word
// alone. Releasing a data value also releases the variant inside it, so that variant needs no call
// of its own.
void release(void* value, UA_Int32 type) {
    if (type == UA_VARIANT) {
        EXPECT_EQ(UA_Variant_deleteMembers(static_cast<UA_Variant*>(value)), UA_RETVAL_OK);
    } else {
        EXPECT_EQ(UA_DataValue_deleteMembers(static_cast<UA_DataValue*>(value)), UA_RETVAL_OK);
    }
}

TEST(VariantWire, SizeEncodingAndDecodingOfEachSample) {
    for (const WireCase& c : kWireCases) {
        SCOPED_TRACE(c.name);
        // A new watch for each row ties a leaked block to the row named by the trace. The final
        // count is taken while the vectors of this loop still hold storage and yet has to be 0, so
        // those are not what it measures.
        HeapWatch heap;
        Sample s;
        // All three values are initialised whichever one the row uses: builders may set any of
        // them, and the inner variant is released for every row.
        UA_Variant_init(&s.variant);
        UA_DataValue_init(&s.data_value);
        UA_Variant_init(&s.inner);
        c.build(s);
        void* value = c.type == UA_VARIANT ? static_cast<void*>(&s.variant) : static_cast<void*>(&s.data_value);
        std::vector<UA_Byte> expected = test::bytes(c.hex);

        // calcSize returns either a size or an error code through the same result, so comparing
        // with the exact length also catches a refusal.
        EXPECT_EQ(UA_calcSize(value, c.type), static_cast<UA_Int32>(expected.size()));
        UA_Int32 code = -1;
        EXPECT_EQ(test::hex(test::encode(value, c.type, &code)), test::hex(expected));
        EXPECT_EQ(code, UA_RETVAL_OK);

        // The union is not initialised, so every field that the check, the encoder and the release
        // read has to come from the decoder. c.type tells which member is in use.
        union {
            UA_Variant variant;
            UA_DataValue data_value;
        } decoded;
        UA_ByteString src = test::view(expected);
        UA_Int32 pos = 0;
        ASSERT_EQ(UA_decodeBinary(&src, &pos, c.type, &decoded), UA_RETVAL_OK);
        EXPECT_EQ(pos, static_cast<UA_Int32>(expected.size()));
        // Encoding the decoded value again covers the fields that no check function looks at, in
        // particular for rows that have none.
        EXPECT_EQ(test::hex(test::encode(&decoded, c.type)), test::hex(expected));
        if (c.check_decoded) c.check_decoded(&decoded);
        release(&decoded, c.type);
        // The borrower is released before the inner variant it may point at, so what it refers to
        // is still intact at that point.
        release(value, c.type);
        release(&s.inner, UA_VARIANT);  // a borrowed value that borrows in turn
        EXPECT_EQ(heap.live(), 0);
    }
}

// Two ways to name no usable type: an id without a type is an error, while id 0 decodes to a
// variant that holds nothing.
TEST(VariantWire, TypeIdZeroAndIdsThatNameNoType) {
    UA_Variant v;
    UA_Int32 pos = 0;
    EXPECT_EQ(decode_variant("1A 07 00 00 00", &v, &pos), UA_RETVAL_ERROR);
    // The mask byte has been consumed and the four bytes after it have not: without a type their
    // meaning is unknown.
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(v.vt, &UA_[UA_INVALIDTYPE]);
    EXPECT_EQ(v.data, nullptr);

    // Type id 0 with the array flag: the count is read, but nothing is made.
    HeapWatch heap;
    ASSERT_EQ(decode_variant("80 05 00 00 00", &v, &pos), UA_RETVAL_OK);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(v.encodingMask, 0x80);
    EXPECT_EQ(v.vt, &UA_[UA_INVALIDTYPE]);
    EXPECT_EQ(v.data, nullptr);
    // The count of 5 on the wire is consumed, as the position shows, but does not end up in the
    // length. A variant with no data keeps -1, the same length a null variant has, while the mask
    // stays as it was read.
    EXPECT_EQ(v.arrayLength, -1);
    EXPECT_EQ(heap.allocations(), 0);
}

TEST(VariantWire, MismatchedVariantsAreNeitherSizedNorEncoded) {
    HeapWatch heap;
    UA_Int32 seven = 7;
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_borrowSetValue(&v, UA_INT32, &seven);
    // The descriptor still names Int32, id 6, but 0x26 carries id 38 in its low six bits. The two
    // disagree, and that is what has to be refused.
    v.encodingMask = 0x26;
    // The fill pattern makes a stray write visible: a refused call must leave both the buffer and
    // the position as they were.
    UA_Byte buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    UA_ByteString dst = {8, buffer};
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_Variant_calcSize(&v), UA_RETVAL_MISMATCH);
    EXPECT_EQ(UA_Variant_encodeBinary(&v, &pos, &dst), UA_RETVAL_MISMATCH);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(buffer[0], 0xAA);

    // A data value and a variant array report the mismatch of what they hold.
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    dv.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    // A plain structure copy, so dv.value and v now share one data block. Only v is released
    // further down; releasing dv as well would free that block twice.
    dv.value = v;
    EXPECT_EQ(UA_DataValue_calcSize(&dv), UA_RETVAL_MISMATCH);
    EXPECT_EQ(UA_DataValue_encodeBinary(&dv, &pos, &dst), UA_RETVAL_MISMATCH);
    // The outer variant is consistent in itself, so the mismatch it reports can only come from the
    // element it borrows.
    void* outer_block[1] = {&v};
    UA_Variant outer;
    UA_Variant_init(&outer);
    UA_Variant_borrowSetArray(&outer, UA_VARIANT, 1, outer_block);
    EXPECT_EQ(UA_Variant_calcSize(&outer), UA_RETVAL_MISMATCH);
    EXPECT_EQ(UA_Variant_encodeBinary(&outer, &pos, &dst), UA_RETVAL_MISMATCH);
    EXPECT_EQ(pos, 0);

    // The descriptor is kept and put back before the release, so that v is released as the
    // borrower it was set up to be.
    const UA_VTable* const vt = v.vt;
    v.vt = nullptr;
    EXPECT_EQ(UA_Variant_calcSize(&v), UA_RETVAL_MISMATCH);
    EXPECT_EQ(UA_Variant_encodeBinary(&v, &pos, &dst), UA_RETVAL_MISMATCH);
    v.vt = vt;
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);

    // A generated type's id does not fit the six bits of the mask.
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    UA_Variant_borrowSetValue(&v, UA_BROWSEPATH, &path);
    // 543 is 0x21F, and its low six bits are 0x1F = 31. The mask then names id 31 while the
    // descriptor stands for 543, so the variant can be set but neither sized nor written.
    EXPECT_EQ(v.encodingMask, 543 & 0x3F);
    EXPECT_EQ(v.vt, &UA_noDelete_[UA_BROWSEPATH]);
    EXPECT_EQ(UA_Variant_calcSize(&v), UA_RETVAL_MISMATCH);
    // Borrowing a scalar still allocates a one-entry block for the pointer. The release has to
    // free it even for a variant that cannot be encoded.
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

TEST(VariantWire, ScalarWithoutDataHasNoSize) {
    UA_Variant v;
    UA_Variant_init(&v);
    v.vt = &UA_[UA_INT32];
    // Mask and descriptor agree here, so the check for a mismatch passes and the missing data
    // alone is the reason for UA_RETVAL_INVALID.
    v.encodingMask = 0x06;
    EXPECT_EQ(UA_Variant_calcSize(&v), UA_RETVAL_INVALID);
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    dv.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    dv.value = v;
    EXPECT_EQ(UA_DataValue_calcSize(&dv), UA_RETVAL_INVALID);

    // The encoders refuse it as calcSize does, whatever the room, before
    // writing anything.
    UA_Byte buffer[32];
    std::memset(buffer, 0xAA, sizeof buffer);
    UA_ByteString dst = {sizeof buffer, buffer};
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_Variant_encodeBinary(&v, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_DataValue_encodeBinary(&dv, &pos, &dst), UA_RETVAL_INVALID);
    // For the data value this also means that its own mask byte was not written: the contained
    // variant is examined before the first byte goes out.
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(buffer[0], 0xAA);
}

// ---- Decoding hostile input -------------------------------------------------

struct BadVariant {
    const char* name;
    const char* hex;
    UA_Int32 code;
    // Where the decoder stops: after the last item it accepted and before the one it refused.
    UA_Int32 pos;
};

// The positions follow from the sizes. In "second element cut short" the mask and count take 5
// bytes, the first string 4 + 1 and the second length 4, so decoding stops at 14 with one of two
// bytes left. In "second dimension cut short" 7 bytes remain after the count at 13, while two
// dimensions need 8; the count itself is refused, so the position stays at 13 although the first
// dimension is complete.
const BadVariant kBadVariants[] = {
    {"no byte", "", UA_RETVAL_INVALID, 0},
    {"count cut short", "86 02 00", UA_RETVAL_INVALID, 1},
    {"second element cut short", "8C 02 00 00 00 01 00 00 00 61 02 00 00 00 62", UA_RETVAL_INVALID, 14},
    {"string longer than the input", "8C 01 00 00 00 05 00 00 00 61", UA_RETVAL_INVALID, 9},
    {"count one above the bytes left", "83 04 00 00 00 01 02 03", UA_RETVAL_INVALID, 5},
    {"dimension count cut short", "46 07 00 00 00 02 00", UA_RETVAL_INVALID, 5},
    {"dimension count above the bytes left", "46 07 00 00 00 FF FF FF 7F 00", UA_RETVAL_INVALID, 9},
    // Each dimension takes four bytes.
    {"dimension count one above the bytes left", "C6 01 00 00 00 07 00 00 00 02 00 00 00 01 00 00 00",
     UA_RETVAL_INVALID, 13},
    {"second dimension cut short", "C6 01 00 00 00 07 00 00 00 02 00 00 00 01 00 00 00 01 00 00", UA_RETVAL_INVALID,
     13},
};

TEST(VariantDecode, CutAndOversizedInputLeavesNothingBehind) {
    for (const BadVariant& c : kBadVariants) {
        SCOPED_TRACE(c.name);
        HeapWatch heap;
        // Left uninitialised on purpose: even when the input is empty, the decoder has to leave a
        // variant whose pointers can be read and released.
        UA_Variant v;
        UA_Int32 pos = 0;
        EXPECT_EQ(decode_variant(c.hex, &v, &pos), c.code);
        EXPECT_EQ(pos, c.pos);
        // Also when the dimensions fail after the value: it is released too.
        EXPECT_EQ(v.arrayDimensions, nullptr);
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(heap.live(), 0);
        // The failed decode has already freed everything, so this release finds nothing to do and
        // must still succeed. Callers may thus release after a failure without freeing twice.
        EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(VariantDecode, CountsAreBoundedByTheInputBeforeAllocating) {
    UA_Variant v;
    UA_Int32 pos = 0;
    {
        HeapWatch heap;
        // The count is 2^31 - 1 with four bytes left, room for a single Int32. Allocating before
        // comparing the two would request a block for some two billion pointers on the word of
        // nine bytes of input.
        EXPECT_EQ(decode_variant("86 FF FF FF 7F 01 00 00 00", &v, &pos), UA_RETVAL_INVALID);
        EXPECT_EQ(heap.allocations(), 0);
        EXPECT_EQ(heap.bytes_requested(), 0u);
        EXPECT_EQ(v.data, nullptr);
    }
    {
        // The scalar takes two small blocks; the dimensions take none.
        HeapWatch heap;
        EXPECT_EQ(decode_variant("46 07 00 00 00 FF FF FF 7F 01 00 00 00", &v, &pos), UA_RETVAL_INVALID);
        // The limit leaves room for the two blocks of the scalar, a pointer and an Int32, and is
        // far below what dimensions for the claimed count would need.
        EXPECT_LE(heap.bytes_requested(), 64u);
        EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
    // A count equal to the bytes left is accepted; negative counts are empty.
    ASSERT_EQ(decode_variant("83 03 00 00 00 01 02 03", &v, &pos), UA_RETVAL_OK);
    EXPECT_EQ(v.arrayLength, 3);
    EXPECT_EQ(*static_cast<UA_Byte*>(v.data[2]), 3);
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
    ASSERT_EQ(decode_variant("86 FF FF FF FF", &v, &pos), UA_RETVAL_OK);
    EXPECT_EQ(v.arrayLength, -1);
    // A length of -1 is kept apart from 0: it is written back as FF FF FF FF and not turned into
    // an empty array.
    EXPECT_EQ(encode_variant(v), "86 FF FF FF FF");
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
}

// A count is bounded by the smallest encoding of the element type: as many
// elements as the bytes left can hold at that size decode, one more is
// refused before anything is allocated.
TEST(VariantDecode, CountsAreBoundedByTheSmallestEncodingOfTheirType) {
    // Each mask is 0x80 for an array plus the type id, so 0x8C is an array of String, id 12. The
    // sizes come from the fixed parts: a String has at least its four length bytes, and a
    // QualifiedName has two bytes more for its namespace index.
    const struct {
        const char* name;
        UA_Byte mask;
        std::size_t smallest;  // all zero bytes: 0, the zero Guid, the empty string, 0:""
    } types[] = {
        {"Int64", 0x88, 8},
        {"Guid", 0x8E, 16},
        {"String", 0x8C, 4},
        {"QualifiedName", 0x94, 6},
    };
    // Small enough that kFits + 1 = 101 still fits in the lowest byte of the count. The input
    // below sets the other three count bytes to 0 and would state a wrong count for values above
    // 255.
    constexpr UA_Int32 kFits = 100;
    for (const auto& t : types) {
        for (UA_Int32 count : {kFits, kFits + 1}) {
            SCOPED_TRACE(std::string(t.name) + " x " + std::to_string(count));
            std::vector<UA_Byte> in = {t.mask, static_cast<UA_Byte>(count), 0, 0, 0};
            // The room is sized for kFits elements in both rounds. For Int64 that is 5 + 100 x 8 =
            // 805 bytes, which holds a count of 100 exactly and falls one element short for 101.
            in.resize(in.size() + kFits * t.smallest, 0);
            UA_ByteString src = test::view(in);
            HeapWatch heap;
            UA_Variant v;
            UA_Int32 pos = 0;
            if (count == kFits) {
                ASSERT_EQ(UA_Variant_decodeBinary(&src, &pos, &v), UA_RETVAL_OK);
                EXPECT_EQ(pos, src.length);
                EXPECT_EQ(v.arrayLength, count);
                EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
            } else {
                EXPECT_EQ(UA_Variant_decodeBinary(&src, &pos, &v), UA_RETVAL_INVALID);
                // Mask and count were read, 1 + 4 bytes, and the refusal came before any element.
                EXPECT_EQ(pos, 5);
                EXPECT_EQ(heap.allocations(), 0);
            }
        }
    }
}

// ---- Dimensions --------------------------------------------------------------

std::string le32(UA_Int32 value) {
    // Unsigned, so that shifting and masking also give the right bytes for negative values: -1
    // becomes FF FF FF FF. The text is four groups of three characters and a terminator, 13 in
    // all, and ends in a space so that pieces can simply be joined.
    const auto bits = static_cast<UA_UInt32>(value);
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X ", bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF,
                  bits >> 24);
    return text;
}

// Chosen apart from -1, which the cases below need as the length of a null array.
constexpr UA_Int32 kScalar = -2;

// A UInt32 array of `length` elements 1, 2, ... (or a scalar 1) with the
// dimensions flag, `count` on the wire as the dimension count.
struct DimensionsCase {
    const char* name;
    UA_Int32 length;
    UA_Int32 count;
    std::vector<UA_Int32> dimensions;
    // States whether all three of decoder, calcSize and encoder are to accept the case; the test
    // does not expect them to differ.
    bool valid;
};

std::string dimensions_wire(const DimensionsCase& c) {
    // 47 is 0x40 + 7, a UInt32 scalar with dimensions, and C7 adds 0x80 for the array. A scalar
    // carries no count, so only the array form writes its length. With a length of -1 the loop
    // below writes no elements, and the dimension count follows at once.
    std::string hex = c.length == kScalar ? "47 " : "C7 " + le32(c.length);
    const UA_Int32 elements = c.length == kScalar ? 1 : c.length;
    for (UA_Int32 i = 0; i < elements; ++i) hex += le32(i + 1);
    hex += le32(c.count);
    for (UA_Int32 d : c.dimensions) hex += le32(d);
    return hex;
}

void build_with_dimensions(const DimensionsCase& c, UA_Variant* v) {
    UA_Variant_init(v);
    // Six values are enough for the longest array among the cases; a longer case needs more here,
    // or the copy would read past the end.
    const UA_UInt32 values[6] = {1, 2, 3, 4, 5, 6};
    if (c.length == kScalar) {
        ASSERT_EQ(UA_Variant_copySetValue(v, UA_UINT32, values), UA_RETVAL_OK);
    } else {
        ASSERT_EQ(UA_Variant_copySetArray(v, UA_UINT32, c.length, sizeof(UA_UInt32), values), UA_RETVAL_OK);
    }
    // Added after the setters, which replace the mask. Nothing here checks the dimensions against
    // the elements, which is how the refused combinations can be built at all.
    v->encodingMask |= UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
    void** block = nullptr;
    ASSERT_EQ(UA_Array_new(&block, c.count, UA_INT32), UA_RETVAL_OK);
    // Runs over the listed dimensions and not up to the count. For counts of 0 and -1 the list is
    // empty, so the block is not dereferenced.
    for (std::size_t i = 0; i < c.dimensions.size(); ++i) *static_cast<UA_Int32*>(block[i]) = c.dimensions[i];
    v->arrayDimensionsLength = c.count;
    // The variant owns the block from here on, and its release frees it along with the elements.
    v->arrayDimensions = reinterpret_cast<UA_Int32**>(block);
}

// Dimensions describe the array they come with: a count above 0 on a
// scalar, a negative dimension or a product other than the element count
// is refused by the decoder, calcSize and the encoder alike.
TEST(VariantDimensions, MustDescribeTheArray) {
    // Several cases defeat a check of the product alone. -1 x -2 = 2 matches two elements, and -1
    // x 0 = 0 matches none. 65536 x 65536 = 2^32 wraps to 0 in 32 bits, and the fourfold product
    // 2^64 wraps to 0 in 64 bits, so both would seem to match an empty array. Dimension 1 on a
    // scalar agrees with its one element and is still refused, because a scalar has no dimensions.
    const DimensionsCase cases[] = {
        {"2 x 3 for 6 elements", 6, 2, {2, 3}, true},
        {"3 for 3 elements", 3, 1, {3}, true},
        {"3 x 2 for 3 elements", 3, 2, {3, 2}, false},
        {"negative dimensions whose product agrees", 2, 2, {-1, -2}, false},
        {"a negative dimension beside a zero", 0, 2, {-1, 0}, false},
        {"a zero dimension for no elements", 0, 2, {0, 7}, true},
        {"a product of 2^32 for no elements", 0, 2, {65536, 65536}, false},
        {"a product of 2^64 for no elements", 0, 4, {65536, 65536, 65536, 65536}, false},
        {"dimensions on a scalar", kScalar, 1, {1}, false},
        {"dimensions on a null array", -1, 1, {0}, false},
        {"dimension count 0 on a scalar", kScalar, 0, {}, true},
        {"dimension count -1 on a scalar", kScalar, -1, {}, true},
        {"dimension count -1 on an array", 2, -1, {}, true},
    };
    for (const DimensionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<UA_Byte> wire = test::bytes(dimensions_wire(c));
        const auto size = static_cast<UA_Int32>(wire.size());
        HeapWatch heap;
        UA_Variant decoded;
        UA_Int32 pos = 0;
        const UA_Int32 rc = decode_variant(test::hex(wire), &decoded, &pos);
        // Refused cases also consume the whole input: the dimensions are complete on the wire and
        // are judged only after they have been read.
        EXPECT_EQ(pos, size);
        if (c.valid) {
            ASSERT_EQ(rc, UA_RETVAL_OK);
            EXPECT_EQ(encode_variant(decoded), test::hex(wire));
            EXPECT_EQ(UA_Variant_deleteMembers(&decoded), UA_RETVAL_OK);
        } else {
            EXPECT_EQ(rc, UA_RETVAL_INVALID);
            EXPECT_EQ(decoded.data, nullptr);
            EXPECT_EQ(decoded.arrayDimensions, nullptr);
        }
        EXPECT_EQ(heap.live(), 0);

        UA_Variant built;
        // The same case once more, built in memory and not decoded, because refused dimensions
        // never come out of the decoder and calcSize and the encoder would otherwise not meet
        // them.
        build_with_dimensions(c, &built);
        if (c.valid) {
            EXPECT_EQ(UA_Variant_calcSize(&built), size);
            EXPECT_EQ(encode_variant(built), test::hex(wire));
        } else {
            EXPECT_EQ(UA_Variant_calcSize(&built), UA_RETVAL_INVALID);
            // The buffer has exactly the length of the wire form, so a refusal cannot be put down
            // to a lack of room.
            std::vector<UA_Byte> out(wire.size(), 0xAA);
            UA_ByteString dst = test::view(out);
            pos = 0;
            EXPECT_EQ(UA_Variant_encodeBinary(&built, &pos, &dst), UA_RETVAL_INVALID);
            EXPECT_EQ(pos, 0);
            EXPECT_EQ(out, std::vector<UA_Byte>(wire.size(), 0xAA));
        }
        EXPECT_EQ(UA_Variant_deleteMembers(&built), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
}

// Levels of variants, each an array of one variant, around an Int32 7.
std::string nested_variants(int levels) {
    std::string hex;
    // Starts at 1 because the innermost Int32 variant counts as a level. Three levels give two
    // prefixes and then the integer. 98 is 0x80 + 24, an array of variants, followed by a count of
    // 1.
    for (int i = 1; i < levels; ++i) hex += "98 01 00 00 00 ";
    return hex + "06 07 00 00 00";
}
// Levels of variants, each a scalar data value that holds the next variant.
std::string nested_through_data_values(int levels) {
    std::string hex;
    // 17 is 23, a scalar data value, and 01 is that data value's mask, which selects only its
    // variant. Each step adds a data value as well as a variant, but the limit is reached by the
    // number of variants alone: 100 of them still decode.
    for (int i = 1; i < levels; ++i) hex += "17 01 ";
    return hex + "06 07 00 00 00";
}

TEST(VariantDecode, NestingDepthIsLimited) {
    // The rows with 101 are one above UA_MAX_NESTING_DEPTH and the row names say 100, so literals
    // and names have to move along if that constant changes.
    const struct {
        const char* name;
        std::string hex;
        UA_Int32 code;
    } cases[] = {
        {"101 variants", nested_variants(101), UA_RETVAL_INVALID},
        {"150 variants", nested_variants(150), UA_RETVAL_INVALID},
        {"101 variants through data values", nested_through_data_values(101), UA_RETVAL_INVALID},
        {"100 variants", nested_variants(UA_MAX_NESTING_DEPTH), UA_RETVAL_OK},
        {"100 variants through data values", nested_through_data_values(UA_MAX_NESTING_DEPTH), UA_RETVAL_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapWatch heap;
        UA_Variant v;
        UA_Int32 pos = 0;
        ASSERT_EQ(decode_variant(c.hex, &v, &pos), c.code);
        if (c.code == UA_RETVAL_OK) {
            // Converting to bytes and back brings the joined text into the same spacing that the
            // encoder's text has.
            EXPECT_EQ(encode_variant(v), test::hex(test::bytes(c.hex)));
            EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
        } else {
            // The failure is found at the innermost levels, after the outer ones have been made,
            // so those have to be released on the way back out.
            EXPECT_EQ(v.data, nullptr);
        }
        EXPECT_EQ(heap.live(), 0);
    }
}

// Variants nested in memory as a caller builds them: each level a scalar
// variant that owns the next, around an Int32 7.
void build_nested(UA_Variant* head, int levels) {
    UA_Variant_init(head);
    // v moves on to the newest level while head stays at the outermost. A loop and not recursion,
    // so that the same helper can build depths at which a recursive one would run out of stack.
    UA_Variant* v = head;
    for (int i = 1; i < levels; ++i) {
        void** block = nullptr;
        ASSERT_EQ(UA_Array_new(&block, 1, UA_VARIANT), UA_RETVAL_OK);
        // Descriptor, mask, length and data have to agree, or the variant would be refused as a
        // mismatch and not for its depth. The mask is the id alone, 0x18, without the array flag,
        // so each level adds a single byte on the wire.
        v->vt = &UA_[UA_VARIANT];
        v->encodingMask = static_cast<UA_Byte>(UA_[UA_VARIANT].ns0Id);
        v->arrayLength = 1;
        v->data = block;
        v = static_cast<UA_Variant*>(block[0]);
    }
    const UA_Int32 seven = 7;
    ASSERT_EQ(UA_Variant_copySetValue(v, UA_INT32, &seven), UA_RETVAL_OK);
}

// As deep as the decoder accepts, a variant sizes, encodes, decodes back and
// copies; one level deeper, size, encode and copy refuse it, writing and
// keeping nothing.
TEST(VariantNesting, SizeEncodeAndCopyRefuseWhatTheDecoderRefuses) {
    for (int levels : {UA_MAX_NESTING_DEPTH, UA_MAX_NESTING_DEPTH + 1}) {
        SCOPED_TRACE(levels);
        HeapWatch heap;
        UA_Variant v, copy;
        build_nested(&v, levels);
        UA_Variant_init(&copy);
        // Taken after building, so that a refused copy can be shown to have kept no block beyond
        // those of the source.
        const long blocks = heap.live();
        if (levels == UA_MAX_NESTING_DEPTH) {
            std::string hex;
            for (int i = 1; i < levels; ++i) hex += "18 ";
            hex = test::hex(test::bytes(hex + "06 07 00 00 00"));
            // Each outer level takes one mask byte and the innermost variant five. For 100 levels
            // that is 99 + 5 = 104.
            EXPECT_EQ(UA_Variant_calcSize(&v), levels - 1 + 5);
            EXPECT_EQ(encode_variant(v), hex);
            UA_Variant decoded;
            UA_Int32 pos = 0;
            EXPECT_EQ(decode_variant(hex, &decoded, &pos), UA_RETVAL_OK);
            EXPECT_EQ(UA_Variant_deleteMembers(&decoded), UA_RETVAL_OK);
            ASSERT_EQ(UA_Variant_copy(&v, &copy), UA_RETVAL_OK);
            EXPECT_EQ(encode_variant(copy), hex);
        } else {
            EXPECT_EQ(UA_Variant_calcSize(&v), UA_RETVAL_INVALID);
            // 101 levels would need 105 bytes, so 256 are ample and the refusal is due to the
            // depth alone.
            std::vector<UA_Byte> out(256, 0xAA);
            UA_ByteString dst = test::view(out);
            UA_Int32 pos = 0;
            EXPECT_EQ(UA_Variant_encodeBinary(&v, &pos, &dst), UA_RETVAL_INVALID);
            EXPECT_EQ(pos, 0);
            EXPECT_EQ(out, std::vector<UA_Byte>(256, 0xAA));
            EXPECT_EQ(UA_Variant_copy(&v, &copy), UA_RETVAL_INVALID);
            EXPECT_EQ(heap.live(), blocks);
        }
        EXPECT_EQ(UA_Variant_deleteMembers(&copy), UA_RETVAL_OK);
        EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
        EXPECT_EQ(heap.live(), 0);
    }
}

// Far deeper than the stack allows recursion for: refused by size, encode
// and copy, and released, without exhausting the stack.
TEST(VariantNesting, TwoHundredThousandLevelsAreRefusedAndReleased) {
    constexpr int kLevels = 200000;
    HeapWatch heap;
    UA_Variant v, copy;
    build_nested(&v, kLevels);
    UA_Variant_init(&copy);
    EXPECT_EQ(UA_Variant_calcSize(&v), UA_RETVAL_INVALID);
    std::vector<UA_Byte> out(16);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_Variant_encodeBinary(&v, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Variant_copy(&v, &copy), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Variant_deleteMembers(&copy), UA_RETVAL_OK);
    // Release has to work far beyond the depth at which the other operations refuse, or a value
    // built by a caller could not be freed again.
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(heap.live(), 0);
}

// Picoseconds count in units of 10 ps up to 9999; whatever UInt16 comes is
// kept and written back.
TEST(DataValueDecode, PicosecondsAreKeptAsRead) {
    // The two bytes are read lowest first: E8 03 is 0x03E8 = 1000. A field the mask does not
    // select is expected to be 0, and since dv is not initialised by the test, that 0 has to come
    // from the decoder.
    const struct {
        const char* hex;
        UA_UInt16 source;
        UA_UInt16 server;
    } cases[] = {
        {"10 E8 03", 1000, 0},  {"10 E9 03", 1001, 0}, {"10 0F 27", 9999, 0},        {"10 10 27", 10000, 0},
        {"10 FB FF", 65531, 0}, {"20 0F 27", 0, 9999}, {"30 05 00 FF 7F", 5, 32767}, {"30 FF FF 00 80", 65535, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::vector<UA_Byte> in = test::bytes(c.hex);
        UA_ByteString src = test::view(in);
        UA_Int32 pos = 0;
        UA_DataValue dv;
        ASSERT_EQ(UA_DataValue_decodeBinary(&src, &pos, &dv), UA_RETVAL_OK);
        EXPECT_EQ(pos, src.length);
        EXPECT_EQ(dv.sourcePicoseconds, c.source);
        EXPECT_EQ(dv.serverPicoseconds, c.server);
        EXPECT_EQ(test::hex(test::encode(&dv, UA_DATAVALUE)), test::hex(in));
    }
}

TEST(DataValueDecode, FieldCutShortReleasesTheValue) {
    // In the second row the mask and the complete variant take 1 + 13 bytes, and two bytes remain
    // for a four-byte status. In the third the count of 2 needs 8 bytes and only 4 are left, so it
    // is refused at 1 + 5. In the last 0D selects value, source and server time stamp; the first
    // two end at 1 + 5 + 8 = 14, leaving one byte for the third.
    const struct {
        const char* hex;
        UA_Int32 pos;
    } cases[] = {
        {"", 0},
        {"03 86 02 00 00 00 01 00 00 00 02 00 00 00 00 00", 14},  // status cut after the variant
        {"01 86 02 00 00 00 01 00 00 00", 6},                     // variant cut
        {"0D 06 07 00 00 00 01 02 03 04 05 06 07 08 09", 14},     // server time stamp cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        HeapWatch heap;
        std::vector<UA_Byte> in = test::bytes(c.hex);
        UA_ByteString src = test::view(in);
        UA_Int32 pos = 0;
        UA_DataValue dv;
        EXPECT_EQ(UA_DataValue_decodeBinary(&src, &pos, &dv), UA_RETVAL_INVALID);
        EXPECT_EQ(pos, c.pos);
        // In the rows with a complete variant the value had already been decoded. It is released
        // by the failing call itself, so the caller has nothing to free.
        EXPECT_EQ(dv.value.data, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }
}

// ---- Setting values, ownership, copy and release -----------------------------

TEST(VariantSet, InvalidTypeIndexLeavesTheVariantUnchanged) {
    UA_Int32 seven = 7;
    void* block[1] = {&seven};
    // The four setters are wrapped to take the same two arguments, so that one loop can hold them
    // all to the same answer. They capture seven and block by reference; both outlive the loop.
    const std::function<UA_Int32(UA_Variant*, UA_Int32)> setters[] = {
        [&](UA_Variant* v, UA_Int32 t) { return UA_Variant_borrowSetValue(v, t, &seven); },
        [&](UA_Variant* v, UA_Int32 t) { return UA_Variant_borrowSetArray(v, t, 1, block); },
        [&](UA_Variant* v, UA_Int32 t) { return UA_Variant_copySetValue(v, t, &seven); },
        [&](UA_Variant* v, UA_Int32 t) { return UA_Variant_copySetArray(v, t, 1, sizeof seven, &seven); },
    };
    HeapWatch heap;
    for (const auto& set : setters) {
        // One value above the valid indexes and one below them. The expected answer is
        // UA_INVALIDTYPE and not one of the UA_RETVAL codes.
        for (UA_Int32 type : {272, -1}) {
            UA_Variant v;
            UA_Variant_init(&v);
            const UA_Variant before = v;
            EXPECT_EQ(set(&v, type), UA_INVALIDTYPE);
            EXPECT_TRUE(same_bytes(v, before));
        }
    }
    EXPECT_EQ(heap.allocations(), 0);
}

TEST(VariantSet, BorrowedContentIsLeftToTheCaller) {
    UA_String strings[2] = {{2, const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("ab"))},
                            {1, const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("c"))}};
    void* block[2] = {&strings[0], &strings[1]};
    UA_Variant borrowed;
    UA_Variant_init(&borrowed);
    // Set beforehand to show that the setter replaces the mask and does not add to it: what
    // remains is 0x80 + 12, an array of String without the dimensions flag.
    borrowed.encodingMask = UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
    ASSERT_EQ(UA_Variant_borrowSetArray(&borrowed, UA_STRING, 2, block), UA_RETVAL_OK);
    EXPECT_EQ(borrowed.encodingMask, 0x8C);
    // Ownership is recorded in the descriptor: entries of UA_noDelete_ mark borrowed content and
    // those of UA_ owned content. The copy made below therefore has to change the table and not
    // just duplicate the field.
    EXPECT_EQ(borrowed.vt, &UA_noDelete_[UA_STRING]);
    // For an array the variant takes over the caller's pointer block as it is, whereas a borrowed
    // scalar gets a one-entry block of its own.
    EXPECT_EQ(borrowed.data, block);

    HeapWatch heap;
    UA_Variant copy;
    UA_Variant_init(&copy);
    ASSERT_EQ(UA_Variant_copy(&borrowed, &copy), UA_RETVAL_OK);
    EXPECT_EQ(copy.vt, &UA_[UA_STRING]);
    EXPECT_EQ(encode_variant(copy), "8C 02 00 00 00 02 00 00 00 61 62 01 00 00 00 63");
    // Checked at two depths: the string structure is a new one, and so are the characters it
    // points to. Sharing either would leave the copy dependent on the borrowed strings.
    EXPECT_NE(copy.data[0], block[0]);
    EXPECT_NE(static_cast<UA_String*>(copy.data[0])->data, strings[0].data);

    // Releasing the borrower frees nothing (the sanitizer would object to
    // freeing stack memory); releasing the copy frees all it made.
    EXPECT_EQ(UA_Variant_deleteMembers(&borrowed), UA_RETVAL_OK);
    EXPECT_EQ(borrowed.data, nullptr);
    EXPECT_EQ(block[1], &strings[1]);
    EXPECT_EQ(strings[1].length, 1);
    EXPECT_EQ(UA_Variant_deleteMembers(&copy), UA_RETVAL_OK);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(heap.live(), 0);
}

TEST(VariantSet, CopySetArrayOwnsSeparateElements) {
    // The middle entry is a null string with length -1. It has to come through the copy as such
    // and be written as FF FF FF FF, not as an empty string.
    UA_String strings[3] = {{2, const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("ab"))},
                            {-1, nullptr},
                            {3, const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("def"))}};
    HeapWatch heap;
    UA_Variant v;
    UA_Variant_init(&v);
    v.encodingMask = UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS;
    const UA_Variant before = v;
    // The element size has to match that of the named type. One byte too many and a smaller size
    // are both refused before anything is allocated or changed.
    EXPECT_EQ(UA_Variant_copySetArray(&v, UA_STRING, 3, sizeof(UA_String) + 1, strings), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Variant_copySetArray(&v, UA_STRING, 3, sizeof(UA_Int32), strings), UA_RETVAL_INVALID);
    EXPECT_TRUE(same_bytes(v, before));
    EXPECT_EQ(heap.allocations(), 0);

    ASSERT_EQ(UA_Variant_copySetArray(&v, UA_STRING, 3, sizeof(UA_String), strings), UA_RETVAL_OK);
    EXPECT_EQ(v.encodingMask, 0x8C);
    EXPECT_EQ(v.vt, &UA_[UA_STRING]);
    EXPECT_EQ(v.arrayLength, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NE(v.data[i], &strings[i]);
    EXPECT_NE(static_cast<UA_String*>(v.data[2])->data, strings[2].data);
    EXPECT_EQ(encode_variant(v), "8C 03 00 00 00 02 00 00 00 61 62 FF FF FF FF 03 00 00 00 64 65 66");
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

TEST(VariantSet, CopySetValueAndCopiesOfScalars) {
    HeapWatch heap;
    const UA_Int32 seven = 7;
    UA_Variant owned;
    UA_Variant_init(&owned);
    ASSERT_EQ(UA_Variant_copySetValue(&owned, UA_INT32, &seven), UA_RETVAL_OK);
    EXPECT_EQ(owned.encodingMask, 0x06);
    EXPECT_EQ(owned.vt, &UA_[UA_INT32]);
    EXPECT_EQ(owned.arrayLength, 1);
    EXPECT_NE(owned.data[0], &seven);

    // A borrowed scalar points at the caller's value, like the owned one at
    // its copy; its copy owns one element of its own.
    UA_Int32 eight = 8;
    UA_Variant borrowed;
    UA_Variant_init(&borrowed);
    ASSERT_EQ(UA_Variant_borrowSetValue(&borrowed, UA_INT32, &eight), UA_RETVAL_OK);
    EXPECT_EQ(borrowed.vt, &UA_noDelete_[UA_INT32]);
    EXPECT_EQ(borrowed.encodingMask, 0x06);
    EXPECT_EQ(borrowed.arrayLength, 1);
    EXPECT_EQ(borrowed.data[0], &eight);
    // The owned variant encodes as "06 07 00 00 00". Replacing the two characters at index 3 turns
    // 07 into 08, so the comparison says that borrowed and owned scalars look the same on the
    // wire.
    EXPECT_EQ(encode_variant(borrowed), encode_variant(owned).replace(3, 2, "08"));
    UA_Variant copy;
    UA_Variant_init(&copy);
    ASSERT_EQ(UA_Variant_copy(&borrowed, &copy), UA_RETVAL_OK);
    EXPECT_EQ(copy.vt, &UA_[UA_INT32]);
    EXPECT_EQ(copy.arrayLength, 1);
    EXPECT_NE(copy.data[0], &eight);
    EXPECT_EQ(element(copy, 0), 8);
    // Releasing the borrower frees its one-entry block, not the value.
    EXPECT_EQ(UA_Variant_deleteMembers(&borrowed), UA_RETVAL_OK);
    EXPECT_EQ(borrowed.data, nullptr);
    EXPECT_EQ(eight, 8);
    // Without a value there is nothing to borrow: refused, variant unchanged.
    const UA_Variant before = borrowed;
    EXPECT_EQ(UA_Variant_borrowSetValue(&borrowed, UA_INT32, nullptr), UA_RETVAL_INVALID);
    EXPECT_TRUE(same_bytes(borrowed, before));

    UA_Variant empty, empty_copy;
    UA_Variant_init(&empty);
    UA_Variant_init(&empty_copy);
    EXPECT_EQ(UA_Variant_copy(&empty, &empty_copy), UA_RETVAL_OK);
    EXPECT_EQ(empty_copy.vt, &UA_[UA_INVALIDTYPE]);
    EXPECT_EQ(empty_copy.data, nullptr);

    // A mask that names no type: refused, target untouched.
    UA_Variant unknown = empty;
    unknown.encodingMask = 0x1A;
    const UA_Variant target_before = empty_copy;
    // An unknown id is answered with UA_RETVAL_ERROR, as in the decoder, while a known id that
    // disagrees with the descriptor gives UA_RETVAL_MISMATCH.
    EXPECT_EQ(UA_Variant_copy(&unknown, &empty_copy), UA_RETVAL_ERROR);
    EXPECT_TRUE(same_bytes(empty_copy, target_before));

    EXPECT_EQ(UA_Variant_deleteMembers(&owned), UA_RETVAL_OK);
    EXPECT_EQ(UA_Variant_deleteMembers(&copy), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

// The elements are copied as the type the descriptor names. A mask naming
// another type would have them read as that type (a String over an Int32
// reads past it), so such a variant is refused as calcSize and the encoder
// refuse it, and nothing of the target is written.
TEST(VariantCopy, MismatchedVariantsAreRefusedWithTheTargetUntouched) {
    UA_Int32 numbers[2] = {7, 8};
    void* block[2] = {&numbers[0], &numbers[1]};
    // Three disagreements: another type as a scalar, another type as an array, and a fitting mask
    // without a descriptor. The mask is changed after the setter, which would otherwise overwrite
    // it. borrowSetArray uses the caller's block and allocates none, so these variants need no
    // release.
    const std::function<void(UA_Variant*)> mismatched[] = {
        [&](UA_Variant* v) {
            UA_Variant_borrowSetArray(v, UA_INT32, 1, block);
            v->encodingMask = 0x0C;  // a String scalar
        },
        [&](UA_Variant* v) {
            UA_Variant_borrowSetArray(v, UA_INT32, 2, block);
            v->encodingMask = 0x8C;
        },
        [&](UA_Variant* v) {
            UA_Variant_borrowSetArray(v, UA_INT32, 1, block);
            v->encodingMask = 0x06;
            v->vt = nullptr;
        },
    };
    for (const auto& make : mismatched) {
        UA_DataValue src;
        UA_DataValue_init(&src);
        src.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_STATUSCODE;
        src.status = 0x806E0000;
        make(&src.value);
        HeapWatch heap;
        UA_DataValue dst;
        // The target gets a recognisable pattern instead of an initialised value, so that even
        // resetting its fields to their defaults would be seen as a write.
        std::memset(static_cast<void*>(&dst), 0x5C, sizeof dst);
        const UA_DataValue before = dst;
        EXPECT_EQ(UA_Variant_copy(&src.value, &dst.value), UA_RETVAL_MISMATCH);
        // The status is valid and selected, yet it must not reach the target either: the variant
        // has to be checked before any field is copied.
        EXPECT_EQ(UA_DataValue_copy(&src, &dst), UA_RETVAL_MISMATCH);
        EXPECT_EQ(std::memcmp(&dst, &before, sizeof dst), 0);
        EXPECT_EQ(heap.allocations(), 0);
    }
}

TEST(VariantRelease, DimensionsGoAndElementCodesReachTheResult) {
    HeapWatch heap;
    UA_Variant v;
    UA_Int32 pos = 0;
    ASSERT_EQ(decode_variant("C3 06 00 00 00 01 02 03 04 05 06 02 00 00 00 02 00 00 00 03 00 00 00", &v, &pos),
              UA_RETVAL_OK);
    EXPECT_EQ(dimension(v, 1), 3);
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_OK);
    EXPECT_EQ(v.arrayDimensions, nullptr);
    EXPECT_EQ(v.arrayDimensionsLength, 2);  // counts and masks stay
    EXPECT_EQ(heap.live(), 0);

    // An owned element released through the invalid type fails, and the
    // release says so; the block still goes, the element is the test's.
    const UA_Int32 seven = 7;
    ASSERT_EQ(UA_Variant_copySetValue(&v, UA_INT32, &seven), UA_RETVAL_OK);
    // The address is saved first, because the release frees the pointer block and with it the last
    // reference to the element.
    void* stranded = v.data[0];
    v.vt = &UA_[UA_INVALIDTYPE];
    EXPECT_EQ(UA_Variant_deleteMembers(&v), UA_RETVAL_INVALID);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(heap.live(), 1);
    // The element is freed through the descriptor of its real type, which brings the count back to
    // 0.
    UA_[UA_INT32].delete_(stranded);
    EXPECT_EQ(heap.live(), 0);
}

TEST(VariantLifecycle, NewInitDeleteAndDataValueCopy) {
    {
        // The watch refuses the first allocation. It has a scope of its own so that it ends before
        // the second watch begins and its refusals do not reach the rest of the test.
        HeapWatch heap(1);
        UA_Variant unused_variant;
        UA_DataValue unused_data_value;
        // The pointers start out valid, so that the null expected after a failed call has to be
        // written by that call.
        UA_Variant* v = &unused_variant;
        UA_DataValue* dv = &unused_data_value;
        EXPECT_EQ(UA_Variant_new(&v), UA_RETVAL_NOMEM);
        EXPECT_EQ(v, nullptr);
        // The refused attempt above counted as number 1, so the next allocation to refuse is
        // number 2.
        heap.fail_at(2);
        EXPECT_EQ(UA_DataValue_new(&dv), UA_RETVAL_NOMEM);
        EXPECT_EQ(dv, nullptr);
        EXPECT_EQ(UA_Variant_new(nullptr), UA_RETVAL_INVALID);
        EXPECT_EQ(UA_Variant_init(nullptr), UA_RETVAL_ERROR);
        EXPECT_EQ(UA_DataValue_init(nullptr), UA_RETVAL_ERROR);
    }
    HeapWatch heap;
    UA_DataValue* src = nullptr;
    ASSERT_EQ(UA_DataValue_new(&src), UA_RETVAL_OK);
    EXPECT_EQ(src->value.vt, &UA_[UA_INVALIDTYPE]);
    EXPECT_EQ(src->value.arrayLength, -1);
    EXPECT_EQ(src->value.arrayDimensionsLength, 0);
    EXPECT_EQ(src->encodingMask, 0);
    EXPECT_EQ(src->sourceTimestamp, 0);
    src->encodingMask = 0x3F;
    src->status = 0x806E0000;
    src->sourceTimestamp = 11;
    src->sourcePicoseconds = 12;
    src->serverTimestamp = 13;
    src->serverPicoseconds = 14;
    const UA_Int32 seven = 7;
    ASSERT_EQ(UA_Variant_copySetValue(&src->value, UA_INT32, &seven), UA_RETVAL_OK);

    UA_DataValue* copy = nullptr;
    ASSERT_EQ(UA_DataValue_new(&copy), UA_RETVAL_OK);
    ASSERT_EQ(UA_DataValue_copy(src, copy), UA_RETVAL_OK);
    EXPECT_EQ(test::hex(test::encode(copy, UA_DATAVALUE)), test::hex(test::encode(src, UA_DATAVALUE)));
    EXPECT_NE(copy->value.data[0], src->value.data[0]);
    // The source goes first and the copy is read afterwards, so a copy that shared the element
    // would be reading freed memory.
    EXPECT_EQ(UA_DataValue_delete(src), UA_RETVAL_OK);
    EXPECT_EQ(element(copy->value, 0), 7);
    EXPECT_EQ(UA_DataValue_delete(copy), UA_RETVAL_OK);

    UA_Variant* v = nullptr;
    ASSERT_EQ(UA_Variant_new(&v), UA_RETVAL_OK);
    EXPECT_EQ(UA_Variant_copySetValue(v, UA_INT32, &seven), UA_RETVAL_OK);
    EXPECT_EQ(UA_Variant_delete(v), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

// ---- Allocation failure ---------------------------------------------------------

// Makes allocation n fail for n = 1, 2, ... until run succeeds. Every failing
// run must answer UA_RETVAL_NOMEM and, after cleanup (the caller's release, or
// nothing where the operation releases by itself), leave no block behind.
void expect_nomem_at_each_allocation(const std::function<UA_Int32()>& run, const std::function<void()>& cleanup) {
    test::fail_each_allocation(
        run,
        [&](const test::AllocationRun& r) {
            if (r.completed()) {
                EXPECT_EQ(r.code, UA_RETVAL_OK);
                // Success on the first run would mean that no allocation took place, and the test
                // would have proved nothing.
                EXPECT_GT(r.number, 1) << "nothing was allocated";
                // Run n succeeds when no nth allocation is made. An operation with 7 allocations
                // fails in runs 1 to 7 and completes in run 8, having made 8 - 1.
                EXPECT_EQ(r.heap.allocations(), r.number - 1);
                // The finished result must still hold blocks before cleanup, otherwise the count
                // of 0 after it would say nothing about the release.
                EXPECT_GT(r.heap.live(), 0);
                cleanup();
                EXPECT_EQ(r.heap.live(), 0);
                return;
            }
            EXPECT_EQ(r.code, UA_RETVAL_NOMEM) << "allocation " << r.refused;
            cleanup();
            EXPECT_EQ(r.heap.live(), 0) << "allocation " << r.refused;
        },
        200);
}

// CC is 0x80 + 0x40 + 12: two strings, "ab" and "c", with one dimension of 2. Elements, string
// contents and dimensions all need memory, so failures strike at each stage, including after the
// elements are complete.
const char kStringArrayWithDimensions[] = "CC 02 00 00 00 02 00 00 00 61 62 01 00 00 00 63 01 00 00 00 02 00 00 00";

TEST(VariantAllocationFailure, DecodeOfAStringArray) {
    // Declared outside the lambdas because cleanup releases what run left in it. It is not
    // initialised, so the decoder has to make it fit for release even when its first allocation
    // fails.
    UA_Variant v;
    expect_nomem_at_each_allocation(
        [&] {
            UA_Int32 pos = 0;
            return decode_variant(kStringArrayWithDimensions, &v, &pos);
        },
        [&] { UA_Variant_deleteMembers(&v); });
}

TEST(VariantAllocationFailure, CopyOfAStringArray) {
    UA_Variant src;
    UA_Int32 pos = 0;
    // The source is decoded before the failing runs begin, so only allocations made by the copy
    // are refused. It is read by every run and released once at the end.
    ASSERT_EQ(decode_variant(kStringArrayWithDimensions, &src, &pos), UA_RETVAL_OK);
    UA_Variant dst;
    expect_nomem_at_each_allocation(
        [&] {
            UA_Variant_init(&dst);
            return UA_Variant_copy(&src, &dst);
        },
        [&] { UA_Variant_deleteMembers(&dst); });
    EXPECT_EQ(UA_Variant_deleteMembers(&src), UA_RETVAL_OK);
}

TEST(VariantAllocationFailure, CopySetArrayReleasesWhatItMade) {
    UA_String strings[2] = {{2, const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("ab"))},
                            {1, const_cast<UA_Byte*>(reinterpret_cast<const UA_Byte*>("c"))}};
    UA_Variant v;
    // Carries the result of the latest run over to cleanup, which has to treat success and failure
    // differently.
    UA_Int32 last = UA_RETVAL_OK;
    expect_nomem_at_each_allocation(
        [&] {
            UA_Variant_init(&v);
            last = UA_Variant_copySetArray(&v, UA_STRING, 2, sizeof(UA_String), strings);
            if (last != UA_RETVAL_OK) {
                EXPECT_EQ(v.data, nullptr);
            }
            return last;
        },
        [&] {
            // After a failure nothing is released here, so the check for no live blocks shows that
            // the setter itself freed what it had made. Only a successful run leaves elements for
            // the test to release.
            if (last == UA_RETVAL_OK) UA_Variant_deleteMembers(&v);
        });
}

}  // namespace
