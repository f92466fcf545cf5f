// Node ids, expanded node ids and qualified names: wire forms, refusals of
// short buffers and bad input, lifecycle, printing and comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

// Starts from UA_NodeId_init so that whatever the caller does not set has a defined value. The
// encoding byte is taken raw: the low six bits choose the form and 0x80 and 0x40 are the expanded
// flags. Nothing is checked against the form, so rows can hold values that a form cannot carry,
// such as identifier 256 in form 0.
UA_NodeId numeric_id(UA_Byte encodingByte, UA_UInt16 ns, UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = encodingByte;
    id.namespace_ = ns;
    id.identifier.numeric = value;
    return id;
}
// Serves both the string and the byte string form. The UA_String is stored as it is, so the node
// id shares the caller's data pointer; do not pass the result to UA_NodeId_deleteMembers unless
// that data was allocated for it.
UA_NodeId string_id(UA_Byte encodingByte, UA_UInt16 ns, UA_String s) {
    UA_NodeId id = numeric_id(encodingByte, ns, 0);
    id.identifier.string = s;
    return id;
}
// Every non-zero byte is different, so a swapped or misplaced one shows in the golden bytes:
// 0x0102, 0x0304 and 0x0506 go out low byte first as 02 01 00 00, 04 03 and 06 05, followed by A1
// to A8 in array order.
UA_Guid sample_guid() {
    UA_Guid g;
    g.data1 = 0x0102;
    g.data2 = 0x0304;
    g.data3 = 0x0506;
    for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<UA_Byte>(0xA1 + i);
    return g;
}
UA_NodeId guid_id(UA_UInt16 ns, UA_Guid g) {
    UA_NodeId id = numeric_id(UA_NODEIDTYPE_GUID, ns, 0);
    id.identifier.guid = g;
    return id;
}
// Does not derive the flags from its arguments. A uri reaches the wire only if the node id's
// encoding byte has 0x80, and a server index only if it has 0x40; the row without flags relies on
// this to show that both fields are left out.
UA_ExpandedNodeId expanded(UA_NodeId id, UA_String uri, UA_UInt32 serverIndex) {
    UA_ExpandedNodeId e;
    e.nodeId = id;
    e.namespaceUri = uri;
    e.serverIndex = serverIndex;
    return e;
}
UA_QualifiedName qualified(UA_UInt16 ns, UA_String name) {
    UA_QualifiedName q;
    q.namespaceIndex = ns;
    q.name = name;
    return q;
}

// Field by field, so that forms which never compare equal are checked too.
void expect_same_node(const UA_NodeId& actual, const UA_NodeId& expected) {
    EXPECT_EQ(actual.encodingByte, expected.encodingByte);
    EXPECT_EQ(actual.namespace_, expected.namespace_);
    // Masks off the two expanded flags to select the form, so 0xC2 is checked as form 2. The flags
    // themselves are already covered by the comparison of the whole encoding byte above.
    switch (expected.encodingByte & 0x3F) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            EXPECT_EQ(actual.identifier.numeric, expected.identifier.numeric);
            break;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            // Length is checked apart from the bytes because a null string (length -1) and an
            // empty one (length 0) both hold no bytes and differ in nothing else.
            EXPECT_EQ(actual.identifier.string.length, expected.identifier.string.length);
            EXPECT_EQ(bytes_of(actual.identifier.string), bytes_of(expected.identifier.string));
            break;
        case UA_NODEIDTYPE_GUID:
            // Comparing raw memory relies on UA_Guid having no padding between its fields.
            EXPECT_EQ(std::memcmp(&actual.identifier.guid, &expected.identifier.guid, sizeof(UA_Guid)), 0);
            break;
        default: {
            // An unknown form has no identifier to compare, so the whole identifier storage must
            // be zero. The identifier in expected is ignored here: passing numeric_id(6, 0, 77)
            // would still demand zeros.
            static const UA_Byte zero[sizeof(actual.identifier)] = {};
            EXPECT_EQ(std::memcmp(&actual.identifier, zero, sizeof zero), 0);
        }
    }
}

// Groups the functions of one type in the order size, encode, decode, release, so that the shared
// helpers can run the same checks on each type. The two tables below follow the same order.
const Codec<UA_NodeId> kNodeId{UA_NodeId_calcSize, UA_NodeId_encodeBinary, UA_NodeId_decodeBinary,
                               UA_NodeId_deleteMembers};
const Codec<UA_ExpandedNodeId> kExpanded{UA_ExpandedNodeId_calcSize, UA_ExpandedNodeId_encodeBinary,
                                         UA_ExpandedNodeId_decodeBinary, UA_ExpandedNodeId_deleteMembers};
const Codec<UA_QualifiedName> kQualified{UA_QualifiedName_calcSize, UA_QualifiedName_encodeBinary,
                                         UA_QualifiedName_decodeBinary, UA_QualifiedName_deleteMembers};

// Decodes a golden row and checks the position and the bytes the decoded
// value encodes to.
template <typename T>
void expect_round_trip(const Codec<T>& codec, const std::string& hex, UA_Int32 size, T* decoded,
                       const std::string& reencoded) {
    UA_Int32 pos = 0;
    // A fatal assertion leaves only this helper, not the test that called it. The caller then
    // carries on with the value as the failed decode left it, so that state must still be fit for
    // deleteMembers.
    ASSERT_EQ(decode_hex(codec, hex, decoded, &pos), UA_RETVAL_OK);
    EXPECT_EQ(pos, size);
    // Encoding the decoded value again shows a field that was read wrongly or dropped, without the
    // helper knowing the fields of T.
    EXPECT_EQ(encode_hex(codec, *decoded), reencoded);
}

// ---- NodeId wire form ------------------------------------------------------

struct NodeIdRow {
    const char* name;
    UA_NodeId value;
    const char* hex;
    UA_Int32 size;
    // Differs from value where the wire form does not carry everything. Form 6 with namespace 9
    // and identifier 77 is written as the single byte 06 and so comes back with namespace 0 and
    // identifier 0.
    UA_NodeId decoded;
};

// Numbers are little endian: 258 is 0x0102 and becomes 02 01 00 00. Sizes add up by form: numeric
// is 1 + 2 + 4 = 7, "ab" is 1 + 2 + 4 + 2 = 9 and a guid is 1 + 2 + 16 = 19. Form 1 shrinks the
// namespace to one byte and the identifier to two, which gives 4. A null string is written as
// length -1, FF FF FF FF, and an empty one as length 0.
std::vector<NodeIdRow> node_id_rows() {
    const UA_Guid g = sample_guid();
    return {
        {"two byte", numeric_id(0, 0, 0x2C), "00 2C", 2, numeric_id(0, 0, 0x2C)},
        {"four byte", numeric_id(1, 0x34, 0x5678), "01 34 78 56", 4, numeric_id(1, 0x34, 0x5678)},
        {"numeric", numeric_id(2, 1, 258), "02 01 00 02 01 00 00", 7, numeric_id(2, 1, 258)},
        {"numeric with both flags kept", numeric_id(0xC2, 1, 258), "C2 01 00 02 01 00 00", 7, numeric_id(0xC2, 1, 258)},
        {"string in namespace 3", string_id(3, 3, text("ab")), "03 03 00 02 00 00 00 61 62", 9,
         string_id(3, 3, text("ab"))},
        {"null string", string_id(3, 1, null_string()), "03 01 00 FF FF FF FF", 7, string_id(3, 1, null_string())},
        {"empty string stays empty", string_id(3, 1, UA_String{0, nullptr}), "03 01 00 00 00 00 00", 7,
         string_id(3, 1, UA_String{0, nullptr})},
        {"guid", guid_id(2, g), "04 02 00 02 01 00 00 04 03 06 05 A1 A2 A3 A4 A5 A6 A7 A8", 19, guid_id(2, g)},
        {"byte string", string_id(5, 1, text("\x01\xFF")), "05 01 00 02 00 00 00 01 FF", 9,
         string_id(5, 1, text("\x01\xFF"))},
        {"unknown form 6", numeric_id(6, 9, 77), "06", 1, numeric_id(6, 0, 0)},
        {"unknown form 63 with flags", numeric_id(0xFF, 9, 77), "FF", 1, numeric_id(0xFF, 0, 0)},
    };
}

TEST(NodeIdWire, GoldenBytesAndRoundTrip) {
    for (const NodeIdRow& row : node_id_rows()) {
        SCOPED_TRACE(row.name);
        // A new watch for each row ties a leak to the row named in the trace. The row values own
        // no watched memory, so after the decoded value is released the live count must be back at
        // 0.
        test::HeapWatch heap;
        EXPECT_EQ(UA_NodeId_calcSize(&row.value), row.size);
        // Parsing the row's text and printing it again puts it into the same layout that
        // encode_hex returns, so the comparison does not depend on how the row was typed.
        const std::string golden = test::hex(test::bytes(row.hex));
        EXPECT_EQ(encode_hex(kNodeId, row.value), golden);
        UA_NodeId decoded;
        expect_round_trip(kNodeId, golden, row.size, &decoded, encode_hex(kNodeId, row.decoded));
        expect_same_node(decoded, row.decoded);
        UA_NodeId_deleteMembers(&decoded);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(NodeIdWire, EncodeRefusesShortRoomAndNegativePosition) {
    for (const NodeIdRow& row : node_id_rows()) {
        SCOPED_TRACE(row.name);
        expect_encode_refusals(kNodeId, row.value);
    }
}

// Each numeric form at the largest namespace and identifier it holds, and one
// more of each: a value that does not fit its form has no size and is not
// encoded, rather than cut to a node id that names another node. The same
// for an expanded node id and for a node id inside a record.
TEST(NodeIdWire, ShortFormsHoldTheirLargestValuesAndRefuseOneMore) {
    struct Row {
        const char* name;
        UA_NodeId value;
        const char* hex;  // empty: refused
    };
    // Form 0 has no room for a namespace and one byte for the identifier; form 1 has one byte for
    // the namespace and two for the identifier. Cutting 0x100 to one byte, or 0x10000 to two,
    // would leave 0 and so name node 0. Form 2 holds the full range of both fields, so it has no
    // row for one more.
    const Row rows[] = {
        {"two byte, identifier 255", numeric_id(0, 0, 0xFF), "00 FF"},
        {"two byte, identifier 256", numeric_id(0, 0, 0x100), ""},
        {"two byte, namespace 1", numeric_id(0, 1, 0), ""},
        {"four byte, namespace 255 and identifier 65535", numeric_id(1, 0xFF, 0xFFFF), "01 FF FF FF"},
        {"four byte, namespace 256", numeric_id(1, 0x100, 0), ""},
        {"four byte, identifier 65536", numeric_id(1, 0, 0x10000), ""},
        {"numeric, namespace 65535 and identifier 2^32 - 1", numeric_id(2, 0xFFFF, 0xFFFFFFFF), "02 FF FF FF FF FF FF"},
        {"two byte with both expanded flags, identifier 256", numeric_id(0xC0, 0, 0x100), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool fits = row.hex[0] != '\0';
        const UA_ExpandedNodeId e = expanded(row.value, null_string(), 0);
        // The path shares the row's node id and is never released. Apart from the starting node it
        // stays as initialised, and that remainder accounts for the 4 bytes added to its expected
        // size below.
        UA_BrowsePath path;
        UA_BrowsePath_init(&path);
        path.startingNode = row.value;
        // The size functions report a refusal through the same return value as a size, so an outer
        // type must pass UA_RETVAL_INVALID on rather than add its own bytes to it.
        const UA_Int32 expected = fits ? static_cast<UA_Int32>(test::bytes(row.hex).size()) : UA_RETVAL_INVALID;
        EXPECT_EQ(UA_NodeId_calcSize(&row.value), expected);
        // A null uri still costs its 4 length bytes and the server index is 4 bytes, so both flags
        // together add 8. The rows that fit carry no flag and add 0; the flagged row is refused,
        // and its size is UA_RETVAL_INVALID whatever the flags.
        const UA_Int32 flags = (row.value.encodingByte & 0x80 ? 4 : 0) + (row.value.encodingByte & 0x40 ? 4 : 0);
        EXPECT_EQ(UA_ExpandedNodeId_calcSize(&e), fits ? expected + flags : UA_RETVAL_INVALID);
        EXPECT_EQ(UA_BrowsePath_calcSize(&path), fits ? expected + 4 : UA_RETVAL_INVALID);
        if (fits) {
            EXPECT_EQ(encode_hex(kNodeId, row.value), test::hex(test::bytes(row.hex)));
            UA_NodeId decoded;
            UA_Int32 pos = 0;
            ASSERT_EQ(decode_hex(kNodeId, row.hex, &decoded, &pos), UA_RETVAL_OK);
            expect_same_node(decoded, row.value);
            // Numeric forms own no heap memory, so the decoded value needs no release.
            continue;
        }
        // 32 bytes are more than any of these forms needs, so a refusal must come from the value
        // and not from lack of room. Starting at position 1 over a 0xAA filling shows that neither
        // encoder moves the position or writes a byte before it refuses.
        std::vector<UA_Byte> out(32, 0xAA);
        UA_ByteString dst = test::view(out);
        UA_Int32 pos = 1;
        EXPECT_EQ(UA_NodeId_encodeBinary(&row.value, &pos, &dst), UA_RETVAL_INVALID);
        EXPECT_EQ(UA_ExpandedNodeId_encodeBinary(&e, &pos, &dst), UA_RETVAL_INVALID);
        EXPECT_EQ(pos, 1);
        EXPECT_EQ(out, std::vector<UA_Byte>(32, 0xAA));
    }
}

// A length no Int32 size can count leaves the value without a size instead
// of wrapping; the encoder refuses it without touching the data.
TEST(NodeIdWire, HugeIdentifierHasNoSize) {
    UA_Byte never_read = 0;
    // The 7 bytes before the data (encoding byte, namespace, length) plus INT32_MAX - 2 pass
    // INT32_MAX by 5. The data pointer covers a single byte, so code that trusted the length and
    // read on would leave the variable.
    const UA_NodeId huge = string_id(3, 1, UA_String{INT32_MAX - 2, &never_read});
    EXPECT_EQ(UA_NodeId_calcSize(&huge), UA_RETVAL_INVALID);
    const UA_ExpandedNodeId e = expanded(huge, UA_String{INT32_MAX, &never_read}, 0);
    EXPECT_EQ(UA_ExpandedNodeId_calcSize(&e), UA_RETVAL_INVALID);
    // A qualified name has 6 bytes before its data, so a length of INT32_MAX - 3 passes the limit
    // by 3.
    const UA_QualifiedName q = qualified(0, UA_String{INT32_MAX - 3, &never_read});
    EXPECT_EQ(UA_QualifiedName_calcSize(&q), UA_RETVAL_INVALID);
    std::vector<UA_Byte> out(16, 0xAA);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_NodeId_encodeBinary(&huge, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 0);
}

// Each row gives the input, the start position, the expected status and the position afterwards. A
// number that is cut short is not consumed: 01 05 34 stops at 2, before the half identifier. A
// string whose data is missing stops at 7, after its length. A guid moves on field by field and
// then byte by byte through its last eight, so with one byte missing it stops at 18. A start
// outside the input is left as it was.
TEST(NodeIdWire, DecodeFailuresStopWhereTheInputRunsOut) {
    test::expect_decode_failures(
        kNodeId,
        {
            {"empty input", "", 0, UA_RETVAL_INVALID, 0},
            {"negative position", "00 01", -1, UA_RETVAL_INVALID, -1},
            {"position at the end", "00 01", 2, UA_RETVAL_INVALID, 2},
            {"two byte without identifier", "00", 0, UA_RETVAL_INVALID, 1},
            {"four byte without namespace", "01", 0, UA_RETVAL_INVALID, 1},
            {"four byte with half an identifier", "01 05 34", 0, UA_RETVAL_INVALID, 2},
            {"numeric with half a namespace", "02 01", 0, UA_RETVAL_INVALID, 1},
            {"numeric with a short identifier", "02 01 00 02 01 00", 0, UA_RETVAL_INVALID, 3},
            {"string without namespace", "03", 0, UA_RETVAL_INVALID, 1},
            {"string with a cut length", "03 01 00 FF FF", 0, UA_RETVAL_INVALID, 3},
            {"string length past the input", "03 01 00 05 00 00 00 61 62", 0, UA_RETVAL_INVALID, 7},
            {"byte string length past the input", "05 01 00 03 00 00 00 01", 0, UA_RETVAL_INVALID, 7},
            {"guid one byte short", "04 02 00 02 01 00 00 04 03 06 05 A1 A2 A3 A4 A5 A6 A7", 0, UA_RETVAL_INVALID, 18},
            {"guid without namespace", "04 02", 0, UA_RETVAL_INVALID, 1},
        },
        [](const UA_NodeId& id) {
            // The identifier is the last step and cleans up after itself.
            const UA_Byte form = id.encodingByte & 0x3F;
            // Other forms hold no pointer to inspect. This also covers rows that fail before the
            // string is reached, where the pointer must be null rather than left unset, or a later
            // release would free a wild address.
            if (form == UA_NODEIDTYPE_STRING || form == UA_NODEIDTYPE_BYTESTRING) {
                EXPECT_EQ(id.identifier.string.data, nullptr);
            }
        });
}

TEST(NodeIdWire, AllocationFailureWhileDecodingAnIdentifier) {
    for (const char* hex : {"03 03 00 02 00 00 00 61 62", "05 03 00 02 00 00 00 01 02"}) {
        SCOPED_TRACE(hex);
        // The argument makes the first allocation fail, which here is the one for the string data.
        test::HeapWatch heap(1);
        UA_NodeId id;
        UA_Int32 pos = 0;
        EXPECT_EQ(decode_hex(kNodeId, hex, &id, &pos), UA_RETVAL_NOMEM);
        // Encoding byte, namespace and length are consumed (1 + 2 + 4) and the data is not. What
        // was read before the failure stays in place, so the namespace is still 3, while the
        // string is reset to null and can be released.
        EXPECT_EQ(pos, 7);
        EXPECT_EQ(id.namespace_, 3);
        expect_null(id.identifier.string);
        EXPECT_EQ(heap.live(), 0);
    }
}

// Forms 6 to 63 are one byte long everywhere: size, encoding and decoding agree.
TEST(NodeIdWire, UnknownFormIsItsEncodingByteAlone) {
    UA_NodeId odd = numeric_id(0x47, 5, 1234);  // server index flag and form 7
    EXPECT_EQ(UA_NodeId_calcSize(&odd), 1);

    // One spare byte on each side of the write position shows that exactly one byte is written,
    // with no trace of namespace 5, identifier 1234 or the flag's server index.
    std::vector<UA_Byte> out(3, 0xAA);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 1;
    EXPECT_EQ(UA_NodeId_encodeBinary(&odd, &pos, &dst), UA_RETVAL_OK);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(test::hex(out), "AA 47 AA");
    // Position 3 is the end of the buffer, so even a one-byte form must be refused and the
    // position kept.
    pos = 3;
    EXPECT_EQ(UA_NodeId_encodeBinary(&odd, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 3);

    // Decoding reads the byte and stops: what follows belongs to the next value.
    UA_NodeId id;
    pos = 0;
    EXPECT_EQ(decode_hex(kNodeId, "47 01 02 03", &id, &pos), UA_RETVAL_OK);
    EXPECT_EQ(pos, 1);
    expect_same_node(id, numeric_id(0x47, 0, 0));

    // Inside an expanded node id the flags still select the trailing fields.
    UA_ExpandedNodeId e = expanded(numeric_id(0xC6, 2, 1), text("u"), 9);
    EXPECT_EQ(UA_ExpandedNodeId_calcSize(&e), 1 + 5 + 4);
    EXPECT_EQ(encode_hex(kExpanded, e), "C6 01 00 00 00 75 09 00 00 00");
}

// ---- ExpandedNodeId and QualifiedName wire forms ----------------------------

struct ExpandedRow {
    const char* name;
    UA_ExpandedNodeId value;
    const char* hex;
    UA_Int32 size;
    // What the wire gives back, which is not always value. Without a flag the uri comes back null
    // and the server index 0. With 0x80 the namespace index is written as given but decoded as 0,
    // because the uri takes its place.
    UA_ExpandedNodeId decoded;
};

// Sizes build on the node id: the 0x82 row is 7 + 4 + 2 = 13, and the 0xC3 row is 8 for the node
// id, 5 for the uri and 4 for the server index, 17 in all. The uri comes before the server index.
std::vector<ExpandedRow> expanded_rows() {
    return {
        {"no flags: node id only", expanded(numeric_id(2, 1, 258), text("ignored"), 4), "02 01 00 02 01 00 00", 7,
         expanded(numeric_id(2, 1, 258), null_string(), 0)},
        {"uri replaces the namespace index", expanded(numeric_id(0x82, 5, 7), text("ab"), 0),
         "82 05 00 07 00 00 00 02 00 00 00 61 62", 13, expanded(numeric_id(0x82, 0, 7), text("ab"), 0)},
        {"server index", expanded(numeric_id(0x40, 0, 1), null_string(), 9), "40 01 09 00 00 00", 6,
         expanded(numeric_id(0x40, 0, 1), null_string(), 9)},
        {"both flags, null uri", expanded(numeric_id(0xC0, 0, 1), null_string(), 0x01020304),
         "C0 01 FF FF FF FF 04 03 02 01", 10, expanded(numeric_id(0xC0, 0, 1), null_string(), 0x01020304)},
        {"string node id with uri and server index", expanded(string_id(0xC3, 1, text("a")), text("b"), 2),
         "C3 01 00 01 00 00 00 61 01 00 00 00 62 02 00 00 00", 17,
         expanded(string_id(0xC3, 0, text("a")), text("b"), 2)},
    };
}

TEST(ExpandedNodeIdWire, GoldenBytesAndRoundTrip) {
    for (const ExpandedRow& row : expanded_rows()) {
        SCOPED_TRACE(row.name);
        test::HeapWatch heap;
        EXPECT_EQ(UA_ExpandedNodeId_calcSize(&row.value), row.size);
        const std::string golden = test::hex(test::bytes(row.hex));
        EXPECT_EQ(encode_hex(kExpanded, row.value), golden);
        UA_ExpandedNodeId decoded;
        UA_Int32 pos = 0;
        // The fields are compared one by one because encoding the decoded value need not give the
        // golden bytes: 82 05 00 would come back as 82 00 00 once the namespace index has been
        // cleared.
        ASSERT_EQ(decode_hex(kExpanded, golden, &decoded, &pos), UA_RETVAL_OK);
        EXPECT_EQ(pos, row.size);
        expect_same_node(decoded.nodeId, row.decoded.nodeId);
        EXPECT_EQ(decoded.namespaceUri.length, row.decoded.namespaceUri.length);
        EXPECT_EQ(bytes_of(decoded.namespaceUri), bytes_of(row.decoded.namespaceUri));
        EXPECT_EQ(decoded.serverIndex, row.decoded.serverIndex);
        UA_ExpandedNodeId_deleteMembers(&decoded);
        EXPECT_EQ(heap.live(), 0);
        expect_encode_refusals(kExpanded, row.value);
    }
}

// Positions show which part failed. In the 0xC3 rows the node id ends at 8 and the uri at 13, so a
// missing uri stops at 8 and a cut server index at 13. By then one or two strings have been read
// and must be given back.
TEST(ExpandedNodeIdWire, FailedDecodeLeavesNothingAllocated) {
    test::expect_decode_failures(
        kExpanded,
        {
            {"node id cut", "02 01 00 02", 0, UA_RETVAL_INVALID, 3},
            {"negative position", "02 01 00 02 01 00 00", -1, UA_RETVAL_INVALID, -1},
            {"uri length past the input", "82 05 00 07 00 00 00 05 00 00 00 61", 0, UA_RETVAL_INVALID, 11},
            {"uri missing", "C3 01 00 01 00 00 00 61", 0, UA_RETVAL_INVALID, 8},
            {"server index cut", "C3 01 00 01 00 00 00 61 01 00 00 00 62 02 00", 0, UA_RETVAL_INVALID, 13},
            {"server index missing after a string id", "43 01 00 01 00 00 00 61", 0, UA_RETVAL_INVALID, 8},
        },
        [](const UA_ExpandedNodeId& e) {
            // Both strings must be null even where their own decoding succeeded and a later field
            // failed; a pointer left behind would be freed again by deleteMembers.
            expect_null(e.namespaceUri);
            if ((e.nodeId.encodingByte & 0x3F) == UA_NODEIDTYPE_STRING) expect_null(e.nodeId.identifier.string);
        });
}

TEST(ExpandedNodeIdWire, AllocationFailureReleasesWhatWasRead) {
    // Allocation 1 is the node id's string, 2 the uri.
    for (long fail_at : {1, 2}) {
        SCOPED_TRACE(fail_at);
        // With 2 the identifier string is already allocated when the uri fails, so a live count of
        // 0 shows that the decoder released the earlier string itself.
        test::HeapWatch heap(fail_at);
        UA_ExpandedNodeId e;
        UA_Int32 pos = 0;
        EXPECT_EQ(decode_hex(kExpanded, "C3 01 00 01 00 00 00 61 01 00 00 00 62 02 00 00 00", &e, &pos),
                  UA_RETVAL_NOMEM);
        EXPECT_EQ(heap.live(), 0);
        expect_null(e.nodeId.identifier.string);
        expect_null(e.namespaceUri);
    }
}

TEST(QualifiedNameWire, GoldenBytesFailuresAndAllocation) {
    struct Row {
        UA_QualifiedName value;
        const char* hex;
        UA_Int32 size;
    };
    // The size is 2 for the namespace index, 4 for the length and then the data: 8 for "ab", 6 for
    // a null name. The index 0x0102 goes out as 02 01, which fixes the byte order.
    const Row rows[] = {
        {qualified(1, text("ab")), "01 00 02 00 00 00 61 62", 8},
        {qualified(0x0102, null_string()), "02 01 FF FF FF FF", 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        test::HeapWatch heap;
        EXPECT_EQ(UA_QualifiedName_calcSize(&row.value), row.size);
        const std::string golden = test::hex(test::bytes(row.hex));
        EXPECT_EQ(encode_hex(kQualified, row.value), golden);
        UA_QualifiedName decoded;
        // The golden bytes also serve as the expected second encoding, since a qualified name has
        // no flags and each of its fields is on the wire.
        expect_round_trip(kQualified, golden, row.size, &decoded, golden);
        EXPECT_EQ(decoded.namespaceIndex, row.value.namespaceIndex);
        UA_QualifiedName_deleteMembers(&decoded);
        EXPECT_EQ(heap.live(), 0);
        expect_encode_refusals(kQualified, row.value);
    }

    // There is no encoding byte, so the positions are one lower than for a string node id: the
    // name's length starts at 2 and its data at 6.
    test::expect_decode_failures(kQualified,
                                 {
                                     {"namespace cut", "01", 0, UA_RETVAL_INVALID, 0},
                                     {"negative position", "01 00 FF FF FF FF", -1, UA_RETVAL_INVALID, -1},
                                     {"name length cut", "01 00 02 00", 0, UA_RETVAL_INVALID, 2},
                                     {"name past the input", "01 00 05 00 00 00 61", 0, UA_RETVAL_INVALID, 6},
                                 },
                                 [](const UA_QualifiedName& q) { expect_null(q.name); });

    test::HeapWatch heap(1);
    UA_QualifiedName q;
    UA_Int32 pos = 0;
    EXPECT_EQ(decode_hex(kQualified, "01 00 02 00 00 00 61 62", &q, &pos), UA_RETVAL_NOMEM);
    expect_null(q.name);
    EXPECT_EQ(heap.live(), 0);
}

// ---- Lifecycle ---------------------------------------------------------------

TEST(NodeIdLifecycle, NewGivesTheInitStateAndHandlesRefusals) {
    // Deleting each object in turn must bring the live count back to 0, which covers both the
    // object and anything it holds.
    test::HeapWatch heap;
    UA_NodeId* id = nullptr;
    ASSERT_EQ(UA_NodeId_new(&id), UA_RETVAL_OK);
    expect_same_node(*id, numeric_id(0, 0, 0));
    EXPECT_EQ(UA_NodeId_delete(id), UA_RETVAL_OK);

    UA_ExpandedNodeId* e = nullptr;
    ASSERT_EQ(UA_ExpandedNodeId_new(&e), UA_RETVAL_OK);
    expect_same_node(e->nodeId, numeric_id(0, 0, 0));
    expect_null(e->namespaceUri);
    EXPECT_EQ(e->serverIndex, 0u);
    EXPECT_EQ(UA_ExpandedNodeId_delete(e), UA_RETVAL_OK);

    UA_QualifiedName* q = nullptr;
    ASSERT_EQ(UA_QualifiedName_new(&q), UA_RETVAL_OK);
    EXPECT_EQ(q->namespaceIndex, 0);
    expect_null(q->name);
    EXPECT_EQ(UA_QualifiedName_delete(q), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);

    // The successful calls above have been counted already, so the allocation to fail is numbered
    // from the current total; a plain 1 would lie in the past.
    heap.fail_at(heap.allocations() + 1);
    UA_NodeId stale;
    // A pointer that is not null beforehand makes it visible that a failed new resets it. It
    // points to a local variable and must not be deleted.
    id = &stale;
    EXPECT_EQ(UA_NodeId_new(&id), UA_RETVAL_NOMEM);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(UA_NodeId_new(nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_ExpandedNodeId_new(nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_QualifiedName_new(nullptr), UA_RETVAL_INVALID);
    // A null argument gives UA_RETVAL_ERROR from init but UA_RETVAL_INVALID from new, so the two
    // codes are not interchangeable here.
    EXPECT_EQ(UA_NodeId_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_ExpandedNodeId_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_QualifiedName_init(nullptr), UA_RETVAL_ERROR);
    EXPECT_EQ(heap.live(), 0);
}

TEST(NodeIdLifecycle, StringCopyInNamespace3IsIndependent) {
    test::HeapWatch heap;
    UA_NodeId src = numeric_id(UA_NODEIDTYPE_STRING, 3, 0);
    // Gives the source a string of its own on the heap, unlike the ids made by string_id from a
    // literal, so that it can be released below while the copy lives on.
    ASSERT_EQ(UA_String_copycstring("Temperature", &src.identifier.string), UA_RETVAL_OK);
    UA_NodeId dst;
    UA_NodeId_init(&dst);
    ASSERT_EQ(UA_NodeId_copy(&src, &dst), UA_RETVAL_OK);
    EXPECT_NE(dst.identifier.string.data, src.identifier.string.data);
    EXPECT_EQ(UA_NodeId_compare(&src, &dst), 0);

    UA_NodeId_deleteMembers(&src);
    // Read after the source has been released: a copy that shared the data would now point to
    // freed memory. The one live allocation left is the copy's string.
    expect_same_node(dst, string_id(3, 3, text("Temperature")));
    EXPECT_EQ(heap.live(), 1);

    // Releasing twice is harmless: the first release leaves a null string.
    EXPECT_EQ(UA_NodeId_deleteMembers(&dst), UA_RETVAL_OK);
    expect_null(dst.identifier.string);
    EXPECT_EQ(UA_NodeId_deleteMembers(&dst), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
}

TEST(NodeIdLifecycle, CopyByForm) {
    test::HeapWatch heap;
    const UA_NodeId guid = guid_id(7, sample_guid());
    // One target takes several copies in a row without a release in between. That works because a
    // guid, an empty string and a null string allocate nothing; a copy with real data would have
    // to be released before the next one.
    UA_NodeId dst;
    UA_NodeId_init(&dst);
    EXPECT_EQ(UA_NodeId_copy(&guid, &dst), UA_RETVAL_OK);
    expect_same_node(dst, guid);

    // An empty identifier stays empty, apart from the null one, and
    // allocates nothing.
    const UA_NodeId empty = string_id(0x45, 2, UA_String{0, nullptr});
    EXPECT_EQ(UA_NodeId_copy(&empty, &dst), UA_RETVAL_OK);
    expect_same_node(dst, empty);
    EXPECT_EQ(dst.identifier.string.length, 0);
    EXPECT_EQ(dst.identifier.string.data, nullptr);
    const UA_NodeId null = string_id(0x45, 2, null_string());
    EXPECT_EQ(UA_NodeId_copy(&null, &dst), UA_RETVAL_OK);
    expect_null(dst.identifier.string);

    // An unknown form carries its encoding byte and nothing else.
    const UA_NodeId odd = numeric_id(0x0A, 9, 99);
    // The check for an unknown form wants the whole identifier to be zero, and the target still
    // holds the null string with length -1 from the copy before.
    UA_NodeId_init(&dst);
    EXPECT_EQ(UA_NodeId_copy(&odd, &dst), UA_RETVAL_OK);
    expect_same_node(dst, numeric_id(0x0A, 0, 0));
    EXPECT_EQ(UA_NodeId_deleteMembers(&dst), UA_RETVAL_OK);
    // Counts allocations made rather than those still live, so one that was made and freed again
    // would fail too.
    EXPECT_EQ(heap.allocations(), 0);

    EXPECT_EQ(UA_NodeId_copy(&guid, nullptr), UA_RETVAL_INVALID);
}

TEST(NodeIdLifecycle, CopyFailuresLeaveReleasableTargets) {
    const UA_NodeId id = string_id(3, 3, text("abc"));
    {
        // The braces end this watch before the second one starts, which then counts from 1 again.
        test::HeapWatch heap(1);
        UA_NodeId dst;
        UA_NodeId_init(&dst);
        EXPECT_EQ(UA_NodeId_copy(&id, &dst), UA_RETVAL_NOMEM);
        EXPECT_EQ(dst.namespace_, 3);
        expect_null(dst.identifier.string);
        EXPECT_EQ(heap.live(), 0);
    }

    // Expanded node id: the uri (allocation 1) fails, the node id is still copied.
    const UA_ExpandedNodeId src = expanded(string_id(0x83, 0, text("abc")), text("urn:x"), 4);
    // Copying takes the uri first, the reverse of decoding, where allocation 1 is the node id's
    // string.
    test::HeapWatch heap(1);
    UA_ExpandedNodeId dst;
    UA_ExpandedNodeId_init(&dst);
    EXPECT_EQ(UA_ExpandedNodeId_copy(&src, &dst), UA_RETVAL_NOMEM);
    expect_null(dst.namespaceUri);
    expect_same_node(dst.nodeId, src.nodeId);
    EXPECT_EQ(dst.serverIndex, 4u);
    // The live allocation is the copied "abc". Unlike a failed decode, a failed copy keeps the
    // parts that succeeded, so the caller must still call deleteMembers on the target after
    // UA_RETVAL_NOMEM.
    EXPECT_EQ(heap.live(), 1);
    EXPECT_EQ(UA_ExpandedNodeId_deleteMembers(&dst), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);
    EXPECT_EQ(UA_ExpandedNodeId_copy(&src, nullptr), UA_RETVAL_INVALID);
}

TEST(NodeIdLifecycle, ExpandedAndQualifiedDeepCopies) {
    test::HeapWatch heap;
    const UA_ExpandedNodeId e = expanded(string_id(0xC3, 1, text("n")), text("urn:x"), 4);
    UA_ExpandedNodeId e2;
    UA_ExpandedNodeId_init(&e2);
    ASSERT_EQ(UA_ExpandedNodeId_copy(&e, &e2), UA_RETVAL_OK);
    EXPECT_NE(e2.namespaceUri.data, e.namespaceUri.data);
    // Equal encodings cover every field in one check, as both flags are set; the pointer check
    // above shows that the uri data is not shared. Two live allocations are expected, the
    // identifier string and the uri.
    EXPECT_EQ(encode_hex(kExpanded, e2), encode_hex(kExpanded, e));
    EXPECT_EQ(heap.live(), 2);
    UA_ExpandedNodeId_deleteMembers(&e2);
    expect_null(e2.namespaceUri);
    expect_null(e2.nodeId.identifier.string);

    const UA_QualifiedName q = qualified(2, text("Name"));
    UA_QualifiedName q2;
    UA_QualifiedName_init(&q2);
    ASSERT_EQ(UA_QualifiedName_copy(&q, &q2), UA_RETVAL_OK);
    EXPECT_NE(q2.name.data, q.name.data);
    EXPECT_EQ(encode_hex(kQualified, q2), encode_hex(kQualified, q));
    UA_QualifiedName_deleteMembers(&q2);
    expect_null(q2.name);
    EXPECT_EQ(heap.live(), 0);
    EXPECT_EQ(UA_QualifiedName_copy(&q, nullptr), UA_RETVAL_INVALID);
}

// ---- Comparison and printing ---------------------------------------------------

TEST(NodeIdCompare, EqualOnlyWhenByteNamespaceAndIdentifierAgree) {
    UA_Guid other = sample_guid();
    // Flips one bit in the last byte, A8 to A9, so a comparison that stopped early would call the
    // two guids equal.
    other.data4[7] ^= 1;
    struct Case {
        const char* name;
        UA_NodeId a, b;
        bool equal;
    };
    const Case cases[] = {
        {"equal numeric", numeric_id(2, 1, 258), numeric_id(2, 1, 258), true},
        {"flag bit differs", numeric_id(2, 1, 258), numeric_id(0x42, 1, 258), false},
        {"namespace differs", numeric_id(2, 1, 258), numeric_id(2, 2, 258), false},
        {"identifier differs", numeric_id(0, 0, 1), numeric_id(0, 0, 2), false},
        {"equal strings", string_id(3, 3, text("ab")), string_id(3, 3, text("ab")), true},
        {"strings differ", string_id(3, 3, text("ab")), string_id(3, 3, text("ac")), false},
        {"null against empty", string_id(5, 0, null_string()), string_id(5, 0, UA_String{0, nullptr}), false},
        {"equal guids", guid_id(1, sample_guid()), guid_id(1, sample_guid()), true},
        {"guids differ in the last byte", guid_id(1, sample_guid()), guid_id(1, other), false},
        {"unknown forms never match", numeric_id(9, 0, 0), numeric_id(9, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only zero against non-zero is checked, so a non-zero result says that the ids differ and
        // gives no order to sort by.
        EXPECT_EQ(UA_NodeId_compare(&c.a, &c.b) == 0, c.equal);
    }
    const UA_NodeId id = numeric_id(0, 0, 0);
    EXPECT_EQ(UA_NodeId_compare(&id, &id), 0);
    EXPECT_NE(UA_NodeId_compare(&id, nullptr), 0);
    EXPECT_NE(UA_NodeId_compare(nullptr, &id), 0);
    // The same node id of an unknown form is no more equal to itself than
    // to a copy: forms 6 to 63 never compare equal.
    for (UA_Byte form : {6, 9, 63, 0x40 | 6}) {
        const UA_NodeId unknown = numeric_id(form, 0, 0);
        // Here the exact value 1 is required, even for one and the same address, so a shortcut on
        // equal pointers would break this. The flagged 0x40 | 6 shows that flags do not turn an
        // unknown form into a known one. The form is streamed as an int because a byte would print
        // as a character.
        EXPECT_EQ(UA_NodeId_compare(&unknown, &unknown), 1) << int{form};
    }
}

// Flushing before the capture keeps text already buffered out of the result, and flushing after
// the call moves the printed text out of the stdio buffer so that the capture can read it. The
// label is an array because C++ does not convert a string literal to a writable char pointer.
std::string printed(const UA_NodeId& id) {
    char label[] = "id";
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    UA_NodeId_printf(label, &id);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(NodeIdPrintf, OneLayoutPerForm) {
    UA_Guid g = sample_guid();
    // The top bit is set to show that data1 is printed as a signed number: 0x80000001 appears as
    // 2147483649 - 2^32 = -2147483647.
    g.data1 = 0x80000001;
    std::memcpy(g.data4, "ABCDEFGH", 8);
    UA_Guid with_zero = g;
    // The zero byte sits in the middle so that printing by C string rules would stop after "AB".
    // The expected text has it as \x00 and goes on to the eighth byte.
    std::memcpy(with_zero.data4, "AB\0DEFGH", 8);
    struct Case {
        UA_NodeId id;
        const char* expected;
    };
    // The layouts are compared exactly, with their differences: numeric forms have a line break
    // before the brace, strings print "length" and byte strings "Length". The encoding byte is
    // printed whole, so 0xC0 gives 192 although the form is 0, and 0x7F gives 127 but takes the
    // branch for unknown forms because its low six bits are 63. Numeric identifiers are printed
    // signed, so 0x80000000 becomes -2147483648.
    const Case cases[] = {
        {numeric_id(2, 1, 258), "id {encodingByte=2, namespace=1,identifier=258\n}\n"},
        {numeric_id(0xC0, 0, 0x80000000), "id {encodingByte=192, namespace=0,identifier=-2147483648\n}\n"},
        {numeric_id(1, 65535, 7), "id {encodingByte=1, namespace=65535,identifier=7\n}\n"},
        {string_id(3, 3, text("abcdef")), "id {encodingByte=3, namespace=3,identifier={length=6, data=abcdef}}\n"},
        {string_id(3, 0, null_string()), "id {encodingByte=3, namespace=0,identifier={length=-1, data=}}\n"},
        {string_id(3, 0, UA_String{3, reinterpret_cast<UA_Byte*>(const_cast<char*>("a\0b"))}),
         "id {encodingByte=3, namespace=0,identifier={length=3, data=a\\x00b}}\n"},
        {string_id(5, 2, text("xy")), "id {encodingByte=5, namespace=2,identifier={Length=2, data=xy}}\n"},
        {guid_id(4, g),
         "id {encodingByte=4, namespace=4,guid={data1=-2147483647, data2=772, data3=1286, data4={length=8, "
         "data=ABCDEFGH}}}\n"},
        {guid_id(4, with_zero),
         "id {encodingByte=4, namespace=4,guid={data1=-2147483647, data2=772, data3=1286, data4={length=8, "
         "data=AB\\x00DEFGH}}}\n"},
        {numeric_id(6, 0, 0), "id {encodingByte=6, namespace=0,ups! shit happens}\n"},
        {numeric_id(0x7F, 1, 0), "id {encodingByte=127, namespace=1,ups! shit happens}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.id), c.expected);
}

}  // namespace
