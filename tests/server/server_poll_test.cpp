// The server driven one step at a time from the test's own loop: the
// descriptors and timeout it asks to wait for, and what it does with the
// events handed back, on one thread with a raw connection on the loopback
// interface.
#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "server_fixture.h"

namespace {

using srv::Bytes;
using srv::Raw;

class PollLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        UA_Server_init(&server_);
        server_.config.port = 0;
        server_.config.handshakeTimeout = 3000;
        ASSERT_EQ(UA_Server_start(&server_), UA_STATUSCODE_GOOD);
        fds_.resize(UA_Server_maxPollDescriptors(&server_));
    }
    void TearDown() override { UA_Server_deleteMembers(&server_); }

    // One turn of the caller's loop, waiting `wait_ms` at most.
    size_t turn(int wait_ms, UA_Int32* timeout = nullptr) {
        size_t count = 0;
        UA_Int32 t = -2;
        EXPECT_EQ(UA_Server_getPollDescriptors(&server_, fds_.data(), fds_.size(), &count, &t), UA_STATUSCODE_GOOD);
        if (timeout != nullptr) *timeout = t;
        ::poll(fds_.data(), count, t >= 0 && t < wait_ms ? t : wait_ms);
        EXPECT_EQ(UA_Server_processReady(&server_, fds_.data(), count), UA_STATUSCODE_GOOD);
        return count;
    }
    // Turns until the raw connection has a chunk to read (2 s at most).
    bool answered(Raw& raw, Bytes* chunk) {
        for (int i = 0; i < 200; ++i) {
            turn(10);
            if (raw.read_chunk(chunk, 0)) return true;
        }
        return false;
    }

    UA_Server server_;
    std::vector<pollfd> fds_;
};

TEST_F(PollLoop, AsksForTheListenerThenEachConnectionWithItsDeadline) {
    size_t count = 0;
    UA_Int32 timeout = 0;
    ASSERT_EQ(UA_Server_getPollDescriptors(&server_, fds_.data(), fds_.size(), &count, &timeout), UA_STATUSCODE_GOOD);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(fds_[0].fd, server_.listener);
    EXPECT_EQ(fds_[0].events, POLLIN);
    EXPECT_EQ(timeout, -1) << "nothing is due";
    EXPECT_EQ(UA_Server_processReady(&server_, fds_.data(), count), UA_STATUSCODE_GOOD);

    Raw raw(server_.port);
    for (int i = 0; i < 100 && server_.statistics.connectionsAccepted == 0; ++i) turn(10);
    ASSERT_EQ(server_.statistics.connectionsAccepted, 1u);
    UA_Int32 deadline = -1;
    EXPECT_EQ(turn(0, &deadline), 2u) << "the listener and the connection";
    EXPECT_TRUE(deadline > 0 && deadline <= 3000) << "its handshake deadline: " << deadline;

    // Too small an array: nothing written, the count needed told.
    pollfd one{-7, 0, 0};
    EXPECT_EQ(UA_Server_getPollDescriptors(&server_, &one, 1, &count, &timeout), UA_STATUSCODE_BADOUTOFRANGE);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(one.fd, -7);

    Bytes ack;
    ASSERT_TRUE(raw.send(raw.hello()));
    ASSERT_TRUE(answered(raw, &ack));
    EXPECT_EQ(ack[0], 'A') << "an Acknowledge";

    raw.close();
    for (int i = 0; i < 100 && server_.statistics.connections != 0; ++i) turn(10);
    EXPECT_EQ(server_.statistics.connections, 0u);
}

TEST_F(PollLoop, EventsOnlyForTheEntriesGivenOutAreHandled) {
    Raw raw(server_.port);
    for (int i = 0; i < 100 && server_.statistics.connectionsAccepted == 0; ++i) turn(10);
    ASSERT_TRUE(raw.send(raw.hello()));
    size_t count = 0;
    UA_Int32 timeout = 0;
    ASSERT_EQ(UA_Server_getPollDescriptors(&server_, fds_.data(), fds_.size(), &count, &timeout), UA_STATUSCODE_GOOD);
    ASSERT_EQ(count, 2u);
    // An entry with another descriptor and entries beyond those given are
    // passed over; so are the entries of a turn that was handled already.
    std::vector<pollfd> forged(fds_.begin(), fds_.begin() + 2);
    forged.push_back(pollfd{forged[0].fd, POLLIN, POLLIN});
    forged[0].fd = 12345;
    forged[0].revents = POLLIN;
    EXPECT_EQ(UA_Server_processReady(&server_, forged.data(), forged.size()), UA_STATUSCODE_GOOD);
    Bytes chunk;
    EXPECT_FALSE(raw.read_chunk(&chunk, 200)) << "the Hello was not read";
    ::poll(fds_.data(), count, 1000);
    ASSERT_NE(fds_[0].revents, 0) << "the Hello waits";
    EXPECT_EQ(UA_Server_processReady(&server_, fds_.data(), count), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(raw.read_chunk(&chunk, 200)) << "entries of a turn already handled";
    ASSERT_TRUE(answered(raw, &chunk)) << "read in the next turn";
    EXPECT_EQ(chunk[0], 'A');
}

TEST_F(PollLoop, RefusesCallsOutOfOrderOrWithoutTheirArguments) {
    size_t count = 0;
    UA_Int32 timeout = 0;
    EXPECT_EQ(UA_Server_getPollDescriptors(&server_, nullptr, 4, &count, &timeout), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(UA_Server_getPollDescriptors(&server_, fds_.data(), 4, nullptr, &timeout),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(UA_Server_processReady(&server_, nullptr, 1), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(UA_Server_processReady(&server_, nullptr, 0), UA_STATUSCODE_GOOD) << "nothing to handle";
    UA_Server idle;
    UA_Server_init(&idle);
    EXPECT_EQ(UA_Server_maxPollDescriptors(&idle), 0u);
    EXPECT_EQ(UA_Server_getPollDescriptors(&idle, fds_.data(), fds_.size(), &count, &timeout),
              UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(UA_Server_processReady(&idle, fds_.data(), 0), UA_STATUSCODE_BADINVALIDSTATE);
    UA_Server_deleteMembers(&idle);
}

}  // namespace
