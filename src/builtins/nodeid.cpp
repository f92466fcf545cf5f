// NodeId, ExpandedNodeId and QualifiedName: their named operations (the
// codec is in nodeid.h), lifecycle, the node id printer and comparison.
#include "builtins/nodeid.h"

#include <cstdio>
#include <cstring>

#include "core/escape.h"

using ua::make_null;

namespace {

// The low six bits of the encoding byte; the two above them are the flags of an expanded node id.
// An encoding byte of 0x83 thus gives form 3, and the switches below treat a flagged node id like
// a plain one.
UA_Byte form_of(const UA_NodeId* p) {
    return ua::node_id_form(p);
}

}  // namespace

extern "C" {

// ---- NodeId ----------------------------------------------------------------

UA_Int32 UA_NodeId_init(UA_NodeId* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    // Leaves a two-byte node id with namespace 0 and identifier 0. That form owns no memory, so
    // deleteMembers on a freshly initialised value frees nothing.
    ua::node_id_init(p);
    return UA_RETVAL_OK;
}

// The encoding byte decides whether there is a string to free, so it must still match the
// identifier stored in the union when this runs.
UA_Int32 UA_NodeId_deleteMembers(UA_NodeId* p) {
    return ua::node_id_deleteMembers(p);
}

UA_Int32 UA_NodeId_copy(const UA_NodeId* src, UA_NodeId* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    // Copied whole, flags included, and before the identifier: if copying a string fails below,
    // dst already has the new form and namespace.
    dst->encodingByte = src->encodingByte;
    switch (form_of(src)) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            dst->namespace_ = src->namespace_;
            dst->identifier.numeric = src->identifier.numeric;
            return UA_RETVAL_OK;
        // Both forms keep their identifier in the same union member, so one string copy serves
        // them, and its result becomes the result of the whole.
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            dst->namespace_ = src->namespace_;
            return UA_String_copy(&src->identifier.string, &dst->identifier.string);
        case UA_NODEIDTYPE_GUID:
            dst->namespace_ = src->namespace_;
            return UA_Guid_copy(&src->identifier.guid, &dst->identifier.guid);
        default:
            // An unknown form consists of its encoding byte alone, which is also all that
            // write_node_id puts on the wire. The other fields of dst stay as they were.
            return UA_RETVAL_OK;
    }
}

void UA_NodeId_printf(const char* label, const UA_NodeId* node) {
    // A null label prints as nothing, a null node id as {NULL}, as the
    // string printers do.
    if (label == nullptr) label = "";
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
            // Printed as a signed number, so an identifier above 2147483647 appears negative:
            // 4294967295 prints as -1. The line break here puts the closing brace on a line of its
            // own.
            std::printf("identifier=%d\n", static_cast<int>(static_cast<UA_Int32>(node->identifier.numeric)));
            break;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING: {
            // The identifier comes from a peer as often as not: its bytes
            // are shown escaped.
            const UA_String& s = node->identifier.string;
            // Apart from the encoding byte, the capital letter is all that tells a byte string
            // from a string in the output.
            const char* length = form_of(node) == UA_NODEIDTYPE_STRING ? "length" : "Length";
            std::printf("identifier={%s=%d, data=", length, static_cast<int>(s.length));
            ua::print_escaped(stdout, s.data, s.length, false);
            std::printf("}");
            break;
        }
        case UA_NODEIDTYPE_GUID: {
            const UA_Guid& g = node->identifier.guid;
            std::printf("guid={data1=%d, data2=%d, data3=%d, data4={length=%d, data=",
                        static_cast<int>(static_cast<UA_Int32>(g.data1)), static_cast<int>(g.data2),
                        static_cast<int>(g.data3), 8);
            ua::print_escaped(stdout, g.data4, 8, false);
            // Closes data4 and guid; the brace of the node id itself follows after the switch, for
            // every form.
            std::printf("}}");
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
    // The whole encoding byte counts, so the same node in two forms is unequal: namespace 0,
    // identifier 5 as a two-byte and as a numeric node id gives 1. So does a difference in the
    // flags alone.
    if (n1->encodingByte != n2->encodingByte || n1->namespace_ != n2->namespace_) return 1;
    switch (form_of(n1)) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            return n1->identifier.numeric == n2->identifier.numeric ? 0 : 1;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            // The result is passed on unchanged, here and for a Guid, so callers should test only
            // for zero and read no order into other values.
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
    // The form set here carries neither flag, so an initialised value encodes as a plain node id,
    // with no URI and no server index.
    UA_NodeId_init(&p->nodeId);
    make_null(&p->namespaceUri);
    p->serverIndex = 0;
    return UA_RETVAL_OK;
}

// The URI is released whether or not its flag is set, so namespaceUri must be initialised even in
// a value that does not announce one.
UA_Int32 UA_ExpandedNodeId_deleteMembers(UA_ExpandedNodeId* p) {
    return ua::expanded_node_id_deleteMembers(p);
}

UA_Int32 UA_ExpandedNodeId_copy(const UA_ExpandedNodeId* src, UA_ExpandedNodeId* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_String_copy(&src->namespaceUri, &dst->namespaceUri);
    // Runs even when the URI copy failed, and the codes are combined so that either failure shows.
    // Nothing is undone: the part that was copied stays in dst.
    rc |= UA_NodeId_copy(&src->nodeId, &dst->nodeId);
    dst->serverIndex = src->serverIndex;
    return rc;
}

// ---- QualifiedName ---------------------------------------------------------

UA_Int32 UA_QualifiedName_init(UA_QualifiedName* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->namespaceIndex = 0;
    // A null name owns nothing, so the value can be deleted or decoded into straight away.
    make_null(&p->name);
    return UA_RETVAL_OK;
}

UA_Int32 UA_QualifiedName_deleteMembers(UA_QualifiedName* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    return UA_String_deleteMembers(&p->name);
}

UA_Int32 UA_QualifiedName_copy(const UA_QualifiedName* src, UA_QualifiedName* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_String_copy(&src->name, &dst->name);
    // Set whatever the string copy returned, so only rc tells whether the name in dst is usable.
    dst->namespaceIndex = src->namespaceIndex;
    return rc;
}

}  // extern "C"
