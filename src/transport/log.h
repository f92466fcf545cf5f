// The library's log lines, formatted into a bounded buffer on the stack and
// handed to the configured callback; nothing is formatted when the logger
// would drop the line.
#pragma once

#include <cstddef>

#include "ua_basictypes.h"
#include "ua_log.h"

namespace ua {

inline bool log_enabled(const UA_Logger& logger, UA_LogLevel level) {
    return logger.callback != nullptr && level >= logger.minLevel;
}

// Formats the line as printf does and passes it on when the logger takes
// its level. A line longer than the buffer is cut and ends in "...".
void log(const UA_Logger& logger, UA_LogLevel level, UA_LogCategory category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Bytes from a peer as printable text (escape.h), zero-terminated, in `out`
// of `size` bytes; cut with "..." when they do not fit. Returns out.
const char* escaped_text(const UA_Byte* data, UA_Int32 length, char* out, std::size_t size);

// A node id as text ("ns=1;i=5", "ns=1;g=...", "s=..." escaped; a byte
// string's bytes are not shown, only their count), into out.
const char* node_id_text(const UA_NodeId& id, char* out, std::size_t size);

}  // namespace ua
