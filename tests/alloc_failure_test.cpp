// Allocation failure on every path: for real messages, each allocation that
// a decode or a copy makes is refused in turn; every run must fail with a
// nonzero code and leave nothing allocated (a copy once the caller has
// released what it holds). The same for the helpers that allocate while a
// value is built for encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <vector>

#include "decode_check.h"
#include "fill.h"
#include "namespace0/record.h"
#include "sweep.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

using test::AllocationRun;
using test::fail_each_allocation;
using test::HeapWatch;
using test::name_of;

void release_members(UA_Int32 type, void* p) {
    ua::member_releases[type](p);
}

// A filled value of a record type, which it owns, and its encoding.
class Message {
  public:
    explicit Message(UA_Int32 type) : type_(type) {
        UA_[type].new_(&value_);
        test::fill(type, value_, 1);
        bytes_ = test::encode(value_, type);
    }
    ~Message() { UA_[type_].delete_(value_); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    UA_Int32 type() const { return type_; }
    const void* value() const { return value_; }
    std::vector<UA_Byte>& bytes() { return bytes_; }

  private:
    UA_Int32 type_;
    void* value_ = nullptr;
    std::vector<UA_Byte> bytes_;
};

// Storage for one value, allocated before any watch starts.
class Storage {
  public:
    explicit Storage(UA_Int32 type) : type_(type) { UA_[type].new_(&p_); }
    ~Storage() { UA_[type_].delete_(p_); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    void* get() const { return p_; }

  private:
    UA_Int32 type_;
    void* p_ = nullptr;
};

// Real messages, then the built-ins whose decoders release their own partial
// content (inside a record the record's release would hide a leak).
const UA_Int32 kMessages[] = {UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST,
                              UA_READRESPONSE,
                              UA_BROWSERESPONSE,
                              UA_CREATESESSIONRESPONSE,
                              UA_ARRAYTESTTYPE,
                              UA_DIAGNOSTICINFO,
                              UA_VARIANT,
                              UA_DATAVALUE};

TEST(AllocationFailure, EveryDecodeAllocationOfRealMessages) {
    long points = 0;
    for (UA_Int32 type : kMessages) {
        Message message(type);
        UA_ByteString src = test::view(message.bytes());
        Storage dst(type);
        const long made = fail_each_allocation(
            [&] {
                UA_Int32 pos = 0;
                const UA_Int32 rc = UA_decodeBinary(&src, &pos, type, dst.get());
                if (rc == UA_RETVAL_OK) release_members(type, dst.get());
                return rc;
            },
            [&](const AllocationRun& run) {
                if (run.completed()) {
                    EXPECT_EQ(run.code, UA_RETVAL_OK) << name_of(type);
                    return;
                }
                EXPECT_NE(run.code, UA_RETVAL_OK) << name_of(type) << ", allocation " << run.refused << " refused";
                EXPECT_EQ(run.heap.live(), 0) << name_of(type) << ", allocation " << run.refused << " refused";
                release_members(type, dst.get());  // harmless after a failure
                EXPECT_EQ(run.heap.live(), 0) << name_of(type) << ", allocation " << run.refused << " refused";
            });
        std::printf("  decode %s: %ld failure points\n", name_of(type), made);
        points += made;
    }
    std::printf("decode sweep: %zu values, %ld failure points\n", std::size(kMessages), points);
}

TEST(AllocationFailure, EveryCopyAllocationOfRealMessages) {
    long points = 0;
    for (UA_Int32 type : kMessages) {
        Message message(type);
        Storage copy(type);
        const long made = fail_each_allocation(
            [&] {
                UA_[type].init(copy.get());
                const UA_Int32 rc = UA_[type].copy(message.value(), copy.get());
                release_members(type, copy.get());
                return rc;
            },
            [&](const AllocationRun& run) {
                if (run.completed()) {
                    EXPECT_EQ(run.code, UA_RETVAL_OK) << name_of(type);
                    return;
                }
                EXPECT_NE(run.code, UA_RETVAL_OK) << name_of(type) << ", allocation " << run.refused << " refused";
                EXPECT_EQ(run.heap.live(), 0) << name_of(type) << ", allocation " << run.refused << " refused";
            });
        std::printf("  copy %s: %ld failure points\n", name_of(type), made);
        points += made;
    }
    std::printf("copy sweep: %zu values, %ld failure points\n", std::size(kMessages), points);
}

TEST(AllocationFailure, StringCopyprintf) {
    UA_String s;
    const long made = fail_each_allocation(
        [&] {
            const UA_Int32 rc = UA_String_copyprintf("%s-%d", &s, "node", 7);
            UA_String_deleteMembers(&s);
            return rc;
        },
        [&](const AllocationRun& run) {
            if (run.completed()) {
                EXPECT_EQ(run.code, UA_RETVAL_OK);
                return;
            }
            EXPECT_NE(run.code, UA_RETVAL_OK);
            EXPECT_EQ(s.length, -1);  // the null string: no length without data
            EXPECT_EQ(s.data, nullptr);
            EXPECT_EQ(run.heap.live(), 0);
        });
    EXPECT_EQ(made, 1);
}

// The variant set operations with scalars and arrays of a built-in and of a
// filled record; a failure leaves only what the caller's deleteMembers
// releases.
TEST(AllocationFailure, VariantCopySetOperations) {
    Message path(UA_BROWSEPATH);
    UA_String strings[3];
    for (UA_String& s : strings) UA_String_copycstring("element", &s);
    const UA_BrowsePath* paths = static_cast<const UA_BrowsePath*>(path.value());
    const struct {
        const char* what;
        UA_Int32 (*set)(UA_Variant*, const void*);
        const void* source;
    } cases[] = {
        {"string value", [](UA_Variant* v, const void* p) { return UA_Variant_copySetValue(v, UA_STRING, p); },
         strings},
        {"browse path value", [](UA_Variant* v, const void* p) { return UA_Variant_copySetValue(v, UA_BROWSEPATH, p); },
         paths},
        {"string array",
         [](UA_Variant* v, const void* p) { return UA_Variant_copySetArray(v, UA_STRING, 3, sizeof(UA_String), p); },
         strings},
        {"browse path array",
         [](UA_Variant* v, const void* p) {
             return UA_Variant_copySetArray(v, UA_BROWSEPATH, 1, sizeof(UA_BrowsePath), p);
         },
         paths},
    };
    long points = 0;
    for (const auto& c : cases) {
        UA_Variant v;
        points += fail_each_allocation(
            [&] {
                UA_Variant_init(&v);
                const UA_Int32 rc = c.set(&v, c.source);
                UA_Variant_deleteMembers(&v);
                return rc;
            },
            [&](const AllocationRun& run) {
                if (run.completed()) {
                    EXPECT_EQ(run.code, UA_RETVAL_OK) << c.what;
                    return;
                }
                EXPECT_NE(run.code, UA_RETVAL_OK) << c.what << ", allocation " << run.refused << " refused";
                EXPECT_EQ(run.heap.live(), 0) << c.what << ", allocation " << run.refused << " refused";
            });
    }
    for (UA_String& s : strings) UA_String_deleteMembers(&s);
    std::printf("variant set operations: %zu cases, %ld failure points\n", std::size(cases), points);
}

}  // namespace
