// The constant tables of namespace zero, as addrgen compiled them from the
// nodeset file: the lookup, the references in both directions, and every
// encoded value, which the library's own decoders must read back whole.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "addrspace/ns0.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

using namespace ua;

std::string str(const UA_String& s) {
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}

TEST(Ns0Tables, EveryNodeIsFoundByItsIdAndNoOther) {
    ASSERT_GT(ns0::node_count, 5000u);
    for (std::uint32_t i = 0; i < ns0::node_count; ++i) {
        ASSERT_EQ(ns0::find(ns0::nodes[i].id), &ns0::nodes[i]);
        if (i == 0) continue;
        ASSERT_LT(ns0::nodes[i - 1].id, ns0::nodes[i].id);
        // The ids between two nodes name none.
        if (ns0::nodes[i].id - ns0::nodes[i - 1].id > 1) {
            EXPECT_EQ(ns0::find(ns0::nodes[i].id - 1), nullptr);
        }
    }
    EXPECT_EQ(ns0::find(0), nullptr);
    EXPECT_EQ(ns0::find(ns0::nodes[ns0::node_count - 1].id + 1), nullptr);
    EXPECT_EQ(ns0::find(0xFFFFFFFFu), nullptr);
}

TEST(Ns0Tables, EveryReferenceIsListedAtBothEnds) {
    std::uint32_t listed = 0;
    for (std::uint32_t i = 0; i < ns0::node_count; ++i) {
        const ns0::Node& n = ns0::nodes[i];
        ASSERT_EQ(n.firstReference, listed);
        listed += n.referenceCount;
        for (std::uint32_t k = 0; k < n.referenceCount; ++k) {
            const ns0::Reference& r = ns0::references_of(&n)[k];
            ASSERT_LT(r.target, ns0::node_count);
            ASSERT_EQ(ns0::nodes[ns0::reference_types[r.type]].nodeClass, 32) << "i=" << n.id;
            const ns0::Node& t = ns0::nodes[r.target];
            bool mirrored = false;
            for (std::uint32_t m = 0; m < t.referenceCount && !mirrored; ++m) {
                const ns0::Reference& back = ns0::references_of(&t)[m];
                mirrored = back.target == i && back.type == r.type && back.inverse != r.inverse;
            }
            EXPECT_TRUE(mirrored) << "i=" << n.id << " -> i=" << t.id;
        }
    }
    EXPECT_EQ(listed, ns0::reference_count);
    EXPECT_EQ(ns0::reference_count % 2, 0u);
}

// Nodes whose attributes the file states, against what the tables say.
TEST(Ns0Tables, AttributesOfKnownNodes) {
    const struct {
        std::uint32_t id;
        std::uint8_t nodeClass;
        const char* browseName;
        std::uint8_t flags;
        const char* inverseName;  // null: none
    } cases[] = {
        {84, 1, "Root", 0, nullptr},
        {85, 1, "Objects", 0, nullptr},
        {2253, 1, "Server", 0, nullptr},
        {31, 32, "References", ns0::kIsAbstract | ns0::kSymmetric, nullptr},
        {45, 32, "HasSubtype", 0, "SubtypeOf"},
        {22, 64, "Structure", ns0::kIsAbstract, nullptr},
        {11492, 4, "GetMonitoredItems", ns0::kExecutable, nullptr},
        {58, 8, "BaseObjectType", 0, nullptr},
    };
    for (const auto& c : cases) {
        const ns0::Node* n = ns0::find(c.id);
        ASSERT_NE(n, nullptr) << c.id;
        EXPECT_EQ(n->nodeClass, c.nodeClass) << c.id;
        EXPECT_EQ(str(ns0::text(n->browseName)), c.browseName);
        EXPECT_EQ(str(ns0::text(n->displayName)), c.browseName);
        EXPECT_EQ(n->flags & (ns0::kIsAbstract | ns0::kSymmetric | ns0::kExecutable), c.flags) << c.id;
        EXPECT_EQ(n->inverseName == ns0::kNone, c.inverseName == nullptr) << c.id;
        if (c.inverseName) {
            EXPECT_EQ(str(ns0::text(n->inverseName)), c.inverseName);
        }
    }
    // Root organizes Objects; Objects knows it the other way.
    const ns0::Node* root = ns0::find(84);
    bool organizes = false;
    for (std::uint32_t k = 0; k < root->referenceCount; ++k) {
        const ns0::Reference& r = ns0::references_of(root)[k];
        organizes |= ns0::reference_type_id(r) == 35 && !r.inverse && ns0::nodes[r.target].id == 85;
    }
    EXPECT_TRUE(organizes);
    // A variable: InputArguments of GetMonitoredItems, an Argument array of one.
    const ns0::Node* args = ns0::find(11493);
    EXPECT_EQ(args->dataType, 296u);
    EXPECT_EQ(args->valueRank, 1);
    ASSERT_EQ(args->arrayDimensionsCount, 1);
    EXPECT_EQ(ns0::dimensions[args->arrayDimensions], 1u);
    EXPECT_EQ(args->accessLevel, 1);
}

// One value pinned to its bytes: a variant of one Argument in an extension
// object (type id 298, the binary encoding of Argument).
TEST(Ns0Tables, AnArgumentValueHasItsBinaryEncoding) {
    const UA_ByteString b = ns0::blob(ns0::find(11493)->value);
    EXPECT_EQ(test::hex(b.data, b.length),
              "96 01 00 00 00 01 00 2A 01 01 1D 00 00 00 0E 00 00 00 53 75 62 73 63 72 69 70 74 69 6F 6E 49 64 "
              "00 07 FF FF FF FF 00 00 00 00 00");
}

// Decodes bytes as a value of the table's type, which must take all of them
// and encode back to the same bytes; the value is released.
void expect_round_trip(const UA_ByteString& bytes, UA_Int32 type, const std::string& what) {
    void* value = nullptr;
    ASSERT_EQ(UA_[type].new_(&value), UA_RETVAL_OK);
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_decodeBinary(&bytes, &pos, type, value), UA_RETVAL_OK) << what;
    EXPECT_EQ(pos, bytes.length) << what;
    UA_Int32 code = 0;
    const std::vector<UA_Byte> again = test::encode(value, type, &code);
    EXPECT_EQ(code, UA_RETVAL_OK) << what;
    EXPECT_EQ(test::hex(again), test::hex(bytes.data, bytes.length)) << what;
    UA_[type].delete_(value);
}

// Every blob is a variant the library decodes whole and writes back as it
// was; every extension object in one whose type the library knows holds a
// body that the type's own decoder reads whole.
TEST(Ns0Tables, EveryValueDecodesWithTheLibrarysDecoders) {
    std::map<std::string, int> bodies;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blobs;  // node id, blob
    for (std::uint32_t i = 0; i < ns0::node_count; ++i) {
        for (std::uint32_t blob :
             {ns0::nodes[i].value, ns0::nodes[i].rolePermissions, ns0::nodes[i].anonymousRolePermissions})
            if (blob != ns0::kNone) blobs.emplace_back(ns0::nodes[i].id, blob);
    }
    for (const auto& [id, blob] : blobs) {
        const UA_ByteString b = ns0::blob(blob);
        const std::string what = "i=" + std::to_string(id);
        expect_round_trip(b, UA_VARIANT, what);
        UA_Variant v;
        UA_Int32 pos = 0;
        ASSERT_EQ(UA_Variant_decodeBinary(&b, &pos, &v), UA_RETVAL_OK) << what;
        if ((v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK) == UA_EXTENSIONOBJECT + 1) {
            const UA_Int32 n = (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) ? v.arrayLength : 1;
            for (UA_Int32 k = 0; k < n; ++k) {
                const auto* eo = static_cast<const UA_ExtensionObject*>(v.data[k]);
                EXPECT_EQ(eo->encoding, UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING) << what;
                const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(eo->typeId.identifier.numeric));
                if (!UA_VTable_isValidType(type) || type == UA_INVALIDTYPE) continue;
                expect_round_trip(eo->body, type, what + " element " + std::to_string(k));
                ++bodies[test::name_of(type)];
            }
        }
        UA_Variant_deleteMembers(&v);
    }
    EXPECT_GT(bodies["UA_Argument"], 950);
    EXPECT_GT(bodies["UA_EnumValueType"], 100);
    EXPECT_EQ(bodies["UA_EUInformation"], 3);
}

// Reads one extension object of a blob's variant: its type id and body.
struct Body {
    UA_UInt32 typeId;
    std::vector<UA_Byte> bytes;
};
Body scalar_body(std::uint32_t blob) {
    const UA_ByteString b = ns0::blob(blob);
    UA_Variant v;
    UA_Int32 pos = 0;
    Body out{0, {}};
    if (UA_Variant_decodeBinary(&b, &pos, &v) != UA_RETVAL_OK) return out;
    const auto* eo = static_cast<const UA_ExtensionObject*>(v.data[0]);
    out.typeId = eo->typeId.identifier.numeric;
    out.bytes.assign(eo->body.data, eo->body.data + eo->body.length);
    UA_Variant_deleteMembers(&v);
    return out;
}

// The definition of an enumeration: an EnumDefinition (binary encoding 123)
// of EnumFields, each an EnumValueType followed by its name.
TEST(Ns0Tables, AnEnumerationHasItsEnumDefinition) {
    Body body = scalar_body(ns0::find(852)->value);  // ServerState
    ASSERT_EQ(body.typeId, 123u);
    UA_ByteString src = test::view(body.bytes);
    UA_Int32 pos = 0, count = 0;
    ASSERT_EQ(UA_Int32_decodeBinary(&src, &pos, &count), UA_RETVAL_OK);
    const char* names[] = {"Running",  "Failed", "NoConfiguration",    "Suspended",
                           "Shutdown", "Test",   "CommunicationFault", "Unknown"};
    ASSERT_EQ(count, 8);
    for (UA_Int32 k = 0; k < count; ++k) {
        UA_EnumValueType field;
        UA_String name;
        ASSERT_EQ(UA_EnumValueType_decodeBinary(&src, &pos, &field), UA_RETVAL_OK);
        ASSERT_EQ(UA_String_decodeBinary(&src, &pos, &name), UA_RETVAL_OK);
        EXPECT_EQ(field.value, k);
        EXPECT_EQ(str(field.displayName.text), names[k]);
        EXPECT_EQ(str(name), names[k]);
        UA_EnumValueType_deleteMembers(&field);
        UA_String_deleteMembers(&name);
    }
    EXPECT_EQ(pos, src.length);
}

// The definition of a structure: a StructureDefinition (binary encoding
// 122) whose fields name the members in wire order with their types.
TEST(Ns0Tables, AStructureHasItsStructureDefinition) {
    Body body = scalar_body(ns0::find(296)->value);  // Argument
    ASSERT_EQ(body.typeId, 122u);
    UA_ByteString src = test::view(body.bytes);
    UA_Int32 pos = 0, structureType = -1, count = 0;
    UA_NodeId encoding, base;
    ASSERT_EQ(UA_NodeId_decodeBinary(&src, &pos, &encoding), UA_RETVAL_OK);
    ASSERT_EQ(UA_NodeId_decodeBinary(&src, &pos, &base), UA_RETVAL_OK);
    EXPECT_EQ(encoding.identifier.numeric, 298u);
    EXPECT_EQ(base.identifier.numeric, 22u);
    ASSERT_EQ(UA_Int32_decodeBinary(&src, &pos, &structureType), UA_RETVAL_OK);
    EXPECT_EQ(structureType, 0);
    ASSERT_EQ(UA_Int32_decodeBinary(&src, &pos, &count), UA_RETVAL_OK);
    const struct {
        const char* name;
        UA_UInt32 type;
        UA_Int32 valueRank;
    } fields[] = {{"Name", 12, -1},
                  {"DataType", 17, -1},
                  {"ValueRank", 6, -1},
                  {"ArrayDimensions", 7, 1},
                  {"Description", 21, -1}};
    ASSERT_EQ(count, 5);
    for (const auto& f : fields) {
        UA_String name;
        UA_LocalizedText description;
        UA_NodeId type;
        UA_Int32 valueRank = 0, dims = 0;
        UA_UInt32 maxStringLength = 1;
        UA_Boolean optional = 1;
        ASSERT_EQ(UA_String_decodeBinary(&src, &pos, &name), UA_RETVAL_OK);
        ASSERT_EQ(UA_LocalizedText_decodeBinary(&src, &pos, &description), UA_RETVAL_OK);
        ASSERT_EQ(UA_NodeId_decodeBinary(&src, &pos, &type), UA_RETVAL_OK);
        ASSERT_EQ(UA_Int32_decodeBinary(&src, &pos, &valueRank), UA_RETVAL_OK);
        ASSERT_EQ(UA_Int32_decodeBinary(&src, &pos, &dims), UA_RETVAL_OK);
        pos += dims > 0 ? 4 * dims : 0;
        ASSERT_EQ(UA_UInt32_decodeBinary(&src, &pos, &maxStringLength), UA_RETVAL_OK);
        ASSERT_EQ(UA_Boolean_decodeBinary(&src, &pos, &optional), UA_RETVAL_OK);
        EXPECT_EQ(str(name), f.name);
        EXPECT_EQ(type.identifier.numeric, f.type) << f.name;
        EXPECT_EQ(valueRank, f.valueRank) << f.name;
        EXPECT_EQ(maxStringLength, 0u);
        EXPECT_EQ(optional, 0);
        UA_String_deleteMembers(&name);
        UA_LocalizedText_deleteMembers(&description);
    }
    EXPECT_EQ(pos, src.length);
}

}  // namespace
