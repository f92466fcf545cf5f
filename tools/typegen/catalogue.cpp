/*
 * Reads the text catalogue into a Catalogue, checks it, and answers the questions that generators
 * ask of it: dependency order, index order, names and smallest encodings. read_catalogue() checks
 * only what a single line or its predecessors can show; validate() checks the rules between types
 * and should run before the queries, which look members up by name and rely on the line order. The
 * returned pointers refer into the catalogue's own vector, so it must outlive them and stay
 * unchanged. Errors end the program through fail().
 */
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

namespace typegen {
namespace {

std::string at_line(int line) {
    return "line " + std::to_string(line) + ": ";
}

// Needs no return at the end, because fail() is declared [[noreturn]].
Kind parse_kind(const std::string& word, int line) {
    if (word == "builtin") return Kind::Builtin;
    if (word == "record") return Kind::Record;
    if (word == "enum") return Kind::Enum;
    if (word == "alias") return Kind::Alias;
    if (word == "invalid") return Kind::Invalid;
    fail(at_line(line) + "unknown kind '" + word + "'");
}

// Refuses signs as well as letters, so a caller must handle the "-" of an empty column first.
int parse_number(const std::string& word, int line) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        fail(at_line(line) + "'" + word + "' is not a number");
    return std::stoi(word);
}

// Continues on the stream after the four common columns. "number 4 -" gives a four-byte number
// with an empty inlineForm; a fourth word is an error.
BuiltinFacts parse_builtin_facts(std::istringstream& words, int line) {
    BuiltinFacts f;
    std::string size, inlineForm, extra;
    if (!(words >> f.form >> size >> inlineForm) || (words >> extra))
        fail(at_line(line) + "a built-in needs <form> <size> <inline>");
    if (f.form != "boolean" && f.form != "number" && f.form != "fixed" && f.form != "variable")
        fail(at_line(line) + "unknown form '" + f.form + "'");
    f.size = parse_number(size, line);
    // min_encoded_size() returns this size, so a built-in never counts as zero bytes.
    if (f.size < 1) fail(at_line(line) + "a built-in takes at least one byte");
    if (f.form == "boolean" && f.size != 1) fail(at_line(line) + "a boolean takes one byte");
    if (f.form == "number" && f.size != 1 && f.size != 2 && f.size != 4 && f.size != 8)
        fail(at_line(line) + "a number is 1, 2, 4 or 8 bytes wide");
    if (inlineForm != "-") f.inlineForm = inlineForm;
    return f;
}

}  // namespace

// kTool is only declared in the header; the program that uses this code defines it.
void fail(const std::string& what) {
    std::cerr << kTool << ": " << what << "\n";
    std::exit(1);
}

// Characters go to toupper as unsigned char, since a negative value other than EOF is undefined
// there.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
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
        // A leading space marks a member of the entry last read, so the members must follow their
        // record directly.
        if (text[0] == ' ') {
            Member m;
            std::string extra;
            if (!(words >> m.name >> m.type) || (words >> extra)) fail(at_line(line) + "bad member");
            if (cat.types.empty() || cat.types.back().kind != Kind::Record)
                fail(at_line(line) + "member outside a record");
            // "Node[]" becomes the type "Node" with the array flag set. A bare "[]" has no element
            // name and is left as it is.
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
        // "-" means that the type has no index, or below no id, and both are kept as -1.
        t.index = index == "-" ? -1 : parse_number(index, line);
        t.id = id == "-" ? -1 : parse_number(id, line);
        t.line = line;
        if (t.kind == Kind::Builtin) {
            t.builtin = parse_builtin_facts(words, line);
        } else if (t.kind == Kind::Alias) {
            std::string extra;
            // The base is optional in the line; an alias that names none is carried as a
            // ByteString.
            if (!(words >> t.base)) t.base = "ByteString";
            if (words >> extra) fail(at_line(line) + "unexpected '" + extra + "'");
        } else {
            std::string encoding, extra;
            // Without this column encodingId stays -1, which validate() takes as no encoding.
            if (words >> encoding) t.encodingId = parse_number(encoding, line);
            if (words >> extra) fail(at_line(line) + "unexpected '" + extra + "'");
        }
        if (cat.has(t.name)) fail(at_line(line) + "duplicate type " + t.name);
        // Stores the position the type is about to get. Unlike a pointer, it stays valid when the
        // vector grows.
        cat.byName[t.name] = cat.types.size();
        cat.types.push_back(t);
    }
    return cat;
}

// ---- Checks ------------------------------------------------------------

void validate(const Catalogue& cat) {
    // The index column follows the order of the lines.
    int next = 0;
    // Set at the first type without an index; an indexed type after it is an error. Indices 0, 1,
    // 2, then "-" pass, but 0, "-", 1 does not.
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
        // The invalid type's id 0 counts as an id here; only a negative one is absent.
        if ((t.index < 0) != (t.id < 0)) fail(t.name + ": a type has both an index and an id, or neither");
        // Requiring a built-in rules out chains of aliases, so min_encoded_size() takes a single
        // step from an alias to its base.
        if (t.kind == Kind::Alias && (!cat.has(t.base) || cat.get(t.base).kind != Kind::Builtin))
            fail(at_line(t.line) + t.name + ": an alias stands for a built-in, not " + t.base);
        if (t.kind == Kind::Builtin && t.index < 0) fail(t.name + ": a built-in needs a type index");
        for (const Member& m : t.members) {
            // Must come before get(), which throws for a name that is not in the map.
            if (!cat.has(m.type)) fail(t.name + "." + m.name + ": unknown type " + m.type);
            const Type& mt = cat.get(m.type);
            if (mt.kind == Kind::Alias || mt.kind == Kind::Invalid) fail(t.name + "." + m.name + ": bad member type");
            if (m.array && mt.index < 0) fail(t.name + "." + m.name + ": array elements need a type index");
        }
    }
    // Gathers all type ids before looking at any encoding, so that a clash is found whichever line
    // comes first. Id 0 is left out, as it belongs to the invalid type.
    std::set<long> ids, encodings;
    for (const Type& t : cat.types)
        if (t.id > 0) ids.insert(t.id);
    for (const Type& t : cat.types) {
        if (t.encodingId < 0) continue;
        if (t.kind != Kind::Record || t.index < 0) fail(t.name + ": only a record of the table has an encoding id");
        // insert() reports false in `second` when an earlier record already has this encoding id.
        if (t.encodingId == 0 || ids.count(t.encodingId) || !encodings.insert(t.encodingId).second)
            fail(t.name + ": encoding id " + std::to_string(t.encodingId) + " is zero or not unique");
    }
    // The built-ins stand first, and the variant relies on built-in i having
    // the id i + 1.
    std::vector<const Type*> byIndex(count);
    // Fills every slot: the first loop proved that the indices are exactly 0 to count - 1.
    for (const Type& t : cat.types)
        if (t.index >= 0) byIndex[t.index] = &t;
    // Turns false at the first other type and stays so, which exposes any built-in that comes
    // later.
    bool builtins = true;
    for (const Type* t : byIndex) {
        if (t->kind != Kind::Builtin) builtins = false;
        if (t->kind == Kind::Builtin && !builtins) fail(t->name + ": built-ins stand before every other type");
        if (t->kind == Kind::Builtin && t->id != t->index + 1) fail(t->name + ": built-in i has the id i + 1");
    }
    // The lookup relies on ids ascending with the index, the invalid type last.
    if (byIndex.back()->kind != Kind::Invalid || byIndex.back()->id != 0)
        fail("the invalid type must stand last with id 0");
    // Leaves out the last entry, whose id 0 would break the order. With five entries, i runs from
    // 1 to 3 and entry 4 is not compared.
    for (int i = 1; i < count - 1; ++i)
        if (byIndex[i]->id <= byIndex[i - 1]->id) fail(byIndex[i]->name + ": ids must ascend with the index");
}

// Records in an order where every record precedes the records that embed
// it or hold arrays of it, so that each member table refers only to tables
// defined above it.
std::vector<const Type*> records_in_dependency_order(const Catalogue& cat, bool arrays_too) {
    // `done` holds the finished records and `active` those on the current path of the depth-first
    // walk.
    std::vector<const Type*> out;
    std::set<std::string> done, active;
    std::function<void(const Type&)> visit = [&](const Type& t) {
        if (done.count(t.name)) return;
        // Meeting a record that is still on the path means it contains itself, directly or through
        // others. A record with an array of itself passes when arrays_too is false, because that
        // member is not followed, but is refused when it is true.
        if (active.count(t.name)) fail(t.name + ": records contain each other in a cycle");
        active.insert(t.name);
        for (const Member& m : t.members) {
            const Type& mt = cat.get(m.type);
            if ((!m.array || arrays_too) && mt.kind == Kind::Record) visit(mt);
        }
        active.erase(t.name);
        done.insert(t.name);
        // Added only after its members have been visited: if Outer embeds Inner, Inner comes out
        // first even when Outer's line precedes it.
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
    // Binary mode on both streams keeps the comparison and the written bytes free of line-end
    // conversion.
    std::ifstream old(path, std::ios::binary);
    // A file that cannot be opened for reading counts as changed and is written.
    if (old) {
        std::stringstream current;
        current << old.rdbuf();
        if (current.str() == content) return;
    }
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) fail("cannot write " + path);
}

std::string c_type(const std::string& name) {
    return "UA_" + name;
}

std::string index_name(const Type& t) {
    return "UA_" + upper(t.name);
}

// The fewest bytes a value of the type encodes in: what an array count is
// checked against before its elements are allocated. An array is at least
// its count.
int min_encoded_size(const Catalogue& cat, const std::string& name) {
    // Expects validated names, as get() throws for an unknown one.
    const Type& t = cat.get(name);
    switch (t.kind) {
        case Kind::Builtin:
            return t.builtin.size;
        case Kind::Enum:
            return 4;
        case Kind::Alias:
            return min_encoded_size(cat, t.base);
        case Kind::Invalid:
            return 1;
        case Kind::Record:
            break;
    }
    int size = 0;
    // Only embedded members are followed, so an array of the record's own type does no harm,
    // whereas a record that embeds itself would recurse without end; validate() does not look for
    // such a cycle. A record with a four-byte number and one array gives 4 + 4 = 8.
    for (const Member& m : t.members) size += m.array ? 4 : min_encoded_size(cat, m.type);
    // A record without members sums to 0, which would put no limit on an array count, so 1 is the
    // least returned.
    return size > 0 ? size : 1;
}

}  // namespace typegen
