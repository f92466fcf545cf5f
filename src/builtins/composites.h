// The codec of LocalizedText, whole and inline: size, encoding and decoding.
// The named operations in composites.cpp forward to these, and the records
// call them directly, so a localized text costs no call of its own.
#pragma once

#include <cstdint>

#include "builtins/strings.h"
#include "core/wire.h"

namespace ua {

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

inline UA_Int32 localized_text_deleteMembers(UA_LocalizedText* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    return UA_String_deleteMembers(&p->locale) | UA_String_deleteMembers(&p->text);
}

// The mask, then the strings it announces; a failure releases the locale
// read before it.
inline UA_Int32 localized_text_decode(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                      UA_LocalizedText* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    make_null(&dst->locale);
    make_null(&dst->text);
    if (!read_byte(src, pos, &dst->encodingMask)) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_RETVAL_OK;
    if (dst->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE) rc = string_decode(ctx, src, pos, &dst->locale);
    if (rc == UA_RETVAL_OK && (dst->encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT)) {
        rc = string_decode(ctx, src, pos, &dst->text);
    }
    if (rc != UA_RETVAL_OK) localized_text_deleteMembers(dst);
    return rc;
}

// ---- DiagnosticInfo ------------------------------------------------------------
// Its size, encoding and copy at the nesting level of the variants the
// chain is an element of (composites.cpp).
std::int64_t diagnostic_info_size(const UA_DiagnosticInfo* p, const Nesting& nesting);
UA_Int32 diagnostic_info_encode(const UA_DiagnosticInfo* src, UA_Int32* pos, UA_ByteString* dst,
                                const Nesting& nesting);
UA_Int32 diagnostic_info_copy(const UA_DiagnosticInfo* src, UA_DiagnosticInfo* dst, const Nesting& nesting);

}  // namespace ua
