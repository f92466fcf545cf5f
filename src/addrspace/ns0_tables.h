// The constant tables of namespace zero, written by tools/addrgen from
// catalogue/Opc.Ua.NodeSet2.xml. Nothing here holds a pointer: every table
// refers to the others by index or offset, so that all of them are
// read-only data that costs no relocation and no work at start-up.
#pragma once

#include <cstdint>

namespace ua::ns0 {

// An index or offset that refers to nothing.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

enum NodeFlag : std::uint8_t {
    kIsAbstract = 1,
    kSymmetric = 2,
    kHistorizing = 4,
    kExecutable = 8,  // UserExecutable too
    kContainsNoLoops = 16,
    kHasAccessRestrictions = 32,
};

// One node; the nodes stand in the order of their numeric ids.
struct Node {
    std::uint32_t id;
    std::uint32_t browseName;   // text offset; the namespace index is 0
    std::uint32_t displayName;  // text offset; no locale
    std::uint32_t description;  // text offset, or kNone
    std::uint32_t inverseName;  // text offset (reference types), or kNone
    std::uint32_t firstReference;
    // Value (variables, variable types) or DataTypeDefinition (data types):
    // a blob, or kNone when the file gives none or it could not be encoded.
    std::uint32_t value;
    std::uint32_t rolePermissions;  // blob, or kNone
    // What the role Anonymous, the one role of every session of this server,
    // holds of the node: its entries of rolePermissions (a blob, kNone when
    // the node has none) and the permission bits they grant (all when the
    // node has no role permissions).
    std::uint32_t anonymousRolePermissions;
    std::uint32_t anonymousPermissions;
    std::uint32_t dataType;  // variables and variable types: a namespace-zero id
    std::int32_t valueRank;
    std::uint16_t referenceCount;
    std::uint16_t accessRestrictions;  // when kHasAccessRestrictions is set
    std::uint16_t arrayDimensions;     // first entry of `dimensions`
    std::uint8_t arrayDimensionsCount;
    std::uint8_t nodeClass;  // the NodeClass bit: 1 object, 2 variable, 4 method, ...
    std::uint8_t flags;      // NodeFlag
    std::uint8_t accessLevel;
    std::uint8_t eventNotifier;
};

// One reference as its source node sees it; both directions are listed,
// the inverse one at the target.
struct Reference {
    std::uint16_t target;  // index into nodes
    std::uint8_t type;     // index into reference_types
    std::uint8_t inverse;  // 1: the source is the reference's target
};

// Bytes of the binary encoding: a Variant for values, role permissions and
// data type definitions.
struct Blob {
    std::uint32_t offset;  // into blob_bytes
    std::uint32_t length;
};

extern const Node nodes[];
extern const std::uint32_t node_count;
// For each numeric id below index_by_id_count: the index of its node, or
// kNoNode.
constexpr std::uint16_t kNoNode = 0xFFFF;
extern const std::uint16_t index_by_id[];
extern const std::uint32_t index_by_id_count;
extern const Reference references[];
extern const std::uint32_t reference_count;
// The node index of each reference type that a reference names.
extern const std::uint16_t reference_types[];
extern const std::uint32_t reference_type_count;
extern const std::uint32_t dimensions[];
extern const Blob blobs[];
extern const std::uint32_t blob_count;
extern const unsigned char blob_bytes[];
extern const std::uint32_t blob_bytes_size;
// Texts: a two-byte little-endian length, then the UTF-8 bytes.
extern const unsigned char texts[];
extern const std::uint32_t texts_size;

}  // namespace ua::ns0
