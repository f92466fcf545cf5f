// The store of the application's nodes (an open-addressing table that grows
// up to its bound) and the view of any node, constant or stored.
#include "addrspace/store.h"

#include <cstring>

#include "core/heap.h"

namespace ua {

// ---- Node ids -------------------------------------------------------------

UA_NodeId numeric_id(UA_UInt16 ns, UA_UInt32 value) {
    // Picks the smallest encoding that holds the id: in namespace 0, 255 takes the two-byte form
    // and 256 the four-byte one; namespace 300 needs the full form. same_id and hash_id treat the
    // three alike.
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.namespace_ = ns;
    id.identifier.numeric = value;
    if (ns == 0 && value <= 0xFF) {
        id.encodingByte = UA_NODEIDTYPE_TWOBYTE;
    } else if (ns <= 0xFF && value <= 0xFFFF) {
        id.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    } else {
        id.encodingByte = UA_NODEIDTYPE_NUMERIC;
    }
    return id;
}

bool is_numeric(const UA_NodeId& id) {
    return (id.encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC;
}

bool same_id(const UA_NodeId& a, const UA_NodeId& b) {
    if (a.namespace_ != b.namespace_) return false;
    if (is_numeric(a) || is_numeric(b))
        return is_numeric(a) && is_numeric(b) && a.identifier.numeric == b.identifier.numeric;
    const UA_Byte form = a.encodingByte & 0x3F;
    if (form != (b.encodingByte & 0x3F)) return false;
    if (form == UA_NODEIDTYPE_GUID) return std::memcmp(&a.identifier.guid, &b.identifier.guid, sizeof(UA_Guid)) == 0;
    // Strings and byte strings share the comparison below; the form check above keeps one from
    // equalling the other.
    if (form != UA_NODEIDTYPE_STRING && form != UA_NODEIDTYPE_BYTESTRING) return false;
    return same_text(a.identifier.string, b.identifier.string);
}

bool is_null_id(const UA_NodeId& id) {
    return id.namespace_ == 0 && is_numeric(id) && id.identifier.numeric == 0;
}

std::uint32_t ns0_number(const UA_NodeId& id) {
    return id.namespace_ == 0 && is_numeric(id) ? id.identifier.numeric : ns0::kNone;
}

bool same_text(const UA_String& a, const UA_String& b) {
    // Null and empty texts count as equal, so lengths -1 and 0 match, and memcmp is reached only
    // with bytes to compare.
    if (a.length <= 0 || b.length <= 0) return a.length <= 0 && b.length <= 0;
    return a.length == b.length && std::memcmp(a.data, b.data, static_cast<std::size_t>(a.length)) == 0;
}

namespace {

std::uint32_t mix(std::uint32_t h, const UA_Byte* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;  // FNV-1a
    return h;
}

}  // namespace

std::uint32_t hash_id(const UA_NodeId& id) {
    std::uint32_t h = 2166136261u ^ id.namespace_;
    const UA_Byte form = id.encodingByte & 0x3F;
    // Ids that same_id calls equal must hash alike. The form is therefore left out for numeric
    // ids, and further down a null and an empty string both add nothing to the hash.
    if (is_numeric(id)) {
        // The finaliser of a well-known 32-bit hash: every bit of the id
        // reaches the low bits that pick the slot.
        std::uint32_t x = id.identifier.numeric ^ (static_cast<std::uint32_t>(id.namespace_) << 20);
        x ^= x >> 16;
        x *= 0x85EBCA6Bu;
        x ^= x >> 13;
        x *= 0xC2B2AE35u;
        return x ^ (x >> 16);
    }
    h = mix(h, &form, 1);
    if (form == UA_NODEIDTYPE_GUID) {
        UA_Byte b[16];
        put_le<4>(b, id.identifier.guid.data1);
        put_le<2>(b + 4, id.identifier.guid.data2);
        put_le<2>(b + 6, id.identifier.guid.data3);
        std::memcpy(b + 8, id.identifier.guid.data4, 8);
        return mix(h, b, 16);
    }
    const UA_String& s = id.identifier.string;
    return s.length > 0 ? mix(h, s.data, static_cast<std::size_t>(s.length)) : h;
}

UA_StatusCode copy_id(const UA_NodeId& src, UA_NodeId* dst) {
    if (is_numeric(src)) {
        *dst = numeric_id(src.namespace_, src.identifier.numeric);
        return UA_STATUSCODE_GOOD;
    }
    UA_NodeId plain = src;
    // The flag bits are dropped on a shallow copy, so src stays as it was; plain owns nothing and
    // is not freed.
    plain.encodingByte &= 0x3F;
    return UA_NodeId_copy(&plain, dst) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

// ---- The table ------------------------------------------------------------

namespace {

std::uint32_t slot_of(const UA_AddressSpace* as, const UA_NodeId& id) {
    // The mask replaces a modulo and works because slotCount is a power of two: with 64 slots,
    // hash 200 goes to 200 & 63 = 8. The table must not be empty.
    return hash_id(id) & (as->slotCount - 1);
}

// Places a node into a table that has a free slot.
void place(UA_StoreNode** slots, std::uint32_t count, UA_StoreNode* node) {
    std::uint32_t i = hash_id(node->id) & (count - 1);
    while (slots[i] != nullptr) i = (i + 1) & (count - 1);
    slots[i] = node;
}

// Doubles the table (kept at most half full).
UA_StatusCode grow(UA_AddressSpace* as) {
    const std::uint32_t count = as->slotCount == 0 ? 64 : as->slotCount * 2;
    if (count == 0 || count > (1u << 30)) return UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    auto** slots = static_cast<UA_StoreNode**>(heap_alloc(sizeof(UA_StoreNode*) * count));
    if (slots == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    for (std::uint32_t i = 0; i < count; ++i) slots[i] = nullptr;
    for (std::uint32_t i = 0; i < as->slotCount; ++i)
        if (as->slots[i] != nullptr) place(slots, count, as->slots[i]);
    // Only the array of pointers is replaced, and only once the new one is filled: the nodes keep
    // their addresses, and a failed allocation leaves the old table usable.
    heap_free(as->slots);
    as->slots = slots;
    as->slotCount = count;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_StoreNode* find_stored(const UA_AddressSpace* as, const UA_NodeId& id) {
    if (as->slotCount == 0) return nullptr;
    // The loop has no end test because the table is at most half full, so a null slot turns up;
    // that slot proves the id absent, as store_remove leaves no gap in a probe.
    for (std::uint32_t i = slot_of(as, id);; i = (i + 1) & (as->slotCount - 1)) {
        UA_StoreNode* node = as->slots[i];
        if (node == nullptr) return nullptr;
        if (same_id(node->id, id)) return node;
    }
}

// Does not look for an equal id, so callers have to search first. On failure the table does not
// hold the node and it remains the caller's to free, as store_node_of does.
UA_StatusCode store_insert(UA_AddressSpace* as, UA_StoreNode* node) {
    if (as->nodeCount >= as->config.maxNodes) return UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    // With 64 slots the 32nd node still fits (64 > 64 is false); the 33rd gives 66 and doubles the
    // table first. From an empty table the first insertion makes 64 slots.
    if (2 * (as->nodeCount + 1) > as->slotCount) {
        const UA_StatusCode status = grow(as);
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    place(as->slots, as->slotCount, node);
    ++as->nodeCount;
    return UA_STATUSCODE_GOOD;
}

// Removal shifts the nodes after the freed slot back where their probe
// allows, so that no search stops early and no tombstone is left.
void store_remove(UA_AddressSpace* as, UA_StoreNode* node) {
    // The node must be in the table: the search below compares pointers and has no other end. The
    // node is unlinked, not freed.
    const std::uint32_t mask = as->slotCount - 1;
    std::uint32_t i = slot_of(as, node->id);
    while (as->slots[i] != node) i = (i + 1) & mask;
    as->slots[i] = nullptr;
    --as->nodeCount;
    for (std::uint32_t j = (i + 1) & mask; as->slots[j] != nullptr; j = (j + 1) & mask) {
        // Example: slots 10 and 11 both hold nodes with home 10, slot 12 one with home 12. Freeing
        // 10 moves 11 into it and makes 11 the gap; the node at 12 stays, since a search that
        // starts at 12 would miss it at 11. When the gap is at 63 and j has wrapped to 0, a node
        // with home 63 moves and one with home 0 stays.
        const std::uint32_t home = slot_of(as, as->slots[j]->id);
        // The node at j may move to i when i lies on its probe from home.
        const bool reachable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (!reachable) continue;
        as->slots[i] = as->slots[j];
        as->slots[j] = nullptr;
        i = j;
    }
}

UA_StoreNode* store_node_new() {
    auto* n = static_cast<UA_StoreNode*>(heap_alloc(sizeof(UA_StoreNode)));
    if (n == nullptr) return nullptr;
    std::memset(static_cast<void*>(n), 0, sizeof *n);
    UA_NodeId_init(&n->id);
    UA_QualifiedName_init(&n->browseName);
    UA_LocalizedText_init(&n->displayName);
    UA_LocalizedText_init(&n->description);
    UA_LocalizedText_init(&n->inverseName);
    UA_NodeId_init(&n->dataType);
    UA_DataValue_init(&n->value);
    n->valueRank = UA_VALUERANK_ANY;
    n->arrayDimensionsSize = -1;
    return n;
}

// Frees the node and what it owns but does not touch the table, so a stored node must go through
// store_remove first.
void store_node_delete(UA_StoreNode* n) {
    if (n == nullptr) return;
    UA_NodeId_deleteMembers(&n->id);
    UA_QualifiedName_deleteMembers(&n->browseName);
    UA_LocalizedText_deleteMembers(&n->displayName);
    UA_LocalizedText_deleteMembers(&n->description);
    UA_LocalizedText_deleteMembers(&n->inverseName);
    UA_NodeId_deleteMembers(&n->dataType);
    UA_DataValue_deleteMembers(&n->value);
    heap_free(n->arrayDimensions);
    for (UA_UInt32 i = 0; i < n->referenceCount; ++i) {
        UA_NodeId_deleteMembers(&n->references[i].type);
        UA_NodeId_deleteMembers(&n->references[i].target);
    }
    heap_free(n->references);
    heap_free(n);
}

// Gives a constant node a stored companion under the same id, to hold what the read-only tables
// cannot, such as added references. n must have one of its sides set. Only the id is filled in, so
// the other attributes still have to come from the constant.
UA_StatusCode store_node_of(UA_AddressSpace* as, NodeRef* n) {
    if (n->stored != nullptr) return UA_STATUSCODE_GOOD;
    UA_StoreNode* overlay = store_node_new();
    if (overlay == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    overlay->id = ns0_id(n->constant->id);
    const UA_StatusCode status = store_insert(as, overlay);
    if (status != UA_STATUSCODE_GOOD) {
        store_node_delete(overlay);
        return status;
    }
    n->stored = overlay;
    return UA_STATUSCODE_GOOD;
}

void store_forget_if_empty(UA_AddressSpace* as, const NodeRef& n) {
    UA_StoreNode* s = n.stored;
    if (n.constant == nullptr || s == nullptr || s->referenceCount > 0 || s->hasCallbacks || s->method != nullptr)
        return;
    store_remove(as, s);
    store_node_delete(s);
}

UA_StatusCode store_add_reference(const UA_AddressSpace* as, UA_StoreNode* node, const UA_NodeId& type,
                                  const UA_NodeId& target, bool inverse) {
    if (node->referenceCount >= as->config.maxReferencesPerNode) return UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    if (node->referenceCount == node->referenceCapacity) {
        // Capacity runs 4, 8, 16 and so on. The bytewise copy hands the ids over to the new array,
        // which is why the old one is freed without deleting its members.
        const UA_UInt32 capacity = node->referenceCapacity == 0 ? 4 : 2 * node->referenceCapacity;
        auto* grown = static_cast<UA_StoreReference*>(heap_alloc(sizeof(UA_StoreReference) * capacity));
        if (grown == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
        if (node->referenceCount > 0)
            std::memcpy(grown, node->references, sizeof(UA_StoreReference) * node->referenceCount);
        heap_free(node->references);
        node->references = grown;
        node->referenceCapacity = capacity;
    }
    UA_StoreReference& r = node->references[node->referenceCount];
    // The new entry lies beyond referenceCount until both ids are copied, so a failure leaves the
    // node's list as it was.
    if (copy_id(type, &r.type) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (copy_id(target, &r.target) != UA_STATUSCODE_GOOD) {
        UA_NodeId_deleteMembers(&r.type);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    r.inverse = inverse;
    ++node->referenceCount;
    return UA_STATUSCODE_GOOD;
}

bool store_remove_reference(UA_StoreNode* node, const UA_NodeId& type, const UA_NodeId& target, bool inverse) {
    for (UA_UInt32 i = 0; i < node->referenceCount; ++i) {
        UA_StoreReference& r = node->references[i];
        if (static_cast<bool>(r.inverse) != inverse || !same_id(r.type, type) || !same_id(r.target, target)) continue;
        UA_NodeId_deleteMembers(&r.type);
        UA_NodeId_deleteMembers(&r.target);
        // The order of references is what Browse shows: kept.
        std::memmove(&node->references[i], &node->references[i + 1],
                     sizeof(UA_StoreReference) * (node->referenceCount - i - 1));
        --node->referenceCount;
        return true;
    }
    return false;
}

// ---- Nodes ------------------------------------------------------------------

NodeRef find_node(const UA_AddressSpace* as, const UA_NodeId& id) {
    NodeRef n;
    const std::uint32_t number = ns0_number(id);
    // A namespace-zero id may have both sides: the constant from the tables and a stored companion
    // with additions. The functions below combine the two or choose between them.
    if (number != ns0::kNone) n.constant = ns0::find(number);
    n.stored = find_stored(as, id);
    return n;
}

UA_UInt32 node_class(const NodeRef& n) {
    // The constant side is asked first because a companion made by store_node_of has its nodeClass
    // still at zero.
    if (n.constant != nullptr) return n.constant->nodeClass;
    return n.stored != nullptr ? n.stored->nodeClass : UA_NODECLASS_UNSPECIFIED;
}

UA_NodeId node_id(const NodeRef& n) {
    return n.constant != nullptr ? ns0_id(n.constant->id) : n.stored->id;
}

UA_QualifiedName browse_name(const NodeRef& n) {
    if (n.constant == nullptr) return n.stored->browseName;
    return UA_QualifiedName{0, ns0::text(n.constant->browseName)};
}

UA_LocalizedText display_name(const NodeRef& n) {
    if (n.constant == nullptr) return n.stored->displayName;
    UA_LocalizedText t;
    UA_LocalizedText_init(&t);
    t.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
    t.text = ns0::text(n.constant->displayName);
    return t;
}

// ---- References -----------------------------------------------------------

UA_UInt32 reference_count(const NodeRef& n) {
    return (n.constant != nullptr ? n.constant->referenceCount : 0) +
           (n.stored != nullptr ? n.stored->referenceCount : 0);
}

RefView reference_at(const NodeRef& n, UA_UInt32 k) {
    // Constant references come first, then the stored ones: with 3 constant references, k = 4
    // reads stored entry 1. k must be below reference_count.
    const UA_UInt32 constant = n.constant != nullptr ? n.constant->referenceCount : 0;
    if (k < constant) {
        const ns0::Reference& r = ns0::references_of(n.constant)[k];
        return RefView{ns0_id(ns0::reference_type_id(r)), ns0_id(ns0::nodes[r.target].id), r.inverse != 0};
    }
    const UA_StoreReference& r = n.stored->references[k - constant];
    return RefView{r.type, r.target, r.inverse != 0};
}

// type is a number in namespace zero. The null id stands for no match, which is_subtype takes as
// the end of a hierarchy.
UA_NodeId first_target(const NodeRef& n, UA_UInt32 type, bool inverse) {
    const UA_UInt32 count = reference_count(n);
    for (UA_UInt32 k = 0; k < count; ++k) {
        const RefView r = reference_at(n, k);
        if (r.inverse == inverse && ns0_number(r.type) == type) return r.target;
    }
    return ns0_id(0);
}

// ---- Types ------------------------------------------------------------------

// Deeper than any hierarchy of types; it also ends a loop.
constexpr int kMaxTypeDepth = 64;

namespace {

// The supertype of a constant node as the tables give it (the target of its
// first inverse HasSubtype reference among its constant ones), or null when
// they give none. What the store adds to the node comes after those
// references, so it cannot change the answer.
const ns0::Node* constant_supertype(const ns0::Node* n) {
    const ns0::Reference* refs = ns0::references_of(n);
    for (std::uint32_t k = 0; k < n->referenceCount; ++k)
        if (refs[k].inverse != 0 && ns0::reference_type_id(refs[k]) == id::kHasSubtype)
            return ns0::nodes + refs[k].target;
    return nullptr;
}

}  // namespace

// Climbs from type to its supertypes until super is met; a type counts as its own subtype.
// Constant types are climbed in the tables, others through the store. For an application type
// below HasComponent (47) and super 33, the first round reads 47 from the store; the inner loop
// then goes 44, 34, 33 and returns true.
bool is_subtype(const UA_AddressSpace* as, const UA_NodeId& type, const UA_NodeId& super) {
    UA_NodeId current = type;
    const std::uint32_t wanted = ns0_number(super);
    for (int depth = 0; depth < kMaxTypeDepth; ++depth) {
        if (same_id(current, super)) return true;
        const std::uint32_t number = ns0_number(current);
        const ns0::Node* c = number != ns0::kNone ? ns0::find(number) : nullptr;
        // Up the hierarchy of the tables without building ids.
        for (; c != nullptr && depth < kMaxTypeDepth; ++depth) {
            const ns0::Node* up = constant_supertype(c);
            if (up == nullptr) break;
            if (up->id == wanted) return true;
            c = up;
        }
        // The tables give no supertype of c, so the search goes on from there in the store, which
        // may have added one.
        if (c != nullptr) current = ns0_id(c->id);
        if (depth >= kMaxTypeDepth) return false;
        const NodeRef n = find_node(as, current);
        if (!n.exists()) return false;
        current = first_target(n, id::kHasSubtype, true);
        if (is_null_id(current)) return false;
    }
    return false;
}

bool reference_matches(const UA_AddressSpace* as, const UA_NodeId& type, const UA_NodeId& wanted,
                       bool includeSubtypes) {
    // A null wanted id sets no restriction on the type.
    if (is_null_id(wanted)) return true;
    return includeSubtypes ? is_subtype(as, type, wanted) : same_id(type, wanted);
}

}  // namespace ua
