// A caller's allocator (UA_setAllocator): every block of every type is made
// and released through the allocator in force in the thread, each released
// exactly once under the allocator that made it; and the example arena
// (examples/arena) holds messages, releases nothing twice and refuses when
// full. Refused allocations on every failure path are alloc_failure_test's,
// through the test heap, which is such an allocator; a thread with an
// allocator of its own beside one with the default is threads_test's, run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fill.h"
#include "test_support.h"
#include "ua_allocator.h"
#include "ua_arena.h"
#include "ua_namespace_0.h"

namespace {

// An allocator over malloc that knows its live blocks: a release of a block
// it did not make, or made and released already, is counted as foreign.
struct Ledger {
    std::set<void*> live;
    long made = 0;
    long foreign = 0;
    bool misaligned = false;
};

void* ledger_alloc(void* ctx, std::size_t size) {
    auto* ledger = static_cast<Ledger*>(ctx);
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    ledger->live.insert(block);
    ++ledger->made;
    if (reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t) != 0) ledger->misaligned = true;
    return block;
}
void ledger_free(void* ctx, void* block) {
    auto* ledger = static_cast<Ledger*>(ctx);
    if (block == nullptr || ledger->live.erase(block) == 0) {
        ++ledger->foreign;
        return;  // not ours: leave it alone
    }
    std::free(block);
}

// Puts an allocator in force in this thread while it lives.
class InForce {
  public:
    explicit InForce(const UA_Allocator& allocator) { EXPECT_EQ(UA_setAllocator(&allocator), UA_RETVAL_OK); }
    ~InForce() { UA_setAllocator(nullptr); }
    InForce(const InForce&) = delete;
    InForce& operator=(const InForce&) = delete;
};

// A filled value of each type and its encoding, made with malloc.
struct Sample {
    UA_Int32 type;
    void* value;
    std::vector<UA_Byte> bytes;
};
std::vector<Sample> samples(const std::vector<UA_Int32>& types) {
    std::vector<Sample> out;
    for (UA_Int32 type : types) {
        Sample s{type, nullptr, {}};
        EXPECT_EQ(UA_[type].new_(&s.value), UA_RETVAL_OK);
        test::fill(type, s.value, 1);
        s.bytes = test::encode(s.value, type);
        out.push_back(std::move(s));
    }
    return out;
}
void release(std::vector<Sample>& all) {
    for (Sample& s : all) UA_[s.type].delete_(s.value);
}

// new, decode, copy, encode and delete of one value in the calling thread;
// returns what went wrong, as text.
std::string round_trip(const Sample& s) {
    std::string problems;
    const std::string name = test::name_of(s.type);
    std::vector<UA_Byte> input = s.bytes;
    UA_ByteString src = test::view(input);
    void* decoded = nullptr;
    void* copy = nullptr;
    UA_Int32 pos = 0;
    if (UA_[s.type].new_(&decoded) != UA_RETVAL_OK || UA_decodeBinary(&src, &pos, s.type, decoded) != UA_RETVAL_OK) {
        problems += name + ": decode failed; ";
    }
    if (UA_[s.type].new_(&copy) != UA_RETVAL_OK || UA_[s.type].copy(decoded, copy) != UA_RETVAL_OK) {
        problems += name + ": copy failed; ";
    }
    UA_Int32 rc = UA_RETVAL_OK;
    if (test::encode(copy, s.type, &rc) != s.bytes || rc != UA_RETVAL_OK) problems += name + ": encodes differently; ";
    UA_[s.type].delete_(copy);
    UA_[s.type].delete_(decoded);
    return problems;
}

std::vector<UA_Int32> every_type() {
    std::vector<UA_Int32> types;
    for (UA_Int32 type = 0; type < UA_INVALIDTYPE; ++type) types.push_back(type);
    return types;
}

TEST(Allocator, EveryBlockOfEveryTypeComesFromItAndGoesBackOnce) {
    std::vector<Sample> all = samples(every_type());
    for (const Sample& s : all) {
        Ledger ledger;
        {
            const InForce scope({ledger_alloc, ledger_free, &ledger});
            EXPECT_EQ(round_trip(s), "");
        }
        // Each new at least: every type's record comes from the allocator.
        EXPECT_GE(ledger.made, 2) << test::name_of(s.type);
        EXPECT_TRUE(ledger.live.empty()) << test::name_of(s.type) << ": " << ledger.live.size()
                                         << " blocks not released";
        EXPECT_EQ(ledger.foreign, 0) << test::name_of(s.type);
        EXPECT_FALSE(ledger.misaligned);
    }
    release(all);
}

// The helpers that allocate outside the eight operations: UA_alloc and
// UA_free, arrays, strings made from text, variants set by copy.
TEST(Allocator, HelpersAllocateAndReleaseThroughIt) {
    Ledger ledger;
    {
        const InForce scope({ledger_alloc, ledger_free, &ledger});
        void* block = nullptr;
        ASSERT_EQ(UA_alloc(&block, 16), UA_RETVAL_OK);
        EXPECT_EQ(ledger.live.count(block), 1u);
        void* empty = nullptr;
        ASSERT_EQ(UA_alloc(&empty, 0), UA_RETVAL_OK);  // asked for one byte, not none
        EXPECT_EQ(ledger.live.count(empty), 1u);
        UA_free(empty);
        UA_free(block);

        void** array = nullptr;
        ASSERT_EQ(UA_Array_new(&array, 3, UA_STRING), UA_RETVAL_OK);
        ASSERT_EQ(UA_String_copycstring("text", static_cast<UA_String*>(array[1])), UA_RETVAL_OK);
        void** again = nullptr;
        ASSERT_EQ(UA_Array_copy(array, 3, UA_STRING, &again), UA_RETVAL_OK);
        // The two blocks above, then two arrays of three strings (a pointer
        // block and three records each) of which one holds text.
        EXPECT_EQ(ledger.made, 2 + 2 * (1 + 3 + 1));
        UA_Array_delete(&array, 3, UA_STRING);
        UA_Array_delete(&again, 3, UA_STRING);

        UA_Variant v;
        UA_Variant_init(&v);
        const UA_Double number = 2.5;
        ASSERT_EQ(UA_Variant_copySetValue(&v, UA_DOUBLE, &number), UA_RETVAL_OK);
        UA_Variant_deleteMembers(&v);
    }
    EXPECT_TRUE(ledger.live.empty());
    EXPECT_EQ(ledger.foreign, 0);
}

// A refused allocation reaches the caller as UA_RETVAL_NOMEM, with nothing
// kept; an incomplete allocator is refused and leaves the one in force; null
// puts malloc back.
TEST(Allocator, RefusalIncompleteAllocatorAndReset) {
    const UA_Allocator refusing = {[](void*, std::size_t) -> void* { return nullptr; },
                                   [](void*, void*) { ADD_FAILURE() << "nothing was made to release"; }, nullptr};
    Ledger ledger;
    const UA_Allocator counting = {ledger_alloc, ledger_free, &ledger};
    {
        const InForce scope(refusing);
        UA_ReadResponse* r = nullptr;
        EXPECT_EQ(UA_ReadResponse_new(&r), UA_RETVAL_NOMEM);
        UA_String s;
        EXPECT_EQ(UA_String_copycstring("x", &s), UA_RETVAL_NOMEM);
        EXPECT_EQ(s.data, nullptr);
    }
    {
        const InForce scope(counting);
        const UA_Allocator no_free = {ledger_alloc, nullptr, &ledger};
        const UA_Allocator no_alloc = {nullptr, ledger_free, &ledger};
        EXPECT_EQ(UA_setAllocator(&no_free), UA_RETVAL_INVALID);
        EXPECT_EQ(UA_setAllocator(&no_alloc), UA_RETVAL_INVALID);
        UA_String* s = nullptr;
        ASSERT_EQ(UA_String_new(&s), UA_RETVAL_OK);  // still the counting allocator
        EXPECT_EQ(ledger.live.count(s), 1u);
        UA_String_delete(s);
        EXPECT_EQ(UA_setAllocator(nullptr), UA_RETVAL_OK);
        ASSERT_EQ(UA_String_new(&s), UA_RETVAL_OK);  // malloc again
        EXPECT_EQ(ledger.made, 1);
        UA_String_delete(s);
    }
    EXPECT_EQ(ledger.foreign, 0);
}

// ---- The example arena ----------------------------------------------------

// Room for at least `bytes` bytes, aligned for any object.
std::unique_ptr<std::max_align_t[]> aligned_bytes(std::size_t bytes) {
    return std::unique_ptr<std::max_align_t[]>(
        new std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
}

// The arena behind a ledger of what the library gives back: every release
// must be of a block the arena handed out since its last reset, and only
// once; blocks must be aligned for any member.
struct WatchedArena {
    Arena arena;
    std::set<const void*> handed_out;
    std::set<const void*> given_back;
    long twice = 0;
    long foreign = 0;
    bool misaligned = false;

    explicit WatchedArena(std::size_t capacity) : buffer(aligned_bytes(capacity)) {
        arena_init(&arena, buffer.get(), capacity);
        inner = arena_allocator(&arena);
    }
    UA_Allocator allocator() {
        return {[](void* ctx, std::size_t size) -> void* {
                    auto* w = static_cast<WatchedArena*>(ctx);
                    void* block = w->inner.alloc(w->inner.ctx, size);
                    if (block == nullptr) return nullptr;
                    if (reinterpret_cast<std::uintptr_t>(block) % 8 != 0) w->misaligned = true;
                    w->handed_out.insert(block);
                    return block;
                },
                [](void* ctx, void* block) {
                    auto* w = static_cast<WatchedArena*>(ctx);
                    if (w->handed_out.count(block) == 0) ++w->foreign;
                    if (!w->given_back.insert(block).second) ++w->twice;
                    w->inner.free(w->inner.ctx, block);
                },
                this};
    }
    void reset() {
        arena_reset(&arena);
        handed_out.clear();
        given_back.clear();
    }

    std::unique_ptr<std::max_align_t[]> buffer;
    UA_Allocator inner;
};

// A decode that the caller's allocator starts while another decode runs
// keeps limits of its own: neither the nesting depth nor the input that the
// outer decode has reserved for its later elements counts against it. The
// outer decode is a variant nested as deep as the decoder accepts whose
// innermost holds 100 strings; when the first string's bytes are allocated,
// at the deepest level and with 99 strings' input reserved, the allocator
// decodes a variant inside a variant and an array of one string, each from
// an input just large enough.
struct NestedDecodes {
    bool ran = false;
    UA_Int32 variant_rc = -1;
    UA_Int32 strings_rc = -1;
};

UA_Int32 decode_and_release(const std::vector<UA_Byte>& bytes) {
    UA_ByteString src{static_cast<UA_Int32>(bytes.size()), const_cast<UA_Byte*>(bytes.data())};
    UA_Variant v;
    UA_Int32 pos = 0;
    const UA_Int32 rc = UA_Variant_decodeBinary(&src, &pos, &v);
    UA_Variant_deleteMembers(&v);
    return rc == UA_RETVAL_OK && pos != src.length ? UA_RETVAL_ERROR : rc;
}

void* decoding_alloc(void* ctx, std::size_t size) {
    auto* inner = static_cast<NestedDecodes*>(ctx);
    if (size == 1 && !inner->ran) {
        inner->ran = true;
        UA_setAllocator(nullptr);  // the inner decodes take malloc
        inner->variant_rc = decode_and_release({UA_VARIANT + 1, UA_INT32 + 1, 7, 0, 0, 0});
        inner->strings_rc =
            decode_and_release({(UA_STRING + 1) | UA_VARIANT_ENCODINGMASKTYPE_ARRAY, 1, 0, 0, 0, 0, 0, 0, 0});
        const UA_Allocator again = {decoding_alloc, [](void*, void* block) { std::free(block); }, ctx};
        UA_setAllocator(&again);
    }
    return std::malloc(size);
}

TEST(Allocator, ADecodeItStartsInsideAnotherHasLimitsOfItsOwn) {
    std::vector<UA_Byte> outer(UA_MAX_NESTING_DEPTH - 1, UA_VARIANT + 1);
    const std::vector<UA_Byte> strings = {(UA_STRING + 1) | UA_VARIANT_ENCODINGMASKTYPE_ARRAY, 100, 0, 0, 0};
    outer.insert(outer.end(), strings.begin(), strings.end());
    for (int i = 0; i < 100; ++i) outer.insert(outer.end(), {1, 0, 0, 0, 'a'});

    NestedDecodes inner;
    const UA_Allocator decoding = {decoding_alloc, [](void*, void* block) { std::free(block); }, &inner};
    ASSERT_EQ(UA_setAllocator(&decoding), UA_RETVAL_OK);
    const UA_Int32 rc = decode_and_release(outer);
    UA_setAllocator(nullptr);
    EXPECT_EQ(rc, UA_RETVAL_OK);
    ASSERT_TRUE(inner.ran);
    EXPECT_EQ(inner.variant_rc, UA_RETVAL_OK);
    EXPECT_EQ(inner.strings_rc, UA_RETVAL_OK);
}

TEST(Arena, HoldsMessagesReleasesNothingTwiceAndStartsOverAfterReset) {
    std::vector<Sample> all = samples({UA_READRESPONSE, UA_BROWSERESPONSE, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST,
                                       UA_CREATESESSIONRESPONSE, UA_VARIANT, UA_DATAVALUE, UA_DIAGNOSTICINFO});
    WatchedArena watched(1u << 20);
    const InForce scope(watched.allocator());
    for (const Sample& s : all) {
        // Released one by one (as a caller who does not know about the
        // arena does), then dropped by the reset.
        EXPECT_EQ(round_trip(s), "");
        EXPECT_GT(watched.arena.used, 0u);
        EXPECT_EQ(watched.given_back.size(), watched.handed_out.size()) << test::name_of(s.type);
        watched.reset();
        // Decoded and dropped without a release: the arena's way. The same
        // decode after the reset takes the same room again.
        std::vector<UA_Byte> input = s.bytes;
        UA_ByteString src = test::view(input);
        std::vector<std::size_t> used;
        for (int pass = 0; pass < 2; ++pass) {
            const auto record = aligned_bytes(UA_[s.type].memSize);
            UA_Int32 pos = 0;
            EXPECT_EQ(UA_decodeBinary(&src, &pos, s.type, record.get()), UA_RETVAL_OK) << test::name_of(s.type);
            EXPECT_EQ(test::encode(record.get(), s.type), s.bytes) << test::name_of(s.type);
            used.push_back(watched.arena.used);
            watched.reset();
        }
        EXPECT_EQ(used[0], used[1]);
    }
    EXPECT_EQ(watched.twice, 0);
    EXPECT_EQ(watched.foreign, 0);
    EXPECT_FALSE(watched.misaligned);
    UA_setAllocator(nullptr);
    release(all);
}

// A full arena refuses: a decode fails with NOMEM at every size short of the
// message's and gives back every block it was handed, once.
TEST(Arena, TooSmallFailsCleanly) {
    std::vector<Sample> all = samples({UA_READRESPONSE, UA_BROWSERESPONSE});
    for (const Sample& s : all) {
        std::size_t needed = 0;
        {
            WatchedArena probe(1u << 20);
            const InForce scope(probe.allocator());
            std::vector<UA_Byte> input = s.bytes;
            UA_ByteString src = test::view(input);
            void* record = nullptr;
            ASSERT_EQ(UA_[s.type].new_(&record), UA_RETVAL_OK);
            UA_Int32 pos = 0;
            ASSERT_EQ(UA_decodeBinary(&src, &pos, s.type, record), UA_RETVAL_OK);
            needed = probe.arena.used;
        }
        for (std::size_t capacity = 16; capacity < needed; capacity += 16) {
            WatchedArena watched(capacity);
            const InForce scope(watched.allocator());
            std::vector<UA_Byte> input = s.bytes;
            UA_ByteString src = test::view(input);
            void* record = nullptr;
            if (UA_[s.type].new_(&record) != UA_RETVAL_OK) continue;  // not even the record fits
            UA_Int32 pos = 0;
            const UA_Int32 rc = UA_decodeBinary(&src, &pos, s.type, record);
            EXPECT_EQ(rc & UA_RETVAL_NOMEM, UA_RETVAL_NOMEM) << test::name_of(s.type) << " in " << capacity << " bytes";
            EXPECT_LE(watched.arena.used, capacity);
            // Everything the decode was handed went back, once, and the
            // record stayed.
            EXPECT_EQ(watched.given_back.size(), watched.handed_out.size() - 1) << test::name_of(s.type);
            EXPECT_EQ(watched.given_back.count(record), 0u);
            EXPECT_EQ(watched.twice, 0);
            EXPECT_EQ(watched.foreign, 0);
        }
    }
    release(all);
}

// Over a buffer that does not start on the alignment, the blocks start on it
// and stay inside the buffer; a buffer too short for any block refuses.
TEST(Arena, UnalignedBufferGivesAlignedBlocksInsideIt) {
    alignas(8) unsigned char buffer[64];
    for (std::size_t offset = 1; offset < 8; ++offset) {
        Arena arena;
        arena_init(&arena, buffer + offset, sizeof buffer - offset);
        const UA_Allocator a = arena_allocator(&arena);
        for (std::size_t size : {1u, 3u, 8u, 13u}) {
            auto* block = static_cast<unsigned char*>(a.alloc(a.ctx, size));
            ASSERT_NE(block, nullptr) << offset << ", " << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u) << offset << ", " << size;
            EXPECT_GE(block, buffer + offset);
            EXPECT_LE(block + size, buffer + sizeof buffer);
        }
        EXPECT_EQ(a.alloc(a.ctx, 64), nullptr);
        arena_init(&arena, buffer + offset, 8 - offset);
        EXPECT_EQ(a.alloc(a.ctx, 1), nullptr) << offset;
    }
}

}  // namespace

// The pool: blocks of each size class come back from the class's list, as
// aligned as malloc's, larger ones straight from malloc; what it keeps is
// bounded; and messages round-trip through it with nothing left over.
TEST(Pool, KeepsReleasedBlocksByClassWithinItsBound) {
    UA_PoolAllocator pool;
    UA_PoolAllocator_init(&pool, 1u << 20);
    const UA_Allocator a = UA_PoolAllocator_allocator(&pool);
    struct Case {
        std::size_t size;
        bool kept;  // handed out again after its release
    } cases[] = {
        {1, true},     {16, true}, {17, true}, {UA_POOL_LARGEST_BLOCK, true}, {UA_POOL_LARGEST_BLOCK + 1, false},
        {65536, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        void* block = a.alloc(a.ctx, k.size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << "as aligned as malloc's";
        std::memset(block, 0xA5, k.size);
        const std::size_t kept = pool.keptBytes;
        a.free(a.ctx, block);
        EXPECT_EQ(pool.keptBytes > kept, k.kept);
        void* again = a.alloc(a.ctx, k.size);
        if (k.kept) {
            EXPECT_EQ(again, block);
        }
        EXPECT_EQ(pool.keptBytes, kept);
        a.free(a.ctx, again);
    }
    UA_PoolAllocator_clear(&pool);
    EXPECT_EQ(pool.keptBytes, 0u);

    // Past its bound a released block goes back to free.
    UA_PoolAllocator_init(&pool, 100);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(a.alloc(a.ctx, 32));
    for (void* b : blocks) a.free(a.ctx, b);
    EXPECT_LE(pool.keptBytes, 100u);
    EXPECT_GT(pool.keptBytes, 0u);
    UA_PoolAllocator_clear(&pool);
}

TEST(Pool, MessagesRoundTripThroughIt) {
    std::vector<Sample> all = samples({UA_READRESPONSE, UA_BROWSERESPONSE, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST,
                                       UA_CREATESESSIONRESPONSE, UA_VARIANT, UA_DATAVALUE, UA_DIAGNOSTICINFO});
    UA_PoolAllocator pool;
    UA_PoolAllocator_init(&pool, 1u << 20);
    {
        const InForce scope(UA_PoolAllocator_allocator(&pool));
        for (int pass = 0; pass < 2; ++pass)
            for (const Sample& s : all) EXPECT_EQ(round_trip(s), "") << test::name_of(s.type);
        EXPECT_GT(pool.keptBytes, 0u);
    }
    UA_setAllocator(nullptr);
    UA_PoolAllocator_clear(&pool);
    release(all);
}
