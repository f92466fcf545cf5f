// The C++ side of the interop suite with node-opcua.
//
// Vector files hold "vector <label> <Type> <hex>" lines, each followed by
// "field <path> <Type> <text>" lines describing the value, one for each
// built-in inside it in member order (the texts are those of lib.js).
//
//   interop_driver decode <peer vectors> <known differences>
//     Decodes each vector that node-opcua wrote through the descriptor table
//     by type, re-encodes it, copies it, re-encodes the copy and releases
//     both: the bytes must come back unchanged, the decoded value must match
//     the description and nothing may stay allocated. Each "diff here" line
//     of the differences must re-encode exactly as it lists.
//   interop_driver encode <output> [<types_current.txt>]
//     Fills every record, enumeration, option set and alias of both tables
//     with values other than the defaults and writes its vector for
//     node-opcua; the second table's catalogue names the members that are
//     option sets, which node-opcua reads through their lists of bits.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fill.h"
#include "namespace0/current.h"
#include "namespace0/record.h"
#include "test_support.h"
#include "ua_current.h"

namespace {

using Bytes = std::vector<UA_Byte>;
using Fields = std::vector<std::string>;

// One vector line with the field lines that follow it; each entry of fields is the text after the
// word "field", compared as a whole with what describe produces.
struct Vector {
    std::string label, type, hex;
    Fields fields;
};

// Appends to *out without clearing it, so callers pass an empty buffer. Text of odd length is
// refused at once; a bad pair is refused when reached, with the bytes before it already appended.
// Empty text is valid and gives no bytes.
bool from_hex(const std::string& text, Bytes* out) {
    if (text.size() % 2) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &byte) != 1) return false;
        out->push_back(static_cast<UA_Byte>(byte));
    }
    return true;
}

// Two lower-case digits a byte and no separators, so a value stays one word in the vector files. A
// length of zero or less gives an empty string.
std::string to_hex(const UA_Byte* data, UA_Int32 length) {
    std::string out;
    char pair[3];
    for (UA_Int32 i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        out += pair;
    }
    return out;
}
std::string to_hex(const Bytes& b) {
    return to_hex(b.data(), static_cast<UA_Int32>(b.size()));
}

// The type indices of both tables: UA_'s but the invalid type, then UA_current_'s.
std::vector<UA_Int32> all_types() {
    std::vector<UA_Int32> types;
    for (UA_Int32 i = 0; i < UA_INVALIDTYPE; ++i) types.push_back(i);
    for (UA_Int32 i = 0; i < UA_CURRENT_COUNT; ++i) types.push_back(UA_CURRENT_FIRST + i);
    return types;
}

const UA_VTable& entry(UA_Int32 type) {
    return *UA_typeDescriptor(type);
}

// Table entries are named "UA_<Type>".
std::string type_name(UA_Int32 type) {
    // Skips the three characters of "UA_": the entry "UA_Int32" is called "Int32" in the vector
    // files.
    return reinterpret_cast<const char*>(entry(type).name) + 3;
}
// Takes the first match in the order of all_types, so a name present in both tables resolves to
// the entry of the first one. An unknown name gives -1, which run_decode reports as a failure.
UA_Int32 type_index(const std::string& name) {
    for (UA_Int32 i : all_types())
        if (type_name(i) == name) return i;
    return -1;
}
const ua::RecordLayout* layout_of(UA_Int32 type) {
    return ua::any_type_row(type)->layout;
}
// Types after the built-ins that have no record layout are told apart by their size in memory
// alone: four bytes make an enumeration, the size of a UA_ByteString an alias, and 1, 2 or 8 bytes
// an option set. A new kind of type that shares one of these sizes would be taken for the existing
// kind.
bool is_generated(UA_Int32 type, UA_UInt32 memSize) {
    return type > UA_DIAGNOSTICINFO && !layout_of(type) && entry(type).memSize == memSize;
}
bool is_enum(UA_Int32 type) {
    return is_generated(type, sizeof(UA_UInt32));
}
bool is_alias(UA_Int32 type) {
    return is_generated(type, sizeof(UA_ByteString));
}
// An option set is described as the integer it is carried as.
UA_Int32 option_set_base(UA_Int32 type) {
    // A four-byte option set gives -1 here, because its size already makes is_enum true and it is
    // described as a UInt32 on that path.
    if (is_generated(type, sizeof(UA_Byte))) return UA_BYTE;
    if (is_generated(type, sizeof(UA_UInt16))) return UA_UINT16;
    if (is_generated(type, sizeof(UA_UInt64))) return UA_UINT64;
    return -1;
}

// Whether member m of the record at p travels: an optional member or a
// union's arm only when the record's mask or switch selects it.
bool travels(const ua::RecordLayout& layout, const ua::Member& m, const void* p) {
    if (m.selector < 0) return true;
    UA_UInt32 selector;
    // The mask or switch is the record's first member. For a mask the selector is a bit number, so
    // a mask of 5 selects the members with selectors 0 and 2; for a switch it is the value itself,
    // so 2 selects just the arm with selector 2.
    std::memcpy(&selector, static_cast<const char*>(p) + layout.members[0].offset, sizeof selector);
    if (layout.members[0].kind == ua::MemberKind::Mask) return ((selector >> m.selector) & 1u) != 0;
    return selector == static_cast<UA_UInt32>(m.selector);
}

// ---- Values as text ----

std::string text_of(const UA_String& s) {
    // Null and empty strings encode differently, so they need different texts; neither "null" nor
    // "-" can be mistaken for hex digits.
    if (s.length < 0) return "null";
    return s.length == 0 ? "-" : to_hex(s.data, s.length);
}

std::string guid_text(const UA_Guid& g) {
    // The text has 36 characters, 32 digits and 4 dashes, plus the terminating zero.
    char text[40];
    std::snprintf(text, sizeof text, "%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return text;
}

std::string nodeid_text(const UA_NodeId& id) {
    std::string ns = std::to_string(id.namespace_) + ";";
    // The mask removes the two flag bits of an expanded node id, leaving the form. The numeric
    // forms share one text, so a change from one to another is caught by the byte comparison in
    // compare_encodings and not by the description.
    switch (id.encodingByte & 0x3F) {
        case UA_NODEIDTYPE_STRING:
            return ns + "s=" + text_of(id.identifier.string);
        case UA_NODEIDTYPE_GUID:
            return ns + "g=" + guid_text(id.identifier.guid);
        case UA_NODEIDTYPE_BYTESTRING:
            return ns + "b=" + text_of(id.identifier.byteString);
        default:
            return ns + "i=" + std::to_string(id.identifier.numeric);
    }
}

// Gives a floating-point value as its bit pattern, which keeps negative zero and the different
// NaNs apart and avoids rounding in decimal text. The width follows the type: 1.0f becomes
// 3f800000, and a double gets 16 digits.
template <typename Bits, typename Value>
std::string bits_text(Value value) {
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[20];
    std::snprintf(text, sizeof text, "%0*" PRIx64, static_cast<int>(2 * sizeof bits), static_cast<std::uint64_t>(bits));
    return text;
}

// Declared ahead because a variant's text is made from the texts of its elements, and an element
// can itself be a variant or a data value.
std::string leaf_text(UA_Int32 type, const void* p);

std::string variant_text(const UA_Variant& v) {
    // Without a type id the variant is null whatever its other bits say, so an array flag or a
    // count beside it does not show up in the text.
    if ((v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK) == 0) return "null";
    UA_Int32 type = UA_ns0ToVTableIndex(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK);
    if (!(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY))
        return type_name(type) + "=" + leaf_text(type, v.data[0]);
    UA_Int32 count = v.arrayLength > 0 ? v.arrayLength : 0;
    std::string text = type_name(type) + "[" + std::to_string(count) + "]=";
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
    // a C string prepended to a temporary std::string.
    for (UA_Int32 i = 0; i < count; ++i) {
        if (i) text += ',';
        text += leaf_text(type, v.data[i]);
    }
    // The dimensions follow the elements: four Int32 values in a two by two matrix read
    // "Int32[4]=1,2,3,4/2x2".
    if (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS) {
        text += '/';
        for (UA_Int32 i = 0; i < v.arrayDimensionsLength; ++i) {
            if (i) text += 'x';
            text += std::to_string(*v.arrayDimensions[i]);
        }
    }
    return text;
}

std::string datavalue_text(const UA_DataValue& d) {
    // An absent part becomes "-", so the six positions stay fixed: a status of 5 alone gives
    // "-;5;-;-;-;-". The text argument is built before the bit is tested, so members must hold
    // valid values even when their bit is clear.
    auto part = [&](UA_Byte bit, const std::string& text) { return (d.encodingMask & bit ? text : "-"); };
    return part(UA_DATAVALUE_ENCODINGMASK_VARIANT, variant_text(d.value)) + ";" +
           part(UA_DATAVALUE_ENCODINGMASK_STATUSCODE, std::to_string(d.status)) + ";" +
           part(UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP, std::to_string(d.sourceTimestamp)) + ";" +
           part(UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS, std::to_string(d.sourcePicoseconds)) + ";" +
           part(UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP, std::to_string(d.serverTimestamp)) + ";" +
           part(UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS, std::to_string(d.serverPicoseconds));
}

std::string diagnosticinfo_text(const UA_DiagnosticInfo& d) {
    auto part = [&](UA_Byte bit, const std::string& text) { return (d.encodingMask & bit ? text : "-"); };
    std::string text = part(UA_DIAGNOSTICINFO_ENCODINGMASK_SYMBOLICID, std::to_string(d.symbolicId)) + "," +
                       part(UA_DIAGNOSTICINFO_ENCODINGMASK_NAMESPACE, std::to_string(d.namespaceUri)) + "," +
                       part(UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALE, std::to_string(d.locale)) + "," +
                       part(UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALIZEDTEXT, std::to_string(d.localizedText)) + "," +
                       part(UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO, text_of(d.additionalInfo)) + "," +
                       part(UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE, std::to_string(d.innerStatusCode));
    // This member is not passed through part, which would build its text, and so follow the
    // pointer, even with the bit clear. The inner text follows a slash and may nest further.
    if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERDIAGNOSTICINFO)
        text += "/" + diagnosticinfo_text(*d.innerDiagnosticInfo);
    return text;
}

// Types with the same representation share a case, such as StatusCode with UInt32 and DateTime
// with Int64. Other types have to be reduced to a built-in first, as describe does, or they end up
// as "?".
std::string leaf_text(UA_Int32 type, const void* p) {
    switch (type) {
        case UA_BOOLEAN:
            return *static_cast<const UA_Boolean*>(p) ? "1" : "0";
        case UA_SBYTE:
            return std::to_string(*static_cast<const UA_SByte*>(p));
        case UA_BYTE:
            return std::to_string(*static_cast<const UA_Byte*>(p));
        case UA_INT16:
            return std::to_string(*static_cast<const UA_Int16*>(p));
        case UA_UINT16:
            return std::to_string(*static_cast<const UA_UInt16*>(p));
        case UA_INT32:
            return std::to_string(*static_cast<const UA_Int32*>(p));
        case UA_UINT32:
        case UA_STATUSCODE:
            return std::to_string(*static_cast<const UA_UInt32*>(p));
        case UA_INT64:
        case UA_DATETIME:
            return std::to_string(*static_cast<const UA_Int64*>(p));
        case UA_UINT64:
            return std::to_string(*static_cast<const UA_UInt64*>(p));
        case UA_FLOAT:
            return bits_text<std::uint32_t>(*static_cast<const UA_Float*>(p));
        case UA_DOUBLE:
            return bits_text<std::uint64_t>(*static_cast<const UA_Double*>(p));
        case UA_STRING:
        case UA_BYTESTRING:
            return text_of(*static_cast<const UA_String*>(p));
        case UA_XMLELEMENT:
            return text_of(static_cast<const UA_XmlElement*>(p)->data);
        case UA_GUID:
            return guid_text(*static_cast<const UA_Guid*>(p));
        case UA_NODEID:
            return nodeid_text(*static_cast<const UA_NodeId*>(p));
        case UA_EXPANDEDNODEID: {
            const auto* e = static_cast<const UA_ExpandedNodeId*>(p);
            // The flags decide, not the members: without its flag the URI reads "null" and the
            // server index 0, whatever the struct holds.
            bool uri = e->nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG;
            bool server = e->nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG;
            return nodeid_text(e->nodeId) + ";uri=" + (uri ? text_of(e->namespaceUri) : "null") +
                   ";srv=" + std::to_string(server ? e->serverIndex : 0);
        }
        case UA_QUALIFIEDNAME: {
            const auto* q = static_cast<const UA_QualifiedName*>(p);
            return std::to_string(q->namespaceIndex) + ":" + text_of(q->name);
        }
        case UA_LOCALIZEDTEXT: {
            const auto* t = static_cast<const UA_LocalizedText*>(p);
            // A text that the mask leaves out and one present with a negative length both read
            // "null"; the byte comparison keeps the two apart.
            return (t->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE ? text_of(t->locale) : "null") + "|" +
                   (t->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT ? text_of(t->text) : "null");
        }
        case UA_EXTENSIONOBJECT: {
            const auto* x = static_cast<const UA_ExtensionObject*>(p);
            // The body is shown for the two encodings that carry one. Otherwise the text ends
            // after the encoding number, so a missing body differs from a null one, which reads
            // ":null".
            bool body = x->encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
                        x->encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML;
            return nodeid_text(x->typeId) + ":" + std::to_string(x->encoding) + (body ? ":" + text_of(x->body) : "");
        }
        case UA_DATAVALUE:
            return datavalue_text(*static_cast<const UA_DataValue*>(p));
        case UA_VARIANT:
            return variant_text(*static_cast<const UA_Variant*>(p));
        case UA_DIAGNOSTICINFO:
            return diagnosticinfo_text(*static_cast<const UA_DiagnosticInfo*>(p));
        default:
            return "?";
    }
}

void describe(UA_Int32 type, const void* p, const std::string& path, Fields* out);

// Walks the members in layout order and adds one line for each value that travels, so the lines
// must come in the same order as the peer's. Nested records add no line of their own, just a
// longer path.
void describe_record(const ua::RecordLayout& layout, const void* p, const std::string& path, Fields* out) {
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const ua::Member& m = layout.members[i];
        if (!travels(layout, m, p)) continue;
        const char* field = static_cast<const char*>(p) + m.offset;
        // A lone "." stands for the value itself, so its members start the path: "A" at the top
        // and "A.B" one level down.
        std::string sub = path == "." ? m.name : path + "." + m.name;
        if (m.kind == ua::MemberKind::Record) {
            describe_record(*m.record, field, sub, out);
        } else if (m.kind == ua::MemberKind::Array) {
            // The record keeps the count at an offset of its own, and the field points to a block
            // of pointers, one per element. The count gets its own line first, so even an empty or
            // null array shows: a member A with two elements gives "A[] UInt32 2", then A[0] and
            // A[1].
            UA_Int32 count = *reinterpret_cast<const UA_Int32*>(static_cast<const char*>(p) + m.countOffset);
            void* const* block = *reinterpret_cast<void* const* const*>(field);
            out->push_back(sub + "[] UInt32 " + std::to_string(count));
            for (UA_Int32 k = 0; k < count; ++k)
                describe(m.typeIndex, block[k], sub + "[" + std::to_string(k) + "]", out);
        } else {
            // These three kinds are described as plain UInt32 numbers, without consulting the
            // member's type index.
            const bool numbered =
                m.kind == ua::MemberKind::Enum || m.kind == ua::MemberKind::Mask || m.kind == ua::MemberKind::Switch;
            describe(numbered ? UA_Int32{UA_UINT32} : m.typeIndex, field, sub, out);
        }
    }
}

void describe(UA_Int32 type, const void* p, const std::string& path, Fields* out) {
    if (const ua::RecordLayout* layout = layout_of(type)) return describe_record(*layout, p, path, out);
    // The reductions can run one after another because each ends at a built-in, and the tests
    // apply only to types after the built-ins. The printed name is therefore the built-in's: an
    // enumeration appears as UInt32.
    if (is_enum(type)) type = UA_UINT32;
    if (is_alias(type)) type = UA_BYTESTRING;
    if (option_set_base(type) >= 0) type = option_set_base(type);
    out->push_back(path + " " + type_name(type) + " " + leaf_text(type, p));
}

// ---- Node-opcua's vectors decoded here ----

std::vector<Vector> read_vectors(const char* path, bool* ok) {
    std::ifstream in(path);
    *ok = static_cast<bool>(in);
    std::vector<Vector> vectors;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, a, b, c;
        words >> kind >> a >> b >> c;
        if (kind == "vector") vectors.push_back({a, b, c, {}});
        // Cuts off "field " and keeps the remainder unsplit, since it is compared as one string.
        // Field lines before the first vector are ignored.
        if (kind == "field" && !vectors.empty()) vectors.back().fields.push_back(line.substr(6));
    }
    return vectors;
}

// Encodes into a buffer sized by calcSize; returns what went wrong, if anything.
std::string encode_value(UA_Int32 type, const void* value, Bytes* out) {
    UA_Int32 size = entry(type).calcSize(value);
    if (size < 0) return "calcSize failed";
    // The buffer has exactly the size that calcSize promised, so too small an answer leaves the
    // encoder short of room, and too large a one shows up in the comparison of the position below.
    out->assign(static_cast<std::size_t>(size), 0);
    UA_ByteString dst = test::view(*out);
    UA_Int32 pos = 0;
    UA_Int32 rc = entry(type).encodeBinary(value, &pos, &dst);
    if (rc != UA_RETVAL_OK) return "encoding failed with " + std::to_string(rc);
    if (pos != size) return "calcSize said " + std::to_string(size) + ", encoder wrote " + std::to_string(pos);
    return "";
}

// Re-encodes `value` and a copy of it: both must give `expected`.
std::string compare_encodings(UA_Int32 type, const void* value, const Bytes& expected) {
    Bytes out;
    std::string problem = encode_value(type, value, &out);
    if (!problem.empty()) return problem;
    if (out != expected) return "re-encoded as " + to_hex(out);
    void* copy = nullptr;
    entry(type).new_(&copy);
    if (entry(type).copy(value, copy) != UA_RETVAL_OK)
        problem = "copy failed";
    else if ((problem = encode_value(type, copy, &out)).empty() && out != expected)
        problem = "its copy encodes as " + to_hex(out);
    // Reached on all paths once the copy has been allocated, including a failed copy, so that a
    // failure does not also look like a leak in round_trip.
    entry(type).delete_(copy);
    return problem;
}

// Runs to the end of the longer list, so a surplus line on either side is reported against
// "nothing". Only the first difference is returned, as later lines often just follow from it.
std::string first_difference(const Fields& found, const Fields& expected) {
    for (std::size_t i = 0; i < found.size() || i < expected.size(); ++i) {
        std::string a = i < found.size() ? found[i] : "nothing";
        std::string b = i < expected.size() ? expected[i] : "nothing";
        if (a != b) return "decoded \"" + a + "\", node-opcua described \"" + b + "\"";
    }
    return "";
}

// Decodes `in` as `type` through the table, compares the encodings of the
// value and of its copy with `expected` and, when `fields` is given, the
// value with its description; every block must be released after.
std::string round_trip(UA_Int32 type, Bytes in, const Bytes& expected, const Fields* fields) {
    // Set up before the value is allocated and read after it is deleted, so the count covers
    // decoding, encoding and copying together.
    test::HeapWatch heap;
    void* value = nullptr;
    entry(type).new_(&value);
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    UA_Int32 rc = entry(type).decodeBinary(&src, &pos, value);
    std::string problem;
    if (rc != UA_RETVAL_OK) {
        problem = "decoding failed with " + std::to_string(rc) + " at byte " + std::to_string(pos);
    } else if (pos != src.length) {
        // A decoder that succeeds without using up the input has misread a length or left out a
        // member, so leftover bytes count as a failure.
        problem = "decoding stopped at byte " + std::to_string(pos) + " of " + std::to_string(src.length);
    } else {
        problem = compare_encodings(type, value, expected);
        Fields found;
        if (problem.empty() && fields) describe(type, value, ".", &found);
        if (problem.empty() && fields) problem = first_difference(found, *fields);
    }
    // Runs after a failed decode too, so a decoder must leave a partly filled value in a state
    // that delete_ can release.
    entry(type).delete_(value);
    // A leak is added to an earlier problem instead of replacing it, so both are printed.
    if (heap.live() != 0) problem += (problem.empty() ? "" : "; ") + std::to_string(heap.live()) + " blocks leaked";
    return problem;
}

int run_decode(const char* vectors_path, const char* differences_path) {
    bool ok = false;
    std::vector<Vector> vectors = read_vectors(vectors_path, &ok);
    std::ifstream differences(differences_path);
    if (!ok || !differences) {
        std::fprintf(stderr, "interop: cannot read %s or %s\n", vectors_path, differences_path);
        return 1;
    }
    int passed = 0;
    int failed = 0;
    auto check = [&](const std::string& label, const std::string& type, const std::string& in_hex,
                     const std::string& out_hex, const Fields* fields) {
        Bytes in;
        Bytes out;
        UA_Int32 index = type_index(type);
        std::string problem;
        if (index < 0)
            problem = "no type " + type + " in the table";
        else if (!from_hex(in_hex, &in) || !from_hex(out_hex, &out))
            problem = "bad hex";
        else
            problem = round_trip(index, in, out, fields);
        if (problem.empty()) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAIL %s %s %s: %s\n", label.c_str(), type.c_str(), in_hex.c_str(), problem.c_str());
        }
    };
    // The peer's own vectors must come back byte for byte, so the same hex serves as input and as
    // expected output.
    for (const Vector& v : vectors) check(v.label, v.type, v.hex, v.hex, &v.fields);
    int listed = 0;
    for (std::string line; std::getline(differences, line);) {
        std::istringstream words(line);
        std::string kind, side, type, in_hex, out_hex;
        words >> kind >> side >> type >> in_hex >> out_hex;
        // Lines for the other side, and any that are not differences, are passed over without
        // being counted.
        if (kind != "diff" || side != "here") continue;
        ++listed;
        if (in_hex != out_hex) {
            // Listed differences come without a description, so only the bytes are compared.
            check("difference", type, in_hex, out_hex, nullptr);
        } else {
            // An entry with the same hex on both sides fails, which keeps the list down to real
            // differences.
            ++failed;
            std::printf("FAIL difference %s %s: lists no difference\n", type.c_str(), in_hex.c_str());
        }
    }
    std::printf("interop peer to us: %zu vectors from node-opcua, %d listed differences\n", vectors.size(), listed);
    std::printf("%d passed, %d failed\n", passed, failed);
    // Requiring at least one pass makes an empty vector file fail instead of looking like success.
    return failed == 0 && passed > 0 ? 0 : 1;
}

// ---- Vectors made here, for node-opcua ----

// node-opcua never combines the two-byte and four-byte node id forms with
// the flags of an expanded node id, and reads enumerations through their
// lists: turn what test::fill chose into values that peer writes back as
// they are (see the known differences).
void make_canonical(UA_Int32 type, void* p);

// "Record.member" of every member that is an option set, from the second
// table's catalogue text.
std::set<std::string> option_set_members;

// Goes over the lines twice: the first pass collects the names of the option sets, so that the
// second recognises a member's type even if the catalogue defines it further down.
void read_option_set_members(const char* catalogue) {
    std::vector<std::string> lines;
    std::ifstream in(catalogue);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::set<std::string> option_sets;
    for (const std::string& line : lines)
        if (line.compare(0, 10, "optionset ") == 0) option_sets.insert(line.substr(10, line.find(' ', 10) - 10));
    std::string record;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        // A line that does not start with a blank opens a new entry. The name is reset for
        // anything but a record, so the indented lines of other entries are not credited to the
        // record before them.
        if (line.compare(0, 1, " ") != 0) record = first == "record" ? second : "";
        if (line.compare(0, 1, " ") == 0 && option_sets.count(second)) option_set_members.insert(record + "." + first);
    }
}

// Bit 0, which every option set both sides know lists.
void set_first_bit(char* field, int width) {
    if (width == 1) *reinterpret_cast<UA_Byte*>(field) = 1;
    if (width == 2) *reinterpret_cast<UA_UInt16*>(field) = 1;
    if (width == 4) *reinterpret_cast<UA_UInt32*>(field) = 1;
}

// Changes the filled value in place. Unlike describe_record it does not ask travels, so it also
// visits members that the mask or switch leaves out; their counts and pointers must be valid as
// well.
void make_record_canonical(const ua::RecordLayout& layout, void* p) {
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const ua::Member& m = layout.members[i];
        char* field = static_cast<char*>(p) + m.offset;
        // Tested before the member's kind, because the catalogue alone tells that a plain integer
        // is an option set. Without a catalogue the set is empty and such members are handled by
        // their kind.
        if (option_set_members.count(std::string(layout.name) + "." + m.name)) {
            set_first_bit(field, m.width);
        } else if (m.kind == ua::MemberKind::Enum) {
            *reinterpret_cast<UA_UInt32*>(field) = 1;
        } else if (m.kind == ua::MemberKind::Record) {
            make_record_canonical(*m.record, field);
        } else if (m.kind == ua::MemberKind::Array) {
            UA_Int32 count = *reinterpret_cast<UA_Int32*>(static_cast<char*>(p) + m.countOffset);
            void** block = *reinterpret_cast<void***>(field);
            for (UA_Int32 k = 0; k < count; ++k) make_canonical(m.typeIndex, block[k]);
        } else {
            make_canonical(m.typeIndex, field);
        }
    }
}

void make_canonical(UA_Int32 type, void* p) {
    if (const ua::RecordLayout* layout = layout_of(type)) {
        make_record_canonical(*layout, p);
    } else if (is_enum(type)) {
        *static_cast<UA_UInt32*>(p) = 1;
    } else if (type == UA_EXPANDEDNODEID) {
        UA_NodeId* id = &static_cast<UA_ExpandedNodeId*>(p)->nodeId;
        UA_Byte form = id->encodingByte & 0x3F;
        UA_Byte flags = id->encodingByte & 0xC0;
        // Only the combination of flags with a short form is rewritten: 0x81, a four-byte form
        // with a URI, becomes 0x82, the full numeric form. The identifier and the namespace stay
        // as they are, and ids without flags keep their short form.
        if (flags && (form == UA_NODEIDTYPE_TWOBYTE || form == UA_NODEIDTYPE_FOURBYTE))
            id->encodingByte = static_cast<UA_Byte>(flags | UA_NODEIDTYPE_NUMERIC);
    }
}

int run_encode(const char* output_path) {
    std::ofstream out(output_path);
    int written = 0;
    int failed = 0;
    for (UA_Int32 type : all_types()) {
        if (type <= UA_DIAGNOSTICINFO) continue;
        void* value = nullptr;
        entry(type).new_(&value);
        test::fill(type, value, type);
        // Has to come before both the encoding and the description, so that the bytes and the
        // field lines written below speak of the same value.
        make_canonical(type, value);
        Bytes bytes;
        std::string problem = encode_value(type, value, &bytes);
        if (problem.empty()) {
            Fields fields;
            describe(type, value, ".", &fields);
            // The type name serves as the label too, since each type yields a single vector.
            out << "vector " << type_name(type) << " " << type_name(type) << " " << to_hex(bytes) << "\n";
            for (const std::string& f : fields) out << "field " << f << "\n";
            ++written;
        } else {
            std::printf("FAIL %s: %s\n", type_name(type).c_str(), problem.c_str());
            ++failed;
        }
        entry(type).delete_(value);
    }
    // Closing flushes what is still buffered, so the check that follows sees a failed last write
    // as well as a file that could not be opened.
    out.close();
    if (!out) {
        std::fprintf(stderr, "interop: cannot write %s\n", output_path);
        return 1;
    }
    std::printf("interop us to peer: %d vectors written to %s, %d failed\n", written, output_path, failed);
    return failed == 0 && written > 0 ? 0 : 1;
}

}  // namespace

// Returns 0 when all went well, 1 when a vector failed or a file could not be used, and 2 for a
// wrong command line.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return run_decode(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "encode") == 0) {
        // Must happen before run_encode, which looks members up in the set that this fills.
        if (argc == 4) read_option_set_members(argv[3]);
        return run_encode(argv[2]);
    }
    std::fprintf(stderr, "usage: %s decode <peer vectors> <known differences> | encode <output> [<catalogue>]\n",
                 argv[0]);
    return 2;
}
