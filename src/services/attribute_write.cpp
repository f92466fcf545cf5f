// The Write service: a variable's value, whole or within an index range,
// and the other attributes that a node's write masks open.
#include <cstddef>
#include <cstring>

#include "namespace0/record.h"
#include "services/numeric_range.h"
#include "services/services_common.h"

namespace ua {
namespace {

// An attribute that a client may write where the masks allow, and the
// member of the store node that holds it.
struct Writable {
    UA_UInt32 attributeId;
    // Must be set in both the node's write mask and the session's for a write to pass.
    UA_UInt32 writeMaskBit;
    // An index into UA_ and member_releases, not a namespace 0 type id. It must be the type of the
    // member at `offset`, since write_member releases and overwrites that member by it.
    UA_Int32 type;
    std::size_t offset;
};

// An attribute without a row, such as NodeId or BrowseName, answers BadNotWritable. Value is
// missing because write_one handles it apart. A new row's type must fit the buffer in
// write_member, which is sized for a LocalizedText.
constexpr Writable kWritable[] = {
    {UA_ATTRIBUTEID_DISPLAYNAME, UA_WRITEMASK_DISPLAYNAME, UA_LOCALIZEDTEXT, offsetof(UA_StoreNode, displayName)},
    {UA_ATTRIBUTEID_DESCRIPTION, UA_WRITEMASK_DESCRIPTION, UA_LOCALIZEDTEXT, offsetof(UA_StoreNode, description)},
    {UA_ATTRIBUTEID_WRITEMASK, UA_WRITEMASK_WRITEMASK, UA_UINT32, offsetof(UA_StoreNode, writeMask)},
    {UA_ATTRIBUTEID_USERWRITEMASK, UA_WRITEMASK_USERWRITEMASK, UA_UINT32, offsetof(UA_StoreNode, userWriteMask)},
    {UA_ATTRIBUTEID_ISABSTRACT, UA_WRITEMASK_ISABSTRACT, UA_BOOLEAN, offsetof(UA_StoreNode, isAbstract)},
    {UA_ATTRIBUTEID_SYMMETRIC, UA_WRITEMASK_SYMMETRIC, UA_BOOLEAN, offsetof(UA_StoreNode, symmetric)},
    {UA_ATTRIBUTEID_INVERSENAME, UA_WRITEMASK_INVERSENAME, UA_LOCALIZEDTEXT, offsetof(UA_StoreNode, inverseName)},
    {UA_ATTRIBUTEID_EVENTNOTIFIER, UA_WRITEMASK_EVENTNOTIFIER, UA_BYTE, offsetof(UA_StoreNode, eventNotifier)},
    {UA_ATTRIBUTEID_ACCESSLEVEL, UA_WRITEMASK_ACCESSLEVEL, UA_BYTE, offsetof(UA_StoreNode, accessLevel)},
    {UA_ATTRIBUTEID_USERACCESSLEVEL, UA_WRITEMASK_USERACCESSLEVEL, UA_BYTE, offsetof(UA_StoreNode, userAccessLevel)},
    {UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, UA_WRITEMASK_MINIMUMSAMPLINGINTERVAL, UA_DOUBLE,
     offsetof(UA_StoreNode, minimumSamplingInterval)},
    {UA_ATTRIBUTEID_HISTORIZING, UA_WRITEMASK_HISTORIZING, UA_BOOLEAN, offsetof(UA_StoreNode, historizing)},
    {UA_ATTRIBUTEID_EXECUTABLE, UA_WRITEMASK_EXECUTABLE, UA_BOOLEAN, offsetof(UA_StoreNode, executable)},
    {UA_ATTRIBUTEID_USEREXECUTABLE, UA_WRITEMASK_USEREXECUTABLE, UA_BOOLEAN, offsetof(UA_StoreNode, userExecutable)},
};

// Points into the constant table, so the result needs no release; null means that no mask can open
// the attribute.
const Writable* writable(UA_UInt32 attributeId) {
    for (const Writable& w : kWritable)
        if (w.attributeId == attributeId) return &w;
    return nullptr;
}

// A client may send a status or timestamps alone; such a write is refused as a type mismatch.
bool has_value(const UA_DataValue& v) {
    return (v.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) != 0;
}

// A scalar of exactly the built-in type of the type index.
bool is_scalar_of(const UA_Variant& v, UA_Int32 type) {
    // The whole mask is compared, so an array or dimensions bit fails too: a UInt32 scalar has the
    // mask 7, while an array of them has 7 plus the array bit.
    return v.encodingMask == UA_[type].ns0Id && v.data != nullptr && v.data[0] != nullptr;
}

// Copies the new value first and only then releases the old one, so a failed copy leaves the node
// as it was.
UA_StatusCode write_member(UA_StoreNode* s, const Writable& w, const UA_Variant& v) {
    if (!is_scalar_of(v, w.type)) return UA_STATUSCODE_BADTYPEMISMATCH;
    // Raw storage for whichever type the row names; the alignment of 8 covers a Double and the
    // pointers of a LocalizedText.
    alignas(8) unsigned char fresh[sizeof(UA_LocalizedText)];
    // Needed so that the release after a failed copy meets only null or allocated members.
    UA_[w.type].init(fresh);
    if (UA_[w.type].copy(v.data[0], fresh) != UA_RETVAL_OK) {
        member_releases[w.type](fresh);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    void* member = reinterpret_cast<unsigned char*>(s) + w.offset;
    member_releases[w.type](member);
    // Moves the copy into the node byte by byte. The node owns its contents from here, so `fresh`
    // is not released.
    std::memcpy(member, fresh, UA_[w.type].memSize);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode write_other(const NodeRef& n, const UA_ServiceContext* c, const UA_WriteValue& w) {
    const Writable* attribute = writable(w.attributeId);
    // Constant nodes are ruled out first, because they have no n.stored for the mask test below.
    if (n.constant != nullptr || attribute == nullptr) return UA_STATUSCODE_BADNOTWRITABLE;
    // All three must share the bit. With a node mask of 6, a user mask of 2 and an attribute bit
    // of 4, the result is 0 and the write is refused.
    if ((n.stored->writeMask & user_write_mask(n, c) & attribute->writeMaskBit) == 0)
        return UA_STATUSCODE_BADNOTWRITABLE;
    // The attributes of the table are scalars, so there is no part to select.
    if (w.indexRange.length > 0) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    if (!has_value(w.value)) return UA_STATUSCODE_BADTYPEMISMATCH;
    return write_member(n.stored, *attribute, w.value.value);
}

// The application's UserAccessLevel and UserWriteMask are its anonymous
// users'; an authenticated user has the node's own.
bool value_writable(const NodeRef& n, const UA_ServiceContext* c) {
    // Not to be followed for a constant node; both uses below test n.constant first.
    const UA_StoreNode* s = n.stored;
    if (node_class(n) == UA_NODECLASS_VARIABLE) {
        // With an access level of 3 (read and write) and a user access level of 1 (read), an
        // authenticated user may write, while an anonymous one gets 3 & 1 = 1 and may not. A
        // constant node has the same level for both.
        const UA_Byte level = n.constant != nullptr ? n.constant->accessLevel
                              : authenticated(c)    ? s->accessLevel
                                                    : static_cast<UA_Byte>(s->accessLevel & s->userAccessLevel);
        return (level & UA_ACCESSLEVEL_CURRENTWRITE) != 0;
    }
    // A variable type has no access level, so a bit of the write masks opens its value. Those of
    // the tables are not writable at all.
    return n.constant == nullptr && (s->writeMask & (authenticated(c) ? s->writeMask : s->userWriteMask) &
                                     UA_WRITEMASK_VALUEFORVARIABLETYPE) != 0;
}

// The current value with the range's part replaced by the one written.
UA_StatusCode merge_range(const UA_AddressSpace* as, const NodeRef& n, const UA_String& text, const UA_Variant& part,
                          UA_DataValue* merged) {
    // `merged` must come in initialised, and the caller releases it whatever the status, since a
    // failed range_write leaves the value read before in it.
    NumericRange range;
    UA_StatusCode status = parse_range(text, &range);
    if (status == UA_STATUSCODE_GOOD) status = read_value(as, n, merged);
    if (status == UA_STATUSCODE_GOOD) {
        status = (merged->encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) != 0
                     ? range_write(&merged->value, range, part)
                     : UA_STATUSCODE_BADINDEXRANGENODATA;
    }
    return status;
}

// A write within a range becomes a write of the whole value: the current one is read, changed and
// checked, then stored through the same write_value as a plain write.
UA_StatusCode write_value_attribute(UA_AddressSpace* as, const UA_ServiceContext* c, const NodeRef& n,
                                    const UA_WriteValue& w) {
    if (!value_writable(n, c)) return UA_STATUSCODE_BADNOTWRITABLE;
    if (!has_value(w.value)) return UA_STATUSCODE_BADTYPEMISMATCH;
    UA_DataValue given = w.value;  // borrowed: write_value copies what it keeps
    // A value without a source timestamp gets the time of the write; one that the client sent is
    // kept.
    if ((given.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP) == 0) {
        given.encodingMask |= UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
        given.sourceTimestamp = UA_DateTime_now();
    }
    if (w.indexRange.length <= 0) {
        // The type is checked before anything is stored, so a mismatch leaves the old value in
        // place.
        if (!value_fits_node(as, n, given.value)) return UA_STATUSCODE_BADTYPEMISMATCH;
        return write_value(as, n, given);
    }
    UA_DataValue merged;
    UA_DataValue_init(&merged);
    UA_StatusCode status = merge_range(as, n, w.indexRange, given.value, &merged);
    // The check is on the merged value, not the part written, because the node's type and
    // dimensions apply to the whole.
    if (status == UA_STATUSCODE_GOOD && !value_fits_node(as, n, merged.value)) status = UA_STATUSCODE_BADTYPEMISMATCH;
    if (status == UA_STATUSCODE_GOOD) {
        // `given` now borrows the merged value and keeps the client's status and timestamps. For
        // that reason `merged` is released only after write_value has run.
        given.value = merged.value;
        status = write_value(as, n, given);
    }
    UA_DataValue_deleteMembers(&merged);
    return status;
}

// Existence and class are tested before permission, so an unknown node or attribute is named as
// such even to a session that may not write.
UA_StatusCode write_one(UA_AddressSpace* as, const UA_ServiceContext* c, const UA_WriteValue& w) {
    const NodeRef n = find_node(as, w.nodeId);
    if (!n.exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (!attribute_of_class(w.attributeId, node_class(n))) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    // What the application's check denies (the role Anonymous's entries
    // bound writing through the access levels that ns0 gives it).
    if (c != nullptr && c->check != nullptr && (session_permissions(n, c) & kPermissionWrite) == 0)
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    if (w.attributeId == UA_ATTRIBUTEID_VALUE) return write_value_attribute(as, c, n, w);
    return write_other(n, c, w);
}

}  // namespace
}  // namespace ua

using namespace ua;

// Writes without a context, so no application check applies.
extern "C" UA_StatusCode UA_Services_write(UA_AddressSpace* as, const UA_WriteRequest* request,
                                           UA_WriteResponse* response) {
    return UA_Services_writeAs(as, nullptr, request, response);
}

extern "C" UA_StatusCode UA_Services_writeAs(UA_AddressSpace* as, const UA_ServiceContext* context,
                                             const UA_WriteRequest* request, UA_WriteResponse* response) {
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Bounds the count before the results are allocated by it.
    UA_StatusCode status = check_operations(request->nodesToWriteSize, as->config.maxNodesPerWrite);
    if (status == UA_STATUSCODE_GOOD)
        status = make_results(&response->results, &response->resultsSize, request->nodesToWriteSize, UA_STATUSCODE);
    if (status != UA_STATUSCODE_GOOD) return finish(&response->responseHeader, status);
    // The writes run in order and stand alone: a failed one undoes nothing and stops nothing. If a
    // node occurs twice, the later write works on what the earlier one stored.
    for (UA_Int32 i = 0; i < request->nodesToWriteSize; ++i)
        *response->results[i] = write_one(as, context, *request->nodesToWrite[i]);
    return finish(&response->responseHeader, UA_STATUSCODE_GOOD);
}
