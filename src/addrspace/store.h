// The inside of the address space: the store's nodes, the view of a node
// that is namespace zero's constant, the store's, or both (a namespace-zero
// node with references or callbacks the application added), and the walks
// over references and the type hierarchy that the services share.
#pragma once

#include <cstdint>

#include "addrspace/ns0.h"
#include "ua_addressspace.h"
#include "ua_services_addressspace.h"

// One reference as its node lists it; both ids owned.
struct UA_StoreReference {
    UA_NodeId type;
    UA_NodeId target;
    UA_Boolean inverse;
};

// A node of the store; every member owned. nodeClass 0 marks what the
// application added to the namespace-zero node of the same id: references
// and callbacks, and nothing else.
struct UA_StoreNode {
    UA_NodeId id;
    UA_UInt32 nodeClass;
    UA_QualifiedName browseName;
    UA_LocalizedText displayName;
    UA_LocalizedText description;
    UA_LocalizedText inverseName;
    UA_UInt32 writeMask;
    UA_UInt32 userWriteMask;
    UA_Boolean isAbstract;
    UA_Boolean symmetric;
    UA_Boolean containsNoLoops;
    UA_Boolean executable;
    UA_Boolean userExecutable;
    UA_Boolean historizing;
    UA_Byte eventNotifier;
    UA_Byte accessLevel;
    UA_Byte userAccessLevel;
    UA_Double minimumSamplingInterval;
    UA_NodeId dataType;
    UA_Int32 valueRank;
    UA_Int32 arrayDimensionsSize;
    UA_UInt32* arrayDimensions;  // a block of arrayDimensionsSize numbers
    UA_DataValue value;          // held when hasCallbacks is false
    UA_Boolean hasCallbacks;
    UA_ValueCallbacks callbacks;
    UA_MethodCallback method;
    void* methodContext;
    UA_UInt32 referenceCount;
    UA_UInt32 referenceCapacity;
    UA_StoreReference* references;
};

namespace ua {

// Well-known ids of namespace zero.
namespace id {
constexpr UA_UInt32 kBaseDataType = 24;
constexpr UA_UInt32 kStructure = 22;
constexpr UA_UInt32 kEnumeration = 29;
constexpr UA_UInt32 kReferences = 31;
constexpr UA_UInt32 kHierarchicalReferences = 33;
constexpr UA_UInt32 kHasChild = 34;
constexpr UA_UInt32 kOrganizes = 35;
constexpr UA_UInt32 kHasEncoding = 38;
constexpr UA_UInt32 kHasTypeDefinition = 40;
constexpr UA_UInt32 kAggregates = 44;
constexpr UA_UInt32 kHasSubtype = 45;
constexpr UA_UInt32 kHasProperty = 46;
constexpr UA_UInt32 kHasComponent = 47;
constexpr UA_UInt32 kBaseObjectType = 58;
constexpr UA_UInt32 kFolderType = 61;
constexpr UA_UInt32 kBaseVariableType = 62;
constexpr UA_UInt32 kBaseDataVariableType = 63;
constexpr UA_UInt32 kPropertyType = 68;
constexpr UA_UInt32 kArgument = 296;
constexpr UA_UInt32 kArgumentEncoding = 298;
}  // namespace id

// ---- Node ids -------------------------------------------------------------

// A numeric node id in its smallest form; it owns nothing.
UA_NodeId numeric_id(UA_UInt16 ns, UA_UInt32 value);
inline UA_NodeId ns0_id(UA_UInt32 value) {
    return numeric_id(0, value);
}
bool is_numeric(const UA_NodeId& id);
// Equal ids, whichever numeric form each has.
bool same_id(const UA_NodeId& a, const UA_NodeId& b);
bool is_null_id(const UA_NodeId& id);
// A numeric id of namespace zero: its number, else kNone.
std::uint32_t ns0_number(const UA_NodeId& id);
std::uint32_t hash_id(const UA_NodeId& id);
// A copy in which numeric ids take their smallest form.
UA_StatusCode copy_id(const UA_NodeId& src, UA_NodeId* dst);

// Equal texts; the null and the empty string are one.
bool same_text(const UA_String& a, const UA_String& b);

// ---- Nodes ------------------------------------------------------------------

// A node of the address space, or none: the constant node of namespace zero,
// the store's node (which for a constant node holds what was added to it).
struct NodeRef {
    const ns0::Node* constant = nullptr;
    UA_StoreNode* stored = nullptr;
    bool exists() const { return constant != nullptr || stored != nullptr; }
};

NodeRef find_node(const UA_AddressSpace* as, const UA_NodeId& id);
UA_StoreNode* find_stored(const UA_AddressSpace* as, const UA_NodeId& id);
inline NodeRef ns0_node(const UA_AddressSpace* as, UA_UInt32 id) {
    return find_node(as, ns0_id(id));
}

// Attributes every node has, borrowed from the node.
UA_UInt32 node_class(const NodeRef& n);
UA_NodeId node_id(const NodeRef& n);
UA_QualifiedName browse_name(const NodeRef& n);
UA_LocalizedText display_name(const NodeRef& n);

// ---- References -----------------------------------------------------------

// One reference of a node, its ids borrowed from the node.
struct RefView {
    UA_NodeId type;
    UA_NodeId target;
    bool inverse;
};

// The references of a node: its constant ones first, then those the store
// holds for it.
UA_UInt32 reference_count(const NodeRef& n);
RefView reference_at(const NodeRef& n, UA_UInt32 k);

// The target of the first reference of this type (no subtypes) and
// direction, or a null id.
UA_NodeId first_target(const NodeRef& n, UA_UInt32 type, bool inverse);

// ---- Types ------------------------------------------------------------------

// Whether `type` is `super` or one of its subtypes (HasSubtype, followed
// up from `type`).
bool is_subtype(const UA_AddressSpace* as, const UA_NodeId& type, const UA_NodeId& super);
inline bool is_subtype(const UA_AddressSpace* as, const UA_NodeId& type, UA_UInt32 super) {
    return is_subtype(as, type, ns0_id(super));
}
// Whether a reference of type `type` matches the wanted type: any when
// `wanted` is null, else the same or (with subtypes) a subtype.
bool reference_matches(const UA_AddressSpace* as, const UA_NodeId& type, const UA_NodeId& wanted, bool includeSubtypes);

// ---- Values -------------------------------------------------------------------

// Whether a value fits a variable's data type, value rank and array
// dimensions.
bool value_fits(const UA_AddressSpace* as, const UA_Variant& value, const UA_NodeId& dataType, UA_Int32 valueRank,
                UA_Int32 arrayDimensionsSize, const UA_UInt32* arrayDimensions);
// Whether a value fits the data type, value rank and array dimensions of a
// node (variable or variable type).
bool value_fits_node(const UA_AddressSpace* as, const NodeRef& n, const UA_Variant& value);

// The value of a variable or variable type as the application sees it (no
// access checks), into *out in its init state.
UA_StatusCode read_value(const UA_AddressSpace* as, const NodeRef& n, UA_DataValue* out);

// Stores a value that has been checked: a copy held by the store node, or
// handed to the write callback. BadNotWritable for a constant of the tables
// and for callbacks without write.
UA_StatusCode write_value(UA_AddressSpace* as, const NodeRef& n, const UA_DataValue& value);

// The data type, value rank and array dimensions of a variable or variable
// type; the dimensions borrowed (from the tables or the node).
struct ValueShape {
    UA_NodeId dataType;
    UA_Int32 valueRank;
    UA_Int32 dimensionsSize;
    const UA_UInt32* dimensions;  // borrowed; null when none
};
ValueShape value_shape(const NodeRef& n);

// ---- Permissions ----------------------------------------------------------------

// The bits of PermissionType that the services look at.
enum Permission : UA_UInt32 {
    kPermissionRead = 0x20,
    kPermissionWrite = 0x40,
    kPermissionReadHistory = 0x80,
    kPermissionChangeHistory = 0x100 | 0x200 | 0x400,  // insert, modify, delete
    kPermissionCall = 0x1000,
};

// A permission bit of every kind of access the check can deny.
constexpr UA_UInt32 kPermissionBrowse = 0x1;

// What the context's user may do with a node (the rule of
// ua_services_addressspace.h): an anonymous user (null context or user)
// holds the well-known role Anonymous, with the permissions of that role
// where the node has role permissions and all where it has none; an
// authenticated user all; then the context's check takes away what it
// denies.
UA_UInt32 session_permissions(const NodeRef& n, const UA_ServiceContext* c);
// Whether the context's check lets its user (anonymous when it has none) do
// `kind` with the node; true without a check.
bool check_allows(const UA_ServiceContext* c, const UA_NodeId& node, UA_AccessKind kind);
// Whether the context's user is authenticated.
bool authenticated(const UA_ServiceContext* c);
// AccessLevel (for anonymous users the application's UserAccessLevel) less
// the bits the user's permissions withhold.
UA_Byte user_access_level(const NodeRef& n, const UA_ServiceContext* c);
// Executable (for anonymous users the application's UserExecutable too),
// and Call permitted.
bool user_executable(const NodeRef& n, const UA_ServiceContext* c);
// WriteMask for authenticated users, the application's UserWriteMask for
// anonymous ones; 0 when writing is denied.
UA_UInt32 user_write_mask(const NodeRef& n, const UA_ServiceContext* c);

// ---- The store ----------------------------------------------------------------

// A store node in its empty state, made with the allocator in force; null
// when it refuses.
UA_StoreNode* store_node_new();
void store_node_delete(UA_StoreNode* node);
// Puts a node into the store (its id unused). BadResourceUnavailable beyond
// maxNodes, BadOutOfMemory.
UA_StatusCode store_insert(UA_AddressSpace* as, UA_StoreNode* node);
// Takes a node out of the store, which the caller then owns.
void store_remove(UA_AddressSpace* as, UA_StoreNode* node);
// The store node of a node: its own, or (for a constant node) the one that
// holds what was added to it, made now if there is none. Null: no room.
UA_StatusCode store_node_of(UA_AddressSpace* as, NodeRef* n);
// Drops the store node of a constant node when nothing is added to it.
void store_forget_if_empty(UA_AddressSpace* as, const NodeRef& n);

// Adds a reference to a store node's list (ids copied); BadResourceUnavailable
// beyond maxReferencesPerNode, BadOutOfMemory.
UA_StatusCode store_add_reference(const UA_AddressSpace* as, UA_StoreNode* node, const UA_NodeId& type,
                                  const UA_NodeId& target, bool inverse);
// Removes the first matching reference from a store node's list; false
// when there is none.
bool store_remove_reference(UA_StoreNode* node, const UA_NodeId& type, const UA_NodeId& target, bool inverse);

}  // namespace ua
