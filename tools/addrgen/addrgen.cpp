// addrgen: compiles a nodeset file into the constant tables of namespace
// zero (src/addrspace/ns0_tables.h): the nodes with their attributes, the
// references in both directions, and the values the file gives, converted
// to the binary encoding. The layouts of the structures it encodes (values
// in extension objects, data type definitions, role permissions) are those
// the file itself defines; a value it cannot encode is left absent and
// counted.
//
//   addrgen NODESET OUTDIR
//
// writes OUTDIR/ua_ns0_nodes.cpp, only when its content changes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace {

using Bytes = std::string;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "addrgen: " << what << "\n";
    std::exit(1);
}

// ---- Identifiers ------------------------------------------------------------

constexpr std::uint32_t kStructure = 22;
constexpr std::uint32_t kBaseDataType = 24;
constexpr std::uint32_t kEnumeration = 29;
constexpr std::uint32_t kHasSubtype = 45;
constexpr std::uint32_t kHasEncoding = 38;

const char* const kBuiltinNames[] = {"",
                                     "Boolean",
                                     "SByte",
                                     "Byte",
                                     "Int16",
                                     "UInt16",
                                     "Int32",
                                     "UInt32",
                                     "Int64",
                                     "UInt64",
                                     "Float",
                                     "Double",
                                     "String",
                                     "DateTime",
                                     "Guid",
                                     "ByteString",
                                     "XmlElement",
                                     "NodeId",
                                     "ExpandedNodeId",
                                     "StatusCode",
                                     "QualifiedName",
                                     "LocalizedText",
                                     "ExtensionObject",
                                     "DataValue",
                                     "Variant",
                                     "DiagnosticInfo"};
constexpr int kBuiltinCount = 25;

int builtin_by_name(const std::string& name) {
    for (int i = 1; i <= kBuiltinCount; ++i)
        if (name == kBuiltinNames[i]) return i;
    return 0;
}

// A node id as the file writes it: "i=85", "ns=1;s=x", "g=...", "b=...".
struct Id {
    std::uint16_t ns = 0;
    char kind = 'i';
    std::uint32_t numeric = 0;
    std::string text;  // s=, g= (as written), b= (decoded)
};

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::vector<unsigned char> base64(const std::string& text) {
    std::vector<unsigned char> out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int digit;
        if (c >= 'A' && c <= 'Z') {
            digit = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            digit = c - '0' + 52;
        } else if (c == '+') {
            digit = 62;
        } else if (c == '/') {
            digit = 63;
        } else if (c == '=' || std::isspace(c)) {
            continue;
        } else {
            fail("not base64: '" + std::string(1, static_cast<char>(c)) + "'");
        }
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(value >> bits));
        }
    }
    return out;
}

Id parse_id(const std::string& written) {
    Id id;
    std::string s = trim(written);
    if (s.rfind("ns=", 0) == 0) {
        const auto semi = s.find(';');
        if (semi == std::string::npos) fail("bad node id '" + written + "'");
        id.ns = static_cast<std::uint16_t>(std::stoul(s.substr(3, semi - 3)));
        s = s.substr(semi + 1);
    }
    if (s.size() < 2 || s[1] != '=') fail("bad node id '" + written + "'");
    id.kind = s[0];
    const std::string rest = s.substr(2);
    switch (id.kind) {
        case 'i':
            id.numeric = static_cast<std::uint32_t>(std::stoul(rest));
            break;
        case 's':
        case 'g':
            id.text = rest;
            break;
        case 'b': {
            const auto bytes = base64(rest);
            id.text.assign(bytes.begin(), bytes.end());
            break;
        }
        default:
            fail("bad node id '" + written + "'");
    }
    return id;
}

// ---- Binary encoding ----------------------------------------------------------

void put(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_string(Bytes& out, const std::string& s) {
    put(out, static_cast<std::uint32_t>(s.size()), 4);
    out += s;
}
void put_null_string(Bytes& out) {
    put(out, 0xFFFFFFFFu, 4);
}

bool parse_guid(const std::string& text, Bytes& out) {
    unsigned long a = 0;
    unsigned b = 0, c = 0, d[8] = {};
    if (std::sscanf(text.c_str(), "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
                    &d[4], &d[5], &d[6], &d[7]) != 11)
        return false;
    put(out, a, 4);
    put(out, b, 2);
    put(out, c, 2);
    for (unsigned x : d) put(out, x, 1);
    return true;
}

// The smallest of the numeric forms, or the form of the identifier.
bool put_node_id(Bytes& out, const Id& id) {
    switch (id.kind) {
        case 'i':
            if (id.ns == 0 && id.numeric <= 0xFF) {
                put(out, 0, 1);
                put(out, id.numeric, 1);
            } else if (id.ns <= 0xFF && id.numeric <= 0xFFFF) {
                put(out, 1, 1);
                put(out, id.ns, 1);
                put(out, id.numeric, 2);
            } else {
                put(out, 2, 1);
                put(out, id.ns, 2);
                put(out, id.numeric, 4);
            }
            return true;
        case 's':
        case 'b':
            put(out, id.kind == 's' ? 3 : 5, 1);
            put(out, id.ns, 2);
            put_string(out, id.text);
            return true;
        case 'g':
            put(out, 4, 1);
            put(out, id.ns, 2);
            return parse_guid(id.text, out);
        default:
            return false;
    }
}

Id numeric_id(std::uint32_t n) {
    Id id;
    id.numeric = n;
    return id;
}

// 100-nanosecond ticks since 1601-01-01 of an xs:dateTime in UTC.
bool parse_date_time(const std::string& text, std::int64_t* ticks) {
    int y, mo, d, h, mi;
    double sec;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &sec) != 6) return false;
    // Days from 1970-01-01 of the civil date (the proleptic Gregorian calendar).
    y -= mo <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097 + doe - 719468;
    const std::int64_t seconds = days * 86400LL + h * 3600LL + mi * 60LL;
    *ticks = (seconds + 11644473600LL) * 10000000LL + static_cast<std::int64_t>(sec * 1e7 + 0.5);
    return true;
}

// ---- The file's nodes -----------------------------------------------------------

struct Ref {
    std::uint32_t type;
    std::uint32_t target;
    bool forward;
};

struct XNode {
    std::uint32_t id = 0;
    std::uint8_t nodeClass = 0;
    pugi::xml_node xml;
    std::string browseName;
    std::string displayName;
    std::string description;
    bool hasDescription = false;
    std::string inverseName;
    bool hasInverseName = false;
    std::uint8_t flags = 0;
    std::uint8_t accessLevel = 1;
    std::uint8_t eventNotifier = 0;
    std::uint16_t accessRestrictions = 0;
    std::uint32_t dataType = kBaseDataType;
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    std::vector<Ref> refs;  // both directions, after link()
};

struct NodeSet {
    std::map<std::string, std::string> aliases;
    std::vector<XNode> nodes;                   // sorted by id
    std::map<std::uint32_t, std::size_t> byId;  // id -> index
    std::map<std::string, std::uint32_t> dataTypeByName;
    const XNode* find(std::uint32_t id) const {
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : &nodes[it->second];
    }
    std::uint32_t resolve(const std::string& written) const {
        auto it = aliases.find(trim(written));
        const Id id = parse_id(it == aliases.end() ? written : it->second);
        if (id.ns != 0 || id.kind != 'i') fail("'" + written + "' is not a namespace-zero numeric id");
        return id.numeric;
    }
};

const std::map<std::string, std::uint8_t> kNodeClasses = {
    {"UAObject", 1},        {"UAVariable", 2},       {"UAMethod", 4},    {"UAObjectType", 8},
    {"UAVariableType", 16}, {"UAReferenceType", 32}, {"UADataType", 64}, {"UAView", 128}};

bool attribute_true(pugi::xml_node x, const char* name, bool otherwise) {
    const pugi::xml_attribute a = x.attribute(name);
    return a ? a.as_bool() : otherwise;
}

std::string browse_name_of(const std::string& written) {
    const auto colon = written.find(':');
    if (colon != std::string::npos && written.find_first_not_of("0123456789") == colon) {
        if (std::stoul(written.substr(0, colon)) != 0) fail("a browse name outside namespace zero: " + written);
        return written.substr(colon + 1);
    }
    return written;
}

XNode read_node(const NodeSet& set, pugi::xml_node x, std::uint8_t nodeClass) {
    XNode n;
    n.xml = x;
    n.nodeClass = nodeClass;
    n.id = set.resolve(x.attribute("NodeId").value());
    n.browseName = browse_name_of(x.attribute("BrowseName").value());
    n.displayName = x.child("DisplayName") ? x.child_value("DisplayName") : n.browseName;
    if (x.child("Description")) {
        n.hasDescription = true;
        n.description = x.child_value("Description");
    }
    if (x.child("InverseName")) {
        n.hasInverseName = true;
        n.inverseName = x.child_value("InverseName");
    }
    if (attribute_true(x, "IsAbstract", false)) n.flags |= 1;
    if (attribute_true(x, "Symmetric", false)) n.flags |= 2;
    if (attribute_true(x, "Historizing", false)) n.flags |= 4;
    if (nodeClass == 4 && attribute_true(x, "Executable", true)) n.flags |= 8;
    if (attribute_true(x, "ContainsNoLoops", false)) n.flags |= 16;
    if (x.attribute("AccessRestrictions")) {
        n.flags |= 32;
        n.accessRestrictions = static_cast<std::uint16_t>(x.attribute("AccessRestrictions").as_uint());
    }
    n.accessLevel = static_cast<std::uint8_t>(x.attribute("AccessLevel").as_uint(1));
    n.eventNotifier = static_cast<std::uint8_t>(x.attribute("EventNotifier").as_uint(0));
    if (x.attribute("DataType")) n.dataType = set.resolve(x.attribute("DataType").value());
    n.valueRank = x.attribute("ValueRank").as_int(-1);
    std::stringstream dims(x.attribute("ArrayDimensions").value());
    for (std::string d; std::getline(dims, d, ',');)
        if (!trim(d).empty()) n.arrayDimensions.push_back(static_cast<std::uint32_t>(std::stoul(d)));
    return n;
}

NodeSet read_nodeset(const pugi::xml_document& doc) {
    NodeSet set;
    const pugi::xml_node root = doc.child("UANodeSet");
    if (!root) fail("no UANodeSet element");
    for (pugi::xml_node a : root.child("Aliases").children("Alias"))
        set.aliases[a.attribute("Alias").value()] = trim(a.child_value());
    for (pugi::xml_node x : root.children()) {
        auto it = kNodeClasses.find(x.name());
        if (it == kNodeClasses.end()) continue;
        set.nodes.push_back(read_node(set, x, it->second));
    }
    std::sort(set.nodes.begin(), set.nodes.end(), [](const XNode& a, const XNode& b) { return a.id < b.id; });
    for (std::size_t i = 0; i < set.nodes.size(); ++i) {
        if (!set.byId.emplace(set.nodes[i].id, i).second)
            fail("node i=" + std::to_string(set.nodes[i].id) + " appears twice");
        if (set.nodes[i].nodeClass == 64) set.dataTypeByName[set.nodes[i].browseName] = set.nodes[i].id;
    }
    return set;
}

// Every reference of the file once, as a forward triple, then listed at
// both of its ends: forward at the source, inverse at the target.
std::size_t link(NodeSet& set) {
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> ordered;
    for (const XNode& n : set.nodes) {
        for (pugi::xml_node r : n.xml.child("References").children("Reference")) {
            const std::uint32_t type = set.resolve(r.attribute("ReferenceType").value());
            const std::uint32_t other = set.resolve(r.child_value());
            if (!set.find(other))
                fail("i=" + std::to_string(n.id) + " refers to the unknown i=" + std::to_string(other));
            if (!set.find(type) || set.find(type)->nodeClass != 32)
                fail("i=" + std::to_string(n.id) + " names a reference type that is none");
            const bool forward = attribute_true(r, "IsForward", true);
            const auto triple = forward ? std::make_tuple(n.id, type, other) : std::make_tuple(other, type, n.id);
            if (seen.insert(triple).second) ordered.push_back(triple);
        }
    }
    for (const auto& [source, type, target] : ordered) {
        set.nodes[set.byId[source]].refs.push_back({type, target, true});
        set.nodes[set.byId[target]].refs.push_back({type, source, false});
    }
    return ordered.size();
}

// ---- Data types ---------------------------------------------------------------

std::uint32_t parent_type(const NodeSet& set, std::uint32_t type) {
    const XNode* n = set.find(type);
    if (n == nullptr) return 0;
    for (const Ref& r : n->refs)
        if (r.type == kHasSubtype && !r.forward) return r.target;
    return 0;
}

bool is_subtype(const NodeSet& set, std::uint32_t type, std::uint32_t of) {
    for (int depth = 0; type != 0 && depth < 64; ++depth, type = parent_type(set, type))
        if (type == of) return true;
    return false;
}

std::uint32_t binary_encoding(const NodeSet& set, std::uint32_t type) {
    const XNode* n = set.find(type);
    if (n == nullptr) return 0;
    for (const Ref& r : n->refs)
        if (r.type == kHasEncoding && r.forward && set.find(r.target)->browseName == "Default Binary") return r.target;
    return 0;
}

struct Field {
    std::string name;
    std::uint32_t dataType = kBaseDataType;
    std::int32_t valueRank = -1;
    bool optional = false;
    bool subtyped = false;
    pugi::xml_node xml;
};

struct Definition {
    bool present = false;
    bool isUnion = false;
    bool optionSet = false;
    std::vector<Field> fields;  // the type's own
};

Definition definition_of(const NodeSet& set, std::uint32_t type) {
    Definition d;
    const XNode* n = set.find(type);
    if (n == nullptr) return d;
    const pugi::xml_node x = n->xml.child("Definition");
    if (!x) return d;
    d.present = true;
    d.isUnion = attribute_true(x, "IsUnion", false);
    d.optionSet = attribute_true(x, "IsOptionSet", false);
    for (pugi::xml_node f : x.children("Field")) {
        Field field;
        field.name = f.attribute("Name").value();
        if (f.attribute("DataType")) field.dataType = set.resolve(f.attribute("DataType").value());
        field.valueRank = f.attribute("ValueRank").as_int(-1);
        field.optional = attribute_true(f, "IsOptional", false);
        field.subtyped = attribute_true(f, "AllowSubTypes", false);
        field.xml = f;
        d.fields.push_back(field);
    }
    return d;
}

// The fields of a structure in wire order: those of its base structures
// first. False when the type has no definition to encode by.
bool all_fields(const NodeSet& set, std::uint32_t type, std::vector<Field>* fields, bool* plain) {
    const Definition d = definition_of(set, type);
    if (!d.present) return false;
    // A base structure that defines no fields adds none.
    const std::uint32_t parent = parent_type(set, type);
    if (parent != kStructure && definition_of(set, parent).present && !all_fields(set, parent, fields, plain))
        return false;
    if (d.isUnion) *plain = false;
    for (const Field& f : d.fields) {
        if (f.optional || f.subtyped) *plain = false;
        fields->push_back(f);
    }
    return true;
}

// ---- Values -------------------------------------------------------------------

class Encoder {
  public:
    explicit Encoder(const NodeSet& set) : set_(set) {}

    // A value of a data type (with its value rank) from its XML form.
    bool typed(std::uint32_t type, std::int32_t valueRank, pugi::xml_node x, Bytes& out) {
        if (valueRank == 1) {
            if (!x) {
                put(out, 0xFFFFFFFFu, 4);
                return true;
            }
            std::vector<pugi::xml_node> items;
            for (pugi::xml_node c : x.children())
                if (c.type() == pugi::node_element) items.push_back(c);
            put(out, items.size(), 4);
            for (pugi::xml_node c : items)
                if (!typed(type, -1, c, out)) return false;
            return true;
        }
        if (valueRank != -1) return false;  // a field that may be scalar or array travels in a variant
        if (type >= 1 && type <= kBuiltinCount) return builtin(static_cast<int>(type), x, out);
        if (type == kBaseDataType || type == 26 || type == 27 || type == 28) return false;  // a variant
        if (is_subtype(set_, type, kEnumeration)) return integer(x, 4, true, out);
        if (is_subtype(set_, type, kStructure)) return structure(type, x, out);
        const std::uint32_t parent = parent_type(set_, type);
        return parent != 0 && typed(parent, -1, x, out);
    }

    bool structure(std::uint32_t type, pugi::xml_node x, Bytes& out) {
        std::vector<Field> fields;
        bool plain = true;
        if (!all_fields(set_, type, &fields, &plain) || !plain) return false;
        for (const Field& f : fields)
            if (!typed(f.dataType, f.valueRank, x.child(f.name.c_str()), out)) return false;
        return true;
    }

    // An extension object whose body is the structure named by its element.
    bool extension(pugi::xml_node body, Bytes& out) {
        auto it = set_.dataTypeByName.find(body.name());
        if (it == set_.dataTypeByName.end()) return false;
        const std::uint32_t encoding = binary_encoding(set_, it->second);
        if (encoding == 0) return false;
        Bytes inner;
        if (!structure(it->second, body, inner)) return false;
        put_node_id(out, numeric_id(encoding));
        put(out, 1, 1);
        put_string(out, inner);
        return true;
    }

    // A Value element: a built-in scalar or ListOf array, as a variant.
    bool variant(pugi::xml_node value, Bytes& out) {
        pugi::xml_node x = value.first_child();
        while (x && x.type() != pugi::node_element) x = x.next_sibling();
        if (!x) return false;
        std::string name = x.name();
        const bool array = name.rfind("ListOf", 0) == 0;
        if (array) name = name.substr(6);
        const int id = builtin_by_name(name);
        if (id == 0) return false;
        put(out, static_cast<unsigned>(id) | (array ? 0x80u : 0u), 1);
        return array ? typed(static_cast<std::uint32_t>(id), 1, x, out) : builtin(id, x, out);
    }

  private:
    bool integer(pugi::xml_node x, int width, bool enumerated, Bytes& out) {
        std::string text = trim(x.child_value());
        // An enumeration may be written Name_Value.
        if (enumerated && text.find('_') != std::string::npos) text = text.substr(text.rfind('_') + 1);
        if (text.empty()) text = "0";
        char* end = nullptr;
        const long long value = text[0] == '-' ? std::strtoll(text.c_str(), &end, 10)
                                               : static_cast<long long>(std::strtoull(text.c_str(), &end, 10));
        if (*end != '\0') return false;
        put(out, static_cast<std::uint64_t>(value), width);
        return true;
    }

    bool text_or_null(pugi::xml_node x, Bytes& out) {
        if (!x) {
            put_null_string(out);
        } else {
            put_string(out, x.child_value());
        }
        return true;
    }

    bool localized_text(pugi::xml_node x, Bytes& out) {
        const std::string locale = x.child_value("Locale");
        const std::string text = x.child_value("Text");
        const bool has_locale = !locale.empty();
        const bool has_text = !x.child("Text").empty();
        put(out, (has_locale ? 1u : 0u) | (has_text ? 2u : 0u), 1);
        if (has_locale) put_string(out, locale);
        if (has_text) put_string(out, text);
        return true;
    }

    bool builtin(int id, pugi::xml_node x, Bytes& out) {
        switch (id) {
            case 1:
                put(out, trim(x.child_value()) == "true" || trim(x.child_value()) == "1", 1);
                return true;
            case 2:
            case 3:
                return integer(x, 1, false, out);
            case 4:
            case 5:
                return integer(x, 2, false, out);
            case 6:
            case 7:
                return integer(x, 4, false, out);
            case 8:
            case 9:
                return integer(x, 8, false, out);
            case 10: {
                const float f = std::strtof(x.child_value(), nullptr);
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                put(out, bits, 4);
                return true;
            }
            case 11: {
                const double d = std::strtod(x.child_value(), nullptr);
                std::uint64_t bits;
                std::memcpy(&bits, &d, 8);
                put(out, bits, 8);
                return true;
            }
            case 12:
                return text_or_null(x, out);
            case 13: {
                std::int64_t ticks = 0;
                if (x && !parse_date_time(trim(x.child_value()), &ticks)) return false;
                put(out, static_cast<std::uint64_t>(ticks), 8);
                return true;
            }
            case 14:
                return x ? parse_guid(trim(x.child_value("String")), out) : (put(out, 0, 16), true);
            case 15: {
                if (!x) {
                    put_null_string(out);
                    return true;
                }
                const auto bytes = base64(x.child_value());
                put_string(out, std::string(bytes.begin(), bytes.end()));
                return true;
            }
            case 17:
            case 18: {
                const std::string written = trim(x.child_value("Identifier"));
                // An expanded node id without URI and server index is
                // written as the node id.
                return put_node_id(out, written.empty() ? numeric_id(0) : parse_id(resolved(written)));
            }
            case 19: {
                pugi::xml_node code = x.child("Code");
                return integer(code ? code : x, 4, false, out);
            }
            case 20: {
                pugi::xml_node ns = x.child("NamespaceIndex");
                if (!integer(ns, 2, false, out)) return false;
                return text_or_null(x.child("Name"), out);
            }
            case 21:
                return localized_text(x, out);
            case 22: {
                if (!x || !x.child("Body")) {
                    put(out, 0, 3);  // the null node id and no body
                    return true;
                }
                pugi::xml_node body = x.child("Body").first_child();
                while (body && body.type() != pugi::node_element) body = body.next_sibling();
                return body && extension(body, out);
            }
            default:
                return false;  // XmlElement, DataValue, Variant, DiagnosticInfo
        }
    }

    std::string resolved(const std::string& written) const {
        auto it = set_.aliases.find(written);
        return it == set_.aliases.end() ? written : it->second;
    }

    const NodeSet& set_;
};

// ---- Definitions and role permissions, in the file's own structures ------------

// Adds <name>text</name> under parent.
void add_text(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}
void add_id(pugi::xml_node parent, const char* name, std::uint32_t id) {
    add_text(parent.append_child(name), "Identifier", "i=" + std::to_string(id));
}
void add_localized(pugi::xml_node parent, const char* name, pugi::xml_node from) {
    pugi::xml_node lt = parent.append_child(name);
    if (from.attribute("Locale")) add_text(lt, "Locale", from.attribute("Locale").value());
    add_text(lt, "Text", from.child_value());
}

// The DataTypeDefinition of a data type in the body of the structure that
// holds it (StructureDefinition or EnumDefinition), in the XML form that
// the encoder reads.
bool definition_body(const NodeSet& set, const XNode& n, pugi::xml_document* doc) {
    const Definition d = definition_of(set, n.id);
    if (!d.present) return false;
    if (d.optionSet || is_subtype(set, n.id, kEnumeration)) {
        pugi::xml_node fields = doc->append_child("EnumDefinition").append_child("Fields");
        long long next = 0;
        for (const Field& f : d.fields) {
            pugi::xml_node e = fields.append_child("EnumField");
            const long long value = f.xml.attribute("Value") ? f.xml.attribute("Value").as_llong() : next;
            next = value + 1;
            add_text(e, "Value", std::to_string(value));
            pugi::xml_node dn = f.xml.child("DisplayName");
            if (dn) {
                add_localized(e, "DisplayName", dn);
            } else {
                add_text(e.append_child("DisplayName"), "Text", f.name);
            }
            if (f.xml.child("Description")) add_localized(e, "Description", f.xml.child("Description"));
            add_text(e, "Name", f.name);
        }
        return true;
    }
    if (!is_subtype(set, n.id, kStructure)) return false;
    std::vector<Field> fields;
    bool plain = true;
    if (!all_fields(set, n.id, &fields, &plain)) return false;
    bool optional = false, subtyped = false;
    for (const Field& f : fields) {
        optional |= f.optional;
        subtyped |= f.subtyped;
    }
    const int structureType = d.isUnion ? (subtyped ? 4 : 2) : optional ? 1 : subtyped ? 3 : 0;
    pugi::xml_node sd = doc->append_child("StructureDefinition");
    add_id(sd, "DefaultEncodingId", binary_encoding(set, n.id));
    add_id(sd, "BaseDataType", parent_type(set, n.id));
    add_text(sd, "StructureType", std::to_string(structureType));
    pugi::xml_node list = sd.append_child("Fields");
    for (const Field& f : fields) {
        pugi::xml_node e = list.append_child("StructureField");
        add_text(e, "Name", f.name);
        if (f.xml.child("Description")) add_localized(e, "Description", f.xml.child("Description"));
        add_id(e, "DataType", f.dataType);
        add_text(e, "ValueRank", std::to_string(f.valueRank));
        if (f.xml.attribute("ArrayDimensions")) {
            pugi::xml_node dims = e.append_child("ArrayDimensions");
            std::stringstream written(f.xml.attribute("ArrayDimensions").value());
            for (std::string dim; std::getline(written, dim, ',');) add_text(dims, "UInt32", trim(dim));
        }
        add_text(e, "MaxStringLength", f.xml.attribute("MaxStringLength").value());
        // In a structure or union with subtyped values the flag says that
        // the field takes subtypes of its data type.
        const bool flag = structureType == 3 || structureType == 4 ? f.subtyped : f.optional;
        add_text(e, "IsOptional", flag ? "true" : "false");
    }
    return true;
}

// The role that every session of the server has.
constexpr std::uint32_t kAnonymousRole = 15644;

// The node's role permissions, or (role not 0) its entries for that role.
bool role_permissions_body(const NodeSet& set, const XNode& n, std::uint32_t role, pugi::xml_document* doc) {
    const pugi::xml_node given = n.xml.child("RolePermissions");
    if (!given) return false;
    pugi::xml_node list = doc->append_child("Value").append_child("ListOfExtensionObject");
    for (pugi::xml_node r : given.children("RolePermission")) {
        if (role != 0 && set.resolve(r.child_value()) != role) continue;
        pugi::xml_node body =
            list.append_child("ExtensionObject").append_child("Body").append_child("RolePermissionType");
        add_text(body.append_child("RoleId"), "Identifier", trim(r.child_value()));
        add_text(body, "Permissions", r.attribute("Permissions").value());
    }
    return true;
}

// The permission bits a role holds of the node: all when the node has no
// role permissions, none when they name other roles alone.
std::uint32_t permissions_of(const NodeSet& set, const XNode& n, std::uint32_t role) {
    const pugi::xml_node given = n.xml.child("RolePermissions");
    if (!given) return 0xFFFFFFFFu;
    std::uint32_t bits = 0;
    for (pugi::xml_node r : given.children("RolePermission"))
        if (set.resolve(r.child_value()) == role) bits |= r.attribute("Permissions").as_uint();
    return bits;
}

// ---- Output --------------------------------------------------------------------

class Pool {
  public:
    std::uint32_t text(const std::string& s) {
        if (s.size() > 0xFFFF) fail("a text longer than 65535 bytes");
        auto it = texts_.find(s);
        if (it != texts_.end()) return it->second;
        const auto at = static_cast<std::uint32_t>(textBytes.size());
        put(textBytes, s.size(), 2);
        textBytes += s;
        texts_[s] = at;
        return at;
    }
    std::uint32_t blob(const Bytes& b) {
        auto it = blobs_.find(b);
        if (it != blobs_.end()) return it->second;
        const auto index = static_cast<std::uint32_t>(blobs.size());
        blobs.push_back({static_cast<std::uint32_t>(blobBytes.size()), static_cast<std::uint32_t>(b.size())});
        blobBytes += b;
        blobs_[b] = index;
        return index;
    }
    Bytes textBytes, blobBytes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blobs;

  private:
    std::map<std::string, std::uint32_t> texts_;
    std::map<Bytes, std::uint32_t> blobs_;
};

void emit_bytes(std::ostringstream& o, const char* name, const Bytes& b) {
    o << "const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i % 24 == 0) o << "\n";
        o << static_cast<unsigned>(static_cast<unsigned char>(b[i])) << ",";
    }
    if (b.empty()) o << "0";
    o << "\n};\n";
}

struct Counts {
    std::size_t values = 0, valuesAbsent = 0, definitions = 0, definitionsAbsent = 0, rolePermissions = 0;
    std::map<std::string, std::size_t> absentByKind;
};

// A blob of the node's role permissions (all, or one role's), or none.
std::uint32_t role_permissions_blob(const NodeSet& set, Encoder& encoder, Pool& pool, const XNode& n,
                                    std::uint32_t role) {
    pugi::xml_document doc;
    if (!role_permissions_body(set, n, role, &doc)) return 0xFFFFFFFFu;
    Bytes b;
    if (!encoder.variant(doc.first_child(), b)) fail("role permissions of i=" + std::to_string(n.id) + " not encoded");
    return pool.blob(b);
}

std::string hex_u32(std::uint32_t v) {
    if (v == 0xFFFFFFFFu) return "kNone";
    return std::to_string(v);
}

std::string generate(NodeSet& set, Counts* counts) {
    if (set.nodes.size() > 0xFFFF) fail("more than 65535 nodes do not fit the reference table");
    Pool pool;
    Encoder encoder(set);
    std::vector<std::uint32_t> dims;
    std::map<std::uint32_t, std::uint32_t> refTypeIndex;
    std::vector<std::uint32_t> refTypes;
    std::ostringstream nodes, refs;
    std::size_t refCount = 0;
    for (const XNode& n : set.nodes) {
        std::uint32_t value = 0xFFFFFFFFu;
        if (n.nodeClass == 2 || n.nodeClass == 16) {
            pugi::xml_node v = n.xml.child("Value");
            if (v) {
                ++counts->values;
                Bytes b;
                if (encoder.variant(v, b)) {
                    value = pool.blob(b);
                } else {
                    ++counts->valuesAbsent;
                    pugi::xml_node first = v.first_child();
                    ++counts->absentByKind[first.name()];
                }
            }
        } else if (n.nodeClass == 64) {
            pugi::xml_document doc;
            if (definition_body(set, n, &doc)) {
                ++counts->definitions;
                Bytes b;
                put(b, 22, 1);  // a variant of one extension object
                if (encoder.extension(doc.first_child(), b)) {
                    value = pool.blob(b);
                } else {
                    ++counts->definitionsAbsent;
                }
            }
        }
        const std::uint32_t perms = role_permissions_blob(set, encoder, pool, n, 0);
        if (perms != 0xFFFFFFFFu) ++counts->rolePermissions;
        const std::uint32_t anonymousPerms = role_permissions_blob(set, encoder, pool, n, kAnonymousRole);
        if (n.arrayDimensions.size() > 0xFF || dims.size() > 0xFFFF) fail("too many array dimensions");
        const auto firstDim = static_cast<std::uint32_t>(dims.size());
        dims.insert(dims.end(), n.arrayDimensions.begin(), n.arrayDimensions.end());
        if (n.refs.size() > 0xFFFF) fail("more than 65535 references at one node");
        nodes << "{" << n.id << "," << pool.text(n.browseName) << "," << pool.text(n.displayName) << ","
              << (n.hasDescription ? std::to_string(pool.text(n.description)) : "kNone") << ","
              << (n.hasInverseName ? std::to_string(pool.text(n.inverseName)) : "kNone") << "," << refCount << ","
              << hex_u32(value) << "," << hex_u32(perms) << "," << hex_u32(anonymousPerms) << ","
              << permissions_of(set, n, kAnonymousRole) << "," << n.dataType << "," << n.valueRank << ","
              << n.refs.size() << "," << n.accessRestrictions << "," << firstDim << "," << n.arrayDimensions.size()
              << "," << unsigned(n.nodeClass) << "," << unsigned(n.flags) << "," << unsigned(n.accessLevel) << ","
              << unsigned(n.eventNotifier) << "},\n";
        for (const Ref& r : n.refs) {
            auto it = refTypeIndex.find(r.type);
            if (it == refTypeIndex.end()) {
                if (refTypes.size() > 0xFF) fail("more than 256 reference types");
                it = refTypeIndex.emplace(r.type, static_cast<std::uint32_t>(refTypes.size())).first;
                refTypes.push_back(r.type);
            }
            refs << "{" << set.byId[r.target] << "," << it->second << "," << (r.forward ? 0 : 1) << "},";
            if (++refCount % 8 == 0) refs << "\n";
        }
    }
    std::ostringstream o;
    o << "// Generated by tools/addrgen from the nodeset file; do not edit.\n"
         "#include \"addrspace/ns0_tables.h\"\n\nnamespace ua::ns0 {\n\n";
    o << "const Node nodes[] = {\n" << nodes.str() << "};\n";
    o << "const std::uint32_t node_count = " << set.nodes.size() << ";\n\n";
    // Every id up to the highest: the index of its node, or 0xFFFF.
    const std::uint32_t idLimit = set.byId.empty() ? 0 : set.byId.rbegin()->first + 1;
    if (set.nodes.size() >= 0xFFFF) fail("more than 65534 nodes");
    o << "const std::uint16_t index_by_id[] = {";
    for (std::uint32_t id = 0; id < idLimit; ++id) {
        auto it = set.byId.find(id);
        o << (it == set.byId.end() ? 0xFFFFu : static_cast<unsigned>(it->second)) << ",";
        if (id % 32 == 31) o << "\n";
    }
    if (idLimit == 0) o << "0xFFFF";
    o << "};\nconst std::uint32_t index_by_id_count = " << idLimit << ";\n\n";
    o << "const Reference references[] = {\n" << refs.str() << "\n};\n";
    o << "const std::uint32_t reference_count = " << refCount << ";\n\n";
    o << "const std::uint16_t reference_types[] = {";
    for (std::uint32_t t : refTypes) o << set.byId[t] << ",";
    o << "};\nconst std::uint32_t reference_type_count = " << refTypes.size() << ";\n\n";
    o << "const std::uint32_t dimensions[] = {";
    for (std::uint32_t d : dims) o << d << ",";
    if (dims.empty()) o << "0";
    o << "};\n\nconst Blob blobs[] = {\n";
    for (const auto& [offset, length] : pool.blobs) o << "{" << offset << "," << length << "},\n";
    o << "};\nconst std::uint32_t blob_count = " << pool.blobs.size() << ";\n";
    emit_bytes(o, "blob_bytes", pool.blobBytes);
    o << "const std::uint32_t blob_bytes_size = " << pool.blobBytes.size() << ";\n";
    emit_bytes(o, "texts", pool.textBytes);
    o << "const std::uint32_t texts_size = " << pool.textBytes.size() << ";\n\n}  // namespace ua::ns0\n";
    return o.str();
}

void write_if_changed(const std::string& path, const std::string& content) {
    std::ifstream old(path, std::ios::binary);
    if (old) {
        std::stringstream current;
        current << old.rdbuf();
        if (current.str() == content) return;
    }
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: addrgen NODESET OUTDIR\n";
        return 2;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(argv[1]);
    if (!parsed) fail(std::string(argv[1]) + ": " + parsed.description());
    NodeSet set = read_nodeset(doc);
    const std::size_t links = link(set);
    Counts counts;
    const std::string source = generate(set, &counts);
    write_if_changed(std::string(argv[2]) + "/ua_ns0_nodes.cpp", source);
    std::cout << "addrgen: " << set.nodes.size() << " nodes, " << links << " references (" << 2 * links << " listed), "
              << counts.values << " values (" << counts.valuesAbsent << " absent), " << counts.definitions
              << " data type definitions (" << counts.definitionsAbsent << " absent), " << counts.rolePermissions
              << " role permission lists\n";
    for (const auto& [kind, n] : counts.absentByKind) std::cout << "addrgen: absent " << kind << ": " << n << "\n";
    return 0;
}
