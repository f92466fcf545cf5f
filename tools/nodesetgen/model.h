// What nodesetgen makes of the node sets and the seed's catalogue: the
// check that the types both define agree on the wire, and the records,
// enumerations and option sets of the second table, each member resolved
// to a row of the member tables.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "nodeset.h"

namespace nodesetgen {

// One member of a generated record, as its row of the member table says it.
struct GenMember {
    std::string name;      // the C member
    std::string kind;      // a ua::MemberKind
    int width = 0;         // Boolean, Fixed, Enum, Mask, Switch
    std::string index;     // the type index constant, empty where the kind has none
    std::string ctype;     // the C type of the value (of an element, for arrays)
    std::string record;    // the layout of a nested or element record, or empty
    std::string typeName;  // the type in the text catalogue
    bool array = false;
    int selector = -1;  // the mask's bit or the union's arm; -1: always travels
    int minSize = 0;    // the fewest bytes it adds to the record's encoding
    int folded = 0;     // the bytes it adds to the record's constant size
};

enum class GenKind { Record, Enumeration, OptionSet };

struct GenType {
    GenKind kind = GenKind::Record;
    std::string name;
    NodeId id;
    long encodingId = 0;  // 0: none
    int index = 0;
    std::string form;  // records: "", "optional" or "union"
    std::vector<GenMember> members;
    std::string base;  // option sets: the built-in they are carried as
    // An enumeration that the seed's catalogue has without a type index:
    // the entry takes the seed's record and operations.
    bool seedOperations = false;
    std::vector<Field> values;
    int minSize = 1;
    int fixedSize = 0;
};

struct Model {
    std::vector<GenType> types;  // in type-index order (ascending node id)
    std::string indexName(const GenType& t) const { return "UA_" + typegen::upper(t.name); }
};

// Checks every type of the seed's table that the node sets also define:
// both must put the same bytes on the wire, but for the names in
// `differing`, which must differ. A disagreement ends the program with the
// type's name.
void check_seed(const NodeSet& nodes, const typegen::Catalogue& seed, const std::set<std::string>& differing);

// The structures, enumerations and option sets of the node set file
// `file` that the seed lacks, with type indices from `first` on. A field
// of an unknown data type ends the program with the field's name.
Model build_model(const NodeSet& nodes, int file, const typegen::Catalogue& seed, int first);

}  // namespace nodesetgen
