// The namespace-zero type catalogue (catalogue/types.txt) as the host
// generators read it: typegen turns it into the seed's records and tables,
// nodesetgen checks the standard's current file against it and builds on
// its types. The format is described at the top of the catalogue file.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace typegen {

// The program's name, for its messages.
extern const char* const kTool;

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
    std::string base;      // an alias: the built-in it is carried as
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

// Writes "<tool>: what" and ends the program with exit status 1.
[[noreturn]] void fail(const std::string& what);

std::string upper(std::string s);

// Reads and checks a catalogue; a catalogue the record operations could not
// rely on ends the program with the reason.
Catalogue read_catalogue(const std::string& path);
void validate(const Catalogue& cat);

// Records in an order where every record precedes the records that embed
// it (and, with arrays_too, those that hold arrays of it).
std::vector<const Type*> records_in_dependency_order(const Catalogue& cat, bool arrays_too);

// The types with a type index, in index order.
std::vector<const Type*> indexed_types(const Catalogue& cat);

// The fewest bytes a value of the type encodes in.
int min_encoded_size(const Catalogue& cat, const std::string& name);

// "UA_<Name>" and the index constant "UA_<NAME>".
std::string c_type(const std::string& name);
std::string index_name(const Type& t);

// Files are only rewritten when their content changes, so that a rebuild
// after an unrelated edit recompiles nothing.
void write_if_changed(const std::string& path, const std::string& content);

}  // namespace typegen
