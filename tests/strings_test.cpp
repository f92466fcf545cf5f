// Strings, byte strings and XML elements: codec, lifecycle, the building
// helpers, comparison, the constants and the printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

// A string record over the bytes of text (not owned, no terminator counted).
UA_String borrowed(const std::string& text) {
    UA_String s;
    s.length = static_cast<UA_Int32>(text.size());
    s.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));
    return s;
}

// Null and empty strings both come back as an empty std::string, so a test that must tell them
// apart has to look at length and data itself.
std::string contents(const UA_String& s) {
    if (s.length <= 0 || s.data == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length));
}

// The null string is length -1 with no data; an empty string, with length 0, fails this check.
void expect_null(const UA_String& s) {
    EXPECT_EQ(s.length, -1);
    EXPECT_EQ(s.data, nullptr);
}

// The codec of the three types, each seen through the string it carries.
struct Codec {
    const char* name;
    // These pointers take UA_String even for the ByteString functions, which fit without a cast.
    // XmlElement needs adapters because its string sits inside a record.
    UA_Int32 (*calcSize)(const UA_String*);
    UA_Int32 (*encode)(const UA_String*, UA_Int32*, UA_ByteString*);
    UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, UA_String*);
    UA_Int32 (*copy)(const UA_String*, UA_String*);
};

// One loop over this table runs the same cases for all three types. The XmlElement lambdas capture
// nothing, which is what lets them convert to plain function pointers.
const Codec kCodecs[] = {
    {"String", UA_String_calcSize, UA_String_encodeBinary, UA_String_decodeBinary, UA_String_copy},
    {"ByteString", UA_ByteString_calcSize, UA_ByteString_encodeBinary, UA_ByteString_decodeBinary, UA_ByteString_copy},
    {"XmlElement",
     [](const UA_String* s) {
         // Copies the length and the pointer but not the bytes, so the temporary element shares
         // the caller's data and must not release it.
         const UA_XmlElement x{*s};
         return UA_XmlElement_calcSize(&x);
     },
     [](const UA_String* s, UA_Int32* pos, UA_ByteString* dst) {
         const UA_XmlElement x{*s};
         return UA_XmlElement_encodeBinary(&x, pos, dst);
     },
     [](const UA_ByteString* src, UA_Int32* pos, UA_String* s) {
         // Starts from whatever the caller's string held, so leftovers in the target reach the
         // XmlElement decoder too. The result is written back even on failure, so tests can
         // inspect what a refused decode leaves.
         UA_XmlElement x{*s};
         const UA_Int32 code = UA_XmlElement_decodeBinary(src, pos, &x);
         *s = x.data;
         return code;
     },
     [](const UA_String* src, UA_String* dst) {
         const UA_XmlElement from{*src};
         // The old target content is passed in and the outcome is passed back whatever the code,
         // as in the decode adapter.
         UA_XmlElement to{*dst};
         const UA_Int32 code = UA_XmlElement_copy(&from, &to);
         *dst = to.data;
         return code;
     }},
};

// ---- Codec ----

TEST(StringCodec, SizeOfANullPointerIsTheRecordSize) {
    // For a null pointer calcSize gives the size of the record in memory, not an encoded size.
    EXPECT_EQ(UA_String_calcSize(nullptr), static_cast<UA_Int32>(sizeof(UA_String)));
    EXPECT_EQ(UA_ByteString_calcSize(nullptr), static_cast<UA_Int32>(sizeof(UA_ByteString)));
    EXPECT_EQ(UA_XmlElement_calcSize(nullptr), static_cast<UA_Int32>(sizeof(UA_XmlElement)));
}

// The wire form is a four-byte little-endian length followed by the bytes. A length of zero or
// less is written as it stands with nothing after it, so -7 becomes F9 FF FF FF.
TEST(StringCodec, EncodesGoldenBytes) {
    // The explicit count of 3 keeps the zero byte inside the string; building it from the literal
    // alone would stop after the first letter.
    const std::string abc = "abc", zeros("a\0b", 3);
    struct Case {
        UA_String value;
        const char* wire;
    };
    const Case cases[] = {
        {borrowed(abc), "03 00 00 00 61 62 63"}, {borrowed(zeros), "03 00 00 00 61 00 62"},
        {UA_String_null, "FF FF FF FF"},         {UA_String{0, nullptr}, "00 00 00 00"},
        {UA_String{-7, nullptr}, "F9 FF FF FF"},
    };
    for (const Codec& c : kCodecs) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + k.wire);
            const std::vector<UA_Byte> wire = test::bytes(k.wire);
            const auto size = static_cast<UA_Int32>(wire.size());
            EXPECT_EQ(c.calcSize(&k.value), size);
            // One byte of room before the value shows that pos is honoured.
            std::vector<UA_Byte> out(wire.size() + 1, 0xCC);
            UA_ByteString dst = test::view(out);
            UA_Int32 pos = 1;
            ASSERT_EQ(c.encode(&k.value, &pos, &dst), UA_RETVAL_OK);
            // The position moves by exactly the computed size: "abc" takes 4 + 3 = 7 bytes, so pos
            // goes from 1 to 8.
            EXPECT_EQ(pos, size + 1);
            EXPECT_EQ(test::hex(out), "CC " + test::hex(wire));
        }
    }
}

// The value needs 7 bytes and the buffer has 9. Starting at 3 leaves 6, one short; starting at 7
// leaves 2, too few even for the length field. In each case both the position and the 0xCC filling
// must stay untouched.
TEST(StringCodec, EncoderRefusesWithoutWriting) {
    const std::string abc = "abc";
    const UA_String value = borrowed(abc);
    struct Case {
        const char* what;
        UA_Int32 room;
        UA_Int32 pos;
    };
    const Case cases[] = {
        {"one byte short", 9, 3},
        {"length field does not fit", 9, 7},
        {"position past the end", 9, 10},
        {"negative position", 9, -1},
    };
    for (const Codec& c : kCodecs) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.what);
            std::vector<UA_Byte> out(static_cast<std::size_t>(k.room), 0xCC);
            UA_ByteString dst = test::view(out);
            UA_Int32 pos = k.pos;
            EXPECT_EQ(c.encode(&value, &pos, &dst), UA_RETVAL_INVALID);
            EXPECT_EQ(pos, k.pos);
            EXPECT_EQ(test::hex(out), test::hex(std::vector<UA_Byte>(out.size(), 0xCC)));
        }
    }
    // Near the largest position the room check must not wrap around.
    std::vector<UA_Byte> block(8, 0xCC);
    // The record claims the largest possible length over a block of only 8 bytes, so the encoder
    // has to refuse from the numbers alone, before it writes anything.
    UA_ByteString huge{std::numeric_limits<UA_Int32>::max(), block.data()};
    // Six bytes remain by the claimed length, but seven are needed. Adding 7 to this position in
    // 32 bits would overflow, while subtracting it from the length gives 6 and a correct refusal.
    UA_Int32 pos = std::numeric_limits<UA_Int32>::max() - 6;
    EXPECT_EQ(UA_String_encodeBinary(&value, &pos, &huge), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, std::numeric_limits<UA_Int32>::max() - 6);

    std::vector<UA_Byte> out(8);
    UA_ByteString dst = test::view(out);
    pos = 0;
    EXPECT_EQ(UA_String_encodeBinary(nullptr, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_XmlElement_encodeBinary(nullptr, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 0);
}

// A length that promises bytes without data has no encoding, wherever the
// string stands: calcSize refuses it as the encoder does, so that a caller
// who sizes a buffer first learns of the fault first.
TEST(StringCodec, ALengthWithoutDataHasNoSizeWhereverItStands) {
    // Five bytes are promised with a null pointer. The same broken string is then placed inside
    // each kind of holder, to show that the refusal travels outwards from the member.
    const UA_String broken{5, nullptr};
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.identifier.string = broken;
    const UA_QualifiedName name{0, broken};
    const UA_LocalizedText text{UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT, UA_String_null, broken};
    UA_ReadValueId read;
    UA_ReadValueId_init(&read);
    read.indexRange = broken;
    UA_Variant variant;
    UA_Variant_init(&variant);
    // The variant borrows the address of a local constant, so broken has to outlive every use of
    // the variant below.
    ASSERT_EQ(UA_Variant_borrowSetValue(&variant, UA_STRING, &broken), UA_RETVAL_OK);
    const struct {
        UA_Int32 type;
        const void* value;
    } holders[] = {
        {UA_STRING, &broken},      {UA_BYTESTRING, &broken},  {UA_XMLELEMENT, &broken}, {UA_NODEID, &id},
        {UA_QUALIFIEDNAME, &name}, {UA_LOCALIZEDTEXT, &text}, {UA_READVALUEID, &read},  {UA_VARIANT, &variant},
    };
    // Calls go through the type table by index, so the entry registered for each type is tested
    // rather than a function named directly.
    for (const auto& h : holders) {
        SCOPED_TRACE(test::name_of(h.type));
        EXPECT_EQ(UA_[h.type].calcSize(h.value), UA_RETVAL_INVALID);
        // 64 bytes is more than any of these holders would take even with five real bytes in the
        // string, so a refusal cannot come from lack of room.
        std::vector<UA_Byte> out(64, 0xCC);
        UA_ByteString dst = test::view(out);
        UA_Int32 pos = 0;
        EXPECT_NE(UA_[h.type].encodeBinary(h.value, &pos, &dst), UA_RETVAL_OK);
    }
    // Run on a variant whose string is a local constant, so this call must leave that string
    // itself alone.
    UA_Variant_deleteMembers(&variant);
}

// A refused decode leaves a null string in the target. Negative lengths other than -1 are accepted
// but become the null string, so FE FF FF 80 decodes to length -1, although the encoder writes
// such lengths unchanged.
TEST(StringCodec, DecodesAndRefusesHostileInput) {
    struct Case {
        const char* what;
        const char* input;
        UA_Int32 start;
        UA_Int32 code;
        // Where pos must stand afterwards. It stays at the start when the length field cannot be
        // read, and moves past those four bytes when the length was read but the data does not
        // fit: length 5 with two bytes left ends at 4.
        UA_Int32 end;
        UA_Int32 length;  // -1: the null string, 0: the empty string
        std::string text;
    };
    const Case cases[] = {
        {"three bytes", "03 00 00 00 61 62 63", 0, UA_RETVAL_OK, 7, 3, "abc"},
        {"bytes after a zero byte", "03 00 00 00 61 00 62 FF", 0, UA_RETVAL_OK, 7, 3, std::string("a\0b", 3)},
        {"at an offset", "EE 01 00 00 00 7A", 1, UA_RETVAL_OK, 6, 1, "z"},
        {"empty stays empty", "00 00 00 00 61", 0, UA_RETVAL_OK, 4, 0, ""},
        {"null", "FF FF FF FF", 0, UA_RETVAL_OK, 4, -1, ""},
        {"other negative length", "FE FF FF 80", 0, UA_RETVAL_OK, 4, -1, ""},
        {"length runs past the input", "05 00 00 00 61 62", 0, UA_RETVAL_INVALID, 4, -1, ""},
        {"largest length", "FF FF FF 7F 61", 0, UA_RETVAL_INVALID, 4, -1, ""},
        {"length field truncated", "03 00 00", 0, UA_RETVAL_INVALID, 0, -1, ""},
        {"two bytes before the end", "61 62 63 00 00", 3, UA_RETVAL_INVALID, 3, -1, ""},
        {"position past the end", "01 00 00 00 61", 6, UA_RETVAL_INVALID, 6, -1, ""},
        {"negative position", "01 00 00 00 61", -1, UA_RETVAL_INVALID, -1, -1, ""},
    };
    for (const Codec& c : kCodecs) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.what);
            test::HeapWatch heap;
            std::vector<UA_Byte> in = test::bytes(k.input);
            UA_ByteString src = test::view(in);
            UA_Byte garbage = 0;
            UA_String dst{12345, &garbage};  // the decoder must not trust what dst held
            UA_Int32 pos = k.start;
            EXPECT_EQ(c.decode(&src, &pos, &dst), k.code);
            EXPECT_EQ(pos, k.end);
            EXPECT_EQ(dst.length, k.length);
            if (k.length <= 0) {
                EXPECT_EQ(dst.data, nullptr);  // neither owns a block
            } else {
                EXPECT_EQ(contents(dst), k.text);
            }
            // A string with bytes owns exactly one block. The input vector is alive here as well,
            // so a count of 1 also relies on the watch leaving C++ containers out.
            EXPECT_EQ(heap.live(), k.length > 0 ? 1 : 0);
            // Runs after refused decodes too: the target must be fit for release whatever code the
            // decoder gave.
            UA_String_deleteMembers(&dst);
            EXPECT_EQ(heap.live(), 0);
        }
    }
}

TEST(StringCodec, DecodeFailsCleanlyWithoutMemory) {
    for (const Codec& c : kCodecs) {
        SCOPED_TRACE(c.name);
        // Makes the first allocation fail, which for a three-byte string is the block for its
        // data.
        test::HeapWatch heap(1);
        std::vector<UA_Byte> in = test::bytes("03 00 00 00 61 62 63");
        UA_ByteString src = test::view(in);
        UA_String dst;
        UA_Int32 pos = 0;
        EXPECT_EQ(c.decode(&src, &pos, &dst), UA_RETVAL_NOMEM);
        // The length field was already consumed when the allocation failed, so the position stays
        // behind it and is not put back to 0.
        EXPECT_EQ(pos, 4);
        // dst was never initialised, so the null string seen here was written by the failing
        // decoder.
        expect_null(dst);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(StringCodec, RoundTripKeepsEveryByte) {
    std::string all;
    // Covers all byte values, including zero and those above 127, so any handling of the data as
    // text would show.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const UA_String value = borrowed(all);
    std::vector<UA_Byte> out(static_cast<std::size_t>(UA_ByteString_calcSize(&value)));
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    ASSERT_EQ(UA_ByteString_encodeBinary(&value, &pos, &dst), UA_RETVAL_OK);
    UA_ByteString back;
    // Encoding left pos at the end of the buffer; decoding has to start again from the front.
    pos = 0;
    ASSERT_EQ(UA_ByteString_decodeBinary(&dst, &pos, &back), UA_RETVAL_OK);
    // Four length bytes plus 256 data bytes.
    EXPECT_EQ(pos, 260);
    EXPECT_EQ(contents(back), all);
    UA_ByteString_deleteMembers(&back);
}

// The empty string (00 00 00 00) and the null string (FF FF FF FF) are
// different values: each comes back as itself from every decoder that reads
// strings, and from the copy of what it decoded.
TEST(StringCodec, EmptyAndNullStayApartWhereverStringsAreRead) {
    const struct {
        UA_Int32 type;
        // Each input holds at least one empty string. In the first NodeId row, 03 and the two
        // namespace bytes come before a zero length. The variant row has a count of 3 followed by
        // empty, null and empty, so both kinds stand side by side in one array.
        const char* hex;
    } cases[] = {
        {UA_STRING, "00 00 00 00"},
        {UA_BYTESTRING, "00 00 00 00"},
        {UA_XMLELEMENT, "00 00 00 00"},
        {UA_NODEID, "03 01 00 00 00 00 00"},
        {UA_NODEID, "05 01 00 00 00 00 00"},
        {UA_EXPANDEDNODEID, "83 00 00 00 00 00 00 00 00 00 00"},  // empty identifier and URI
        {UA_QUALIFIEDNAME, "02 00 00 00 00 00"},
        {UA_LOCALIZEDTEXT, "03 00 00 00 00 FF FF FF FF"},
        {UA_EXTENSIONOBJECT, "00 00 01 00 00 00 00"},  // an empty binary body
        {UA_EXTENSIONOBJECT, "00 00 02 00 00 00 00"},  // an empty XML body
        {UA_DIAGNOSTICINFO, "10 00 00 00 00"},
        {UA_VARIANT, "8C 03 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00"},
        {UA_DATAVALUE, "01 0F 00 00 00 00"},
        {UA_REQUESTHEADER,  // an empty token identifier, audit entry id and header body
         "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 "
         "00 00 01 00 00 00 00"},
        {UA_ENDPOINTURLLISTDATATYPE, "02 00 00 00 00 00 00 00 FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        test::HeapWatch heap;
        std::vector<UA_Byte> in = test::bytes(c.hex);
        UA_ByteString src = test::view(in);
        void* value = nullptr;
        void* copy = nullptr;
        // Values come from the table's own new_, so the matching delete_ can release the record
        // together with its members.
        ASSERT_EQ(UA_[c.type].new_(&value), UA_RETVAL_OK);
        ASSERT_EQ(UA_[c.type].new_(&copy), UA_RETVAL_OK);
        UA_Int32 pos = 0;
        ASSERT_EQ(UA_decodeBinary(&src, &pos, c.type, value), UA_RETVAL_OK);
        // The whole input must be consumed, otherwise a decoder that stopped early could go
        // unnoticed.
        EXPECT_EQ(pos, src.length);
        EXPECT_EQ(test::hex(test::encode(value, c.type)), test::hex(in));
        ASSERT_EQ(UA_[c.type].copy(value, copy), UA_RETVAL_OK);
        // Comparing encoded bytes checks every nested string at once: an empty string turned into
        // null by the copy would give FF FF FF FF in place of 00 00 00 00.
        EXPECT_EQ(test::hex(test::encode(copy, c.type)), test::hex(in));
        UA_[c.type].delete_(value);
        UA_[c.type].delete_(copy);
        EXPECT_EQ(heap.live(), 0);
    }
}

// ---- Lifecycle ----

TEST(StringLifecycle, NewAndInitGiveTheNullString) {
    test::HeapWatch heap;
    UA_String* s = nullptr;
    ASSERT_EQ(UA_String_new(&s), UA_RETVAL_OK);
    expect_null(*s);
    EXPECT_EQ(UA_String_delete(s), UA_RETVAL_OK);

    UA_XmlElement* x = nullptr;
    ASSERT_EQ(UA_XmlElement_new(&x), UA_RETVAL_OK);
    expect_null(x->data);
    EXPECT_EQ(UA_XmlElement_delete(x), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);

    UA_Byte byte = 0;
    // Points at a stack byte on purpose. init overwrites the record without releasing what it
    // held; releasing would hand a local variable to the allocator.
    UA_ByteString b{3, &byte};
    EXPECT_EQ(UA_ByteString_init(&b), UA_RETVAL_OK);
    expect_null(b);
    // A null argument gives different codes here: init answers ERROR and new answers INVALID.
    EXPECT_EQ(UA_String_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_XmlElement_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_String_new(nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_XmlElement_new(nullptr), UA_RETVAL_INVALID);
}

TEST(StringLifecycle, NewFailsCleanly) {
    test::HeapWatch heap(1);
    UA_String before;
    // Starts as a valid address, so finding null after the failed call shows that new cleared the
    // pointer itself.
    UA_String* s = &before;
    EXPECT_EQ(UA_ByteString_new(&s), UA_RETVAL_NOMEM);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(heap.live(), 0);
}

TEST(StringLifecycle, CopyIsIndependentAndKeepsEmptyApartFromNull) {
    for (const Codec& c : kCodecs) {
        SCOPED_TRACE(c.name);
        test::HeapWatch heap;
        UA_String src;
        ASSERT_EQ(UA_String_copycstring("hello", &src), UA_RETVAL_OK);
        UA_String dst;
        ASSERT_EQ(c.copy(&src, &dst), UA_RETVAL_OK);
        EXPECT_NE(dst.data, src.data);
        // The source is released before the copy is read, so a copy that still shared its bytes
        // would be caught.
        UA_String_deleteMembers(&src);
        EXPECT_EQ(contents(dst), "hello");
        UA_String_deleteMembers(&dst);

        // A string without bytes keeps its length and owns no block.
        for (const UA_String& nothing : {UA_String{0, nullptr}, UA_String_null, UA_String{-7, nullptr}}) {
            // The target holds a stack byte before the copy. The copy must overwrite it without
            // releasing it, so callers have to release an old value themselves first.
            UA_Byte byte = 0;
            UA_String target{9, &byte};
            EXPECT_EQ(c.copy(&nothing, &target), UA_RETVAL_OK);
            // The copy keeps a length of -7 as it is, unlike the decoder, which turns every
            // negative length into -1.
            EXPECT_EQ(target.length, nothing.length);
            EXPECT_EQ(target.data, nullptr);
        }
        EXPECT_EQ(heap.live(), 0);
    }
    const std::string abc = "abc";
    const UA_String src = borrowed(abc);
    EXPECT_EQ(UA_String_copy(&src, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_XmlElement_copy(nullptr, nullptr), UA_RETVAL_INVALID);
}

TEST(StringLifecycle, CopyFailsCleanlyWithoutMemory) {
    for (const Codec& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const std::string abc = "abc";
        const UA_String src = borrowed(abc);
        // The source borrows the bytes of a std::string, so the first allocation the copy makes is
        // the one that fails.
        test::HeapWatch heap(1);
        UA_String dst;
        EXPECT_EQ(c.copy(&src, &dst), UA_RETVAL_NOMEM);
        expect_null(dst);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(StringLifecycle, DeleteMembersReleasesOnceAndLeavesDataLessStringsAlone) {
    test::HeapWatch heap;
    UA_XmlElement x;
    ASSERT_EQ(UA_String_copycstring("<a/>", &x.data), UA_RETVAL_OK);
    EXPECT_EQ(UA_XmlElement_deleteMembers(&x), UA_RETVAL_OK);
    expect_null(x.data);
    // A second release is harmless because the first one reset the element to the null string and
    // left no pointer behind.
    EXPECT_EQ(UA_XmlElement_deleteMembers(&x), UA_RETVAL_OK);
    expect_null(x.data);
    EXPECT_EQ(heap.live(), 0);

    UA_String empty{0, nullptr};
    EXPECT_EQ(UA_String_deleteMembers(&empty), UA_RETVAL_OK);
    // With no block to release, the record is not reset: an empty string stays at length 0,
    // whereas a string that owned data ends at -1.
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.data, nullptr);
}

// ---- Building helpers ----

TEST(StringHelpers, CopyCString) {
    test::HeapWatch heap;
    UA_String s;
    ASSERT_EQ(UA_String_copycstring("EN", &s), UA_RETVAL_OK);
    EXPECT_EQ(s.length, 2);
    EXPECT_EQ(contents(s), "EN");
    EXPECT_EQ(heap.bytes_requested(), 2u) << "no room for a terminator is needed";
    UA_String_deleteMembers(&s);

    ASSERT_EQ(UA_String_copycstring("", &s), UA_RETVAL_OK);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(heap.live(), 0);

    // The number counts allocations since the watch began, so the total so far plus one makes the
    // very next request fail.
    heap.fail_at(heap.allocations() + 1);
    // Running out of memory leaves the null string, which a caller can tell from the empty string
    // that "" produced just above.
    EXPECT_EQ(UA_String_copycstring("EN", &s), UA_RETVAL_NOMEM);
    expect_null(s);
    EXPECT_EQ(heap.live(), 0);
}

TEST(StringHelpers, CopyPrintf) {
    test::HeapWatch heap;
    UA_String s;
    ASSERT_EQ(UA_String_copyprintf("%d-%s", &s, 7, "x"), UA_RETVAL_OK);
    EXPECT_EQ(contents(s), "7-x");
    EXPECT_EQ(s.length, 3);
    UA_String_deleteMembers(&s);

    // 2000 characters, far beyond what the helper keeps. The switch from a to b at 1000 lets the
    // comparison show that the first 1023 were kept: 1000 of a and 23 of b.
    const std::string cut = std::string(1000, 'a') + std::string(1000, 'b');
    // Cutting the text short is not reported: the call still returns OK, so only the length tells
    // a caller that something is missing.
    ASSERT_EQ(UA_String_copyprintf("%s", &s, cut.c_str()), UA_RETVAL_OK);
    EXPECT_EQ(s.length, 1023);
    EXPECT_EQ(contents(s), cut.substr(0, 1023));
    UA_String_deleteMembers(&s);

    ASSERT_EQ(UA_String_copyprintf("%s", &s, ""), UA_RETVAL_OK);
    EXPECT_EQ(s.length, 0);
    UA_String_deleteMembers(&s);
    EXPECT_EQ(heap.live(), 0);

    heap.fail_at(heap.allocations() + 1);
    EXPECT_EQ(UA_String_copyprintf("%d", &s, 42), UA_RETVAL_NOMEM);
    expect_null(s);
    EXPECT_EQ(heap.live(), 0);
}

TEST(StringHelpers, CopyPrintfReportsAFormattingError) {
    // In the C locale a wide character outside ASCII cannot be converted,
    // so the formatter fails.
    const wchar_t unconvertible[] = {static_cast<wchar_t>(0x20AC), 0};
    char probe[8];
    // Tries the same conversion with the C library first. If that succeeds there is no formatting
    // error to provoke, so the test is skipped instead of failing.
    if (std::snprintf(probe, sizeof probe, "%ls", unconvertible) >= 0) {
        GTEST_SKIP() << "this C library converts the character";
    }
    test::HeapWatch heap;
    UA_Byte byte = 0;
    UA_String s{5, &byte};
    EXPECT_EQ(UA_String_copyprintf("%ls", &s, unconvertible), UA_RETVAL_INVALID);
    // A formatting error leaves the empty string, length 0, and not the null string that a failed
    // allocation leaves. The earlier length of 5 and its pointer are both overwritten.
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(heap.live(), 0);
}

TEST(StringHelpers, NewMembers) {
    test::HeapWatch heap;
    UA_ByteString b;
    ASSERT_EQ(UA_ByteString_newMembers(&b, 16), UA_RETVAL_OK);
    EXPECT_EQ(b.length, 16);
    ASSERT_NE(b.data, nullptr);
    std::memset(b.data, 0xAB, 16);  // the block is really 16 bytes
    EXPECT_EQ(heap.live(), 1);
    UA_ByteString_deleteMembers(&b);

    // A negative size is reported as NOMEM, the same code as a failed allocation, and the record
    // becomes the null string.
    EXPECT_EQ(UA_ByteString_newMembers(&b, -1), UA_RETVAL_NOMEM);
    expect_null(b);

    heap.fail_at(heap.allocations() + 1);
    EXPECT_EQ(UA_ByteString_newMembers(&b, 16), UA_RETVAL_NOMEM);
    expect_null(b);
    EXPECT_EQ(heap.live(), 0);
}

// ---- Comparison and constants ----

TEST(StringCompare, EqualOnlyWithTheSameBytes) {
    // Equal texts are held in separate objects, so a match must come from comparing bytes and not
    // from equal pointers. The strings with a zero inside differ only behind it, where a C string
    // comparison would already have stopped.
    const std::string abc = "abc", abc_again = "abc", abd = "abd", ab = "ab", a0b("a\0b", 3), a0c("a\0c", 3),
                      a0b_again("a\0b", 3);
    const UA_String null = UA_String_null, empty{0, nullptr};
    struct Case {
        const char* what;
        UA_String left, right;
        // 0 means equal and 1 means different. It is no ordering: null against empty gives 1 in
        // both directions, so the result cannot be used for sorting.
        UA_Int32 expected;
    };
    const Case cases[] = {
        {"null, null", null, null, 0},
        {"null, empty", null, empty, 1},
        {"empty, null", empty, null, 1},
        {"empty, empty", empty, empty, 0},
        {"empty, abc", empty, borrowed(abc), 1},
        {"abc, null", borrowed(abc), null, 1},
        {"abc, abc", borrowed(abc), borrowed(abc_again), 0},
        {"abc, abd", borrowed(abc), borrowed(abd), 1},
        {"abc, ab", borrowed(abc), borrowed(ab), 1},
        {"differ after a zero byte", borrowed(a0b), borrowed(a0c), 1},
        {"same after a zero byte", borrowed(a0b), borrowed(a0b_again), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(UA_String_compare(&k.left, &k.right), k.expected);
        EXPECT_EQ(UA_ByteString_compare(&k.left, &k.right), k.expected);
    }
}

TEST(StringConstants, NullStringAndSecurityPolicyNone) {
    expect_null(UA_String_null);
    const char uri[] = "http://opcfoundation.org/UA/SecurityPolicy#None";
    EXPECT_EQ(UA_ByteString_securityPolicyNone.length, 47);
    // The constant points at the shared array itself rather than at a copy of it.
    EXPECT_EQ(UA_ByteString_securityPolicyNone.data, UA_Byte_securityPolicyNoneData);
    // sizeof counts the closing zero, so 48 bytes are compared although the string's length is 47.
    EXPECT_EQ(std::memcmp(UA_Byte_securityPolicyNoneData, uri, sizeof uri), 0) << "47 characters and a zero byte";
}

// ---- Printers ----

using Printer = void (*)(const UA_String*);

// Returns what the printer wrote to stdout. The flush has to come before the capture is read,
// because the text may still sit in the stdio buffer.
std::string printed(Printer print, const UA_String* s) {
    testing::internal::CaptureStdout();
    print(s);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(StringPrinters, WriteTheDiagnosticFormats) {
    // A writable array handed to the ByteString printers in place of a literal. It is static so
    // that the lambdas can use it without capturing, which their conversion to a function pointer
    // requires.
    static char label[] = "s";
    const Printer printf_s = [](const UA_String* s) { UA_String_printf("s", s); };
    const Printer printx_s = [](const UA_String* s) { UA_String_printx("s", s); };
    const Printer hex_s = [](const UA_String* s) { UA_String_printx_hex("s", s); };
    const Printer printf_b = [](const UA_String* s) { UA_ByteString_printf(label, s); };
    const Printer printx_b = [](const UA_String* s) { UA_ByteString_printx(label, s); };
    const Printer hex_b = [](const UA_String* s) { UA_ByteString_printx_hex(label, s); };

    // The last text holds the bytes 10 and 255. They show that bytes print as unsigned, with 255
    // and not -1, and that hex output is not padded: a, not 0a.
    const std::string ab = "AB", zero_inside("A\0B", 3), high = "\x0a\xff";
    const UA_String s_ab = borrowed(ab), s_zero = borrowed(zero_inside), s_high = borrowed(high);
    const UA_String empty{0, nullptr}, null = UA_String_null;
    struct Case {
        Printer print;
        const UA_String* value;
        const char* expected;
    };
    // The text form writes a zero byte as the four characters \x00 instead of ending there. The
    // list forms print empty braces for empty and null strings alike, so only the length tells
    // them apart, and a null pointer prints as {NULL}.
    const Case cases[] = {
        {printf_s, &s_ab, "s {Length=2, Data=AB}\n"},
        {printf_b, &s_ab, "s {Length=2, Data=AB}\n"},
        {printf_s, &s_zero, "s {Length=3, Data=A\\x00B}\n"},
        {printf_s, &empty, "s {Length=0, Data=}\n"},
        {printx_s, &s_ab, "s {Length=2, Data={65,66}}\n"},
        {printx_b, &s_ab, "s {Length=2, Data={65,66}}\n"},
        {printx_s, &s_high, "s {Length=2, Data={10,255}}\n"},
        {printx_s, &empty, "s {Length=0, Data={}}\n"},
        {printx_s, &null, "s {Length=-1, Data={}}\n"},
        {printx_s, nullptr, "s {NULL}\n"},
        {printx_b, nullptr, "s {NULL}\n"},
        {hex_s, &s_ab, "s {Length=2, Data={41,42}}\n"},
        {hex_b, &s_ab, "s {Length=2, Data={41,42}}\n"},
        {hex_s, &s_high, "s {Length=2, Data={a,ff}}\n"},
        {hex_b, &empty, "s {Length=0, Data={}}\n"},
        {hex_s, &null, "s {Length=-1, Data={}}\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        EXPECT_EQ(printed(k.print, k.value), k.expected);
    }
}

}  // namespace
