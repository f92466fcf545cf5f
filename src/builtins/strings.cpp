// String, ByteString and XmlElement: counted byte sequences (length -1 is the
// null string, 0 the empty string, no terminating zero), their named
// operations (the codec is in strings.h), the helpers that build, compare
// and print them, and two constants.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "builtins/decoders.h"
#include "builtins/strings.h"
#include "core/escape.h"

using ua::make_null;

namespace {

UA_Int32 fill(UA_String* s, const void* bytes, UA_Int32 length) {
    return ua::string_fill(s, bytes, length);
}

const char* text_or_empty(const char* label) {
    return label != nullptr ? label : "";
}

// The bytes of s as numbers in braces, in decimal or lower-case hexadecimal.
void print_bytes(const char* label, const UA_String* s, bool hex) {
    if (s == nullptr) {
        std::printf("%s {NULL}\n", text_or_empty(label));
        return;
    }
    std::printf("%s {Length=%d, Data=", text_or_empty(label), s->length);
    if (s->length <= 0 || s->data == nullptr) {
        std::printf("{");
    } else {
        for (UA_Int32 i = 0; i < s->length; ++i) {
            const char separator = i == 0 ? '{' : ',';
            const unsigned byte = s->data[i];
            if (hex) {
                std::printf("%c%x", separator, byte);
            } else {
                std::printf("%c%u", separator, byte);
            }
        }
    }
    std::printf("}}\n");
}

void print_text(const char* label, const UA_String* s) {
    if (s == nullptr) {
        std::printf("%s {NULL}\n", text_or_empty(label));
        return;
    }
    // Every byte of the length is shown, those that are not printable ASCII
    // (a zero byte among them) escaped.
    std::printf("%s {Length=%d, Data=", text_or_empty(label), s->length);
    ua::print_escaped(stdout, s->data, s->length, false);
    std::printf("}\n");
}

}  // namespace

extern "C" {

const UA_String UA_String_null = {-1, nullptr};
const UA_Byte UA_Byte_securityPolicyNoneData[] = "http://opcfoundation.org/UA/SecurityPolicy#None";
// A byte string's data is writable by its type; this one is constant, as
// its bytes are.
const UA_ByteString UA_ByteString_securityPolicyNone = {
    static_cast<UA_Int32>(sizeof UA_Byte_securityPolicyNoneData - 1),
    const_cast<UA_Byte*>(UA_Byte_securityPolicyNoneData)};

// The old names: objects of their own, so that programs linked against them
// keep their symbols.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const UA_Byte UA_Byte_securityPoliceNoneData[] = "http://opcfoundation.org/UA/SecurityPolicy#None";
const UA_ByteString UA_ByteString_securityPoliceNone = {
    static_cast<UA_Int32>(sizeof UA_Byte_securityPoliceNoneData - 1),
    const_cast<UA_Byte*>(UA_Byte_securityPoliceNoneData)};
#pragma GCC diagnostic pop

UA_Int32 UA_String_init(UA_String* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    make_null(p);
    return UA_RETVAL_OK;
}

// A string without bytes is copied with its length, so the copy of the
// empty string is the empty string and that of the null string null.
UA_Int32 UA_String_copy(const UA_String* src, UA_String* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    make_null(dst);
    if (src->length <= 0) {
        dst->length = src->length;
        return UA_RETVAL_OK;
    }
    if (src->data == nullptr) return UA_RETVAL_INVALID;
    return fill(dst, src->data, src->length);
}

// Without data nothing changes, not even the length.
UA_Int32 UA_String_deleteMembers(UA_String* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    if (p->data != nullptr) {
        ua::heap_free(p->data);
        make_null(p);
    }
    return UA_RETVAL_OK;
}

UA_Int32 UA_ByteString_init(UA_ByteString* p) {
    return UA_String_init(p);
}
UA_Int32 UA_ByteString_copy(const UA_ByteString* src, UA_ByteString* dst) {
    return UA_String_copy(src, dst);
}
UA_Int32 UA_ByteString_deleteMembers(UA_ByteString* p) {
    return UA_String_deleteMembers(p);
}

// An XML element is handled through its one byte string.
UA_Int32 UA_XmlElement_calcSize(const UA_XmlElement* p) {
    if (p == nullptr) return static_cast<UA_Int32>(sizeof(UA_XmlElement));
    return UA_ByteString_calcSize(&p->data);
}
UA_Int32 UA_XmlElement_encodeBinary(const UA_XmlElement* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr) return UA_RETVAL_INVALID;
    return UA_ByteString_encodeBinary(&src->data, pos, dst);
}
UA_Int32 UA_XmlElement_init(UA_XmlElement* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    return UA_ByteString_init(&p->data);
}
UA_Int32 UA_XmlElement_copy(const UA_XmlElement* src, UA_XmlElement* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    return UA_ByteString_copy(&src->data, &dst->data);
}
UA_Int32 UA_XmlElement_deleteMembers(UA_XmlElement* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    return UA_ByteString_deleteMembers(&p->data);
}

// An empty text gives the empty string (length 0, no data).
UA_Int32 UA_String_copycstring(const char* src, UA_String* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    const std::size_t length = std::strlen(src);
    if (length > static_cast<std::size_t>(std::numeric_limits<UA_Int32>::max())) return UA_RETVAL_INVALID;
    if (length == 0) {
        dst->length = 0;
        dst->data = nullptr;
        return UA_RETVAL_OK;
    }
    return fill(dst, src, static_cast<UA_Int32>(length));
}

// Formats into a 1024-byte buffer: longer text is cut to 1023 characters.
UA_Int32 UA_String_copyprintf(const char* fmt, UA_String* dst, ...) {
    if (fmt == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    char buffer[1024];
    va_list args;
    va_start(args, dst);
    const int written = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    dst->length = 0;
    dst->data = nullptr;
    if (written < 0) return UA_RETVAL_INVALID;
    const int length = written < static_cast<int>(sizeof buffer) ? written : static_cast<int>(sizeof buffer) - 1;
    if (length == 0) return UA_RETVAL_OK;
    return fill(dst, buffer, length);
}

// The content of the new block is undefined; a negative length fails.
UA_Int32 UA_ByteString_newMembers(UA_ByteString* p, UA_Int32 length) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    make_null(p);
    if (length < 0) return UA_RETVAL_NOMEM;
    auto* data = static_cast<UA_Byte*>(ua::heap_alloc(static_cast<std::size_t>(length)));
    if (data == nullptr && length > 0) return UA_RETVAL_NOMEM;
    p->data = data;
    p->length = length;
    return UA_RETVAL_OK;
}

// 0 when equal, 1 when different; every one of the length bytes counts.
UA_Int32 UA_String_compare(const UA_String* string1, const UA_String* string2) {
    if (string1 == nullptr || string2 == nullptr) return string1 == string2 ? 0 : 1;
    if (string1->length == 0) return string2->length == 0 ? 0 : 1;
    if (string1->length == -1) return string2->length == -1 ? 0 : 1;
    if (string1->length != string2->length) return 1;
    if (string1->length < 0 || string1->data == string2->data) return 0;
    if (string1->data == nullptr || string2->data == nullptr) return 1;
    return std::memcmp(string1->data, string2->data, static_cast<std::size_t>(string1->length)) == 0 ? 0 : 1;
}

UA_Int32 UA_ByteString_compare(const UA_ByteString* string1, const UA_ByteString* string2) {
    return UA_String_compare(string1, string2);
}

void UA_String_printf(const char* label, const UA_String* string) {
    print_text(label, string);
}
void UA_String_printx(const char* label, const UA_String* string) {
    print_bytes(label, string, false);
}
void UA_String_printx_hex(const char* label, const UA_String* string) {
    print_bytes(label, string, true);
}
void UA_ByteString_printf(const char* label, const UA_ByteString* string) {
    print_text(label, string);
}
void UA_ByteString_printx(const char* label, const UA_ByteString* string) {
    print_bytes(label, string, false);
}
void UA_ByteString_printx_hex(const char* label, const UA_ByteString* string) {
    print_bytes(label, string, true);
}

}  // extern "C"

namespace ua {

template <>
UA_Int32 decode_builtin<UA_XMLELEMENT>(DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos,
                                       UA_XmlElement* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    return string_decode(ctx, src, pos, &dst->data);
}

}  // namespace ua
