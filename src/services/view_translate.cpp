// TranslateBrowsePathsToNodeIds: each path followed from its starting node,
// element by element, over the nodes reached so far.
#include <utility>

#include "core/heap.h"
#include "services/services_common.h"

namespace ua {
namespace {

// The nodes reached after some elements of a path, each once; the ids are
// borrowed from the address space, which the request does not change.
class Frontier {
  public:
    // The bound caps how many distinct nodes add() admits; no array exists until the first add.
    explicit Frontier(UA_UInt32 bound) : bound_(bound) {}
    ~Frontier() { heap_free(ids_); }
    // The destructor frees ids_, so a copied frontier would free the same array twice.
    Frontier(const Frontier&) = delete;
    Frontier& operator=(const Frontier&) = delete;

    UA_UInt32 size() const { return size_; }
    const UA_NodeId& operator[](UA_UInt32 i) const { return ids_[i]; }
    // The array and its capacity stay, so the two frontiers of a path reuse their memory from
    // element to element.
    void clear() { size_ = 0; }
    // bound_ is not exchanged, so both frontiers must have been built with the same bound, as in
    // translate_one.
    void swap(Frontier& other) {
        std::swap(ids_, other.ids_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    // GOOD, BadTooManyMatches beyond the bound, BadOutOfMemory.
    UA_StatusCode add(const UA_NodeId& id) {
        // Looking for a duplicate before testing the bound lets a node reached a second time
        // succeed even when the frontier is full.
        for (UA_UInt32 i = 0; i < size_; ++i)
            if (same_id(ids_[i], id)) return UA_STATUSCODE_GOOD;
        if (size_ == bound_) return UA_STATUSCODE_BADTOOMANYMATCHES;
        if (size_ == capacity_) {
            // Doubles up to the bound: with a bound of 10 the capacity goes 4, 8, 10, because 4 >
            // 5 is false and 8 > 5 is true. Comparing with half the bound also keeps the doubling
            // from overflowing.
            const UA_UInt32 capacity = capacity_ == 0 ? 4 : (capacity_ > bound_ / 2 ? bound_ : 2 * capacity_);
            auto* grown = static_cast<UA_NodeId*>(heap_alloc(sizeof(UA_NodeId) * capacity));
            if (grown == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
            for (UA_UInt32 i = 0; i < size_; ++i) grown[i] = ids_[i];
            heap_free(ids_);
            ids_ = grown;
            capacity_ = capacity;
        }
        ids_[size_++] = id;
        return UA_STATUSCODE_GOOD;
    }

  private:
    UA_NodeId* ids_ = nullptr;
    UA_UInt32 size_ = 0, capacity_ = 0, bound_;
};

bool same_name(const UA_QualifiedName& a, const UA_QualifiedName& b) {
    return a.namespaceIndex == b.namespaceIndex && same_text(a.name, b.name);
}

// The targets of one element from every node of `from`, into `to`.
UA_StatusCode step(const UA_AddressSpace* as, ReferenceFilter& filter, const UA_RelativePathElement& e,
                   const Frontier& from, Frontier* to) {
    // `to` is emptied before `from` is read, so the two must be different frontiers.
    to->clear();
    filter.want(e.referenceTypeId, e.includeSubtypes != 0);
    for (UA_UInt32 i = 0; i < from.size(); ++i) {
        const NodeRef n = find_node(as, from[i]);
        const UA_UInt32 count = reference_count(n);
        for (UA_UInt32 k = 0; k < count; ++k) {
            const RefView r = reference_at(n, k);
            // isInverse is reduced to a bool first, so any non-zero value means inverse.
            if (r.inverse != (e.isInverse != 0)) continue;
            if (!filter(r.type)) continue;
            // A target that is not found has no browse name to compare, so its reference is passed
            // over without an error.
            const NodeRef target = find_node(as, r.target);
            if (!target.exists() || !same_name(browse_name(target), e.targetName)) continue;
            // The first node past the bound ends the step, and translate_one then fails the whole
            // path instead of returning a shortened list.
            const UA_StatusCode status = to->add(r.target);
            if (status != UA_STATUSCODE_GOOD) return status;
        }
    }
    return to->size() > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADNOMATCH;
}

// Runs over the whole path before any step is taken, so a malformed last element is reported even
// when the first would match nothing.
UA_StatusCode check_path(const UA_AddressSpace* as, const UA_BrowsePath& p) {
    if (!find_node(as, p.startingNode).exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (p.relativePath.elementsSize <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
    for (UA_Int32 i = 0; i < p.relativePath.elementsSize; ++i) {
        const UA_RelativePathElement& e = *p.relativePath.elements[i];
        if (e.targetName.name.length <= 0) return UA_STATUSCODE_BADBROWSENAMEINVALID;
        // A null reference type id is accepted without a lookup; any other must name an existing
        // ReferenceType node.
        if (!is_null_id(e.referenceTypeId)) {
            const NodeRef type = find_node(as, e.referenceTypeId);
            if (!type.exists() || node_class(type) != UA_NODECLASS_REFERENCETYPE) return UA_STATUSCODE_BADNOMATCH;
        }
    }
    return UA_STATUSCODE_GOOD;
}

// Every target is in this server: none has a remaining path.
UA_StatusCode targets(const Frontier& reached, UA_BrowsePathResult* out) {
    if (make_results(&out->targets, &out->targetsSize, static_cast<UA_Int32>(reached.size()), UA_BROWSEPATHTARGET) !=
        UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    // After a failure here the targets filled so far remain in *out, and translate_one releases
    // them.
    for (UA_UInt32 i = 0; i < reached.size(); ++i) {
        out->targets[i]->remainingPathIndex = 0xFFFFFFFFu;
        if (expanded_copy(reached[i], &out->targets[i]->targetId) != UA_STATUSCODE_GOOD)
            return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

void translate_one(const UA_AddressSpace* as, ReferenceFilter& filter, const UA_BrowsePath& p,
                   UA_BrowsePathResult* out) {
    UA_StatusCode status = check_path(as, p);
    Frontier reached(as->config.maxPathTargets), next(as->config.maxPathTargets);
    // The starting node alone forms the first frontier; each step then replaces it with the nodes
    // one element further.
    if (status == UA_STATUSCODE_GOOD) status = reached.add(p.startingNode);
    for (UA_Int32 i = 0; i < p.relativePath.elementsSize && status == UA_STATUSCODE_GOOD; ++i) {
        status = step(as, filter, *p.relativePath.elements[i], reached, &next);
        // The swap also happens after a failed step, which does no harm because the loop ends and
        // `reached` is not read again.
        reached.swap(next);
    }
    if (status == UA_STATUSCODE_GOOD) status = targets(reached, out);
    if (status != UA_STATUSCODE_GOOD) {
        // Releasing and then initialising leaves a failed result with its status code and no
        // partial targets.
        UA_BrowsePathResult_deleteMembers(out);
        UA_BrowsePathResult_init(out);
        out->statusCode = status;
    }
}

}  // namespace
}  // namespace ua

using namespace ua;

extern "C" UA_StatusCode UA_Services_translateBrowsePathsToNodeIds(
    const UA_AddressSpace* as, const UA_TranslateBrowsePathsToNodeIdsRequest* request,
    UA_TranslateBrowsePathsToNodeIdsResponse* response) {
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_StatusCode status = check_operations(request->browsePathsSize, as->config.maxNodesPerTranslate);
    if (status == UA_STATUSCODE_GOOD)
        status =
            make_results(&response->results, &response->resultsSize, request->browsePathsSize, UA_BROWSEPATHRESULT);
    if (status != UA_STATUSCODE_GOOD) return finish(&response->responseHeader, status);
    ReferenceFilter filter(as);
    // A path that fails sets only its own result's status; the remaining paths are still
    // translated and the service itself answers Good.
    for (UA_Int32 i = 0; i < request->browsePathsSize; ++i)
        translate_one(as, filter, *request->browsePaths[i], response->results[i]);
    return finish(&response->responseHeader, UA_STATUSCODE_GOOD);
}
