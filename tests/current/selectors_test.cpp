// Optional members and unions at their edges, on records that nodesetgen
// generates from the test's own definitions (selectors.xml): no optional
// member set, each one alone, all of them, bits beyond the last; a union
// with no arm, each arm, an arm number beyond the last; both nested inside
// a record and in arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "ua_test_types.h"

namespace {

using test::HeapWatch;

const UA_VTable& entry(UA_Int32 type) {
    return UA_test_[type - UA_TEST_FIRST];
}

std::string le32(UA_UInt32 v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X ", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return text;
}

// The encoding of a value as hex, or "size CODE"/"encode CODE" when it has none.
std::string encoded(UA_Int32 type, const void* value) {
    const UA_Int32 size = entry(type).calcSize(value);
    if (size < 0) return "size " + std::to_string(size);
    std::vector<UA_Byte> out(static_cast<std::size_t>(size));
    UA_ByteString dst = test::view(out);
    UA_Int32 pos = 0;
    const UA_Int32 rc = entry(type).encodeBinary(value, &pos, &dst);
    if (rc != UA_RETVAL_OK) return "encode " + std::to_string(rc);
    EXPECT_EQ(pos, size);
    return test::hex(out);
}

// Decodes hex into *value (made fresh); returns the decoder's code.
UA_Int32 decode(UA_Int32 type, const std::string& hex, void** value) {
    std::vector<UA_Byte> in = test::bytes(hex);
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    entry(type).new_(value);
    const UA_Int32 rc = entry(type).decodeBinary(&src, &pos, *value);
    if (rc == UA_RETVAL_OK) {
        EXPECT_EQ(pos, src.length) << hex;
    }
    return rc;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void set_point(UA_TestPoint* p) {
    p->x = 1.0;
    p->y = -2.0;
}
const char* const kPoint = "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 C0 ";

void set_strings(UA_Int32* size, UA_String*** block, std::vector<const char*> texts) {
    *size = static_cast<UA_Int32>(texts.size());
    UA_Array_new(reinterpret_cast<void***>(block), *size, UA_STRING);
    for (std::size_t i = 0; i < texts.size(); ++i) UA_String_copycstring(texts[i], (*block)[i]);
}

// Every optional member set; the mask says which travel.
void fill_optionals(UA_TestOptionals* o) {
    o->id = 7;
    o->flag = 1;
    o->count = 0x0102;
    UA_String_copycstring("ab", &o->name);
    o->tag = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    set_point(&o->point);
    o->mode = 2;
    set_strings(&o->itemsSize, &o->items, {"c"});
    o->tail = -1;
}

// The optional members' encodings, set and in their initial state, by bit.
const std::string kSet[] = {
    "01 ",  "02 01 ",       "02 00 00 00 61 62 ",         "04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10 ",
    kPoint, "02 00 00 00 ", "01 00 00 00 01 00 00 00 63 "};
const std::string kInitial[] = {"00 ",
                                "00 00 ",
                                "FF FF FF FF ",
                                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
                                "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
                                "00 00 00 00 ",
                                "00 00 00 00 "};
constexpr UA_UInt32 kAllOptional = 0x7F;

std::string optionals(UA_UInt32 mask, const std::string (&pieces)[7], bool all) {
    std::string out = le32(mask) + "07 00 00 00 ";
    for (int bit = 0; bit < 7; ++bit)
        if (all || (mask >> bit) & 1u) out += pieces[bit];
    return out + "FF FF FF FF ";
}

TEST(OptionalMembers, OnlyTheSelectedOnesTravel) {
    HeapWatch heap;
    std::vector<UA_UInt32> masks = {0, kAllOptional, 0x80000000u | kAllOptional, 1u << 7, 0x55};
    for (int bit = 0; bit < 7; ++bit) masks.push_back(1u << bit);
    UA_TestOptionals value;
    UA_TestOptionals_init(&value);
    fill_optionals(&value);
    for (UA_UInt32 mask : masks) {
        SCOPED_TRACE("mask " + le32(mask));
        value.encodingMask = mask;
        const std::string expected = trimmed(optionals(mask, kSet, false));
        EXPECT_EQ(encoded(UA_TESTOPTIONALS, &value), expected);
        EXPECT_EQ(UA_TestOptionals_calcSize(&value), static_cast<UA_Int32>(test::bytes(expected).size()));

        // Read back, the mask is kept whole and what it leaves out stays
        // initial: shown by selecting every member of the decoded value.
        void* back = nullptr;
        ASSERT_EQ(decode(UA_TESTOPTIONALS, expected, &back), UA_RETVAL_OK);
        auto* o = static_cast<UA_TestOptionals*>(back);
        EXPECT_EQ(o->encodingMask, mask);
        EXPECT_EQ(encoded(UA_TESTOPTIONALS, o), expected);
        o->encodingMask = kAllOptional;
        std::string members = le32(kAllOptional) + "07 00 00 00 ";
        for (int bit = 0; bit < 7; ++bit) members += (mask >> bit) & 1u ? kSet[bit] : kInitial[bit];
        EXPECT_EQ(encoded(UA_TESTOPTIONALS, o), trimmed(members + "FF FF FF FF "));
        UA_TestOptionals_delete(o);
    }
    UA_TestOptionals_deleteMembers(&value);
    EXPECT_EQ(heap.live(), 0);
}

TEST(OptionalMembers, ACutInAnyPlaceFailsAndLeavesNothing) {
    HeapWatch heap;
    const std::vector<UA_Byte> whole = test::bytes(optionals(kAllOptional, kSet, true));
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        void* back = nullptr;
        EXPECT_EQ(decode(UA_TESTOPTIONALS, test::hex(whole.data(), static_cast<UA_Int32>(cut)), &back),
                  UA_RETVAL_INVALID)
            << cut << " bytes";
        EXPECT_EQ(heap.live(), 1) << cut << " bytes";  // the record alone
        entry(UA_TESTOPTIONALS).delete_(back);
    }
    EXPECT_EQ(heap.live(), 0);
}

// Each arm set; the switch says which travels.
void fill_union(UA_TestUnion* u) {
    u->number = 0x0A0B0C0D;
    UA_String_copycstring("xyz", &u->text);
    set_point(&u->point);
    set_strings(&u->namesSize, &u->names, {"c", "d"});
    u->on = 1;
}

TEST(UnionArms, OneArmOrNoneTravels) {
    HeapWatch heap;
    const struct {
        UA_UInt32 arm;
        std::string bytes;
    } cases[] = {
        {0, "00 00 00 00"},
        {1, "01 00 00 00 0D 0C 0B 0A"},
        {2, "02 00 00 00 03 00 00 00 78 79 7A"},
        {3, "03 00 00 00 " + trimmed(kPoint)},
        {4, "04 00 00 00 02 00 00 00 01 00 00 00 63 01 00 00 00 64"},
        {5, "05 00 00 00 01"},
    };
    UA_TestUnion value;
    UA_TestUnion_init(&value);
    fill_union(&value);
    for (const auto& c : cases) {
        value.switchField = c.arm;
        EXPECT_EQ(encoded(UA_TESTUNION, &value), c.bytes) << "arm " << c.arm;
        void* back = nullptr;
        ASSERT_EQ(decode(UA_TESTUNION, c.bytes, &back), UA_RETVAL_OK) << "arm " << c.arm;
        EXPECT_EQ(static_cast<UA_TestUnion*>(back)->switchField, c.arm);
        void* copy = nullptr;
        entry(UA_TESTUNION).new_(&copy);
        EXPECT_EQ(entry(UA_TESTUNION).copy(back, copy), UA_RETVAL_OK);
        EXPECT_EQ(encoded(UA_TESTUNION, copy), c.bytes) << "arm " << c.arm;
        entry(UA_TESTUNION).delete_(copy);
        entry(UA_TESTUNION).delete_(back);
    }
    UA_TestUnion_deleteMembers(&value);
    EXPECT_EQ(heap.live(), 0);
}

// An arm number beyond the last names nothing: no size, no encoding, and
// its bytes do not decode; neither do an arm cut short.
TEST(UnionArms, AnArmBeyondTheLastIsRefused) {
    HeapWatch heap;
    UA_TestUnion value;
    UA_TestUnion_init(&value);
    fill_union(&value);
    for (UA_UInt32 arm : {6u, 0x80000000u, 0xFFFFFFFFu}) {
        value.switchField = arm;
        EXPECT_EQ(UA_TestUnion_calcSize(&value), UA_RETVAL_INVALID) << arm;
        std::vector<UA_Byte> out(64);
        UA_ByteString dst = test::view(out);
        UA_Int32 pos = 0;
        EXPECT_EQ(UA_TestUnion_encodeBinary(&value, &pos, &dst), UA_RETVAL_INVALID) << arm;
    }
    UA_TestUnion_deleteMembers(&value);
    for (const char* bytes : {"06 00 00 00", "06 00 00 00 01", "FF FF FF FF 01 00 00 00",
                              "02 00 00 00 03 00 00 00 78 79", "04 00 00 00 02 00 00 00 01 00 00 00 63", "05 00 00"}) {
        void* back = nullptr;
        EXPECT_EQ(decode(UA_TESTUNION, bytes, &back), UA_RETVAL_INVALID) << bytes;
        EXPECT_EQ(heap.live(), 1) << bytes;
        entry(UA_TESTUNION).delete_(back);
    }
    EXPECT_EQ(heap.live(), 0);
}

// Both kinds inside a record and in an array of it: the array of two arms
// of none fills the input but for the last byte, which arrays' count check
// must allow; an arm beyond the last in the second element fails all.
TEST(Selectors, NestedAndInArrays) {
    HeapWatch heap;
    const std::string holder = "11 " + std::string("02 00 00 00 01 00 00 00 61 ") + le32(1u << 2) +
                               "07 00 00 00 02 00 00 00 61 62 FF FF FF FF " + "02 00 00 00 00 00 00 00 00 00 00 00 22";
    void* back = nullptr;
    ASSERT_EQ(decode(UA_TESTHOLDER, holder, &back), UA_RETVAL_OK);
    const auto* h = static_cast<const UA_TestHolder*>(back);
    EXPECT_EQ(h->before, 0x11);
    EXPECT_EQ(h->choice.switchField, 2u);
    EXPECT_EQ(h->choice.text.length, 1);
    EXPECT_EQ(h->options.name.length, 2);
    ASSERT_EQ(h->choicesSize, 2);
    EXPECT_EQ(h->choices[1]->switchField, 0u);
    EXPECT_EQ(h->after, 0x22);
    EXPECT_EQ(encoded(UA_TESTHOLDER, back), holder);
    entry(UA_TESTHOLDER).delete_(back);

    const std::string bad =
        "11 00 00 00 00 " + le32(0) + "07 00 00 00 FF FF FF FF " + "02 00 00 00 01 00 00 00 05 00 00 00 09 00 00 00 22";
    EXPECT_EQ(decode(UA_TESTHOLDER, bad, &back), UA_RETVAL_INVALID);
    EXPECT_EQ(heap.live(), 1);
    entry(UA_TESTHOLDER).delete_(back);
    EXPECT_EQ(heap.live(), 0);
}

}  // namespace
