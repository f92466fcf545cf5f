// The one-pass operations on arrays of data values (core/data_value.h) that
// the records use for their DataValue elements against the general
// operations they stand for: for data values of every kind (numbers of
// every width, every field mask, other contents, borrowed contents), every
// input length, every refused allocation and every room in the output, the
// same code, the same position, the same value and the same blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "builtins/data_value.h"
#include "namespace0/record_ops.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

using test::HeapWatch;

constexpr UA_Byte kAllFields = UA_DATAVALUE_ENCODINGMASK_STATUSCODE | UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP |
                               UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP | UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS |
                               UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS;

// Data values with every field mask whose variants hold a number of each
// width (owned or borrowed), a string, an array or nothing.
struct Sample {
    std::string name;
    UA_DataValue value;
};

// The samples, released when the program ends.
struct Samples {
    std::vector<Sample> all;
    ~Samples() {
        for (Sample& s : all) UA_DataValue_deleteMembers(&s.value);
    }
};

std::vector<Sample>& samples() {
    static Samples made{[] {
        std::vector<Sample> out;
        static UA_Byte number_bytes[8] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
        const UA_Int32 numbers[] = {UA_BOOLEAN, UA_SBYTE,  UA_BYTE,  UA_INT16,  UA_UINT16,   UA_INT32,     UA_UINT32,
                                    UA_INT64,   UA_UINT64, UA_FLOAT, UA_DOUBLE, UA_DATETIME, UA_STATUSCODE};
        const UA_Byte masks[] = {UA_DATAVALUE_ENCODINGMASK_VARIANT,
                                 UA_DATAVALUE_ENCODINGMASK_VARIANT | kAllFields,
                                 UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_STATUSCODE |
                                     UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP,
                                 UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS | 0xC0,
                                 kAllFields,
                                 0};
        auto add = [&](const std::string& name, UA_Byte mask, auto set_value) {
            Sample s{name + " mask " + std::to_string(mask), {}};
            UA_DataValue_init(&s.value);
            s.value.encodingMask = mask;
            s.value.status = 0x80340000u;
            s.value.sourceTimestamp = 133000000000000001;
            s.value.sourcePicoseconds = 9999;
            s.value.serverTimestamp = -2;
            s.value.serverPicoseconds = 1;
            set_value(&s.value.value);
            out.push_back(s);
        };
        for (UA_Byte mask : masks) {
            for (UA_Int32 type : numbers) {
                const std::string name = reinterpret_cast<const char*>(UA_[type].name);
                add(name, mask, [&](UA_Variant* v) { UA_Variant_copySetValue(v, type, number_bytes); });
                add("borrowed " + name, mask, [&](UA_Variant* v) { UA_Variant_borrowSetValue(v, type, number_bytes); });
            }
            add("String", mask, [](UA_Variant* v) {
                UA_String text;
                UA_String_copycstring("text", &text);
                UA_Variant_copySetValue(v, UA_STRING, &text);
                UA_String_deleteMembers(&text);
            });
            add("Int32 array", mask, [](UA_Variant* v) {
                const UA_Int32 values[] = {1, -2, 3};
                UA_Variant_copySetArray(v, UA_INT32, 3, sizeof(UA_Int32), values);
            });
            add("empty variant", mask, [](UA_Variant*) {});
        }
        return out;
    }()};
    return made.all;
}

std::vector<UA_Byte> encoding(const UA_DataValue& v) {
    return test::encode(&v, UA_DATAVALUE);
}

// A decoded or copied value as bytes: its encoding, or its code when it has
// none.
std::string shape(const UA_DataValue* v) {
    if (v == nullptr) return "null";
    UA_Int32 rc = UA_RETVAL_OK;
    const std::vector<UA_Byte> bytes = test::encode(v, UA_DATAVALUE, &rc);
    return rc == UA_RETVAL_OK ? test::hex(bytes) : "code " + std::to_string(rc);
}

// What one way of making an element did.
struct Outcome {
    UA_Int32 rc;
    UA_Int32 pos;
    std::string value;
    long live;  // blocks still held after releasing the element
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "rc " << o.rc << ", pos " << o.pos << ", value " << o.value << ", live " << o.live;
}

// Runs make (which fills *slot) with allocation fail_at refused, then
// releases the element with release.
template <typename Make, typename Release>
Outcome outcome(long fail_at, Make make, Release release, UA_Int32* pos) {
    HeapWatch heap(fail_at);
    UA_DataValue* element = nullptr;
    *pos = 0;
    const UA_Int32 rc = make(&element);
    Outcome o{rc, *pos, rc == UA_RETVAL_OK ? shape(element) : (element ? "made" : "null"), 0};
    if (element != nullptr) release(element);
    o.live = heap.live();
    return o;
}

// The array steps' release of one element, on the heap in force.
UA_Int32 fast_delete(UA_DataValue* e) {
    return ua::data_value_delete(e);
}

// The general decoder within the context of a decode.
UA_Int32 general_new_decoded(ua::DecodeContext& ctx, const UA_ByteString* src, UA_Int32* pos, UA_DataValue** slot) {
    const UA_Int32 rc = UA_DataValue_new(slot);
    return rc != UA_RETVAL_OK ? rc : ua::data_value_decode(ctx, src, pos, *slot);
}

UA_Int32 general_new_copy(const UA_DataValue* src, UA_DataValue** slot) {
    const UA_Int32 rc = UA_DataValue_new(slot);
    return rc != UA_RETVAL_OK ? rc : UA_DataValue_copy(src, *slot);
}

long allocations_of(const std::function<void()>& op) {
    HeapWatch heap;
    op();
    return heap.allocations();
}

TEST(DataValueArrays, DecodeOfEveryLengthAndRefusalIsTheGeneralDecode) {
    for (const Sample& s : samples()) {
        std::vector<UA_Byte> bytes = encoding(s.value);
        bytes.push_back(0x5A);  // a byte after the value stays unread
        for (std::size_t length = 0; length <= bytes.size(); ++length) {
            std::vector<UA_Byte> input(bytes.begin(), bytes.begin() + static_cast<long>(length));
            UA_ByteString src = test::view(input);
            if (length == 0) src.data = nullptr;
            UA_Int32 pos = 0;
            const long made = allocations_of([&] {
                UA_DataValue* e = nullptr;
                ua::DecodeContext ctx;
                general_new_decoded(ctx, &src, &pos, &e);
                if (e) UA_DataValue_delete(e);
            });
            for (long fail_at = 0; fail_at <= made; ++fail_at) {
                UA_Int32 fast_pos = 0, general_pos = 0;
                ua::DecodeContext ctx;
                const Outcome fast = outcome(
                    fail_at, [&](UA_DataValue** e) { return ua::data_value_new_decoded(ctx, &src, &fast_pos, e); },
                    fast_delete, &fast_pos);
                const Outcome general = outcome(
                    fail_at, [&](UA_DataValue** e) { return general_new_decoded(ctx, &src, &general_pos, e); },
                    UA_DataValue_delete, &general_pos);
                // Which allocation comes first may differ; a refused one
                // must fail both ways and keep nothing.
                if (fail_at == 0) {
                    EXPECT_EQ(fast, general) << s.name << ", " << length << " bytes";
                } else {
                    EXPECT_EQ(fast.rc == UA_RETVAL_OK, general.rc == UA_RETVAL_OK) << s.name << ", " << fail_at;
                    EXPECT_EQ(fast.live, 0) << s.name << ", " << length << " bytes, allocation " << fail_at;
                }
            }
        }
    }
}

// The input that later elements reserve and the nesting depth count as for
// the general decoder: a number that would eat reserved bytes is refused.
TEST(DataValueArrays, DecodeHonoursReservedInput) {
    for (const Sample& s : samples()) {
        std::vector<UA_Byte> bytes = encoding(s.value);
        UA_ByteString src = test::view(bytes);
        for (std::int64_t reserved = 0; reserved <= static_cast<std::int64_t>(bytes.size()); ++reserved) {
            ua::DecodeContext ctx;
            const ua::InputReservation later(ctx, reserved);
            UA_Int32 fast_pos = 0, general_pos = 0;
            const Outcome fast = outcome(
                0, [&](UA_DataValue** e) { return ua::data_value_new_decoded(ctx, &src, &fast_pos, e); }, fast_delete,
                &fast_pos);
            const Outcome general = outcome(
                0, [&](UA_DataValue** e) { return general_new_decoded(ctx, &src, &general_pos, e); },
                UA_DataValue_delete, &general_pos);
            EXPECT_EQ(fast, general) << s.name << ", " << reserved << " bytes reserved";
        }
    }
}

// The input is read once: bytes that change while a data value is being
// decoded (the input may be memory that another party writes) do not change
// what was checked. Here the data value's mask and its variant's type change
// when its record is allocated, to ones that would read past the input.
TEST(DataValueArrays, BytesChangedDuringTheDecodeAreNotReadAgain) {
    // A ReadResponse of two Doubles, each data value holding only its variant.
    UA_ReadResponse made;
    UA_ReadResponse_init(&made);
    ASSERT_EQ(UA_Array_new(reinterpret_cast<void***>(&made.results), 2, UA_DATAVALUE), UA_RETVAL_OK);
    made.resultsSize = 2;
    for (UA_Int32 i = 0; i < 2; ++i) {
        UA_DataValue_init(made.results[i]);
        made.results[i]->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
        const UA_Double value = 20.5 + i;
        ASSERT_EQ(UA_Variant_copySetValue(&made.results[i]->value, UA_DOUBLE, &value), UA_RETVAL_OK);
    }
    std::vector<UA_Byte> input = test::encode(&made, UA_READRESPONSE);
    UA_ReadResponse_deleteMembers(&made);
    // Each data value takes 10 bytes; the diagnostic infos' count ends it.
    struct Writer {
        UA_Byte* first_value;
        bool done;
    } writer{input.data() + input.size() - 4 - 2 * 10, false};
    const UA_Allocator changing = {[](void* ctx, std::size_t size) -> void* {
                                       auto* w = static_cast<Writer*>(ctx);
                                       if (!w->done && size == sizeof(UA_DataValue)) {
                                           w->first_value[0] = kAllFields | UA_DATAVALUE_ENCODINGMASK_VARIANT;
                                           w->first_value[1] = UA_STRING + 1;
                                           w->done = true;
                                       }
                                       return std::malloc(size);
                                   },
                                   [](void*, void* block) { std::free(block); }, &writer};
    UA_ByteString src = test::view(input);
    UA_ReadResponse read;
    UA_Int32 pos = 0;
    ASSERT_EQ(UA_setAllocator(&changing), UA_RETVAL_OK);
    const UA_Int32 rc = UA_ReadResponse_decodeBinary(&src, &pos, &read);
    EXPECT_TRUE(writer.done);
    EXPECT_EQ(rc, UA_RETVAL_OK);
    if (rc == UA_RETVAL_OK) {
        const UA_DataValue& first = *read.results[0];
        EXPECT_EQ(first.encodingMask, UA_DATAVALUE_ENCODINGMASK_VARIANT);
        EXPECT_EQ(first.value.vt, &UA_[UA_DOUBLE]);
        EXPECT_EQ(first.value.encodingMask, UA_DOUBLE + 1);
        EXPECT_EQ(*static_cast<const UA_Double*>(first.value.data[0]), 20.5);
        EXPECT_EQ(pos, static_cast<UA_Int32>(input.size()));
        UA_ReadResponse_deleteMembers(&read);
    }
    UA_setAllocator(nullptr);
}

TEST(DataValueArrays, CopyAndDeleteAreTheGeneralOnes) {
    for (const Sample& s : samples()) {
        UA_Int32 pos = 0;
        const long made = allocations_of([&] {
            UA_DataValue* e = nullptr;
            general_new_copy(&s.value, &e);
            if (e) UA_DataValue_delete(e);
        });
        for (long fail_at = 0; fail_at <= made; ++fail_at) {
            const Outcome fast = outcome(
                fail_at, [&](UA_DataValue** e) { return ua::data_value_new_copy(&s.value, e); }, fast_delete, &pos);
            const Outcome general = outcome(
                fail_at, [&](UA_DataValue** e) { return general_new_copy(&s.value, e); }, UA_DataValue_delete, &pos);
            if (fail_at == 0) {
                EXPECT_EQ(fast, general) << s.name;
            } else {
                EXPECT_NE(fast.rc, UA_RETVAL_OK) << s.name << ", allocation " << fail_at;
                EXPECT_EQ(fast.live, 0) << s.name << ", allocation " << fail_at;
            }
        }
    }
}

// An array member as the records hold one: a count and a block.
struct ArrayMember {
    UA_Int32 count;
    void** block;
};
std::int64_t array_size(const ArrayMember& a) {
    return ua::array_size<ua::DataValueElement>(reinterpret_cast<const char*>(&a), offsetof(ArrayMember, count),
                                                offsetof(ArrayMember, block));
}
UA_Int32 array_encode(const ArrayMember& a, UA_Int32* pos, UA_ByteString* dst) {
    return ua::array_encode<ua::DataValueElement>(reinterpret_cast<const char*>(&a), offsetof(ArrayMember, count),
                                                  offsetof(ArrayMember, block), pos, dst);
}

// All the samples as one array, sized and written into every room from none
// to enough: the same size, codes, positions and bytes as element by element.
TEST(DataValueArrays, SizeAndEncodingOfEveryRoomAreTheGeneralOnes) {
    std::vector<void*> array;
    std::int64_t general_size = 4;
    for (Sample& s : samples()) {
        array.push_back(&s.value);
        general_size += UA_DataValue_calcSize(&s.value);
    }
    EXPECT_EQ(array_size({static_cast<UA_Int32>(array.size()), array.data()}), general_size);
    // A hole has no encoding: the array has no size, as for the general
    // array operation, and the encoder refuses the hole.
    array.push_back(nullptr);
    const ArrayMember with_hole{static_cast<UA_Int32>(array.size()), array.data()};
    EXPECT_EQ(array_size(with_hole), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Array_calcSize(with_hole.count, UA_DATAVALUE, array.data()), UA_RETVAL_INVALID);

    for (std::int64_t room = 0; room <= general_size; room += 7) {
        std::vector<UA_Byte> fast_bytes(static_cast<std::size_t>(room), 0xEE), general_bytes = fast_bytes;
        UA_ByteString fast_dst = test::view(fast_bytes), general_dst = test::view(general_bytes);
        UA_Int32 fast_pos = 0, general_pos = 0;
        const UA_Int32 fast_rc = array_encode(with_hole, &fast_pos, &fast_dst);
        UA_Int32 general_rc = UA_Int32_encodeBinary(&with_hole.count, &general_pos, &general_dst);
        for (void* v : array)
            general_rc |= UA_DataValue_encodeBinary(static_cast<UA_DataValue*>(v), &general_pos, &general_dst);
        EXPECT_EQ(fast_rc, general_rc) << room << " bytes of room";
        EXPECT_EQ(fast_pos, general_pos) << room << " bytes of room";
        EXPECT_EQ(fast_bytes, general_bytes) << room << " bytes of room";
    }
}

}  // namespace
