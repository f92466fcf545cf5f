// Guid (codec, lifecycle, comparison) and the date-time helpers: the current
// time and the break-down of a time into calendar fields and text.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/internal.h"

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01, both 00:00 UTC.
constexpr std::int64_t kUnixEpochSeconds = 11644473600;
constexpr int kGuidSize = 16;

}  // namespace

extern "C" {

UA_Int32 UA_Guid_calcSize(const UA_Guid*) {
    return kGuidSize;
}

UA_Int32 UA_Guid_encodeBinary(const UA_Guid* src, UA_Int32* pos, UA_ByteString* dst) {
    if (src == nullptr || pos == nullptr || dst == nullptr || !ua::fits(*pos, kGuidSize, dst->length)) {
        return UA_RETVAL_INVALID;
    }
    UA_Int32 code = UA_UInt32_encodeBinary(&src->data1, pos, dst);
    code |= UA_UInt16_encodeBinary(&src->data2, pos, dst);
    code |= UA_UInt16_encodeBinary(&src->data3, pos, dst);
    for (const UA_Byte& byte : src->data4) code |= UA_Byte_encodeBinary(&byte, pos, dst);
    return code;
}

// Reads member by member and stops at the first that does not fit: what was
// read stays in dst, and pos stays after it.
UA_Int32 UA_Guid_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_Guid* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 code = UA_UInt32_decodeBinary(src, pos, &dst->data1);
    if (code != UA_RETVAL_OK) return code;
    code = UA_UInt16_decodeBinary(src, pos, &dst->data2);
    if (code != UA_RETVAL_OK) return code;
    code = UA_UInt16_decodeBinary(src, pos, &dst->data3);
    if (code != UA_RETVAL_OK) return code;
    for (UA_Byte& byte : dst->data4) {
        code = UA_Byte_decodeBinary(src, pos, &byte);
        if (code != UA_RETVAL_OK) return code;
    }
    return UA_RETVAL_OK;
}

UA_Int32 UA_Guid_init(UA_Guid* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->data1 = 0;
    p->data2 = 0;
    p->data3 = 0;
    std::memset(p->data4, 0, sizeof p->data4);
    return UA_RETVAL_OK;
}

UA_Int32 UA_Guid_new(UA_Guid** p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    *p = static_cast<UA_Guid*>(ua::heap_alloc(sizeof(UA_Guid)));
    if (*p == nullptr) return UA_RETVAL_NOMEM;
    return UA_Guid_init(*p);
}

UA_Int32 UA_Guid_copy(const UA_Guid* src, UA_Guid* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    *dst = *src;
    return UA_RETVAL_OK;
}

UA_Int32 UA_Guid_deleteMembers(UA_Guid* p) {
    return p != nullptr ? UA_RETVAL_OK : UA_RETVAL_INVALID;
}

UA_Int32 UA_Guid_delete(UA_Guid* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    ua::heap_free(p);
    return UA_RETVAL_OK;
}

// 0 when the 16 bytes are equal; the sign of another result means nothing.
UA_Int32 UA_Guid_compare(const UA_Guid* g1, const UA_Guid* g2) {
    if (g1 == nullptr || g2 == nullptr) return g1 == g2 ? 0 : 1;
    return std::memcmp(g1, g2, sizeof(UA_Guid));
}

UA_DateTime UA_DateTime_now(void) {
    timeval now;
    gettimeofday(&now, nullptr);
    return (static_cast<std::int64_t>(now.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond +
           static_cast<std::int64_t>(now.tv_usec) * 10;
}

// Division and remainder truncate toward zero, so times before 1601 give
// negative sub-second fields. A time that the host cannot break down leaves
// the calendar fields zero.
UA_DateTimeStruct UA_DateTime_toStruct(UA_DateTime time) {
    UA_DateTimeStruct result{};
    result.nanoSec = static_cast<UA_Int16>((time % 10) * 100);
    result.microSec = static_cast<UA_Int16>((time % 10000) / 10);
    result.milliSec = static_cast<UA_Int16>((time % kTicksPerSecond) / 10000);

    const std::int64_t unix_seconds = time / kTicksPerSecond - kUnixEpochSeconds;
    if (unix_seconds < std::numeric_limits<std::time_t>::min() ||
        unix_seconds > std::numeric_limits<std::time_t>::max()) {
        return result;
    }
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm calendar{};
    if (gmtime_r(&seconds, &calendar) == nullptr) return result;
    result.sec = static_cast<UA_Int16>(calendar.tm_sec);
    result.min = static_cast<UA_Int16>(calendar.tm_min);
    result.hour = static_cast<UA_Int16>(calendar.tm_hour);
    result.day = static_cast<UA_Int16>(calendar.tm_mday);
    result.mounth = static_cast<UA_Int16>(calendar.tm_mon + 1);
    result.year = static_cast<UA_Int16>(calendar.tm_year + 1900);
    return result;
}

// Writes the text with its terminating zero into the caller's buffer, or
// nothing at all when it does not fit in timeString->length bytes.
UA_Int32 UA_DateTime_toString(UA_DateTime time, UA_String* timeString) {
    if (timeString == nullptr || timeString->data == nullptr) return UA_RETVAL_INVALID;
    const UA_DateTimeStruct t = UA_DateTime_toStruct(time);
    char text[64];  // nine Int16 fields and eight separators take at most 62 characters
    const int length = std::snprintf(text, sizeof text, "%2d/%2d/%4d %2d:%2d:%2d.%3d.%3d.%3d", t.mounth, t.day, t.year,
                                     t.hour, t.min, t.sec, t.milliSec, t.microSec, t.nanoSec);
    if (length < 0 || length >= static_cast<int>(sizeof text)) return UA_RETVAL_INVALID;
    if (static_cast<std::int64_t>(length) + 1 > timeString->length) return UA_RETVAL_INVALID;
    std::memcpy(timeString->data, text, static_cast<std::size_t>(length) + 1);
    return UA_RETVAL_OK;
}

}  // extern "C"
