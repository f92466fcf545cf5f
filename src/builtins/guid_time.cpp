// Guid (codec, lifecycle, comparison) and the date-time helpers: the current
// time and the break-down of a time into calendar fields and text.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/decoders.h"
#include "core/heap.h"
#include "core/wire.h"

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01, both 00:00 UTC.
constexpr std::int64_t kUnixEpochSeconds = 11644473600;
constexpr int kGuidSize = 16;

// A UTC calendar date and clock time.
struct Civil {
    std::int64_t year;
    int month, day, hour, min, sec;
};

// Breaks seconds since 1970-01-01 00:00 UTC down in the proleptic Gregorian
// calendar, in 64-bit arithmetic: the host's time_t (32 bits on many 32-bit
// targets) and gmtime play no part, so every DateTime has its fields.
Civil civil_from_unix(std::int64_t seconds) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = seconds / kDay;
    std::int64_t rest = seconds % kDay;
    if (rest < 0) {  // floor, so that the clock fields are never negative
        rest += kDay;
        --days;
    }
    // Days to year, month and day with eras of 400 years (146097 days),
    // counted from 0000-03-01 so that the leap day ends each year.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11], from March
    Civil c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<int>(rest / 3600);
    c.min = static_cast<int>(rest / 60 % 60);
    c.sec = static_cast<int>(rest % 60);
    return c;
}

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

UA_Int32 UA_Guid_init(UA_Guid* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    p->data1 = 0;
    p->data2 = 0;
    p->data3 = 0;
    std::memset(p->data4, 0, sizeof p->data4);
    return UA_RETVAL_OK;
}

UA_Int32 UA_Guid_copy(const UA_Guid* src, UA_Guid* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    *dst = *src;
    return UA_RETVAL_OK;
}

UA_Int32 UA_Guid_deleteMembers(UA_Guid* p) {
    return p != nullptr ? UA_RETVAL_OK : UA_RETVAL_INVALID;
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
// negative sub-second fields. The calendar fields are those gmtime gives for
// the seconds, computed here for every DateTime (see civil_from_unix).
UA_DateTimeStruct UA_DateTime_toStruct(UA_DateTime time) {
    UA_DateTimeStruct result{};
    result.nanoSec = static_cast<UA_Int16>((time % 10) * 100);
    result.microSec = static_cast<UA_Int16>((time % 10000) / 10);
    result.milliSec = static_cast<UA_Int16>((time % kTicksPerSecond) / 10000);

    const Civil calendar = civil_from_unix(time / kTicksPerSecond - kUnixEpochSeconds);
    result.sec = static_cast<UA_Int16>(calendar.sec);
    result.min = static_cast<UA_Int16>(calendar.min);
    result.hour = static_cast<UA_Int16>(calendar.hour);
    result.day = static_cast<UA_Int16>(calendar.day);
    result.mounth = static_cast<UA_Int16>(calendar.month);
    result.year = static_cast<UA_Int16>(calendar.year);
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

namespace ua {

// Reads member by member and stops at the first that does not fit: what was
// read stays in dst, and pos stays after it.
template <>
UA_Int32 decode_builtin<UA_GUID>(DecodeContext&, const UA_ByteString* src, UA_Int32* pos, UA_Guid* dst) {
    if (dst == nullptr || !read_u32(src, pos, &dst->data1) || !read_u16(src, pos, &dst->data2) ||
        !read_u16(src, pos, &dst->data3)) {
        return UA_RETVAL_INVALID;
    }
    for (UA_Byte& byte : dst->data4)
        if (!read_byte(src, pos, &byte)) return UA_RETVAL_INVALID;
    return UA_RETVAL_OK;
}

}  // namespace ua
