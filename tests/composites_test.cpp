// Localized texts, extension objects and diagnostic infos: the fields their
// mask selects on the wire, refusals and cleanup on bad input, lifecycle,
// and the nesting limit of diagnostic info chains.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec_checks.h"
#include "test_support.h"
#include "ua_basictypes.h"

namespace {

using test::bytes_of;
using test::Codec;
using test::decode_hex;
using test::encode_hex;
using test::expect_encode_refusals;
using test::expect_null;
using test::null_string;
using test::text;

// Sets the mask on its own, without deriving it from the strings, so a row can pair mask 0 with
// real text and check that the codec goes by the mask. The strings are stored as passed in and
// nothing here is allocated.
UA_LocalizedText localized(UA_Byte mask, UA_String locale, UA_String txt) {
    UA_LocalizedText t;
    t.encodingMask = mask;
    t.locale = locale;
    t.text = txt;
    return t;
}
// As with localized, encoding and body may disagree on purpose: encoding 0 or 3 with a body of
// "zz" must still produce no body on the wire.
UA_ExtensionObject extension(UA_NodeId typeId, UA_Byte encoding, UA_String body) {
    UA_ExtensionObject e;
    e.typeId = typeId;
    e.encoding = encoding;
    e.body = body;
    return e;
}
// encodingByte picks the wire form of the id. In the rows below, 0 gives two bytes (value 5 is 00
// 05), while 2 gives seven: the form, two bytes of namespace and four of value, low byte first.
UA_NodeId numeric_id(UA_Byte encodingByte, UA_UInt16 ns, UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = encodingByte;
    id.namespace_ = ns;
    id.identifier.numeric = value;
    return id;
}
// Uses numeric_id for the init and then stores the string over its placeholder value 0. The string
// is borrowed, so the tests release decoded or copied ids and leave ids built here alone.
UA_NodeId string_id(UA_UInt16 ns, UA_String s) {
    UA_NodeId id = numeric_id(UA_NODEIDTYPE_STRING, ns, 0);
    id.identifier.string = s;
    return id;
}
// The init matters beyond tidiness: a field whose mask bit is set but which the test doesn't
// assign stays empty. The record with mask 0x40 and no inner record, used further down, depends on
// that null pointer.
UA_DiagnosticInfo diagnostic(UA_Byte mask) {
    UA_DiagnosticInfo d;
    UA_DiagnosticInfo_init(&d);
    d.encodingMask = mask;
    return d;
}

// The four functions travel together so that the shared helpers can size, encode, decode and
// release a value without knowing its type. deleteMembers belongs to the set because a decoded
// value owns its strings and inner records.
const Codec<UA_LocalizedText> kText{UA_LocalizedText_calcSize, UA_LocalizedText_encodeBinary,
                                    UA_LocalizedText_decodeBinary, UA_LocalizedText_deleteMembers};
const Codec<UA_ExtensionObject> kExtension{UA_ExtensionObject_calcSize, UA_ExtensionObject_encodeBinary,
                                           UA_ExtensionObject_decodeBinary, UA_ExtensionObject_deleteMembers};
const Codec<UA_DiagnosticInfo> kDiagnostic{UA_DiagnosticInfo_calcSize, UA_DiagnosticInfo_encodeBinary,
                                           UA_DiagnosticInfo_decodeBinary, UA_DiagnosticInfo_deleteMembers};

// Golden row: size, bytes, refusals, and a decode that re-encodes to the
// bytes the decoded value is expected to give.
template <typename T>
void expect_golden(const Codec<T>& codec, const T& value, const char* hex, UA_Int32 size, const char* reencoded) {
    // Starts counting before the decode, so the final check covers what the decoder allocated. The
    // value passed in is never released here, which lets callers build it from literals and stack
    // records.
    test::HeapWatch heap;
    // Parsing the literal and printing it again removes differences in spacing, so rows may write
    // 01000000 or 01 00 00 00 and compare equal with what encode_hex prints.
    const std::string golden = test::hex(test::bytes(hex));
    EXPECT_EQ(codec.calcSize(&value), size);
    EXPECT_EQ(encode_hex(codec, value), golden);
    expect_encode_refusals(codec, value);
    T decoded;
    UA_Int32 pos = 0;
    // A failed assertion leaves this helper before the decoded value is used or released, but the
    // caller's loop still goes on to its next row.
    ASSERT_EQ(decode_hex(codec, golden, &decoded, &pos), UA_RETVAL_OK);
    // Ties the decoder to calcSize: it must consume exactly as many bytes as the sizing promised,
    // no more and no less.
    EXPECT_EQ(pos, size);
    EXPECT_EQ(encode_hex(codec, decoded), test::hex(test::bytes(reencoded)));
    codec.deleteMembers(&decoded);
    EXPECT_EQ(heap.live(), 0);
}

// ---- LocalizedText -----------------------------------------------------------

TEST(LocalizedTextWire, MaskSelectsTheFields) {
    struct Row {
        const char* name;
        UA_LocalizedText value;
        const char* hex;
        UA_Int32 size;
        const char* reencoded;
    };
    // The size is one mask byte plus, for each selected string, four length bytes and its
    // characters: "both" is 1 + (4 + 2) + (4 + 3) = 14. A null string is written as length -1, FF
    // FF FF FF, and an empty one as length 0, so the two remain distinct after a round trip.
    const Row rows[] = {
        {"mask 0 ignores the strings", localized(0, text("de"), text("x")), "00", 1, "00"},
        {"text alone, null", localized(2, text("de"), null_string()), "02 FF FF FF FF", 5, "02 FF FF FF FF"},
        {"locale alone", localized(1, text("de"), text("x")), "01 02 00 00 00 64 65", 7, "01 02 00 00 00 64 65"},
        {"both", localized(3, text("EN"), text("abc")), "03 02 00 00 00 45 4E 03 00 00 00 61 62 63", 14,
         "03 02 00 00 00 45 4E 03 00 00 00 61 62 63"},
        {"empty text stays empty", localized(2, text("de"), text("")), "02 00 00 00 00", 5, "02 00 00 00 00"},
        {"bits without a field are kept", localized(0x84, text("de"), text("x")), "84", 1, "84"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expect_golden(kText, row.value, row.hex, row.size, row.reencoded);
    }

    // t is deliberately left uninitialised. With mask 0 the decoder reads no string, yet it has to
    // set both to null, or a later release would work on stray pointers.
    UA_LocalizedText t;
    UA_Int32 pos = 0;
    ASSERT_EQ(decode_hex(kText, "00", &t, &pos), UA_RETVAL_OK);
    expect_null(t.locale);
    expect_null(t.text);
}

// Lengths whose sum no Int32 size can count leave the value without a size
// instead of wrapping.
TEST(LocalizedTextWire, HugeSizesAreNoSizes) {
    // A single byte stands behind both huge strings, so an encoder that copied any text before
    // refusing would read past it.
    UA_Byte never_read = 0;
    // A string takes 4 + length bytes, which here is 4 + (INT32_MAX - 4) = INT32_MAX. That alone
    // can still be counted, but the mask byte already pushes the sum over the limit, and the
    // second string does so again.
    const UA_String huge{INT32_MAX - 4, &never_read};
    const UA_LocalizedText t = localized(3, huge, huge);
    EXPECT_EQ(UA_LocalizedText_calcSize(&t), UA_RETVAL_INVALID);
    // Here the type id takes seven bytes and the encoding one, so the sum overflows with just one
    // huge string.
    const UA_ExtensionObject e = extension(numeric_id(2, 0, 0), 1, huge);
    EXPECT_EQ(UA_ExtensionObject_calcSize(&e), UA_RETVAL_INVALID);
    UA_DiagnosticInfo d = diagnostic(0x10);
    d.additionalInfo = huge;
    // Mask 0x50 selects an additional info (0x10) and an inner record (0x40). The inner record has
    // no size of its own, so the outer one must not add that negative result to its sum as if it
    // were a length.
    UA_DiagnosticInfo outer = diagnostic(0x50);
    outer.additionalInfo = huge;
    outer.innerDiagnosticInfo = &d;
    EXPECT_EQ(UA_DiagnosticInfo_calcSize(&outer), UA_RETVAL_INVALID);
    std::vector<UA_Byte> out(16, 0xAA);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    // The encoders have to refuse as calcSize does, and before moving the position, so that a
    // caller can still use the buffer from where it was.
    EXPECT_EQ(UA_LocalizedText_encodeBinary(&t, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_DiagnosticInfo_encodeBinary(&outer, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 0);
}

// The rows give the input, the start position, the expected status and the position after the
// failure. The position stops behind the last item read whole: for the cut locale that is mask and
// length, 1 + 4 = 5, and for the missing text 1 + 4 + 2 + 4 = 11. A length that is itself cut
// isn't consumed, and a negative start stays as it was.
TEST(LocalizedTextWire, FailedDecodeReleasesTheLocale) {
    test::expect_decode_failures(
        kText,
        {
            {"no mask", "", 0, UA_RETVAL_INVALID, 0},
            {"negative position", "00", -1, UA_RETVAL_INVALID, -1},
            {"locale cut", "03 02 00 00 00 45", 0, UA_RETVAL_INVALID, 5},
            {"text past the input after a locale", "03 02 00 00 00 45 4E 03 00 00 00 61", 0, UA_RETVAL_INVALID, 11},
            {"text length cut", "02 FF FF", 0, UA_RETVAL_INVALID, 1},
        },
        [](const UA_LocalizedText& t) {
            // In the text rows the locale has already been read when the failure comes. Both
            // pointers must be null afterwards, so that releasing the failed value again can't
            // free the locale twice.
            expect_null(t.locale);
            expect_null(t.text);
        });
    // Allocation 1 is the locale, 2 the text.
    for (long fail_at : {1, 2}) {
        SCOPED_TRACE(fail_at);
        // The number tells the watch which allocation to refuse. With 2, the locale is already on
        // the heap and the decoder has to give it back itself: the test calls no deleteMembers,
        // yet expects nothing live.
        test::HeapWatch heap(fail_at);
        UA_LocalizedText t;
        UA_Int32 pos = 0;
        EXPECT_EQ(decode_hex(kText, "03 02 00 00 00 45 4E 03 00 00 00 61 62 63", &t, &pos), UA_RETVAL_NOMEM);
        expect_null(t.locale);
        expect_null(t.text);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(LocalizedTextLifecycle, CopycstringAndCopy) {
    test::HeapWatch heap;
    UA_LocalizedText t;
    ASSERT_EQ(UA_LocalizedText_copycstring("abc", &t), UA_RETVAL_OK);
    // A C string carries no locale, so copycstring supplies "EN" and sets both mask bits. That is
    // why "abc" encodes to the same 14 bytes as the row with both fields.
    EXPECT_EQ(t.encodingMask, 3);
    EXPECT_EQ(t.locale.length, 2);
    EXPECT_EQ(bytes_of(t.locale), "EN");
    EXPECT_EQ(t.text.length, 3);
    EXPECT_EQ(encode_hex(kText, t), "03 02 00 00 00 45 4E 03 00 00 00 61 62 63");

    UA_LocalizedText copy;
    UA_LocalizedText_init(&copy);
    ASSERT_EQ(UA_LocalizedText_copy(&t, &copy), UA_RETVAL_OK);
    EXPECT_NE(copy.text.data, t.text.data);
    // The source goes first on purpose. If the copy shared the locale or text with it, the
    // encoding below would read released memory.
    UA_LocalizedText_deleteMembers(&t);
    EXPECT_EQ(encode_hex(kText, copy), "03 02 00 00 00 45 4E 03 00 00 00 61 62 63");
    UA_LocalizedText_deleteMembers(&copy);
    EXPECT_EQ(heap.live(), 0);

    ASSERT_EQ(UA_LocalizedText_copycstring("", &t), UA_RETVAL_OK);
    EXPECT_EQ(t.text.length, 0);
    UA_LocalizedText_deleteMembers(&t);

    // The text's allocation fails: the locale stays and is released as usual.
    heap.fail_at(heap.allocations() + 2);
    // fail_at counts from the start of the watch, hence the offset from allocations(): +1 would
    // refuse the locale, +2 refuses the text. Unlike a failed decode, this call leaves the locale
    // allocated, so the caller still has to release t.
    EXPECT_EQ(UA_LocalizedText_copycstring("abc", &t), UA_RETVAL_NOMEM);
    EXPECT_EQ(bytes_of(t.locale), "EN");
    expect_null(t.text);
    UA_LocalizedText_deleteMembers(&t);
    EXPECT_EQ(heap.live(), 0);

    // The status for a null target differs between functions: copycstring answers with ERROR, copy
    // with INVALID.
    EXPECT_EQ(UA_LocalizedText_copycstring("abc", nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_LocalizedText_copy(&copy, nullptr), UA_RETVAL_INVALID);
}

// ---- ExtensionObject -----------------------------------------------------------

TEST(ExtensionObjectWire, BodyOnlyForEncodingsOneAndTwo) {
    struct Row {
        const char* name;
        UA_ExtensionObject value;
        const char* hex;
        UA_Int32 size;
        const char* reencoded;
    };
    // The size is the type id, one encoding byte and, for encodings 1 and 2, a length and the
    // body. With the seven-byte id that is 7 + 1 + 4 + 2 = 14. The string id "x" takes 1 + 2 + 4 +
    // 1 = 8, so with a body of one byte it is 8 + 1 + 4 + 1 = 14 as well.
    const Row rows[] = {
        {"no body despite data", extension(numeric_id(0, 0, 5), 0, text("zz")), "00 05 00", 3, "00 05 00"},
        {"byte string body", extension(numeric_id(2, 1, 258), 1, text("\xAA\xBB")),
         "02 01 00 02 01 00 00 01 02 00 00 00 AA BB", 14, "02 01 00 02 01 00 00 01 02 00 00 00 AA BB"},
        {"xml body, null", extension(numeric_id(0, 0, 5), 2, null_string()), "00 05 02 FF FF FF FF", 7,
         "00 05 02 FF FF FF FF"},
        {"encoding 3 carries no body", extension(numeric_id(0, 0, 5), 3, text("zz")), "00 05 03", 3, "00 05 03"},
        {"string type id", extension(string_id(1, text("x")), 1, text("\xAA")),
         "03 01 00 01 00 00 00 78 01 01 00 00 00 AA", 14, "03 01 00 01 00 00 00 78 01 01 00 00 00 AA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expect_golden(kExtension, row.value, row.hex, row.size, row.reencoded);
    }

    // The four bytes after encoding 3 look like a body length. The decoder must leave them unread,
    // as they belong to whatever follows the object in the stream.
    UA_ExtensionObject e;
    UA_Int32 pos = 0;
    ASSERT_EQ(decode_hex(kExtension, "00 05 03 02 00 00 00", &e, &pos), UA_RETVAL_OK);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(e.encoding, 3);
    expect_null(e.body);
}

// The positions again mark the last whole item. After a string type id of 8 bytes, the encoding
// and the body length bring it to 8 + 1 + 4 = 13 before the announced five bytes turn out to be
// missing.
TEST(ExtensionObjectWire, FailedDecodeLeavesNothingAllocated) {
    test::expect_decode_failures(
        kExtension,
        {
            {"empty input", "", 0, UA_RETVAL_INVALID, 0},
            {"negative position", "00 05 00", -1, UA_RETVAL_INVALID, -1},
            {"type id cut", "02 01 00 02", 0, UA_RETVAL_INVALID, 3},
            {"encoding missing", "00 05", 0, UA_RETVAL_INVALID, 2},
            {"encoding missing after a string type id", "03 01 00 01 00 00 00 78", 0, UA_RETVAL_INVALID, 8},
            {"body past the input", "03 01 00 01 00 00 00 78 01 05 00 00 00 AA", 0, UA_RETVAL_INVALID, 13},
            {"body length cut", "00 05 01 02 00", 0, UA_RETVAL_INVALID, 3},
        },
        [](const UA_ExtensionObject& e) {
            // The type id may own a string by the time the encoding byte or the body fails, so it
            // has to be reset along with the body.
            EXPECT_EQ(e.typeId.identifier.string.data, nullptr);
            expect_null(e.body);
        });
    // Allocation 1 is the type id's string, 2 the body.
    for (long fail_at : {1, 2}) {
        SCOPED_TRACE(fail_at);
        // With 2, the type id's string "x" is already allocated when the body is refused, and the
        // decoder must release it before it returns.
        test::HeapWatch heap(fail_at);
        UA_ExtensionObject e;
        UA_Int32 pos = 0;
        EXPECT_EQ(decode_hex(kExtension, "03 01 00 01 00 00 00 78 01 01 00 00 00 AA", &e, &pos), UA_RETVAL_NOMEM);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(ExtensionObjectLifecycle, CopyAndRelease) {
    test::HeapWatch heap;
    UA_ExtensionObject* fresh = nullptr;
    ASSERT_EQ(UA_ExtensionObject_new(&fresh), UA_RETVAL_OK);
    // An initialised object is already encodable: a two-byte id with value 0, then encoding 0 and
    // no body.
    EXPECT_EQ(encode_hex(kExtension, *fresh), "00 00 00");
    expect_null(fresh->body);

    // Without a body the copy allocates nothing and succeeds.
    UA_ExtensionObject copy;
    UA_ExtensionObject_init(&copy);
    EXPECT_EQ(UA_ExtensionObject_copy(fresh, &copy), UA_RETVAL_OK);
    // The one live block is the object that fresh points to.
    EXPECT_EQ(heap.live(), 1);
    EXPECT_EQ(UA_ExtensionObject_delete(fresh), UA_RETVAL_OK);

    // src borrows its strings and is never released, so the heap must be empty again once the copy
    // alone has been released.
    const UA_ExtensionObject src = extension(string_id(1, text("type")), 1, text("body"));
    ASSERT_EQ(UA_ExtensionObject_copy(&src, &copy), UA_RETVAL_OK);
    EXPECT_NE(copy.body.data, src.body.data);
    EXPECT_NE(copy.typeId.identifier.string.data, src.typeId.identifier.string.data);
    EXPECT_EQ(encode_hex(kExtension, copy), encode_hex(kExtension, src));
    UA_ExtensionObject_deleteMembers(&copy);
    expect_null(copy.body);
    expect_null(copy.typeId.identifier.string);
    EXPECT_EQ(heap.live(), 0);

    // The body (allocation 1) fails; the type id is still copied.
    heap.fail_at(heap.allocations() + 1);
    // The copy goes on after the failed body, so despite NOMEM the target owns the type id's
    // string. The caller has to release it, whereas a failed decode cleans up after itself.
    EXPECT_EQ(UA_ExtensionObject_copy(&src, &copy), UA_RETVAL_NOMEM);
    expect_null(copy.body);
    EXPECT_EQ(bytes_of(copy.typeId.identifier.string), "type");
    UA_ExtensionObject_deleteMembers(&copy);
    EXPECT_EQ(heap.live(), 0);
    EXPECT_EQ(UA_ExtensionObject_copy(&src, nullptr), UA_RETVAL_INVALID);
}

// ---- DiagnosticInfo --------------------------------------------------------------

TEST(DiagnosticInfoWire, FieldsInWireOrder) {
    // Four different values make a swapped pair of fields visible. The mask bits are 0x01
    // symbolicId, 0x02 namespaceUri, 0x04 localizedText and 0x08 locale, but locale is written
    // before localizedText, so the order on the wire isn't the order of the bits.
    UA_DiagnosticInfo four = diagnostic(0x0F);
    four.symbolicId = 1;
    four.namespaceUri = 2;
    four.localizedText = 3;
    four.locale = 4;

    // 0x21 adds the inner status, bit 0x20, to the symbolic id. The status is written low byte
    // first, so 0x806E0000 appears as 00 00 6E 80.
    UA_DiagnosticInfo status = diagnostic(0x21);
    status.symbolicId = 1;
    status.innerStatusCode = 0x806E0000;

    UA_DiagnosticInfo leaf = diagnostic(0x01);
    leaf.symbolicId = 7;
    UA_DiagnosticInfo nested = diagnostic(0x40);
    // The inner record lives on the stack. That works because the golden check releases only what
    // it decoded; deleteMembers on nested would try to free leaf.
    nested.innerDiagnosticInfo = &leaf;

    UA_DiagnosticInfo info = diagnostic(0x10);
    info.additionalInfo = text("ab");

    UA_DiagnosticInfo last = diagnostic(0x08);
    last.locale = 9;
    // Sums to 1 + 4 * 4 + (4 + 1) + 4 = 26 bytes for the outer record, plus 1 + 4 = 5 for the
    // inner one with its locale: 31.
    UA_DiagnosticInfo all = diagnostic(0x7F);
    all.symbolicId = 1;
    all.namespaceUri = 2;
    all.localizedText = 3;
    all.locale = 4;
    all.additionalInfo = text("x");
    all.innerStatusCode = 5;
    all.innerDiagnosticInfo = &last;

    // The symbolic id is set but its bit is clear, so 99 must not reach the wire, while the
    // unassigned bit 0x80 survives in the mask.
    UA_DiagnosticInfo odd = diagnostic(0x80);
    odd.symbolicId = 99;

    struct Row {
        const char* name;
        const UA_DiagnosticInfo* value;
        const char* hex;
        UA_Int32 size;
    };
    const Row rows[] = {
        {"locale before localized text", &four, "0F 01000000 02000000 04000000 03000000", 17},
        {"symbolic id and inner status", &status, "21 01000000 00006E80", 9},
        {"inner record", &nested, "40 01 07000000", 6},
        {"additional info", &info, "10 02000000 6162", 7},
        {"bit 0x80 selects nothing", &odd, "80", 1},
        {"every field and an inner record", &all,
         "7F 01000000 02000000 04000000 03000000 01000000 78 05000000 08 09000000", 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expect_golden(kDiagnostic, *row.value, row.hex, row.size, row.hex);
    }

    // Checks the fields by name, since the third value on the wire has to land in locale and the
    // fourth in localizedText. Mask 0x0F selects neither a string nor an inner record, so d owns
    // nothing that needs releasing.
    UA_DiagnosticInfo d;
    UA_Int32 pos = 0;
    ASSERT_EQ(decode_hex(kDiagnostic, "0F 01000000 02000000 04000000 03000000", &d, &pos), UA_RETVAL_OK);
    EXPECT_EQ(d.symbolicId, 1);
    EXPECT_EQ(d.namespaceUri, 2);
    EXPECT_EQ(d.localizedText, 3);
    EXPECT_EQ(d.locale, 4);
    EXPECT_EQ(d.innerDiagnosticInfo, nullptr);
}

// The position counts through inner records too. In the three-level row it is 1 for the first
// mask, 1 + 4 + 1 for the second record's mask and string, and 1 for the innermost mask, 8 in all;
// the cut symbolic id isn't consumed.
TEST(DiagnosticInfoWire, FailedDecodeReleasesInnerRecords) {
    test::expect_decode_failures(
        kDiagnostic,
        {
            {"no mask", "", 0, UA_RETVAL_INVALID, 0},
            {"negative position", "00", -1, UA_RETVAL_INVALID, -1},
            {"locale cut after two fields", "0F 01000000 02000000 0400", 0, UA_RETVAL_INVALID, 9},
            {"localized text missing", "0F 01000000 02000000 04000000", 0, UA_RETVAL_INVALID, 13},
            {"additional info past the input", "10 05000000 61", 0, UA_RETVAL_INVALID, 5},
            {"inner status cut after additional info", "30 01000000 78 0500", 0, UA_RETVAL_INVALID, 6},
            {"inner record missing", "40", 0, UA_RETVAL_INVALID, 1},
            {"innermost of three levels cut", "40 50 01000000 78 01 0700", 0, UA_RETVAL_INVALID, 8},
        },
        [](const UA_DiagnosticInfo& d) {
            EXPECT_EQ(d.innerDiagnosticInfo, nullptr);
            // An additional info read before the failure is released too.
            EXPECT_EQ(d.additionalInfo.data, nullptr);
        });

    // Allocations: 1 the first inner record, 2 its additional info, 3 the innermost record.
    for (long fail_at : {1, 2, 3}) {
        SCOPED_TRACE(fail_at);
        // The later the refusal, the more there is to undo: at 3 the first inner record and its
        // string are both live, and the decoder has to release them before it reports NOMEM.
        test::HeapWatch heap(fail_at);
        UA_DiagnosticInfo d;
        UA_Int32 pos = 0;
        EXPECT_EQ(decode_hex(kDiagnostic, "40 50 01000000 78 01 07000000", &d, &pos), UA_RETVAL_NOMEM);
        EXPECT_EQ(d.innerDiagnosticInfo, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }
}

// A chain of n records on the wire: n - 1 records with bit 0x40, then one
// without.
std::string chain_hex(int n) {
    // Each record takes exactly one byte, so chain_hex(3) is "40 40 00" and a position in the
    // input equals the number of records read.
    std::string hex;
    for (int i = 1; i < n; ++i) hex += "40 ";
    return hex + "00";
}
// Counts the head as 1 and follows the mask bit instead of testing the pointer, so it may only be
// given chains in which each record with bit 0x40 really has an inner record.
int chain_length(const UA_DiagnosticInfo* d) {
    int n = 1;
    for (; d->encodingMask & 0x40; d = d->innerDiagnosticInfo) ++n;
    return n;
}

// UA_MAX_NESTING_DEPTH counts records: the outermost one plus 99 inner ones
// decode, a 101st record is refused.
TEST(DiagnosticInfoWire, NestingDepthLimit) {
    test::HeapWatch heap;
    UA_DiagnosticInfo deepest;
    UA_Int32 pos = 0;
    ASSERT_EQ(decode_hex(kDiagnostic, chain_hex(UA_MAX_NESTING_DEPTH), &deepest, &pos), UA_RETVAL_OK);
    EXPECT_EQ(pos, UA_MAX_NESTING_DEPTH);
    EXPECT_EQ(chain_length(&deepest), UA_MAX_NESTING_DEPTH);
    // The outermost record is on the stack and no record here has a string, so only the inner
    // records count as blocks.
    EXPECT_EQ(heap.live(), UA_MAX_NESTING_DEPTH - 1);

    // The legitimate deep chain sizes, encodes, copies and releases.
    EXPECT_EQ(UA_DiagnosticInfo_calcSize(&deepest), UA_MAX_NESTING_DEPTH);
    EXPECT_EQ(encode_hex(kDiagnostic, deepest), test::hex(test::bytes(chain_hex(UA_MAX_NESTING_DEPTH))));
    UA_DiagnosticInfo copy;
    UA_DiagnosticInfo_init(&copy);
    ASSERT_EQ(UA_DiagnosticInfo_copy(&deepest, &copy), UA_RETVAL_OK);
    EXPECT_EQ(chain_length(&copy), UA_MAX_NESTING_DEPTH);
    EXPECT_EQ(UA_DiagnosticInfo_deleteMembers(&deepest), UA_RETVAL_OK);
    EXPECT_EQ(UA_DiagnosticInfo_deleteMembers(&copy), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);

    // One record too many checks the exact border, three times the limit checks that a much longer
    // input stops at the same place. In both cases the decoder has to release the inner records it
    // had already built.
    for (int n : {UA_MAX_NESTING_DEPTH + 1, 3 * UA_MAX_NESTING_DEPTH}) {
        SCOPED_TRACE(n);
        UA_DiagnosticInfo d;
        pos = 0;
        EXPECT_EQ(decode_hex(kDiagnostic, chain_hex(n), &d, &pos), UA_RETVAL_INVALID);
        EXPECT_EQ(pos, UA_MAX_NESTING_DEPTH);  // the refused record's mask is not read
        EXPECT_EQ(d.innerDiagnosticInfo, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }

    // A refusal leaves the depth count as it was: the limit still holds exactly.
    pos = 0;
    // If a refused decode left its depth counted, the next decode would start part of the way down
    // and refuse this chain, which is exactly as long as allowed.
    ASSERT_EQ(decode_hex(kDiagnostic, chain_hex(UA_MAX_NESTING_DEPTH), &deepest, &pos), UA_RETVAL_OK);
    UA_DiagnosticInfo_deleteMembers(&deepest);
    EXPECT_EQ(heap.live(), 0);
}

// A chain of n records built in memory, as a caller may build it: every
// record but the last has bit 0x40 and an inner record; each inner record
// has an additional info of one byte.
void build_chain(UA_DiagnosticInfo* head, int n) {
    // Returns void because ASSERT_EQ needs that. For n = 1 the loop doesn't run and the head stays
    // an empty record with no allocation.
    UA_DiagnosticInfo_init(head);
    UA_DiagnosticInfo* d = head;
    for (int i = 1; i < n; ++i) {
        // Adds the bit with |= because, from the second round on, d already carries its additional
        // info bit and must keep it. For n = 3 the masks become 0x40, 0x50 and 0x10.
        d->encodingMask |= UA_DIAGNOSTICINFO_ENCODINGMASK_INNERDIAGNOSTICINFO;
        ASSERT_EQ(UA_DiagnosticInfo_new(&d->innerDiagnosticInfo), UA_RETVAL_OK);
        d = d->innerDiagnosticInfo;
        d->encodingMask = UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO;
        ASSERT_EQ(UA_String_copycstring("i", &d->additionalInfo), UA_RETVAL_OK);
    }
}

// What the decoder accepts (UA_MAX_NESTING_DEPTH records) sizes, encodes and
// copies; one record more is refused by all three, which leave the buffer,
// the position and the copy's heap untouched.
TEST(DiagnosticInfoChain, SizeEncodeAndCopyRefuseWhatTheDecoderRefuses) {
    test::HeapWatch heap;
    for (int n : {UA_MAX_NESTING_DEPTH, UA_MAX_NESTING_DEPTH + 1}) {
        SCOPED_TRACE(n);
        UA_DiagnosticInfo chain;
        build_chain(&chain, n);
        const long blocks = heap.live();
        // Each inner record costs two blocks, the record and its string, and the head costs none:
        // 198 for 100 records. ASSERT also stops the test here if the chain wasn't built in full.
        ASSERT_EQ(blocks, 2 * (n - 1));
        UA_DiagnosticInfo copy;
        UA_DiagnosticInfo_init(&copy);
        if (n == UA_MAX_NESTING_DEPTH) {
            // For 100 records this is 1 + 99 * 6 = 595 bytes.
            const UA_Int32 size = 1 + (n - 1) * 6;  // each inner record: mask, length and one byte
            EXPECT_EQ(UA_DiagnosticInfo_calcSize(&chain), size);
            const std::string encoded = encode_hex(kDiagnostic, chain);
            EXPECT_EQ(static_cast<UA_Int32>(test::bytes(encoded).size()), size);
            UA_DiagnosticInfo decoded;
            UA_Int32 pos = 0;
            ASSERT_EQ(decode_hex(kDiagnostic, encoded, &decoded, &pos), UA_RETVAL_OK);
            EXPECT_EQ(chain_length(&decoded), n);
            UA_DiagnosticInfo_deleteMembers(&decoded);
            ASSERT_EQ(UA_DiagnosticInfo_copy(&chain, &copy), UA_RETVAL_OK);
            EXPECT_EQ(chain_length(&copy), n);
            EXPECT_EQ(encode_hex(kDiagnostic, copy), encoded);
        } else {
            EXPECT_EQ(UA_DiagnosticInfo_calcSize(&chain), UA_RETVAL_INVALID);
            // One record over the limit would need 1 + 100 * 6 = 601 bytes, so 1024 leave plenty
            // of room and the refusal must come from the depth. The 0xAA filling reveals any byte
            // written before it.
            std::vector<UA_Byte> out(1024, 0xAA);
            UA_ByteString dst = test::view(out);
            UA_Int32 pos = 0;
            EXPECT_EQ(UA_DiagnosticInfo_encodeBinary(&chain, &pos, &dst), UA_RETVAL_INVALID);
            EXPECT_EQ(pos, 0);
            EXPECT_EQ(out, std::vector<UA_Byte>(1024, 0xAA));
            EXPECT_EQ(UA_DiagnosticInfo_copy(&chain, &copy), UA_RETVAL_INVALID);
            // The copy must still be in its initialised state, which is what allows the release
            // below to serve both branches.
            EXPECT_EQ(copy.innerDiagnosticInfo, nullptr);
            EXPECT_EQ(heap.live(), blocks);
        }
        UA_DiagnosticInfo_deleteMembers(&copy);
        EXPECT_EQ(UA_DiagnosticInfo_deleteMembers(&chain), UA_RETVAL_OK);
        EXPECT_EQ(chain.innerDiagnosticInfo, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }

    // A record that announces an inner record it lacks has no size either.
    UA_DiagnosticInfo broken = diagnostic(0x40);
    // diagnostic leaves the inner pointer null, so calcSize has to test it before following it.
    EXPECT_EQ(UA_DiagnosticInfo_calcSize(&broken), UA_RETVAL_INVALID);
}

// A chain inside a variant starts one level down: the decoder accepts one
// record less there, and size and encode of a chain built in memory agree.
TEST(DiagnosticInfoChain, InsideAVariantTheLimitCountsOnFromTheVariant) {
    test::HeapWatch heap;
    for (int n : {UA_MAX_NESTING_DEPTH - 1, UA_MAX_NESTING_DEPTH}) {
        SCOPED_TRACE(n);
        const bool fits = n < UA_MAX_NESTING_DEPTH;
        // 0x19 is the variant's own encoding byte, announcing a single diagnostic info, and the
        // chain follows it directly.
        std::vector<UA_Byte> wire = test::bytes("19 " + chain_hex(n));
        UA_ByteString src = test::view(wire);
        UA_Int32 pos = 0;
        UA_Variant decoded;
        EXPECT_EQ(UA_Variant_decodeBinary(&src, &pos, &decoded), fits ? UA_RETVAL_OK : UA_RETVAL_INVALID);
        // Runs after the refused decode as well, so the decoder has to leave a variant that can be
        // released.
        UA_Variant_deleteMembers(&decoded);

        UA_DiagnosticInfo chain;
        build_chain(&chain, n);
        UA_Variant v;
        UA_Variant_init(&v);
        // The variant only borrows the chain. Its release below must leave the chain alone, since
        // the chain is then released through its own head; an owning variant would free the inner
        // records twice.
        ASSERT_EQ(UA_Variant_borrowSetValue(&v, UA_DIAGNOSTICINFO, &chain), UA_RETVAL_OK);
        // The chain by itself is within the limit for both values of n. Only inside the variant
        // does the longer one lose its size.
        EXPECT_EQ(UA_DiagnosticInfo_calcSize(&chain), 1 + (n - 1) * 6);
        // One byte for the variant comes on top of the chain's own size: for 99 records 2 + 98 * 6
        // = 590.
        EXPECT_EQ(UA_Variant_calcSize(&v), fits ? 2 + (n - 1) * 6 : UA_RETVAL_INVALID);
        UA_Variant copy;
        UA_Variant_init(&copy);
        EXPECT_EQ(UA_Variant_copy(&v, &copy), fits ? UA_RETVAL_OK : UA_RETVAL_INVALID);
        UA_Variant_deleteMembers(&copy);
        UA_Variant_deleteMembers(&v);
        UA_DiagnosticInfo_deleteMembers(&chain);
        EXPECT_EQ(heap.live(), 0);
    }
}

// A chain far deeper than any stack allows recursion for is released, and
// refused by the other operations, without exhausting the stack.
TEST(DiagnosticInfoChain, AChainOfAnyLengthIsReleasedWithoutRecursion) {
    constexpr int kLength = 300000;
    test::HeapWatch heap;
    UA_DiagnosticInfo* chain = nullptr;
    // The head is allocated here, unlike in the other chain tests, so that
    // UA_DiagnosticInfo_delete can free it together with everything below it.
    ASSERT_EQ(UA_DiagnosticInfo_new(&chain), UA_RETVAL_OK);
    build_chain(chain, kLength);
    EXPECT_EQ(UA_DiagnosticInfo_calcSize(chain), UA_RETVAL_INVALID);
    UA_DiagnosticInfo copy;
    UA_DiagnosticInfo_init(&copy);
    // The copy isn't released afterwards, so the final heap check also shows that the refused copy
    // kept no block.
    EXPECT_EQ(UA_DiagnosticInfo_copy(chain, &copy), UA_RETVAL_INVALID);
    std::vector<UA_Byte> out(16);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_DiagnosticInfo_encodeBinary(chain, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_DiagnosticInfo_delete(chain), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

// Outer, inner and innermost record, each with its own additional info.
struct Chain {
    UA_DiagnosticInfo outer;
    // Makes five allocations in the order "a", inner record, "b", innermost record, "c". There is
    // no destructor, so each test has to release outer itself, and a HeapWatch has to exist
    // beforehand to count these blocks.
    Chain() {
        UA_DiagnosticInfo_init(&outer);
        // 0x51 selects symbolic id, additional info and inner record; 0x70 below selects
        // additional info, inner status and inner record; 0x12 selects namespace and additional
        // info and ends the chain.
        outer.encodingMask = 0x51;
        outer.symbolicId = 1;
        UA_String_copycstring("a", &outer.additionalInfo);
        UA_DiagnosticInfo_new(&outer.innerDiagnosticInfo);
        UA_DiagnosticInfo* inner = outer.innerDiagnosticInfo;
        inner->encodingMask = 0x70;
        inner->innerStatusCode = 0x80010000;
        UA_String_copycstring("b", &inner->additionalInfo);
        UA_DiagnosticInfo_new(&inner->innerDiagnosticInfo);
        inner->innerDiagnosticInfo->encodingMask = 0x12;
        inner->innerDiagnosticInfo->namespaceUri = 3;
        UA_String_copycstring("c", &inner->innerDiagnosticInfo->additionalInfo);
    }
};

TEST(DiagnosticInfoLifecycle, TwoLevelChainCopyAndRelease) {
    test::HeapWatch heap;
    Chain src;
    ASSERT_EQ(heap.live(), 5);  // three strings, two inner records
    // Kept as text because the source is gone by the time the copy is compared with it.
    const std::string src_bytes = encode_hex(kDiagnostic, src.outer);

    UA_DiagnosticInfo copy;
    UA_DiagnosticInfo_init(&copy);
    ASSERT_EQ(UA_DiagnosticInfo_copy(&src.outer, &copy), UA_RETVAL_OK);
    // Five blocks of the source and five of the copy: a shared string or record at any level would
    // give fewer.
    EXPECT_EQ(heap.live(), 10);
    ASSERT_NE(copy.innerDiagnosticInfo, nullptr);
    ASSERT_NE(copy.innerDiagnosticInfo->innerDiagnosticInfo, nullptr);
    EXPECT_NE(copy.innerDiagnosticInfo, src.outer.innerDiagnosticInfo);
    EXPECT_NE(copy.innerDiagnosticInfo->innerDiagnosticInfo, src.outer.innerDiagnosticInfo->innerDiagnosticInfo);
    EXPECT_NE(copy.innerDiagnosticInfo->additionalInfo.data, src.outer.innerDiagnosticInfo->additionalInfo.data);

    EXPECT_EQ(UA_DiagnosticInfo_deleteMembers(&src.outer), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 5);
    expect_null(src.outer.additionalInfo);
    EXPECT_EQ(src.outer.innerDiagnosticInfo, nullptr);
    EXPECT_EQ(encode_hex(kDiagnostic, copy), src_bytes);  // the copy survives its source

    // Releasing twice is harmless.
    EXPECT_EQ(UA_DiagnosticInfo_deleteMembers(&copy), UA_RETVAL_OK);
    // Works because the first release leaves null pointers behind, as the checks on src.outer
    // above show.
    EXPECT_EQ(UA_DiagnosticInfo_deleteMembers(&copy), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

TEST(DiagnosticInfoLifecycle, FailedCopyLeavesAReleasableTarget) {
    test::HeapWatch heap;
    Chain src;
    // Taken after the source is built, so the offsets below count only the allocations made by the
    // copy.
    const long made = heap.allocations();

    // The outer additional info fails: the inner record is allocated but
    // not filled, and it is left in its empty state.
    heap.fail_at(made + 1);
    UA_DiagnosticInfo copy;
    UA_DiagnosticInfo_init(&copy);
    EXPECT_EQ(UA_DiagnosticInfo_copy(&src.outer, &copy), UA_RETVAL_NOMEM);
    ASSERT_NE(copy.innerDiagnosticInfo, nullptr);
    EXPECT_EQ(copy.innerDiagnosticInfo->encodingMask, 0);
    expect_null(copy.innerDiagnosticInfo->additionalInfo);
    EXPECT_EQ(copy.innerDiagnosticInfo->innerDiagnosticInfo, nullptr);
    // The plain fields are copied in spite of the failure, so the target is partly filled and not
    // reset.
    EXPECT_EQ(copy.symbolicId, 1);
    UA_DiagnosticInfo_deleteMembers(&copy);
    // Only the source's five blocks are left: the empty inner record was still owned by the copy
    // and went with its release.
    EXPECT_EQ(heap.live(), 5);

    // The inner record itself is refused: no pointer, and an encoder that
    // will not follow it.
    heap.fail_at(heap.allocations() + 2);
    UA_DiagnosticInfo_init(&copy);
    EXPECT_EQ(UA_DiagnosticInfo_copy(&src.outer, &copy), UA_RETVAL_NOMEM);
    EXPECT_EQ(copy.innerDiagnosticInfo, nullptr);
    std::vector<UA_Byte> out(64, 0xAA);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    // The copied mask still has bit 0x40 although the pointer is null. The whole source takes 30
    // bytes, so the refusal can't come from the 64-byte buffer; the encoder must notice the
    // missing record before writing.
    EXPECT_EQ(UA_DiagnosticInfo_encodeBinary(&copy, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 0);
    // Release meets the same mask with a null pointer and has to cope with it, while still freeing
    // the outer string that was copied.
    UA_DiagnosticInfo_deleteMembers(&copy);
    EXPECT_EQ(heap.live(), 5);

    EXPECT_EQ(UA_DiagnosticInfo_copy(&src.outer, nullptr), UA_RETVAL_INVALID);
    UA_DiagnosticInfo_deleteMembers(&src.outer);
    EXPECT_EQ(heap.live(), 0);
}

TEST(DiagnosticInfoLifecycle, NewDeleteAndTheInnerBit) {
    test::HeapWatch heap;
    UA_DiagnosticInfo* d = nullptr;
    ASSERT_EQ(UA_DiagnosticInfo_new(&d), UA_RETVAL_OK);
    EXPECT_EQ(encode_hex(kDiagnostic, *d), "00");
    expect_null(d->additionalInfo);
    EXPECT_EQ(d->innerDiagnosticInfo, nullptr);

    // With bit 0x40 clear the pointer is not the record's to release.
    UA_DiagnosticInfo borrowed = diagnostic(0);
    // borrowed is on the stack, so a delete that followed the pointer regardless of the mask would
    // free memory that never came from the heap.
    d->innerDiagnosticInfo = &borrowed;
    // Nor is it copied: a copy owns no inner record that its release would
    // never reach.
    UA_DiagnosticInfo copy;
    UA_DiagnosticInfo_init(&copy);
    EXPECT_EQ(UA_DiagnosticInfo_copy(d, &copy), UA_RETVAL_OK);
    EXPECT_EQ(copy.innerDiagnosticInfo, nullptr);
    UA_DiagnosticInfo_deleteMembers(&copy);
    EXPECT_EQ(UA_DiagnosticInfo_delete(d), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);

    UA_LocalizedText* t = nullptr;
    ASSERT_EQ(UA_LocalizedText_new(&t), UA_RETVAL_OK);
    EXPECT_EQ(encode_hex(kText, *t), "00");
    EXPECT_EQ(UA_LocalizedText_delete(t), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);

    heap.fail_at(heap.allocations() + 1);
    // Gives d a non-null value first, so that the check below proves the failed _new wrote null
    // and didn't just leave the pointer untouched.
    d = &borrowed;
    EXPECT_EQ(UA_DiagnosticInfo_new(&d), UA_RETVAL_NOMEM);
    EXPECT_EQ(d, nullptr);
    // With a null argument the _new functions answer INVALID, but the init functions answer ERROR;
    // a caller that compares exact codes has to tell them apart.
    EXPECT_EQ(UA_DiagnosticInfo_new(nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_LocalizedText_new(nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_ExtensionObject_new(nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_DiagnosticInfo_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_LocalizedText_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_ExtensionObject_init(nullptr), UA_RETVAL_ERROR);
}

}  // namespace
