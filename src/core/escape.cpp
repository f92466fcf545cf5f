/*
 * Turns each byte into a short zero-terminated text, then prints data by passing those texts to
 * the stream one at a time through a small reused buffer.
 */
#include "core/escape.h"

namespace ua {
namespace {

// Does not check the room: text may have at most four characters, which with the zero fill out.
int put(char (&out)[kEscapedByteMax], const char* text) {
    int n = 0;
    for (; text[n] != '\0'; ++n) out[n] = text[n];
    out[n] = '\0';
    return n;
}

}  // namespace

int escape_byte(UA_Byte byte, bool in_quotes, char (&out)[kEscapedByteMax]) {
    static const char digits[] = "0123456789abcdef";
    switch (byte) {
        case '\\':
            return put(out, "\\\\");
        case '\n':
            return put(out, "\\n");
        case '\r':
            return put(out, "\\r");
        case '\t':
            return put(out, "\\t");
        case '"':
            if (in_quotes) return put(out, "\\\"");
            // Outside quotes the mark needs no escape and passes the printable test below as
            // itself.
            break;
        default:
            break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
        const char text[] = {static_cast<char>(byte), '\0'};
        return put(out, text);
    }
    // The two halves of the byte index the digits: 0x1b gives 1 and b, so the text is \x1b.
    const char text[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F], '\0'};
    return put(out, text);
}

void print_escaped(std::FILE* stream, const UA_Byte* data, UA_Int32 length, bool in_quotes) {
    if (data == nullptr) return;
    char text[kEscapedByteMax];
    for (UA_Int32 i = 0; i < length; ++i) {
        escape_byte(data[i], in_quotes, text);
        std::fputs(text, stream);
    }
}

}  // namespace ua
