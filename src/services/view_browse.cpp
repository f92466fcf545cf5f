// Browse and BrowseNext over the address space, and the continuation points
// that a session keeps between them.
#include <cstring>

#include "core/heap.h"
#include "services/services_common.h"

// A browse that stopped before the node's last reference.
struct UA_BrowseContinuation {
    UA_UInt32 serial;  // 0: a free slot
    // An owned copy, since the request it came from may be gone when BrowseNext arrives;
    // release_point frees it.
    UA_BrowseDescription description;
    // The page size settled by the first Browse, used again for each later page.
    UA_UInt32 maxReferences;
    UA_UInt32 position;  // the next of the node's references to look at
};

namespace ua {
namespace {

constexpr UA_UInt32 kForward = 0;
constexpr UA_UInt32 kInverse = 1;
constexpr UA_UInt32 kBoth = 2;
constexpr int kPointBytes = 16;  // tag, slot, serial
// More slots than a session could ever use; the bound keeps their block's
// size in range on every target.
constexpr UA_UInt32 kMostContinuationPoints = 65535;

// Bits of a browse's resultMask, read by describe. The target's node id has no bit here: it is
// given whatever the mask.
enum ResultMask : UA_UInt32 {
    kReferenceType = 1,
    kIsForward = 2,
    kNodeClass = 4,
    kBrowseName = 8,
    kDisplayName = 16,
    kTypeDefinition = 32,
};

// Turns the return code of the copy functions into a status code, taking any failure as lack of
// memory.
UA_StatusCode memory(UA_Int32 rc) {
    return rc == UA_RETVAL_OK ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

// ---- Matching references ------------------------------------------------------

// A reference the browse gives: of the direction and type asked, to a node
// of the classes asked that the user may browse.
bool matches(const UA_AddressSpace* as, const UA_ServiceContext* c, const UA_BrowseDescription& d,
             ReferenceFilter& filter, const RefView& r) {
    if (d.browseDirection == kForward && r.inverse) return false;
    if (d.browseDirection == kInverse && !r.inverse) return false;
    if (!filter(r.type)) return false;
    if (!check_allows(c, r.target, UA_ACCESSKIND_BROWSE)) return false;
    // Without a class mask the target need not be in the address space; with one, a missing target
    // does not match.
    if (d.nodeClassMask == 0) return true;
    const NodeRef target = find_node(as, r.target);
    return target.exists() && (node_class(target) & d.nodeClassMask) != 0;
}

// The first failed check decides the status, so an unknown node is reported ahead of a bad
// direction. A null reference type is accepted, because ReferenceFilter then lets references of
// any type through.
UA_StatusCode check_description(const UA_AddressSpace* as, const UA_BrowseDescription& d) {
    if (!find_node(as, d.nodeId).exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (d.browseDirection > kBoth) return UA_STATUSCODE_BADBROWSEDIRECTIONINVALID;
    if (!is_null_id(d.referenceTypeId)) {
        const NodeRef type = find_node(as, d.referenceTypeId);
        if (!type.exists() || node_class(type) != UA_NODECLASS_REFERENCETYPE)
            return UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode describe(const UA_AddressSpace* as, const RefView& r, UA_UInt32 mask, UA_ReferenceDescription* out) {
    UA_StatusCode status = expanded_copy(r.target, &out->nodeId);
    if ((mask & kReferenceType) != 0 && status == UA_STATUSCODE_GOOD) status = copy_id(r.type, &out->referenceTypeId);
    if ((mask & kIsForward) != 0) out->isForward = r.inverse ? UA_FALSE : UA_TRUE;
    const NodeRef target = find_node(as, r.target);
    // A missing target is no error: its description keeps the id, and the type and direction if
    // asked for.
    if (!target.exists() || status != UA_STATUSCODE_GOOD) return status;
    if ((mask & kNodeClass) != 0) out->nodeClass = node_class(target);
    UA_Int32 rc = UA_RETVAL_OK;
    if ((mask & kBrowseName) != 0) {
        const UA_QualifiedName name = browse_name(target);
        rc |= UA_QualifiedName_copy(&name, &out->browseName);
    }
    if ((mask & kDisplayName) != 0) {
        const UA_LocalizedText text = display_name(target);
        rc |= UA_LocalizedText_copy(&text, &out->displayName);
    }
    // Type definitions are looked up for objects and variables alone; for other classes the field
    // is left as it was.
    const UA_UInt32 typed = UA_NODECLASS_OBJECT | UA_NODECLASS_VARIABLE;
    if (rc == UA_RETVAL_OK && (mask & kTypeDefinition) != 0 && (node_class(target) & typed) != 0) {
        const UA_NodeId type = first_target(target, id::kHasTypeDefinition, false);
        if (!is_null_id(type)) return expanded_copy(type, &out->typeDefinition);
    }
    return memory(rc);
}

// The node's matching references from `*position` on, at most `max` of
// them, into the result; *position moves past the last one taken, and
// *more tells whether another one follows.
UA_StatusCode collect(const UA_AddressSpace* as, const UA_ServiceContext* c, ReferenceFilter& filter,
                      const UA_BrowseDescription& d, UA_UInt32 max, UA_UInt32* position, UA_BrowseResult* out,
                      bool* more) {
    const NodeRef n = find_node(as, d.nodeId);
    if (!n.exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    const UA_UInt32 total = reference_count(n);
    // Remembered subtype answers survive this call when the type and subtype flag are unchanged,
    // so nodes browsed alike in one request share them.
    filter.want(d.referenceTypeId, d.includeSubtypes != 0);
    UA_UInt32 count = 0, end = *position;
    // A first pass counts, so the block can be made at its exact size. With matches at 1, 4 and 6
    // and a max of 2, it stops with count 2 and end 5.
    for (; end < total && count < max; ++end) count += matches(as, c, d, filter, reference_at(n, end)) ? 1 : 0;
    *more = false;
    // Looks ahead for one more match, 6 in that example, so a continuation point is not made for a
    // page that would be empty.
    for (UA_UInt32 k = end; k < total && !*more; ++k) *more = matches(as, c, d, filter, reference_at(n, k));
    if (make_results(&out->references, &out->referencesSize, static_cast<UA_Int32>(count), UA_REFERENCEDESCRIPTION) !=
        UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_Int32 i = 0;
    // Walks the same span again and must accept the same references as the counting pass, or i
    // would run past the block.
    for (UA_UInt32 k = *position; k < end; ++k) {
        const RefView r = reference_at(n, k);
        if (!matches(as, c, d, filter, r)) continue;
        const UA_StatusCode status = describe(as, r, d.resultMask, out->references[i++]);
        if (status != UA_STATUSCODE_GOOD) return status;
    }
    *position = end;
    return UA_STATUSCODE_GOOD;
}

// Leaves a result with its status alone: whatever it held is released.
void fail_result(UA_BrowseResult* r, UA_StatusCode status) {
    UA_BrowseResult_deleteMembers(r);
    UA_BrowseResult_init(r);
    r->statusCode = status;
}

// ---- Continuation points --------------------------------------------------------

void release_point(UA_SessionContext* s, UA_BrowseContinuation* c) {
    // Needs a slot in use, as the counter drops on each call. Serial 0 frees the slot and voids
    // the bytes that named it.
    UA_BrowseDescription_deleteMembers(&c->description);
    c->serial = 0;
    --s->continuationPointsUsed;
}

// Bytes 0 to 7 hold the session's tag, 8 to 11 the slot index and 12 to 15 the serial,
// little-endian. point_of reads the same layout, so the two must change together.
UA_StatusCode point_bytes(const UA_SessionContext* s, const UA_BrowseContinuation* c, UA_ByteString* out) {
    if (UA_ByteString_newMembers(out, kPointBytes) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    put_le<8>(out->data, s->tag);
    put_le<4>(out->data + 8, static_cast<UA_UInt32>(c - s->continuationPoints));
    put_le<4>(out->data + 12, c->serial);
    return UA_STATUSCODE_GOOD;
}

// The slot a continuation point names, if it is one of this session's and
// still current.
UA_BrowseContinuation* point_of(UA_SessionContext* s, const UA_ByteString& bytes) {
    if (s == nullptr || bytes.length != kPointBytes || bytes.data == nullptr) return nullptr;
    const std::uint64_t tag = get_le<8>(bytes.data);
    const auto slot = static_cast<UA_UInt32>(get_le<4>(bytes.data + 8));
    const auto serial = static_cast<UA_UInt32>(get_le<4>(bytes.data + 12));
    // The bytes come from the client, so the slot number is checked before it is used as an index.
    if (tag != s->tag || slot >= s->maxContinuationPoints) return nullptr;
    UA_BrowseContinuation* c = &s->continuationPoints[slot];
    // Each page and each new use of a slot takes another serial, so bytes from an earlier page no
    // longer match.
    return c->serial != 0 && c->serial == serial ? c : nullptr;
}

// After 0xFFFFFFFF the counter wraps to 0, which marks a free slot, so it moves on to 1.
UA_UInt32 next_serial(UA_SessionContext* s) {
    if (++s->serial == 0) ++s->serial;
    return s->serial;
}

// Keeps a browse that has more to give in a free slot of the session, and
// gives the result its continuation point.
UA_StatusCode keep(UA_SessionContext* s, const UA_BrowseDescription& d, UA_UInt32 max, UA_UInt32 position,
                   UA_BrowseResult* out) {
    UA_BrowseContinuation* c = nullptr;
    // A null session skips the loop and ends like a full one, with BadNoContinuationPoints.
    for (UA_UInt32 i = 0; s != nullptr && i < s->maxContinuationPoints && c == nullptr; ++i)
        if (s->continuationPoints[i].serial == 0) c = &s->continuationPoints[i];
    if (c == nullptr) return UA_STATUSCODE_BADNOCONTINUATIONPOINTS;
    UA_BrowseDescription_init(&c->description);
    if (UA_BrowseDescription_copy(&d, &c->description) != UA_RETVAL_OK) {
        UA_BrowseDescription_deleteMembers(&c->description);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // The slot counts as taken from here on. It is set after the copy, so a failed copy leaves the
    // slot free.
    c->serial = next_serial(s);
    c->maxReferences = max;
    c->position = position;
    ++s->continuationPointsUsed;
    const UA_StatusCode status = point_bytes(s, c, &out->continuationPoint);
    // Undoes the slot, its description and the counter together, since the client never receives a
    // point to release it with.
    if (status != UA_STATUSCODE_GOOD) release_point(s, c);
    return status;
}

// A request of 0 leaves the size to the server: with a cap of 100, requests of 0 and 500 give 100,
// and 20 gives 20.
UA_UInt32 page_size(const UA_AddressSpace* as, UA_UInt32 requested) {
    const UA_UInt32 cap = as->config.maxReferencesPerBrowse;
    return requested == 0 || requested > cap ? cap : requested;
}

// Each step runs only while the status is good. A failure is stored in this node's result alone,
// so the other nodes of the request are still browsed.
void browse_one(const UA_AddressSpace* as, const UA_ServiceContext* c, ReferenceFilter& filter, UA_SessionContext* s,
                const UA_BrowseDescription& d, UA_UInt32 max, UA_BrowseResult* out) {
    UA_StatusCode status = check_description(as, d);
    if (status == UA_STATUSCODE_GOOD && !check_allows(c, d.nodeId, UA_ACCESSKIND_BROWSE))
        status = UA_STATUSCODE_BADUSERACCESSDENIED;
    UA_UInt32 position = 0;
    bool more = false;
    if (status == UA_STATUSCODE_GOOD) status = collect(as, c, filter, d, max, &position, out, &more);
    if (status == UA_STATUSCODE_GOOD && more) status = keep(s, d, max, position, out);
    // This also drops references already collected when no continuation point could be kept, so a
    // client is not handed a cut list that looks complete.
    if (status != UA_STATUSCODE_GOOD) fail_result(out, status);
}

// Gives the next page of a kept browse, or just frees its slot when release is set. The slot is
// reused for the page after, so a long browse holds one slot throughout.
void browse_next_one(const UA_AddressSpace* as, const UA_ServiceContext* ctx, UA_SessionContext* s,
                     const UA_ByteString& point, bool release, UA_BrowseResult* out) {
    UA_BrowseContinuation* c = point_of(s, point);
    if (c == nullptr) return fail_result(out, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
    // The result stays as make_results created it, without references.
    if (release) return release_point(s, c);
    bool more = false;
    UA_UInt32 position = c->position;
    // A filter of its own: the point, whose description it would borrow,
    // may be released below.
    ReferenceFilter filter(as);
    UA_StatusCode status = collect(as, ctx, filter, c->description, c->maxReferences, &position, out, &more);
    if (status == UA_STATUSCODE_GOOD && more) {
        // The point given is used up; the next one has a serial of its own.
        c->position = position;
        // The new serial must be in place before point_bytes writes it into the bytes for the
        // client.
        c->serial = next_serial(s);
        status = point_bytes(s, c, &out->continuationPoint);
    }
    // The slot is freed after the last page and on failure too, so a failed BrowseNext cannot be
    // repeated with the same point.
    if (status != UA_STATUSCODE_GOOD || !more) release_point(s, c);
    if (status != UA_STATUSCODE_GOOD) fail_result(out, status);
}

}  // namespace
}  // namespace ua

using namespace ua;

extern "C" {

// Zeroes the context before the limit check, so after a refused limit or a failed allocation
// UA_SessionContext_deleteMembers finds no block and returns. A context already in use must be
// cleaned up first, or its block is lost.
UA_StatusCode UA_SessionContext_init(UA_SessionContext* s, UA_UInt64 tag, UA_UInt32 maxContinuationPoints) {
    if (s == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->tag = tag;
    if (maxContinuationPoints > kMostContinuationPoints) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // At least one slot's size is asked for, so a limit of 0 does not become a zero-byte
    // allocation.
    const std::size_t bytes = sizeof(UA_BrowseContinuation) * (maxContinuationPoints > 0 ? maxContinuationPoints : 1);
    s->continuationPoints = static_cast<UA_BrowseContinuation*>(heap_alloc(bytes));
    if (s->continuationPoints == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    // All-zero slots have serial 0, which is what marks them free.
    std::memset(static_cast<void*>(s->continuationPoints), 0, bytes);
    s->maxContinuationPoints = maxContinuationPoints;
    return UA_STATUSCODE_GOOD;
}

// Releases the description of each slot in use before the block that holds them. Clearing the
// pointer makes a second call harmless.
void UA_SessionContext_deleteMembers(UA_SessionContext* s) {
    if (s == nullptr || s->continuationPoints == nullptr) return;
    for (UA_UInt32 i = 0; i < s->maxContinuationPoints; ++i)
        if (s->continuationPoints[i].serial != 0) release_point(s, &s->continuationPoints[i]);
    heap_free(s->continuationPoints);
    s->continuationPoints = nullptr;
    s->maxContinuationPoints = 0;
}

UA_StatusCode UA_Services_browse(const UA_AddressSpace* as, UA_SessionContext* session, const UA_BrowseRequest* request,
                                 UA_BrowseResponse* response) {
    return UA_Services_browseAs(as, nullptr, session, request, response);
}

// Returns the status it puts in the header, except for null arguments, where no header is touched.
// That status covers the request as a whole; each node's own outcome is in its result, so GOOD can
// come with failed nodes.
UA_StatusCode UA_Services_browseAs(const UA_AddressSpace* as, const UA_ServiceContext* context,
                                   UA_SessionContext* session, const UA_BrowseRequest* request,
                                   UA_BrowseResponse* response) {
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ResponseHeader* header = &response->responseHeader;
    // Only the whole address space can be browsed, so any request that names a view is refused.
    if (!is_null_id(request->view.viewId)) return finish(header, UA_STATUSCODE_BADVIEWIDUNKNOWN);
    UA_StatusCode status = check_operations(request->nodesToBrowseSize, as->config.maxNodesPerBrowse);
    if (status == UA_STATUSCODE_GOOD)
        status = make_results(&response->results, &response->resultsSize, request->nodesToBrowseSize, UA_BROWSERESULT);
    if (status != UA_STATUSCODE_GOOD) return finish(header, status);
    const UA_UInt32 max = page_size(as, request->requestedMaxReferencesPerNode);
    // One filter serves all nodes, which works because the wanted ids it borrows live in the
    // request until this call ends.
    ReferenceFilter filter(as);
    for (UA_Int32 i = 0; i < request->nodesToBrowseSize; ++i)
        browse_one(as, context, filter, session, *request->nodesToBrowse[i], max, response->results[i]);
    return finish(header, UA_STATUSCODE_GOOD);
}

UA_StatusCode UA_Services_browseNext(const UA_AddressSpace* as, UA_SessionContext* session,
                                     const UA_BrowseNextRequest* request, UA_BrowseNextResponse* response) {
    return UA_Services_browseNextAs(as, nullptr, session, request, response);
}

// Shares the per-request limit with Browse. A point listed twice works once: its first use frees
// the slot or changes the serial, and the second gets BadContinuationPointInvalid.
UA_StatusCode UA_Services_browseNextAs(const UA_AddressSpace* as, const UA_ServiceContext* context,
                                       UA_SessionContext* session, const UA_BrowseNextRequest* request,
                                       UA_BrowseNextResponse* response) {
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ResponseHeader* header = &response->responseHeader;
    UA_StatusCode status = check_operations(request->continuationPointsSize, as->config.maxNodesPerBrowse);
    if (status == UA_STATUSCODE_GOOD)
        status =
            make_results(&response->results, &response->resultsSize, request->continuationPointsSize, UA_BROWSERESULT);
    if (status != UA_STATUSCODE_GOOD) return finish(header, status);
    for (UA_Int32 i = 0; i < request->continuationPointsSize; ++i)
        browse_next_one(as, context, session, *request->continuationPoints[i], request->releaseContinuationPoints != 0,
                        response->results[i]);
    return finish(header, UA_STATUSCODE_GOOD);
}

}  // extern "C"
