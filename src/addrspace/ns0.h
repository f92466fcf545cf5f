// Reading the constant tables of namespace zero: a node by its numeric id
// (through the table of ids), its texts and its encoded values.
#pragma once

#include "addrspace/ns0_tables.h"
#include "ua_basictypes.h"

namespace ua::ns0 {

// The node of numeric id `id`, or null.
const Node* find(std::uint32_t id);

inline std::uint32_t index_of(const Node* n) {
    return static_cast<std::uint32_t>(n - nodes);
}

// A text of the tables as a string that borrows its bytes; the null string
// for kNone.
UA_String text(std::uint32_t offset);

// The bytes of a blob, borrowed; the null byte string for kNone.
UA_ByteString blob(std::uint32_t index);

// The references of a node.
inline const Reference* references_of(const Node* n) {
    return references + n->firstReference;
}

// The namespace-zero id of a reference's type.
inline std::uint32_t reference_type_id(const Reference& r) {
    return nodes[reference_types[r.type]].id;
}

}  // namespace ua::ns0
