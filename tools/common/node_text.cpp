#include "node_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/escape.h"

namespace uatools {
namespace {

std::string format(const char* fmt, auto... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

constexpr std::string_view kBase64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64(const UA_ByteString& s) {
    std::string out;
    const UA_Int32 n = s.data ? s.length : 0;
    for (UA_Int32 i = 0; i < n; i += 3) {
        const UA_Int32 left = n - i;
        const std::uint32_t group =
            (std::uint32_t{s.data[i]} << 16) | (left > 1 ? s.data[i + 1] << 8 : 0) | (left > 2 ? s.data[i + 2] : 0);
        out += kBase64Digits[(group >> 18) & 63];
        out += kBase64Digits[(group >> 12) & 63];
        out += left > 1 ? kBase64Digits[(group >> 6) & 63] : '=';
        out += left > 2 ? kBase64Digits[group & 63] : '=';
    }
    return out;
}

bool parse_base64(std::string_view text, std::string* out) {
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            const std::size_t v = kBase64Digits.find(c);
            if (v == std::string_view::npos || pad > 0) return false;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        *out += static_cast<char>(group >> 16);
        if (pad < 2) *out += static_cast<char>(group >> 8 & 0xFF);
        if (pad < 1) *out += static_cast<char>(group & 0xFF);
    }
    return true;
}

bool parse_guid(std::string_view text, UA_Guid* g) {
    // 8-4-4-4-12 hex digits
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        if (hex_digit(text[i]) < 0) return false;
        digits += text[i];
    }
    auto byte = [&](std::size_t k) {
        return static_cast<UA_Byte>(hex_digit(digits[2 * k]) * 16 + hex_digit(digits[2 * k + 1]));
    };
    g->data1 = static_cast<UA_UInt32>(byte(0)) << 24 | static_cast<UA_UInt32>(byte(1)) << 16 |
               static_cast<UA_UInt32>(byte(2)) << 8 | byte(3);
    g->data2 = static_cast<UA_UInt16>(byte(4) << 8 | byte(5));
    g->data3 = static_cast<UA_UInt16>(byte(6) << 8 | byte(7));
    for (std::size_t k = 0; k < 8; ++k) g->data4[k] = byte(8 + k);
    return true;
}

std::string escape(std::string_view bytes, bool in_quotes) {
    std::string out;
    out.reserve(bytes.size());
    char text[ua::kEscapedByteMax];
    for (const char byte : bytes) {
        ua::escape_byte(static_cast<UA_Byte>(byte), in_quotes, text);
        out += text;
    }
    return out;
}

std::string escape(const UA_String& s, bool in_quotes) {
    if (s.data == nullptr || s.length <= 0) return "";
    return escape(std::string_view(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)),
                  in_quotes);
}

bool unescape(std::string_view text, std::string* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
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
                const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) return false;
                *out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string guid_text(const UA_Guid& g) {
    return format("%08" PRIx32 "-%04x-%04x-%02x%02x-", g.data1, g.data2, g.data3, g.data4[0], g.data4[1]) +
           format("%02x%02x%02x%02x%02x%02x", g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

std::string node_id_text(const UA_NodeId& id) {
    std::string ns = id.namespace_ != 0 ? "ns=" + std::to_string(id.namespace_) + ";" : "";
    switch (id.encodingByte & 0x3F) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            return ns + "i=" + std::to_string(id.identifier.numeric);
        case UA_NODEIDTYPE_STRING:
            return ns + "s=" + escape(id.identifier.string);
        case UA_NODEIDTYPE_GUID:
            return ns + "g=" + guid_text(id.identifier.guid);
        case UA_NODEIDTYPE_BYTESTRING:
            return ns + "b=" + base64(id.identifier.byteString);
        default:
            return "(node id of unknown form " + std::to_string(id.encodingByte & 0x3F) + ")";
    }
}

std::string expanded_node_id_text(const UA_ExpandedNodeId& id) {
    std::string out;
    if (id.nodeId.encodingByte & UA_NODEIDTYPE_SERVERINDEX_FLAG) out += "svr=" + std::to_string(id.serverIndex) + ";";
    if (id.nodeId.encodingByte & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) out += "nsu=" + escape(id.namespaceUri) + ";";
    return out + node_id_text(id.nodeId);
}

bool parse_node_id(std::string_view text, UA_NodeId* id, std::string* error) {
    UA_NodeId_init(id);
    UA_UInt16 ns = 0;
    if (text.substr(0, 3) == "ns=") {
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string_view::npos ||
            !parse_number<UA_UInt16>(text.substr(3, semicolon - 3), 0xFFFF, &ns)) {
            *error = "expected ns=<0..65535>; before the identifier";
            return false;
        }
        text.remove_prefix(semicolon + 1);
    }
    const std::string_view kind = text.substr(0, 2);
    const std::string_view value = text.size() > 2 ? text.substr(2) : std::string_view();
    std::string bytes;
    if (kind == "i=") {
        UA_UInt32 number = 0;
        if (!parse_number<UA_UInt32>(value, UINT32_MAX, &number)) {
            *error = "i= takes a number from 0 to 4294967295";
            return false;
        }
        set_numeric_node_id(id, ns, number);
        return true;
    }
    if (kind == "g=") {
        if (!parse_guid(value, &id->identifier.guid)) {
            *error = "g= takes a GUID of the form 8-4-4-4-12 hex digits";
            return false;
        }
        id->encodingByte = UA_NODEIDTYPE_GUID;
        id->namespace_ = ns;
        return true;
    }
    if (kind == "s=" && !unescape(value, &bytes)) {
        *error = "bad escape in the string identifier";
        return false;
    }
    if (kind == "b=" && !parse_base64(value, &bytes)) {
        *error = "b= takes base64";
        return false;
    }
    if (kind != "s=" && kind != "b=") {
        *error = "expected i=, s=, g= or b=, optionally after ns=N;";
        return false;
    }
    UA_String* target = kind == "s=" ? &id->identifier.string : &id->identifier.byteString;
    if (!copy_bytes(bytes, target)) {
        *error = "out of memory";
        return false;
    }
    id->encodingByte = kind == "s=" ? UA_NODEIDTYPE_STRING : UA_NODEIDTYPE_BYTESTRING;
    id->namespace_ = ns;
    return true;
}

void set_numeric_node_id(UA_NodeId* id, UA_UInt16 ns, UA_UInt32 value) {
    id->namespace_ = ns;
    id->identifier.numeric = value;
    id->encodingByte = ns == 0 && value <= 0xFF        ? UA_NODEIDTYPE_TWOBYTE
                       : ns <= 0xFF && value <= 0xFFFF ? UA_NODEIDTYPE_FOURBYTE
                                                       : UA_NODEIDTYPE_NUMERIC;
}

bool copy_bytes(std::string_view bytes, UA_String* out) {
    out->length = static_cast<UA_Int32>(bytes.size());
    out->data = nullptr;
    if (bytes.empty()) return true;
    if (UA_alloc(&out->data, out->length) != UA_RETVAL_OK) {
        out->length = -1;
        return false;
    }
    std::memcpy(out->data, bytes.data(), bytes.size());
    return true;
}

}  // namespace uatools
