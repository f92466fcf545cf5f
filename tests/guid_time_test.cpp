// Guid codec, lifecycle and comparison; the date-time helpers.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "ua_basictypes.h"

namespace {

// UA_DateTime counts ticks of 100 ns, so a second holds 10,000,000 of them, a millisecond 10,000
// and a microsecond 10.
constexpr std::int64_t kTicksPerSecond = 10000000;
// The epoch of UA_DateTime is the start of 1601, and 11644473600 seconds lie between it and the
// start of 1970. The product, 116444736000000000, needs 64 bits.
constexpr std::int64_t k1970 = 11644473600 * kTicksPerSecond;

// The three integers are built from different non-zero bytes, so a swapped byte order or two
// exchanged members change the encoding and cannot cancel out.
UA_Guid sample_guid() {
    return UA_Guid{0x0102, 0x0304, 0x0506, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}};
}
// The integers travel least significant byte first: data1, 0x00000102, becomes 02 01 00 00 and
// data2, 0x0304, becomes 04 03. The eight bytes of data4 keep their order.
const char kSampleWire[] = "02 01 00 00 04 03 06 05 A1 A2 A3 A4 A5 A6 A7 A8";

// Dumps the bytes as they lie in memory, not as they travel. Comparing two dumps therefore covers
// all of the struct without relying on UA_Guid_compare, which has its own test.
std::string guid_hex(const UA_Guid& g) {
    return test::hex(reinterpret_cast<const UA_Byte*>(&g), static_cast<UA_Int32>(sizeof g));
}

// ---- Guid ----

TEST(GuidCodec, EncodesAndDecodesGoldenBytes) {
    const UA_Guid g = sample_guid();
    EXPECT_EQ(UA_Guid_calcSize(&g), 16);
    // The size is the same for all Guids, so calcSize has to answer even without a value.
    EXPECT_EQ(UA_Guid_calcSize(nullptr), 16);

    // One byte more than the Guid needs, with encoding started at position 1: the leading CC must
    // survive, which shows that the encoder writes at the position it is given and not at the
    // start of the buffer.
    std::vector<UA_Byte> out(17, 0xCC);
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 1;
    ASSERT_EQ(UA_Guid_encodeBinary(&g, &pos, &dst), UA_RETVAL_OK);
    EXPECT_EQ(pos, 17);
    EXPECT_EQ(test::hex(out), std::string("CC ") + kSampleWire);

    std::vector<UA_Byte> in = test::bytes(kSampleWire);
    UA_ByteString src = test::view(in);
    UA_Guid back;
    pos = 0;
    ASSERT_EQ(UA_Guid_decodeBinary(&src, &pos, &back), UA_RETVAL_OK);
    EXPECT_EQ(pos, 16);
    EXPECT_EQ(UA_Guid_compare(&back, &g), 0);
}

TEST(GuidCodec, EncoderChecksTheRoomForAllSixteenBytes) {
    const UA_Guid g = sample_guid();
    for (UA_Int32 start : {5, 21, -1}) {  // 15 bytes left, none left, negative
        SCOPED_TRACE(start);
        std::vector<UA_Byte> out(20, 0xCC);
        UA_ByteString dst = test::view(out);
        UA_Int32 pos = start;
        EXPECT_EQ(UA_Guid_encodeBinary(&g, &pos, &dst), UA_RETVAL_INVALID);
        // A refused encode has no side effects: the position stays where it was and all 20 bytes
        // keep their CC, so no member may be written before the room for all 16 bytes has been
        // checked.
        EXPECT_EQ(pos, start);
        EXPECT_EQ(test::hex(out), test::hex(std::vector<UA_Byte>(20, 0xCC)));
    }
    // The view claims 2147483647 bytes but just 16 exist, so an encoder that wrongly went ahead
    // would write far outside the block.
    std::vector<UA_Byte> block(16);
    UA_ByteString huge{std::numeric_limits<UA_Int32>::max(), block.data()};
    // The position is 2147483632, which leaves 15 bytes. Adding 16 to it would give 2147483648,
    // one more than a UA_Int32 can hold, so a room check that adds before comparing could overflow
    // and let the call through.
    UA_Int32 pos = std::numeric_limits<UA_Int32>::max() - 15;
    EXPECT_EQ(UA_Guid_encodeBinary(&g, &pos, &huge), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, std::numeric_limits<UA_Int32>::max() - 15);
}

// A truncated Guid keeps what was read, member by member and byte by byte,
// and the position stays after the last complete piece.
TEST(GuidCodec, TruncatedInputKeepsWhatWasRead) {
    const std::vector<UA_Byte> wire = test::bytes(kSampleWire);
    const UA_Guid full = sample_guid();
    for (std::size_t available = 0; available < 16; ++available) {
        SCOPED_TRACE(available);
        std::vector<UA_Byte> in(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(available));
        in.insert(in.begin(), 0xEE);  // start one byte in
        UA_ByteString src = test::view(in);
        UA_Guid dst;
        // The 0x5A pattern marks what the decoder has not touched; the expectations below look for
        // it in each member that lies past the cut.
        std::memset(&dst, 0x5A, sizeof dst);
        UA_Int32 pos = 1;
        EXPECT_EQ(UA_Guid_decodeBinary(&src, &pos, &dst), UA_RETVAL_INVALID);

        // The integers are read whole or not at all, while data4 is read byte by byte. With 5
        // bytes available only data1 is complete, so 4 bytes count and the position ends at 5;
        // with 10 available all 10 count and the position ends at 11.
        const std::size_t complete = available < 4 ? 0 : available < 6 ? 4 : available < 8 ? 6 : available;
        EXPECT_EQ(pos, 1 + static_cast<UA_Int32>(complete));
        EXPECT_EQ(dst.data1, complete >= 4 ? full.data1 : 0x5A5A5A5Au);
        EXPECT_EQ(dst.data2, complete >= 6 ? full.data2 : 0x5A5A);
        EXPECT_EQ(dst.data3, complete >= 8 ? full.data3 : 0x5A5A);
        for (std::size_t i = 0; i < 8; ++i) {
            // data4[i] is byte 8 + i of the encoding, so it has been read once at least 9 + i
            // bytes are complete.
            EXPECT_EQ(dst.data4[i], complete >= 9 + i ? full.data4[i] : 0x5A) << "byte " << i;
        }
    }
    // Here the input is complete, so the negative position is the sole reason for the refusal.
    UA_Guid dst{};
    std::vector<UA_Byte> in = test::bytes(kSampleWire);
    UA_ByteString src = test::view(in);
    UA_Int32 pos = -1;
    EXPECT_EQ(UA_Guid_decodeBinary(&src, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, -1);
}

TEST(GuidLifecycle, InitNewCopyDelete) {
    UA_Guid g;
    // Starting from all ones makes sure that the zeros checked next were written by init.
    std::memset(&g, 0xFF, sizeof g);
    EXPECT_EQ(UA_Guid_init(&g), UA_RETVAL_OK);
    EXPECT_EQ(guid_hex(g), test::hex(std::vector<UA_Byte>(16, 0)));
    EXPECT_EQ(UA_Guid_init(nullptr), UA_RETVAL_ERROR);

    test::HeapWatch heap;
    UA_Guid* made = nullptr;
    ASSERT_EQ(UA_Guid_new(&made), UA_RETVAL_OK);
    EXPECT_EQ(guid_hex(*made), test::hex(std::vector<UA_Byte>(16, 0)));
    const UA_Guid sample = sample_guid();
    EXPECT_EQ(UA_Guid_copy(&sample, made), UA_RETVAL_OK);
    EXPECT_EQ(guid_hex(*made), guid_hex(sample));
    EXPECT_EQ(heap.live(), 1) << "copy allocates nothing";
    EXPECT_EQ(UA_Guid_deleteMembers(made), UA_RETVAL_OK);
    EXPECT_EQ(UA_Guid_delete(made), UA_RETVAL_OK);
    EXPECT_EQ(heap.live(), 0);

    // The codes for a null argument differ: copy and new answer INVALID, whereas init above
    // answers ERROR.
    EXPECT_EQ(UA_Guid_copy(&sample, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Guid_new(nullptr), UA_RETVAL_INVALID);
    // Makes the next allocation fail, counted from those made so far. Pointing made at g first
    // means the null seen afterwards must have been stored by UA_Guid_new.
    heap.fail_at(heap.allocations() + 1);
    made = &g;
    EXPECT_EQ(UA_Guid_new(&made), UA_RETVAL_NOMEM);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(heap.live(), 0);
}

TEST(GuidCompare, AnyDifferingByteCounts) {
    const UA_Guid g = sample_guid();
    EXPECT_EQ(UA_Guid_compare(&g, &g), 0);
    UA_Guid same = sample_guid();
    EXPECT_EQ(UA_Guid_compare(&g, &same), 0);
    for (std::size_t i = 0; i < sizeof(UA_Guid); ++i) {
        UA_Guid other = sample_guid();
        // Flips the lowest bit of one byte at a time, so a comparison that skipped a member or
        // stopped early would call one of these pairs equal.
        reinterpret_cast<UA_Byte*>(&other)[i] ^= 0x01;
        EXPECT_NE(UA_Guid_compare(&g, &other), 0) << "byte " << i;
    }
}

// ---- Date and time ----

TEST(DateTimeNow, FollowsTheWallClockInMicroseconds) {
    // The two readings bracket the call, so the result is checked without a tolerance. This holds
    // as long as the clock is not set back in between.
    timeval before, after;
    gettimeofday(&before, nullptr);
    const UA_DateTime now = UA_DateTime_now();
    gettimeofday(&after, nullptr);
    auto ticks = [](const timeval& t) {
        return k1970 + static_cast<std::int64_t>(t.tv_sec) * kTicksPerSecond +
               static_cast<std::int64_t>(t.tv_usec) * 10;
    };
    EXPECT_GE(now, ticks(before));
    EXPECT_LE(now, ticks(after));
    // The clock delivers whole microseconds, which are 10 ticks each, so the last decimal digit is
    // zero.
    EXPECT_EQ(now % 10, 0);
}

// The order lets a case read like a date and time. The members are signed because the parts below
// a second turn negative for times before 1601.
struct Fields {
    int year, month, day, hour, min, sec, milli, micro, nano;
};

void expect_fields(const UA_DateTimeStruct& s, const Fields& f) {
    EXPECT_EQ(s.year, f.year);
    EXPECT_EQ(s.month, f.month);
    EXPECT_EQ(s.day, f.day);
    EXPECT_EQ(s.hour, f.hour);
    EXPECT_EQ(s.min, f.min);
    EXPECT_EQ(s.sec, f.sec);
    EXPECT_EQ(s.milliSec, f.milli);
    EXPECT_EQ(s.microSec, f.micro);
    EXPECT_EQ(s.nanoSec, f.nano);
}

TEST(DateTimeToStruct, FixedPoints) {
    struct Case {
        const char* what;
        UA_DateTime time;
        Fields expected;
    };
    // In the 2014 example the last seven digits, 1234567, are the ticks within the second: 123 ms,
    // 456 us and 7 ticks left over, which are 700 ns. The nanosecond field thus moves in steps of
    // 100.
    const Case cases[] = {
        {"start of 1601", 0, {1601, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"start of 1970", k1970, {1970, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"one microsecond after 1970", k1970 + 10, {1970, 1, 1, 0, 0, 0, 0, 1, 0}},
        {"2014 example", 130384768891234567, {2014, 3, 5, 7, 8, 9, 123, 456, 700}},
        {"end of 9999", 2650467743999999999, {9999, 12, 31, 23, 59, 59, 999, 999, 900}},
        // Remainders truncate toward zero: the tick before 1601 is -100 ns.
        {"one tick before 1601", -1, {1601, 1, 1, 0, 0, 0, 0, 0, -100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        expect_fields(UA_DateTime_toStruct(k.time), k.expected);
    }
}

// The calendar fields agree with the host's gmtime wherever the host's time_t
// reaches: every 1000003 seconds (about 11.6 days, so every day of the month
// and hour comes round) from 1601 to 9999, and around 1970 and 2038.
TEST(DateTimeToStruct, CalendarAgreesWithGmtime) {
    if (sizeof(std::time_t) < 8) GTEST_SKIP() << "no 64-bit time_t to compare with";
    // The hand-picked seconds sit on both sides of 1970, of a day's end and of the limits of a
    // signed 32-bit time.
    std::vector<std::int64_t> seconds = {-1, 0, 1, 86399, 86400, 2147483647, 2147483648, -2147483648, -2147483649};
    for (std::int64_t s = -11644473600; s < 253402300800; s += 1000003) seconds.push_back(s);
    for (std::int64_t s : seconds) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm expected{};
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        const UA_DateTimeStruct got = UA_DateTime_toStruct(k1970 + s * kTicksPerSecond);
        // tm_year counts from 1900 and tm_mon from 0, while the struct holds the full year and
        // months from 1.
        const bool same = got.year == expected.tm_year + 1900 && got.month == expected.tm_mon + 1 &&
                          got.day == expected.tm_mday && got.hour == expected.tm_hour && got.min == expected.tm_min &&
                          got.sec == expected.tm_sec;
        if (!same) {
            ADD_FAILURE() << s << " s after 1970: " << got.year << "-" << got.month << "-" << got.day << " " << got.hour
                          << ":" << got.min << ":" << got.sec;
            // Stops at the first mismatch, since one calendar fault could otherwise report a large
            // part of some 265,000 times.
            return;
        }
    }
}

TEST(DateTimeToStruct, ExtremeTimesDoNotCrash) {
    const UA_DateTimeStruct high = UA_DateTime_toStruct(std::numeric_limits<UA_DateTime>::max());
    EXPECT_EQ(high.nanoSec, 700);  // ...854775807
    EXPECT_EQ(high.microSec, 580);
    EXPECT_EQ(high.milliSec, 477);
    EXPECT_GT(high.year, 9999);
    const UA_DateTimeStruct low = UA_DateTime_toStruct(std::numeric_limits<UA_DateTime>::min());
    EXPECT_EQ(low.nanoSec, -800);  // ...854775808
    EXPECT_EQ(low.microSec, -580);
    EXPECT_EQ(low.milliSec, -477);
    EXPECT_LT(low.year, 1601);
}

// The caller's buffer with room to spare; bytes past `room` must stay 0xCC.
struct TextBuffer {
    // Eight guard bytes follow the room that the string admits to, so an overrun lands in them and
    // can be detected. string.data points into this object's own vector, so a copied TextBuffer
    // would still refer to the original's bytes.
    explicit TextBuffer(UA_Int32 room) : bytes(static_cast<std::size_t>(room) + 8, 0xCC) {
        string.length = room;
        string.data = bytes.data();
    }
    // Reads up to the first zero byte, so it may be called only after a conversion that succeeded
    // and wrote its terminator.
    std::string text() const { return reinterpret_cast<const char*>(bytes.data()); }
    bool untouched_from(std::size_t first) const {
        for (std::size_t i = first; i < bytes.size(); ++i) {
            if (bytes[i] != 0xCC) return false;
        }
        return true;
    }
    std::vector<UA_Byte> bytes;
    UA_String string;
};

TEST(DateTimeToString, WritesTheFixedWidthText) {
    struct Case {
        UA_DateTime time;
        const char* expected;
    };
    // Fields are padded with blanks, not zeros: 10 characters of date, a blank, 8 of time and
    // three groups of 4 make 31, and the terminating zero makes 32.
    const Case cases[] = {
        {k1970, " 1/ 1/1970  0: 0: 0.  0.  0.  0"},
        {130384768891234567, " 3/ 5/2014  7: 8: 9.123.456.700"},
        {0, " 1/ 1/1601  0: 0: 0.  0.  0.  0"},
        {2650467743999999999, "12/31/9999 23:59:59.999.999.900"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        TextBuffer buffer(32);
        ASSERT_EQ(UA_DateTime_toString(k.time, &buffer.string), UA_RETVAL_OK);
        EXPECT_EQ(buffer.text(), k.expected);
        EXPECT_EQ(buffer.string.length, 32) << "the length is the caller's";
        EXPECT_TRUE(buffer.untouched_from(32));
    }
}

TEST(DateTimeToString, WritesNothingWhenTheTextDoesNotFit) {
    TextBuffer exact(31);  // the 31 characters without the terminating zero
    EXPECT_EQ(UA_DateTime_toString(k1970, &exact.string), UA_RETVAL_INVALID);
    EXPECT_TRUE(exact.untouched_from(0));

    // An extreme time gives a longer text: too long for 32 bytes, fine in 63.
    TextBuffer small(32);
    EXPECT_EQ(UA_DateTime_toString(std::numeric_limits<UA_DateTime>::min(), &small.string), UA_RETVAL_INVALID);
    EXPECT_TRUE(small.untouched_from(0));
    TextBuffer large(63);
    EXPECT_EQ(UA_DateTime_toString(std::numeric_limits<UA_DateTime>::min(), &large.string), UA_RETVAL_OK);
    EXPECT_GT(large.text().size(), 31u);
    // The byte after the terminating zero is the first that must be unchanged.
    EXPECT_TRUE(large.untouched_from(large.text().size() + 1));

    // There is no room at all, yet data points at real guard bytes, so even a lone terminating
    // zero would be noticed.
    TextBuffer none(0);
    EXPECT_EQ(UA_DateTime_toString(k1970, &none.string), UA_RETVAL_INVALID);
    EXPECT_TRUE(none.untouched_from(0));
    UA_String null_string = UA_String_null;
    EXPECT_EQ(UA_DateTime_toString(k1970, &null_string), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_DateTime_toString(k1970, nullptr), UA_RETVAL_INVALID);
}

}  // namespace
