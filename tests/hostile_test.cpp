// Hostile input for every decoder, in every test run: the golden encoding of
// every table type cut at every length, a sample of them with each bit
// flipped in turn, forged counts and nesting past the limit. Each input goes
// through the fuzzer's invariant checks (fuzz/decode_check.h): no read or
// write outside the input, no leak, heap within its budget, and a success
// that re-encodes stably.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_check.h"
#include "fill.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

struct Golden {
    UA_Int32 type;
    std::vector<UA_Byte> bytes;
};

// A filled value of every type, encoded.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> all = [] {
        std::vector<Golden> out;
        for (UA_Int32 type = 0; type < UA_INVALIDTYPE; ++type) {
            void* value = nullptr;
            UA_[type].new_(&value);
            test::fill(type, value, 1);
            out.push_back({type, test::encode(value, type)});
            UA_[type].delete_(value);
        }
        return out;
    }();
    return all;
}

using test::name_of;

// Reports the first few broken invariants in full and counts the rest, so
// that one fault in a shared decoder does not bury the others.
class FaultLog {
  public:
    void check(const fuzz::Outcome& out, const std::string& input) {
        if (out.fault.empty()) return;
        if (++count_ <= 10) ADD_FAILURE() << out.fault << "\n  input: " << input;
    }
    ~FaultLog() { EXPECT_EQ(count_, 0) << "inputs that broke an invariant"; }

  private:
    int count_ = 0;
};

TEST(Hostile, EveryTruncationOfEveryTypeIsRefusedCleanly) {
    FaultLog faults;
    for (const Golden& g : goldens()) {
        const auto size = static_cast<UA_Int32>(g.bytes.size());
        const fuzz::Outcome whole = fuzz::check_decode(g.type, g.bytes.data(), g.bytes.size());
        faults.check(whole, test::hex(g.bytes));
        EXPECT_EQ(whole.code, UA_RETVAL_OK) << name_of(g.type);
        EXPECT_EQ(whole.consumed, size) << name_of(g.type);
        // The decoder reads a prefix exactly as it reads the whole, so it
        // runs out of input before the end and must fail.
        for (UA_Int32 length = 0; length < size; ++length) {
            const fuzz::Outcome cut = fuzz::check_decode(g.type, g.bytes.data(), static_cast<std::size_t>(length));
            faults.check(cut, test::hex(g.bytes.data(), length));
            EXPECT_NE(cut.code, UA_RETVAL_OK) << name_of(g.type) << " cut to " << length << " bytes";
        }
    }
}

// Every built-in (they carry the masks, counts and recursion) and every
// fifteenth record, enumeration or alias, each bit of the encoding flipped.
TEST(Hostile, FlippedBitsBreakNoInvariant) {
    FaultLog faults;
    int inputs = 0;
    for (const Golden& g : goldens()) {
        if (g.type > UA_DIAGNOSTICINFO && g.type % 15 != 0) continue;
        std::vector<UA_Byte> damaged = g.bytes;
        for (std::size_t bit = 0; bit < 8 * damaged.size(); ++bit) {
            const auto mask = static_cast<UA_Byte>(1u << (bit % 8));
            damaged[bit / 8] ^= mask;
            faults.check(fuzz::check_decode(g.type, damaged.data(), damaged.size()), test::hex(damaged));
            damaged[bit / 8] ^= mask;
            ++inputs;
        }
    }
    std::printf("flipped-bit inputs: %d\n", inputs);
}

// A decode followed by an encode gives back every input byte except where
// a decoder normalises on purpose (the list in docs/types.md). Each of these
// inputs re-encodes as shown, and passes the round-trip check because its
// decoder reports the bytes it changes.
TEST(Hostile, OnlyTheListedNormalisationsChangeAReEncoding) {
    const struct {
        const char* what;
        UA_Int32 type;
        const char* input;
        const char* output;
    } cases[] = {
        {"a Boolean byte above 1", UA_BOOLEAN, "02", "01"},
        {"a Boolean member", UA_BROWSEDESCRIPTION, "00 00 00 00 00 00 00 00 FF 00 00 00 00 00 00 00 00",
         "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"},
        {"Boolean elements", UA_VARIANT, "81 02 00 00 00 00 80", "81 02 00 00 00 00 01"},
        {"a string length below -1", UA_STRING, "FE FF FF FF", "FF FF FF FF"},
        {"a byte string length below -1", UA_QUALIFIEDNAME, "01 00 00 00 00 80", "01 00 FF FF FF FF"},
        {"a namespace index beside a URI", UA_EXPANDEDNODEID, "82 02 00 07 00 00 00 03 00 00 00 75 72 6E",
         "82 00 00 07 00 00 00 03 00 00 00 75 72 6E"},
        {"a four-byte namespace index beside a URI", UA_EXPANDEDNODEID, "81 05 34 12 00 00 00 00",
         "81 00 34 12 00 00 00 00"},
        {"the count of a variant without a type", UA_VARIANT, "80 05 00 00 00", "80 FF FF FF FF"},
    };
    FaultLog faults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UA_Byte> in = test::bytes(c.input);
        const fuzz::Outcome out = fuzz::check_decode(c.type, in.data(), in.size());
        faults.check(out, c.input);
        EXPECT_EQ(out.code, UA_RETVAL_OK);
        void* value = nullptr;
        ASSERT_EQ(UA_[c.type].new_(&value), UA_RETVAL_OK);
        UA_ByteString src = test::view(in);
        UA_Int32 pos = 0;
        ASSERT_EQ(UA_decodeBinary(&src, &pos, c.type, value), UA_RETVAL_OK);
        EXPECT_EQ(pos, src.length);
        EXPECT_EQ(test::hex(test::encode(value, c.type)), test::hex(test::bytes(c.output)));
        UA_[c.type].delete_(value);
    }
}

// Counts and lengths that promise more than the input holds are refused
// before the heap is asked for them.
TEST(Hostile, ForgedCountsAreRefusedWithinTheHeapBudget) {
    const std::string sixty_four_zero_bytes(128, '0');
    UA_ResponseHeader header;
    UA_ResponseHeader_init(&header);
    const std::string empty_header = test::hex(test::encode(&header, UA_RESPONSEHEADER));
    const struct {
        UA_Int32 type;
        std::string hex;
    } cases[] = {
        {UA_STRING, "FFFFFF7F 41414141"},
        {UA_BYTESTRING, "00000100 41"},
        {UA_VARIANT, "86 FFFFFF7F 01000000"},                  // Int32 array
        {UA_VARIANT, "46 01000000 FFFFFF7F 01000000"},         // dimensions
        {UA_VARIANT, "98 41000000 " + sixty_four_zero_bytes},  // 65 variants in 64 bytes
        // 64 references in 64 bytes: a count each element's first byte
        // could fill, but no reference encodes in one byte.
        {UA_BROWSERESULT, "00000000 FFFFFFFF 40000000 " + sixty_four_zero_bytes},
        {UA_READRESPONSE, empty_header + " FFFFFF7F"},
        {UA_ARRAYTESTTYPE, "FFFFFF7F 01"},
    };
    FaultLog faults;
    for (const auto& c : cases) {
        std::vector<UA_Byte> input = test::bytes(c.hex);
        const fuzz::Outcome out = fuzz::check_decode(c.type, input.data(), input.size());
        faults.check(out, c.hex);
        EXPECT_NE(out.code, UA_RETVAL_OK) << name_of(c.type) << " " << c.hex;
    }
}

// Chains of recursive values: as deep as the limit they decode, one level
// deeper they are refused, and a chain of a hundred thousand levels is
// refused without exhausting the stack.
TEST(Hostile, NestingPastTheLimitIsRefused) {
    const struct {
        const char* what;
        UA_Int32 type;
        std::string level;  // the bytes of one level that opens the next
        std::string last;   // the innermost level
    } chains[] = {
        {"variants in variants", UA_VARIANT, "18", "00"},
        {"data values in variants", UA_VARIANT, "17 01", "00"},
        {"inner diagnostic infos", UA_DIAGNOSTICINFO, "40", "00"},
    };
    FaultLog faults;
    for (const auto& c : chains) {
        for (int levels : {UA_MAX_NESTING_DEPTH, UA_MAX_NESTING_DEPTH + 1, 100000}) {
            std::string hex;
            for (int i = 1; i < levels; ++i) hex += c.level;
            hex += c.last;
            std::vector<UA_Byte> input = test::bytes(hex);
            const fuzz::Outcome out = fuzz::check_decode(c.type, input.data(), input.size());
            faults.check(out, std::string(c.what) + ", " + std::to_string(levels) + " levels");
            if (levels <= UA_MAX_NESTING_DEPTH) {
                EXPECT_EQ(out.code, UA_RETVAL_OK) << c.what << ", " << levels << " levels";
            } else {
                EXPECT_NE(out.code, UA_RETVAL_OK) << c.what << ", " << levels << " levels";
            }
        }
    }
}

}  // namespace
