// ua-client's parsers: node ids in the printer's text form, relative paths
// in the standard text form, attribute names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli.h"
#include "printer.h"

namespace {

// The parser must invert the printer exactly, so the comparison is made on the printed text and
// not on the struct. Only texts in the printer's own spelling fit here: namespace 0 is left out,
// Guid digits are lower case and base64 keeps its padding.
TEST(UaClientNodeId, EveryFormThePrinterWritesReadsBack) {
    // C++ escaping comes on top of the text form's own: four backslashes in the source are two in
    // the text, which stand for one byte of the identifier. The numbers include the largest UInt32
    // identifier and the largest UInt16 namespace, and an identifier may be empty.
    const char* texts[] = {
        "i=85",
        "i=4294967295",
        "ns=2;i=70000",
        "ns=65535;i=1",
        "ns=2;s=Demo.Temperature",
        "s=with\\\\backslash\\nand\\x01",
        "s=",
        "g=09087e75-8e5e-499b-954f-f2a9603db28a",
        "ns=3;b=AQID",
        "b=AQ==",
        "b=",
    };
    for (const char* text : texts) {
        UA_NodeId id;
        std::string error;
        // ASSERT leaves the test on failure, so an id that was not parsed is neither printed nor
        // released.
        ASSERT_TRUE(uaclient::parse_node_id(text, &id, &error)) << text << ": " << error;
        EXPECT_EQ(uadump::to_text(UA_NODEID, &id), std::string("NodeId ") + text + "\n");
        // String, Guid and ByteString identifiers hold allocated memory, so each id is released
        // before the next round declares a new one.
        UA_NodeId_deleteMembers(&id);
    }
}

// A string identifier of every byte value, as the printer writes it, reads
// back as the same bytes: the escapes lose nothing.
TEST(UaClientNodeId, EveryByteValueReadsBackFromThePrintedText) {
    std::string bytes;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 7;
    // The length is given explicitly since the text starts with a zero byte. As id only points
    // into bytes, bytes must outlive it, and id must not be passed to UA_NodeId_deleteMembers.
    id.identifier.string = UA_String{256, reinterpret_cast<UA_Byte*>(bytes.data())};  // borrowed
    const std::string text = uadump::to_text(UA_NODEID, &id);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    ASSERT_EQ(text.rfind("NodeId ns=7;s=", 0), 0u) << text;
    UA_NodeId back;
    std::string error;
    // Cuts the printout down to what the parser takes: 7 characters of "NodeId " at the front and
    // the newline at the end, 8 in all.
    ASSERT_TRUE(uaclient::parse_node_id(text.substr(7, text.size() - 8), &back, &error)) << error << ": " << text;
    EXPECT_EQ(back.encodingByte, UA_NODEIDTYPE_STRING);
    EXPECT_EQ(back.namespace_, 7);
    const UA_String& s = back.identifier.string;
    // The length is signed and may be negative for a null string, so it is brought to 0 before it
    // becomes a size. Passing the length also keeps the zero byte from ending the copy.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data), s.length > 0 ? s.length : 0), bytes);
    UA_NodeId_deleteMembers(&back);
}

// The parser picks the shortest encoding that holds both numbers. Two bytes suffice for namespace
// 0 with an identifier up to 255, four bytes for a namespace up to 255 with an identifier up to
// 65535, and anything larger takes the full numeric form. Thus i=255 and i=256 differ, and ns=256
// forces the long form even for i=5.
TEST(UaClientNodeId, SmallestFormForNumbersAndClearRefusals) {
    struct Form {
        const char* text;
        UA_Byte encoding;
    } forms[] = {{"i=255", UA_NODEIDTYPE_TWOBYTE},
                 {"i=256", UA_NODEIDTYPE_FOURBYTE},
                 {"ns=1;i=5", UA_NODEIDTYPE_FOURBYTE},
                 {"ns=256;i=5", UA_NODEIDTYPE_NUMERIC},
                 {"i=65536", UA_NODEIDTYPE_NUMERIC}};
    for (const Form& f : forms) {
        UA_NodeId id;
        std::string error;
        ASSERT_TRUE(uaclient::parse_node_id(f.text, &id, &error)) << f.text;
        EXPECT_EQ(id.encodingByte, f.encoding) << f.text;
    }
    // The refusals cover a missing type letter or identifier, numbers one past their range
    // (4294967296, 65536), trailing characters, an unknown or cut-off escape, a short Guid, and
    // base64 with a wrong length, too much padding or a foreign character.
    for (const char* bad : {"", "85", "i=", "i=-1", "i=4294967296", "i=12x", "ns=65536;i=1", "ns=x;i=1", "ns=1", "x=1",
                            "s=\\q", "s=\\x4", "g=09087e75-8e5e-499b-954f", "b=AQI", "b=A===", "b=*AAA"}) {
        UA_NodeId id;
        std::string error;
        EXPECT_FALSE(uaclient::parse_node_id(bad, &id, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        // The id is not initialised here, so the parser itself has to leave the pointer null when
        // it refuses. That is why this loop has nothing to release.
        EXPECT_EQ(id.identifier.string.data, nullptr) << bad;
    }
}

// One expected step of a path. The ns field belongs to the target name; the reference type is
// compared by its numeric identifier alone.
struct Element {
    UA_UInt32 referenceType;
    bool inverse, subtypes;
    UA_UInt16 ns;
    std::string name;
};

TEST(UaClientRelativePath, StandardTextForm) {
    // A slash follows reference type 33 and a dot 44, both with subtypes; angle brackets name the
    // type, where # excludes subtypes and ! inverts the direction. An ampersand makes the next
    // reserved character literal: "/12&:00" is the name "12:00" in namespace 0, while an unescaped
    // colon would make 12 the namespace. The last step may lack a target name, which then reads as
    // empty.
    struct Case {
        const char* text;
        std::vector<Element> elements;
    } cases[] = {
        {"/Objects/Server", {{33, false, true, 0, "Objects"}, {33, false, true, 0, "Server"}}},
        {"/Objects/Server.ServerStatus",
         {{33, false, true, 0, "Objects"}, {33, false, true, 0, "Server"}, {44, false, true, 0, "ServerStatus"}}},
        {"<HasComponent>2:Tag", {{47, false, true, 2, "Tag"}}},
        {"<#!HasChild>Parent", {{34, true, false, 0, "Parent"}}},
        {"<!0:Organizes>Root", {{35, true, true, 0, "Root"}}},
        {"/a&/b&.c&&d&:e", {{33, false, true, 0, "a/b.c&d:e"}}},
        {"/12&:00", {{33, false, true, 0, "12:00"}}},
        {"/Objects<HasTypeDefinition>", {{33, false, true, 0, "Objects"}, {40, false, true, 0, ""}}},
    };
    for (const Case& c : cases) {
        UA_RelativePath path;
        std::string error;
        ASSERT_TRUE(uaclient::parse_relative_path(c.text, &path, &error)) << c.text << ": " << error;
        // Must stop the test on a mismatch, because the loop below uses the parsed count to index
        // the expected elements.
        ASSERT_EQ(path.elementsSize, static_cast<UA_Int32>(c.elements.size())) << c.text;
        for (UA_Int32 i = 0; i < path.elementsSize; ++i) {
            const UA_RelativePathElement& e = *path.elements[i];
            const Element& x = c.elements[static_cast<std::size_t>(i)];
            EXPECT_EQ(e.referenceTypeId.identifier.numeric, x.referenceType) << c.text << " " << i;
            EXPECT_EQ(e.isInverse != 0, x.inverse) << c.text << " " << i;
            EXPECT_EQ(e.includeSubtypes != 0, x.subtypes) << c.text << " " << i;
            EXPECT_EQ(e.targetName.namespaceIndex, x.ns) << c.text << " " << i;
            const UA_String& n = e.targetName.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.data), n.length > 0 ? n.length : 0), x.name)
                << c.text << " " << i;
        }
        UA_RelativePath_deleteMembers(&path);
    }
    // Besides malformed separators and escapes, this refuses a prefix that is no number ("/a:b"),
    // a namespace above 65535, a reference type name that is not known, and a known name placed in
    // another namespace than 0.
    for (const char* bad : {"", "Objects", "//Server", "/a:b", "/a#b", "/a>b", "/a&x", "/a&", "<Foo>x", "<HasChild",
                            "<1:HasChild>x", "/99999:x"}) {
        UA_RelativePath path;
        std::string error;
        EXPECT_FALSE(uaclient::parse_relative_path(bad, &path, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        // Steps read before the error must not stay behind: the caller gets a null array and has
        // nothing to free.
        EXPECT_EQ(path.elements, nullptr) << bad;
    }
}

// Names match whole and without regard to case; numbers are taken from 1 to 27. Since -1 is the
// answer for failure, the text "-1" has to give it too.
TEST(UaClientAttribute, ByNameOrNumber) {
    EXPECT_EQ(uaclient::parse_attribute("Value"), 13);
    EXPECT_EQ(uaclient::parse_attribute("browsename"), 3);
    EXPECT_EQ(uaclient::parse_attribute("NodeId"), 1);
    EXPECT_EQ(uaclient::parse_attribute("AccessLevelEx"), 27);
    EXPECT_EQ(uaclient::parse_attribute("14"), 14);
    for (const char* bad : {"", "0", "28", "Valu", "-1"}) EXPECT_EQ(uaclient::parse_attribute(bad), -1) << bad;
}

// Integers are tried at the limits of their types. An offset is converted to UTC, so 13:30 at
// +01:30 prints as 12:00Z. In a QualifiedName a prefix that is no number belongs to the name:
// "a:b" stays whole in namespace 0, unlike in a relative path.
TEST(UaClientValue, EachScalarTypeFromText) {
    struct Case {
        const char* type;
        const char* text;
        const char* printed;  // as the printer writes the variant, after "Variant "
    } cases[] = {
        {"Boolean", "true", "Boolean true"},
        {"SByte", "-128", "SByte -128"},
        {"Byte", "255", "Byte 255"},
        {"Int16", "-32768", "Int16 -32768"},
        {"UInt16", "65535", "UInt16 65535"},
        {"Int32", "-2147483648", "Int32 -2147483648"},
        {"UInt32", "4294967295", "UInt32 4294967295"},
        {"Int64", "-9223372036854775808", "Int64 -9223372036854775808"},
        {"UInt64", "18446744073709551615", "UInt64 18446744073709551615"},
        {"Float", "0.5", "Float 0.5"},
        {"Double", "-2e-3", "Double -0.002"},
        {"String", "a\\tb", "String \"a\\tb\""},
        {"DateTime", "2024-01-31T12:00:00.5Z", "DateTime 2024-01-31T12:00:00.5Z"},
        {"DateTime", "2024-01-31T13:30:00+01:30", "DateTime 2024-01-31T12:00:00Z"},
        {"Guid", "09087E75-8e5e-499b-954f-f2a9603db28a", "Guid 09087e75-8e5e-499b-954f-f2a9603db28a"},
        {"ByteString", "AQID", "ByteString 3 bytes: 01 02 03"},
        {"NodeId", "ns=2;s=Tag", "NodeId ns=2;s=Tag"},
        {"StatusCode", "2155085824", "StatusCode BadTypeMismatch (0x80740000)"},
        {"QualifiedName", "2:Tag", "QualifiedName 2:\"Tag\""},
        {"QualifiedName", "a:b", "QualifiedName 0:\"a:b\""},
        {"LocalizedText", "hello", "LocalizedText text=\"hello\""},
    };
    for (const Case& c : cases) {
        const UA_Int32 type = uaclient::scalar_type_by_name(c.type);
        ASSERT_GE(type, 0) << c.type;
        UA_Variant v;
        std::string error;
        ASSERT_TRUE(uaclient::parse_value(c.text, type, &v, &error)) << c.type << " " << c.text << ": " << error;
        EXPECT_EQ(uadump::to_text(UA_VARIANT, &v), std::string("Variant ") + c.printed + "\n") << c.type;
        UA_Variant_deleteMembers(&v);
    }
}

// The whole text must be the value, so leading blanks and trailing characters are refused, as are
// values one past the range. A numeric QualifiedName prefix above 65535 is an error and does not
// fall back to being part of the name.
TEST(UaClientValue, TextThatIsNoValueOfTheTypeIsRefused) {
    struct Case {
        const char* type;
        const char* text;
    } cases[] = {
        {"Boolean", "yes"},
        {"Boolean", ""},
        {"SByte", "128"},
        {"Byte", "-1"},
        {"Int16", "1.5"},
        {"UInt32", "4294967296"},
        {"Int64", "9223372036854775808"},
        {"Int32", " 1"},
        {"Float", "1e39"},
        {"Double", "1.5x"},
        {"Double", ""},
        {"Double", " 1"},
        {"String", "\\q"},
        {"DateTime", "2024-01-31"},
        {"DateTime", "2024-13-01T00:00:00Z"},
        {"DateTime", "2023-02-29T00:00:00Z"},
        {"Guid", "09087e75"},
        {"ByteString", "AQI"},
        {"NodeId", "85"},
        {"QualifiedName", "70000:x"},
    };
    for (const Case& c : cases) {
        UA_Variant v;
        std::string error;
        // The type names used here all resolve in EachScalarTypeFromText, so a refusal comes from
        // the text and not from an unknown type.
        EXPECT_FALSE(uaclient::parse_value(c.text, uaclient::scalar_type_by_name(c.type), &v, &error))
            << c.type << " \"" << c.text << "\"";
        EXPECT_FALSE(error.empty()) << c.type << " " << c.text;
        EXPECT_EQ(v.data, nullptr) << "nothing is left in the variant";
    }
}

// A node's DataType names the built-in type or one of its simple subtypes.
TEST(UaClientValue, TypeOfADataTypeNode) {
    // Identifiers 290 and 294 stand for subtypes and resolve to their built-in base. The namespace
    // counts as well: ns=1;i=11 is not Double although its number matches.
    struct Case {
        const char* node;
        const char* type;  // null: none that ua-client writes
    } cases[] = {{"i=11", "Double"},        {"i=290", "Double"}, {"i=294", "DateTime"}, {"i=1", "Boolean"},
                 {"i=21", "LocalizedText"}, {"i=22", nullptr},   {"i=862", nullptr},    {"ns=1;i=11", nullptr}};
    for (const Case& c : cases) {
        UA_NodeId id;
        std::string error;
        ASSERT_TRUE(uaclient::parse_node_id(c.node, &id, &error));
        EXPECT_EQ(uaclient::scalar_type_of(id), c.type ? uaclient::scalar_type_by_name(c.type) : -1) << c.node;
    }
}

TEST(UaClientUsage, RefusedBeforeAnythingIsSent) {
    // Each entry breaks one rule of the command line: a missing or unknown command, a missing
    // operand, a value that does not parse or is out of range, an option without its value, or an
    // option that belongs to another command, such as --count with read.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"opc.tcp://127.0.0.1:1"},
        {"opc.tcp://127.0.0.1:1", "frobnicate"},
        {"opc.tcp://127.0.0.1:1", "browse"},
        {"opc.tcp://127.0.0.1:1", "read", "i=85", "Nope"},
        {"opc.tcp://127.0.0.1:1", "translate", "i=84"},
        {"opc.tcp://127.0.0.1:1", "translate", "i=84", "Objects"},
        {"--timeout", "0", "opc.tcp://127.0.0.1:1", "endpoints"},
        {"--buffer", "4096", "opc.tcp://127.0.0.1:1", "endpoints"},
        {"--frob", "opc.tcp://127.0.0.1:1", "endpoints"},
        {"opc.tcp://127.0.0.1:1", "write", "i=85"},
        {"opc.tcp://127.0.0.1:1", "write", "i=85", "x", "--type", "Double"},
        {"opc.tcp://127.0.0.1:1", "write", "i=85", "1", "--type"},
        {"opc.tcp://127.0.0.1:1", "call", "i=85"},
        {"opc.tcp://127.0.0.1:1", "call", "i=85", "x=1"},
        {"opc.tcp://127.0.0.1:1", "tree", "i=85", "--depth", "101"},
        {"opc.tcp://127.0.0.1:1", "browse", "i=85", "--reference-type", "NoSuchType"},
        {"opc.tcp://127.0.0.1:1", "browse", "i=85", "--node-class-mask", "256"},
        {"opc.tcp://127.0.0.1:1", "browse", "i=85", "--type", "Double"},
        {"http://127.0.0.1:1", "endpoints"},
        {"opc.tcp://127.0.0.1:1", "monitor"},
        {"opc.tcp://127.0.0.1:1", "monitor", "i=2258", "nonsense"},
        {"opc.tcp://127.0.0.1:1", "monitor", "i=2258", "--count", "0"},
        {"opc.tcp://127.0.0.1:1", "monitor", "i=2258", "--interval", "fast"},
        {"opc.tcp://127.0.0.1:1", "read", "i=2258", "--count", "3"},
        {"opc.tcp://127.0.0.1:1", "events", "i=2253", "--interval", "100"},
        {"opc.tcp://127.0.0.1:1", "events", "i=2253", "i=2254"},
    };
    for (const auto& args : cases) {
        std::ostringstream out, err;
        // The first case has no arguments, and back() on an empty vector is undefined, hence the
        // check in the message.
        EXPECT_EQ(uaclient::run(args, out, err), uaclient::kUsage) << (args.empty() ? "" : args.back());
        // The newline in front of the hint requires that some text, the actual complaint, ends on
        // a line before it.
        EXPECT_NE(err.str().find("\nTry 'ua-client --help' for more information.\n"), std::string::npos) << err.str();
    }
}

}  // namespace
