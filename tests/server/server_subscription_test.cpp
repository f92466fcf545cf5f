// Subscriptions through the real server on loopback, with the library's
// client sending the raw requests: changes written arrive once and in
// order, keep-alives when nothing changes, and hostile requests stay
// within the configured bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"
#include "ua_namespace_0.h"

namespace {

using srv::Bytes;
using srv::Client;
using srv::numeric_id;
using srv::Raw;
using srv::ServerThread;

// Runs each test against its own server holding one writable Double, the level, and watches what
// subscriptions on it deliver. add_level creates the node, subscribe and monitor attach items to
// it, write_level changes it, and publish fetches one notification message and flattens it into a
// Published. Where a test must send many requests without waiting for answers, raw_subscription
// sets up the session on a srv::Raw instead of the library's client. Effects inside the server are
// read from its statistics, mostly through wait_for, since they may show only some time after a
// response.
constexpr UA_UInt32 kLevel = 1;  // ns 2 numeric ids

// The helpers below address the node as namespace 2, id 1, so this relies on addNamespace handing
// out index 2. A failed ASSERT leaves only this function, not the test that started the server.
void add_level(UA_Server& s) {
    UA_UInt16 ns = 0;
    ASSERT_EQ(UA_Server_addNamespace(&s, "urn:test:plant", &ns), UA_STATUSCODE_GOOD);
    UA_VariableAttributes a;
    UA_VariableAttributes_init(&a);
    a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUE |
                            UA_NODEATTRIBUTESMASK_ACCESSLEVEL | UA_NODEATTRIBUTESMASK_USERACCESSLEVEL |
                            UA_NODEATTRIBUTESMASK_VALUERANK;
    a.dataType = numeric_id(11);
    a.valueRank = -1;
    a.accessLevel = a.userAccessLevel = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;
    const UA_Double zero = 0;
    // The variant holds its own copy of the zero, which is also the first value a new monitored
    // item reports.
    UA_Variant_copySetValue(&a.value, UA_DOUBLE, &zero);
    UA_NodeToAdd in;
    in.requestedNewNodeId = numeric_id(kLevel, ns);
    in.parentNodeId = numeric_id(85);
    in.referenceTypeId = numeric_id(35);
    // A writable array, because UA_String takes a non-const pointer; its length of 5 leaves out
    // the terminating null.
    static char name[] = "Level";
    in.browseName = UA_QualifiedName{ns, UA_String{5, reinterpret_cast<UA_Byte*>(name)}};
    UA_NodeId_init(&in.typeDefinition);
    ASSERT_EQ(UA_AddressSpace_addVariable(UA_Server_addressSpace(&s), &in, &a, nullptr, nullptr), UA_STATUSCODE_GOOD);
    // The attributes still belong to this function after the node was added, so the value is
    // released here.
    UA_Variant_deleteMembers(&a.value);
}

// With the defaults a keep-alive is due after 2 quiet intervals of 50 ms, about 100 ms, and the
// lifetime of 100 intervals gives some 5 s without a Publish, if the server grants what is asked.
// A failed call is reported but does not stop the test.
UA_UInt32 subscribe(Client& client, UA_Double interval = 50, UA_UInt32 keepAlive = 2) {
    UA_CreateSubscriptionRequest r;
    UA_CreateSubscriptionRequest_init(&r);
    r.requestedPublishingInterval = interval;
    r.requestedMaxKeepAliveCount = keepAlive;
    r.requestedLifetimeCount = 100;
    r.publishingEnabled = UA_TRUE;
    UA_CreateSubscriptionResponse out;
    UA_CreateSubscriptionResponse_init(&out);
    EXPECT_EQ(UA_Client_service(&client.c, UA_CREATESUBSCRIPTIONREQUEST, &r, UA_CREATESUBSCRIPTIONRESPONSE, &out),
              UA_STATUSCODE_GOOD);
    const UA_UInt32 id = out.subscriptionId;
    UA_CreateSubscriptionResponse_deleteMembers(&out);
    return id;
}

// `count` items on the level's value (sampling interval 0, the queue size
// given); the response is the caller's.
UA_StatusCode monitor(Client& client, UA_UInt32 sub, UA_Int32 count, UA_UInt32 queue,
                      UA_CreateMonitoredItemsResponse* out) {
    // Sized once and not grown afterwards, so the addresses collected in `pointers` stay valid.
    std::vector<UA_MonitoredItemCreateRequest> items(static_cast<std::size_t>(count));
    std::vector<UA_MonitoredItemCreateRequest*> pointers;
    for (UA_MonitoredItemCreateRequest& item : items) {
        UA_MonitoredItemCreateRequest_init(&item);
        item.itemToMonitor.nodeId = numeric_id(kLevel, 2);
        item.itemToMonitor.attributeId = 13;
        item.monitoringMode = 2;
        // The handle is the item's index: `pointers` holds 0 entries at the first item, 1 at the
        // second.
        item.requestedParameters.clientHandle = static_cast<UA_UInt32>(pointers.size());
        item.requestedParameters.samplingInterval = 0;
        item.requestedParameters.queueSize = queue;
        item.requestedParameters.discardOldest = UA_TRUE;
        pointers.push_back(&item);
    }
    UA_CreateMonitoredItemsRequest r;
    UA_CreateMonitoredItemsRequest_init(&r);
    r.subscriptionId = sub;
    r.timestampsToReturn = 2;
    // Taken after the loop, because push_back may move the array of pointers.
    r.itemsToCreate = pointers.data();
    r.itemsToCreateSize = count;
    UA_CreateMonitoredItemsResponse_init(out);
    // The request only borrows the two vectors, so it is not given to deleteMembers, which would
    // free memory the vectors own.
    return UA_Client_service(&client.c, UA_CREATEMONITOREDITEMSREQUEST, &r, UA_CREATEMONITOREDITEMSRESPONSE, out);
}

UA_StatusCode write_level(Client& client, UA_Double value) {
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_copySetValue(&v, UA_DOUBLE, &value);
    const UA_NodeId id = numeric_id(kLevel, 2);
    const UA_StatusCode s = UA_Client_writeValue(&client.c, &id, &v);
    UA_Variant_deleteMembers(&v);
    return s;
}

// What one Publish brought: the values of its data changes, whether it was
// a keep-alive, its sequence number.
struct Published {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    bool keepAlive = false;
    UA_UInt32 sequence = 0;
    std::vector<UA_Double> values;
};

// Sends one Publish and waits for its answer, which on a quiet subscription is the next
// keep-alive. An `ack` of 0 means there is nothing to acknowledge: the array is set but its size
// stays 0.
Published publish(Client& client, UA_UInt32 sub, UA_UInt32 ack) {
    UA_SubscriptionAcknowledgement a{sub, ack};
    UA_SubscriptionAcknowledgement* acks[] = {&a};
    UA_PublishRequest r;
    UA_PublishRequest_init(&r);
    r.subscriptionAcknowledgements = acks;
    r.subscriptionAcknowledgementsSize = ack != 0 ? 1 : 0;
    UA_PublishResponse out;
    UA_PublishResponse_init(&out);
    Published p;
    p.status = UA_Client_service(&client.c, UA_PUBLISHREQUEST, &r, UA_PUBLISHRESPONSE, &out);
    // A reference into the response, so whatever is needed from it must be copied out before the
    // response is released below.
    const UA_NotificationMessage& m = out.notificationMessage;
    p.sequence = m.sequenceNumber;
    // An empty message counts as a keep-alive only when the call succeeded; otherwise a refused
    // Publish would look like one.
    p.keepAlive = p.status == UA_STATUSCODE_GOOD && m.notificationDataSize == 0;
    for (UA_Int32 i = 0; i < m.notificationDataSize; ++i) {
        const UA_ExtensionObject& eo = *m.notificationData[i];
        // 811 is the type id under which data changes arrive here; notifications of other types
        // are skipped, and so is a body that does not decode.
        if (eo.typeId.identifier.numeric != 811) continue;
        UA_DataChangeNotification dc;
        UA_Int32 pos = 0;
        if (UA_DataChangeNotification_decodeBinary(&eo.body, &pos, &dc) != UA_RETVAL_OK) continue;
        // The values are read as Double without checking their type, which holds because monitor
        // places its items on the level alone.
        for (UA_Int32 k = 0; k < dc.monitoredItemsSize; ++k)
            p.values.push_back(*static_cast<UA_Double*>(dc.monitoredItems[k]->value.value.data[0]));
        UA_DataChangeNotification_deleteMembers(&dc);
    }
    UA_PublishResponse_deleteMembers(&out);
    return p;
}

TEST(Subscriptions, WrittenChangesArriveOnceInOrderThenKeepAlives) {
    ServerThread server(nullptr, add_level);
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    const UA_UInt32 sub = subscribe(client);
    UA_CreateMonitoredItemsResponse items;
    // A queue of 10 has room for the initial value and the five writes, so nothing may be dropped
    // even if no Publish comes in between.
    ASSERT_EQ(monitor(client, sub, 1, 10, &items), UA_STATUSCODE_GOOD);
    EXPECT_EQ(items.results[0]->statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(items.results[0]->revisedSamplingInterval, 50.0) << "0 asks for the fastest rate";
    UA_CreateMonitoredItemsResponse_deleteMembers(&items);
    // The writes follow each other faster than the 50 ms sampling interval, yet each value is
    // expected below, so a change has to be queued when it is written and not just sampled.
    for (int v = 1; v <= 5; ++v) ASSERT_EQ(write_level(client, v), UA_STATUSCODE_GOOD);

    std::vector<UA_Double> seen;
    UA_UInt32 ack = 0, last = 0;
    // Six values are awaited, the initial 0 and 1 to 5, however they are spread over messages; 20
    // rounds bound the wait.
    for (int i = 0; i < 20 && seen.size() < 6; ++i) {
        const Published p = publish(client, sub, ack);
        ASSERT_EQ(p.status, UA_STATUSCODE_GOOD);
        // A keep-alive is skipped before the bookkeeping, because its number belongs to the next
        // real message; acknowledging it or storing it in `last` would break the comparison above
        // zero for that message.
        if (p.keepAlive) continue;
        EXPECT_GT(p.sequence, last);
        last = ack = p.sequence;
        seen.insert(seen.end(), p.values.begin(), p.values.end());
    }
    EXPECT_EQ(seen, (std::vector<UA_Double>{0, 1, 2, 3, 4, 5}));
    const Published quiet = publish(client, sub, ack);
    EXPECT_EQ(quiet.status, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(quiet.keepAlive);
    EXPECT_EQ(quiet.sequence, last + 1) << "a keep-alive names the next sequence number";
}

// Beyond every bound at once: more items than a subscription takes,
// sampling interval 0 and a queue of 2^32-1 on each, writes without a
// Publish, and the session closed with its subscription live.
TEST(Subscriptions, HostileRequestsStayBounded) {
    ServerThread server(
        [](UA_ServerConfig& c) {
            c.maxMonitoredItemsPerSubscription = 100;
            c.maxQueueSize = 4;
        },
        add_level);
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    const UA_UInt32 sub = subscribe(client);
    UA_CreateMonitoredItemsResponse items;
    // The service as a whole succeeds; the refusals are in the results of the single items.
    ASSERT_EQ(monitor(client, sub, 1000, 0xFFFFFFFFu, &items), UA_STATUSCODE_GOOD);
    int good = 0, refused = 0;
    for (UA_Int32 i = 0; i < items.resultsSize; ++i) {
        const UA_MonitoredItemCreateResult& r = *items.results[i];
        if (r.statusCode == UA_STATUSCODE_GOOD) {
            ++good;
            EXPECT_EQ(r.revisedQueueSize, 4u);
            EXPECT_EQ(r.revisedSamplingInterval, 50.0);
        }
        // The comparison adds 1 or 0, so 1000 results must split into 100 accepted and 900 refused
        // with no third code.
        refused += r.statusCode == UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
    }
    UA_CreateMonitoredItemsResponse_deleteMembers(&items);
    EXPECT_EQ(good, 100);
    EXPECT_EQ(refused, 900);
    // Never a Publish: each item keeps its last 4 values, the rest is dropped.
    for (int v = 1; v <= 20; ++v) ASSERT_EQ(write_level(client, v), UA_STATUSCODE_GOOD);
    // Each item sees 21 values, the initial one and 20 writes, and keeps 4, so 17 are dropped;
    // over 100 items that makes 1700.
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& st) {
        return st.monitoredItems == 100 && st.droppedNotifications == 100u * (21 - 4);
    }));
    EXPECT_EQ(UA_Client_closeSession(&client.c), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(
        server.wait_for([](const UA_ServerStatistics& st) { return st.subscriptions == 0 && st.monitoredItems == 0; }));
}

// Joins encoded chunks so that a whole burst can go out in a single send.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The next response on a raw channel, decoded as `type`; false when it is
// another one or none comes.
template <typename T>
bool raw_response(Raw& raw, UA_Int32 type, UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*), T* out) {
    // Feeds chunks to the channel until a message is complete, so an answer split over several
    // chunks is handled too. The caller initialises `out` and releases it.
    for (;;) {
        Bytes chunk;
        if (!raw.read_chunk(&chunk)) return false;
        UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
        UA_SecureMessage m;
        UA_Boolean complete = UA_FALSE;
        if (UA_SecureChannel_processChunk(&raw.channel, &in, &m, &complete) != UA_STATUSCODE_GOOD) return false;
        if (!complete) continue;
        UA_Int32 pos = 0, got = 0;
        // The type is compared before decoding, so a ServiceFault gives false instead of being
        // read as the wrong structure.
        const bool ok = UA_ServiceMessage_decodeType(&m.body, &pos, &got) == UA_STATUSCODE_GOOD && got == type &&
                        decode(&m.body, &pos, out) == UA_RETVAL_OK;
        UA_SecureMessage_deleteMembers(&m);
        return ok;
    }
}

// A raw channel with an activated anonymous session and a subscription:
// its authentication token in *token (the caller's).
bool raw_subscription(Raw& raw, UA_NodeId* token) {
    // Each request waits for the answer to the one before, as activation needs the token from
    // CreateSession and the subscription needs an active session.
    if (!raw.handshake()) return false;
    UA_CreateSessionRequest create;
    UA_CreateSessionRequest_init(&create);
    create.requestedSessionTimeout = 60000;
    UA_CreateSessionResponse created;
    UA_CreateSessionResponse_init(&created);
    // Uses raw_response rather than raw.response, because the token inside the decoded body is
    // needed and not just the type and result.
    if (!raw.send(raw.request(UA_CREATESESSIONREQUEST, &create, 1)) ||
        !raw_response(raw, UA_CREATESESSIONRESPONSE, UA_CreateSessionResponse_decodeBinary, &created))
        return false;
    // Copied before the response that owns it is released.
    UA_NodeId_copy(&created.authenticationToken, token);
    UA_CreateSessionResponse_deleteMembers(&created);
    UA_ActivateSessionRequest activate;
    UA_ActivateSessionRequest_init(&activate);
    activate.requestHeader.authenticationToken = *token;  // borrowed
    UA_CreateSubscriptionRequest sub;
    UA_CreateSubscriptionRequest_init(&sub);
    // Both requests borrow the caller's token and are therefore not released here; deleting their
    // members would free it under the caller.
    sub.requestHeader.authenticationToken = *token;
    sub.requestedPublishingInterval = 100;
    // With a count of 1 a quiet subscription owes a keep-alive every 100 ms. The lifetime of 1000
    // intervals is 100 s, so the session's timeout comes long before the subscription's own end.
    sub.requestedMaxKeepAliveCount = 1;
    sub.requestedLifetimeCount = 1000;
    sub.publishingEnabled = UA_TRUE;
    UA_Int32 type = 0;
    UA_StatusCode result = 0;
    return raw.send(raw.request(UA_ACTIVATESESSIONREQUEST, &activate, 2)) && raw.response(&type, &result) &&
           result == UA_STATUSCODE_GOOD && raw.send(raw.request(UA_CREATESUBSCRIPTIONREQUEST, &sub, 3)) &&
           raw.response(&type, &result) && type == UA_CREATESUBSCRIPTIONRESPONSE && result == UA_STATUSCODE_GOOD;
}

// A flood of Publish requests in one burst: all beyond the session's
// queue of 10 are answered BadTooManyPublishRequests at once, the queued
// ones by keep-alives, and another client is served meanwhile. The
// flooding client then goes silent: its session times out and takes its
// subscription with it.
TEST(Subscriptions, PublishFloodIsAnsweredWithinTheQueue) {
    // Equal minimum and maximum bring the 60000 ms that raw_subscription asks for down to 2000.
    // That still leaves room for the ten queued requests, which take about 1 s to be answered at
    // one per 100 ms.
    ServerThread server([](UA_ServerConfig& c) { c.minSessionTimeout = c.maxSessionTimeout = 2000; }, add_level);
    Raw flood(server.port());
    UA_NodeId token;
    UA_NodeId_init(&token);
    ASSERT_TRUE(raw_subscription(flood, &token));
    UA_PublishRequest publish_request;
    UA_PublishRequest_init(&publish_request);
    publish_request.requestHeader.authenticationToken = token;
    Bytes burst;
    // Ids 10 to 109 make 100 requests, numbered after the ids 1 to 3 used to set up the session.
    for (UA_UInt32 id = 10; id < 110; ++id) burst = burst + flood.request(UA_PUBLISHREQUEST, &publish_request, id);
    ASSERT_TRUE(flood.send(burst));
    Client other(server.url());
    ASSERT_EQ(other.connected, UA_STATUSCODE_GOOD);
    int refused = 0, kept = 0;
    // One answer is due for each request, in whatever order refusals and keep-alives arrive. The
    // browse at answer 50 runs while the flooding session still has answers outstanding.
    for (int i = 0; i < 100; ++i) {
        UA_Int32 type = 0;
        UA_StatusCode result = 0;
        ASSERT_TRUE(flood.response(&type, &result)) << i;
        refused += type == UA_SERVICEFAULT && result == UA_STATUSCODE_BADTOOMANYPUBLISHREQUESTS;
        kept += type == UA_PUBLISHRESPONSE && result == UA_STATUSCODE_GOOD;
        if (i == 50) {
            EXPECT_EQ(other.browse(), UA_STATUSCODE_GOOD);
        }
    }
    EXPECT_EQ(refused, 90);
    EXPECT_EQ(kept, 10) << "one keep-alive every publishing interval";
    // Released only now, since publish_request borrowed the token while the burst was encoded.
    UA_NodeId_deleteMembers(&token);
    EXPECT_EQ(server.statistics().subscriptions, 1u);
    // Only the connection is closed, without CloseSession, so the session lives on until its 2 s
    // run out; the wait of 6 s leaves a margin.
    flood.close();
    EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& st) { return st.subscriptions == 0; }, 6000))
        << "gone with the session's timeout";
}

// A session closed without deleting its subscriptions leaves them for a
// session of the same user to take over (with its current values sent
// again); closed deleting them, nothing is left to take.
TEST(Subscriptions, ClosedSessionsLeaveTheirSubscriptionsOnlyWhenAsked) {
    const struct {
        UA_Boolean deleteSubscriptions;
        UA_StatusCode transferred;
        UA_UInt32 live;  // subscriptions after the close
    } cases[] = {{UA_FALSE, UA_STATUSCODE_GOOD, 1}, {UA_TRUE, UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID, 0}};
    ServerThread server(nullptr, add_level);
    for (const auto& c : cases) {
        Client first(server.url()), second(server.url());
        // GOOD is 0, so the OR of both codes is GOOD only when both connections succeeded.
        ASSERT_EQ(first.connected | second.connected, UA_STATUSCODE_GOOD);
        const UA_UInt32 sub = subscribe(first);
        UA_CreateMonitoredItemsResponse items;
        ASSERT_EQ(monitor(first, sub, 1, 1, &items), UA_STATUSCODE_GOOD);
        UA_CreateMonitoredItemsResponse_deleteMembers(&items);
        // Sent as a plain service call because the test has to set deleteSubscriptions itself.
        UA_CloseSessionRequest close;
        UA_CloseSessionRequest_init(&close);
        close.deleteSubscriptions = c.deleteSubscriptions;
        UA_CloseSessionResponse closed;
        UA_CloseSessionResponse_init(&closed);
        EXPECT_EQ(UA_Client_service(&first.c, UA_CLOSESESSIONREQUEST, &close, UA_CLOSESESSIONRESPONSE, &closed),
                  UA_STATUSCODE_GOOD);
        UA_CloseSessionResponse_deleteMembers(&closed);
        EXPECT_TRUE(server.wait_for([&](const UA_ServerStatistics& st) { return st.subscriptions == c.live; }));

        UA_UInt32 id = sub;
        UA_UInt32* ids[] = {&id};
        UA_TransferSubscriptionsRequest transfer;
        UA_TransferSubscriptionsRequest_init(&transfer);
        // Points at local variables, so the request is not released afterwards.
        transfer.subscriptionIds = ids;
        transfer.subscriptionIdsSize = 1;
        transfer.sendInitialValues = UA_TRUE;
        UA_TransferSubscriptionsResponse moved;
        UA_TransferSubscriptionsResponse_init(&moved);
        // The call itself succeeds in both cases; whether the subscription could be taken over is
        // told by the status of its single result.
        ASSERT_EQ(UA_Client_service(&second.c, UA_TRANSFERSUBSCRIPTIONSREQUEST, &transfer,
                                    UA_TRANSFERSUBSCRIPTIONSRESPONSE, &moved),
                  UA_STATUSCODE_GOOD);
        ASSERT_EQ(moved.resultsSize, 1);
        EXPECT_EQ(moved.results[0]->statusCode, c.transferred);
        UA_TransferSubscriptionsResponse_deleteMembers(&moved);
        if (c.transferred == UA_STATUSCODE_GOOD) {
            Published p;
            // Up to 10 tries, so that a keep-alive arriving before the value does not fail the
            // test. Nothing is acknowledged, as the loop ends with the first value.
            for (int i = 0; i < 10 && p.values.empty(); ++i) p = publish(second, sub, 0);
            EXPECT_EQ(p.values, std::vector<UA_Double>{0}) << "the current value sent again";
        }
        EXPECT_EQ(UA_Client_closeSession(&second.c), UA_STATUSCODE_GOOD);
        // Closing the second session must remove the subscription it took over. Waiting for 0 also
        // lets the next case start clean, since both run on the same server.
        EXPECT_TRUE(server.wait_for([](const UA_ServerStatistics& st) { return st.subscriptions == 0; }, 1000));
    }
}

// A session without subscriptions gets BadNoSubscription.
TEST(Subscriptions, PublishWithoutSubscriptionIsRefused) {
    ServerThread server(nullptr, add_level);
    Client client(server.url());
    ASSERT_EQ(client.connected, UA_STATUSCODE_GOOD);
    // With an `ack` of 0 no acknowledgement is sent, so the missing subscription is the only
    // ground for refusal.
    EXPECT_EQ(publish(client, 0, 0).status, UA_STATUSCODE_BADNOSUBSCRIPTION);
}

}  // namespace
