// Several threads using the library at once, each on values of its own:
// decode, copy, encode and release real messages from 8 threads together.
// Every result must be the same as in a single thread, and each thread's
// UA_alloc_lastptr must hold that thread's own last block. Built with
// -DUA_SANITIZE_THREAD=ON, ThreadSanitizer reports any data race between
// them (the test command runs it so).
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fill.h"
#include "test_support.h"
#include "ua_namespace_0.h"

namespace {

const UA_Int32 kMessages[] = {UA_BROWSERESPONSE,        UA_READRESPONSE, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST,
                              UA_CREATESESSIONRESPONSE, UA_VARIANT,      UA_DATAVALUE};
constexpr int kThreads = 8;
constexpr int kRounds = 400;

struct Encoded {
    UA_Int32 type;
    std::vector<UA_Byte> bytes;
};

// One round over every message: decode the shared, read-only bytes into a
// record of this thread, copy it, encode the copy and compare. Returns the
// problems seen, as text.
std::string round_trip(const std::vector<Encoded>& messages) {
    std::string problems;
    for (const Encoded& m : messages) {
        const std::string name = reinterpret_cast<const char*>(UA_[m.type].name);
        std::vector<UA_Byte> input = m.bytes;
        UA_ByteString src = test::view(input);
        void* decoded = nullptr;
        void* copy = nullptr;
        UA_Int32 pos = 0;
        UA_Int32 rc = UA_[m.type].new_(&decoded);
        rc |= UA_decodeBinary(&src, &pos, m.type, decoded);
        if (rc != UA_RETVAL_OK || pos != src.length) problems += name + ": decode failed; ";
        rc = UA_[m.type].new_(&copy);
        // The other threads allocate all the while: this thread still sees
        // its own block.
        if (rc != UA_RETVAL_OK || UA_alloc_lastptr != copy) problems += name + ": UA_alloc_lastptr is not mine; ";
        if (UA_[m.type].copy(decoded, copy) != UA_RETVAL_OK) problems += name + ": copy failed; ";
        UA_Int32 code = 0;
        if (test::encode(copy, m.type, &code) != m.bytes || code != UA_RETVAL_OK)
            problems += name + ": the copy encodes differently; ";
        UA_[m.type].delete_(copy);
        UA_[m.type].delete_(decoded);
    }
    return problems;
}

TEST(Threads, DistinctValuesFromEightThreadsAtOnce) {
    std::vector<Encoded> messages;
    for (UA_Int32 type : kMessages) {
        void* value = nullptr;
        ASSERT_EQ(UA_[type].new_(&value), UA_RETVAL_OK);
        test::fill(type, value, 1);
        messages.push_back({type, test::encode(value, type)});
        UA_[type].delete_(value);
    }
    ASSERT_EQ(round_trip(messages), "");

    std::vector<std::string> problems(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds && problems[t].empty(); ++round) problems[t] = round_trip(messages);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

}  // namespace
