/*
 * Decides which data types of a node set file get generated and works out their members, sizes and
 * table indices, on top of a seed catalogue whose types are reused. carried_as() settles how a
 * data type travels on the wire, and both entry points rest on it. check_seed() renders the types
 * known to both sides as lists of words and compares them. build_model() first registers the types
 * of one file and then fills them in, so that a field may name a type registered after its owner.
 * Errors go to typegen::fail, which the code relies on not to return.
 */
#include "model.h"

#include <algorithm>
#include <functional>
#include <map>

namespace nodesetgen {
namespace {

using typegen::Catalogue;
using typegen::fail;
using typegen::Kind;
using typegen::Type;

constexpr long kStructure = 22;
constexpr long kEnumeration = 29;
constexpr long kUnion = 12756;
constexpr long kExtensionObject = 22;  // the built-in that carries any structure
constexpr long kVariant = 24;          // the built-in that carries any value

// What a data type travels as.
enum class Shape {
    Builtin,         // a built-in (`builtin` is its id)
    Structure,       // a concrete structure, embedded by value
    Enumeration,     // an enumeration: an Int32 on the wire, a UInt32 here
    OptionSet,       // bits in the built-in `builtin`
    AnyStructure,    // an abstract structure: an extension object
    AnyEnumeration,  // the abstract Enumeration
};

// `type` is set for Structure, Enumeration and OptionSet alone, and `builtin` stays 0 for
// Structure and both enumeration shapes. Callers may therefore test `type` to see whether a table
// entry is needed.
struct Carried {
    Shape shape = Shape::Builtin;
    long builtin = 0;
    const DataType* type = nullptr;
};

bool is_builtin_id(const NodeId& id) {
    return id.ns == 0 && id.id >= 1 && id.id <= 25;
}

// Whether the chain of base types from `id` reaches namespace zero's `root`.
// Namespace zero's Union is a Structure also where no file defines it.
bool derives_from(const NodeSet& nodes, NodeId id, long root) {
    // The limit of 64 steps turns a cycle into an error instead of an endless loop.
    for (int depth = 0; depth < 64; ++depth) {
        // The type itself counts as derived from the root. This test has to precede the one for
        // built-ins, as Structure's id 22 lies in the range 1 to 25 and would otherwise end the
        // walk with false.
        if (id.is_ns0(root)) return true;
        const DataType* t = nodes.find(id);
        if (t == nullptr && id.is_ns0(kUnion)) return root == kStructure;
        if (t == nullptr || !t->hasBase || is_builtin_id(id)) return false;
        id = t->base;
    }
    fail(text(id) + ": the base types run in a cycle");
}

Carried carried_as(const NodeSet& nodes, NodeId id, const std::string& where) {
    for (int depth = 0; depth < 64; ++depth) {
        // Structure (i=22) and BaseDataType (i=24) fall in this range too and leave here as
        // built-ins, with the same ids as ExtensionObject and Variant.
        if (is_builtin_id(id)) return {Shape::Builtin, id.id, nullptr};
        if (id.is_ns0(kStructure)) return {Shape::AnyStructure, kExtensionObject, nullptr};
        if (id.is_ns0(kEnumeration)) return {Shape::AnyEnumeration, 0, nullptr};
        // BaseDataType, Number, Integer, UInteger: any value.
        if (id.is_ns0(24) || id.is_ns0(26) || id.is_ns0(27) || id.is_ns0(28))
            return {Shape::Builtin, kVariant, nullptr};
        const DataType* t = nodes.find(id);
        if (t == nullptr) fail(where + ": unknown data type " + text(id));
        if (derives_from(nodes, id, kStructure)) {
            // The concrete type of an abstract structure is known only from the value, so there is
            // no layout to embed.
            if (t->abstract) return {Shape::AnyStructure, kExtensionObject, nullptr};
            return {Shape::Structure, 0, t};
        }
        if (derives_from(nodes, id, kEnumeration)) return {Shape::Enumeration, 0, t};
        if (!t->hasBase) fail(where + ": data type " + t->name + " has no base type");
        if (t->isOptionSet) {
            // The base may itself be a simple type, so it is resolved by the same rules. What
            // comes out must be one of the integers SByte to UInt64, ids 2 to 9.
            const Carried base = carried_as(nodes, t->base, where);
            if (base.shape != Shape::Builtin || base.builtin < 2 || base.builtin > 9)
                fail(where + ": option set " + t->name + " is not carried as an integer");
            return {Shape::OptionSet, base.builtin, t};
        }
        // For example Duration, whose base is Double, gives Builtin 11 on the next pass.
        id = t->base;  // a simple type travels as its base
    }
    fail(where + ": the base types run in a cycle");
}

bool is_union(const NodeSet& nodes, const DataType& t) {
    return t.isUnion || (t.hasBase && derives_from(nodes, t.base, kUnion));
}

// The fields of a structure on the wire: those of its base structures first.
std::vector<Field> all_fields(const NodeSet& nodes, const DataType& t) {
    std::vector<Field> out;
    // The recursion puts the outermost base first: a base with a and b under a type with c gives
    // a, b, c. A union lists its own fields alone, and a base that the node set doesn't define
    // adds nothing.
    if (t.hasBase && !t.base.is_ns0(kStructure) && !t.base.is_ns0(kUnion) && !is_union(nodes, t)) {
        if (const DataType* base = nodes.find(t.base)) out = all_fields(nodes, *base);
    }
    out.insert(out.end(), t.fields.begin(), t.fields.end());
    return out;
}

// The result points into seed.types, so the catalogue must stay alive and unchanged while it is
// used.
const Type* seed_builtin(const Catalogue& seed, long id) {
    for (const Type& t : seed.types)
        if (t.kind == Kind::Builtin && t.id == id) return &t;
    fail("the catalogue has no built-in of id " + std::to_string(id));
}

// The seed's type of a namespace-zero id (built-ins aside), or null.
const Type* seed_type(const Catalogue& seed, const NodeId& id) {
    // Ids up to 25 are refused here because built-ins are looked up by seed_builtin instead.
    if (id.ns != 0 || id.id <= 25) return nullptr;
    for (const Type& t : seed.types)
        if (t.id == id.id) return &t;
    return nullptr;
}

// ---- The wire, as a list of words --------------------------------------------
// Built-ins by name, enumerations as UInt32 (the seed's form), arrays as
// "array(...)", optional members as "optional(...)"; a union starts with
// "switch" and lists its arms as "arm(...)".

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

void seed_wire(const Catalogue& seed, const Type& t, std::vector<std::string>* out) {
    switch (t.kind) {
        case Kind::Builtin:
            return out->push_back(t.name);
        case Kind::Enum:
            return out->push_back("UInt32");
        case Kind::Alias:
            return out->push_back("ByteString");
        case Kind::Invalid:
            // No built-in has this name, so such a type shows up as a difference from the node
            // set.
            return out->push_back("?");
        case Kind::Record:
            break;
    }
    // A nested record adds its words in place, so the comparison sees the bytes' order and not how
    // the fields are grouped into records. An array becomes a single word instead: an array of a
    // record of Int32 and Double is "array(Int32 Double)", which can't be mistaken for two
    // separate fields.
    for (const typegen::Member& m : t.members) {
        std::vector<std::string> words;
        seed_wire(seed, seed.get(m.type), &words);
        if (m.array) {
            out->push_back("array(" + joined(words) + ")");
        } else {
            out->insert(out->end(), words.begin(), words.end());
        }
    }
}

// Declared ahead because field_wire and structure_wire call each other for nested structures.
void structure_wire(const NodeSet& nodes, const Catalogue& seed, const DataType& t, std::vector<std::string>* out);

void field_wire(const NodeSet& nodes, const Catalogue& seed, const Field& f, const std::string& where,
                std::vector<std::string>* out) {
    Carried c = carried_as(nodes, f.type, where);
    // A field that allows subtypes may hold a structure derived from the declared one, so it
    // travels as an extension object that names its type. member() applies the same rule, and the
    // two must stay in step.
    if (f.subtypes && c.shape == Shape::Structure) c = {Shape::AnyStructure, kExtensionObject, nullptr};
    switch (c.shape) {
        case Shape::Builtin:
        case Shape::AnyStructure:
        case Shape::OptionSet:
            return out->push_back(seed_builtin(seed, c.builtin)->name);
        case Shape::Enumeration:
        case Shape::AnyEnumeration:
            return out->push_back("UInt32");
        case Shape::Structure:
            return structure_wire(nodes, seed, *c.type, out);
    }
}

// Writes the selector first and then the fields. A structure with an Int32 and an optional Double,
// for example, gives "mask", "Int32", "optional(Double)".
void structure_wire(const NodeSet& nodes, const Catalogue& seed, const DataType& t, std::vector<std::string>* out) {
    const bool one_arm = is_union(nodes, t);
    if (one_arm) out->push_back("switch");
    const std::vector<Field> fields = all_fields(nodes, t);
    const bool masked = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.optional; });
    if (masked) out->push_back("mask");
    for (const Field& f : fields) {
        std::vector<std::string> words;
        field_wire(nodes, seed, f, t.name + "." + f.name, &words);
        // The wrapping goes from the inside out, so an optional array reads
        // "optional(array(...))".
        std::string word = f.array ? "array(" + joined(words) + ")" : joined(words);
        if (f.optional) word = "optional(" + word + ")";
        if (one_arm) word = "arm(" + word + ")";
        if (f.array || f.optional || one_arm) {
            out->push_back(word);
        } else {
            // Plain fields are added word by word, as seed_wire does, so that nested structures
            // compare equal on both sides.
            out->insert(out->end(), words.begin(), words.end());
        }
    }
}

// The file's wire of a data type that the seed also has.
std::vector<std::string> file_wire(const NodeSet& nodes, const Catalogue& seed, const DataType& t) {
    std::vector<std::string> out;
    if (derives_from(nodes, t.id, kStructure)) {
        structure_wire(nodes, seed, t, &out);
    } else {
        // Anything but a structure is put through as if it were a field of its own type, which
        // yields its one word.
        field_wire(nodes, seed, Field{t.name, t.id}, t.name, &out);
    }
    return out;
}

// ---- Members -------------------------------------------------------------------

const std::set<std::string> kKeywords = {
    "alignas", "alignof",  "and",     "asm",      "auto",      "bool",      "break",    "case",     "catch",
    "char",    "class",    "const",   "continue", "default",   "delete",    "do",       "double",   "else",
    "enum",    "explicit", "export",  "extern",   "false",     "float",     "for",      "friend",   "goto",
    "if",      "inline",   "int",     "long",     "mutable",   "namespace", "new",      "noexcept", "not",
    "nullptr", "operator", "or",      "private",  "protected", "public",    "register", "restrict", "return",
    "short",   "signed",   "sizeof",  "static",   "struct",    "switch",    "template", "this",     "throw",
    "true",    "try",      "typedef", "typeid",   "typename",  "union",     "unsigned", "using",    "virtual",
    "void",    "volatile", "while",   "xor"};

bool is_identifier(const std::string& s) {
    // The ranges are spelled out for ASCII, so the result doesn't depend on the locale as isalnum
    // would. A leading digit passes here; member_name refuses it separately.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The C name of a field: its name with a small first letter, as the seed's
// members are named; a keyword gets a trailing underscore.
std::string member_name(const std::string& field, const std::string& where) {
    if (!is_identifier(field)) fail(where + ": the name is no C identifier");
    std::string name = field;
    // The keyword test has to follow this step, since lowering can create a keyword: "NodeId"
    // becomes "nodeId", but "Default" becomes "default" and then "default_".
    if (name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    if (name[0] >= '0' && name[0] <= '9') fail(where + ": the name starts with a digit");
    return kKeywords.count(name) ? name + "_" : name;
}

// Holds the state of one build_model() run. `types` has to be complete before members are built,
// because generated_type() hands out pointers into it that a later push_back could invalidate. The
// node set and the catalogue are held by reference and must outlive the builder.
struct Builder {
    const NodeSet& nodes;
    const Catalogue& seed;
    // Positions are kept instead of pointers because `types` still grows while this map is filled.
    std::map<NodeId, std::size_t> generated;  // node id -> position in types
    std::vector<GenType> types;
    // Remembers what min_size() found; -1 marks a structure whose size is still being worked out.
    std::map<NodeId, int> minSizes;

    const GenType* generated_type(const NodeId& id) const {
        auto it = generated.find(id);
        return it == generated.end() ? nullptr : &types[it->second];
    }

    void set_builtin(GenMember* m, long id) const {
        const Type* b = seed_builtin(seed, id);
        const typegen::BuiltinFacts& f = b->builtin;
        m->kind = f.form == "boolean" ? "Boolean" : f.form == "number" ? "Fixed" : "Builtin";
        if (f.form == "boolean" || f.form == "number") m->width = f.size;
        m->index = typegen::index_name(*b);
        m->ctype = typegen::c_type(b->name);
        m->typeName = b->name;
        m->minSize = f.size;
        // `folded` is what a member adds to the fixedSize of its owner. A form of variable length
        // has no such share, but its smallest size still counts in minSize.
        if (f.form != "variable") m->folded = f.size;
    }

    void set_enum(GenMember* m, const std::string& name, const std::string& index) const {
        m->kind = "Enum";
        m->width = 4;
        m->index = index;
        m->ctype = typegen::c_type(name);
        m->typeName = name;
        m->minSize = 4;
        m->folded = 4;
    }

    // Leaves `folded` alone: an embedded record adds to the minSize of its owner and isn't counted
    // into fixedSize.
    void set_record(GenMember* m, const std::string& name, const std::string& index, const std::string& layout,
                    int minSize) const {
        m->kind = "Record";
        m->index = index;
        m->ctype = typegen::c_type(name);
        m->typeName = name;
        m->record = "&" + layout;
        m->minSize = minSize;
    }

    // The seed's own form of a type that both define; one that the seed
    // defines otherwise cannot be built on.
    void set_seed(GenMember* m, const Type& s, const std::string& where) const {
        // A seed enumeration without an index has no table entry to point to, which "-1" stands
        // for.
        if (s.kind == Kind::Enum) return set_enum(m, s.name, s.index >= 0 ? typegen::index_name(s) : "-1");
        if (s.kind == Kind::Record)
            return set_record(m, s.name, typegen::index_name(s), s.name + "_layout",
                              typegen::min_encoded_size(seed, s.name));
        if (s.kind == Kind::Alias) return set_builtin(m, 15);  // agreed: a ByteString
        fail(where + ": a field of the seed's type " + s.name);
    }

    GenMember member(const Field& f, const std::string& owner) {
        const std::string where = owner + "." + f.name;
        GenMember m;
        m.name = member_name(f.name, where);
        Carried c = carried_as(nodes, f.type, where);
        if (f.subtypes && c.shape == Shape::Structure) c = {Shape::AnyStructure, kExtensionObject, nullptr};
        // At most one of s and g is set, because build_model() doesn't register a type that the
        // seed has. A type of another file that the seed lacks is in neither, and the build fails.
        const Type* s = c.type ? seed_type(seed, c.type->id) : nullptr;
        const GenType* g = c.type ? generated_type(c.type->id) : nullptr;
        if (c.type != nullptr && s == nullptr && g == nullptr)
            fail(where + ": data type " + c.type->name + " is in neither table");
        switch (c.shape) {
            case Shape::Builtin:
            case Shape::AnyStructure:
                set_builtin(&m, c.builtin);
                break;
            case Shape::AnyEnumeration:
                set_enum(&m, "UInt32", "-1");
                break;
            case Shape::Enumeration:
                if (s) set_seed(&m, *s, where);
                if (g) set_enum(&m, g->name, index_name(*g));
                break;
            case Shape::OptionSet:
                if (s) set_seed(&m, *s, where);
                if (g) {
                    // The wire form, width and index are those of the underlying integer; only the
                    // C type and the type name are then replaced by the option set's own.
                    set_builtin(&m, c.builtin);
                    m.ctype = typegen::c_type(g->name);
                    m.typeName = g->name;
                }
                break;
            case Shape::Structure:
                if (s) set_seed(&m, *s, where);
                // min_size() calls member() for the fields of the nested structure, so sizes are
                // worked out depth first as they are needed.
                if (g) set_record(&m, g->name, index_name(*g), "layout_" + g->name, min_size(*c.type));
                break;
        }
        if (f.array) {
            // An array of an abstract enumeration holds UInt32 values.
            if (m.index == "-1") m.index = "UA_UINT32";
            // What was set for the element is overwritten where it describes size, while index, C
            // type and type name remain the element's. An array of Double goes from a minSize of 8
            // to 4, because an empty array still encodes its Int32 length.
            m.kind = "Array";
            m.width = 0;
            m.minSize = 4;
            m.folded = 0;
            m.array = true;
        }
        return m;
    }

    static std::string index_name(const GenType& t) { return "UA_" + typegen::upper(t.name); }

    // The fewest bytes a generated structure encodes in (at least 1).
    int min_size(const DataType& t) {
        auto known = minSizes.find(t.id);
        if (known != minSizes.end()) {
            // Meeting the mark again means that the structure is reached from inside itself.
            // Without this the recursion through member() would not end.
            if (known->second < 0) fail(t.name + ": structures contain each other in a cycle");
            return known->second;
        }
        // Must be set before the fields are visited, as they may lead back here.
        minSizes[t.id] = -1;
        int size = 0;
        if (is_union(nodes, t)) {
            // The smallest union is its switch field alone, with no arm after it.
            size = 4;
        } else {
            const std::vector<Field> fields = all_fields(nodes, t);
            // The mask is there even if no optional field is, and the optional fields themselves
            // count as absent.
            if (std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.optional; })) size = 4;
            for (const Field& f : fields)
                if (!f.optional) size += member(f, t.name).minSize;
        }
        minSizes[t.id] = std::max(size, 1);
        return minSizes[t.id];
    }

    // Fills in the members in wire order, the selector first, then adds up the sizes. It needs all
    // types registered, since member() looks up the types of the fields.
    void add_members(GenType* g, const DataType& t) {
        const std::vector<Field> fields = all_fields(nodes, t);
        const bool one_arm = is_union(nodes, t);
        const bool masked = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.optional; });
        if (one_arm || masked) {
            GenMember selector;
            selector.name = one_arm ? "switchField" : "encodingMask";
            selector.kind = one_arm ? "Switch" : "Mask";
            selector.width = 4;
            selector.index = "UA_UINT32";
            selector.ctype = "UA_UInt32";
            selector.typeName = "UInt32";
            selector.minSize = selector.folded = 4;
            g->members.push_back(selector);
            g->form = one_arm ? "union" : "optional";
        }
        // Mask bits count from 0 and go to optional fields alone: with a required, b and c
        // optional, b gets bit 0 and c bit 1. Arms count from 1, as a switch value of 0 means that
        // no arm is present.
        int bit = 0;
        int arm = 0;
        for (const Field& f : fields) {
            GenMember m = member(f, t.name);
            if (f.optional && one_arm) fail(t.name + "." + f.name + ": a union's arm is optional already");
            if (f.optional) m.selector = bit++;
            if (one_arm) m.selector = ++arm;
            // A member behind a selector may be missing from the wire, so it adds to neither sum.
            if (m.selector >= 0) m.minSize = m.folded = 0;
            g->members.push_back(m);
        }
        // The mask is a UInt32 and has no bit for a 33rd field.
        if (bit > 32) fail(t.name + ": more than 32 optional fields");
        std::set<std::string> names;
        for (const GenMember& m : g->members) {
            // An array claims a second name for its length: one called "values" also takes
            // "valuesSize". The selector is checked too, so a union with a field SwitchField
            // fails.
            if (!names.insert(m.name).second || (m.array && !names.insert(m.name + "Size").second))
                fail(t.name + "." + m.name + ": two members of this name");
        }
        g->fixedSize = g->minSize = 0;
        // For a mask, an Int32 and an optional Double both sums are 4 + 4 + 0 = 8.
        for (const GenMember& m : g->members) {
            g->fixedSize += m.folded;
            g->minSize += m.minSize;
        }
        g->minSize = std::max(g->minSize, 1);
    }
};

// The kind a data type of the file has in the second table, if any.
bool generated_kind(const NodeSet& nodes, const DataType& t, GenKind* kind) {
    // The roots are left out by name because derives_from() counts a type as derived from itself.
    if (t.id.is_ns0(kStructure) || t.id.is_ns0(kEnumeration) || is_builtin_id(t.id)) return false;
    if (derives_from(nodes, t.id, kStructure)) {
        *kind = GenKind::Record;
    } else if (derives_from(nodes, t.id, kEnumeration)) {
        *kind = GenKind::Enumeration;
    } else if (t.isOptionSet) {
        *kind = GenKind::OptionSet;
    } else {
        return false;  // a simple type: its members travel as its base
    }
    return true;
}

}  // namespace

// Types are matched by their namespace-zero id. The list of differing names has to be exact: a
// difference that isn't listed fails, and so does a listed name whose two forms agree or that one
// side lacks. An entry therefore can't outlive its reason.
void check_seed(const NodeSet& nodes, const Catalogue& seed, const std::set<std::string>& differing) {
    std::set<std::string> both;
    for (const auto& [id, t] : nodes.types) {
        const Type* s = seed_type(seed, id);
        if (s == nullptr) continue;
        both.insert(s->name);
        std::vector<std::string> ours;
        seed_wire(seed, *s, &ours);
        const std::vector<std::string> theirs = file_wire(nodes, seed, t);
        const bool differ = ours != theirs;
        if (differ && !differing.count(s->name))
            fail(s->name + ": the seed's record and the node set disagree on the wire: the seed has (" + joined(ours) +
                 "), the node set (" + joined(theirs) + ")");
        if (!differ && differing.count(s->name))
            fail(s->name + ": listed as differing, but the seed's record and the node set agree");
    }
    for (const std::string& name : differing)
        if (!both.count(name)) fail(name + ": listed as differing, but not a type of both");
}

// Works in two passes, registration and filling in. `first` is the table index of the first
// generated type, and the others follow in the order in which nodes.types is walked.
Model build_model(const NodeSet& nodes, int file, const Catalogue& seed, int first) {
    Builder b{nodes, seed, {}, {}, {}};
    for (const auto& [id, t] : nodes.types) {
        GenKind kind;
        // Types of other files, types that the seed already has and simple types get no entry.
        if (t.file != file || seed_type(seed, id) != nullptr || !generated_kind(nodes, t, &kind)) continue;
        if (!is_identifier(t.name)) fail(t.name + ": the name is no C identifier");
        GenType g;
        g.kind = kind;
        g.name = t.name;
        g.id = id;
        // With first = 300 the third registered type gets 302, as two are in the list by then.
        g.index = first + static_cast<int>(b.types.size());
        // The encoding id is stored without a namespace, so it is taken only if it shares the
        // type's own.
        if (t.hasEncoding && t.binaryEncoding.ns == id.ns) g.encodingId = t.binaryEncoding.id;
        // The size before push_back is the position that the new entry is about to get.
        b.generated[id] = b.types.size();
        b.types.push_back(g);
    }
    // The list no longer grows from here on, so references and pointers to its entries hold
    // throughout the pass.
    for (GenType& g : b.types) {
        // Can't be null, as the id was taken from this same node set in the first pass.
        const DataType& t = *nodes.find(g.id);
        if (seed.has(g.name)) {
            // A type the seed's catalogue has without an index (an
            // enumeration): the entry takes the seed's record and operations.
            const Type& s = seed.get(g.name);
            // A shared name is accepted in one case alone: an enumeration on both sides that has
            // no index in the seed.
            if (s.index >= 0 || s.kind != Kind::Enum || g.kind != GenKind::Enumeration)
                fail(g.name + ": the seed's catalogue has a type of this name");
            g.seedOperations = true;
        }
        if (g.kind == GenKind::Record) b.add_members(&g, t);
        // The field names of records have been checked by member_name() already; here the fields
        // are the names of values.
        if (g.kind != GenKind::Record) {
            for (const Field& v : t.fields)
                if (!is_identifier(v.name)) fail(g.name + "." + v.name + ": the name is no C identifier");
        }
        if (g.kind == GenKind::Enumeration) {
            g.values = t.fields;
            g.minSize = g.fixedSize = 4;
        }
        if (g.kind == GenKind::OptionSet) {
            // The option set takes its size from the integer that carries it, so one based on
            // UInt16 encodes in 2 bytes. carried_as() has already refused a base that is no
            // integer.
            const Carried c = carried_as(nodes, g.id, g.name);
            g.base = seed_builtin(seed, c.builtin)->name;
            g.values = t.fields;
            g.minSize = g.fixedSize = seed_builtin(seed, c.builtin)->builtin.size;
        }
    }
    Model model;
    model.types = std::move(b.types);
    return model;
}

}  // namespace nodesetgen
