// The lookups of the second descriptor table, UA_current_, and those that
// span both tables. Nothing of the seed's table refers to this file.
#include "namespace0/current.h"

#include "ua_current.h"
#include "ua_current_rows.h"

namespace {

// Callers subtract UA_CURRENT_FIRST only after this test, so the difference is a valid position in
// the second table.
bool in_current(UA_Int32 type) {
    return type >= UA_CURRENT_FIRST && type < UA_CURRENT_FIRST + UA_CURRENT_COUNT;
}

// The upper bound on the id lets decodeBody cast it to UA_Int32 without it turning negative.
bool numeric_ns0(const UA_NodeId& id) {
    // The mask drops the two top bits, so a flag set there does not hide the form.
    const UA_Byte form = id.encodingByte & 0x3F;
    return id.namespace_ == 0 &&
           (form == UA_NODEIDTYPE_TWOBYTE || form == UA_NODEIDTYPE_FOURBYTE || form == UA_NODEIDTYPE_NUMERIC) &&
           id.identifier.numeric <= static_cast<UA_UInt32>(INT32_MAX);
}

}  // namespace

namespace ua {

const TypeRow* any_type_row(UA_Int32 type) {
    if (UA_VTable_isValidType(type)) return &type_rows[type];
    if (in_current(type)) return &current_rows[type - UA_CURRENT_FIRST];
    return nullptr;
}

}  // namespace ua

extern "C" {

UA_Int32 UA_ns0ToCurrentIndex(UA_Int32 id) {
    // Entries stand in ascending order of their ids.
    UA_Int32 low = 0, high = UA_CURRENT_COUNT;  // the id, if listed, is in [low, high)
    while (low < high) {
        const UA_Int32 mid = low + (high - low) / 2;
        if (static_cast<UA_Int32>(UA_current_[mid].ns0Id) < id)
            low = mid + 1;
        else
            high = mid;
    }
    // The end is tested first, because an id above every listed one leaves low one past the last
    // entry.
    if (low == UA_CURRENT_COUNT || static_cast<UA_Int32>(UA_current_[low].ns0Id) != id) return UA_RETVAL_INVALID;
    return UA_CURRENT_FIRST + low;
}

// The same search by encoding id; the type index comes from the entry found, not from its
// position.
UA_Int32 UA_ns0EncodingToCurrentIndex(UA_Int32 encodingId) {
    UA_Int32 low = 0, high = ua::current_encoding_count;
    while (low < high) {
        const UA_Int32 mid = low + (high - low) / 2;
        if (ua::current_encodings[mid].encodingId < encodingId)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == ua::current_encoding_count || ua::current_encodings[low].encodingId != encodingId)
        return UA_RETVAL_INVALID;
    return ua::current_encodings[low].type;
}

UA_Int32 UA_CurrentIndexToNs0Encoding(UA_Int32 type) {
    // The range test must precede the row access; a stored 0 marks a type without a binary
    // encoding.
    if (!in_current(type) || ua::current_rows[type - UA_CURRENT_FIRST].encodingId == 0) return UA_RETVAL_INVALID;
    return ua::current_rows[type - UA_CURRENT_FIRST].encodingId;
}

const UA_VTable* UA_typeDescriptor(UA_Int32 type) {
    if (UA_VTable_isValidType(type)) return &UA_[type];
    if (in_current(type)) return &UA_current_[type - UA_CURRENT_FIRST];
    return nullptr;
}

UA_Int32 UA_ns0EncodingToTypeIndex(UA_Int32 encodingId) {
    const UA_Int32 seed = UA_ns0EncodingToVTableIndex(encodingId);
    // Index 0 is a valid type, so only a negative result moves on to the second table.
    return seed >= 0 ? seed : UA_ns0EncodingToCurrentIndex(encodingId);
}

// Both outputs are written only on success; the caller then owns *value and releases it with the
// delete_ of the descriptor for *type.
UA_Int32 UA_ExtensionObject_decodeBody(const UA_ExtensionObject* x, UA_Int32* type, void** value) {
    if (x == nullptr || type == nullptr || value == nullptr) return UA_RETVAL_INVALID;
    if (x->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING || !numeric_ns0(x->typeId))
        return UA_RETVAL_MISMATCH;
    const UA_Int32 found = UA_ns0EncodingToTypeIndex(static_cast<UA_Int32>(x->typeId.identifier.numeric));
    if (found < 0) return UA_RETVAL_MISMATCH;
    const UA_VTable* vt = UA_typeDescriptor(found);
    void* made = nullptr;
    UA_Int32 rc = vt->new_(&made);
    if (rc != UA_RETVAL_OK) return rc;
    UA_Int32 pos = 0;
    rc = vt->decodeBinary(&x->body, &pos, made);
    // The decode must use up the whole body: one of 12 bytes that stops at 8 is refused. A
    // negative length counts as 0.
    if (rc == UA_RETVAL_OK && pos != (x->body.length > 0 ? x->body.length : 0)) rc = UA_RETVAL_INVALID;
    if (rc != UA_RETVAL_OK) {
        vt->delete_(made);
        return rc;
    }
    *type = found;
    *value = made;
    return UA_RETVAL_OK;
}

}  // extern "C"
