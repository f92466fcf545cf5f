// The text forms of ua_text.h both ways, the node id constructors, and the
// old names kept beside the right ones in ua_basictypes.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sweep.h"
#include "test_support.h"
#include "ua_namespace_0.h"
#include "ua_text.h"

namespace {

// Drives the parsers and printers of node ids, qualified names, relative paths, GUIDs, base64 and
// ISO times with tables of texts. A case is parsed, its fields are compared, and the value is
// printed and held against the input, or against a second text where several spellings mean one
// value. Refused texts must leave an output that owns nothing. Later tests start from values
// instead of texts, and one refuses each allocation in turn. Times are counted in ticks of 100 ns
// from 1601, and this constant is the start of 1970 on that scale.
constexpr UA_DateTime k1970 = 116444736000000000;

// Null data and lengths of 0 or -1 all become an empty string, so a test that must tell them apart
// looks at length and data itself. The length decides how much is copied, so zero bytes inside the
// text survive.
std::string str(const UA_String& s) {
    return s.length > 0 && s.data != nullptr ? std::string(reinterpret_cast<const char*>(s.data), s.length) : "";
}

// The result borrows the bytes of s: it must not be released with deleteMembers, and it is valid
// only while s lives unchanged.
UA_String view(const std::string& s) {
    return UA_String{static_cast<UA_Int32>(s.size()), reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()))};
}

// A printer's result as text; "!" and the code when it fails. The printed
// block carries a zero byte after its length.
// "!" and the code, appended piece by piece (g++ 12 at -O3 misreads
// "!" + std::to_string(...) as overlapping copies).
std::string refused(UA_Int32 rc) {
    std::string text = "!";
    text += std::to_string(rc);
    return text;
}

// The out string starts uninitialised, so the printer has to set it. The text is copied before the
// block is released. After a failure nothing is released here, because a failing printer must not
// leave a block behind, which the allocation test at the end checks.
template <typename T>
std::string printed(UA_Int32 (*print)(const T*, UA_String*), const T& value) {
    UA_String out;
    const UA_Int32 rc = print(&value, &out);
    if (rc != UA_RETVAL_OK) return refused(rc);
    EXPECT_NE(out.data, nullptr);
    EXPECT_EQ(out.data[out.length], 0) << "no terminating zero";
    std::string text = str(out);
    UA_String_deleteMembers(&out);
    return text;
}

// Gives up the code of a failure: "!" equals no time text, so the comparison in the caller fails
// anyway.
std::string iso(UA_DateTime t) {
    UA_String out;
    if (UA_DateTime_printIso(t, &out) != UA_RETVAL_OK) return "!";
    std::string text = str(out);
    UA_String_deleteMembers(&out);
    return text;
}

// Asks for the complete null id, form and namespace included, so a parser that fails midway must
// reset the whole id and not merely release its string.
bool owns_nothing(const UA_NodeId& id) {
    return id.encodingByte == 0 && id.namespace_ == 0 && id.identifier.numeric == 0;
}

// ---- Constructors ------------------------------------------------------------------

TEST(NodeIdConstructors, NumericTakesTheSmallestFormAtEachLimit) {
    // The cases sit on both sides of each limit: 255 fits the two-byte form and 256 does not,
    // namespace 1 rules that form out even for value 0, and namespace 256 or value 65536 is one
    // too many for the four-byte form.
    struct Case {
        UA_UInt16 ns;
        UA_UInt32 value;
        UA_Byte form;
    } cases[] = {
        {0, 0, UA_NODEIDTYPE_TWOBYTE},        {0, 255, UA_NODEIDTYPE_TWOBYTE},
        {0, 256, UA_NODEIDTYPE_FOURBYTE},     {1, 0, UA_NODEIDTYPE_FOURBYTE},
        {255, 65535, UA_NODEIDTYPE_FOURBYTE}, {256, 0, UA_NODEIDTYPE_NUMERIC},
        {0, 65536, UA_NODEIDTYPE_NUMERIC},    {65535, 0xFFFFFFFFu, UA_NODEIDTYPE_NUMERIC},
    };
    for (const Case& c : cases) {
        UA_NodeId id;
        ASSERT_EQ(UA_NodeId_numeric(c.ns, c.value, &id), UA_RETVAL_OK);
        EXPECT_EQ(id.encodingByte, c.form) << c.ns << ":" << c.value;
        EXPECT_EQ(id.namespace_, c.ns);
        EXPECT_EQ(id.identifier.numeric, c.value);
        // The form chosen is the one the encoder writes in the fewest bytes.
        const int expected_size = c.form == UA_NODEIDTYPE_TWOBYTE ? 2 : c.form == UA_NODEIDTYPE_FOURBYTE ? 4 : 7;
        // The sizes follow from the binary layout: one encoding byte plus a one-byte id makes 2,
        // plus a one-byte namespace and a two-byte id makes 4, plus a two-byte namespace and a
        // four-byte id makes 7.
        EXPECT_EQ(UA_NodeId_calcSize(&id), expected_size) << c.ns << ":" << c.value;
    }
}

TEST(NodeIdConstructors, StringGuidAndByteStringOwnTheirCopies) {
    char text[] = "Motor.Speed";
    UA_NodeId s;
    ASSERT_EQ(UA_NodeId_string(3, text, &s), UA_RETVAL_OK);
    text[0] = 'X';  // the node id has a copy of its own
    EXPECT_EQ(s.encodingByte, UA_NODEIDTYPE_STRING);
    EXPECT_EQ(s.namespace_, 3);
    EXPECT_EQ(str(s.identifier.string), "Motor.Speed");
    UA_NodeId_deleteMembers(&s);

    const UA_Guid g = {0x09087e75, 0x8e5e, 0x499b, {0x95, 0x4f, 0xf2, 0xa9, 0x60, 0x3d, 0xb2, 0x8a}};
    UA_NodeId gid;
    // A GUID is stored inside the node id, so gid needs no release, unlike the string and byte
    // string ids around it.
    ASSERT_EQ(UA_NodeId_guid(2, &g, &gid), UA_RETVAL_OK);
    EXPECT_EQ(gid.encodingByte, UA_NODEIDTYPE_GUID);
    EXPECT_EQ(UA_Guid_compare(&gid.identifier.guid, &g), 0);

    UA_Byte bytes[] = {0, 1, 255};
    UA_NodeId b;
    ASSERT_EQ(UA_NodeId_byteString(1, bytes, 3, &b), UA_RETVAL_OK);
    EXPECT_NE(b.identifier.byteString.data, bytes);
    // The count of 3 is needed because the literal starts with a zero byte and would otherwise
    // make an empty string.
    EXPECT_EQ(str(b.identifier.byteString), std::string("\0\1\377", 3));
    UA_NodeId_deleteMembers(&b);

    // Length 0 means an empty byte string and -1 a null one. The constructor keeps the two apart
    // although neither has data. The loop may reuse b since its earlier copy has been released and
    // these results own nothing.
    struct Empty {
        UA_Int32 length;
        UA_Int32 expected;
    } empties[] = {{0, 0}, {-1, -1}};
    for (const Empty& e : empties) {
        ASSERT_EQ(UA_NodeId_byteString(1, nullptr, e.length, &b), UA_RETVAL_OK);
        EXPECT_EQ(b.identifier.byteString.length, e.expected);
        EXPECT_EQ(b.identifier.byteString.data, nullptr);
    }
    ASSERT_EQ(UA_NodeId_string(0, "", &s), UA_RETVAL_OK);
    EXPECT_EQ(s.identifier.string.length, 0);

    // A null source is refused when bytes are expected from it. Length -2 is refused as well, so
    // -1 is the only negative length with a meaning.
    const std::function<UA_Int32(UA_NodeId*)> refused[] = {
        [](UA_NodeId* id) { return UA_NodeId_string(1, nullptr, id); },
        [](UA_NodeId* id) { return UA_NodeId_guid(1, nullptr, id); },
        [](UA_NodeId* id) { return UA_NodeId_byteString(1, nullptr, 2, id); },
        [](UA_NodeId* id) { return UA_NodeId_byteString(1, nullptr, -2, id); },
    };
    for (const auto& make : refused) {
        UA_NodeId id;
        EXPECT_EQ(make(&id), UA_RETVAL_INVALID);
        EXPECT_TRUE(owns_nothing(id));
    }
    EXPECT_EQ(UA_NodeId_numeric(0, 1, nullptr), UA_RETVAL_INVALID);
}

// ---- Node ids ------------------------------------------------------------------------

struct NodeIdCase {
    const char* text;
    UA_Byte form;
    UA_UInt16 ns;
    // This is a std::string because an identifier may hold zero bytes: "b=AP8=" decodes to 00 FF.
    std::string identifier;  // decimal, the string's bytes or the GUID's text
    const char* printed;     // null: as text
};

// The mask drops the two top bits, where an expanded node id keeps its flags. Strings and byte
// strings have the same layout and share a branch. A GUID goes through its printer, so the
// expected text must be in lower case.
std::string identifier_of(const UA_NodeId& id) {
    switch (id.encodingByte & 0x3F) {
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            return str(id.identifier.string);
        case UA_NODEIDTYPE_GUID:
            return printed(UA_Guid_print, id.identifier.guid);
        default:
            return std::to_string(id.identifier.numeric);
    }
}

TEST(NodeIdText, EveryFormBothWays) {
    // Everything after "s=" belongs to the identifier: "s=a;b=c;ns=2" is one string in namespace
    // 0, and a backslash followed by n stays two characters. Printing leaves out namespace 0 and
    // leading zeros, so "ns=00007;i=0000000009" comes back as "ns=7;i=9".
    const NodeIdCase cases[] = {
        {"i=85", UA_NODEIDTYPE_TWOBYTE, 0, "85", nullptr},
        {"i=256", UA_NODEIDTYPE_FOURBYTE, 0, "256", nullptr},
        {"ns=1;i=65535", UA_NODEIDTYPE_FOURBYTE, 1, "65535", nullptr},
        {"ns=256;i=5", UA_NODEIDTYPE_NUMERIC, 256, "5", nullptr},
        {"ns=65535;i=4294967295", UA_NODEIDTYPE_NUMERIC, 65535, "4294967295", nullptr},
        {"ns=1;s=Motor.Speed", UA_NODEIDTYPE_STRING, 1, "Motor.Speed", nullptr},
        {"s=a;b=c;ns=2", UA_NODEIDTYPE_STRING, 0, "a;b=c;ns=2", nullptr},
        {"s=", UA_NODEIDTYPE_STRING, 0, "", nullptr},
        {"s= x\\n", UA_NODEIDTYPE_STRING, 0, " x\\n", nullptr},
        {"ns=2;g=09087e75-8e5e-499b-954f-f2a9603db28a", UA_NODEIDTYPE_GUID, 2, "09087e75-8e5e-499b-954f-f2a9603db28a",
         nullptr},
        {"g=09087E75-8E5E-499B-954F-F2A9603DB28A", UA_NODEIDTYPE_GUID, 0, "09087e75-8e5e-499b-954f-f2a9603db28a",
         "g=09087e75-8e5e-499b-954f-f2a9603db28a"},
        {"ns=1;b=AQID", UA_NODEIDTYPE_BYTESTRING, 1, "\1\2\3", nullptr},
        {"b=AP8=", UA_NODEIDTYPE_BYTESTRING, 0, std::string("\0\377", 2), nullptr},
        {"b=", UA_NODEIDTYPE_BYTESTRING, 0, "", nullptr},
        // Texts that read but print otherwise.
        {"ns=0;i=5", UA_NODEIDTYPE_TWOBYTE, 0, "5", "i=5"},
        {"ns=00007;i=0000000009", UA_NODEIDTYPE_FOURBYTE, 7, "9", "ns=7;i=9"},
    };
    for (const NodeIdCase& c : cases) {
        SCOPED_TRACE(c.text);
        UA_NodeId id;
        ASSERT_EQ(UA_NodeId_parse(c.text, &id), UA_RETVAL_OK);
        EXPECT_EQ(id.encodingByte, c.form);
        EXPECT_EQ(id.namespace_, c.ns);
        EXPECT_EQ(identifier_of(id), c.identifier);
        EXPECT_EQ(printed(UA_NodeId_print, id), c.printed ? c.printed : c.text);
        UA_NodeId_deleteMembers(&id);
    }
}

TEST(NodeIdText, MalformedTextIsRefusedAndOwnsNothing) {
    // Numbers are limited in digits as well as in value: "i=0000000009" with ten digits is read in
    // the test above, while "i=00000000001" with eleven is refused although it means 1. 4294967296
    // and 65536 are each one past the largest value of their field. One GUID has the right 36
    // characters but its dashes in the wrong places. The prefixes svr and nsu belong to expanded
    // node ids only.
    const char* bad[] = {
        "",
        "85",
        "i=",
        "i=-1",
        "i=+1",
        "i= 1",
        "i=12x",
        "i=4294967296",
        "i=00000000001",
        "I=1",
        "x=1",
        "ns=1",
        "ns=1;",
        "ns=;i=1",
        "ns=x;i=1",
        "ns=-1;i=1",
        "ns=65536;i=1",
        "ns=1,i=1",
        "ns=1;ns=2;i=1",
        "g=09087e75-8e5e-499b-954f",
        "g=09087e75-8e5e-499b-954f-f2a9603db28a0",
        "g=09087e75x8e5e-499b-954f-f2a9603db28a",
        "g=09087e7g-8e5e-499b-954f-f2a9603db28a",
        "g=09087e758e5e-499b-954f-f2a9603db28a-",
        "b=AQI",
        "b=A===",
        "b=AQ=A",
        "b=*AAA",
        "b=AQID\n",
        "svr=1;i=1",
        "nsu=urn:x;i=1",
    };
    for (const char* text : bad) {
        // Left uninitialised on purpose of the check: owns_nothing can be relied on below only if
        // the parser itself resets the id when it refuses a text.
        UA_NodeId id;
        EXPECT_EQ(UA_NodeId_parse(text, &id), UA_RETVAL_INVALID) << text;
        EXPECT_TRUE(owns_nothing(id)) << text;
    }
    UA_NodeId id;
    EXPECT_EQ(UA_NodeId_parse(nullptr, &id), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_NodeId_parse("i=1", nullptr), UA_RETVAL_INVALID);
    // Also uninitialised, so the null data expected after the first refusal has to come from the
    // printer.
    UA_String out;
    id.encodingByte = 6;  // no such form
    EXPECT_EQ(UA_NodeId_print(&id, &out), UA_RETVAL_INVALID);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(UA_NodeId_print(nullptr, &out), UA_RETVAL_INVALID);
}

// A string identifier of every byte value prints and reads back unchanged
// from a counted text; a C string ends at its first zero byte.
TEST(NodeIdText, ZeroBytesNeedTheCountedText) {
    std::string bytes;
    // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 7;
    // The identifier is borrowed from bytes, so id is not released at the end; only text and the
    // parsed ids are.
    id.identifier.string = view(bytes);
    UA_String text;
    ASSERT_EQ(UA_NodeId_print(&id, &text), UA_RETVAL_OK);
    EXPECT_EQ(str(text), "ns=7;s=" + bytes);
    UA_NodeId back;
    ASSERT_EQ(UA_NodeId_parseText(&text, &back), UA_RETVAL_OK);
    EXPECT_EQ(UA_NodeId_compare(&id, &back), 0);
    UA_NodeId_deleteMembers(&back);
    // The printed block has a zero byte after its length, so it can serve as a C string. The
    // identifier's own first byte is zero too, so this reading stops right after "s=" and yields
    // an empty string identifier.
    ASSERT_EQ(UA_NodeId_parse(reinterpret_cast<const char*>(text.data), &back), UA_RETVAL_OK);
    EXPECT_EQ(back.identifier.string.length, 0);
    UA_NodeId_deleteMembers(&back);
    UA_String_deleteMembers(&text);
}

// ---- Expanded node ids ------------------------------------------------------------------

TEST(ExpandedNodeIdText, ServerAndNamespaceUriBothWays) {
    // In a namespace URI "%3B" stands for a semicolon, which would otherwise end the part, and
    // "%25" for the percent sign. Reading accepts escapes that are not needed and lower-case
    // digits: "%3b%41" becomes ";A", and printing turns that into "%3BA".
    struct Case {
        const char* text;
        bool server;
        UA_UInt32 serverIndex;
        bool uri;
        std::string namespaceUri;
        UA_UInt16 ns;
        const char* printed;
    } cases[] = {
        {"svr=1;nsu=urn:x;s=Tag", true, 1, true, "urn:x", 0, nullptr},
        {"nsu=http://x.org/UA/;i=5", false, 0, true, "http://x.org/UA/", 0, nullptr},
        {"nsu=urn:a%3Bb%25c;i=5", false, 0, true, "urn:a;b%c", 0, nullptr},
        {"nsu=urn:%3b%41;i=5", false, 0, true, "urn:;A", 0, "nsu=urn:%3BA;i=5"},
        {"nsu=;i=1", false, 0, true, "", 0, nullptr},
        {"svr=4294967295;ns=3;i=7", true, 0xFFFFFFFFu, false, "", 3, nullptr},
        {"svr=0;i=1", true, 0, false, "", 0, nullptr},
        {"ns=3;g=09087e75-8e5e-499b-954f-f2a9603db28a", false, 0, false, "", 3, nullptr},
        {"i=85", false, 0, false, "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UA_ExpandedNodeId id;
        ASSERT_EQ(UA_ExpandedNodeId_parse(c.text, &id), UA_RETVAL_OK);
        // The flags are checked apart from the values, since they alone say whether a part was
        // present: "svr=0;i=1" and "i=85" both have server index 0, but only the first has the
        // flag and prints "svr=0;". An empty URI is kept in the same way.
        EXPECT_EQ((id.nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG) != 0, c.server);
        EXPECT_EQ(id.serverIndex, c.serverIndex);
        EXPECT_EQ((id.nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) != 0, c.uri);
        EXPECT_EQ(str(id.namespaceUri), c.namespaceUri);
        EXPECT_EQ(id.nodeId.namespace_, c.ns);
        EXPECT_EQ(printed(UA_ExpandedNodeId_print, id), c.printed ? c.printed : c.text);
        UA_ExpandedNodeId_deleteMembers(&id);
    }
    // The order of the parts is fixed: svr first, then either nsu or ns but not both, then the
    // identifier. An escape needs two hexadecimal digits. In "nsu=urn:x;i=x" the error follows a
    // good URI, and the output must still end with null URI data.
    for (const char* bad : {"", "svr=;i=1", "svr=4294967296;i=1", "svr=1", "svr=1;", "nsu=urn:x", "nsu=urn:x;",
                            "nsu=urn:%3;i=1", "nsu=urn:%zz;i=1", "nsu=urn:%", "nsu=urn:x;ns=1;i=1",
                            "ns=1;nsu=urn:x;i=1", "nsu=urn:x;svr=1;i=1", "nsu=urn:x;i=x"}) {
        UA_ExpandedNodeId id;
        EXPECT_EQ(UA_ExpandedNodeId_parse(bad, &id), UA_RETVAL_INVALID) << bad;
        EXPECT_EQ(id.namespaceUri.data, nullptr) << bad;
        EXPECT_TRUE(owns_nothing(id.nodeId)) << bad;
    }
}

// ---- Qualified names ----------------------------------------------------------------------

TEST(QualifiedNameText, NamespaceIndexBeforeTheName) {
    // Only digits directly before the first colon are an index, so "a:b" and ":x" are whole names
    // in namespace 0. A name such as "12:30" in namespace 0 has to print as "0:12:30", or it would
    // read back as index 12 and name "30". "Name" needs no such prefix, so "0:Name" prints without
    // it.
    struct Case {
        const char* text;
        UA_UInt16 ns;
        const char* name;
        const char* printed;
    } cases[] = {
        {"1:Name", 1, "Name", nullptr},   {"Name", 0, "Name", nullptr}, {"65535:x", 65535, "x", nullptr},
        {"0:12:30", 0, "12:30", nullptr}, {"12:30", 12, "30", nullptr}, {"a:b", 0, "a:b", nullptr},
        {":x", 0, ":x", nullptr},         {"5:", 5, "", nullptr},       {"", 0, "", nullptr},
        {"0:Name", 0, "Name", "Name"},    {"1:2:3", 1, "2:3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UA_QualifiedName q;
        ASSERT_EQ(UA_QualifiedName_parse(c.text, &q), UA_RETVAL_OK);
        EXPECT_EQ(q.namespaceIndex, c.ns);
        EXPECT_EQ(str(q.name), c.name);
        EXPECT_EQ(printed(UA_QualifiedName_print, q), c.printed ? c.printed : c.text);
        UA_QualifiedName_deleteMembers(&q);
    }
    // An index has at most five digits and ends at 65535. "000001:x" fails by its six digits
    // although the value is 1, and a number that is too large is refused, not taken as part of the
    // name.
    for (const char* bad : {"65536:x", "99999:x", "000001:x"}) {
        UA_QualifiedName q;
        EXPECT_EQ(UA_QualifiedName_parse(bad, &q), UA_RETVAL_INVALID) << bad;
        EXPECT_EQ(q.name.data, nullptr);
    }
}

// ---- Relative paths ----------------------------------------------------------------------

struct Element {
    // The id in namespace zero: 33 for an element that starts with a slash, 44 for one that starts
    // with a dot, otherwise the id of the reference type named between the angle brackets.
    UA_UInt32 referenceType;
    bool inverse, subtypes;
    UA_UInt16 ns;
    std::string name;
};

TEST(RelativePathText, ElementsBothWays) {
    // Inside the brackets "#" turns subtypes off and "!" makes the reference inverse. The short
    // forms can express neither, so "<HierarchicalReferences>x" prints as "/x" while
    // "<#HierarchicalReferences>x" and "<!Aggregates>x" keep their names. "&" makes the next
    // reserved character part of the name: "/12&:00" is the name "12:00", where a bare colon would
    // make 12 the namespace index.
    struct Case {
        const char* text;
        std::vector<Element> elements;
        const char* printed;
    } cases[] = {
        {"/2:Block&.Name", {{33, false, true, 2, "Block.Name"}}, nullptr},
        {"/Objects/Server.ServerStatus",
         {{33, false, true, 0, "Objects"}, {33, false, true, 0, "Server"}, {44, false, true, 0, "ServerStatus"}},
         nullptr},
        {"<HasChild>2:Wheel", {{34, false, true, 2, "Wheel"}}, nullptr},
        {"<#!HasChild>Parent", {{34, true, false, 0, "Parent"}}, nullptr},
        {"<!0:Organizes>Root", {{35, true, true, 0, "Root"}}, "<!Organizes>Root"},
        {"<HierarchicalReferences>x", {{33, false, true, 0, "x"}}, "/x"},
        {"<#HierarchicalReferences>x", {{33, false, false, 0, "x"}}, nullptr},
        {"<!Aggregates>x", {{44, true, true, 0, "x"}}, nullptr},
        {"/a&/b&.c&&d&:e&<&>&#&!", {{33, false, true, 0, "a/b.c&d:e<>#!"}}, nullptr},
        {"/12&:00", {{33, false, true, 0, "12:00"}}, nullptr},
        {"/1:2&:3", {{33, false, true, 1, "2:3"}}, nullptr},
        {"/a/", {{33, false, true, 0, "a"}, {33, false, true, 0, ""}}, nullptr},
        {"/Objects<HasTypeDefinition>", {{33, false, true, 0, "Objects"}, {40, false, true, 0, ""}}, nullptr},
        {"/", {{33, false, true, 0, ""}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UA_RelativePath path;
        ASSERT_EQ(UA_RelativePath_parse(c.text, &path), UA_RETVAL_OK);
        // A wrong count has to stop the test here, because the loop below indexes the expected
        // elements by the size of the parsed path.
        ASSERT_EQ(path.elementsSize, static_cast<UA_Int32>(c.elements.size()));
        for (UA_Int32 i = 0; i < path.elementsSize; ++i) {
            const UA_RelativePathElement& e = *path.elements[i];
            const Element& x = c.elements[static_cast<std::size_t>(i)];
            // The reference types in these cases all have ids below 256 in namespace 0, so the
            // parser must choose the two-byte form.
            EXPECT_EQ(e.referenceTypeId.encodingByte, UA_NODEIDTYPE_TWOBYTE);
            EXPECT_EQ(e.referenceTypeId.identifier.numeric, x.referenceType) << i;
            EXPECT_EQ(e.isInverse != 0, x.inverse) << i;
            EXPECT_EQ(e.includeSubtypes != 0, x.subtypes) << i;
            EXPECT_EQ(e.targetName.namespaceIndex, x.ns) << i;
            EXPECT_EQ(str(e.targetName.name), x.name) << i;
        }
        EXPECT_EQ(printed(UA_RelativePath_print, path), c.printed ? c.printed : c.text);
        UA_RelativePath_deleteMembers(&path);
    }
}

TEST(RelativePathText, MalformedPathsAndPathsWithoutText) {
    // An empty name is allowed only at the end of a path, which refuses "//Server". Reserved
    // characters need their "&", and so does the second colon in "/1:2:3". "<Server>" names a node
    // that is no reference type, and "<1:HasChild>" looks outside namespace zero. Any failure code
    // will do here, but the path must come back empty.
    for (const char* bad :
         {"", "Objects", "//Server", "/1:2:3", "/a:b", "/a#b", "/a>b", "/a!b", "/a&x", "/a&", "<Foo>x", "<HasChild",
          "<HasChild>a<", "<1:HasChild>x", "<Server>x", "<>x", "/99999:x", "<HasChild&>x"}) {
        UA_RelativePath path;
        EXPECT_NE(UA_RelativePath_parse(bad, &path), UA_RETVAL_OK) << bad;
        EXPECT_EQ(path.elements, nullptr) << bad;
        EXPECT_EQ(path.elementsSize, 0) << bad;
    }
    // Printing needs a reference type of namespace zero, and a name on
    // every element but the last.
    struct Bad {
        const char* what;
        UA_UInt16 ns;
        UA_UInt32 type;
        const char* first_name;
    } refusals[] = {
        {"a reference type of namespace 1", 1, 34, "a"},
        {"a node that is no reference type", 0, 85, "a"},
        {"an id that names no node", 0, 1, "a"},
        {"an empty name before the last element", 0, 33, ""},
    };
    for (const Bad& b : refusals) {
        UA_RelativePath path;
        ASSERT_EQ(UA_RelativePath_parse("/a/b", &path), UA_RETVAL_OK);
        // The bad element is built inside a path that parsed well, since the parser would not
        // produce it. The old node id is numeric and may simply be overwritten, while the old name
        // owns its bytes and is released before the new one is copied in.
        UA_NodeId_numeric(b.ns, b.type, &path.elements[0]->referenceTypeId);
        UA_String_deleteMembers(&path.elements[0]->targetName.name);
        UA_String_copycstring(b.first_name, &path.elements[0]->targetName.name);
        EXPECT_EQ(printed(UA_RelativePath_print, path), refused(UA_RETVAL_INVALID)) << b.what;
        UA_RelativePath_deleteMembers(&path);
    }
    // A path without elements has no text, which matches the parser's refusal of an empty text.
    UA_RelativePath empty;
    UA_RelativePath_init(&empty);
    EXPECT_EQ(printed(UA_RelativePath_print, empty), refused(UA_RETVAL_INVALID));
}

// ---- GUIDs and base64 ----------------------------------------------------------------------

TEST(GuidText, FieldsInOrder) {
    UA_Guid g;
    ASSERT_EQ(UA_Guid_parse("09087e75-8e5e-499B-954f-f2a9603db28a", &g), UA_RETVAL_OK);
    EXPECT_EQ(g.data1, 0x09087e75u);
    EXPECT_EQ(g.data2, 0x8e5e);
    EXPECT_EQ(g.data3, 0x499b);
    // The first three groups are read as numbers, whereas the last two fill data4 byte by byte in
    // the order written: 95 4f, then f2 a9 60 3d b2 8a.
    const UA_Byte data4[8] = {0x95, 0x4f, 0xf2, 0xa9, 0x60, 0x3d, 0xb2, 0x8a};
    EXPECT_EQ(std::memcmp(g.data4, data4, 8), 0);
    EXPECT_EQ(printed(UA_Guid_print, g), "09087e75-8e5e-499b-954f-f2a9603db28a");
    for (const char* bad : {"", "09087e75-8e5e-499b-954f-f2a9603db28", "{09087e75-8e5e-499b-954f-f2a9603db28a}",
                            "09087e75-8e5e-499b-954ff2a9603db28a", "09087e75 8e5e-499b-954f-f2a9603db28a"}) {
        EXPECT_EQ(UA_Guid_parse(bad, &g), UA_RETVAL_INVALID) << bad;
        // g still holds the good GUID when the first bad text is parsed, so a zero here shows that
        // a refusal clears the output.
        EXPECT_EQ(g.data1, 0u) << bad;
    }
}

TEST(Base64Text, KnownVectorsAndRefusals) {
    // The last case covers the final two characters of the alphabet and a zero byte: "+", "/", "8"
    // and "A" stand for 62, 63, 60 and 0, whose 24 bits are FB FF 00. The explicit count of 3
    // keeps that zero byte.
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {{"", ""},
                 {"Zg==", "f"},
                 {"Zm8=", "fo"},
                 {"Zm9v", "foo"},
                 {"Zm9vYg==", "foob"},
                 {"Zm9vYmE=", "fooba"},
                 {"Zm9vYmFy", "foobar"},
                 {"+/8A", std::string("\xfb\xff\x00", 3)}};
    for (const Case& c : cases) {
        UA_ByteString b;
        ASSERT_EQ(UA_ByteString_parseBase64(c.text, &b), UA_RETVAL_OK) << c.text;
        EXPECT_EQ(str(b), c.bytes) << c.text;
        EXPECT_EQ(printed(UA_ByteString_printBase64, b), c.text);
        UA_ByteString_deleteMembers(&b);
    }
    // Padding must fill the last group of four and may stand only at the end, so "Zg" and
    // "Zg==Zg==" are both refused. White space is not skipped, and "-" and "_" of the URL alphabet
    // are not accepted.
    for (const char* bad : {"Z", "Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm-v", "Zm_v"}) {
        UA_ByteString b;
        EXPECT_EQ(UA_ByteString_parseBase64(bad, &b), UA_RETVAL_INVALID) << bad;
        EXPECT_EQ(b.data, nullptr) << bad;
    }
}

// ---- Date and time -------------------------------------------------------------------------

constexpr UA_DateTime kMax = std::numeric_limits<UA_DateTime>::max();
// Its magnitude is one more than kMax, so it cannot be negated within the type. Code that prints
// or builds a time as a sign and a positive number fails at this end only.
constexpr UA_DateTime kMin = std::numeric_limits<UA_DateTime>::min();

TEST(DateTimeIso, FixedPointsBothWays) {
    // Times before 1601 are negative, but their fraction still counts forward: -1 is the last tick
    // of 1600, ending in .9999999. Fractions print without trailing zeros, so 5000000 ticks give
    // ".5" and 100 give ".00001". Year 0000 exists and follows -0001. Years above 9999 print
    // without a plus sign. 29 February 2000 is 11016 days after the start of 1970: 10957 up to the
    // year 2000, then 31 and 28.
    struct Case {
        const char* text;
        UA_DateTime time;
    } cases[] = {
        {"1601-01-01T00:00:00Z", 0},
        {"1600-12-31T23:59:59.9999999Z", -1},
        {"1601-01-01T00:00:00.0000001Z", 1},
        {"1970-01-01T00:00:00Z", k1970},
        {"1970-01-01T00:00:00.5Z", k1970 + 5000000},
        {"1970-01-01T00:00:00.00001Z", k1970 + 100},
        {"2000-02-29T12:00:00Z", k1970 + (11016LL * 86400 + 43200) * 10000000},
        {"2026-12-25T17:30:00.1234567Z", k1970 + 1798219800LL * 10000000 + 1234567},
        {"9999-12-31T23:59:59.9999999Z", 2650467743999999999},
        {"0000-01-01T00:00:00Z", (-719528LL * 86400) * 10000000 + k1970},
        {"-0001-12-31T00:00:00Z", (-719529LL * 86400) * 10000000 + k1970},
        {"10000-01-01T00:00:00Z", 2650467744000000000},
        {"30828-09-14T02:48:05.4775807Z", kMax},
        {"-27627-04-19T21:11:54.5224192Z", kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(iso(c.time), c.text);
        // No case expects 42, so an output the parser never wrote is noticed.
        UA_DateTime t = 42;
        ASSERT_EQ(UA_DateTime_parseIso(c.text, &t), UA_RETVAL_OK);
        EXPECT_EQ(t, c.time);
    }
}

TEST(DateTimeIso, OffsetsAndFractionsRead) {
    const UA_DateTime christmas = k1970 + 1798219800LL * 10000000;  // 2026-12-25T17:30:00Z
    // The offset is subtracted to reach UTC: 18:30 at +01:00 and 12:00 at -05:30 are both 17:30,
    // and 03:00 at +09:30 belongs to the day before. Digits after the seventh are cut off, not
    // rounded: .123456789 gives 1234567 ticks and .000000099 gives none. Midnight of 1601 at
    // +00:01 lies 60 seconds before zero, which is -600000000 ticks.
    struct Case {
        const char* text;
        UA_DateTime time;
    } cases[] = {
        {"2026-12-25T18:30:00+01:00", christmas},
        {"2026-12-25T12:00:00-05:30", christmas},
        {"2026-12-26T03:00:00+09:30", christmas},
        {"2026-12-25T17:30:00+00:00", christmas},
        {"2026-12-25T17:30:00-00:00", christmas},
        {"2026-12-25T17:30:00.0Z", christmas},
        {"2026-12-25T17:30:00.123456789Z", christmas + 1234567},
        {"2026-12-25T17:30:00.000000099Z", christmas},
        {"1601-01-01T01:00:00+01:00", 0},
        {"1601-01-01T00:00:00+00:01", -600000000},
        {"+1601-01-01T00:00:00Z", 0},
        {"+30828-09-14T02:48:05.4775807Z", kMax},
    };
    for (const Case& c : cases) {
        UA_DateTime t = 0;
        ASSERT_EQ(UA_DateTime_parseIso(c.text, &t), UA_RETVAL_OK) << c.text;
        EXPECT_EQ(t, c.time) << c.text;
    }
}

TEST(DateTimeIso, MalformedTimes) {
    // A year has at least four digits, and a longer one may not start with zero. 1900 is no leap
    // year, being divisible by 100 but not by 400, while 2000 in the fixed points is one. Hour 24
    // and second 60 are refused. The times ending in .4775808 and .5224191 lie one tick beyond
    // kMax and kMin, so the parser has to notice the overflow instead of wrapping round.
    for (const char* bad : {"",
                            "2024-01-31",
                            "2024-01-31T12:00Z",
                            "2024-01-31 12:00:00Z",
                            "2024-01-31t12:00:00Z",
                            "2024-01-31T12:00:00",
                            "2024-01-31T12:00:00z",
                            "2024-01-31T12:00:00.Z",
                            "2024-01-31T12:00:00Z ",
                            " 2024-01-31T12:00:00Z",
                            "2024-1-31T12:00:00Z",
                            "24-01-31T12:00:00Z",
                            "02024-01-31T12:00:00Z",
                            "-02024-01-31T12:00:00Z",
                            "1234567-01-31T12:00:00Z",
                            "--2024-01-31T12:00:00Z",
                            "+2024-01-31T12:00:00Z0",
                            "2024-00-01T00:00:00Z",
                            "2024-13-01T00:00:00Z",
                            "2024-01-00T00:00:00Z",
                            "2024-04-31T00:00:00Z",
                            "2023-02-29T00:00:00Z",
                            "1900-02-29T00:00:00Z",
                            "2024-01-01T24:00:00Z",
                            "2024-01-01T00:60:00Z",
                            "2024-01-01T00:00:60Z",
                            "2024-01-01T00:00:00+01",
                            "2024-01-01T00:00:00+0100",
                            "2024-01-01T00:00:00+24:00",
                            "2024-01-01T00:00:00+01:60",
                            "30828-09-14T02:48:05.4775808Z",
                            "-27627-04-19T21:11:54.5224191Z",
                            "+999999-01-01T00:00:00Z",
                            "-999999-01-01T00:00:00Z"}) {
        // Only the code is checked; what a refused text leaves in t is not fixed here.
        UA_DateTime t = 42;
        EXPECT_EQ(UA_DateTime_parseIso(bad, &t), UA_RETVAL_INVALID) << bad;
    }
    EXPECT_EQ(UA_DateTime_parseIso(nullptr, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_DateTime_printIso(0, nullptr), UA_RETVAL_INVALID);
}

// Every printed time reads back as itself: steps of a prime number of ticks
// over the whole range, and every tick around the ends and the epochs.
TEST(DateTimeIso, PrintedTimesReadBack) {
    std::vector<UA_DateTime> times;
    // A step is a little over 91 days, which makes about 233000 times over the whole range. The
    // added 7 ticks change the fraction at each step, so the printed fractions vary along with the
    // dates.
    for (UA_DateTime t = kMin; t < kMax - 7919LL * 10000000000LL; t += 7919LL * 10000000000LL + 7) times.push_back(t);
    // The outer bases lie 20 ticks inside the range, so adding -20 to 20 reaches kMin and kMax
    // exactly without overflowing.
    for (UA_DateTime base : {kMin + 20, UA_DateTime{0}, k1970, UA_DateTime{2650467743999999999}, kMax - 20})
        for (UA_DateTime d = -20; d <= 20; ++d) times.push_back(base + d);
    for (UA_DateTime t : times) {
        const std::string text = iso(t);
        UA_DateTime back = 0;
        ASSERT_EQ(UA_DateTime_parseIso(text.c_str(), &back), UA_RETVAL_OK) << t << " " << text;
        ASSERT_EQ(back, t) << text;
    }
}

// ---- Round trips of records and allocation failure ---------------------------------------

TEST(TextRoundTrip, PrintedRecordsReadBackEqual) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    const UA_Guid g = {0xFFFFFFFFu, 0, 0xABCD, {0, 1, 2, 3, 4, 5, 6, 0xFF}};
    // The ids cover a two-byte number, one that needs the full numeric form since 70000 exceeds
    // 65535, a GUID, a byte string of all 256 values, and two strings. The strings look like
    // syntax: "ns=2;i=3" must stay an identifier, and "%3B" must not be unescaped outside a URI.
    std::vector<UA_NodeId> ids(6);
    UA_NodeId_numeric(0, 0, &ids[0]);
    UA_NodeId_numeric(9, 70000, &ids[1]);
    UA_NodeId_guid(65535, &g, &ids[2]);
    UA_NodeId_byteString(4, reinterpret_cast<const UA_Byte*>(every_byte.data()), 256, &ids[3]);
    UA_NodeId_string(1, "ns=2;i=3", &ids[4]);
    UA_NodeId_string(0, "%3B;nsu=x", &ids[5]);
    for (UA_NodeId& id : ids) {
        UA_String text;
        ASSERT_EQ(UA_NodeId_print(&id, &text), UA_RETVAL_OK);
        UA_NodeId back;
        ASSERT_EQ(UA_NodeId_parseText(&text, &back), UA_RETVAL_OK) << str(text);
        EXPECT_EQ(UA_NodeId_compare(&id, &back), 0) << str(text);
        EXPECT_EQ(back.encodingByte, id.encodingByte) << str(text);

        // The same node id inside expanded node ids with a server and a URI
        // that needs its escapes.
        UA_ExpandedNodeId x;
        UA_ExpandedNodeId_init(&x);
        // A shallow copy: x shares the identifier with id and borrows its URI, so x itself is not
        // released. The id is freed only at the end of the loop body, after x has been printed.
        x.nodeId = id;
        // A text with a URI has no place for a namespace index, as the two together are refused,
        // so any other index would be lost on the way back.
        x.nodeId.namespace_ = 0;
        x.nodeId.encodingByte |= UA_NODEIDTYPE_SERVERINDEX_FLAG | UA_NODEIDTYPE_NAMESPACE_URI_FLAG;
        x.serverIndex = 3;
        // The URI contains real semicolons, percent signs and a literal "%3B", which must come
        // back as three characters and not as a semicolon. substr(1) leaves out the zero byte.
        const std::string uri = "urn:a;b%3B;" + every_byte.substr(1);
        x.namespaceUri = view(uri);
        UA_String xtext;
        ASSERT_EQ(UA_ExpandedNodeId_print(&x, &xtext), UA_RETVAL_OK);
        UA_ExpandedNodeId xback;
        ASSERT_EQ(UA_ExpandedNodeId_parseText(&xtext, &xback), UA_RETVAL_OK) << str(xtext);
        EXPECT_EQ(str(xback.namespaceUri), uri);
        EXPECT_EQ(xback.serverIndex, 3u);
        EXPECT_EQ(xback.nodeId.encodingByte, x.nodeId.encodingByte);
        UA_ExpandedNodeId_deleteMembers(&xback);
        UA_String_deleteMembers(&xtext);
        UA_String_deleteMembers(&text);
        UA_NodeId_deleteMembers(&back);
        UA_NodeId_deleteMembers(&id);
    }
}

TEST(TextRoundTrip, RelativePathOfEveryReservedCharacterAndNamespace) {
    UA_RelativePath path;
    ASSERT_EQ(UA_RelativePath_parse("/a/b/c", &path), UA_RETVAL_OK);
    // The first name holds all eight reserved characters. The second would read as index 12
    // without an escaped colon. The empty name is possible because it belongs to the last element.
    const std::string names[] = {"/.<>:#!&", "12:30", ""};
    const UA_UInt16 namespaces[] = {0, 0, 65535};
    for (int i = 0; i < 3; ++i) {
        UA_QualifiedName& q = path.elements[i]->targetName;
        // The parsed name owns its bytes, so it is released before the copy replaces it.
        UA_String_deleteMembers(&q.name);
        UA_String_copycstring(names[i].c_str(), &q.name);
        q.namespaceIndex = namespaces[i];
    }
    path.elements[2]->isInverse = true;
    UA_NodeId_numeric(0, 47, &path.elements[2]->referenceTypeId);  // HasComponent
    UA_String text;
    ASSERT_EQ(UA_RelativePath_print(&path, &text), UA_RETVAL_OK);
    // The third element shows that a nonzero index is printed even when the name after it is
    // empty.
    EXPECT_EQ(str(text), "/&/&.&<&>&:&#&!&&/12&:30<!HasComponent>65535:");
    UA_RelativePath back;
    ASSERT_EQ(UA_RelativePath_parseText(&text, &back), UA_RETVAL_OK);
    ASSERT_EQ(back.elementsSize, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(str(back.elements[i]->targetName.name), names[i]);
        EXPECT_EQ(back.elements[i]->targetName.namespaceIndex, namespaces[i]);
    }
    EXPECT_TRUE(back.elements[2]->isInverse);
    UA_RelativePath_deleteMembers(&back);
    UA_RelativePath_deleteMembers(&path);
    UA_String_deleteMembers(&text);
}

// Each allocation a parser or printer makes is refused in turn: the run
// answers NOMEM and leaves nothing allocated; the last run succeeds.
TEST(TextAllocationFailure, EveryAllocationOfTheParsersAndPrinters) {
    const std::string long_name(100, 'n');  // outgrows the first block of the printers
    const std::string path_text = "/1:" + long_name + ".2:b<!HasChild>" + long_name;
    // The inputs of the printers are built before the sweep starts, so their own allocations are
    // neither counted nor refused.
    UA_NodeId string_id;
    UA_NodeId_string(1, long_name.c_str(), &string_id);
    UA_RelativePath path;
    UA_RelativePath_parse(path_text.c_str(), &path);
    UA_QualifiedName name{3, view(long_name)};
    UA_ExpandedNodeId expanded;
    UA_ExpandedNodeId_parse(("svr=1;nsu=urn:" + long_name + ";b=AQID").c_str(), &expanded);
    const UA_ByteString bytes = view(long_name);

    // run performs one operation and returns its code. release frees what a successful run left in
    // the shared outputs below, so that the next operation can overwrite them.
    struct Op {
        const char* what;
        std::function<UA_Int32()> run;
        std::function<void()> release;
    };
    UA_NodeId id;
    UA_ExpandedNodeId x;
    UA_QualifiedName q;
    UA_RelativePath p;
    UA_ByteString b;
    UA_String s;
    const std::string long_id = "ns=1;s=" + long_name;
    const std::string long_x = "svr=1;nsu=urn:" + long_name + ";b=AQID";
    const std::string long_q = "1:" + long_name;
    // 200 letters are 50 complete groups, which need no padding and decode to 150 zero bytes.
    const std::string long_b = std::string(200, 'A');
    const Op ops[] = {
        {"NodeId_parse", [&] { return UA_NodeId_parse(long_id.c_str(), &id); }, [&] { UA_NodeId_deleteMembers(&id); }},
        {"NodeId_byteString", [&] { return UA_NodeId_byteString(0, bytes.data, bytes.length, &id); },
         [&] { UA_NodeId_deleteMembers(&id); }},
        {"NodeId_string", [&] { return UA_NodeId_string(0, "x", &id); }, [&] { UA_NodeId_deleteMembers(&id); }},
        {"ExpandedNodeId_parse", [&] { return UA_ExpandedNodeId_parse(long_x.c_str(), &x); },
         [&] { UA_ExpandedNodeId_deleteMembers(&x); }},
        {"QualifiedName_parse", [&] { return UA_QualifiedName_parse(long_q.c_str(), &q); },
         [&] { UA_QualifiedName_deleteMembers(&q); }},
        {"RelativePath_parse", [&] { return UA_RelativePath_parse(path_text.c_str(), &p); },
         [&] { UA_RelativePath_deleteMembers(&p); }},
        {"ByteString_parseBase64", [&] { return UA_ByteString_parseBase64(long_b.c_str(), &b); },
         [&] { UA_ByteString_deleteMembers(&b); }},
        {"NodeId_print", [&] { return UA_NodeId_print(&string_id, &s); }, [&] { UA_String_deleteMembers(&s); }},
        {"ExpandedNodeId_print", [&] { return UA_ExpandedNodeId_print(&expanded, &s); },
         [&] { UA_String_deleteMembers(&s); }},
        {"QualifiedName_print", [&] { return UA_QualifiedName_print(&name, &s); },
         [&] { UA_String_deleteMembers(&s); }},
        {"RelativePath_print", [&] { return UA_RelativePath_print(&path, &s); }, [&] { UA_String_deleteMembers(&s); }},
        {"ByteString_printBase64", [&] { return UA_ByteString_printBase64(&bytes, &s); },
         [&] { UA_String_deleteMembers(&s); }},
        {"Guid_print", [&] { return UA_Guid_print(&string_id.identifier.guid, &s); },
         [&] { UA_String_deleteMembers(&s); }},
        {"DateTime_printIso", [&] { return UA_DateTime_printIso(k1970 + 1, &s); },
         [&] { UA_String_deleteMembers(&s); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        const long refusals = test::fail_each_allocation(op.run, [&](const test::AllocationRun& r) {
            // A completed run had no allocation refused, so it must succeed. Its result still
            // counts as live, which is why release comes before the check for zero. After a
            // refusal release is not called: the operation itself has to have freed whatever it
            // had allocated by then.
            if (r.completed()) {
                EXPECT_EQ(r.code, UA_RETVAL_OK);
                op.release();
                EXPECT_EQ(r.heap.live(), 0);
                return;
            }
            EXPECT_EQ(r.code, UA_RETVAL_NOMEM) << "allocation " << r.refused;
            EXPECT_EQ(r.heap.live(), 0) << "allocation " << r.refused;
        });
        // Without a single refusal the checks above would only have seen the successful run.
        EXPECT_GT(refusals, 0);
    }
    // name and bytes only view long_name and need no release.
    UA_NodeId_deleteMembers(&string_id);
    UA_RelativePath_deleteMembers(&path);
    UA_ExpandedNodeId_deleteMembers(&expanded);
}

// ---- The old names beside the right ones ---------------------------------------------------

TEST(DeprecatedNames, AreTheSameAsTheRightOnes) {
    // Months count from 1: 31 days after 1 January is 1 February, so the field reads 2.
    const UA_DateTimeStruct t = UA_DateTime_toStruct(k1970 + 31LL * 86400 * 10000000);  // 1 February 1970
    EXPECT_EQ(t.month, 2);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // A write through one name is read back through the other, which shows that both share one
    // field.
    UA_DateTimeStruct written = t;
    written.mounth = 7;
    EXPECT_EQ(written.month, 7);
    EXPECT_EQ(UA_ByteString_securityPoliceNone.length, UA_ByteString_securityPolicyNone.length);
    // The comparison covers 48 bytes, one more than the 47 characters of the URI checked below.
    EXPECT_EQ(std::memcmp(UA_ByteString_securityPoliceNone.data, UA_ByteString_securityPolicyNone.data, 48), 0);
    EXPECT_EQ(UA_ByteString_securityPoliceNone.data, UA_Byte_securityPoliceNoneData);
#pragma GCC diagnostic pop
    EXPECT_EQ(UA_ByteString_securityPolicyNone.data, UA_Byte_securityPolicyNoneData);
    EXPECT_EQ(str(UA_ByteString_securityPolicyNone), "http://opcfoundation.org/UA/SecurityPolicy#None");
    // Nine fields of 16 bits: the second name for the month must not add storage, or the size
    // would grow.
    EXPECT_EQ(sizeof(UA_DateTimeStruct), 9 * sizeof(UA_Int16));
}

}  // namespace
