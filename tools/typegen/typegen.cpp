// typegen: produces the generated sources of the type layer from the
// namespace-zero catalogue and the status-code table.
//
//   typegen CATALOGUE STATUSCODES OUTDIR
//
// writes into OUTDIR:
//   ua_type_indices.h        the type-index constants of the descriptor table
//   ua_types_generated.h     records, enumerations, aliases and prototypes
//   ua_types_generated.cpp   member tables, named operations, descriptor
//                            tables and the namespace-zero lookup
//   ua_statuscodes_list.h    the UA_STATUSCODE_ constants
//   ua_statuscodes_names.cpp the status-code names by value
//
// The catalogue format is described at the top of the catalogue file.
// Files are only rewritten when their content changes, so a rebuild after an
// unrelated edit recompiles nothing.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Kind { Builtin, Record, Enum, Alias, Invalid };

struct Member {
    std::string name;
    std::string type;
    bool array = false;
};

struct Type {
    Kind kind;
    std::string name;
    int index = -1;  // -1: no type index
    long id = -1;
    long encodingId = -1;  // the node id of the default binary encoding, -1: none
    std::vector<Member> members;
    int line = 0;
};

struct Catalogue {
    std::vector<Type> types;
    std::map<std::string, std::size_t> byName;
    const Type& get(const std::string& name) const { return types.at(byName.at(name)); }
    bool has(const std::string& name) const { return byName.count(name) != 0; }
};

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "typegen: " << what << "\n";
    std::exit(1);
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

Kind parse_kind(const std::string& word, int line) {
    if (word == "builtin") return Kind::Builtin;
    if (word == "record") return Kind::Record;
    if (word == "enum") return Kind::Enum;
    if (word == "alias") return Kind::Alias;
    if (word == "invalid") return Kind::Invalid;
    fail("line " + std::to_string(line) + ": unknown kind '" + word + "'");
}

Catalogue read_catalogue(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    Catalogue cat;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#') continue;
        std::istringstream words(text);
        if (text[0] == ' ') {
            Member m;
            std::string extra;
            if (!(words >> m.name >> m.type) || (words >> extra)) fail("line " + std::to_string(line) + ": bad member");
            if (cat.types.empty() || cat.types.back().kind != Kind::Record)
                fail("line " + std::to_string(line) + ": member outside a record");
            if (m.type.size() > 2 && m.type.compare(m.type.size() - 2, 2, "[]") == 0) {
                m.array = true;
                m.type.resize(m.type.size() - 2);
            }
            cat.types.back().members.push_back(m);
            continue;
        }
        std::string kind, index, id;
        Type t;
        if (!(words >> kind >> t.name >> index >> id)) fail("line " + std::to_string(line) + ": bad entry");
        t.kind = parse_kind(kind, line);
        t.index = index == "-" ? -1 : std::stoi(index);
        t.id = id == "-" ? -1 : std::stol(id);
        std::string encoding, extra;
        if (words >> encoding) t.encodingId = std::stol(encoding);
        if (words >> extra) fail("line " + std::to_string(line) + ": bad entry");
        t.line = line;
        if (cat.has(t.name)) fail("line " + std::to_string(line) + ": duplicate type " + t.name);
        cat.byName[t.name] = cat.types.size();
        cat.types.push_back(t);
    }
    return cat;
}

// ---- Built-in member shapes --------------------------------------------

struct BuiltinShape {
    const char* kind;  // member kind in the generated table
    int width;         // encoded width of fixed-width values, else 0
};

BuiltinShape builtin_shape(const std::string& name) {
    static const std::map<std::string, BuiltinShape> shapes = {
        {"Boolean", {"Boolean", 1}},  {"SByte", {"Fixed", 1}},   {"Byte", {"Fixed", 1}},   {"Int16", {"Fixed", 2}},
        {"UInt16", {"Fixed", 2}},     {"Int32", {"Fixed", 4}},   {"UInt32", {"Fixed", 4}}, {"Int64", {"Fixed", 8}},
        {"UInt64", {"Fixed", 8}},     {"Float", {"Fixed", 4}},   {"Double", {"Fixed", 8}}, {"DateTime", {"Fixed", 8}},
        {"StatusCode", {"Fixed", 4}}, {"Guid", {"Builtin", 16}},
    };
    auto it = shapes.find(name);
    return it == shapes.end() ? BuiltinShape{"Builtin", 0} : it->second;
}

// ---- Checks ------------------------------------------------------------

void validate(const Catalogue& cat) {
    std::set<int> indices;
    for (const Type& t : cat.types) {
        if (t.index >= 0 && !indices.insert(t.index).second) fail("duplicate type index " + std::to_string(t.index));
        if ((t.index < 0) != (t.id < 0)) fail(t.name + ": a type has both an index and an id, or neither");
        if (t.kind == Kind::Builtin && t.index < 0) fail(t.name + ": a built-in needs a type index");
        for (const Member& m : t.members) {
            if (!cat.has(m.type)) fail(t.name + "." + m.name + ": unknown type " + m.type);
            const Type& mt = cat.get(m.type);
            if (mt.kind == Kind::Alias || mt.kind == Kind::Invalid) fail(t.name + "." + m.name + ": bad member type");
            if (m.array && mt.index < 0) fail(t.name + "." + m.name + ": array elements need a type index");
        }
    }
    std::set<long> ids, encodings;
    for (const Type& t : cat.types)
        if (t.id > 0) ids.insert(t.id);
    for (const Type& t : cat.types) {
        if (t.encodingId < 0) continue;
        if (t.kind != Kind::Record || t.index < 0) fail(t.name + ": only a record of the table has an encoding id");
        if (t.encodingId == 0 || ids.count(t.encodingId) || !encodings.insert(t.encodingId).second)
            fail(t.name + ": encoding id " + std::to_string(t.encodingId) + " is zero or not unique");
    }
    const int count = static_cast<int>(indices.size());
    if (count == 0 || *indices.begin() != 0 || *indices.rbegin() != count - 1) fail("type indices must be 0..N-1");
    // The lookup relies on ids ascending with the index, the invalid type last.
    std::vector<const Type*> byIndex(count);
    for (const Type& t : cat.types)
        if (t.index >= 0) byIndex[t.index] = &t;
    if (byIndex.back()->kind != Kind::Invalid || byIndex.back()->id != 0)
        fail("the invalid type must stand last with id 0");
    for (int i = 1; i < count - 1; ++i)
        if (byIndex[i]->id <= byIndex[i - 1]->id) fail(byIndex[i]->name + ": ids must ascend with the index");
}

// Records in an order where every embedded record precedes its user.
std::vector<const Type*> records_in_dependency_order(const Catalogue& cat) {
    std::vector<const Type*> out;
    std::set<std::string> done, active;
    std::function<void(const Type&)> visit = [&](const Type& t) {
        if (done.count(t.name)) return;
        if (active.count(t.name)) fail(t.name + ": records embed each other in a cycle");
        active.insert(t.name);
        for (const Member& m : t.members) {
            const Type& mt = cat.get(m.type);
            if (!m.array && mt.kind == Kind::Record) visit(mt);
        }
        active.erase(t.name);
        done.insert(t.name);
        out.push_back(&t);
    };
    for (const Type& t : cat.types)
        if (t.kind == Kind::Record) visit(t);
    return out;
}

// ---- Output helpers ----------------------------------------------------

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

const char* kBanner = "/* Generated by tools/typegen from the catalogue; do not edit. */\n";

std::string c_type(const std::string& name) {
    return "UA_" + name;
}

// ---- ua_type_indices.h -------------------------------------------------

std::string gen_indices(const Catalogue& cat) {
    std::vector<const Type*> indexed;
    for (const Type& t : cat.types)
        if (t.index >= 0) indexed.push_back(&t);
    std::sort(indexed.begin(), indexed.end(), [](const Type* a, const Type* b) { return a->index < b->index; });
    std::ostringstream o;
    o << kBanner << "#ifndef UA_TYPE_INDICES_H\n#define UA_TYPE_INDICES_H\n\n"
      << "/* The position of each type in the descriptor tables. */\n"
      << "typedef enum UA_VTableIndex_enum {\n";
    // No comma after the last enumerator: C89 and C++98 compilers refuse it.
    for (std::size_t i = 0; i < indexed.size(); ++i)
        o << "    UA_" << upper(indexed[i]->name) << " = " << indexed[i]->index
          << (i + 1 < indexed.size() ? ",\n" : "\n");
    o << "} UA_VTableIndex_enum;\n\n#endif\n";
    return o.str();
}

// ---- ua_types_generated.h ----------------------------------------------

std::string gen_header(const Catalogue& cat) {
    std::ostringstream o;
    o << kBanner << "#ifndef UA_TYPES_GENERATED_H\n#define UA_TYPES_GENERATED_H\n\n"
      << "#include \"ua_basictypes.h\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    o << "/* Enumerations (UInt32 values) and aliases of ByteString */\n";
    for (const Type& t : cat.types) {
        if (t.kind == Kind::Enum) o << "typedef UA_UInt32 " << c_type(t.name) << ";\n";
        if (t.kind == Kind::Alias) o << "typedef UA_ByteString " << c_type(t.name) << ";\n";
    }
    o << "\n/* Records */\n";
    for (const Type& t : cat.types)
        if (t.kind == Kind::Record) o << "typedef struct " << c_type(t.name) << " " << c_type(t.name) << ";\n";
    for (const Type* t : records_in_dependency_order(cat)) {
        o << "\nstruct " << c_type(t->name) << " {\n";
        for (const Member& m : t->members) {
            if (m.array) {
                o << "    UA_Int32 " << m.name << "Size;\n";
                o << "    " << c_type(m.type) << "** " << m.name << ";\n";
            } else {
                o << "    " << c_type(m.type) << " " << m.name << ";\n";
            }
        }
        o << "};\n";
    }
    o << "\n/* The eight operations of every generated type */\n";
    for (const Type& t : cat.types)
        if (t.kind == Kind::Record || t.kind == Kind::Enum || t.kind == Kind::Alias)
            o << "UA_TYPE_PROTOTYPES(" << c_type(t.name) << ")\n";
    o << "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
    return o.str();
}

// The fewest bytes a value of the type encodes in: what an array count is
// checked against before its elements are allocated. A node id of an unknown
// form is its encoding byte alone; an array is at least its count.
int min_encoded_size(const Catalogue& cat, const std::string& name) {
    static const std::map<std::string, int> builtins = {
        {"Boolean", 1},       {"SByte", 1},           {"Byte", 1},           {"Int16", 2},      {"UInt16", 2},
        {"Int32", 4},         {"UInt32", 4},          {"Int64", 8},          {"UInt64", 8},     {"Float", 4},
        {"Double", 8},        {"String", 4},          {"DateTime", 8},       {"Guid", 16},      {"ByteString", 4},
        {"XmlElement", 4},    {"NodeId", 1},          {"ExpandedNodeId", 1}, {"StatusCode", 4}, {"QualifiedName", 6},
        {"LocalizedText", 1}, {"ExtensionObject", 2}, {"DataValue", 1},      {"Variant", 1},    {"DiagnosticInfo", 1},
    };
    const Type& t = cat.get(name);
    switch (t.kind) {
        case Kind::Builtin:
            return builtins.at(name);
        case Kind::Enum:
        case Kind::Alias:
            return 4;
        case Kind::Invalid:
            return 1;
        case Kind::Record:
            break;
    }
    int size = 0;
    for (const Member& m : t.members) size += m.array ? 4 : min_encoded_size(cat, m.type);
    return size > 0 ? size : 1;
}

// ---- ua_types_generated.cpp --------------------------------------------

// One row of a generated member table.
struct MemberRow {
    std::string kind = "Builtin";
    int width = 0;        // Boolean, Fixed, Enum: encoded bytes
    int foldedWidth = 0;  // bytes added to the record's constant size
    std::string index = "0";
    std::string nested = "nullptr";
};

MemberRow member_row(const Catalogue& cat, const Member& m) {
    const Type& mt = cat.get(m.type);
    MemberRow row;
    if (m.array) {
        row.kind = "Array";
        row.index = "UA_" + upper(mt.name);
    } else if (mt.kind == Kind::Builtin) {
        BuiltinShape shape = builtin_shape(mt.name);
        row.kind = shape.kind;
        row.width = shape.width;
        row.foldedWidth = shape.width;
        row.index = "UA_" + upper(mt.name);
        if (row.kind == "Builtin") row.width = 0;
    } else if (mt.kind == Kind::Enum) {
        row.kind = "Enum";
        row.width = 4;
        row.foldedWidth = 4;
        row.index = mt.index >= 0 ? "UA_" + upper(mt.name) : "-1";
    } else {
        row.kind = "Record";
        row.nested = "&" + mt.name + "_layout";
    }
    return row;
}

void gen_record(std::ostream& o, const Catalogue& cat, const Type& t) {
    const std::string T = c_type(t.name);
    std::vector<MemberRow> rows;
    int fixed = 0;
    for (const Member& m : t.members) {
        rows.push_back(member_row(cat, m));
        fixed += rows.back().foldedWidth;
    }
    o << "\nconst Member " << t.name << "_members[] = {\n";
    for (std::size_t i = 0; i < t.members.size(); ++i) {
        const Member& m = t.members[i];
        const MemberRow& row = rows[i];
        const std::string count = m.array ? "offsetof(" + T + ", " + m.name + "Size)" : "0";
        o << "    {\"" << m.name << "\", MemberKind::" << row.kind << ", " << row.width << ", " << row.index
          << ", offsetof(" << T << ", " << m.name << "), " << count << ", " << row.nested << "},\n";
    }
    if (t.members.empty()) o << "    {}\n";
    o << "};\n";
    o << "const RecordLayout " << t.name << "_layout = {\"" << t.name << "\", sizeof(" << T << "), " << fixed << ", "
      << t.members.size() << ", " << t.name << "_members};\n";
}

// ---- The operations of a record, written out member by member ------------
// They follow the rules the member table describes: fixed-width members in
// runs with one bounds check for the whole run when it fits, every other
// member through its type's named operation, arrays through the element
// type's named operations.

enum class Shape { Fixed, Boolean, Guid, Builtin, Record, Array };

struct MemberCode {
    const Member* member = nullptr;
    Shape shape = Shape::Builtin;
    int width = 0;          // Fixed, Boolean: encoded bytes
    std::string type;       // the C type of the value or of the elements
    std::string element;    // Array: the element type's catalogue name
    bool floating = false;  // Fixed: Float or Double, copied bit for bit
};

std::vector<MemberCode> member_code(const Catalogue& cat, const Type& t) {
    std::vector<MemberCode> out;
    for (const Member& m : t.members) {
        const Type& mt = cat.get(m.type);
        MemberCode c;
        c.member = &m;
        c.shape = Shape::Builtin;
        c.type = c_type(mt.name);
        if (m.array) {
            c.shape = Shape::Array;
            c.element = mt.name;
        } else if (mt.kind == Kind::Enum) {
            c.shape = Shape::Fixed;
            c.width = 4;
        } else if (mt.kind == Kind::Record) {
            c.shape = Shape::Record;
        } else {
            const BuiltinShape shape = builtin_shape(mt.name);
            if (shape.kind == std::string("Boolean")) {
                c.shape = Shape::Boolean;
                c.width = 1;
            } else if (shape.kind == std::string("Fixed")) {
                c.shape = Shape::Fixed;
                c.width = shape.width;
                c.floating = mt.name == "Float" || mt.name == "Double";
            } else if (mt.name == "Guid") {
                c.shape = Shape::Guid;
            }
        }
        out.push_back(c);
    }
    return out;
}

bool in_run(const MemberCode& c) {
    return c.shape == Shape::Fixed || c.shape == Shape::Boolean;
}

// The end of the run of fixed-width members that starts at i.
std::size_t run_end(const std::vector<MemberCode>& code, std::size_t i) {
    while (i < code.size() && in_run(code[i])) ++i;
    return i;
}

int run_width(const std::vector<MemberCode>& code, std::size_t begin, std::size_t end) {
    int width = 0;
    for (std::size_t i = begin; i < end; ++i) width += code[i].width;
    return width;
}

// The name of a type's operation as the generated code calls it: the size
// and encoding of a DataValue have inline forms (core/data_value.h).
std::string op_name(const std::string& type, const std::string& op) {
    static const std::map<std::string, std::string> inline_forms = {
        {"DataValue", "data_value"},
        {"String", "string"},
        {"ByteString", "string"},
        {"NodeId", "node_id"},
        {"ExpandedNodeId", "expanded_node_id"},
        {"QualifiedName", "qualified_name"},
        {"LocalizedText", "localized_text"},
    };
    auto it = inline_forms.find(type);
    if (it != inline_forms.end() && op == "calcSize") return "ua::" + it->second + "_calcSize";
    if (it != inline_forms.end() && op == "encodeBinary") return "ua::" + it->second + "_encode";
    return c_type(type) + "_" + op;
}

// The element type's operations as template arguments of the array helpers.
std::string element_ops(const Catalogue& cat, const MemberCode& c, const std::string& ops) {
    const std::string E = c_type(c.element);
    std::string out = E;
    std::istringstream names(ops);
    std::string op;
    while (names >> op) {
        if (op == "decodeFresh") {
            out += cat.get(c.element).kind == Kind::Record ? ", ua::" + c.element + "_decodeFresh"
                                                           : ", " + E + "_decodeBinary";
        } else {
            out += ", " + op_name(c.element, op);
        }
    }
    return out;
}

int fixed_element_width(const Catalogue& cat, const MemberCode& c) {
    const Type& e = cat.get(c.element);
    if (e.kind != Kind::Builtin) return 0;
    const BuiltinShape shape = builtin_shape(e.name);
    return shape.kind == std::string("Builtin") ? 0 : shape.width;
}

void gen_calcSize(std::ostream& o, const Catalogue& cat, const Type& t, const std::vector<MemberCode>& code,
                  int fixed) {
    const std::string T = c_type(t.name);
    o << "UA_Int32 " << T << "_calcSize(const " << T << "* p) {\n"
      << "    if (p == nullptr) return sizeof(" << T << ");\n"
      << "    std::int64_t size = " << fixed << ";\n";
    for (const MemberCode& c : code) {
        const std::string& name = c.member->name;
        std::string part;
        if (c.shape == Shape::Builtin || c.shape == Shape::Record) {
            part = op_name(c.member->type, "calcSize") + "(&p->" + name + ")";
        } else if (c.shape == Shape::Array) {
            if (const int width = fixed_element_width(cat, c)) {
                part = "ua::fixed_elements_calcSize(p->" + name + "Size, " + std::to_string(width) + ")";
            } else {
                part = "ua::elements_calcSize<" + element_ops(cat, c, "calcSize") + ">(p->" + name + "Size, p->" +
                       name + ")";
            }
        } else {
            continue;  // folded into the constant
        }
        o << "    {\n        const UA_Int32 part = " << part << ";\n"
          << "        if (part < 0) return part;\n        size += part;\n    }\n";
    }
    o << "    return ua::size_result(size);\n}\n";
}

void gen_encode(std::ostream& o, const Catalogue& cat, const Type& t, const std::vector<MemberCode>& code) {
    const std::string T = c_type(t.name);
    o << "UA_Int32 " << T << "_encodeBinary(const " << T << "* src, UA_Int32* pos, UA_ByteString* dst) {\n";
    if (code.empty()) o << "    (void)src;\n    (void)pos;\n    (void)dst;\n";
    o << "    UA_Int32 rc = UA_RETVAL_OK;\n";
    for (std::size_t i = 0; i < code.size();) {
        const MemberCode& c = code[i];
        const std::string value = "src->" + c.member->name;
        if (in_run(c)) {
            const std::size_t end = run_end(code, i);
            auto single = [&](const MemberCode& m, const std::string& indent) {
                o << indent << "rc |= ua::encode_" << (m.shape == Shape::Boolean ? "boolean" : "number") << "(src->"
                  << m.member->name << ", pos, dst);\n";
            };
            if (end - i == 1) {
                single(c, "    ");
            } else {
                o << "    if (ua::fits(*pos, " << run_width(code, i, end) << ", dst->length)) {\n"
                  << "        UA_Byte* out = dst->data + *pos;\n";
                int offset = 0;
                for (std::size_t k = i; k < end; ++k) {
                    o << "        ua::put_" << (code[k].shape == Shape::Boolean ? "boolean" : "number") << "(out + "
                      << offset << ", src->" << code[k].member->name << ");\n";
                    offset += code[k].width;
                }
                o << "        *pos += " << offset << ";\n    } else {\n";
                for (std::size_t k = i; k < end; ++k) single(code[k], "        ");
                o << "    }\n";
            }
            i = end;
            continue;
        }
        if (c.shape == Shape::Array) {
            o << "    rc |= ua::elements_encode<" << element_ops(cat, c, "encodeBinary") << ">(" << value << ", "
              << value << "Size, pos, dst);\n";
        } else {
            o << "    rc |= " << op_name(c.member->type, "encodeBinary") << "(&" << value << ", pos, dst);\n";
        }
        ++i;
    }
    o << "    return rc;\n}\n";
}

// The decoder of a record that is in its initial state: arrays' elements
// come from new, and a nested record is initialised with its enclosing one.
void gen_decode_fresh(std::ostream& o, const Catalogue& cat, const Type& t, const std::vector<MemberCode>& code) {
    const std::string T = c_type(t.name);
    o << "UA_Int32 " << t.name << "_decodeFresh(const UA_ByteString* src, UA_Int32* pos, " << T << "* dst) {\n";
    if (code.empty()) o << "    (void)src;\n    (void)pos;\n    (void)dst;\n    return UA_RETVAL_OK;\n}\n";
    if (code.empty()) return;
    o << "    UA_Int32 rc = UA_RETVAL_OK;\n";
    for (std::size_t i = 0; i < code.size();) {
        const MemberCode& c = code[i];
        const std::string value = "dst->" + c.member->name;
        if (in_run(c)) {
            const std::size_t end = run_end(code, i);
            auto single = [&](const MemberCode& m, const std::string& indent) {
                o << indent << "if (rc == UA_RETVAL_OK) rc = ua::decode_"
                  << (m.shape == Shape::Boolean ? "boolean" : "number") << "(src, pos, &dst->" << m.member->name
                  << ");\n";
            };
            if (end - i == 1) {
                single(c, "    ");
            } else {
                o << "    if (rc == UA_RETVAL_OK) {\n"
                  << "        if (ua::fits(*pos, " << run_width(code, i, end) << ", src->length)) {\n"
                  << "            const UA_Byte* in = src->data + *pos;\n";
                int offset = 0;
                for (std::size_t k = i; k < end; ++k) {
                    o << "            ua::get_" << (code[k].shape == Shape::Boolean ? "boolean" : "number") << "(in + "
                      << offset << ", &dst->" << code[k].member->name << ");\n";
                    offset += code[k].width;
                }
                o << "            *pos += " << offset << ";\n        } else {\n";
                for (std::size_t k = i; k < end; ++k) single(code[k], "            ");
                o << "        }\n    }\n";
            }
            i = end;
            continue;
        }
        o << "    if (rc == UA_RETVAL_OK) rc = ";
        if (c.shape == Shape::Array) {
            o << "ua::elements_decode<" << element_ops(cat, c, "new decodeFresh delete") << ">(src, pos, &" << value
              << "Size, &" << value << ", " << min_encoded_size(cat, c.member->type) << ");\n";
        } else if (c.shape == Shape::Record) {
            o << "ua::" << cat.get(c.member->type).name << "_decodeFresh(src, pos, &" << value << ");\n";
        } else {
            o << c.type << "_decodeBinary(src, pos, &" << value << ");\n";
        }
        ++i;
    }
    o << "    if (rc != UA_RETVAL_OK) " << T << "_deleteMembers(dst);\n    return rc;\n}\n";
}

void gen_lifecycle(std::ostream& o, const Catalogue& cat, const Type& t, const std::vector<MemberCode>& code) {
    const std::string T = c_type(t.name);
    // init
    o << "UA_Int32 " << T << "_init(" << T << "* p) {\n    if (p == nullptr) return UA_RETVAL_ERROR;\n"
      << "    UA_Int32 rc = UA_RETVAL_OK;\n";
    for (const MemberCode& c : code) {
        const std::string value = "p->" + c.member->name;
        switch (c.shape) {
            case Shape::Fixed:
            case Shape::Boolean:
                o << "    " << value << " = 0;\n";
                break;
            case Shape::Array:
                o << "    " << value << "Size = 0;\n    " << value << " = nullptr;\n";
                break;
            default:
                o << "    rc |= " << c.type << "_init(&" << value << ");\n";
        }
    }
    o << "    return rc;\n}\n";
    // new
    o << "UA_Int32 " << T << "_new(" << T << "** p) {\n"
      << "    const UA_Int32 rc = _UA_alloc((void**)p, sizeof(" << T << "), \"(void**)p\", \"" << T
      << "_calcSize(UA_NULL)\", __FILE__, __LINE__);\n"
      << "    if (rc != UA_RETVAL_OK) return rc;\n    return " << T << "_init(*p);\n}\n";
    // copy
    o << "UA_Int32 " << T << "_copy(const " << T << "* src, " << T << "* dst) {\n"
      << "    if (dst == nullptr) return UA_RETVAL_INVALID;\n";
    if (code.empty()) o << "    (void)src;\n";
    o << "    UA_Int32 rc = UA_RETVAL_OK;\n";
    for (const MemberCode& c : code) {
        const std::string& name = c.member->name;
        switch (c.shape) {
            case Shape::Fixed:
            case Shape::Boolean:
                if (c.floating) {
                    o << "    std::memcpy(&dst->" << name << ", &src->" << name << ", sizeof dst->" << name << ");\n";
                } else {
                    o << "    dst->" << name << " = src->" << name << ";\n";
                }
                break;
            case Shape::Array:
                o << "    dst->" << name << "Size = src->" << name << "Size;\n"
                  << "    rc |= ua::elements_copy<" << element_ops(cat, c, "new copy delete") << ">(src->" << name
                  << ", src->" << name << "Size, &dst->" << name << ");\n";
                break;
            default:
                o << "    rc |= " << c.type << "_copy(&src->" << name << ", &dst->" << name << ");\n";
        }
    }
    o << "    return rc;\n}\n";
    // deleteMembers and delete
    o << "UA_Int32 " << T << "_deleteMembers(" << T << "* p) {\n    UA_Int32 rc = UA_RETVAL_OK;\n";
    bool used = false;
    for (const MemberCode& c : code) {
        const std::string& name = c.member->name;
        if (c.shape == Shape::Array) {
            o << "    rc |= ua::elements_delete<" << element_ops(cat, c, "delete") << ">(&p->" << name << ", p->"
              << name << "Size);\n";
            used = true;
        } else if (!in_run(c)) {
            o << "    rc |= " << c.type << "_deleteMembers(&p->" << name << ");\n";
            used = true;
        }
    }
    if (!used) o << "    (void)p;\n";
    o << "    return rc;\n}\n";
    o << "UA_Int32 " << T << "_delete(" << T << "* p) {\n    const UA_Int32 rc = " << T
      << "_deleteMembers(p);\n    ua::heap_free(p);\n    return rc;\n}\n";
}

int folded_width(const std::vector<MemberCode>& code) {
    int fixed = 0;
    for (const MemberCode& c : code) {
        if (in_run(c)) fixed += c.width;
        if (c.shape == Shape::Guid) fixed += 16;
    }
    return fixed;
}

void gen_record_ops(std::ostream& o, const Catalogue& cat, const Type& t) {
    const std::vector<MemberCode> code = member_code(cat, t);
    const std::string T = c_type(t.name);
    o << "\n";
    gen_calcSize(o, cat, t, code, folded_width(code));
    gen_encode(o, cat, t, code);
    o << "UA_Int32 " << T << "_decodeBinary(const UA_ByteString* src, UA_Int32* pos, " << T << "* dst) {\n"
      << "    " << T << "_init(dst);\n    return ua::" << t.name << "_decodeFresh(src, pos, dst);\n}\n";
    gen_lifecycle(o, cat, t, code);
}

// Enumerations forward to UInt32, aliases to ByteString.
void gen_forwarding_ops(std::ostream& o, const Type& t) {
    const std::string T = c_type(t.name);
    const std::string B = t.kind == Kind::Enum ? "UA_UInt32" : "UA_ByteString";
    o << "\nUA_Int32 " << T << "_calcSize(const " << T << "* p) { return " << B << "_calcSize(p); }\n"
      << "UA_Int32 " << T << "_encodeBinary(const " << T << "* src, UA_Int32* pos, UA_ByteString* dst) { return " << B
      << "_encodeBinary(src, pos, dst); }\n"
      << "UA_Int32 " << T << "_decodeBinary(const UA_ByteString* src, UA_Int32* pos, " << T << "* dst) { return " << B
      << "_decodeBinary(src, pos, dst); }\n"
      << "UA_Int32 " << T << "_init(" << T << "* p) { return " << B << "_init(p); }\n"
      << "UA_Int32 " << T << "_new(" << T << "** p) { return " << B << "_new(p); }\n"
      << "UA_Int32 " << T << "_copy(const " << T << "* src, " << T << "* dst) { return " << B << "_copy(src, dst); }\n"
      << "UA_Int32 " << T << "_deleteMembers(" << T << "* p) { return " << B << "_deleteMembers(p); }\n"
      << "UA_Int32 " << T << "_delete(" << T << "* p) { return " << B << "_delete(p); }\n";
}

std::string gen_source(const Catalogue& cat) {
    std::ostringstream o;
    o << kBanner << "#include <cstddef>\n#include <cstdint>\n#include <cstring>\n\n"
      << "#include \"core/codecs.h\"\n#include \"core/data_value.h\"\n"
      << "#include \"core/members.h\"\n#include \"core/record.h\"\n"
      << "#include \"namespace0/encodings.h\"\n"
      << "#include \"namespace0/tables.h\"\n"
      << "#include \"ua_namespace_0.h\"\n\n"
      << "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n\n"
      << "namespace ua {\n";
    for (const Type* t : records_in_dependency_order(cat)) gen_record(o, cat, *t);
    o << "\n";
    for (const Type& t : cat.types) {
        if (t.kind != Kind::Record) continue;
        o << "UA_Int32 " << t.name << "_decodeFresh(const UA_ByteString* src, UA_Int32* pos, " << c_type(t.name)
          << "* dst);\n";
    }
    for (const Type& t : cat.types) {
        if (t.kind != Kind::Record) continue;
        o << "\n";
        gen_decode_fresh(o, cat, t, member_code(cat, t));
    }
    o << "\n}  // namespace ua\n\nextern \"C\" {\n";
    for (const Type& t : cat.types) {
        if (t.kind == Kind::Record) gen_record_ops(o, cat, t);
        if (t.kind == Kind::Enum || t.kind == Kind::Alias) gen_forwarding_ops(o, t);
    }

    std::vector<const Type*> indexed;
    for (const Type& t : cat.types)
        if (t.index >= 0) indexed.push_back(&t);
    std::sort(indexed.begin(), indexed.end(), [](const Type* a, const Type* b) { return a->index < b->index; });

    o << "\n}  // extern \"C\"\n\nnamespace {\n";
    for (const Type* t : indexed) o << "const UA_Byte name_" << t->name << "[] = \"UA_" << t->name << "\";\n";
    o << "}  // namespace\n\nextern \"C\" {\n\n";
    for (const char* table : {"UA_", "UA_noDelete_"}) {
        const bool borrowed = std::string(table) == "UA_noDelete_";
        o << "const UA_VTable " << table << "[UA_VTABLE_SIZE] = {\n";
        for (const Type* t : indexed) {
            if (t->kind == Kind::Invalid) {
                o << "    " << (borrowed ? "UA_BORROWING_INVALID_ENTRY" : "UA_OWNING_INVALID_ENTRY") << "(name_"
                  << t->name << "),\n";
                continue;
            }
            const std::string T = c_type(t->name);
            o << "    " << (borrowed ? "UA_BORROWING_ENTRY" : "UA_OWNING_ENTRY") << "(" << T << ", " << t->id
              << ", sizeof(" << T << "), name_" << t->name << "),\n";
        }
        o << "};\n\n";
    }
    o << "}  // extern \"C\"\n\nnamespace ua {\n\n"
      << "// Namespace-zero ids of the entries 0 to " << indexed.size() - 2 << ", ascending.\n"
      << "const UA_Int32 sorted_ns0_ids[" << indexed.size() - 1 << "] = {";
    for (std::size_t i = 0; i + 1 < indexed.size(); ++i) o << (i % 12 ? " " : "\n    ") << indexed[i]->id << ",";
    o << "\n};\n\nconst RecordLayout* const record_layouts[UA_VTABLE_SIZE] = {\n";
    for (const Type* t : indexed)
        o << "    " << (t->kind == Kind::Record ? "&" + t->name + "_layout" : std::string("nullptr")) << ",\n";
    o << "};\n\nUA_Int32 (*const member_releases[UA_VTABLE_SIZE])(void*) = {\n";
    for (const Type* t : indexed) {
        if (t->kind == Kind::Invalid) {
            o << "    UA_InvalidType_deleteMembers,\n";
            continue;
        }
        const std::string T = c_type(t->name);
        o << "    [](void* p) -> UA_Int32 { return " << T << "_deleteMembers(static_cast<" << T << "*>(p)); },\n";
    }
    o << "};\n\nconst UA_Int32 min_encoded_sizes[UA_VTABLE_SIZE] = {";
    for (std::size_t i = 0; i < indexed.size(); ++i)
        o << (i % 16 ? " " : "\n    ") << min_encoded_size(cat, indexed[i]->name) << ",";
    o << "\n};\n\n";
    // The binary encodings: by id ascending for the lookup, and by type index.
    std::vector<const Type*> encoded;
    for (const Type* t : indexed)
        if (t->encodingId > 0) encoded.push_back(t);
    std::sort(encoded.begin(), encoded.end(),
              [](const Type* a, const Type* b) { return a->encodingId < b->encodingId; });
    o << "const int binary_encoding_count = " << encoded.size() << ";\n"
      << "const BinaryEncoding binary_encodings[" << encoded.size() << "] = {\n";
    for (const Type* t : encoded) o << "    {" << t->encodingId << ", UA_" << upper(t->name) << "},\n";
    o << "};\n\nconst UA_Int32 binary_encoding_ids[UA_VTABLE_SIZE] = {";
    for (std::size_t i = 0; i < indexed.size(); ++i)
        o << (i % 12 ? " " : "\n    ") << (indexed[i]->encodingId > 0 ? indexed[i]->encodingId : 0) << ",";
    o << "\n};\n\n}  // namespace ua\n";
    return o.str();
}

// ---- Status codes ------------------------------------------------------

struct StatusCode {
    std::string name, value, standard;  // UPPER name of the constant, value, standard name
};

std::vector<StatusCode> read_statuscodes(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::vector<StatusCode> out;
    std::string text;
    std::getline(in, text);  // column names
    while (std::getline(in, text)) {
        if (text.empty()) continue;
        std::istringstream fields(text);
        StatusCode s;
        if (!std::getline(fields, s.name, ',') || !std::getline(fields, s.value, ',') ||
            !std::getline(fields, s.standard, ',') || s.standard.empty())
            fail("bad status-code line: " + text);
        out.push_back(s);
    }
    return out;
}

std::string gen_statuscodes(const std::vector<StatusCode>& codes) {
    std::ostringstream o;
    o << kBanner << "#ifndef UA_STATUSCODES_LIST_H\n#define UA_STATUSCODES_LIST_H\n\n";
    for (const StatusCode& s : codes)
        o << "#define UA_STATUSCODE_" << s.name << " ((UA_StatusCode)" << s.value << "u)\n";
    o << "\n#endif\n";
    return o.str();
}

std::string gen_statuscode_names(const std::vector<StatusCode>& codes) {
    std::ostringstream o;
    o << kBanner << "#include \"namespace0/statuscode_names.h\"\n\nnamespace ua {\n\n"
      << "const StatusCodeName statuscode_names[" << codes.size() << "] = {\n";
    for (const StatusCode& s : codes) o << "    {" << s.value << "u, \"" << s.standard << "\"},\n";
    o << "};\nconst int statuscode_name_count = " << codes.size() << ";\n\n}  // namespace ua\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: typegen CATALOGUE STATUSCODES OUTDIR\n";
        return 2;
    }
    const Catalogue cat = read_catalogue(argv[1]);
    validate(cat);
    const std::vector<StatusCode> codes = read_statuscodes(argv[2]);
    const std::string out = argv[3];
    write_if_changed(out + "/ua_type_indices.h", gen_indices(cat));
    write_if_changed(out + "/ua_types_generated.h", gen_header(cat));
    write_if_changed(out + "/ua_types_generated.cpp", gen_source(cat));
    write_if_changed(out + "/ua_statuscodes_list.h", gen_statuscodes(codes));
    write_if_changed(out + "/ua_statuscodes_names.cpp", gen_statuscode_names(codes));
    return 0;
}
