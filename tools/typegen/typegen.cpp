// typegen: produces the generated sources of the type layer from the
// namespace-zero catalogue and the status-code table. It reads the catalogue
// and writes data: records, member tables, descriptor tables and one line of
// named operations per type, which the operation templates of
// namespace0/record_ops.h turn into code.
//
//   typegen CATALOGUE STATUSCODES OUTDIR
//
// writes into OUTDIR:
//   ua_type_indices.h        the type-index constants of the descriptor table
//   ua_types_generated.h     records, enumerations, aliases and prototypes
//   ua_builtin_facts.h       the built-ins' forms, sizes and inline forms
//   ua_types_generated.cpp   member tables, named operations, descriptor
//                            tables, one row of facts per type index and
//                            the namespace-zero lookup tables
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

// What a built-in's catalogue line says about it.
struct BuiltinFacts {
    std::string form;        // boolean, number, fixed or variable
    int size = 0;            // encoded bytes (variable: the smallest encoding)
    std::string inlineForm;  // prefix of the inline size and encoding forms, or empty
};

struct Type {
    Kind kind;
    std::string name;
    int index = -1;  // -1: no type index
    long id = -1;
    long encodingId = -1;  // the node id of the default binary encoding, -1: none
    std::vector<Member> members;
    BuiltinFacts builtin;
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

std::string at_line(int line) {
    return "line " + std::to_string(line) + ": ";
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
    fail(at_line(line) + "unknown kind '" + word + "'");
}

int parse_number(const std::string& word, int line) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        fail(at_line(line) + "'" + word + "' is not a number");
    return std::stoi(word);
}

BuiltinFacts parse_builtin_facts(std::istringstream& words, int line) {
    BuiltinFacts f;
    std::string size, inlineForm, extra;
    if (!(words >> f.form >> size >> inlineForm) || (words >> extra))
        fail(at_line(line) + "a built-in needs <form> <size> <inline>");
    if (f.form != "boolean" && f.form != "number" && f.form != "fixed" && f.form != "variable")
        fail(at_line(line) + "unknown form '" + f.form + "'");
    f.size = parse_number(size, line);
    if (f.size < 1) fail(at_line(line) + "a built-in takes at least one byte");
    if (f.form == "boolean" && f.size != 1) fail(at_line(line) + "a boolean takes one byte");
    if (f.form == "number" && f.size != 1 && f.size != 2 && f.size != 4 && f.size != 8)
        fail(at_line(line) + "a number is 1, 2, 4 or 8 bytes wide");
    if (inlineForm != "-") f.inlineForm = inlineForm;
    return f;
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
            if (!(words >> m.name >> m.type) || (words >> extra)) fail(at_line(line) + "bad member");
            if (cat.types.empty() || cat.types.back().kind != Kind::Record)
                fail(at_line(line) + "member outside a record");
            if (m.type.size() > 2 && m.type.compare(m.type.size() - 2, 2, "[]") == 0) {
                m.array = true;
                m.type.resize(m.type.size() - 2);
            }
            cat.types.back().members.push_back(m);
            continue;
        }
        std::string kind, index, id;
        Type t;
        if (!(words >> kind >> t.name >> index >> id)) fail(at_line(line) + "bad entry");
        t.kind = parse_kind(kind, line);
        t.index = index == "-" ? -1 : parse_number(index, line);
        t.id = id == "-" ? -1 : parse_number(id, line);
        t.line = line;
        if (t.kind == Kind::Builtin) {
            t.builtin = parse_builtin_facts(words, line);
        } else {
            std::string encoding, extra;
            if (words >> encoding) t.encodingId = parse_number(encoding, line);
            if (words >> extra) fail(at_line(line) + "unexpected '" + extra + "'");
        }
        if (cat.has(t.name)) fail(at_line(line) + "duplicate type " + t.name);
        cat.byName[t.name] = cat.types.size();
        cat.types.push_back(t);
    }
    return cat;
}

// ---- Checks ------------------------------------------------------------

void validate(const Catalogue& cat) {
    // The index column follows the order of the lines.
    int next = 0;
    bool unindexed = false;
    for (const Type& t : cat.types) {
        if (t.index < 0) {
            unindexed = true;
            continue;
        }
        if (unindexed) fail(at_line(t.line) + t.name + ": types without an index come last");
        if (t.index != next)
            fail(at_line(t.line) + t.name + " has index " + std::to_string(t.index) + ", its line gives " +
                 std::to_string(next));
        ++next;
    }
    const int count = next;
    if (count == 0) fail("no type has an index");
    for (const Type& t : cat.types) {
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
    // The built-ins stand first, and the variant relies on built-in i having
    // the id i + 1.
    std::vector<const Type*> byIndex(count);
    for (const Type& t : cat.types)
        if (t.index >= 0) byIndex[t.index] = &t;
    bool builtins = true;
    for (const Type* t : byIndex) {
        if (t->kind != Kind::Builtin) builtins = false;
        if (t->kind == Kind::Builtin && !builtins) fail(t->name + ": built-ins stand before every other type");
        if (t->kind == Kind::Builtin && t->id != t->index + 1) fail(t->name + ": built-in i has the id i + 1");
    }
    // The lookup relies on ids ascending with the index, the invalid type last.
    if (byIndex.back()->kind != Kind::Invalid || byIndex.back()->id != 0)
        fail("the invalid type must stand last with id 0");
    for (int i = 1; i < count - 1; ++i)
        if (byIndex[i]->id <= byIndex[i - 1]->id) fail(byIndex[i]->name + ": ids must ascend with the index");
}

// Records in an order where every record precedes the records that embed
// it or hold arrays of it, so that each member table refers only to tables
// defined above it.
std::vector<const Type*> records_in_dependency_order(const Catalogue& cat, bool arrays_too) {
    std::vector<const Type*> out;
    std::set<std::string> done, active;
    std::function<void(const Type&)> visit = [&](const Type& t) {
        if (done.count(t.name)) return;
        if (active.count(t.name)) fail(t.name + ": records contain each other in a cycle");
        active.insert(t.name);
        for (const Member& m : t.members) {
            const Type& mt = cat.get(m.type);
            if ((!m.array || arrays_too) && mt.kind == Kind::Record) visit(mt);
        }
        active.erase(t.name);
        done.insert(t.name);
        out.push_back(&t);
    };
    for (const Type& t : cat.types)
        if (t.kind == Kind::Record) visit(t);
    return out;
}

std::vector<const Type*> indexed_types(const Catalogue& cat) {
    std::vector<const Type*> indexed;
    for (const Type& t : cat.types)
        if (t.index >= 0) indexed.push_back(&t);
    return indexed;  // validate() checked that line order is index order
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

std::string index_name(const Type& t) {
    return "UA_" + upper(t.name);
}

// ---- ua_type_indices.h -------------------------------------------------

std::string gen_indices(const Catalogue& cat) {
    std::ostringstream o;
    o << kBanner << "#ifndef UA_TYPE_INDICES_H\n#define UA_TYPE_INDICES_H\n\n"
      << "/* The position of each type in the descriptor tables. */\n"
      << "typedef enum UA_VTableIndex_enum {\n";
    // No comma after the last enumerator: C89 and C++98 compilers refuse it.
    const std::vector<const Type*> indexed = indexed_types(cat);
    for (std::size_t i = 0; i < indexed.size(); ++i)
        o << "    " << index_name(*indexed[i]) << " = " << indexed[i]->index << (i + 1 < indexed.size() ? ",\n" : "\n");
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
    for (const Type* t : records_in_dependency_order(cat, false)) {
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

// ---- ua_builtin_facts.h --------------------------------------------------

std::string form_name(const std::string& form) {
    std::string out = form;
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// One X-macro list of the built-ins in type-index order: the form, the size
// and, where the built-in has them, the prefix of its inline forms.
std::string gen_builtin_facts(const Catalogue& cat) {
    std::ostringstream o;
    o << kBanner << "#ifndef UA_BUILTIN_FACTS_H\n#define UA_BUILTIN_FACTS_H\n\n"
      << "/* The built-in types in type-index order, as\n"
      << " *   NAMED(index, record type, form, size)              operations by name only\n"
      << " *   INLINE(index, record type, form, size, prefix)     also prefix_calcSize and prefix_encode\n"
      << " * form: Boolean, Number (little-endian, size bytes), Fixed (size bytes, its own codec)\n"
      << " * or Variable (its own codec; size is its smallest encoding). */\n"
      << "#define UA_BUILTIN_TYPES(NAMED, INLINE) \\\n";
    for (const Type* t : indexed_types(cat)) {
        if (t->kind != Kind::Builtin) continue;
        const BuiltinFacts& f = t->builtin;
        o << "    " << (f.inlineForm.empty() ? "NAMED" : "INLINE") << "(" << index_name(*t) << ", " << c_type(t->name)
          << ", " << form_name(f.form) << ", " << f.size;
        if (!f.inlineForm.empty()) o << ", " << f.inlineForm;
        o << ") \\\n";
    }
    o << "\n\n#endif\n";
    return o.str();
}

// ---- ua_types_generated.cpp --------------------------------------------

// The fewest bytes a value of the type encodes in: what an array count is
// checked against before its elements are allocated. An array is at least
// its count.
int min_encoded_size(const Catalogue& cat, const std::string& name) {
    const Type& t = cat.get(name);
    switch (t.kind) {
        case Kind::Builtin:
            return t.builtin.size;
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

// One row of a member table: the fields that its kind uses, as the
// designated initializers of a ua::Member (the others stay zero).
struct MemberRow {
    std::string kind = "Builtin";
    int width = 0;        // Boolean, Fixed, Enum: encoded bytes
    int foldedWidth = 0;  // bytes added to the record's constant size
    std::string index;    // the type index, where the kind uses one
    std::string record;   // the nested or element record's layout, or empty
};

MemberRow member_row(const Catalogue& cat, const Member& m) {
    const Type& mt = cat.get(m.type);
    MemberRow row;
    if (m.array) {
        row.kind = "Array";
        row.index = index_name(mt);
        if (mt.kind == Kind::Record) row.record = "&" + mt.name + "_layout";
    } else if (mt.kind == Kind::Builtin) {
        const BuiltinFacts& f = mt.builtin;
        row.index = index_name(mt);
        if (f.form == "boolean" || f.form == "number") {
            row.kind = f.form == "boolean" ? "Boolean" : "Fixed";
            row.width = f.size;
        }
        if (f.form != "variable") row.foldedWidth = f.size;
    } else if (mt.kind == Kind::Enum) {
        row.kind = "Enum";
        row.width = 4;
        row.foldedWidth = 4;
        row.index = mt.index >= 0 ? index_name(mt) : "-1";
    } else {
        row.kind = "Record";
        row.record = "&" + mt.name + "_layout";
    }
    return row;
}

void gen_layout(std::ostream& o, const Catalogue& cat, const Type& t) {
    const std::string T = c_type(t.name);
    int fixed = 0;
    o << "\nconstexpr Member " << t.name << "_members[] = {\n";
    for (const Member& m : t.members) {
        const MemberRow row = member_row(cat, m);
        fixed += row.foldedWidth;
        o << "    {.name = \"" << m.name << "\", .kind = MemberKind::" << row.kind;
        if (row.width) o << ", .width = " << row.width;
        if (!row.index.empty()) o << ", .typeIndex = " << row.index;
        o << ", .offset = offsetof(" << T << ", " << m.name << ")";
        if (m.array) o << ", .countOffset = offsetof(" << T << ", " << m.name << "Size)";
        if (!row.record.empty()) o << ", .record = " << row.record;
        o << "},\n";
    }
    if (t.members.empty()) o << "    {},\n";
    o << "};\n";
    o << "constexpr RecordLayout " << t.name << "_layout = {.name = \"" << t.name << "\", .memSize = sizeof(" << T
      << "), .fixedSize = " << fixed << ", .minSize = " << min_encoded_size(cat, t.name)
      << ", .memberCount = " << t.members.size() << ", .members = " << t.name << "_members};\n";
}

// The row of each type index: its member table, its release, its smallest
// encoding and its binary encoding's id, in one initializer.
void gen_type_rows(std::ostream& o, const Catalogue& cat, const std::vector<const Type*>& indexed) {
    o << "const TypeRow type_rows[UA_VTABLE_SIZE] = {\n";
    for (const Type* t : indexed) {
        const std::string T = c_type(t->name);
        o << "    /* " << t->index << " " << t->name
          << " */ {.layout = " << (t->kind == Kind::Record ? "&" + t->name + "_layout" : std::string("nullptr"))
          << ", .release = "
          << (t->kind == Kind::Invalid ? std::string("UA_InvalidType_deleteMembers")
                                       : "untyped_op<" + T + ", " + T + "_deleteMembers>")
          << ", .minSize = " << min_encoded_size(cat, t->name)
          << ", .encodingId = " << (t->encodingId > 0 ? t->encodingId : 0) << "},\n";
    }
    o << "};\n\n";
}

std::string gen_source(const Catalogue& cat) {
    const std::vector<const Type*> indexed = indexed_types(cat);
    std::ostringstream o;
    o << kBanner << "#include <cstddef>\n\n"
      << "#include \"namespace0/encodings.h\"\n"
      << "#include \"namespace0/record_ops.h\"\n"
      << "#include \"namespace0/tables.h\"\n"
      << "#include \"ua_namespace_0.h\"\n\n"
      << "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n\n"
      << "namespace ua {\n";
    for (const Type* t : records_in_dependency_order(cat, true)) gen_layout(o, cat, *t);
    o << "\n}  // namespace ua\n\nextern \"C\" {\n\n";
    for (const Type& t : cat.types) {
        if (t.kind == Kind::Record) o << "UA_RECORD_OPERATIONS(" << t.name << ")\n";
        if (t.kind == Kind::Enum) o << "UA_FORWARDED_OPERATIONS(" << c_type(t.name) << ", UA_UInt32)\n";
        if (t.kind == Kind::Alias) o << "UA_FORWARDED_OPERATIONS(" << c_type(t.name) << ", UA_ByteString)\n";
    }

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
    o << "\n};\n\n";
    gen_type_rows(o, cat, indexed);
    // The binary encodings by id ascending, for the lookup.
    std::vector<const Type*> encoded;
    for (const Type* t : indexed)
        if (t->encodingId > 0) encoded.push_back(t);
    std::sort(encoded.begin(), encoded.end(),
              [](const Type* a, const Type* b) { return a->encodingId < b->encodingId; });
    o << "const int binary_encoding_count = " << encoded.size() << ";\n"
      << "const BinaryEncoding binary_encodings[" << encoded.size() << "] = {\n";
    for (const Type* t : encoded) o << "    {" << t->encodingId << ", " << index_name(*t) << "},\n";
    o << "};\n\n}  // namespace ua\n";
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
    write_if_changed(out + "/ua_builtin_facts.h", gen_builtin_facts(cat));
    write_if_changed(out + "/ua_types_generated.cpp", gen_source(cat));
    write_if_changed(out + "/ua_statuscodes_list.h", gen_statuscodes(codes));
    write_if_changed(out + "/ua_statuscodes_names.cpp", gen_statuscode_names(codes));
    return 0;
}
