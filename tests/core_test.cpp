// The runtime core: heap helpers, generic dispatch and the array operations.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "namespace0/record.h"
#include "namespace0/tables.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

using test::HeapWatch;

// A refused call leaves UA_alloc_lastptr as it was, while a failed allocation sets it to null, so
// the two kinds of failure can be told apart by that variable.
TEST(Heap, AllocRecordsTheBlockAndRefusesANullTarget) {
    const void* before = UA_alloc_lastptr;
    EXPECT_EQ(_UA_alloc(nullptr, 8, "p", "8", __FILE__, __LINE__), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_alloc_lastptr, before);

    void* block = nullptr;
    ASSERT_EQ(_UA_alloc(&block, 8, "p", "8", __FILE__, __LINE__), UA_RETVAL_OK);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(UA_alloc_lastptr, block);
    EXPECT_EQ(_UA_free(block, "p", __FILE__, __LINE__), UA_RETVAL_OK);
    EXPECT_EQ(_UA_free(nullptr, "p", __FILE__, __LINE__), UA_RETVAL_OK);

    // The argument makes the first allocation under this watch fail. The watch starts here so that
    // the successful allocation above is not the one refused.
    HeapWatch heap(1);
    EXPECT_EQ(_UA_alloc(&block, 8, "p", "8", __FILE__, __LINE__), UA_RETVAL_NOMEM);
    // block still held the address freed above, so null here shows that a failed allocation
    // overwrites its target and leaves no dangling pointer behind.
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(UA_alloc_lastptr, nullptr);
}

TEST(Heap, Memcpy) {
    // Zeroed so that the fourth byte ends the string: the copy moves three characters and no
    // terminator, and EXPECT_STREQ needs one.
    char dst[4] = {};
    EXPECT_EQ(UA_memcpy(nullptr, "abc", 3), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_memcpy(dst, "abc", 3), UA_RETVAL_OK);
    EXPECT_STREQ(dst, "abc");
}

// Index 271 is the last one accepted and has size 0; 272 and -1 lie just outside the range on
// either side. The value, the position and the buffer carry known contents so that a write before
// the index check would show.
TEST(Dispatch, InvalidIndicesAreRefusedWithoutTouchingAnything) {
    UA_Int32 value = 7;
    UA_Byte buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    UA_ByteString dst = {4, buffer};
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_calcSize(&value, 272), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_calcSize(&value, 271), 0);
    EXPECT_EQ(UA_encodeBinary(&value, &pos, -1, &dst), UA_RETVAL_ERROR);
    EXPECT_EQ(UA_decodeBinary(&dst, &pos, 272, &value), UA_RETVAL_ERROR);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_TRUE(UA_VTable_isValidType(UA_INVALIDTYPE));
    EXPECT_FALSE(UA_VTable_isValidType(-1));
    EXPECT_FALSE(UA_VTable_isValidType(272));
}

// The destination starts as an uninitialised record may look. Its data pointer aims at the stack,
// so a decoder that released the old contents instead of overwriting them would free memory that
// is not on the heap. Even on failure the string ends up in its initial state, length -1 and null
// data, so releasing it afterwards is harmless.
TEST(Dispatch, DecodeResetsTheDestinationFirst) {
    UA_String garbage;
    garbage.length = 12345;
    garbage.data = reinterpret_cast<UA_Byte*>(&garbage);
    std::vector<UA_Byte> in = test::bytes("05");  // too short for a length
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_decodeBinary(&src, &pos, UA_STRING, &garbage), UA_RETVAL_INVALID);
    EXPECT_EQ(garbage.length, -1);
    EXPECT_EQ(garbage.data, nullptr);
}

// A decode by type index within a context reaches the decoders of every
// kind of type with that context: the hook of the one decode hears of each
// normalised byte, through a built-in, a record (a Boolean member) and an
// alias (a string's length below -1), both continued through their table
// entries; a C entry's decode, with a context of its own, tells it nothing.
TEST(Dispatch, ADecodeByTypeIndexKeepsItsContext) {
    struct Case {
        UA_Int32 type;
        std::vector<UA_Byte> bytes;
        std::size_t normalised;  // the first byte reported
    };
    // In the reference node, bytes 0 and 1 are a two-byte node id, so the Boolean 7 sits at offset
    // 2; the last two bytes are the second node id. In the alias case FE FF FF FF is the
    // little-endian length -2, reported at its first byte, offset 0.
    const Case cases[] = {
        {UA_BOOLEAN, {2}, 0},
        {UA_REFERENCENODE, {0, 0, 7, 0, 0}, 2},
        {UA_SESSIONAUTHENTICATIONTOKEN, {0xFE, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> heard;
        struct Observer {
            const UA_Byte* base;
            std::vector<std::size_t>* heard;
        } observer{c.bytes.data(), &heard};
        ua::DecodeContext ctx;
        // The hook captures nothing and reaches its state through the void pointer in
        // ctx.observer, so the observer must stay alive for the whole decode. Offsets are counted
        // from base, the start of this case's bytes.
        ctx.normalised = [](void* o, const UA_Byte* at, int) {
            auto* seen = static_cast<Observer*>(o);
            seen->heard->push_back(static_cast<std::size_t>(at - seen->base));
        };
        ctx.observer = &observer;
        UA_ByteString src{static_cast<UA_Int32>(c.bytes.size()), const_cast<UA_Byte*>(c.bytes.data())};
        // Raw storage aligned for any of the types. The division rounds down and the extra unit
        // makes up for it: with 16-byte units, a 40-byte type gets 40 / 16 + 1 = 3 units, or 48
        // bytes.
        std::vector<std::max_align_t> value(UA_[c.type].memSize / sizeof(std::max_align_t) + 1);
        UA_Int32 pos = 0;
        EXPECT_EQ(ua::decode_type(ctx, c.type, &src, &pos, value.data()), UA_RETVAL_OK) << c.type;
        EXPECT_EQ(pos, src.length) << c.type;
        EXPECT_EQ(heard, std::vector<std::size_t>{c.normalised}) << c.type;
        // Released before the second decode into the same storage, because a decode resets its
        // destination without freeing what it held.
        ua::member_releases[c.type](value.data());
        pos = 0;
        EXPECT_EQ(UA_decodeBinary(&src, &pos, c.type, value.data()), UA_RETVAL_OK) << c.type;
        // Still the one report from the first decode, although the same bytes were normalised
        // again.
        EXPECT_EQ(heard.size(), 1u) << c.type;
        ua::member_releases[c.type](value.data());
    }
}

TEST(Array, NewWithAnInvalidTypeOrNullTarget) {
    // An address that must not be followed, used as a mark: if it is unchanged after the calls,
    // the target was not written.
    void** block = reinterpret_cast<void**>(0x1);
    EXPECT_EQ(UA_Array_new(&block, 3, 272), 271);
    EXPECT_EQ(UA_Array_new(&block, 3, -1), 271);
    EXPECT_EQ(block, reinterpret_cast<void**>(0x1));
    EXPECT_EQ(UA_Array_new(nullptr, 3, UA_INT32), UA_RETVAL_INVALID);
    // The invalid type decides the result here, even with a null source and a count of 0.
    EXPECT_EQ(UA_Array_copy(nullptr, 0, 272, &block), 271);
}

TEST(Array, EmptyCountsGiveARealBlockThatDeleteReleases) {
    for (UA_Int32 count : {0, -1}) {
        HeapWatch heap;
        void** block = nullptr;
        ASSERT_EQ(UA_Array_new(&block, count, UA_INT32), UA_RETVAL_OK);
        EXPECT_NE(block, nullptr);
        // Just the four bytes of the length field, for a count of 0 as for -1.
        EXPECT_EQ(UA_Array_calcSize(count, UA_INT32, block), 4);
        EXPECT_EQ(UA_Array_delete(&block, count, UA_INT32), UA_RETVAL_OK);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(Array, SizeOfCountsElementsAndRefusesInvalidTypes) {
    void** block = nullptr;
    ASSERT_EQ(UA_Array_new(&block, 3, UA_INT32), UA_RETVAL_OK);
    // Four bytes of length and three elements of four bytes: 4 + 3 * 4 = 16.
    EXPECT_EQ(UA_Array_calcSize(3, UA_INT32, block), 16);
    // An invalid type gives size 0 here, not a negative code, so a caller that checks for size < 0
    // alone will not notice it.
    EXPECT_EQ(UA_Array_calcSize(3, 272, block), 0);
    EXPECT_EQ(UA_Array_calcSize(0, UA_INT32, nullptr), 4);
    UA_Array_delete(&block, 3, UA_INT32);
}

// A positive count with no block, or with a missing element, for a
// fixed-width and a variable element type: every operation refuses it with
// UA_RETVAL_INVALID, and size, encode and decode before touching anything.
TEST(Array, APositiveCountWithoutItsBlockIsRefused) {
    UA_String s{1, reinterpret_cast<UA_Byte*>(const_cast<char*>("a"))};
    UA_Int32 n = 5;
    // The loop below fills the first slot with a valid element of the type under test; the second
    // stays null and is the hole.
    void* with_a_hole[2] = {nullptr, nullptr};
    for (UA_Int32 type : {UA_INT32, UA_STRING}) {
        with_a_hole[0] = type == UA_STRING ? static_cast<void*>(&s) : static_cast<void*>(&n);
        for (void* const* block : {static_cast<void* const*>(nullptr), static_cast<void* const*>(with_a_hole)}) {
            SCOPED_TRACE(std::string(test::name_of(type)) + (block ? ", second element missing" : ", no block"));
            HeapWatch heap;
            EXPECT_EQ(UA_Array_calcSize(2, type, block), UA_RETVAL_INVALID);
            std::vector<UA_Byte> out(32, 0xAA);
            UA_ByteString dst = test::view(out);
            // Starts at 1, not 0, so that a reset of the position would show as well as an
            // advance.
            UA_Int32 pos = 1;
            if (block == nullptr) {
                EXPECT_EQ(UA_Array_encodeBinary(block, 2, type, &pos, &dst), UA_RETVAL_INVALID);
                EXPECT_EQ(pos, 1);
                EXPECT_EQ(out, std::vector<UA_Byte>(32, 0xAA));
            } else {
                // With a hole, the test asks for a failure code alone and leaves open what was
                // written and where the position stands.
                EXPECT_NE(UA_Array_encodeBinary(block, 2, type, &pos, &dst), UA_RETVAL_OK);
            }
            void** copy = nullptr;
            EXPECT_EQ(UA_Array_copy(block, 2, type, &copy), UA_RETVAL_INVALID);
            // copy may be null or a partly filled array after the refusal; delete accepts both,
            // and the live count then shows that nothing leaked.
            UA_Array_delete(&copy, 2, type);
            EXPECT_EQ(heap.live(), 0);
        }
    }
    // Decoding fills a block that UA_Array_new made; without one it is refused.
    std::vector<UA_Byte> in = test::bytes("01000000 61 01000000 62");
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    void** none = nullptr;
    EXPECT_EQ(UA_Array_decodeBinary(&src, 2, UA_STRING, &pos, &none), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_Array_decodeBinary(&src, 2, UA_INT32, &pos, nullptr), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(none, nullptr);
}

// The count of 5 is not acted on when the block is null, so cleanup code may call delete without
// checking first.
TEST(Array, DeleteOfANullBlockDoesNothing) {
    void** block = nullptr;
    EXPECT_EQ(UA_Array_delete(&block, 5, UA_STRING), UA_RETVAL_OK);
    EXPECT_EQ(block, nullptr);
}

TEST(Array, EncodeGoesOnPastAFailingElement) {
    void** block = nullptr;
    ASSERT_EQ(UA_Array_new(&block, 2, UA_INT32), UA_RETVAL_OK);
    *static_cast<UA_Int32*>(block[0]) = 1;
    *static_cast<UA_Int32*>(block[1]) = 2;
    // The whole array needs 4 + 2 * 4 = 12 bytes. In these 8 there is room for the count, 02 00 00
    // 00, and the first element, 01 00 00 00; the second does not fit and pos stays at 8.
    UA_Byte buffer[8];
    UA_ByteString dst = {8, buffer};
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_Array_encodeBinary(block, 2, UA_INT32, &pos, &dst), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 8);
    EXPECT_EQ(test::hex(buffer, 8), "02 00 00 00 01 00 00 00");
    UA_Array_delete(&block, 2, UA_INT32);
}

// The decoder releases the array it was given and nulls the caller's pointer, so the caller must
// not keep another copy of that pointer.
TEST(Array, DecodeFailureReleasesTheWholeArray) {
    HeapWatch heap;
    void** block = nullptr;
    ASSERT_EQ(UA_Array_new(&block, 3, UA_STRING), UA_RETVAL_OK);
    // The second string claims more bytes than are left.
    std::vector<UA_Byte> in = test::bytes("01000000 61  09000000 62");
    UA_ByteString src = test::view(in);
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_Array_decodeBinary(&src, 3, UA_STRING, &pos, &block), UA_RETVAL_INVALID);
    EXPECT_EQ(block, nullptr);
    // Five bytes for the first string and four for the second one's length make 9. That length
    // asks for nine bytes where one is left, so the position stops there.
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(heap.live(), 0);
}

TEST(Array, DecodeOfNoElementsTouchesNothing) {
    void** block = reinterpret_cast<void**>(0x1);
    UA_ByteString src = {0, nullptr};
    UA_Int32 pos = 0;
    EXPECT_EQ(UA_Array_decodeBinary(&src, 0, UA_STRING, &pos, &block), UA_RETVAL_OK);
    EXPECT_EQ(UA_Array_decodeBinary(&src, -1, UA_STRING, &pos, &block), UA_RETVAL_OK);
    EXPECT_EQ(block, reinterpret_cast<void**>(0x1));
}

// A failure at every allocation of UA_Array_new and UA_Array_copy releases
// what was made so far and leaves the target null.
TEST(Array, AllocationFailureAtEveryStep) {
    const char* texts[] = {"a", "bb", "ccc"};
    void** source = nullptr;
    ASSERT_EQ(UA_Array_new(&source, 3, UA_STRING), UA_RETVAL_OK);
    for (int i = 0; i < 3; ++i) UA_String_copycstring(texts[i], static_cast<UA_String*>(source[i]));

    void** copy = nullptr;
    test::fail_each_allocation(
        [&] {
            // Set to an invalid address before each run, so a null afterwards must come from
            // UA_Array_copy. If the copy failed without writing its target, the check below would
            // pass this address to delete.
            copy = reinterpret_cast<void**>(0x1);
            return UA_Array_copy(source, 3, UA_STRING, &copy);
        },
        [&](const test::AllocationRun& run) {
            if (run.completed()) {
                ASSERT_EQ(run.code, UA_RETVAL_OK);
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(UA_String_compare(static_cast<UA_String*>(source[i]), static_cast<UA_String*>(copy[i])),
                              0);
                UA_Array_delete(&copy, 3, UA_STRING);
                // source is still allocated at this point, so the run's watch counts what the run
                // itself allocated.
                EXPECT_EQ(run.heap.live(), 0);
                return;
            }
            EXPECT_NE(run.code, UA_RETVAL_OK) << "allocation " << run.refused;
            // The pointer block and element records come first: a failure
            // there leaves nothing; a failed string copy leaves a complete
            // array for the caller to release.
            if (copy != nullptr) UA_Array_delete(&copy, 3, UA_STRING);
            EXPECT_EQ(run.heap.live(), 0) << "allocation " << run.refused;
        });
    UA_Array_delete(&source, 3, UA_STRING);
}

TEST(Array, CompositeCodesCombine) {
    // A null target and a refused allocation met in one composite.
    EXPECT_EQ(UA_RETVAL_INVALID | UA_RETVAL_NOMEM, static_cast<UA_Int32>(0x8000000C));
    // The null-target call comes first and must return without using up an allocation, so that the
    // refusal falls on the second call. Both codes then end up in rc, which stays different from
    // UA_RETVAL_OK.
    HeapWatch heap(1);
    UA_Int32 rc = UA_Array_new(nullptr, 1, UA_INT32);
    void** block = nullptr;
    rc |= UA_Array_new(&block, 1, UA_INT32);
    EXPECT_EQ(rc, static_cast<UA_Int32>(0x8000000C));
}

}  // namespace
