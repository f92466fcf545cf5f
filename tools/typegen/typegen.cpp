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
        {"Boolean", {"Boolean", 1}}, {"SByte", {"Fixed", 1}},      {"Byte", {"Fixed", 1}},
        {"Int16", {"Fixed", 2}},     {"UInt16", {"Fixed", 2}},     {"Int32", {"Fixed", 4}},
        {"UInt32", {"Fixed", 4}},    {"Int64", {"Fixed", 8}},      {"UInt64", {"Fixed", 8}},
        {"Float", {"Fixed", 4}},     {"Double", {"Fixed", 8}},     {"DateTime", {"Fixed", 8}},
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
    const int count = static_cast<int>(indices.size());
    if (count == 0 || *indices.begin() != 0 || *indices.rbegin() != count - 1) fail("type indices must be 0..N-1");
    // The lookup relies on ids ascending with the index, the invalid type last.
    std::vector<const Type*> byIndex(count);
    for (const Type& t : cat.types)
        if (t.index >= 0) byIndex[t.index] = &t;
    if (byIndex.back()->kind != Kind::Invalid || byIndex.back()->id != 0) fail("the invalid type must stand last with id 0");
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

std::string c_type(const std::string& name) { return "UA_" + name; }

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
    for (const Type* t : indexed) o << "    UA_" << upper(t->name) << " = " << t->index << ",\n";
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

// ---- ua_types_generated.cpp --------------------------------------------

void gen_record(std::ostream& o, const Catalogue& cat, const Type& t) {
    const std::string T = c_type(t.name);
    int fixed = 0;
    o << "\nconst Member " << t.name << "_members[] = {\n";
    for (const Member& m : t.members) {
        const Type& mt = cat.get(m.type);
        o << "    {\"" << m.name << "\", ";
        if (m.array) {
            o << "MemberKind::Array, 0, UA_" << upper(mt.name) << ", offsetof(" << T << ", " << m.name
              << "), offsetof(" << T << ", " << m.name << "Size), nullptr},\n";
            continue;
        }
        std::string kind = "Builtin";
        int width = 0;
        std::string index = "0";
        std::string nested = "nullptr";
        if (mt.kind == Kind::Builtin) {
            BuiltinShape shape = builtin_shape(mt.name);
            kind = shape.kind;
            width = shape.width;
            fixed += width;
            index = "UA_" + upper(mt.name);
            if (kind == std::string("Builtin")) width = 0;
        } else if (mt.kind == Kind::Enum) {
            kind = "Enum";
            width = 4;
            fixed += 4;
            index = mt.index >= 0 ? "UA_" + upper(mt.name) : "-1";
        } else {
            kind = "Record";
            nested = "&" + mt.name + "_layout";
        }
        o << "MemberKind::" << kind << ", " << width << ", " << index << ", offsetof(" << T << ", " << m.name
          << "), 0, " << nested << "},\n";
    }
    if (t.members.empty()) o << "    {}\n";
    o << "};\n";
    o << "const RecordLayout " << t.name << "_layout = {\"" << t.name << "\", sizeof(" << T << "), " << fixed << ", "
      << t.members.size() << ", " << t.name << "_members};\n";
}

void gen_record_ops(std::ostream& o, const Type& t) {
    const std::string T = c_type(t.name);
    const std::string L = "ua::" + t.name + "_layout";
    o << "\nUA_Int32 " << T << "_calcSize(const " << T << "* p) { return ua::record_calcSize(" << L << ", p); }\n"
      << "UA_Int32 " << T << "_encodeBinary(const " << T
      << "* src, UA_Int32* pos, UA_ByteString* dst) { return ua::record_encode(" << L << ", src, pos, dst); }\n"
      << "UA_Int32 " << T << "_decodeBinary(const UA_ByteString* src, UA_Int32* pos, " << T
      << "* dst) { return ua::record_decode(" << L << ", src, pos, dst); }\n"
      << "UA_Int32 " << T << "_init(" << T << "* p) { return ua::record_init(" << L << ", p); }\n"
      << "UA_Int32 " << T << "_new(" << T << "** p) { return ua::record_new(" << L << ", (void**)p, \"" << T
      << "_calcSize(UA_NULL)\"); }\n"
      << "UA_Int32 " << T << "_copy(const " << T << "* src, " << T << "* dst) { return ua::record_copy(" << L
      << ", src, dst); }\n"
      << "UA_Int32 " << T << "_deleteMembers(" << T << "* p) { return ua::record_deleteMembers(" << L << ", p); }\n"
      << "UA_Int32 " << T << "_delete(" << T << "* p) { return ua::record_delete(" << L << ", p); }\n";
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
    o << kBanner << "#include <cstddef>\n\n#include \"core/record.h\"\n#include \"namespace0/tables.h\"\n"
      << "#include \"ua_namespace_0.h\"\n\n"
      << "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n\n"
      << "namespace ua {\n";
    for (const Type* t : records_in_dependency_order(cat)) gen_record(o, cat, *t);
    o << "\n}  // namespace ua\n\nextern \"C\" {\n";
    for (const Type& t : cat.types) {
        if (t.kind == Kind::Record) gen_record_ops(o, t);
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
            o << "    " << (borrowed ? "UA_BORROWING_ENTRY" : "UA_OWNING_ENTRY") << "(" << T << ", " << t->id << ", sizeof(" << T << "), name_" << t->name << "),\n";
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
    o << "};\n\n}  // namespace ua\n";
    return o.str();
}

// ---- Status codes ------------------------------------------------------

struct StatusCode {
    std::string name, value;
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
        if (!std::getline(fields, s.name, ',') || !std::getline(fields, s.value, ','))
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
    for (const StatusCode& s : codes) o << "    {" << s.value << "u, \"" << s.name << "\"},\n";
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
