// The size and encoding of the built-ins that fill most records (String,
// NodeId, ExpandedNodeId, QualifiedName, LocalizedText), inline: the named
// operations forward to these, and the generated records call them directly,
// so a member of these types costs no call of its own.
#pragma once

#include <cstdint>

#include "core/internal.h"

namespace ua {

// ---- String ------------------------------------------------------------------

inline UA_Int32 string_calcSize(const UA_String* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_String));
    return size_result(string_size(*p));
}

inline UA_Int32 string_encode(const UA_String* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || (src->length > 0 && src->data == nullptr)) return UA_RETVAL_INVALID;
    if (!room_for(pos, string_size(*src), dst)) return UA_RETVAL_INVALID;
    return write_string(*src, pos, dst);
}

// ---- NodeId --------------------------------------------------------------------

inline UA_Byte node_id_form(const UA_NodeId* p) {
    return p->encodingByte & 0x3F;
}

inline std::int64_t node_id_size(const UA_NodeId* p) {
    switch (node_id_form(p)) {
        case UA_NODEIDTYPE_TWOBYTE:
            return 2;
        case UA_NODEIDTYPE_FOURBYTE:
            return 4;
        case UA_NODEIDTYPE_NUMERIC:
            return 7;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            return 3 + string_size(p->identifier.string);
        case UA_NODEIDTYPE_GUID:
            return 19;
        default:
            return 1;  // an unknown form carries its encoding byte only
    }
}

// Writes a node id into room the caller has checked; only an identifier
// that is itself broken (a length without data) can fail. The fields go
// through a local cursor, which no byte written can change.
inline UA_Int32 write_node_id(const UA_NodeId* src, UA_Int32* pos, UA_ByteString* dst) {
    UA_Byte* out = dst->data + *pos;
    out[0] = src->encodingByte;
    switch (node_id_form(src)) {
        case UA_NODEIDTYPE_TWOBYTE:
            put_le<1>(out + 1, src->identifier.numeric);
            *pos += 2;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_FOURBYTE:
            put_le<1>(out + 1, src->namespace_);
            put_le<2>(out + 2, src->identifier.numeric);
            *pos += 4;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_NUMERIC:
            put_le<2>(out + 1, src->namespace_);
            put_le<4>(out + 3, src->identifier.numeric);
            *pos += 7;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            put_le<2>(out + 1, src->namespace_);
            *pos += 3;
            return write_string(src->identifier.string, pos, dst);
        case UA_NODEIDTYPE_GUID:
            put_le<2>(out + 1, src->namespace_);
            *pos += 3;
            return UA_Guid_encodeBinary(&src->identifier.guid, pos, dst);
        default:
            *pos += 1;
            return UA_RETVAL_OK;
    }
}

inline UA_Int32 node_id_calcSize(const UA_NodeId* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_NodeId));
    return size_result(node_id_size(p));
}

inline UA_Int32 node_id_encode(const UA_NodeId* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || !room_for(pos, node_id_size(src), dst)) return UA_RETVAL_INVALID;
    return write_node_id(src, pos, dst);
}

// ---- ExpandedNodeId ----------------------------------------------------------

inline std::int64_t expanded_node_id_size(const UA_ExpandedNodeId* p) {
    std::int64_t size = node_id_size(&p->nodeId);
    if (p->nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) size += string_size(p->namespaceUri);
    if (p->nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG) size += 4;
    return size;
}

inline UA_Int32 expanded_node_id_calcSize(const UA_ExpandedNodeId* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_ExpandedNodeId));
    return size_result(expanded_node_id_size(p));
}

// The room for the whole value is checked once; its parts are written
// without sizing them again.
inline UA_Int32 expanded_node_id_encode(const UA_ExpandedNodeId* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || !room_for(pos, expanded_node_id_size(src), dst)) return UA_RETVAL_INVALID;
    UA_Int32 rc = write_node_id(&src->nodeId, pos, dst);
    if (src->nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) rc |= write_string(src->namespaceUri, pos, dst);
    if (src->nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG) {
        put_le<4>(dst->data + *pos, src->serverIndex);
        *pos += 4;
    }
    return rc;
}

// ---- QualifiedName -----------------------------------------------------------

inline UA_Int32 qualified_name_calcSize(const UA_QualifiedName* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_QualifiedName));
    return size_result(2 + string_size(p->name));
}

inline UA_Int32 qualified_name_encode(const UA_QualifiedName* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || !room_for(pos, 2 + string_size(src->name), dst)) return UA_RETVAL_INVALID;
    put_le<2>(dst->data + *pos, src->namespaceIndex);
    *pos += 2;
    return write_string(src->name, pos, dst);
}

// ---- LocalizedText -----------------------------------------------------------

inline std::int64_t localized_text_size(const UA_LocalizedText* p) {
    std::int64_t size = 1;
    if (p->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE) size += string_size(p->locale);
    if (p->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT) size += string_size(p->text);
    return size;
}

inline UA_Int32 localized_text_calcSize(const UA_LocalizedText* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_LocalizedText));
    return size_result(localized_text_size(p));
}

// The room for the whole value is checked once; the strings are written
// without sizing them again.
inline UA_Int32 localized_text_encode(const UA_LocalizedText* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || !room_for(pos, localized_text_size(src), dst)) return UA_RETVAL_INVALID;
    dst->data[*pos] = src->encodingMask;
    *pos += 1;
    UA_Int32 rc = UA_RETVAL_OK;
    if (src->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE) rc |= write_string(src->locale, pos, dst);
    if (src->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT) rc |= write_string(src->text, pos, dst);
    return rc;
}

}  // namespace ua
