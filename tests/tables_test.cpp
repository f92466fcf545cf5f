// The descriptor tables, the invalid type and the namespace-zero lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

// Walks the descriptor tables UA_ and UA_noDelete_ by index and checks the rules other code relies
// on: the namespace-zero lookup inverts the table, ids ascend up to the invalid type, and the two
// tables share every operation compared here except delete_. The last test calls the invalid
// type's operations directly and through both tables. The tests share no state, so their order
// does not matter.
TEST(Tables, LookupMapsEveryIdBackToItsIndex) {
    for (UA_Int32 i = 0; i < UA_VTABLE_SIZE; ++i)
        EXPECT_EQ(UA_ns0ToVTableIndex(static_cast<UA_Int32>(UA_[i].ns0Id)), i) << UA_[i].name;
}

TEST(Tables, LookupRefusesIdsWithoutAType) {
    for (UA_Int32 id : {26, 255, 290, 297, -1, 12173, 0x7FFFFFFF})
        EXPECT_EQ(UA_ns0ToVTableIndex(id), UA_RETVAL_INVALID) << id;
    EXPECT_EQ(UA_ns0ToVTableIndex(549), UA_BROWSEPATHRESULT);
    EXPECT_EQ(UA_ns0ToVTableIndex(12172), UA_DOUBLECOMPLEXNUMBERTYPE);
    EXPECT_EQ(UA_ns0ToVTableIndex(0), UA_INVALIDTYPE);
}

TEST(Tables, OrderAndNames) {
    for (UA_Int32 i = 0; i < UA_VTABLE_SIZE; ++i) {
        const UA_VTable& e = UA_[i];
        EXPECT_EQ(std::strncmp(reinterpret_cast<const char*>(e.name), "UA_", 3), 0);
        // The first 25 entries have no gaps: index 0 holds id 1 and index 24 holds id 25.
        if (i < 25) {
            EXPECT_EQ(e.ns0Id, static_cast<UA_UInt32>(i + 1));
        }
        // The invalid type has id 0, so it would break the ascending order and is left out.
        if (i > 0 && i < UA_INVALIDTYPE) {
            EXPECT_GT(e.ns0Id, UA_[i - 1].ns0Id) << e.name;
        }
        // For a null value calcSize answers the size of the struct in memory instead of an encoded
        // length.
        EXPECT_EQ(e.calcSize(UA_NULL), static_cast<UA_Int32>(e.memSize)) << e.name;
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(UA_[UA_BROWSEPATH].name), "UA_BrowsePath");
    EXPECT_EQ(UA_BROWSEPATH, 124);
    EXPECT_EQ(UA_[UA_INVALIDTYPE].ns0Id, 0u);
    EXPECT_EQ(UA_[UA_INVALIDTYPE].memSize, 0u);
}

TEST(Tables, BorrowingTableDiffersOnlyInDelete) {
    for (UA_Int32 i = 0; i < UA_VTABLE_SIZE; ++i) {
        const UA_VTable& a = UA_[i];
        const UA_VTable& b = UA_noDelete_[i];
        EXPECT_EQ(a.ns0Id, b.ns0Id);
        EXPECT_EQ(a.memSize, b.memSize);
        EXPECT_STREQ(reinterpret_cast<const char*>(a.name), reinterpret_cast<const char*>(b.name));
        // The very same operations, not merely alike ones.
        EXPECT_EQ(a.calcSize, b.calcSize) << a.name;
        EXPECT_EQ(a.decodeBinary, b.decodeBinary) << a.name;
        EXPECT_EQ(a.encodeBinary, b.encodeBinary) << a.name;
        EXPECT_EQ(a.init, b.init) << a.name;
        EXPECT_EQ(a.new_, b.new_) << a.name;
        EXPECT_EQ(a.copy, b.copy) << a.name;
        EXPECT_NE(a.delete_, b.delete_) << a.name;
        // The borrowing delete leaves a value alone.
        if (i == UA_INVALIDTYPE) continue;
        void* value = nullptr;
        ASSERT_EQ(a.new_(&value), UA_RETVAL_OK) << a.name;
        EXPECT_EQ(b.calcSize(value), a.calcSize(value));
        // The borrowing delete has to run first: the value is still whole afterwards and a.delete_
        // releases it. In the other order b.delete_ would be handed a freed pointer.
        EXPECT_EQ(b.delete_(value), UA_RETVAL_OK);
        EXPECT_EQ(a.delete_(value), UA_RETVAL_OK);
    }
}

TEST(Tables, InvalidTypeRefusesEverything) {
    UA_Int32 pos = 3;
    UA_ByteString buffer = {0, nullptr};
    // p points at pos itself, so the check for 3 below notices a write through p as well as a
    // moved position.
    void* p = &pos;
    EXPECT_EQ(UA_InvalidType_calcSize(p), 0);
    EXPECT_EQ(UA_InvalidType_encodeBinary(p, &pos, &buffer), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_InvalidType_decodeBinary(&buffer, &pos, p), UA_RETVAL_INVALID);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(UA_InvalidType_init(p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_InvalidType_new(&p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_InvalidType_copy(p, p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_InvalidType_delete(p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_InvalidType_deleteMembers(p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_InvalidType_free(p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_[UA_INVALIDTYPE].decodeBinary(&buffer, &pos, p), UA_RETVAL_INVALID);
    EXPECT_EQ(UA_noDelete_[UA_INVALIDTYPE].delete_(p), UA_RETVAL_OK);
}

}  // namespace
