/*
 * Converts between the library's values and the text that the tools show and accept. Printing goes
 * through library_text(), which turns a print function's UA_String into a std::string; node ids
 * are then escaped as well. parse_node_id() runs the other way: it undoes the escapes first, hands
 * the raw bytes to the library's parser, and on failure picks a message from how the text starts.
 */
#include "node_text.h"

#include <cstring>

#include "core/escape.h"
#include "core/text.h"

namespace uatools {
namespace {

// The library's text of a value, as the printer gave it; empty when the
// printer failed (its code in *code).
template <typename T>
std::string library_text(UA_Int32 (*print)(const T*, UA_String*), const T& value, UA_Int32* code = nullptr) {
    // Left unset: it is read only after the printer reports success.
    UA_String text;
    const UA_Int32 rc = print(&value, &text);
    if (code != nullptr) *code = rc;
    if (rc != UA_RETVAL_OK) return "";
    std::string out(reinterpret_cast<const char*>(text.data), static_cast<std::size_t>(text.length));
    // The printer's buffer is released here, once out holds its own copy.
    UA_String_deleteMembers(&text);
    return out;
}

// Adapter for library_text(), which passes a pointer, while the library's function takes the time
// by value.
UA_Int32 print_date_time(const UA_DateTime* t, UA_String* out) {
    return UA_DateTime_printIso(*t, out);
}

// What a node id's text lacks, told from its start.
std::string node_id_problem(std::string_view text) {
    if (text.substr(0, 3) == "ns=" && text.find(';') == std::string_view::npos)
        return "expected ns=<0..65535>; before the identifier";
    // The test above has ruled out a missing ';', so find() gives a real position. "ns=2;i=x"
    // becomes "i=x" and gets the i= message.
    if (text.substr(0, 3) == "ns=") text.remove_prefix(text.find(';') + 1);
    if (text.substr(0, 2) == "i=") return "i= takes a number from 0 to 4294967295";
    if (text.substr(0, 2) == "g=") return "g= takes a GUID of the form 8-4-4-4-12 hex digits";
    if (text.substr(0, 2) == "b=") return "b= takes base64";
    return "expected i=, s=, g= or b=, optionally after ns=N; (0 to 65535)";
}

}  // namespace

std::string escape(std::string_view bytes, bool in_quotes) {
    std::string out;
    out.reserve(bytes.size());
    char text[ua::kEscapedByteMax];
    for (const char byte : bytes) {
        ua::escape_byte(static_cast<UA_Byte>(byte), in_quotes, text);
        // Appends up to the terminating zero, so escape_byte() has to end its text with one.
        out += text;
    }
    return out;
}

std::string escape(const UA_String& s, bool in_quotes) {
    // A negative length must stop here, as the cast below would turn it into a huge size.
    if (s.data == nullptr || s.length <= 0) return "";
    return escape(std::string_view(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)),
                  in_quotes);
}

// Appends to *out without clearing it; after a failure *out still holds what was decoded before
// the bad escape.
bool unescape(std::string_view text, std::string* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                *out += '\\';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'x': {
                // A digit past the end counts as -1, like a character that is not hex, so "\x4"
                // fails. "\x4a" gives 4 * 16 + 10 = 74, the letter J.
                const int high = i + 1 < text.size() ? ua::hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? ua::hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                *out += static_cast<char>(high * 16 + low);
                // Stops on the second digit; the loop's ++i moves past it.
                i += 2;
                break;
            }
            // \" ends up here too, so quotes escaped with in_quotes do not read back.
            default:
                return false;
        }
    }
    return true;
}

std::string guid_text(const UA_Guid& g) {
    return library_text(UA_Guid_print, g);
}

std::string base64(const UA_ByteString& s) {
    return library_text(UA_ByteString_printBase64, s);
}

std::string date_time_text(UA_DateTime t) {
    return library_text(print_date_time, t);
}

std::string node_id_text(const UA_NodeId& id) {
    UA_Int32 rc = UA_RETVAL_OK;
    const std::string text = library_text(UA_NodeId_print, id, &rc);
    // The low six bits hold the form, so 0x47 is reported as 7. Another failure of the printer,
    // such as lack of memory, gives empty text instead.
    if (rc == UA_RETVAL_INVALID) return "(node id of unknown form " + std::to_string(id.encodingByte & 0x3F) + ")";
    return escape(text);
}

std::string expanded_node_id_text(const UA_ExpandedNodeId& id) {
    UA_Int32 rc = UA_RETVAL_OK;
    const std::string text = library_text(UA_ExpandedNodeId_print, id, &rc);
    if (rc == UA_RETVAL_INVALID)
        return "(node id of unknown form " + std::to_string(id.nodeId.encodingByte & 0x3F) + ")";
    // Escaped as a whole, so a namespace URI is covered as well as a string identifier.
    return escape(text);
}

bool parse_node_id(std::string_view text, UA_NodeId* id, std::string* error) {
    UA_NodeId_init(id);
    std::string bytes;
    if (!unescape(text, &bytes)) {
        *error = "bad escape (\\\\, \\n, \\r, \\t, \\xNN)";
        return false;
    }
    // Borrows the buffer of bytes, which must outlive the parse and stays owned by the
    // std::string; counted must not be freed.
    const UA_String counted{static_cast<UA_Int32>(bytes.size()), reinterpret_cast<UA_Byte*>(bytes.data())};
    const UA_Int32 rc = UA_NodeId_parseText(&counted, id);
    if (rc == UA_RETVAL_OK) return true;
    *error = rc == UA_RETVAL_NOMEM ? "out of memory" : node_id_problem(bytes);
    return false;
}

bool copy_bytes(std::string_view bytes, UA_String* out) {
    // *out is overwritten without being freed, so it must own nothing on entry, and the size must
    // fit in a UA_Int32.
    out->length = static_cast<UA_Int32>(bytes.size());
    out->data = nullptr;
    // Length 0 with null data: an empty string, distinct from the null string of length -1 that a
    // failed allocation leaves.
    if (bytes.empty()) return true;
    if (UA_alloc(&out->data, out->length) != UA_RETVAL_OK) {
        out->length = -1;
        return false;
    }
    std::memcpy(out->data, bytes.data(), bytes.size());
    return true;
}

}  // namespace uatools
