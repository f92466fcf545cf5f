// NodeId, ExpandedNodeId and QualifiedName: lifecycle, binary codec, the
// node id printer and comparison.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/wire.h"
#include "core/codecs.h"

using ua::delete_record;
using ua::make_null;
using ua::new_record;
using ua::read_le;
using ua::read_u16;
using ua::read_u32;
using ua::write_le;

namespace {

constexpr UA_Byte kFormMask = 0x3F;

UA_Byte form_of(const UA_NodeId* p) {
    return p->encodingByte & kFormMask;
}
bool has_string_identifier(UA_Byte form) {
    return form == UA_NODEIDTYPE_STRING || form == UA_NODEIDTYPE_BYTESTRING;
}

}  // namespace

extern "C" {

// ---- NodeId ----------------------------------------------------------------

UA_Int32 UA_NodeId_init(UA_NodeId* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->encodingByte = UA_NODEIDTYPE_TWOBYTE;
    p->namespace_ = 0;
    std::memset(&p->identifier, 0, sizeof(p->identifier));
    return UA_RETVAL_OK;
}

UA_Int32 UA_NodeId_new(UA_NodeId** p) {
    return new_record<UA_NodeId, UA_NodeId_init>(p);
}

UA_Int32 UA_NodeId_deleteMembers(UA_NodeId* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    if (has_string_identifier(form_of(p))) return UA_String_deleteMembers(&p->identifier.string);
    return UA_RETVAL_OK;
}

UA_Int32 UA_NodeId_delete(UA_NodeId* p) {
    return delete_record<UA_NodeId, UA_NodeId_deleteMembers>(p);
}

UA_Int32 UA_NodeId_copy(const UA_NodeId* src, UA_NodeId* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    dst->encodingByte = src->encodingByte;
    switch (form_of(src)) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            dst->namespace_ = src->namespace_;
            dst->identifier.numeric = src->identifier.numeric;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            dst->namespace_ = src->namespace_;
            return UA_String_copy(&src->identifier.string, &dst->identifier.string);
        case UA_NODEIDTYPE_GUID:
            dst->namespace_ = src->namespace_;
            return UA_Guid_copy(&src->identifier.guid, &dst->identifier.guid);
        default:
            return UA_RETVAL_OK;
    }
}

UA_Int32 UA_NodeId_calcSize(const UA_NodeId* p) {
    return ua::node_id_calcSize(p);
}

UA_Int32 UA_NodeId_encodeBinary(const UA_NodeId* src, UA_Int32* pos, UA_ByteString* dst) {
    return ua::node_id_encode(src, pos, dst);
}

UA_Int32 UA_NodeId_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_NodeId* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    UA_NodeId_init(dst);
    std::uint64_t byte = 0;
    if (!read_le(src, pos, 1, &byte)) return UA_RETVAL_INVALID;
    dst->encodingByte = static_cast<UA_Byte>(byte);
    switch (form_of(dst)) {
        case UA_NODEIDTYPE_TWOBYTE:
            if (!read_le(src, pos, 1, &byte)) return UA_RETVAL_INVALID;
            dst->identifier.numeric = static_cast<UA_UInt32>(byte);
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_FOURBYTE: {
            if (!read_le(src, pos, 1, &byte)) return UA_RETVAL_INVALID;
            dst->namespace_ = static_cast<UA_UInt16>(byte);
            UA_UInt16 numeric = 0;
            if (!read_u16(src, pos, &numeric)) return UA_RETVAL_INVALID;
            dst->identifier.numeric = numeric;
            return UA_RETVAL_OK;
        }
        case UA_NODEIDTYPE_NUMERIC:
            if (!read_u16(src, pos, &dst->namespace_)) return UA_RETVAL_INVALID;
            if (!read_u32(src, pos, &dst->identifier.numeric)) return UA_RETVAL_INVALID;
            return UA_RETVAL_OK;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            if (!read_u16(src, pos, &dst->namespace_)) return UA_RETVAL_INVALID;
            return UA_String_decodeBinary(src, pos, &dst->identifier.string);
        case UA_NODEIDTYPE_GUID:
            if (!read_u16(src, pos, &dst->namespace_)) return UA_RETVAL_INVALID;
            return UA_Guid_decodeBinary(src, pos, &dst->identifier.guid);
        default:
            return UA_RETVAL_OK;
    }
}

void UA_NodeId_printf(char* label, const UA_NodeId* node) {
    // A null label prints as nothing, a null node id as {NULL}, as the
    // string printers do.
    if (label == nullptr) label = const_cast<char*>("");
    if (node == nullptr) {
        std::printf("%s {NULL}\n", label);
        return;
    }
    std::printf("%s {encodingByte=%d, namespace=%d,", label, static_cast<int>(node->encodingByte),
                static_cast<int>(node->namespace_));
    switch (form_of(node)) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            std::printf("identifier=%d\n", static_cast<int>(static_cast<UA_Int32>(node->identifier.numeric)));
            break;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING: {
            const UA_String& s = node->identifier.string;
            int length = static_cast<int>(s.length);
            int shown = length > 0 ? length : 0;
            const char* data = s.data ? reinterpret_cast<const char*>(s.data) : "";
            if (form_of(node) == UA_NODEIDTYPE_STRING)
                std::printf("identifier={length=%d, data=%.*s}", length, shown, data);
            else
                std::printf("identifier={Length=%d, data=%.*s}", length, shown, data);
            break;
        }
        case UA_NODEIDTYPE_GUID: {
            const UA_Guid& g = node->identifier.guid;
            std::printf("guid={data1=%d, data2=%d, data3=%d, data4={length=%d, data=%.*s}}",
                        static_cast<int>(static_cast<UA_Int32>(g.data1)), static_cast<int>(g.data2),
                        static_cast<int>(g.data3), 8, 8, reinterpret_cast<const char*>(g.data4));
            break;
        }
        default:
            std::printf("ups! shit happens");
            break;
    }
    std::printf("}\n");
}

// A node id of an unknown form equals no node id, not even itself.
UA_Int32 UA_NodeId_compare(const UA_NodeId* n1, const UA_NodeId* n2) {
    if (n1 == nullptr || n2 == nullptr) return n1 == n2 ? 0 : 1;
    if (n1->encodingByte != n2->encodingByte || n1->namespace_ != n2->namespace_) return 1;
    switch (form_of(n1)) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            return n1->identifier.numeric == n2->identifier.numeric ? 0 : 1;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            return UA_String_compare(&n1->identifier.string, &n2->identifier.string);
        case UA_NODEIDTYPE_GUID:
            return UA_Guid_compare(&n1->identifier.guid, &n2->identifier.guid);
        default:
            return 1;
    }
}

// ---- ExpandedNodeId --------------------------------------------------------

UA_Int32 UA_ExpandedNodeId_init(UA_ExpandedNodeId* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    UA_NodeId_init(&p->nodeId);
    make_null(&p->namespaceUri);
    p->serverIndex = 0;
    return UA_RETVAL_OK;
}

UA_Int32 UA_ExpandedNodeId_new(UA_ExpandedNodeId** p) {
    return new_record<UA_ExpandedNodeId, UA_ExpandedNodeId_init>(p);
}

UA_Int32 UA_ExpandedNodeId_deleteMembers(UA_ExpandedNodeId* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_NodeId_deleteMembers(&p->nodeId);
    UA_String_deleteMembers(&p->namespaceUri);
    return rc;
}

UA_Int32 UA_ExpandedNodeId_delete(UA_ExpandedNodeId* p) {
    return delete_record<UA_ExpandedNodeId, UA_ExpandedNodeId_deleteMembers>(p);
}

UA_Int32 UA_ExpandedNodeId_copy(const UA_ExpandedNodeId* src, UA_ExpandedNodeId* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_String_copy(&src->namespaceUri, &dst->namespaceUri);
    rc |= UA_NodeId_copy(&src->nodeId, &dst->nodeId);
    dst->serverIndex = src->serverIndex;
    return rc;
}

UA_Int32 UA_ExpandedNodeId_calcSize(const UA_ExpandedNodeId* p) {
    return ua::expanded_node_id_calcSize(p);
}

UA_Int32 UA_ExpandedNodeId_encodeBinary(const UA_ExpandedNodeId* src, UA_Int32* pos, UA_ByteString* dst) {
    return ua::expanded_node_id_encode(src, pos, dst);
}

UA_Int32 UA_ExpandedNodeId_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_ExpandedNodeId* dst) {
    if (src == nullptr || pos == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_ExpandedNodeId_init(dst);
    const UA_Int32 start = *pos;
    UA_Int32 rc = UA_NodeId_decodeBinary(src, pos, &dst->nodeId);
    if (rc == UA_RETVAL_OK) {
        if (dst->nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) {
            // The URI names the namespace; the index read with the node id
            // (one byte after the encoding byte in the four-byte form, two
            // in the others that have one) is dropped.
            if (dst->nodeId.namespace_ != 0) {
                ua::note_normalised(src->data + start + 1, form_of(&dst->nodeId) == UA_NODEIDTYPE_FOURBYTE ? 1 : 2);
            }
            dst->nodeId.namespace_ = 0;
            rc = UA_String_decodeBinary(src, pos, &dst->namespaceUri);
        } else {
            make_null(&dst->namespaceUri);
        }
    }
    if (rc == UA_RETVAL_OK && (dst->nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG)) {
        if (!read_u32(src, pos, &dst->serverIndex)) rc = UA_RETVAL_INVALID;
    }
    if (rc != UA_RETVAL_OK) UA_ExpandedNodeId_deleteMembers(dst);
    return rc;
}

// ---- QualifiedName ---------------------------------------------------------

UA_Int32 UA_QualifiedName_init(UA_QualifiedName* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->namespaceIndex = 0;
    make_null(&p->name);
    return UA_RETVAL_OK;
}

UA_Int32 UA_QualifiedName_new(UA_QualifiedName** p) {
    return new_record<UA_QualifiedName, UA_QualifiedName_init>(p);
}

UA_Int32 UA_QualifiedName_deleteMembers(UA_QualifiedName* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    return UA_String_deleteMembers(&p->name);
}

UA_Int32 UA_QualifiedName_delete(UA_QualifiedName* p) {
    return delete_record<UA_QualifiedName, UA_QualifiedName_deleteMembers>(p);
}

UA_Int32 UA_QualifiedName_copy(const UA_QualifiedName* src, UA_QualifiedName* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_String_copy(&src->name, &dst->name);
    dst->namespaceIndex = src->namespaceIndex;
    return rc;
}

UA_Int32 UA_QualifiedName_calcSize(const UA_QualifiedName* p) {
    return ua::qualified_name_calcSize(p);
}

UA_Int32 UA_QualifiedName_encodeBinary(const UA_QualifiedName* src, UA_Int32* pos, UA_ByteString* dst) {
    return ua::qualified_name_encode(src, pos, dst);
}

UA_Int32 UA_QualifiedName_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_QualifiedName* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    UA_QualifiedName_init(dst);
    if (!read_u16(src, pos, &dst->namespaceIndex)) return UA_RETVAL_INVALID;
    return UA_String_decodeBinary(src, pos, &dst->name);
}

}  // extern "C"
