// The dump tool's printer: decoded messages as trees with the catalogue's
// member names, the text forms of the built-in types, and the reports on
// input that does not decode. The suite is named after the tool so that
// `ctest -R "UaDump|uadump"` selects it with the tool's own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fill.h"
#include "namespace0/record.h"
#include "printer.h"
#include "test_support.h"
#include "ua_current.h"
#include "ua_statuscodes.h"

namespace {

// Copies the text, so the record owns it and deleting the record releases it. A pointer to the
// literal would end up being freed.
void set_string(UA_String* s, const char* text) {
    UA_String_copycstring(text, s);
}

// A BrowseResponse with one result holding one reference, as a server sends
// it for a browse of the Objects folder.
std::vector<UA_Byte> browse_response_bytes() {
    UA_BrowseResponse* response = nullptr;
    UA_BrowseResponse_new(&response);
    // Counted in steps of 100 ns since 1601. The final 3 is a single-step remainder, there to show
    // that the printer keeps all seven decimals: .7890003.
    response->responseHeader.timestamp = 133536836967890003LL;
    response->responseHeader.requestHandle = 7;
    // The array holds pointers to elements, hence the triple pointer. UA_Array_new receives only
    // the count and the array pointer, so the size member has to be set separately.
    UA_Array_new(reinterpret_cast<void***>(&response->results), 1, UA_BROWSERESULT);
    response->resultsSize = 1;
    UA_BrowseResult* result = response->results[0];
    UA_Array_new(reinterpret_cast<void***>(&result->references), 1, UA_REFERENCEDESCRIPTION);
    result->referencesSize = 1;
    UA_ReferenceDescription* ref = result->references[0];
    // The encoding byte decides which union member is valid, so it is set along with the
    // identifier.
    ref->referenceTypeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    ref->referenceTypeId.identifier.numeric = 35;
    ref->isForward = UA_TRUE;
    ref->nodeId.nodeId.encodingByte = UA_NODEIDTYPE_STRING;
    ref->nodeId.nodeId.namespace_ = 2;
    set_string(&ref->nodeId.nodeId.identifier.string, "Tag");
    ref->browseName.namespaceIndex = 2;
    set_string(&ref->browseName.name, "Tag");
    // Fills in the locale as well, which is why the expected tree shows locale="EN".
    UA_LocalizedText_copycstring("Tag", &ref->displayName);
    ref->nodeClass = 2;
    ref->typeDefinition.nodeId.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    ref->typeDefinition.nodeId.identifier.numeric = 63;
    // The encoded bytes are independent of the record, which can therefore be deleted before they
    // are returned.
    std::vector<UA_Byte> bytes = test::encode(response, UA_BROWSERESPONSE);
    UA_BrowseResponse_delete(response);
    return bytes;
}

TEST(UaDump, BrowseResponseReadsAsATree) {
    const uadump::DumpResult result = uadump::decode_and_print(UA_BROWSERESPONSE, browse_response_bytes());
    ASSERT_EQ(result.code, UA_RETVAL_OK);
    // An empty report means that decoding succeeded and also used up the whole input.
    EXPECT_EQ(uadump::problem(result, UA_BROWSERESPONSE), "");
    // The tree distinguishes a null ByteString ("null") from an array without elements ("[]").
    // Inside a record an enumeration shows its name with the number, and a reference type its name
    // after the id, while typeDefinition prints as the bare id.
    EXPECT_EQ(result.tree,
              "BrowseResponse\n"
              "  responseHeader: ResponseHeader\n"
              "    timestamp: 2024-02-29T12:34:56.7890003Z\n"
              "    requestHandle: 7\n"
              "    serviceResult: Good (0x00000000)\n"
              "    serviceDiagnostics: DiagnosticInfo (empty)\n"
              "    stringTable: []\n"
              "    additionalHeader: ExtensionObject\n"
              "      typeId: i=0\n"
              "      encoding: 0 (no body)\n"
              "  results: BrowseResult[1]\n"
              "    [0]: BrowseResult\n"
              "      statusCode: Good (0x00000000)\n"
              "      continuationPoint: null\n"
              "      references: ReferenceDescription[1]\n"
              "        [0]: ReferenceDescription\n"
              "          referenceTypeId: i=35 (Organizes)\n"
              "          isForward: true\n"
              "          nodeId: ns=2;s=Tag\n"
              "          browseName: 2:\"Tag\"\n"
              "          displayName: locale=\"EN\" text=\"Tag\"\n"
              "          nodeClass: Variable (2)\n"
              "          typeDefinition: i=63\n"
              "  diagnosticInfos: []\n");
}

// The hex is the binary encoding, with numbers in little-endian order; expected is the complete
// printout including its final newline.
struct TextCase {
    UA_Int32 type;
    const char* hex;
    const char* expected;
};

TEST(UaDump, BuiltinValuesInTheirTextForms) {
    // In the ExpandedNodeId, C1 is 80 (namespace URI) plus 40 (server index) plus 01 (four-byte
    // form), and 34 12 is 0x1234, or 4660; the server index comes last in the bytes but first in
    // the text. In the Variant, C6 is 80 (array) plus 40 (dimensions) plus 6 (Int32). The DateTime
    // of all FF bytes is -1, one step before 1601, so negative times need correct years too. A
    // standalone NodeClass prints its number only, unlike the member in the tree above.
    const TextCase cases[] = {
        {UA_BOOLEAN, "01", "Boolean true\n"},
        {UA_FLOAT, "00 00 C0 3F", "Float 1.5\n"},
        {UA_INT64, "FE FF FF FF FF FF FF FF", "Int64 -2\n"},
        {UA_NODEID, "00 55", "NodeId i=85\n"},
        {UA_NODEID, "01 05 34 12", "NodeId ns=5;i=4660\n"},
        {UA_NODEID, "03 02 00 03 00 00 00 54 61 67", "NodeId ns=2;s=Tag\n"},
        {UA_NODEID, "04 03 00 04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10",
         "NodeId ns=3;g=01020304-0506-0708-090a-0b0c0d0e0f10\n"},
        {UA_NODEID, "05 04 00 04 00 00 00 01 02 03 FF", "NodeId ns=4;b=AQID/w==\n"},
        {UA_EXPANDEDNODEID, "C1 00 34 12 08 00 00 00 75 72 6E 3A 74 65 73 74 07 00 00 00",
         "ExpandedNodeId svr=7;nsu=urn:test;i=4660\n"},
        {UA_STATUSCODE, "00 00 6E 80", "StatusCode BadQueryTooComplex (0x806E0000)\n"},
        {UA_STATUSCODE, "34 12 00 00", "StatusCode 0x00001234\n"},
        {UA_STRING, "07 00 00 00 61 22 5C 0A 01 C3 62", "String \"a\\\"\\\\\\n\\x01\\xc3b\"\n"},
        {UA_STRING, "FF FF FF FF", "String null\n"},
        {UA_BYTESTRING, "02 00 00 00 AB CD", "ByteString 2 bytes: ab cd\n"},
        {UA_DATETIME, "00 80 3E D5 DE B1 9D 01", "DateTime 1970-01-01T00:00:00Z\n"},
        {UA_DATETIME, "53 7C E6 B3 0B 6B DA 01", "DateTime 2024-02-29T12:34:56.7890003Z\n"},
        {UA_DATETIME, "FF FF FF FF FF FF FF FF", "DateTime 1600-12-31T23:59:59.9999999Z\n"},
        {UA_DATETIME, "FF FF FF FF FF FF FF 7F", "DateTime 30828-09-14T02:48:05.4775807Z\n"},
        {UA_DATETIME, "00 00 00 00 00 00 00 80", "DateTime -27627-04-19T21:11:54.5224192Z\n"},
        {UA_GUID, "D4 C3 B2 A1 F6 E5 18 07 01 02 03 04 05 06 07 08", "Guid a1b2c3d4-e5f6-0718-0102-030405060708\n"},
        {UA_QUALIFIEDNAME, "02 00 03 00 00 00 54 61 67", "QualifiedName 2:\"Tag\"\n"},
        {UA_LOCALIZEDTEXT, "03 02 00 00 00 65 6E 03 00 00 00 61 62 63", "LocalizedText locale=\"en\" text=\"abc\"\n"},
        {UA_LOCALIZEDTEXT, "00", "LocalizedText (empty)\n"},
        {UA_VARIANT, "00", "Variant (empty)\n"},
        {UA_VARIANT, "06 07 00 00 00", "Variant Int32 7\n"},
        {UA_VARIANT, "C6 02 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00",
         "Variant Int32[2]\n  [0]: 1\n  [1]: 2\n  arrayDimensions: [2]\n"},
        {UA_DATAVALUE, "03 0B 00 00 00 00 00 00 0C 40 00 00 6E 80",
         "DataValue\n  value: Variant Double 3.5\n  status: BadQueryTooComplex (0x806E0000)\n"},
        {UA_DIAGNOSTICINFO, "41 01 00 00 00 01 09 00 00 00",
         "DiagnosticInfo\n  symbolicId: 1\n  innerDiagnosticInfo: DiagnosticInfo\n    symbolicId: 9\n"},
        {UA_EXTENSIONOBJECT, "00 2A 01 02 00 00 00 AB CD",
         "ExtensionObject\n  typeId: i=42\n  encoding: 1 (binary body)\n  body: 2 bytes: ab cd\n"},
        {UA_NODECLASS, "02 00 00 00", "NodeClass 2\n"},
        {UA_CONTINUATIONPOINT, "01 00 00 00 0F", "ContinuationPoint 1 byte: 0f\n"},
    };
    for (const TextCase& c : cases) {
        const uadump::DumpResult result = uadump::decode_and_print(c.type, test::bytes(c.hex));
        EXPECT_EQ(result.code, UA_RETVAL_OK) << c.hex;
        EXPECT_EQ(result.tree, c.expected) << c.hex;
        // Shows that each hex text is used to its last byte, which the printout alone would not
        // reveal.
        EXPECT_EQ(uadump::problem(result, c.type), "") << c.hex;
    }
}

// Every type of the table, filled with non-default values: the printout
// starts with the type's name, shows each member of a record under its name
// from the catalogue, and reads the same after the value went through the
// encoding and back.
TEST(UaDump, EveryTableTypePrintsItsFilledValue) {
    // UA_INVALIDTYPE closes the table, so a type added before it is covered here without further
    // work.
    for (UA_Int32 type = 0; type < UA_INVALIDTYPE; ++type) {
        SCOPED_TRACE(std::string(uadump::type_name(type)));
        void* value = nullptr;
        ASSERT_EQ(UA_[type].new_(&value), UA_RETVAL_OK);
        test::fill(type, value, 1);
        const std::string text = uadump::to_text(type, value);
        EXPECT_EQ(text.rfind(std::string(uadump::type_name(type)), 0), 0u) << text;
        // The layout is null for types that are not records; those are checked by their name and
        // the round trip only.
        if (const ua::RecordLayout* layout = ua::record_layouts[type]) {
            // A line break followed by exactly two blanks matches only direct members. A member of
            // the same name deeper in the tree is indented further and cannot satisfy the search.
            for (std::uint32_t i = 0; i < layout->memberCount; ++i)
                EXPECT_NE(text.find("\n  " + std::string(layout->members[i].name) + ": "), std::string::npos) << text;
        }
        // Equal printouts before and after mean that the encoding lost nothing the printer shows.
        const uadump::DumpResult back = uadump::decode_and_print(type, test::encode(value, type));
        EXPECT_EQ(back.code, UA_RETVAL_OK);
        EXPECT_EQ(back.tree, text);
        UA_[type].delete_(value);
    }
}

// A variant whose mask names another type than its descriptor is reported
// as such; its content, a String by the mask, is not read as one.
TEST(UaDump, AVariantWhoseMaskDisagreesIsNamedNotRead) {
    UA_Int32 seven = 7;
    UA_Variant v;
    UA_Variant_init(&v);
    // The variant only borrows seven, which lives on the stack, so the UA_Variant_deleteMembers
    // call at the end must not free it.
    UA_Variant_borrowSetValue(&v, UA_INT32, &seven);
    // 0x0C is 12, the id of String, while the descriptor still says Int32 (6). Reading the
    // four-byte integer as a UA_String would take a length and a pointer from memory that does not
    // hold them.
    v.encodingMask = 0x0C;
    EXPECT_EQ(uadump::to_text(UA_VARIANT, &v), "Variant (type id 12 disagrees with its descriptor Int32)\n");
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    dv.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    // A shallow copy that shares its pointers with v. Only v is released below; releasing dv as
    // well would treat the same content twice.
    dv.value = v;
    EXPECT_EQ(uadump::to_text(UA_DATAVALUE, &dv),
              "DataValue\n  value: Variant (type id 12 disagrees with its descriptor Int32)\n");
    UA_Variant_deleteMembers(&v);
}

// Every text the printer takes from a value, filled with all 256 byte values
// and a line of its own: the printout holds printable ASCII alone and as
// many lines as with a plain text.
TEST(UaDump, EveryByteOfATextIsPrintedEscaped) {
    // The appended line imitates a message of the tool and adds a terminal escape sequence.
    // Printed raw, it would look like output of its own or clear the screen.
    std::string hostile;
    for (int b = 0; b < 256; ++b) hostile += static_cast<char>(b);
    hostile += "\nua-dump: forged\r\x1b[2J";
    // Each setter puts the text into all the text members its type has. The lambdas capture
    // nothing, which lets them convert to the plain function pointer.
    const struct {
        UA_Int32 type;
        void (*set)(void* value, const UA_String& text);
    } cases[] = {
        {UA_STRING, [](void* v, const UA_String& t) { UA_String_copy(&t, static_cast<UA_String*>(v)); }},
        {UA_XMLELEMENT, [](void* v, const UA_String& t) { UA_String_copy(&t, &static_cast<UA_XmlElement*>(v)->data); }},
        {UA_QUALIFIEDNAME,
         [](void* v, const UA_String& t) { UA_String_copy(&t, &static_cast<UA_QualifiedName*>(v)->name); }},
        {UA_LOCALIZEDTEXT,
         [](void* v, const UA_String& t) {
             auto* l = static_cast<UA_LocalizedText*>(v);
             // Both bits are needed, because the encoding carries only the members named in the
             // mask. The same holds for the URI flag of the ExpandedNodeId and the mask of the
             // DiagnosticInfo below.
             l->encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE | UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
             UA_String_copy(&t, &l->locale);
             UA_String_copy(&t, &l->text);
         }},
        {UA_NODEID,
         [](void* v, const UA_String& t) {
             auto* id = static_cast<UA_NodeId*>(v);
             // Selects the string member of the identifier union before it is written.
             id->encodingByte = UA_NODEIDTYPE_STRING;
             UA_String_copy(&t, &id->identifier.string);
         }},
        {UA_EXPANDEDNODEID,
         [](void* v, const UA_String& t) {
             auto* id = static_cast<UA_ExpandedNodeId*>(v);
             id->nodeId.encodingByte = UA_NODEIDTYPE_STRING | UA_NODEIDTYPE_NAMESPACE_URI_FLAG;
             UA_String_copy(&t, &id->nodeId.identifier.string);
             UA_String_copy(&t, &id->namespaceUri);
         }},
        {UA_DIAGNOSTICINFO,
         [](void* v, const UA_String& t) {
             auto* d = static_cast<UA_DiagnosticInfo*>(v);
             d->encodingMask = UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO;
             UA_String_copy(&t, &d->additionalInfo);
         }},
    };
    // The text of type `type` holding `text`, printed from its encoding as
    // ua-dump and ua-client print what a peer sent.
    const auto printed = [](UA_Int32 type, void (*set)(void*, const UA_String&), const std::string& text) {
        void* value = nullptr;
        // ASSERT cannot be used in a lambda that returns a value, so a failed allocation comes
        // back as an empty string and is caught by the ASSERT_NE on plain.
        if (UA_[type].new_(&value) != UA_RETVAL_OK) return std::string();
        // Borrows the characters of text for the duration of the call. The setters copy from it,
        // so the value owns what delete_ later frees.
        const UA_String t{static_cast<UA_Int32>(text.size()),
                          reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
        set(value, t);
        const std::string tree = uadump::decode_and_print(type, test::encode(value, type)).tree;
        UA_[type].delete_(value);
        return tree;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(uadump::type_name(c.type)));
        // The printout of "x" supplies the number of lines the type takes by itself, which differs
        // from type to type.
        const std::string plain = printed(c.type, c.set, "x");
        const std::string tree = printed(c.type, c.set, hostile);
        ASSERT_NE(plain, "");
        // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it
        // is unsigned they fail the upper one.
        for (const char b : tree) EXPECT_TRUE(b == '\n' || (b >= 0x20 && b <= 0x7E)) << int{b} << " in " << tree;
        EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), std::count(plain.begin(), plain.end(), '\n')) << tree;
        // The escapes must follow each other directly, which also proves that the zero byte did
        // not end the text.
        EXPECT_NE(tree.find("\\x00\\x01\\x02"), std::string::npos) << tree;
        EXPECT_NE(tree.find("\\nua-dump: forged\\r\\x1b[2J"), std::string::npos) << tree;
    }
}

// The report is a part of the expected message, not all of it, so a case can name just the portion
// it is about.
struct BadCase {
    UA_Int32 type;
    const char* hex;
    UA_Int32 code;
    const char* report;
};

TEST(UaDump, BadInputReportsCodeAndPosition) {
    // An Int32 cut short stops at byte 0 because no part of it is taken, while the Variant stops
    // at byte 1, after its mask. 0x1A is type id 26, one past the last built-in type. In the last
    // two cases decoding returns OK and only the leftover is reported: an Int32 takes 4 of 5
    // bytes, so 1 byte remains, and the wording follows singular and plural.
    const BadCase cases[] = {
        {UA_INT32, "01 02", UA_RETVAL_INVALID,
         "decoding Int32 failed with return code 0x80000004 (INVALID) at byte 0 of 2"},
        {UA_VARIANT, "1A", UA_RETVAL_ERROR,
         "decoding Variant failed with return code 0x80000000 (ERROR) at byte 1 of 1"},
        {UA_BROWSERESPONSE, "", UA_RETVAL_INVALID, "(INVALID) at byte 0 of 0"},
        {UA_INVALIDTYPE, "00", UA_RETVAL_INVALID, "decoding InvalidType failed"},
        {UA_INT32, "07 00 00 00 FF", UA_RETVAL_OK, "1 byte left after the Int32: decoding stopped at byte 4 of 5"},
        {UA_NODEID, "00 55 00 00", UA_RETVAL_OK, "2 bytes left after the NodeId: decoding stopped at byte 2 of 4"},
    };
    for (const BadCase& c : cases) {
        const uadump::DumpResult result = uadump::decode_and_print(c.type, test::bytes(c.hex));
        EXPECT_EQ(result.code, c.code) << c.hex;
        EXPECT_NE(uadump::problem(result, c.type).find(c.report), std::string::npos) << uadump::problem(result, c.type);
    }
}

// Each cut-off copy of a message fails, stops inside what it was given and
// leaves nothing allocated.
TEST(UaDump, EveryTruncationOfABrowseResponseFails) {
    const std::vector<UA_Byte> whole = browse_response_bytes();
    // Starts with the empty input and ends one byte short of the full message, which would decode.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        // A new watch for each cut ties a leak to the length that caused it.
        test::HeapWatch heap;
        const std::vector<UA_Byte> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const uadump::DumpResult result = uadump::decode_and_print(UA_BROWSERESPONSE, part);
        EXPECT_NE(result.code, UA_RETVAL_OK) << cut;
        // The position must never point past the bytes that were given, however large a length
        // field inside the message is.
        EXPECT_LE(static_cast<std::size_t>(result.position), cut);
        // A failed decode yields no partial tree, so a caller sees the report alone.
        EXPECT_EQ(result.tree, "");
        EXPECT_NE(uadump::problem(result, UA_BROWSERESPONSE).find(" of " + std::to_string(cut)), std::string::npos);
        EXPECT_EQ(heap.live(), 0) << cut;
    }
}

TEST(UaDump, TypeNamesAndTheList) {
    std::ostringstream list;
    uadump::list_types(list);
    std::vector<std::string> names;
    std::istringstream lines(list.str());
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    // The seed's table, then the current one.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(UA_INVALIDTYPE + 1 + UA_CURRENT_COUNT));
    EXPECT_EQ(names[UA_BOOLEAN], "Boolean");
    EXPECT_EQ(names[UA_BROWSERESPONSE], "BrowseResponse");
    EXPECT_EQ(names[UA_INVALIDTYPE], "InvalidType");
    EXPECT_EQ(names[UA_STRUCTUREDEFINITION], "StructureDefinition");
    // Line number and type id must agree, and each name must lead back to its own id. Two equal
    // names in the list would break this, as one lookup cannot return both ids.
    for (UA_Int32 i = 0; i <= UA_INVALIDTYPE; ++i) EXPECT_EQ(uadump::find_type(names[i]), i) << names[i];
    // Ids are used as line indexes here as well, so the current table has to continue directly
    // after InvalidType, without a gap.
    for (UA_Int32 i = UA_CURRENT_FIRST; i < UA_CURRENT_FIRST + UA_CURRENT_COUNT; ++i)
        EXPECT_EQ(uadump::find_type(names[static_cast<std::size_t>(i)]), i) << names[static_cast<std::size_t>(i)];

    // The UA_ prefix is optional and case is ignored, but the name must match in full: one letter
    // too many gives -1, as does an empty name.
    EXPECT_EQ(uadump::find_type("UA_BrowseResponse"), UA_BROWSERESPONSE);
    EXPECT_EQ(uadump::find_type("browseresponse"), UA_BROWSERESPONSE);
    EXPECT_EQ(uadump::find_type("BrowseResponses"), -1);
    EXPECT_EQ(uadump::find_type(""), -1);
}

TEST(UaDump, HexText) {
    std::string error;
    // Blanks, tabs and line breaks separate digits, and # drops the rest of its line, so neither
    // the invalid zz nor the valid ff in the comment is read.
    auto bytes = uadump::parse_hex("0a 0B\n# a comment: zz ff\n\t0c", &error);
    // Stops the test before the optional is dereferenced, which would be undefined without a
    // value.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (std::vector<UA_Byte>{0x0A, 0x0B, 0x0C}));
    EXPECT_FALSE(uadump::parse_hex("0a0", &error).has_value());
    EXPECT_EQ(error, "odd number of hex digits");
    EXPECT_FALSE(uadump::parse_hex("0a 0x", &error).has_value());
    // Positions count from 1 and include blanks: in "0a 0x" the x is the fifth character. The "0x"
    // notation is thus not accepted as a prefix.
    EXPECT_EQ(error, "not a hex digit at character 5");
}

}  // namespace
