// Guid (codec, lifecycle, comparison) and the date-time helpers: the current
// time and the break-down of a time into calendar fields and text.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/decoders.h"
#include "core/calendar.h"
#include "core/heap.h"
#include "core/wire.h"

namespace {

using ua::kTicksPerSecond;
using ua::kUnixEpochSeconds;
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
// the seconds, computed here for every DateTime (core/calendar.h).
UA_DateTimeStruct UA_DateTime_toStruct(UA_DateTime time) {
    UA_DateTimeStruct result{};
    result.nanoSec = static_cast<UA_Int16>((time % 10) * 100);
    result.microSec = static_cast<UA_Int16>((time % 10000) / 10);
    result.milliSec = static_cast<UA_Int16>((time % kTicksPerSecond) / 10000);

    std::int64_t second_of_day = 0;
    const std::int64_t days =
        ua::floor_div(time / kTicksPerSecond - kUnixEpochSeconds, ua::kSecondsPerDay, &second_of_day);
    const ua::CivilDate date = ua::civil_from_days(days);
    result.sec = static_cast<UA_Int16>(second_of_day % 60);
    result.min = static_cast<UA_Int16>(second_of_day / 60 % 60);
    result.hour = static_cast<UA_Int16>(second_of_day / 3600);
    result.day = static_cast<UA_Int16>(date.day);
    result.month = static_cast<UA_Int16>(date.month);
    result.year = static_cast<UA_Int16>(date.year);
    return result;
}

// Writes the text with its terminating zero into the caller's buffer, or
// nothing at all when it does not fit in timeString->length bytes (a
// negative length, as a null string has, fits nothing).
UA_Int32 UA_DateTime_toString(UA_DateTime time, UA_String* timeString) {
    if (timeString == nullptr || timeString->data == nullptr) return UA_RETVAL_INVALID;
    const UA_DateTimeStruct t = UA_DateTime_toStruct(time);
    char text[64];  // nine Int16 fields and eight separators take at most 62 characters
    const int length = std::snprintf(text, sizeof text, "%2d/%2d/%4d %2d:%2d:%2d.%3d.%3d.%3d", t.month, t.day, t.year,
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
