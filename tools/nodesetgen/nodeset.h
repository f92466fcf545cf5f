// The data types of node set files (the standard's NodeSet2 XML) as
// nodesetgen reads them: each DataType node with its base type, its
// definition and its default binary encoding.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nodesetgen {

// A numeric node id; the generator knows no other form.
struct NodeId {
    int ns = 0;
    long id = 0;
    bool operator<(const NodeId& o) const { return ns != o.ns ? ns < o.ns : id < o.id; }
    bool operator==(const NodeId& o) const { return ns == o.ns && id == o.id; }
    bool is_ns0(long n) const { return ns == 0 && id == n; }
};

std::string text(const NodeId& id);  // "i=12" or "ns=1;i=3001"

// A field of a structure, or a value of an enumeration or option set.
struct Field {
    std::string name;
    NodeId type{0, 24};  // a field without a data type holds any value (BaseDataType)
    bool array = false;
    bool optional = false;
    bool subtypes = false;  // AllowSubTypes: values of subtypes of `type` too
    long value = 0;         // enumerations: the value; option sets: the bit
};

struct DataType {
    NodeId id;
    std::string name;
    bool abstract = false;
    bool hasBase = false;
    NodeId base;
    bool hasDefinition = false;
    bool isUnion = false;
    bool isOptionSet = false;
    std::vector<Field> fields;  // the definition's own, without those of the base
    bool hasEncoding = false;
    NodeId binaryEncoding;  // the node of its default binary encoding
    int file = 0;           // the position of the file that defines it
};

struct NodeSet {
    std::map<NodeId, DataType> types;
    const DataType* find(const NodeId& id) const {
        auto it = types.find(id);
        return it == types.end() ? nullptr : &it->second;
    }
};

// Adds the data types of one file, the file-th read; a file that is no
// node set, or a node id of a form other than numeric, ends the program.
void read_nodeset(const std::string& path, int file, NodeSet* out);

}  // namespace nodesetgen
