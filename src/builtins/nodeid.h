// The codec of NodeId, ExpandedNodeId and QualifiedName, whole and inline:
// size, encoding and decoding. The named operations in nodeid.cpp forward to
// these, and the records and the other codecs that hold node ids call them
// directly, so a node id costs no call of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "builtins/decoders.h"
#include "builtins/strings.h"
#include "core/limits.h"
#include "core/wire.h"

namespace ua {

// ---- NodeId --------------------------------------------------------------------

inline UA_Byte node_id_form(const UA_NodeId* p) {
    return p->encodingByte & 0x3F;
}

inline bool has_string_identifier(UA_Byte form) {
    return form == UA_NODEIDTYPE_STRING || form == UA_NODEIDTYPE_BYTESTRING;
}

// The two short numeric forms hold a namespace and an identifier of a few
// bytes only; a node id of either form whose values do not fit has no
// encoding, rather than one that names another node.
inline std::int64_t node_id_size(const UA_NodeId* p) {
    switch (node_id_form(p)) {
        case UA_NODEIDTYPE_TWOBYTE:
            if (p->namespace_ != 0 || p->identifier.numeric > 0xFF) return kUnencodable;
            return 2;
        case UA_NODEIDTYPE_FOURBYTE:
            if (p->namespace_ > 0xFF || p->identifier.numeric > 0xFFFF) return kUnencodable;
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

// Writes a node id whose size node_id_size gave into room the caller has
// checked (which refuses a node id that has no encoding). The fields go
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

inline void node_id_init(UA_NodeId* p) {
    p->encodingByte = UA_NODEIDTYPE_TWOBYTE;
    p->namespace_ = 0;
    std::memset(&p->identifier, 0, sizeof(p->identifier));
}

// The encoding byte, then the fields of its form. A form whose fixed fields
// all fit is read in place; otherwise field by field, so that a failure
// leaves the position after the last field that fitted.
inline UA_Int32 node_id_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_NodeId* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    node_id_init(dst);
    if (src == nullptr || pos == nullptr || src->data == nullptr || !fits(*pos, 1, src->length)) {
        return UA_RETVAL_INVALID;
    }
    const UA_Byte* in = src->data + *pos;
    dst->encodingByte = in[0];
    *pos += 1;
    const auto room = [&](int n) { return fits(*pos, n, src->length); };
    switch (node_id_form(dst)) {
        case UA_NODEIDTYPE_TWOBYTE:
            if (!room(1)) return UA_RETVAL_INVALID;
            dst->identifier.numeric = in[1];
            *pos += 1;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_FOURBYTE:
            if (!room(1)) return UA_RETVAL_INVALID;
            dst->namespace_ = in[1];
            *pos += 1;
            if (!room(2)) return UA_RETVAL_INVALID;
            dst->identifier.numeric = static_cast<UA_UInt32>(get_le<2>(in + 2));
            *pos += 2;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_NUMERIC:
            if (!room(2)) return UA_RETVAL_INVALID;
            dst->namespace_ = static_cast<UA_UInt16>(get_le<2>(in + 1));
            *pos += 2;
            if (!room(4)) return UA_RETVAL_INVALID;
            dst->identifier.numeric = static_cast<UA_UInt32>(get_le<4>(in + 3));
            *pos += 4;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            if (!room(2)) return UA_RETVAL_INVALID;
            dst->namespace_ = static_cast<UA_UInt16>(get_le<2>(in + 1));
            *pos += 2;
            return string_decode(ctx, src, pos, &dst->identifier.string);
        case UA_NODEIDTYPE_GUID:
            if (!room(2)) return UA_RETVAL_INVALID;
            dst->namespace_ = static_cast<UA_UInt16>(get_le<2>(in + 1));
            *pos += 2;
            return decode_builtin<UA_GUID>(ctx, src, pos, &dst->identifier.guid);
        default:
            return UA_RETVAL_OK;
    }
}

inline UA_Int32 node_id_deleteMembers(UA_NodeId* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    if (has_string_identifier(node_id_form(p))) return UA_String_deleteMembers(&p->identifier.string);
    return UA_RETVAL_OK;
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

inline UA_Int32 expanded_node_id_deleteMembers(UA_ExpandedNodeId* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = node_id_deleteMembers(&p->nodeId);
    UA_String_deleteMembers(&p->namespaceUri);
    return rc;
}

// The node id, then the URI and the server index its flags announce.
inline UA_Int32 expanded_node_id_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                        UA_ExpandedNodeId* dst) {
    if (src == nullptr || pos == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    make_null(&dst->namespaceUri);
    dst->serverIndex = 0;
    const UA_Int32 start = *pos;
    UA_Int32 rc = node_id_decode(ctx, src, pos, &dst->nodeId);
    if (rc == UA_RETVAL_OK && (dst->nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG)) {
        // The URI names the namespace; the index read with the node id (one
        // byte after the encoding byte in the four-byte form, two in the
        // others that have one) is dropped.
        if (dst->nodeId.namespace_ != 0) {
            note_normalised(ctx, src->data + start + 1, node_id_form(&dst->nodeId) == UA_NODEIDTYPE_FOURBYTE ? 1 : 2);
        }
        dst->nodeId.namespace_ = 0;
        rc = string_decode(ctx, src, pos, &dst->namespaceUri);
    }
    if (rc == UA_RETVAL_OK && (dst->nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG)) {
        if (!read_u32(src, pos, &dst->serverIndex)) rc = UA_RETVAL_INVALID;
    }
    if (rc != UA_RETVAL_OK) expanded_node_id_deleteMembers(dst);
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

inline UA_Int32 qualified_name_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                      UA_QualifiedName* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    dst->namespaceIndex = 0;
    make_null(&dst->name);
    if (!read_u16(src, pos, &dst->namespaceIndex)) return UA_RETVAL_INVALID;
    return string_decode(ctx, src, pos, &dst->name);
}

}  // namespace ua
