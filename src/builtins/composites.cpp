// LocalizedText, ExtensionObject and DiagnosticInfo: the built-ins whose
// optional parts are switched on by a leading mask or encoding byte. The
// codecs of ExtensionObject and DiagnosticInfo are here, that of
// LocalizedText in composites.h.
#include "builtins/composites.h"

#include <cstdint>

#include "builtins/decoders.h"
#include "builtins/nodeid.h"
#include "core/limits.h"

using ua::make_null;
using ua::read_byte;
using ua::read_i32;
using ua::read_u32;
using ua::write_le;

namespace {

bool has_body(const UA_ExtensionObject* p) {
    return p->encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
           p->encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML;
}

std::int64_t extension_object_size(const UA_ExtensionObject* p) {
    return ua::node_id_size(&p->typeId) + 1 + (has_body(p) ? ua::string_size(p->body) : 0);
}

bool has_inner(const UA_DiagnosticInfo* p) {
    return p->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERDIAGNOSTICINFO;
}

// The four Int32 fields of a diagnostic info in their order on the wire:
// the locale goes before the localized text.
struct Int32Field {
    UA_Byte bit;
    UA_Int32 UA_DiagnosticInfo::*member;
};
constexpr Int32Field kInt32Fields[] = {
    {UA_DIAGNOSTICINFO_ENCODINGMASK_SYMBOLICID, &UA_DiagnosticInfo::symbolicId},
    {UA_DIAGNOSTICINFO_ENCODINGMASK_NAMESPACE, &UA_DiagnosticInfo::namespaceUri},
    {UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALE, &UA_DiagnosticInfo::locale},
    {UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALIZEDTEXT, &UA_DiagnosticInfo::localizedText},
};

UA_Int32 decode_inner(ua::DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_DiagnosticInfo* dst) {
    UA_DiagnosticInfo* inner = static_cast<UA_DiagnosticInfo*>(ua::heap_alloc(sizeof(UA_DiagnosticInfo)));
    if (inner == nullptr) return UA_RETVAL_NOMEM;
    dst->innerDiagnosticInfo = inner;
    UA_Int32 rc = ua::decode_builtin<UA_DIAGNOSTICINFO>(ctx, src, pos, inner);
    if (rc != UA_RETVAL_OK) {
        UA_DiagnosticInfo_deleteMembers(inner);
        ua::heap_free(inner);
        dst->innerDiagnosticInfo = nullptr;
    }
    return rc;
}

}  // namespace

extern "C" {

// ---- LocalizedText ---------------------------------------------------------

UA_Int32 UA_LocalizedText_init(UA_LocalizedText* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->encodingMask = 0;
    make_null(&p->locale);
    make_null(&p->text);
    return UA_RETVAL_OK;
}

UA_Int32 UA_LocalizedText_deleteMembers(UA_LocalizedText* p) {
    return ua::localized_text_deleteMembers(p);
}

UA_Int32 UA_LocalizedText_copy(const UA_LocalizedText* src, UA_LocalizedText* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    dst->encodingMask = src->encodingMask;
    UA_Int32 rc = UA_String_copy(&src->locale, &dst->locale);
    rc |= UA_String_copy(&src->text, &dst->text);
    return rc;
}

UA_Int32 UA_LocalizedText_copycstring(const char* src, UA_LocalizedText* dst) {
    if (dst == nullptr) return UA_RETVAL_ERROR;
    if (src == nullptr) return UA_RETVAL_INVALID;
    dst->encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE | UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
    UA_Int32 rc = UA_String_copycstring("EN", &dst->locale);
    rc |= UA_String_copycstring(src, &dst->text);
    return rc;
}

// ---- ExtensionObject -------------------------------------------------------

UA_Int32 UA_ExtensionObject_init(UA_ExtensionObject* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    ua::node_id_init(&p->typeId);
    p->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_NOBODYISENCODED;
    make_null(&p->body);
    return UA_RETVAL_OK;
}

UA_Int32 UA_ExtensionObject_deleteMembers(UA_ExtensionObject* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = ua::node_id_deleteMembers(&p->typeId);
    UA_ByteString_deleteMembers(&p->body);
    return rc;
}

UA_Int32 UA_ExtensionObject_copy(const UA_ExtensionObject* src, UA_ExtensionObject* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    dst->encoding = src->encoding;
    UA_Int32 rc = UA_ByteString_copy(&src->body, &dst->body);
    rc |= UA_NodeId_copy(&src->typeId, &dst->typeId);
    return rc;
}

UA_Int32 UA_ExtensionObject_calcSize(const UA_ExtensionObject* p) {
    if (p == nullptr) return sizeof(UA_ExtensionObject);
    return ua::size_result(extension_object_size(p));
}

UA_Int32 UA_ExtensionObject_encodeBinary(const UA_ExtensionObject* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || !ua::room_for(pos, extension_object_size(src), dst)) return UA_RETVAL_INVALID;
    // The room is checked: the parts are written without sizing them again.
    UA_Int32 rc = ua::write_node_id(&src->typeId, pos, dst);
    write_le(dst, pos, src->encoding, 1);
    if (has_body(src)) rc |= ua::write_string(src->body, pos, dst);
    return rc;
}

// ---- DiagnosticInfo --------------------------------------------------------
// A chain of inner records built in memory can have any length, so every
// operation walks it in a loop, once. Sizing, encoding and copying refuse a
// chain of more records than the decoder accepts: UA_MAX_NESTING_DEPTH, less
// the levels of the variants the chain is an element of; releasing takes a
// chain of any length.

UA_Int32 UA_DiagnosticInfo_init(UA_DiagnosticInfo* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->encodingMask = 0;
    p->symbolicId = 0;
    p->namespaceUri = 0;
    p->localizedText = 0;
    p->locale = 0;
    make_null(&p->additionalInfo);
    p->innerStatusCode = 0;
    p->innerDiagnosticInfo = nullptr;
    return UA_RETVAL_OK;
}

// With bit 0x40 clear the inner pointer is not the record's own and is left
// alone.
UA_Int32 UA_DiagnosticInfo_deleteMembers(UA_DiagnosticInfo* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    const UA_Int32 rc = UA_String_deleteMembers(&p->additionalInfo);
    if (!has_inner(p)) return rc;
    UA_DiagnosticInfo* inner = p->innerDiagnosticInfo;
    p->innerDiagnosticInfo = nullptr;
    while (inner != nullptr) {
        UA_DiagnosticInfo* const next = has_inner(inner) ? inner->innerDiagnosticInfo : nullptr;
        UA_String_deleteMembers(&inner->additionalInfo);
        ua::heap_free(inner);
        inner = next;
    }
    return rc;
}

namespace {

// The fields of one record, not its inner record, whose pointer in dst
// becomes null.
static UA_Int32 copy_fields(const UA_DiagnosticInfo* src, UA_DiagnosticInfo* dst) {
    const UA_Int32 rc = UA_String_copy(&src->additionalInfo, &dst->additionalInfo);
    dst->encodingMask = src->encodingMask;
    dst->innerStatusCode = src->innerStatusCode;
    dst->innerDiagnosticInfo = nullptr;
    dst->locale = src->locale;
    dst->localizedText = src->localizedText;
    dst->namespaceUri = src->namespaceUri;
    dst->symbolicId = src->symbolicId;
    return rc;
}

// The bytes of one record on the wire, its inner record left out.
static std::int64_t own_size(const UA_DiagnosticInfo* p) {
    std::int64_t size = 1;
    for (const Int32Field& field : kInt32Fields)
        if (p->encodingMask & field.bit) size += 4;
    if (p->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO) size += ua::string_size(p->additionalInfo);
    if (p->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE) size += 4;
    return size;
}

// The records of a chain that the decoder accepts at the nesting level the
// caller is at (0 outside any variant).
static int records_allowed(const ua::Nesting& nesting) {
    return UA_MAX_NESTING_DEPTH - nesting.depth;
}

}  // namespace

}  // extern "C"

namespace ua {

// The bytes of a whole chain, or UA_RETVAL_INVALID for a chain that cannot
// go on the wire: one that announces an inner record it lacks, or one of
// more records than the decoder accepts.
std::int64_t diagnostic_info_size(const UA_DiagnosticInfo* p, const Nesting& nesting) {
    const int allowed = records_allowed(nesting);
    std::int64_t size = 0;
    for (int depth = 1;; ++depth) {
        if (depth > allowed) return UA_RETVAL_INVALID;
        size += own_size(p);
        if (!has_inner(p)) return size;
        p = p->innerDiagnosticInfo;
        if (p == nullptr) return UA_RETVAL_INVALID;
    }
}

UA_Int32 diagnostic_info_copy(const UA_DiagnosticInfo* src, UA_DiagnosticInfo* dst, const Nesting& nesting) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    const int allowed = records_allowed(nesting);
    if (allowed < 1) return UA_RETVAL_INVALID;
    UA_DiagnosticInfo* const head = dst;
    UA_Int32 rc = UA_RETVAL_OK;
    for (int depth = 1;; ++depth) {
        rc |= copy_fields(src, dst);
        // The inner record is copied under the same rule by which it is
        // encoded and released (bit 0x40), so a copy never owns a record its
        // release would not reach.
        if (!has_inner(src) || src->innerDiagnosticInfo == nullptr) return rc;
        if (depth >= allowed) {
            // Too deep to encode or decode: the copy is refused and what it
            // made so far is released.
            UA_DiagnosticInfo_deleteMembers(head);
            return rc | UA_RETVAL_INVALID;
        }
        // A new inner record starts initialised, so when an earlier step
        // failed and its copy is skipped it still releases cleanly.
        const UA_Int32 made = UA_DiagnosticInfo_new(&dst->innerDiagnosticInfo);  // null when refused
        if (made != UA_RETVAL_OK) return rc | made;
        if (rc != UA_RETVAL_OK) return rc;
        src = src->innerDiagnosticInfo;
        dst = dst->innerDiagnosticInfo;
    }
}

// The room for the whole chain is checked once; the records are then
// written one after the other.
UA_Int32 diagnostic_info_encode(const UA_DiagnosticInfo* src, UA_Int32* pos, UA_ByteString* dst,
                                const Nesting& nesting) {
    if (src == nullptr) return UA_RETVAL_INVALID;
    const std::int64_t size = diagnostic_info_size(src, nesting);
    if (size < 0) return static_cast<UA_Int32>(size);
    if (!room_for(pos, size, dst)) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_RETVAL_OK;
    for (const UA_DiagnosticInfo* d = src; d != nullptr; d = has_inner(d) ? d->innerDiagnosticInfo : nullptr) {
        write_le(dst, pos, d->encodingMask, 1);
        for (const Int32Field& field : kInt32Fields)
            if (d->encodingMask & field.bit) write_le(dst, pos, static_cast<UA_UInt32>(d->*field.member), 4);
        if (d->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO)
            rc |= ua::write_string(d->additionalInfo, pos, dst);
        if (d->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE) write_le(dst, pos, d->innerStatusCode, 4);
    }
    return rc;
}

}  // namespace ua

extern "C" {

UA_Int32 UA_DiagnosticInfo_copy(const UA_DiagnosticInfo* src, UA_DiagnosticInfo* dst) {
    return ua::diagnostic_info_copy(src, dst, ua::Nesting{});
}

UA_Int32 UA_DiagnosticInfo_calcSize(const UA_DiagnosticInfo* p) {
    if (p == nullptr) return sizeof(UA_DiagnosticInfo);
    return ua::size_result(ua::diagnostic_info_size(p, ua::Nesting{}));
}

UA_Int32 UA_DiagnosticInfo_encodeBinary(const UA_DiagnosticInfo* src, UA_Int32* pos, UA_ByteString* dst) {
    return ua::diagnostic_info_encode(src, pos, dst, ua::Nesting{});
}

}  // extern "C"

namespace {

// The fields after the mask, in wire order; the first failure ends it.
UA_Int32 decode_fields(ua::DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_DiagnosticInfo* dst) {
    for (const Int32Field& field : kInt32Fields)
        if ((dst->encodingMask & field.bit) && !read_i32(src, pos, &(dst->*field.member))) return UA_RETVAL_INVALID;
    if (dst->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO) {
        UA_Int32 rc = ua::string_decode(ctx, src, pos, &dst->additionalInfo);
        if (rc != UA_RETVAL_OK) return rc;
    }
    if ((dst->encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE) &&
        !read_u32(src, pos, &dst->innerStatusCode))
        return UA_RETVAL_INVALID;
    if (has_inner(dst)) return decode_inner(ctx, src, pos, dst);
    return UA_RETVAL_OK;
}

}  // namespace

namespace ua {

template <>
UA_Int32 decode_builtin<UA_EXTENSIONOBJECT>(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                            UA_ExtensionObject* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    UA_ExtensionObject_init(dst);
    UA_Int32 rc = node_id_decode(ctx, src, pos, &dst->typeId);
    if (rc == UA_RETVAL_OK && !read_byte(src, pos, &dst->encoding)) rc = UA_RETVAL_INVALID;
    if (rc == UA_RETVAL_OK && has_body(dst)) rc = string_decode(ctx, src, pos, &dst->body);
    if (rc != UA_RETVAL_OK) UA_ExtensionObject_deleteMembers(dst);
    return rc;
}

// Each record of a chain is one nesting level of the decode.
template <>
UA_Int32 decode_builtin<UA_DIAGNOSTICINFO>(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                           UA_DiagnosticInfo* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    const NestingLevel level(ctx.nesting);
    UA_DiagnosticInfo_init(dst);
    if (!level.ok()) return UA_RETVAL_INVALID;
    if (!read_byte(src, pos, &dst->encodingMask)) return UA_RETVAL_INVALID;
    // A failure releases what was read before it (the additional info): a
    // failed decode leaves the record owning nothing.
    const UA_Int32 rc = decode_fields(ctx, src, pos, dst);
    if (rc != UA_RETVAL_OK) UA_DiagnosticInfo_deleteMembers(dst);
    return rc;
}

}  // namespace ua
