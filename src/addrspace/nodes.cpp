// The address space's life, its namespaces, and the application's nodes and
// references: added after every check, deleted with what they aggregate.
#include <cstring>

#include "addrspace/store.h"
#include "core/heap.h"
#include "ua_namespace_0.h"

namespace ua {
namespace {

// Every kind of node is created along one path: the request is checked into a Placement, a fresh
// node is filled from its attributes, and commit links it with its parent and hands it to the
// store. The link to a parent is kept at both ends with opposite direction flags, as is a
// reference added on its own, so each end can be found from the other. Constant nodes of namespace
// 0 are not changed; references added to them go into a stored entry beside them.
// UA_AddressSpace_init has to run first, because it sets up the namespaces, the id counter and the
// limits.
const char kNamespaceZeroUri[] = "http://opcfoundation.org/UA/";
// Used when the configuration names no other URI; it ends up at namespace index 1.
const char kApplicationUri[] = "urn:uatypes:server";
// Deeper than any tree of components an application builds; a deeper one
// is deleted down to here.
constexpr int kMaxDeleteDepth = 1000;

bool has(UA_UInt32 specified, UA_UInt32 bit) {
    return (specified & bit) != 0;
}

// Callers OR the results of several copies into rc, so a single failed copy is enough to get
// BadOutOfMemory here.
UA_StatusCode memory(UA_Int32 rc) {
    return rc == UA_RETVAL_OK ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

// False for an unknown id as well as for a node of another class, so callers answer both cases
// with the same status.
bool is_class(const UA_AddressSpace* as, const UA_NodeId& id, UA_UInt32 nodeClass) {
    const NodeRef n = find_node(as, id);
    return n.exists() && node_class(n) == nodeClass;
}

// A node from the constant tables carries the flag in its table entry; the stored side is read
// only when there is no constant one.
bool is_abstract(const NodeRef& n) {
    if (n.constant != nullptr) return (n.constant->flags & ns0::kIsAbstract) != 0;
    return n.stored->isAbstract != 0;
}

bool is_type_class(UA_UInt32 nodeClass) {
    return nodeClass == UA_NODECLASS_OBJECTTYPE || nodeClass == UA_NODECLASS_VARIABLETYPE ||
           nodeClass == UA_NODECLASS_REFERENCETYPE || nodeClass == UA_NODECLASS_DATATYPE;
}

// Whether another child of `parent` (through a forward hierarchical
// reference) has this browse name.
bool browse_name_taken(const UA_AddressSpace* as, const NodeRef& parent, const UA_QualifiedName& name) {
    const UA_UInt32 count = reference_count(parent);
    for (UA_UInt32 k = 0; k < count; ++k) {
        const RefView r = reference_at(parent, k);
        // An inverse reference leads to a parent of this node, not to a child.
        if (r.inverse) continue;
        const NodeRef child = find_node(as, r.target);
        if (!child.exists()) continue;
        const UA_QualifiedName other = browse_name(child);
        // The namespace index counts too: with a child 1:Pump present, 1:Pump is taken but 2:Pump
        // is free. Comparing names first keeps the walk through the reference type's supertypes
        // for the rare match.
        if (other.namespaceIndex != name.namespaceIndex || !same_text(other.name, name.name)) continue;
        if (is_subtype(as, r.type, id::kHierarchicalReferences)) return true;
    }
    return false;
}

// An unused numeric id in namespace ns; as many ids as the store holds
// nodes are taken at most, so the search ends.
UA_NodeId fresh_id(UA_AddressSpace* as, UA_UInt16 ns) {
    for (;;) {
        // One counter serves all namespaces, so the numbers within one namespace can have gaps.
        // With the counter at 1 and id 1 already stored in ns, the loop passes over 1, returns 2
        // and leaves the counter at 3.
        const UA_UInt32 n = as->nextNumericId++;
        // The counter wraps around to 0 after its largest value. Numeric id 0 in a request means
        // "choose one", so it must not be given to a node.
        if (n == 0) continue;
        const UA_NodeId id = numeric_id(ns, n);
        if (find_stored(as, id) == nullptr) return id;
    }
}

// Where a new node goes, once checked.
struct Placement {
    // May be a constant node without a stored entry; commit gets it one before it writes the
    // parent's reference.
    NodeRef parent;
    // Not to be released through this struct; the request has to outlive the call to add, which
    // makes the node's own copy.
    UA_NodeId id;  // borrowed from the request, or a fresh numeric id
    // Null for classes other than object and variable, in which case commit adds no type
    // reference.
    UA_NodeId typeDefinition;
};

UA_StatusCode check_type_definition(const UA_AddressSpace* as, const UA_NodeToAdd& in, UA_UInt32 nodeClass,
                                    Placement* p) {
    // Stays unspecified for the classes that have no type definition: methods, types and the rest.
    UA_UInt32 typeClass = UA_NODECLASS_UNSPECIFIED;
    UA_UInt32 base = 0;
    if (nodeClass == UA_NODECLASS_OBJECT) {
        typeClass = UA_NODECLASS_OBJECTTYPE;
        base = id::kBaseObjectType;
    } else if (nodeClass == UA_NODECLASS_VARIABLE) {
        typeClass = UA_NODECLASS_VARIABLETYPE;
        base = id::kBaseDataVariableType;
    }
    // For these classes a type definition in the request is an error, not something to ignore.
    if (typeClass == UA_NODECLASS_UNSPECIFIED) {
        p->typeDefinition = ns0_id(0);
        return is_null_id(in.typeDefinition) ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
    }
    // A request without a type gets the base type of its class, and that default then passes
    // through the same lookup as a type the caller named.
    p->typeDefinition = is_null_id(in.typeDefinition) ? ns0_id(base) : in.typeDefinition;
    const NodeRef type = find_node(as, p->typeDefinition);
    // An abstract type is refused because a node must be an instance of a concrete one.
    if (!type.exists() || node_class(type) != typeClass || is_abstract(type))
        return UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
    return UA_STATUSCODE_GOOD;
}

// The order of the checks decides which status a request with several errors gets. Nothing in the
// store changes here; the one side effect is the id counter, moved on when an id has to be chosen.
UA_StatusCode check_placement(UA_AddressSpace* as, const UA_NodeToAdd& in, UA_UInt32 nodeClass, Placement* p) {
    const UA_NodeId& id = in.requestedNewNodeId;
    // Namespace 0 is closed to new nodes, and the index has to be registered already: with the two
    // namespaces of a new address space, 1 is the only one accepted. This holds for a request that
    // leaves the number to the server as well.
    if (id.namespace_ == 0 || id.namespace_ >= as->namespaceCount) return UA_STATUSCODE_BADNODEIDREJECTED;
    // The low six bits give the kind of identifier, the two above them are the flags of an
    // expanded node id. 0x43 has the valid kind 3 but also bit 0x40, and so is refused.
    const UA_Byte form = id.encodingByte & 0x3F;
    if (form > UA_NODEIDTYPE_BYTESTRING || (id.encodingByte & ~0x3F) != 0) return UA_STATUSCODE_BADNODEIDINVALID;
    if (find_stored(as, id) != nullptr) return UA_STATUSCODE_BADNODEIDEXISTS;
    // Finds constant nodes too, so an application can hang its nodes under those of namespace 0.
    p->parent = find_node(as, in.parentNodeId);
    if (!p->parent.exists()) return UA_STATUSCODE_BADPARENTNODEIDINVALID;
    // The class is checked before the subtype so that an id that is no reference type gets its own
    // status.
    if (!is_class(as, in.referenceTypeId, UA_NODECLASS_REFERENCETYPE)) return UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
    if (!is_subtype(as, in.referenceTypeId, id::kHierarchicalReferences)) return UA_STATUSCODE_BADREFERENCENOTALLOWED;
    if (is_type_class(nodeClass)) {
        // A type hangs under its supertype.
        if (node_class(p->parent) != nodeClass) return UA_STATUSCODE_BADPARENTNODEIDINVALID;
        // Narrower than the hierarchical check above: HasComponent passes that one but not this
        // one.
        if (!is_subtype(as, in.referenceTypeId, id::kHasSubtype)) return UA_STATUSCODE_BADREFERENCENOTALLOWED;
    }
    // Catches both the null string, whose length is negative, and the empty one.
    if (in.browseName.name.length <= 0) return UA_STATUSCODE_BADBROWSENAMEINVALID;
    if (browse_name_taken(as, p->parent, in.browseName)) return UA_STATUSCODE_BADBROWSENAMEDUPLICATED;
    const UA_StatusCode status = check_type_definition(as, in, nodeClass, p);
    if (status != UA_STATUSCODE_GOOD) return status;
    // Left to the end so that a request refused by a check above uses up no number. Only numeric 0
    // asks for a fresh id; any other id is taken as it stands.
    p->id = is_numeric(id) && id.identifier.numeric == 0 ? fresh_id(as, id.namespace_) : id;
    return UA_STATUSCODE_GOOD;
}

// The attributes every attributes record begins with.
template <typename A>
UA_StatusCode fill_common(UA_StoreNode* n, const A& a, const UA_QualifiedName& browseName) {
    // An attribute whose bit is not set is not read from the record; the node then keeps the value
    // it was created with or gets the default set below.
    const UA_UInt32 s = a.specifiedAttributes;
    // Results are collected in rc and judged once at the end. A half-filled node is no problem,
    // since add deletes it on failure.
    UA_Int32 rc = UA_QualifiedName_copy(&browseName, &n->browseName);
    if (has(s, UA_NODEATTRIBUTESMASK_DISPLAYNAME)) {
        rc |= UA_LocalizedText_copy(&a.displayName, &n->displayName);
    } else {
        // Without a display name the browse name's text is shown, with no locale: the mask
        // announces the text alone.
        n->displayName.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
        rc |= UA_String_copy(&browseName.name, &n->displayName.text);
    }
    if (has(s, UA_NODEATTRIBUTESMASK_DESCRIPTION)) rc |= UA_LocalizedText_copy(&a.description, &n->description);
    if (has(s, UA_NODEATTRIBUTESMASK_WRITEMASK)) n->writeMask = a.writeMask;
    if (has(s, UA_NODEATTRIBUTESMASK_USERWRITEMASK)) n->userWriteMask = a.userWriteMask;
    return memory(rc);
}

// Cannot fail, which is why the callers that have more to fill in pass over its status.
template <typename A>
UA_StatusCode fill_abstract(UA_StoreNode* n, const A& a) {
    if (has(a.specifiedAttributes, UA_NODEATTRIBUTESMASK_ISABSTRACT)) n->isAbstract = a.isAbstract != 0;
    return UA_STATUSCODE_GOOD;
}

// Data type, value rank, array dimensions and value of a variable or a
// variable type; the value is checked against the other three.
template <typename A>
UA_StatusCode fill_value(const UA_AddressSpace* as, UA_StoreNode* n, const A& a) {
    const UA_UInt32 s = a.specifiedAttributes;
    // The default when no data type is given. It is set before the value check, which reads the
    // type from the node and not from the attributes.
    n->dataType = ns0_id(id::kBaseDataType);
    if (has(s, UA_NODEATTRIBUTESMASK_DATATYPE)) {
        // The type has to exist already, so an application adds its own data types before the
        // variables that use them.
        if (!is_class(as, a.dataType, UA_NODECLASS_DATATYPE)) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        if (copy_id(a.dataType, &n->dataType) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (has(s, UA_NODEATTRIBUTESMASK_VALUERANK)) n->valueRank = a.valueRank;
    // A size of zero or less counts as no dimensions, even with the bit set.
    if (has(s, UA_NODEATTRIBUTESMASK_ARRAYDIMENSIONS) && a.arrayDimensionsSize > 0) {
        const auto count = static_cast<std::size_t>(a.arrayDimensionsSize);
        n->arrayDimensions = static_cast<UA_UInt32*>(heap_alloc(sizeof(UA_UInt32) * count));
        if (n->arrayDimensions == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
        // The attributes hold an array of pointers, one for each dimension, while the node keeps a
        // flat array of numbers.
        for (std::size_t k = 0; k < count; ++k) n->arrayDimensions[k] = *a.arrayDimensions[k];
        // Set once the array is filled, so that the size never announces elements that are not
        // there.
        n->arrayDimensionsSize = a.arrayDimensionsSize;
    }
    if (!has(s, UA_NODEATTRIBUTESMASK_VALUE)) return UA_STATUSCODE_GOOD;
    // Has to come after the type, rank and dimensions are on the node, because the value is
    // checked against the node's final settings, defaults included.
    if (!value_fits(as, a.value, n->dataType, n->valueRank, n->arrayDimensionsSize, n->arrayDimensions))
        return UA_STATUSCODE_BADTYPEMISMATCH;
    // The value counts as produced now, at the time of the add; a node without an initial value
    // gets no timestamp here.
    n->value.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
    n->value.sourceTimestamp = UA_DateTime_now();
    return memory(UA_Variant_copy(&a.value, &n->value.value));
}

// One overload for each attributes record; add picks it by the type of its attributes argument.
// The overloads that need no lookup leave the address space unnamed.
UA_StatusCode fill(const UA_AddressSpace*, UA_StoreNode* n, const UA_ObjectAttributes& a) {
    if (has(a.specifiedAttributes, UA_NODEATTRIBUTESMASK_EVENTNOTIFIER)) n->eventNotifier = a.eventNotifier;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode fill(const UA_AddressSpace* as, UA_StoreNode* n, const UA_VariableAttributes& a) {
    const UA_UInt32 s = a.specifiedAttributes;
    // A variable is readable but not writable unless the attributes say otherwise.
    n->accessLevel = has(s, UA_NODEATTRIBUTESMASK_ACCESSLEVEL) ? a.accessLevel : UA_ACCESSLEVEL_CURRENTREAD;
    // Falls back to the level just stored, so this line must follow the one above: an access level
    // of 3 without a user level gives 3 for both.
    n->userAccessLevel = has(s, UA_NODEATTRIBUTESMASK_USERACCESSLEVEL) ? a.userAccessLevel : n->accessLevel;
    if (has(s, UA_NODEATTRIBUTESMASK_MINIMUMSAMPLINGINTERVAL)) n->minimumSamplingInterval = a.minimumSamplingInterval;
    if (has(s, UA_NODEATTRIBUTESMASK_HISTORIZING)) n->historizing = a.historizing != 0;
    return fill_value(as, n, a);
}

UA_StatusCode fill(const UA_AddressSpace*, UA_StoreNode* n, const UA_MethodAttributes& a) {
    const UA_UInt32 s = a.specifiedAttributes;
    // A method can be called by default, and the user's flag follows the general one unless it is
    // given. Comparing with 0 turns any non-zero byte into a plain true.
    n->executable = has(s, UA_NODEATTRIBUTESMASK_EXECUTABLE) ? a.executable != 0 : UA_TRUE;
    n->userExecutable = has(s, UA_NODEATTRIBUTESMASK_USEREXECUTABLE) ? a.userExecutable != 0 : n->executable;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode fill(const UA_AddressSpace*, UA_StoreNode* n, const UA_ObjectTypeAttributes& a) {
    return fill_abstract(n, a);
}

UA_StatusCode fill(const UA_AddressSpace* as, UA_StoreNode* n, const UA_VariableTypeAttributes& a) {
    fill_abstract(n, a);
    return fill_value(as, n, a);
}

UA_StatusCode fill(const UA_AddressSpace*, UA_StoreNode* n, const UA_DataTypeAttributes& a) {
    return fill_abstract(n, a);
}

UA_StatusCode fill(const UA_AddressSpace*, UA_StoreNode* n, const UA_ReferenceTypeAttributes& a) {
    fill_abstract(n, a);
    if (has(a.specifiedAttributes, UA_NODEATTRIBUTESMASK_SYMMETRIC)) n->symmetric = a.symmetric != 0;
    // Leaves early because the inverse name is the one attribute here that needs memory.
    if (!has(a.specifiedAttributes, UA_NODEATTRIBUTESMASK_INVERSENAME)) return UA_STATUSCODE_GOOD;
    return memory(UA_LocalizedText_copy(&a.inverseName, &n->inverseName));
}

// Lists the new node at its parent and puts it into the store; on failure
// nothing of it stays anywhere, and the node is released.
UA_StatusCode commit(UA_AddressSpace* as, Placement& p, const UA_NodeId& referenceType, UA_StoreNode* node) {
    // The flag true marks the reference as inverse: seen from the new node, it points back to the
    // parent.
    UA_StatusCode status = store_add_reference(as, node, referenceType, node_id(p.parent), true);
    // Kept at the instance alone; no matching inverse reference is added at the type node here.
    if (status == UA_STATUSCODE_GOOD && !is_null_id(p.typeDefinition))
        status = store_add_reference(as, node, ns0_id(id::kHasTypeDefinition), p.typeDefinition, false);
    // A constant parent gets a stored entry to hold the new reference. Up to this point nothing
    // but the new node has been written to, so deleting that node undoes everything.
    if (status == UA_STATUSCODE_GOOD) status = store_node_of(as, &p.parent);
    if (status != UA_STATUSCODE_GOOD) {
        store_node_delete(node);
        return status;
    }
    // The forward half of the link, the counterpart of the inverse one the node already has.
    status = store_add_reference(as, p.parent.stored, referenceType, node->id, false);
    if (status == UA_STATUSCODE_GOOD) {
        status = store_insert(as, node);
        // Takes the parent's half back while node->id is still alive; without this the parent
        // would list a child that the store does not hold.
        if (status != UA_STATUSCODE_GOOD) store_remove_reference(p.parent.stored, referenceType, node->id, false);
    }
    if (status != UA_STATUSCODE_GOOD) {
        // The entry made for a constant parent may now have no content, so it is given up again.
        // The node is released after that, and the caller must not touch it any more.
        store_forget_if_empty(as, p.parent);
        store_node_delete(node);
    }
    return status;
}

// Checks, builds and adds one node; its id to *out (when not null).
template <typename A>
UA_StatusCode add(UA_AddressSpace* as, const UA_NodeToAdd* in, const A* attributes, UA_UInt32 nodeClass, UA_NodeId* out,
                  UA_StoreNode** made = nullptr) {
    // The public add functions pass their pointers on unchecked and rely on this line.
    if (as == nullptr || in == nullptr || attributes == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Placement p;
    UA_StatusCode status = check_placement(as, *in, nodeClass, &p);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_StoreNode* node = store_node_new();
    if (node == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    node->nodeClass = nodeClass;
    UA_NodeId id;
    UA_NodeId_init(&id);
    status = copy_id(p.id, &node->id);
    if (status == UA_STATUSCODE_GOOD) status = fill_common(node, *attributes, in->browseName);
    if (status == UA_STATUSCODE_GOOD) status = fill(as, node, *attributes);
    // The caller's copy is made before commit, so that after a successful commit nothing can fail
    // and no node has to be taken out again.
    if (status == UA_STATUSCODE_GOOD && out != nullptr) status = copy_id(node->id, &id);
    if (status != UA_STATUSCODE_GOOD) {
        store_node_delete(node);
        return status;
    }
    status = commit(as, p, in->referenceTypeId, node);
    // commit has already released the node, which leaves just the copied id to free.
    if (status != UA_STATUSCODE_GOOD) {
        UA_NodeId_deleteMembers(&id);
        return status;
    }
    // Written on success only; ownership of the id's memory passes to the caller.
    if (out != nullptr) *out = id;
    // Points at the node the store now owns, for callers that set further fields on it. They must
    // not delete it directly.
    if (made != nullptr) *made = node;
    return UA_STATUSCODE_GOOD;
}

// ---- Deleting ---------------------------------------------------------------

// Whether a node's only hierarchical parent is `parent`.
bool held_only_by(const UA_AddressSpace* as, const UA_StoreNode* child, const UA_NodeId& parent) {
    // Looks at the child's inverse references. A variable that A holds by HasComponent and B by
    // Organizes is not A's alone: deleting A takes away that one reference and the variable stays
    // under B. Several references from the same parent do no harm.
    for (UA_UInt32 k = 0; k < child->referenceCount; ++k) {
        const UA_StoreReference& r = child->references[k];
        if (r.inverse && !same_id(r.target, parent) && is_subtype(as, r.type, id::kHierarchicalReferences))
            return false;
    }
    return true;
}

// A child that this node aggregates and that nothing else holds.
UA_StoreNode* owned_child(const UA_AddressSpace* as, const UA_StoreNode* node) {
    for (UA_UInt32 k = 0; k < node->referenceCount; ++k) {
        const UA_StoreReference& r = node->references[k];
        // Organizes is hierarchical but does not aggregate, so nodes that are merely organized
        // under this one are not deleted with it.
        if (r.inverse || !is_subtype(as, r.type, id::kAggregates)) continue;
        UA_StoreNode* child = find_stored(as, r.target);
        // An entry without a node class or with a namespace 0 number is not a node the application
        // added, but one that carries references for a constant node; it must stay.
        if (child != nullptr && child != node && child->nodeClass != UA_NODECLASS_UNSPECIFIED &&
            ns0_number(child->id) == ns0::kNone && held_only_by(as, child, node->id))
            return child;
    }
    return nullptr;
}

// Takes a node out of the store with its owned children and every
// reference to it; allocates nothing, so it cannot fail.
void remove_node(UA_AddressSpace* as, UA_StoreNode* node, int depth) {
    // Children go first, while this node's references still lead to them. Removing a child takes
    // its reference out of this node's array, so the search starts anew each time instead of
    // keeping an index. At the depth limit the children are left in the store and just lose their
    // link to this node.
    if (depth < kMaxDeleteDepth) {
        while (UA_StoreNode* child = owned_child(as, node)) remove_node(as, child, depth + 1);
    }
    for (UA_UInt32 k = 0; k < node->referenceCount; ++k) {
        const UA_StoreReference& r = node->references[k];
        NodeRef other = find_node(as, r.target);
        // Without a stored entry the other end has no reference to take out. A reference to the
        // node itself goes when the node does.
        if (other.stored == nullptr || other.stored == node) continue;
        // The other end holds the same reference in the opposite direction, hence the flipped
        // flag: a forward HasComponent here is an inverse one there.
        store_remove_reference(other.stored, r.type, node->id, !r.inverse);
        store_forget_if_empty(as, other);
    }
    // The store must drop its pointer before the memory is released.
    store_remove(as, node);
    store_node_delete(node);
}

// ---- Method arguments -------------------------------------------------------------

// A variant that owns an array of Arguments, each in an extension object.
UA_StatusCode arguments_value(UA_Int32 n, UA_Argument* const* args, UA_Variant* out) {
    void** block = nullptr;
    // Makes an array of n pointers to extension objects, the layout a variant expects for its
    // array data.
    if (UA_Array_new(&block, n, UA_EXTENSIONOBJECT) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_Int32 rc = UA_RETVAL_OK;
    for (UA_Int32 i = 0; i < n && rc == UA_RETVAL_OK; ++i) {
        auto* eo = static_cast<UA_ExtensionObject*>(block[i]);
        eo->typeId = ns0_id(id::kArgumentEncoding);
        eo->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
        // The size is worked out first so that the body has exactly the room the encoder needs. A
        // negative size is an error code and is passed on as such.
        const UA_Int32 size = UA_Argument_calcSize(args[i]);
        rc = size < 0 ? size : UA_ByteString_newMembers(&eo->body, size);
        // Each argument has a byte string of its own, so encoding starts at 0 every time.
        UA_Int32 pos = 0;
        if (rc == UA_RETVAL_OK) rc = UA_Argument_encodeBinary(args[i], &pos, &eo->body);
    }
    if (rc != UA_RETVAL_OK) {
        // Frees the whole array, with the bodies that were already encoded.
        UA_Array_delete(&block, n, UA_EXTENSIONOBJECT);
        return rc == static_cast<UA_Int32>(UA_RETVAL_NOMEM) ? UA_STATUSCODE_BADOUTOFMEMORY
                                                            : UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    UA_Variant_init(out);
    out->vt = &UA_[UA_EXTENSIONOBJECT];
    // The mask holds the built-in type number, which is one above the index into the type table,
    // together with the array flag.
    out->encodingMask = (UA_EXTENSIONOBJECT + 1) | UA_VARIANT_ENCODINGMASKTYPE_ARRAY;
    out->arrayLength = n;
    // The variant owns the block from here on; add_arguments releases it through
    // UA_Variant_deleteMembers.
    out->data = block;
    return UA_STATUSCODE_GOOD;
}

bool arguments_valid(const UA_AddressSpace* as, UA_Int32 n, UA_Argument* const* args) {
    // An empty list may come with a null pointer, a list with elements may not.
    if (n < 0 || (n > 0 && args == nullptr)) return false;
    for (UA_Int32 i = 0; i < n; ++i)
        if (args[i] == nullptr || !is_class(as, args[i]->dataType, UA_NODECLASS_DATATYPE)) return false;
    return true;
}

// The InputArguments or OutputArguments property of a method.
UA_StatusCode add_arguments(UA_AddressSpace* as, const UA_StoreNode* method, const char* name, UA_Int32 n,
                            UA_Argument* const* args) {
    // A method without arguments in this direction gets no property at all, rather than one with
    // an empty array.
    if (n == 0) return UA_STATUSCODE_GOOD;
    // The dimensions live on the stack and are reached through a one-element array of pointers, as
    // the attributes record demands. That works because fill_value copies the numbers before this
    // function returns.
    UA_UInt32 dims[1] = {static_cast<UA_UInt32>(n)};
    UA_UInt32* dim_block[1] = {&dims[0]};
    UA_VariableAttributes a;
    UA_VariableAttributes_init(&a);
    // No access level is named, so the property gets the default and can be read but not written.
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                            UA_NODEATTRIBUTESMASK_ARRAYDIMENSIONS | UA_NODEATTRIBUTESMASK_VALUE;
    a.dataType = ns0_id(id::kArgument);
    // Rank 1 is an array of one dimension; with three arguments the dimension is 3 and the value
    // has three elements, as value_fits is asked to confirm.
    a.valueRank = 1;
    a.arrayDimensionsSize = 1;
    a.arrayDimensions = dim_block;  // borrowed
    UA_StatusCode status = arguments_value(n, args, &a.value);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_NodeToAdd in;
    // Number 0 lets check_placement choose a free id, in the method's own namespace.
    in.requestedNewNodeId = numeric_id(method->id.namespace_, 0);
    // Borrowed from the method, as the name below is from the caller's string; add takes copies
    // for the new node, so none of these is released here.
    in.parentNodeId = method->id;
    in.referenceTypeId = ns0_id(id::kHasProperty);
    in.browseName = UA_QualifiedName{
        0, UA_String{static_cast<UA_Int32>(std::strlen(name)), reinterpret_cast<UA_Byte*>(const_cast<char*>(name))}};
    in.typeDefinition = ns0_id(id::kPropertyType);
    status = add(as, &in, &a, UA_NODECLASS_VARIABLE, nullptr);
    // The node has its own copy of the value, so this one is freed whether add succeeded or not.
    // The rest of the record is borrowed and must not be freed with it.
    UA_Variant_deleteMembers(&a.value);
    return status;
}

}  // namespace
}  // namespace ua

using namespace ua;

extern "C" {

// Callers who want to change a single limit start from these defaults, because
// UA_AddressSpace_init takes a given configuration as a whole.
void UA_AddressSpaceConfig_init(UA_AddressSpaceConfig* c) {
    if (c == nullptr) return;
    c->applicationUri = kApplicationUri;
    c->maxNamespaces = 64;
    c->maxNodes = 100000;
    c->maxReferencesPerNode = 10000;
    c->maxNodesPerRead = 10000;
    c->maxNodesPerWrite = 10000;
    c->maxNodesPerBrowse = 1000;
    c->maxNodesPerTranslate = 1000;
    c->maxNodesPerRegister = 1000;
    c->maxMethodsPerCall = 1000;
    c->maxReferencesPerBrowse = 1000;
    c->maxPathTargets = 10000;
}

UA_StatusCode UA_AddressSpace_init(UA_AddressSpace* as, const UA_AddressSpaceConfig* config) {
    if (as == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Whatever the struct held is overwritten and not released, so an address space in use needs
    // UA_AddressSpace_deleteMembers first.
    std::memset(static_cast<void*>(as), 0, sizeof *as);
    UA_AddressSpaceConfig_init(&as->config);
    // Replaces all the defaults at once: a field left at 0 stays 0 and may be refused below. The
    // URI is kept as a pointer in the configuration, while the namespace table gets a copy.
    if (config != nullptr) as->config = *config;
    const UA_AddressSpaceConfig& c = as->config;
    // Two namespaces is the minimum because both are created right here, namespace 0 and the
    // application's.
    if (c.applicationUri == nullptr || c.maxNamespaces < 2 || c.maxNodes == 0 || c.maxReferencesPerNode == 0 ||
        c.maxReferencesPerBrowse == 0 || c.maxPathTargets == 0)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    as->namespaces = static_cast<UA_String*>(heap_alloc(2 * sizeof(UA_String)));
    if (as->namespaces == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    // Both strings are made valid before the count is set, so that the cleanup below can release
    // them whichever copy failed.
    UA_String_init(&as->namespaces[0]);
    UA_String_init(&as->namespaces[1]);
    as->namespaceCount = 2;
    // Starts at 1, since 0 is the request for a fresh id.
    as->nextNumericId = 1;
    if ((UA_String_copycstring(kNamespaceZeroUri, &as->namespaces[0]) |
         UA_String_copycstring(c.applicationUri, &as->namespaces[1])) != UA_RETVAL_OK) {
        UA_AddressSpace_deleteMembers(as);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

void UA_AddressSpace_deleteMembers(UA_AddressSpace* as) {
    if (as == nullptr) return;
    for (UA_UInt32 i = 0; i < as->slotCount; ++i) store_node_delete(as->slots[i]);
    heap_free(as->slots);
    for (UA_UInt32 i = 0; i < as->namespaceCount; ++i) UA_String_deleteMembers(&as->namespaces[i]);
    heap_free(as->namespaces);
    // The configuration survives the wipe. The namespace count is 0 afterwards, so check_placement
    // rejects every new node until UA_AddressSpace_init has run again.
    const UA_AddressSpaceConfig config = as->config;
    std::memset(static_cast<void*>(as), 0, sizeof *as);
    as->config = config;
}

UA_StatusCode UA_AddressSpace_addNamespace(UA_AddressSpace* as, const UA_String* uri, UA_UInt16* index) {
    if (as == nullptr || uri == nullptr || index == nullptr || uri->length <= 0)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    // A URI that is already known gets its old index back. This comes before the limit is checked,
    // so it works with a full table too.
    for (UA_UInt32 i = 0; i < as->namespaceCount; ++i) {
        if (same_text(as->namespaces[i], *uri)) {
            *index = static_cast<UA_UInt16>(i);
            return UA_STATUSCODE_GOOD;
        }
    }
    // The index has 16 bits: a count of 65535 still allows one more, at index 65535, and a count
    // of 65536 does not.
    if (as->namespaceCount >= as->config.maxNamespaces || as->namespaceCount > 0xFFFF)
        return UA_STATUSCODE_BADOUTOFRANGE;
    auto* grown = static_cast<UA_String*>(heap_alloc((as->namespaceCount + 1) * sizeof(UA_String)));
    if (grown == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The new string goes straight into its final place. The old table is still untouched, so a
    // failure here needs no more than freeing the new array.
    if (UA_String_copy(uri, &grown[as->namespaceCount]) != UA_RETVAL_OK) {
        heap_free(grown);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Moves the strings with the memory they point to. The old array is therefore freed alone;
    // releasing its strings as well would leave the new table with dangling pointers.
    std::memcpy(grown, as->namespaces, as->namespaceCount * sizeof(UA_String));
    heap_free(as->namespaces);
    as->namespaces = grown;
    *index = static_cast<UA_UInt16>(as->namespaceCount++);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_AddressSpace_addObject(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                        const UA_ObjectAttributes* attributes, UA_NodeId* newNodeId) {
    return add(as, node, attributes, UA_NODECLASS_OBJECT, newNodeId);
}

UA_StatusCode UA_AddressSpace_addVariable(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                          const UA_VariableAttributes* attributes, const UA_ValueCallbacks* callbacks,
                                          UA_NodeId* newNodeId) {
    // Callbacks are optional, but a set of them without a read function is refused before any node
    // is made.
    if (callbacks != nullptr && callbacks->read == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_StoreNode* made = nullptr;
    const UA_StatusCode status = add(as, node, attributes, UA_NODECLASS_VARIABLE, newNodeId, &made);
    // Set when the node is already in the store, which needs no undoing because a plain struct
    // copy cannot fail.
    if (status == UA_STATUSCODE_GOOD && callbacks != nullptr) {
        made->callbacks = *callbacks;
        made->hasCallbacks = UA_TRUE;
    }
    return status;
}

UA_StatusCode UA_AddressSpace_addMethod(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                        const UA_MethodAttributes* attributes, UA_Int32 inputSize,
                                        UA_Argument* const* inputs, UA_Int32 outputSize, UA_Argument* const* outputs,
                                        UA_MethodCallback callback, void* context, UA_NodeId* newNodeId) {
    // Both lists are checked before the method is added, so bad arguments leave no trace. The
    // other pointers are checked in add.
    if (as == nullptr || !arguments_valid(as, inputSize, inputs) || !arguments_valid(as, outputSize, outputs))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_StoreNode* made = nullptr;
    UA_NodeId id;
    UA_NodeId_init(&id);
    // The id goes to a local first, so that the caller's variable stays untouched if a property
    // fails later.
    UA_StatusCode status = add(as, node, attributes, UA_NODECLASS_METHOD, newNodeId ? &id : nullptr, &made);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = add_arguments(as, made, "InputArguments", inputSize, inputs);
    if (status == UA_STATUSCODE_GOOD) status = add_arguments(as, made, "OutputArguments", outputSize, outputs);
    if (status != UA_STATUSCODE_GOOD) {
        // Takes the method out together with an InputArguments property that was already added,
        // since the method aggregates it and nothing else holds it.
        remove_node(as, made, 0);
        UA_NodeId_deleteMembers(&id);
        return status;
    }
    // Attached last, once nothing more can fail; the context is stored as a bare pointer and stays
    // the caller's.
    made->method = callback;
    made->methodContext = context;
    if (newNodeId != nullptr) *newNodeId = id;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_AddressSpace_addObjectType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                            const UA_ObjectTypeAttributes* attributes, UA_NodeId* newNodeId) {
    return add(as, node, attributes, UA_NODECLASS_OBJECTTYPE, newNodeId);
}

UA_StatusCode UA_AddressSpace_addVariableType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                              const UA_VariableTypeAttributes* attributes, UA_NodeId* newNodeId) {
    return add(as, node, attributes, UA_NODECLASS_VARIABLETYPE, newNodeId);
}

UA_StatusCode UA_AddressSpace_addDataType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                          const UA_DataTypeAttributes* attributes, UA_NodeId* newNodeId) {
    return add(as, node, attributes, UA_NODECLASS_DATATYPE, newNodeId);
}

UA_StatusCode UA_AddressSpace_addReferenceType(UA_AddressSpace* as, const UA_NodeToAdd* node,
                                               const UA_ReferenceTypeAttributes* attributes, UA_NodeId* newNodeId) {
    return add(as, node, attributes, UA_NODECLASS_REFERENCETYPE, newNodeId);
}

UA_StatusCode UA_AddressSpace_addReference(UA_AddressSpace* as, const UA_NodeId* source,
                                           const UA_NodeId* referenceTypeId, const UA_NodeId* target,
                                           UA_Boolean isForward) {
    if (as == nullptr || source == nullptr || referenceTypeId == nullptr || target == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    NodeRef s = find_node(as, *source);
    NodeRef t = find_node(as, *target);
    if (!s.exists()) return UA_STATUSCODE_BADSOURCENODEIDINVALID;
    if (!t.exists()) return UA_STATUSCODE_BADTARGETNODEIDINVALID;
    if (!is_class(as, *referenceTypeId, UA_NODECLASS_REFERENCETYPE)) return UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
    // References between two constant nodes are fixed; at least one end has to be a node of the
    // application.
    if (s.constant != nullptr && t.constant != nullptr) return UA_STATUSCODE_BADREFERENCENOTALLOWED;
    if (same_id(*source, *target)) return UA_STATUSCODE_BADINVALIDSELFREFERENCE;
    // Looking at the source is enough, as a reference added here is written at both ends.
    const UA_UInt32 count = reference_count(s);
    for (UA_UInt32 k = 0; k < count; ++k) {
        const RefView r = reference_at(s, k);
        // isForward is the direction seen from the source, while the store keeps an inverse flag,
        // hence the negation. The same type and target in the other direction is a different
        // reference and passes.
        if (r.inverse == !isForward && same_id(r.type, *referenceTypeId) && same_id(r.target, *target))
            return UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED;
    }
    // Both ends get their stored entry before either is written to, so a failure here leaves no
    // half of a reference behind.
    UA_StatusCode status = store_node_of(as, &s);
    if (status == UA_STATUSCODE_GOOD) status = store_node_of(as, &t);
    if (status == UA_STATUSCODE_GOOD) status = store_add_reference(as, s.stored, *referenceTypeId, *target, !isForward);
    if (status == UA_STATUSCODE_GOOD) {
        // The target sees the reference the other way round: what is forward from the source is
        // marked inverse here, so isForward is passed unnegated.
        status = store_add_reference(as, t.stored, *referenceTypeId, *source, isForward);
        if (status != UA_STATUSCODE_GOOD) store_remove_reference(s.stored, *referenceTypeId, *target, !isForward);
    }
    if (status != UA_STATUSCODE_GOOD) {
        // Gives up entries that were made above for constant nodes and ended up with nothing in
        // them.
        store_forget_if_empty(as, s);
        store_forget_if_empty(as, t);
    }
    return status;
}

UA_StatusCode UA_AddressSpace_deleteReference(UA_AddressSpace* as, const UA_NodeId* source,
                                              const UA_NodeId* referenceTypeId, const UA_NodeId* target,
                                              UA_Boolean isForward) {
    if (as == nullptr || source == nullptr || referenceTypeId == nullptr || target == nullptr)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const NodeRef s = find_node(as, *source);
    const NodeRef t = find_node(as, *target);
    if (!s.exists()) return UA_STATUSCODE_BADSOURCENODEIDINVALID;
    if (!t.exists()) return UA_STATUSCODE_BADTARGETNODEIDINVALID;
    // References from the constant tables are not in the stored entry, so trying to delete one
    // gives BadNotFound.
    if (s.stored == nullptr || !store_remove_reference(s.stored, *referenceTypeId, *target, !isForward))
        return UA_STATUSCODE_BADNOTFOUND;
    // The result is not looked at because the other half may be absent: commit writes a type
    // definition at the instance alone.
    if (t.stored != nullptr) store_remove_reference(t.stored, *referenceTypeId, *source, isForward);
    store_forget_if_empty(as, s);
    store_forget_if_empty(as, t);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_AddressSpace_deleteNode(UA_AddressSpace* as, const UA_NodeId* nodeId) {
    if (as == nullptr || nodeId == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const NodeRef n = find_node(as, *nodeId);
    // Asked before the stored side, because a constant node can have a stored entry too, and that
    // entry must not be deleted as if it were the node.
    if (n.constant != nullptr) return UA_STATUSCODE_BADNODEIDINVALID;
    if (n.stored == nullptr) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    remove_node(as, n.stored, 0);
    return UA_STATUSCODE_GOOD;
}

}  // extern "C"
