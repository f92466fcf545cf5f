// The Read service: any attribute of any node, the part of it an index
// range selects, with the timestamps the client asks for.
#include "core/heap.h"
#include "services/numeric_range.h"
#include "services/services_common.h"

namespace ua {
namespace {

// TimestampsToReturn: 0 is Source.
constexpr UA_UInt32 kTimestampsServer = 1;
constexpr UA_UInt32 kTimestampsBoth = 2;
constexpr UA_UInt32 kTimestampsNeither = 3;

// The value is copied, so callers may pass locals and text borrowed from the node or the tables.
// The variant bit goes on only after the copy succeeded; it is OR-ed in, which is why `out` has to
// come in initialised.
UA_StatusCode set(UA_DataValue* out, UA_Int32 type, const void* value) {
    if (UA_Variant_copySetValue(&out->value, type, value) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    out->encodingMask |= UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode set_boolean(UA_DataValue* out, bool b) {
    const UA_Boolean value = b ? UA_TRUE : UA_FALSE;
    return set(out, UA_BOOLEAN, &value);
}

// A value of the tables (a variant in the binary encoding), or none.
UA_StatusCode set_blob(UA_DataValue* out, std::uint32_t blob) {
    // A table record without this blob answers like a node that lacks the attribute, not with an
    // empty value.
    if (blob == ns0::kNone) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    const UA_ByteString bytes = ns0::blob(blob);
    UA_Int32 pos = 0;
    // A failed decode can leave part of the value behind. It is released and the variant set back
    // to empty, because read_attribute still looks at the variant's type after a failure and
    // read_one then deletes the members of `out`; both must find no released pointers.
    if (UA_Variant_decodeBinary(&bytes, &pos, &out->value) != UA_RETVAL_OK) {
        UA_Variant_deleteMembers(&out->value);
        UA_Variant_init(&out->value);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    out->encodingMask |= UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_STATUSCODE_GOOD;
}

// The text is borrowed from the tables: pass it to set, which copies it, and do not delete it.
// Without an entry the result is a null text that reads as GOOD, where set_blob would report a
// missing attribute.
UA_LocalizedText table_text(std::uint32_t offset) {
    UA_LocalizedText t;
    UA_LocalizedText_init(&t);
    if (offset == ns0::kNone) return t;
    t.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
    t.text = ns0::text(offset);
    return t;
}

// No dimensions given: the null array.
UA_StatusCode set_dimensions(UA_DataValue* out, const ValueShape& shape) {
    // A size of -1 makes the null array, which is distinct from an empty one of size 0. A shape
    // with dimensionsSize 0 thus reads as GOOD with a null UInt32 array, one with two dimensions
    // as an array of 2.
    const UA_Int32 n = shape.dimensionsSize > 0 ? shape.dimensionsSize : -1;
    if (UA_Variant_copySetArray(&out->value, UA_UINT32, n, sizeof(UA_UInt32), shape.dimensions) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    out->encodingMask |= UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_STATUSCODE_GOOD;
}

// A node is either a constant of the tables or a stored one, so exactly one of the two pointers
// may be followed. `user` chooses what this session may do over what the node itself declares.
UA_Byte access_level(const NodeRef& n, const UA_ServiceContext* c, bool user) {
    if (user) return user_access_level(n, c);
    return n.constant != nullptr ? n.constant->accessLevel : n.stored->accessLevel;
}

// The session's entries of the node's role permissions.
UA_StatusCode set_user_role_permissions(const NodeRef& n, UA_DataValue* out) {
    // Stored nodes carry no role permissions, so for them the attribute does not exist.
    if (n.constant == nullptr) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    return set_blob(out, n.constant->anonymousRolePermissions);
}

// The last link of a chain: read_variable answers its own attributes and passes the rest to
// read_flags, which passes the rest here. None of them checks the node class; read_attribute has
// done so with attribute_of_class before it enters the chain.
UA_StatusCode read_common(const NodeRef& n, const UA_ServiceContext* c, UA_UInt32 attributeId, UA_DataValue* out) {
    // Null for a constant node. Each case tests `s` to pick the source, and n.constant may be
    // followed only where `s` is null.
    const UA_StoreNode* s = n.constant == nullptr ? n.stored : nullptr;
    switch (attributeId) {
        case UA_ATTRIBUTEID_NODEID: {
            const UA_NodeId id = node_id(n);
            return set(out, UA_NODEID, &id);
        }
        case UA_ATTRIBUTEID_NODECLASS: {
            // An enumeration travels as an Int32, hence the widening before the copy.
            const auto nodeClass = static_cast<UA_Int32>(node_class(n));
            return set(out, UA_INT32, &nodeClass);
        }
        case UA_ATTRIBUTEID_BROWSENAME: {
            const UA_QualifiedName name = browse_name(n);
            return set(out, UA_QUALIFIEDNAME, &name);
        }
        case UA_ATTRIBUTEID_DISPLAYNAME: {
            const UA_LocalizedText text = display_name(n);
            return set(out, UA_LOCALIZEDTEXT, &text);
        }
        case UA_ATTRIBUTEID_DESCRIPTION: {
            const UA_LocalizedText text = s != nullptr ? s->description : table_text(n.constant->description);
            return set(out, UA_LOCALIZEDTEXT, &text);
        }
        case UA_ATTRIBUTEID_WRITEMASK:
        case UA_ATTRIBUTEID_USERWRITEMASK: {
            // Constant nodes report 0 for both masks, in line with the Write service, which
            // refuses their attributes through write_other.
            const UA_UInt32 mask = s == nullptr                              ? 0
                                   : attributeId == UA_ATTRIBUTEID_WRITEMASK ? s->writeMask
                                                                             : user_write_mask(n, c);
            return set(out, UA_UINT32, &mask);
        }
        case UA_ATTRIBUTEID_ROLEPERMISSIONS:
            return s != nullptr ? UA_STATUSCODE_BADATTRIBUTEIDINVALID : set_blob(out, n.constant->rolePermissions);
        case UA_ATTRIBUTEID_USERROLEPERMISSIONS:
            return set_user_role_permissions(n, out);
        case UA_ATTRIBUTEID_ACCESSRESTRICTIONS: {
            // The flag tells restrictions of 0 from no restrictions given, which the number alone
            // could not. The test of `s` has to come first, since a stored node has no constant
            // record to take flags from.
            if (s != nullptr || (n.constant->flags & ns0::kHasAccessRestrictions) == 0)
                return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
            const UA_UInt16 restrictions = n.constant->accessRestrictions;
            return set(out, UA_UINT16, &restrictions);
        }
        default:
            return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    }
}

// The attributes of types, reference types, views, objects and methods.
UA_StatusCode read_flags(const NodeRef& n, const UA_ServiceContext* c, UA_UInt32 attributeId, UA_DataValue* out) {
    const UA_StoreNode* s = n.constant == nullptr ? n.stored : nullptr;
    // The 0 for a stored node only avoids following the null n.constant; the cases below use
    // `flags` for constant nodes alone.
    const std::uint8_t flags = s == nullptr ? n.constant->flags : 0;
    switch (attributeId) {
        case UA_ATTRIBUTEID_ISABSTRACT:
            return set_boolean(out, s != nullptr ? s->isAbstract != 0 : (flags & ns0::kIsAbstract) != 0);
        case UA_ATTRIBUTEID_SYMMETRIC:
            return set_boolean(out, s != nullptr ? s->symmetric != 0 : (flags & ns0::kSymmetric) != 0);
        case UA_ATTRIBUTEID_INVERSENAME: {
            const UA_LocalizedText text = s != nullptr ? s->inverseName : table_text(n.constant->inverseName);
            return set(out, UA_LOCALIZEDTEXT, &text);
        }
        case UA_ATTRIBUTEID_CONTAINSNOLOOPS:
            return set_boolean(out, s != nullptr ? s->containsNoLoops != 0 : (flags & ns0::kContainsNoLoops) != 0);
        case UA_ATTRIBUTEID_EVENTNOTIFIER: {
            const UA_Byte notifier = s != nullptr ? s->eventNotifier : n.constant->eventNotifier;
            return set(out, UA_BYTE, &notifier);
        }
        case UA_ATTRIBUTEID_EXECUTABLE:
            return set_boolean(out, s != nullptr ? s->executable != 0 : (flags & ns0::kExecutable) != 0);
        case UA_ATTRIBUTEID_USEREXECUTABLE:
            // Goes through user_executable for both kinds of node, since the answer depends on the
            // session's context and not just on the node.
            return set_boolean(out, user_executable(n, c));
        case UA_ATTRIBUTEID_DATATYPEDEFINITION:
            // For a constant node the definition is decoded from the record's `value` blob, the
            // field serving this attribute here. A record without one gives BadAttributeIdInvalid.
            return s != nullptr ? UA_STATUSCODE_BADATTRIBUTEIDINVALID : set_blob(out, n.constant->value);
        default:
            return read_common(n, c, attributeId, out);
    }
}

// The attributes of variables and variable types but Value.
UA_StatusCode read_variable(const NodeRef& n, const UA_ServiceContext* c, UA_UInt32 attributeId, UA_DataValue* out) {
    const UA_StoreNode* s = n.constant == nullptr ? n.stored : nullptr;
    switch (attributeId) {
        case UA_ATTRIBUTEID_DATATYPE: {
            // The type id is borrowed from the node's shape; set makes the copy that the response
            // owns.
            const UA_NodeId type = value_shape(n).dataType;
            return set(out, UA_NODEID, &type);
        }
        case UA_ATTRIBUTEID_VALUERANK: {
            const UA_Int32 rank = value_shape(n).valueRank;
            return set(out, UA_INT32, &rank);
        }
        case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
            return set_dimensions(out, value_shape(n));
        case UA_ATTRIBUTEID_ACCESSLEVEL:
        case UA_ATTRIBUTEID_USERACCESSLEVEL: {
            const UA_Byte level = access_level(n, c, attributeId == UA_ATTRIBUTEID_USERACCESSLEVEL);
            return set(out, UA_BYTE, &level);
        }
        case UA_ATTRIBUTEID_ACCESSLEVELEX: {
            // The node's access level byte widened to 32 bits: a level of 3 reads as 3, with the
            // upper 24 bits zero. It is the node's own level, not the session's.
            const UA_UInt32 level = access_level(n, c, false);
            return set(out, UA_UINT32, &level);
        }
        case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL: {
            // Constant nodes hold no interval of their own and report 0.
            const UA_Double interval = s != nullptr ? s->minimumSamplingInterval : 0.0;
            return set(out, UA_DOUBLE, &interval);
        }
        case UA_ATTRIBUTEID_HISTORIZING:
            return set_boolean(out, s != nullptr ? s->historizing != 0 : (n.constant->flags & ns0::kHistorizing) != 0);
        default:
            return read_flags(n, c, attributeId, out);
    }
}

// The order of the checks decides which code a client sees. What the node denies to everyone comes
// first (BadNotReadable), then what the session's permissions deny (BadUserAccessDenied), then
// what the user's access level denies (BadNotReadable again). A variable without the CurrentRead
// bit therefore answers BadNotReadable even to a session that also lacks the permission.
UA_StatusCode read_value_attribute(const UA_AddressSpace* as, const UA_ServiceContext* c, const NodeRef& n,
                                   UA_DataValue* out) {
    if (node_class(n) == UA_NODECLASS_VARIABLE) {
        if ((access_level(n, c, false) & UA_ACCESSLEVEL_CURRENTREAD) == 0) return UA_STATUSCODE_BADNOTREADABLE;
        // For a variable the permissions are asked for even without a context, unlike the branch
        // for variable types below.
        if ((session_permissions(n, c) & kPermissionRead) == 0) return UA_STATUSCODE_BADUSERACCESSDENIED;
        if ((access_level(n, c, true) & UA_ACCESSLEVEL_CURRENTREAD) == 0) return UA_STATUSCODE_BADNOTREADABLE;
    } else if (c != nullptr && c->check != nullptr && (session_permissions(n, c) & kPermissionRead) == 0) {
        // A variable type has no access level, so only an application's check can deny its value.
        // Without a context or a check the read goes on.
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    return read_value(as, n, out);
}

// The name counts only in namespace 0; the same text in another namespace is a different encoding.
// The size less one leaves out the terminating zero, giving 14 characters, and the const_cast is
// there because UA_String holds a non-const pointer; the text is only compared.
bool is_default_binary(const UA_QualifiedName& encoding) {
    static const char kName[] = "Default Binary";
    const UA_String name{sizeof kName - 1, reinterpret_cast<UA_Byte*>(const_cast<char*>(kName))};
    return encoding.namespaceIndex == 0 && same_text(encoding.name, name);
}

// A null name (length -1) and an empty one both mean the default encoding, but only in namespace
// 0. An empty name in namespace 1 counts as named and is refused by check_encoding.
bool names_an_encoding(const UA_QualifiedName& encoding) {
    return encoding.namespaceIndex != 0 || encoding.name.length > 0;
}

// The data encodings the standard names but this server does not offer.
bool is_other_standard_encoding(const UA_QualifiedName& encoding) {
    static const char kXml[] = "Default XML";
    static const char kJson[] = "Default JSON";
    const UA_String xml{sizeof kXml - 1, reinterpret_cast<UA_Byte*>(const_cast<char*>(kXml))};
    const UA_String json{sizeof kJson - 1, reinterpret_cast<UA_Byte*>(const_cast<char*>(kJson))};
    return encoding.namespaceIndex == 0 && (same_text(encoding.name, xml) || same_text(encoding.name, json));
}

// Judges the encoding by the request alone, before anything is read. On Value, "Default XML" in
// namespace 0 gives BadDataEncodingUnsupported and "Default Binary" in namespace 1 gives
// BadDataEncodingInvalid. On other attributes a named encoding is invalid, even the binary one.
// Whether the value is a structure at all is settled in read_attribute after the read.
UA_StatusCode check_encoding(const UA_ReadValueId& id) {
    if (!names_an_encoding(id.dataEncoding)) return UA_STATUSCODE_GOOD;
    if (id.attributeId != UA_ATTRIBUTEID_VALUE) return UA_STATUSCODE_BADDATAENCODINGINVALID;
    if (is_default_binary(id.dataEncoding)) return UA_STATUSCODE_GOOD;
    return is_other_standard_encoding(id.dataEncoding) ? UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED
                                                       : UA_STATUSCODE_BADDATAENCODINGINVALID;
}

// Keeps the part of the value in the range.
UA_StatusCode apply_range(const NumericRange& range, UA_DataValue* out) {
    // GOOD without a variant is possible, as for a variable that has a status but no value; there
    // is nothing for a range to select.
    if ((out->encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) == 0) return UA_STATUSCODE_BADINDEXRANGENODATA;
    UA_Variant part;
    UA_Variant_init(&part);
    // The part is built beside the whole value, which is released only once this succeeded. On
    // failure `out` still holds the whole value, and read_one discards it.
    const UA_StatusCode status = range_read(out->value, range, &part);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_Variant_deleteMembers(&out->value);
    // Ownership of the part passes to `out` with this plain assignment, so `part` must not be
    // deleted here.
    out->value = part;
    return UA_STATUSCODE_GOOD;
}

// Reduces the timestamps to those asked for: 0 keeps the source's, 1 gives the server's, 2 both, 3
// neither. The source's is never made up here: if the value came without one, the response has
// none. Picoseconds are dropped along with the timestamp they refine.
void set_timestamps(UA_DataValue* out, UA_UInt32 timestamps, UA_DateTime now) {
    const UA_Byte source = UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP | UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS;
    const UA_Byte server = UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP | UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS;
    if (timestamps == kTimestampsServer || timestamps == kTimestampsNeither) out->encodingMask &= ~source;
    // Cleared in every case, so that a server timestamp or picoseconds stored with the value do
    // not pass for those of this read.
    out->encodingMask &= ~server;
    if (timestamps == kTimestampsServer || timestamps == kTimestampsBoth) {
        out->serverTimestamp = now;
        out->encodingMask |= UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP;
    }
}

// On failure `out` may be left half filled; read_one cleans it up.
UA_StatusCode read_attribute(const UA_AddressSpace* as, const UA_ServiceContext* c, const UA_ReadValueId& id,
                             UA_DataValue* out) {
    const NodeRef n = find_node(as, id.nodeId);
    if (!n.exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    // Guards the readers below, which take fields from the node by attribute alone.
    if (!attribute_of_class(id.attributeId, node_class(n))) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    UA_StatusCode status = check_encoding(id);
    NumericRange range;
    // The range is parsed before the read, so a malformed one is refused without copying a value.
    // It is applied only after the read, when the value's shape is known.
    if (status == UA_STATUSCODE_GOOD && id.indexRange.length > 0) status = parse_range(id.indexRange, &range);
    if (status != UA_STATUSCODE_GOOD) return status;
    status = id.attributeId == UA_ATTRIBUTEID_VALUE ? read_value_attribute(as, c, n, out)
                                                    : read_variable(n, c, id.attributeId, out);
    if (status == UA_STATUSCODE_GOOD && id.indexRange.length > 0) status = apply_range(range, out);
    // An encoding is chosen for structures alone.
    const UA_Byte type = out->value.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
    // The type id in a variant's mask is the type index plus one. An Int32 value asked for as
    // "Default Binary" passes check_encoding but is refused here, and so is an empty variant. The
    // test follows apply_range, so it sees the part that is returned.
    if (status == UA_STATUSCODE_GOOD && names_an_encoding(id.dataEncoding) && type != UA_EXTENSIONOBJECT + 1)
        status = UA_STATUSCODE_BADDATAENCODINGINVALID;
    return status;
}

// Turns one read into one result and reports failure inside it, so that a bad node does not affect
// the others of the request. `out` must be initialised.
void read_one(const UA_AddressSpace* as, const UA_ServiceContext* c, const UA_ReadValueId& id, UA_UInt32 timestamps,
              UA_DateTime now, UA_DataValue* out) {
    const UA_StatusCode status = read_attribute(as, c, id, out);
    if (status != UA_STATUSCODE_GOOD) {
        // Releases what the failed step left, such as the whole value when the range did not fit,
        // so that the result carries nothing but its status.
        UA_DataValue_deleteMembers(out);
        UA_DataValue_init(out);
        out->encodingMask = UA_DATAVALUE_ENCODINGMASK_STATUSCODE;
        out->status = status;
        return;
    }
    // Only a value carries timestamps.
    if (id.attributeId == UA_ATTRIBUTEID_VALUE) {
        set_timestamps(out, timestamps, now);
    } else {
        // Keeps the variant bit and drops any other, whatever timestamps the client asked for.
        out->encodingMask &= UA_DATAVALUE_ENCODINGMASK_VARIANT;
    }
}

}  // namespace

// Reads a single item outside a Read request, under the same rules, with the clock taken at the
// call. The arguments are not checked as UA_Services_readAs checks them: `timestamps` should be 0
// to 3.
void read_one_now(const UA_AddressSpace* as, const UA_ServiceContext* c, const UA_ReadValueId& id, UA_UInt32 timestamps,
                  UA_DataValue* out) {
    read_one(as, c, id, timestamps, UA_DateTime_now(), out);
}

}  // namespace ua

using namespace ua;

// Reads without a context, so no application check applies.
extern "C" UA_StatusCode UA_Services_read(const UA_AddressSpace* as, const UA_ReadRequest* request,
                                          UA_ReadResponse* response) {
    return UA_Services_readAs(as, nullptr, request, response);
}

extern "C" UA_StatusCode UA_Services_readAs(const UA_AddressSpace* as, const UA_ServiceContext* context,
                                            const UA_ReadRequest* request, UA_ReadResponse* response) {
    // Without a response there is no header to fill, so this is returned directly; later faults go
    // through finish.
    if (as == nullptr || request == nullptr || response == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ResponseHeader* header = &response->responseHeader;
    if (request->timestampsToReturn > kTimestampsNeither)
        return finish(header, UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID);
    // Beyond this test maxAge has no effect: each value is read at the time of the call.
    if (!(request->maxAge >= 0)) return finish(header, UA_STATUSCODE_BADMAXAGEINVALID);  // NaN too
    // The count is checked before make_results allocates by it.
    UA_StatusCode status = check_operations(request->nodesToReadSize, as->config.maxNodesPerRead);
    if (status == UA_STATUSCODE_GOOD)
        status = make_results(&response->results, &response->resultsSize, request->nodesToReadSize, UA_DATAVALUE);
    if (status != UA_STATUSCODE_GOOD) return finish(header, status);
    // Taken once, so that all values of a request carry the same server timestamp.
    const UA_DateTime now = UA_DateTime_now();
    for (UA_Int32 i = 0; i < request->nodesToReadSize; ++i)
        read_one(as, context, *request->nodesToRead[i], request->timestampsToReturn, now, response->results[i]);
    // The service result is GOOD even if every single read failed; the client finds those failures
    // in the results.
    return finish(header, UA_STATUSCODE_GOOD);
}
