/*
 * Reads one XML node set into a NodeSet shared by all the files read into it. The aliases are
 * collected first, since parse_id needs them for every id that follows. One pass over the data
 * types then fills the map, and two further passes tie each type to its default binary encoding:
 * one starts from the encoding objects, the other from the data types. Input that cannot be
 * represented goes to fail(), which ends the program, so no error is returned to the caller.
 */
#include "nodeset.h"

#include <pugixml.hpp>

#include <cstdlib>

#include "catalogue.h"

namespace nodesetgen {
namespace {

using typegen::fail;

// Both are ids in namespace 0. References are compared by number after parse_id, so "HasSubtype"
// as an alias and a plain "i=45" match alike.
constexpr long kHasSubtype = 45;
constexpr long kHasEncoding = 38;

// A file's aliases: names that attributes use for node ids ("Int32", "HasSubtype").
using Aliases = std::map<std::string, std::string>;

// Takes digits only: an empty string, a sign or a space gives false and leaves *out unchanged.
bool parse_number(const std::string& s, long* out) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

// Looks the text up as an alias once, then takes an optional "ns=<n>;" and a required "i=<n>". For
// "ns=1;i=3001" the semicolon is at 4, so substr(3, 1) gives "1" and "i=3001" remains. Without the
// prefix the namespace stays 0. `where` only serves the message.
NodeId parse_id(const std::string& written, const Aliases& aliases, const std::string& where) {
    auto alias = aliases.find(written);
    const std::string& s = alias == aliases.end() ? written : alias->second;
    NodeId id;
    std::string rest = s;
    if (rest.compare(0, 3, "ns=") == 0) {
        const std::size_t semicolon = rest.find(';');
        long ns = 0;
        if (semicolon == std::string::npos || !parse_number(rest.substr(3, semicolon - 3), &ns))
            fail(where + ": bad node id '" + s + "'");
        id.ns = static_cast<int>(ns);
        rest = rest.substr(semicolon + 1);
    }
    // String, GUID and opaque ids end here, and so does the empty text of a missing attribute.
    if (rest.compare(0, 2, "i=") != 0 || !parse_number(rest.substr(2), &id.id))
        fail(where + ": node id '" + s + "' is not numeric");
    return id;
}

// "1:TestUnion" names TestUnion of namespace 1.
std::string plain_name(const std::string& browse) {
    const std::size_t colon = browse.find(':');
    return colon == std::string::npos ? browse : browse.substr(colon + 1);
}

bool is_reference(const pugi::xml_node& r, long type, const Aliases& aliases, const std::string& where) {
    return parse_id(r.attribute("ReferenceType").value(), aliases, where).is_ns0(type);
}

// An absent IsForward means a forward reference.
bool forward(const pugi::xml_node& r) {
    return std::string(r.attribute("IsForward").as_string("true")) != "false";
}

// Appends the fields in document order; the flags that the XML leaves out are false.
void read_definition(const pugi::xml_node& def, const Aliases& aliases, DataType* t) {
    t->hasDefinition = true;
    t->isUnion = def.attribute("IsUnion").as_bool(false);
    t->isOptionSet = def.attribute("IsOptionSet").as_bool(false);
    for (const pugi::xml_node& f : def.children("Field")) {
        Field field;
        field.name = f.attribute("Name").value();
        const std::string where = t->name + "." + field.name;
        if (field.name.empty()) fail(t->name + ": a field without a name");
        // Without the attribute the field keeps its default type, i=24.
        if (const pugi::xml_attribute type = f.attribute("DataType"))
            field.type = parse_id(type.value(), aliases, where);
        // An absent rank counts as -1, a scalar, and 1 is a one-dimensional array. Field has only
        // a flag for arrays, so other ranks cannot be expressed and are refused.
        const int rank = f.attribute("ValueRank").as_int(-1);
        if (rank != -1 && rank != 1) fail(where + ": value rank " + std::to_string(rank) + " is not supported");
        field.array = rank == 1;
        field.optional = f.attribute("IsOptional").as_bool(false);
        field.subtypes = f.attribute("AllowSubTypes").as_bool(false);
        field.value = f.attribute("Value").as_llong(0);
        t->fields.push_back(field);
    }
}

DataType read_data_type(const pugi::xml_node& node, const Aliases& aliases, int file) {
    DataType t;
    t.name = plain_name(node.attribute("BrowseName").value());
    t.id = parse_id(node.attribute("NodeId").value(), aliases, t.name);
    t.abstract = node.attribute("IsAbstract").as_bool(false);
    t.file = file;
    for (const pugi::xml_node& r : node.child("References").children("Reference")) {
        // The subtype names its parent through an inverse HasSubtype; a forward one would point to
        // a child of this type.
        if (is_reference(r, kHasSubtype, aliases, t.name) && !forward(r)) {
            t.hasBase = true;
            t.base = parse_id(r.child_value(), aliases, t.name);
        }
    }
    if (const pugi::xml_node def = node.child("Definition")) read_definition(def, aliases, &t);
    return t;
}

}  // namespace

// Leaves out "ns=" for namespace 0 and so gives the two forms that parse_id reads.
std::string text(const NodeId& id) {
    return (id.ns ? "ns=" + std::to_string(id.ns) + ";" : std::string()) + "i=" + std::to_string(id.id);
}

void read_nodeset(const std::string& path, int file, NodeSet* out) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed) fail(path + ": " + parsed.description() + " at byte " + std::to_string(parsed.offset));
    const pugi::xml_node root = doc.child("UANodeSet");
    if (!root) fail(path + ": no UANodeSet element");
    Aliases aliases;
    for (const pugi::xml_node& a : root.child("Aliases").children("Alias"))
        aliases[a.attribute("Alias").value()] = a.child_value();
    for (const pugi::xml_node& node : root.children("UADataType")) {
        DataType t = read_data_type(node, aliases, file);
        const NodeId id = t.id;
        // A type whose id is already in the map, even from an earlier file, is replaced.
        out->types[id] = std::move(t);
    }
    // The default binary encodings: objects named "Default Binary" that a
    // HasEncoding reference ties to their data type, from either end.
    std::map<NodeId, bool> binary;
    for (const pugi::xml_node& object : root.children("UAObject")) {
        const std::string name = plain_name(object.attribute("BrowseName").value());
        const NodeId id = parse_id(object.attribute("NodeId").value(), aliases, name);
        // Every object is entered, so the pass over the data types can tell a binary encoding from
        // other objects of this file.
        binary[id] = name == "Default Binary";
        if (name != "Default Binary") continue;
        for (const pugi::xml_node& r : object.child("References").children("Reference")) {
            // HasEncoding runs from the type to its encoding, so seen from the object it is
            // inverse.
            if (!is_reference(r, kHasEncoding, aliases, name) || forward(r)) continue;
            auto type = out->types.find(parse_id(r.child_value(), aliases, name));
            // The type may come from this file or an earlier one; one that has not been read is
            // passed over.
            if (type == out->types.end()) continue;
            type->second.hasEncoding = true;
            type->second.binaryEncoding = id;
        }
    }
    // The same link seen from the type, where it is forward. This has to follow the object pass,
    // which fills `binary`.
    for (const pugi::xml_node& node : root.children("UADataType")) {
        DataType& t = out->types[parse_id(node.attribute("NodeId").value(), aliases, "data type")];
        for (const pugi::xml_node& r : node.child("References").children("Reference")) {
            if (!is_reference(r, kHasEncoding, aliases, t.name) || !forward(r)) continue;
            const NodeId encoding = parse_id(r.child_value(), aliases, t.name);
            // An id that is no object of this file is inserted as false here and skipped.
            if (!binary[encoding]) continue;
            t.hasEncoding = true;
            t.binaryEncoding = encoding;
        }
    }
}

}  // namespace nodesetgen
