// The server under allocation failure: while it serves a whole
// conversation (the seeds of its fuzz corpus: GetEndpoints, a session's
// services, requests it refuses, chunked requests, an aborted one, a
// renewal), any one of its allocations may fail. Each time it answers no
// request twice, sends well-formed chunks with an Error message at most
// last (the harness checks that) and, once released, leaves nothing it
// allocated behind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "server_harness.h"
#include "test_support.h"

namespace {

std::vector<std::uint8_t> seed(const char* name) {
    std::ifstream in(std::string(UA_SERVER_CORPUS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The chunks other than an Error message that the server answers `data`
// with while allocation fail_at (0: none) fails; *live: the blocks left
// once the server is released.
int serve(const std::vector<std::uint8_t>& data, long fail_at, long* attempts, long* live) {
    auto harness = std::make_unique<fuzz::ServerHarness>();
    test::HeapWatch heap(fail_at);
    const std::vector<std::uint8_t> out = harness->exchange(data.data(), data.size(), true);
    harness.reset();
    *attempts = heap.allocations();
    *live = heap.live();
    int answers = 0;
    for (std::size_t at = 0; at + UA_TCP_HEADER_SIZE <= out.size();) {
        UA_TcpMessageHeader header;
        if (UA_TcpMessageHeader_decode(out.data() + at, UA_TCP_HEADER_SIZE, UINT32_MAX, &header) != UA_STATUSCODE_GOOD)
            return -1;
        answers += header.messageType != UA_MESSAGETYPE_ERR;
        at += header.messageSize;
    }
    return answers;
}

TEST(ServerAllocation, EveryFailureWhileServingIsAnsweredOnceAndLeavesNothing) {
    for (const char* name : {"session", "chunked"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> data = seed(name);
        ASSERT_FALSE(data.empty());
        long attempts = 0, live = 0;
        const int clean = serve(data, 0, &attempts, &live);
        EXPECT_EQ(live, 0);
        ASSERT_GT(attempts, 20) << "the conversation allocates";
        ASSERT_GT(clean, 5) << "and is answered";
        for (long k = 1; k <= attempts; ++k) {
            long ignored = 0;
            const int answers = serve(data, k, &ignored, &live);
            EXPECT_GE(answers, 0) << "allocation " << k;
            EXPECT_LE(answers, clean) << "allocation " << k;
            EXPECT_EQ(live, 0) << "allocation " << k;
        }
    }
}

}  // namespace
