// The log helpers and the names of levels and categories.
#include "transport/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/escape.h"

namespace ua {
namespace {

constexpr const char* kLevels[] = {"debug", "info", "warning", "error"};
constexpr const char* kCategories[] = {"network", "channel", "session", "services"};
constexpr char kCut[] = "...";

// Ends a line that filled `out` with "...".
void mark_cut(char* out, std::size_t size) {
    // sizeof kCut is 4 with the terminator, so the dots and the zero replace the last four bytes;
    // a size of four or less leaves the text unmarked.
    if (size > sizeof kCut) std::memcpy(out + size - sizeof kCut, kCut, sizeof kCut);
}

}  // namespace

void log(const UA_Logger& logger, UA_LogLevel level, UA_LogCategory category, const char* format, ...) {
    if (!log_enabled(logger, level)) return;
    char line[UA_LOG_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole line would have had, so a value equal to the buffer
    // size already means that a character was lost to the terminator.
    if (static_cast<std::size_t>(n) >= sizeof line) mark_cut(line, sizeof line);
    logger.callback(logger.context, level, category, line);
}

const char* escaped_text(const UA_Byte* data, UA_Int32 length, char* out, std::size_t size) {
    std::size_t used = 0;
    out[0] = '\0';
    // Null data or a length of zero or less gives the empty string set up above.
    for (UA_Int32 i = 0; data != nullptr && i < length; ++i) {
        char one[kEscapedByteMax];
        const auto n = static_cast<std::size_t>(escape_byte(data[i], true, one));
        if (used + n >= size) {
            // The dots go right after the text when they fit, else over its tail: with size 8 and
            // 6 used, they start at offset 4 and replace two characters.
            mark_cut(out, used + sizeof kCut <= size ? used + sizeof kCut : size);
            return out;
        }
        // The extra byte is the terminator, which is why the test above refuses used + n == size.
        std::memcpy(out + used, one, n + 1);
        used += n;
    }
    return out;
}

const char* node_id_text(const UA_NodeId& id, char* out, std::size_t size) {
    char ns[16] = "";
    if (id.namespace_ != 0) std::snprintf(ns, sizeof ns, "ns=%u;", static_cast<unsigned>(id.namespace_));
    // The mask drops the two high bits, so a node id that has them set is still told by its type.
    switch (id.encodingByte & 0x3F) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            std::snprintf(out, size, "%si=%u", ns, static_cast<unsigned>(id.identifier.numeric));
            break;
        case UA_NODEIDTYPE_GUID: {
            const UA_Guid& g = id.identifier.guid;
            std::snprintf(out, size, "%sg=%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", ns,
                          static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                          static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                          g.data4[5], g.data4[6], g.data4[7]);
            break;
        }
        case UA_NODEIDTYPE_STRING: {
            // Bounds the escaped identifier whatever the size of out; a longer one ends in dots.
            char text[128];
            const UA_String& s = id.identifier.string;
            std::snprintf(out, size, "%ss=%s", ns, escaped_text(s.data, s.length, text, sizeof text));
            break;
        }
        default:  // a byte string may be a secret: its length alone
            std::snprintf(out, size, "%sb=(%d bytes)", ns,
                          static_cast<int>(id.identifier.byteString.length > 0 ? id.identifier.byteString.length : 0));
            break;
    }
    return out;
}

}  // namespace ua

extern "C" {

const char* UA_LogLevel_name(UA_LogLevel level) {
    // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
    // ends of the table.
    const auto i = static_cast<unsigned>(level);
    return i < sizeof ua::kLevels / sizeof *ua::kLevels ? ua::kLevels[i] : nullptr;
}

const char* UA_LogCategory_name(UA_LogCategory category) {
    const auto i = static_cast<unsigned>(category);
    return i < sizeof ua::kCategories / sizeof *ua::kCategories ? ua::kCategories[i] : nullptr;
}

// Matches the exact lower-case name and leaves *level untouched when it returns -1.
int UA_LogLevel_parse(const char* name, UA_LogLevel* level) {
    if (name == nullptr || level == nullptr) return -1;
    for (unsigned i = 0; i < sizeof ua::kLevels / sizeof *ua::kLevels; ++i) {
        if (std::strcmp(name, ua::kLevels[i]) != 0) continue;
        *level = static_cast<UA_LogLevel>(i);
        return 0;
    }
    return -1;
}

}  // extern "C"
