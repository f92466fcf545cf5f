// Service messages: the node id of a record's default binary encoding
// followed by the record.
#include "namespace0/record.h"
#include "transport/bytes.h"
#include "transport/protocol.h"
#include "transport/status.h"

namespace ua {

// Holds when the first member is a record at offset 0 whose layout is the very one registered for
// header_type, so the address of such a record is also the address of its header. Layouts are
// compared by address, not by content. Only `type` is checked here; header_type must already be a
// valid index.
bool starts_with_header(UA_Int32 type, UA_Int32 header_type) {
    if (!UA_VTable_isValidType(type) || record_layouts[type] == nullptr) return false;
    const RecordLayout& layout = *record_layouts[type];
    return layout.memberCount > 0 && layout.members[0].kind == MemberKind::Record && layout.members[0].offset == 0 &&
           layout.members[0].record == record_layouts[header_type];
}

namespace {

// The node id of the default binary encoding of `type`; false for a type
// without one.
bool encoding_id(UA_Int32 type, UA_NodeId* id) {
    const UA_Int32 encoding = UA_VTableIndexToNs0Encoding(type);
    if (encoding < 0) return false;
    UA_NodeId_init(id);
    // The four-byte form has 16 bits for the number, so 65535 still fits it and 65536 takes the
    // full numeric form. Sizing and writing both get their id here and so agree on its length.
    id->encodingByte = encoding <= 0xFFFF ? UA_NODEIDTYPE_FOURBYTE : UA_NODEIDTYPE_NUMERIC;
    id->identifier.numeric = static_cast<UA_UInt32>(encoding);
    return true;
}

}  // namespace

UA_StatusCode service_message_size(UA_Int32 type, const void* record, UA_Int32* size) {
    UA_NodeId id;
    if (!encoding_id(type, &id)) return UA_STATUSCODE_BADENCODINGERROR;
    const UA_Int32 id_size = UA_NodeId_calcSize(&id);
    const UA_Int32 record_size = UA_calcSize(record, static_cast<UA_UInt32>(type));
    // Tested by subtraction because the sum itself could overflow: with an id of 4 bytes, a record
    // of INT32_MAX - 3 bytes is refused.
    if (id_size < 0 || record_size < 0 || record_size > INT32_MAX - id_size) return UA_STATUSCODE_BADENCODINGERROR;
    *size = id_size + record_size;
    return UA_STATUSCODE_GOOD;
}

// Second pass after service_message_size: `out` must hold `size` bytes, and the record must not
// change between the two calls. One position runs through the id and then the record.
UA_StatusCode service_message_write(UA_Int32 type, const void* record, UA_Byte* out, UA_Int32 size) {
    UA_NodeId id;
    if (!encoding_id(type, &id)) return UA_STATUSCODE_BADENCODINGERROR;
    UA_ByteString view{size, out};
    UA_Int32 pos = 0;
    UA_Int32 rc = UA_NodeId_encodeBinary(&id, &pos, &view);
    if (rc == UA_RETVAL_OK) rc = UA_encodeBinary(record, &pos, type, &view);
    if (rc != UA_RETVAL_OK) return status_of(rc, UA_STATUSCODE_BADENCODINGERROR);
    // A record that encodes to another length than announced is an error, since the caller has
    // already fixed the length of the body.
    return pos == size ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADENCODINGERROR;
}

}  // namespace ua

extern "C" {

// Sizes, allocates, then writes. The body is emptied first and released again when writing fails,
// so a failed call leaves the caller no block to free.
UA_StatusCode UA_ServiceMessage_encode(UA_Int32 type, const void* record, UA_ByteString* body) {
    if (body == nullptr || record == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *body = UA_ByteString{-1, nullptr};
    UA_Int32 size = 0;
    UA_StatusCode status = ua::service_message_size(type, record, &size);
    if (status != UA_STATUSCODE_GOOD) return status;
    if (!ua::allocate_bytes(body, size)) return UA_STATUSCODE_BADOUTOFMEMORY;
    status = ua::service_message_write(type, record, body->data, size);
    if (status != UA_STATUSCODE_GOOD) ua::release_bytes(body);
    return status;
}

UA_StatusCode UA_ServiceMessage_decodeType(const UA_ByteString* body, UA_Int32* pos, UA_Int32* type) {
    if (body == nullptr || pos == nullptr || type == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *type = UA_INVALIDTYPE;
    UA_NodeId id;
    if (UA_NodeId_decodeBinary(body, pos, &id) != UA_RETVAL_OK) {
        UA_NodeId_deleteMembers(&id);
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    // The low six bits give the form of the id; the two above are flags. A byte of 0x81 is
    // therefore four-byte in form but not plain, and is refused below.
    const UA_Byte form = id.encodingByte & 0x3F;
    const bool numeric =
        form == UA_NODEIDTYPE_TWOBYTE || form == UA_NODEIDTYPE_FOURBYTE || form == UA_NODEIDTYPE_NUMERIC;
    const bool plain = (id.encodingByte & ~0x3F) == 0;
    // The number and namespace are taken out before the id's members are deleted, which has to
    // happen on the refusing paths too.
    const UA_UInt32 value = numeric ? id.identifier.numeric : 0;
    const UA_UInt16 ns = id.namespace_;
    UA_NodeId_deleteMembers(&id);
    // A number above INT32_MAX would turn negative in the cast that follows.
    if (!numeric || !plain || ns != 0 || value > static_cast<UA_UInt32>(INT32_MAX))
        return UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED;
    const UA_Int32 found = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(value));
    if (found < 0) return UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED;
    *type = found;
    return UA_STATUSCODE_GOOD;
}

}  // extern "C"
