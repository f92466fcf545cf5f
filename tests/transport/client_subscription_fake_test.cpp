// The client's subscriptions against a scripted server: a gap in the
// sequence numbers filled with Republish (or counted lost when the server
// no longer has the message), the acknowledgements that follow, a
// subscription the server ends with a StatusChangeNotification, and a
// reconnect to a server that no longer has the subscription.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "fake_server.h"
#include "ua_client.h"

namespace {

using fake::Connection;
using fake::Request;
using fake::Server;

// create() hands out this id, on both connections of the reconnect test, and serve() expects it in
// acknowledgements and Republish requests.
constexpr UA_UInt32 kServerSub = 7;

// A record as the body of an extension object.
UA_ExtensionObject* extension(UA_Int32 type, const void* record) {
    // The result belongs to the caller. fill_message stores it in notificationData[0], so it is
    // freed with the message that holds it.
    UA_ExtensionObject* x = nullptr;
    UA_ExtensionObject_new(&x);
    // The size has to be known first: the body is allocated with exactly this many bytes, and
    // UA_encodeBinary then fills it from position 0.
    const UA_Int32 size = UA_calcSize(record, static_cast<UA_UInt32>(type));
    UA_ByteString_newMembers(&x->body, size);
    UA_Int32 pos = 0;
    UA_encodeBinary(record, &pos, type, &x->body);
    x->typeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    // `type` is the library's own table index, which means nothing to the peer. On the wire the
    // body is named by the namespace 0 id of its binary encoding, and the receiver picks the
    // decoder by it.
    x->typeId.identifier.numeric = static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(type));
    x->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    return x;
}

// A message of sequence number seq: a data change of the item with
// `handle` to the UInt32 `value`, or, with value 0, the subscription's
// status BadTimeout.
void fill_message(UA_NotificationMessage* m, UA_UInt32 seq, UA_UInt32 handle, UA_UInt32 value) {
    // The number is taken as given and not counted up here, so a script can skip numbers to make a
    // gap or send one twice.
    m->sequenceNumber = seq;
    m->publishTime = UA_DateTime_now();
    m->notificationDataSize = 1;
    UA_Array_new(reinterpret_cast<void***>(&m->notificationData), 1, UA_EXTENSIONOBJECT);
    // UA_Array_new has already allocated the single element. It is released because extension()
    // returns an object of its own to take the slot, and the first one would leak otherwise.
    UA_ExtensionObject_delete(m->notificationData[0]);
    // Because 0 selects the status change, a data change to the value 0 cannot be scripted.
    if (value == 0) {
        UA_StatusChangeNotification s;
        UA_StatusChangeNotification_init(&s);
        s.status = UA_STATUSCODE_BADTIMEOUT;
        m->notificationData[0] = extension(UA_STATUSCHANGENOTIFICATION, &s);
        return;
    }
    UA_DataChangeNotification n;
    UA_DataChangeNotification_init(&n);
    n.monitoredItemsSize = 1;
    UA_Array_new(reinterpret_cast<void***>(&n.monitoredItems), 1, UA_MONITOREDITEMNOTIFICATION);
    // The client finds the item, and so the callback, by this handle. It has to be the one the
    // client sent in CreateMonitoredItems, which create() passes back.
    n.monitoredItems[0]->clientHandle = handle;
    UA_DataValue& d = n.monitoredItems[0]->value;
    // Only the variant is marked as present, so no status code or timestamp goes out with the
    // value.
    d.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    // The variant gets its own copy of `value`, which is why deleting the members of `n` below
    // does not touch the parameter.
    UA_Variant_copySetValue(&d.value, UA_UINT32, &value);
    m->notificationData[0] = extension(UA_DATACHANGENOTIFICATION, &n);
    // extension() has encoded `n` into bytes by now, so nothing in the message points into it any
    // more.
    UA_DataChangeNotification_deleteMembers(&n);
}

// `request_id` must be that of a Publish request which was read and not yet answered, since one
// request is used up by one response.
void publish_response(Connection& c, UA_UInt32 request_id, UA_UInt32 seq, UA_UInt32 handle, UA_UInt32 value) {
    UA_PublishResponse r;
    UA_PublishResponse_init(&r);
    r.subscriptionId = kServerSub;
    fill_message(&r.notificationMessage, seq, handle, value);
    c.respond(request_id, UA_PUBLISHRESPONSE, &r);
    UA_PublishResponse_deleteMembers(&r);
}

// What the server saw besides the Publish requests it answered.
struct Log {
    std::vector<UA_UInt32> acks;         // sequence numbers acknowledged, in order
    std::vector<UA_UInt32> republishes;  // sequence numbers asked for again
};

// Reads requests until CloseSession: Publish requests are kept (their
// acknowledgements logged) and answered in turn from `answers`; Republish is
// answered with the message (republish_value != 0) or BadMessageNotAvailable.
void serve(Connection& c, std::vector<std::pair<UA_UInt32, UA_UInt32>> answers, UA_UInt32 handle,
           UA_UInt32 republish_value, Log* log) {
    // Ids of the Publish requests read but not yet answered, oldest first.
    std::vector<UA_UInt32> waiting;
    for (;;) {
        Request r;
        // A failed ASSERT returns from this function only and not from the test, so a broken
        // connection ends the script instead of looping.
        ASSERT_TRUE(c.read_request(&r));
        // `in` borrows the bytes of r.body and owns nothing. It is therefore not deleted, and `r`
        // has to live until the decoding is done.
        UA_ByteString in{static_cast<UA_Int32>(r.body.size()), r.body.data()};
        UA_Int32 pos = 0;
        if (r.type == UA_PUBLISHREQUEST) {
            UA_PublishRequest p;
            ASSERT_EQ(UA_PublishRequest_decodeBinary(&in, &pos, &p), UA_RETVAL_OK);
            // Acknowledgements travel inside Publish requests, so the one for a message shows up
            // with a later request. An empty array (size 0 or negative) skips the loop.
            for (UA_Int32 i = 0; i < p.subscriptionAcknowledgementsSize; ++i) {
                EXPECT_EQ(p.subscriptionAcknowledgements[i]->subscriptionId, kServerSub);
                log->acks.push_back(p.subscriptionAcknowledgements[i]->sequenceNumber);
            }
            UA_PublishRequest_deleteMembers(&p);
            // Only queued here; the loop at the bottom sends the response if the script has an
            // answer left.
            waiting.push_back(r.requestId);
        } else if (r.type == UA_REPUBLISHREQUEST) {
            UA_RepublishRequest q;
            ASSERT_EQ(UA_RepublishRequest_decodeBinary(&in, &pos, &q), UA_RETVAL_OK);
            EXPECT_EQ(q.subscriptionId, kServerSub);
            log->republishes.push_back(q.retransmitSequenceNumber);
            // The requested number comes back with republish_value. In the first case Republish of
            // 2 returns message 2 with value 12. Zero never reaches fill_message from here, so it
            // cannot be taken for a status change.
            if (republish_value != 0) {
                UA_RepublishResponse a;
                UA_RepublishResponse_init(&a);
                fill_message(&a.notificationMessage, q.retransmitSequenceNumber, handle, republish_value);
                c.respond(r.requestId, UA_REPUBLISHRESPONSE, &a);
                UA_RepublishResponse_deleteMembers(&a);
            } else {
                // The refusal is a ServiceFault in place of a RepublishResponse, with the reason
                // in the response header.
                UA_ServiceFault fault;
                UA_ServiceFault_init(&fault);
                fault.responseHeader.serviceResult = UA_STATUSCODE_BADMESSAGENOTAVAILABLE;
                c.respond(r.requestId, UA_SERVICEFAULT, &fault);
            }
        } else if (r.type == UA_CLOSESESSIONREQUEST) {
            UA_CloseSessionResponse closed;
            UA_CloseSessionResponse_init(&closed);
            c.respond(r.requestId, UA_CLOSESESSIONRESPONSE, &closed);
            // The script stays until the client closes the connection, so the response to
            // CloseSession is not cut off by the server's end going away first.
            EXPECT_TRUE(c.wait_for_close());
            return;
        } else {
            ADD_FAILURE() << "unexpected request of type " << r.type;
            return;
        }
        // This runs after each request, so a Publish is answered as soon as it is read while
        // answers last. With {1, 11} and {3, 13} scripted, the first two Publish requests get
        // those two without waiting for any acknowledgement. Once `answers` is empty, further
        // requests stay in `waiting`, but their acknowledgements have been logged already.
        while (!waiting.empty() && !answers.empty()) {
            publish_response(c, waiting.front(), answers.front().first, handle, answers.front().second);
            waiting.erase(waiting.begin());
            answers.erase(answers.begin());
        }
    }
}

// Answers CreateSubscription and CreateMonitoredItems; *handle gets the
// item's client handle.
void create(Connection& c, UA_UInt32* handle) {
    // The two requests are expected in this order, the order in which the tests call
    // createSubscription and monitorValue.
    Request r;
    UA_CreateSubscriptionRequest sub;
    ASSERT_TRUE(c.read_request(&r, UA_CREATESUBSCRIPTIONREQUEST, &sub));
    // Matches the publishingInterval of 100 that each test sets in its parameters.
    EXPECT_EQ(sub.requestedPublishingInterval, 100.0);
    UA_CreateSubscriptionResponse created;
    UA_CreateSubscriptionResponse_init(&created);
    created.subscriptionId = kServerSub;
    created.revisedPublishingInterval = 100;
    created.revisedLifetimeCount = 60;
    created.revisedMaxKeepAliveCount = 10;
    c.respond(r.requestId, UA_CREATESUBSCRIPTIONRESPONSE, &created);
    UA_CreateMonitoredItemsRequest items;
    ASSERT_TRUE(c.read_request(&r, UA_CREATEMONITOREDITEMSREQUEST, &items));
    // Fatal, because element 0 is read right after it.
    ASSERT_EQ(items.itemsToCreateSize, 1);
    EXPECT_EQ(items.subscriptionId, kServerSub);
    *handle = items.itemsToCreate[0]->requestedParameters.clientHandle;
    // The handle was copied out by value, so the request can be freed.
    UA_CreateMonitoredItemsRequest_deleteMembers(&items);
    UA_CreateMonitoredItemsResponse answer;
    UA_CreateMonitoredItemsResponse_init(&answer);
    answer.resultsSize = 1;
    UA_Array_new(reinterpret_cast<void***>(&answer.results), 1, UA_MONITOREDITEMCREATERESULT);
    // This is the server's id for the item. The data changes sent later name the item by its
    // client handle and not by this id.
    answer.results[0]->monitoredItemId = 70;
    c.respond(r.requestId, UA_CREATEMONITOREDITEMSRESPONSE, &answer);
    UA_CreateMonitoredItemsResponse_deleteMembers(&answer);
}

struct Seen {
    // Filled by the two callbacks through their context pointer. The tests read it without a lock,
    // on the thread that runs the client.
    std::vector<UA_UInt32> values;
    std::vector<UA_StatusCode> statuses;
};

void on_change(UA_Client*, UA_UInt32, UA_UInt32, void* context, const UA_DataValue* value) {
    // Reads the first element as a UInt32 without looking at the type, which relies on
    // fill_message putting a UInt32 into every data change.
    static_cast<Seen*>(context)->values.push_back(*static_cast<const UA_UInt32*>(value->value.data[0]));
}

void on_status(UA_Client*, UA_UInt32, void* context, UA_StatusCode status) {
    // Gets BadTimeout from the scripted status change in the first test, and the outcome of making
    // the subscription again, Good included, in the reconnect test.
    static_cast<Seen*>(context)->statuses.push_back(status);
}

TEST(ClientSubscriptionFake, GapsRepublishedOrLostAndTheEndOfASubscription) {
    const struct {
        const char* name;
        // The numbers decide what the client has to notice: {1, 11}, {3, 13} leaves out 2, while
        // {2, 12} twice repeats a message. The repeat must not reach the callback again.
        std::vector<std::pair<UA_UInt32, UA_UInt32>> answers;  // sequence number, value (0: BadTimeout)
        UA_UInt32 republish_value;                             // 0: BadMessageNotAvailable
        // In the order of the callbacks. A republished message comes in its place: 3 arrives
        // before 2 is fetched, yet 12 is expected before 13.
        std::vector<UA_UInt32> values;
        std::vector<UA_StatusCode> statuses;
        // A repeated message is acknowledged again ({1, 2, 2, 3}), a republished one like any
        // other, and a lost one not at all. The message that ends the subscription is not
        // acknowledged either: {1} although 2 arrived.
        std::vector<UA_UInt32> republishes, acks;
        // Lost counts refused messages and those not asked for. From 1 to 30 the numbers 2 to 29
        // are missing, 28 in all: 2 to 17 are asked for and refused (16), and 18 to 29 are never
        // requested (12).
        UA_UInt64 republished, lost;
    } cases[] = {
        {"gap republished", {{1, 11}, {3, 13}, {4, 14}}, 12, {11, 12, 13, 14}, {}, {2}, {1, 2, 3, 4}, 1, 0},
        {"gap no longer there", {{1, 11}, {4, 14}, {5, 15}}, 0, {11, 14, 15}, {}, {2, 3}, {1, 4, 5}, 0, 2},
        {"a message again", {{1, 11}, {2, 12}, {2, 12}, {3, 13}}, 0, {11, 12, 13}, {}, {}, {1, 2, 2, 3}, 0, 0},
        {"lifetime ran out", {{1, 11}, {2, 0}}, 0, {11}, {UA_STATUSCODE_BADTIMEOUT}, {}, {1}, 0, 0},
        // 28 missing: 16 asked for, the rest lost unasked.
        {"gap beyond what is asked for",
         {{1, 11}, {30, 130}, {31, 131}},
         0,
         {11, 130, 131},
         {},
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {1, 30, 31},
         0,
         28},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Both are declared outside the inner block because the server's script and the client's
        // callbacks write to them, and they are compared after that block has ended.
        Log log;
        Seen seen;
        {
            // Each case gets a server of its own, so sequence numbers and client handles start
            // afresh.
            Server server([&](Connection& c) {
                ASSERT_TRUE(c.handshake());
                ASSERT_TRUE(c.accept_session());
                UA_UInt32 handle = 0;
                create(c, &handle);
                serve(c, k.answers, handle, k.republish_value, &log);
            });
            UA_Client client;
            UA_Client_init(&client);
            client.config.timeout = 2000;
            ASSERT_EQ(UA_Client_connect(&client, server.url().c_str()), UA_STATUSCODE_GOOD);
            ASSERT_EQ(UA_Client_createSession(&client), UA_STATUSCODE_GOOD);
            ASSERT_EQ(UA_Client_activateSession(&client), UA_STATUSCODE_GOOD);
            UA_ClientSubscriptionParameters p;
            UA_ClientSubscriptionParameters_init(&p);
            p.publishingInterval = 100;
            UA_UInt32 sub = 0;
            ASSERT_EQ(UA_Client_createSubscription(&client, &p, on_status, &seen, &sub, nullptr), UA_STATUSCODE_GOOD);
            UA_NodeId node;
            // The null node id is enough: the script takes the item's client handle and does not
            // look at which node is monitored.
            UA_NodeId_init(&node);
            ASSERT_EQ(UA_Client_monitorValue(&client, sub, &node, 13, nullptr, on_change, &seen, nullptr),
                      UA_STATUSCODE_GOOD);
            // The deadline keeps a missing message from hanging the test. When it passes, the loop
            // just ends and the comparisons below show what did not arrive.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while ((seen.values.size() < k.values.size() || seen.statuses.size() < k.statuses.size()) &&
                   std::chrono::steady_clock::now() < end)
                ASSERT_EQ(UA_Client_runIterate(&client, 50), UA_STATUSCODE_GOOD);
            // What is still to come: the acknowledgements of the last messages.
            for (int i = 0; i < 3; ++i) UA_Client_runIterate(&client, 20);
            UA_ClientSubscriptionInfo info{};
            const UA_StatusCode known = UA_Client_subscriptionInfo(&client, sub, &info);
            // The counters can be read only while the client knows the subscription. After the
            // status change the id is expected to be unknown, so there is nothing to compare.
            if (k.statuses.empty()) {
                EXPECT_EQ(known, UA_STATUSCODE_GOOD);
                EXPECT_EQ(info.republished, k.republished);
                EXPECT_EQ(info.lost, k.lost);
            } else {
                EXPECT_EQ(known, UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);  // forgotten
            }
            // CloseSession is what takes serve() out of its loop, and the disconnect then ends its
            // wait_for_close. Both have to happen before the block ends and the Server is
            // destroyed.
            EXPECT_EQ(UA_Client_closeSession(&client), UA_STATUSCODE_GOOD);
            EXPECT_EQ(UA_Client_disconnect(&client), UA_STATUSCODE_GOOD);
            UA_Client_deleteMembers(&client);
        }
        EXPECT_EQ(seen.values, k.values);
        EXPECT_EQ(seen.statuses, k.statuses);
        EXPECT_EQ(log.republishes, k.republishes);
        EXPECT_EQ(log.acks, k.acks);
    }
}

// Publish responses that arrive while the client waits for another
// response are kept; handling one of them in UA_Client_runIterate sends a
// Publish request for its slot before the call returns, so the server is
// not left short while the caller is busy between runs.
TEST(ClientSubscriptionFake, AKeptResponseHandledIsReplacedBeforeTheRunReturns) {
    // Atomic because the script counts up while the test thread polls it, unlike the vectors of
    // the other tests, which are read after the server's block.
    std::atomic<int> publishes_after_read{0};
    Seen seen;
    Server server([&](Connection& c) {
        ASSERT_TRUE(c.handshake());
        ASSERT_TRUE(c.accept_session());
        UA_UInt32 handle = 0;
        create(c, &handle);
        std::vector<UA_UInt32> waiting;
        Request r;
        // Both Publish requests must be in hand before the Read arrives, as their responses are to
        // reach the client while it waits for the Read's. Requests of other types are passed over.
        while (waiting.size() < 2) {
            ASSERT_TRUE(c.read_request(&r));
            if (r.type == UA_PUBLISHREQUEST) waiting.push_back(r.requestId);
        }
        UA_ReadRequest read;
        ASSERT_TRUE(c.read_request(&r, UA_READREQUEST, &read));
        UA_ReadRequest_deleteMembers(&read);
        publish_response(c, waiting[0], 1, handle, 11);  // both arrive before the Read's response
        publish_response(c, waiting[1], 2, handle, 12);
        UA_ReadResponse answer;
        UA_ReadResponse_init(&answer);
        answer.resultsSize = 1;
        UA_Array_new(reinterpret_cast<void***>(&answer.results), 1, UA_DATAVALUE);
        c.respond(r.requestId, UA_READRESPONSE, &answer);
        UA_ReadResponse_deleteMembers(&answer);
        for (;;) {
            ASSERT_TRUE(c.read_request(&r));
            // Counting starts after the Read's response, so the first two Publish requests are not
            // included. Those counted here are left unanswered, which keeps further messages out
            // of the picture.
            if (r.type == UA_PUBLISHREQUEST) ++publishes_after_read;
            if (r.type != UA_CLOSESESSIONREQUEST) continue;
            UA_CloseSessionResponse closed;
            UA_CloseSessionResponse_init(&closed);
            c.respond(r.requestId, UA_CLOSESESSIONRESPONSE, &closed);
            EXPECT_TRUE(c.wait_for_close());
            return;
        }
    });
    UA_Client client;
    UA_Client_init(&client);
    client.config.timeout = 2000;
    ASSERT_EQ(UA_Client_connect(&client, server.url().c_str()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_createSession(&client), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_activateSession(&client), UA_STATUSCODE_GOOD);
    UA_ClientSubscriptionParameters p;
    UA_ClientSubscriptionParameters_init(&p);
    p.publishingInterval = 100;
    UA_UInt32 sub = 0;
    ASSERT_EQ(UA_Client_createSubscription(&client, &p, on_status, &seen, &sub, nullptr), UA_STATUSCODE_GOOD);
    UA_NodeId node;
    UA_NodeId_init(&node);
    ASSERT_EQ(UA_Client_monitorValue(&client, sub, &node, 13, nullptr, on_change, &seen, nullptr), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_runIterate(&client, 0), UA_STATUSCODE_GOOD);  // the two Publish requests go out
    UA_NodeId state;
    UA_NodeId_init(&state);
    state.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    state.identifier.numeric = 2259;  // Server_ServerStatus_State
    UA_Variant value;
    // The returned status is not checked: the call is made for its wait, during which the two
    // Publish responses come in.
    UA_Client_readValue(&client, &state, &value);  // the empty data value answers it
    UA_Variant_deleteMembers(&value);
    ASSERT_EQ(UA_Client_runIterate(&client, 0), UA_STATUSCODE_GOOD);  // one kept response handled
    // Exactly one value: message 2 with 12 has arrived too but must still be kept after this run.
    EXPECT_EQ(seen.values, std::vector<UA_UInt32>{11});
    // The request may have left the client and not yet been read by the script, hence the wait.
    // The loop does not run the client, so a Publish that shows up here was sent before
    // UA_Client_runIterate returned.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (publishes_after_read.load() < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two requests were answered and one response handled, so one slot is free to refill. The
    // other stays taken until the response with 12 is handled.
    EXPECT_EQ(publishes_after_read.load(), 1) << "the handled response's slot is sent again, and only that one";
    EXPECT_EQ(UA_Client_closeSession(&client), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_disconnect(&client), UA_STATUSCODE_GOOD);
    UA_Client_deleteMembers(&client);
}

// The connection ends; on the reconnect the server cannot move the
// subscription (TransferSubscriptions: BadSubscriptionIdInvalid), so the
// client makes it again with its item under the same client handle and
// callback, or, when the server refuses it, forgets it and says why.
TEST(ClientSubscriptionFake, ReconnectMakesTheSubscriptionAgain) {
    const struct {
        const char* name;
        // Also the status the callback must report after the reconnect, Good when the subscription
        // was made again.
        UA_StatusCode create;  // the second CreateSubscription's answer
        std::vector<UA_UInt32> values;
    } cases[] = {
        {"made again", UA_STATUSCODE_GOOD, {11, 21}},
        {"refused", UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS, {11}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Log log;
        Seen seen;
        // Written by the script across both connections and compared after the server's block.
        std::vector<UA_UInt32> transferred, handles;
        {
            // The script runs once for each of the two connections, and `connection` tells it
            // which half to play. The client has to go through handshake and session again on the
            // second.
            Server server(2, [&](Connection& c, int connection) {
                ASSERT_TRUE(c.handshake());
                ASSERT_TRUE(c.accept_session());
                UA_UInt32 handle = 0;
                Request r;
                if (connection == 0) {
                    create(c, &handle);
                    handles.push_back(handle);
                    UA_PublishRequest p;
                    ASSERT_TRUE(c.read_request(&r, UA_PUBLISHREQUEST, &p));
                    UA_PublishRequest_deleteMembers(&p);
                    // The value gives the client something to deliver before the connection goes,
                    // so the list shows 11 from the old subscription and 21 from the new one.
                    publish_response(c, r.requestId, 1, handle, 11);
                    return;  // the connection ends
                }
                UA_TransferSubscriptionsRequest t;
                ASSERT_TRUE(c.read_request(&r, UA_TRANSFERSUBSCRIPTIONSREQUEST, &t));
                // The ids are copied by value, since `t` is freed before the script goes on.
                for (UA_Int32 i = 0; i < t.subscriptionIdsSize; ++i) transferred.push_back(*t.subscriptionIds[i]);
                UA_TransferSubscriptionsResponse moved;
                UA_TransferSubscriptionsResponse_init(&moved);
                // One result for each id asked about, all of them refused below.
                moved.resultsSize = t.subscriptionIdsSize;
                UA_Array_new(reinterpret_cast<void***>(&moved.results), moved.resultsSize, UA_TRANSFERRESULT);
                for (UA_Int32 i = 0; i < moved.resultsSize; ++i)
                    moved.results[i]->statusCode = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
                c.respond(r.requestId, UA_TRANSFERSUBSCRIPTIONSRESPONSE, &moved);
                UA_TransferSubscriptionsResponse_deleteMembers(&moved);
                UA_TransferSubscriptionsRequest_deleteMembers(&t);
                if (k.create == UA_STATUSCODE_GOOD) {
                    create(c, &handle);
                    handles.push_back(handle);
                    // The new subscription numbers its messages from 1 again. The client must take
                    // this as a fresh start and not as a repeat of the 1 it had before, or 21
                    // would never reach the callback.
                    serve(c, {{1, 21}}, handle, 0, &log);
                    return;
                }
                UA_CreateSubscriptionRequest sub;
                ASSERT_TRUE(c.read_request(&r, UA_CREATESUBSCRIPTIONREQUEST, &sub));
                UA_ServiceFault fault;
                UA_ServiceFault_init(&fault);
                fault.responseHeader.serviceResult = k.create;
                c.respond(r.requestId, UA_SERVICEFAULT, &fault);
                // With no answers scripted, this only takes the requests that remain until
                // CloseSession.
                serve(c, {}, 0, 0, &log);
            });
            UA_Client client;
            UA_Client_init(&client);
            client.config.timeout = 2000;
            ASSERT_EQ(UA_Client_connect(&client, server.url().c_str()), UA_STATUSCODE_GOOD);
            ASSERT_EQ(UA_Client_createSession(&client), UA_STATUSCODE_GOOD);
            ASSERT_EQ(UA_Client_activateSession(&client), UA_STATUSCODE_GOOD);
            UA_ClientSubscriptionParameters p;
            UA_ClientSubscriptionParameters_init(&p);
            p.publishingInterval = 100;
            UA_UInt32 sub = 0;
            ASSERT_EQ(UA_Client_createSubscription(&client, &p, on_status, &seen, &sub, nullptr), UA_STATUSCODE_GOOD);
            UA_NodeId node;
            UA_NodeId_init(&node);
            ASSERT_EQ(UA_Client_monitorValue(&client, sub, &node, 13, nullptr, on_change, &seen, nullptr),
                      UA_STATUSCODE_GOOD);
            UA_StatusCode status = UA_STATUSCODE_GOOD;
            // Up to 40 runs of 50 ms, about two seconds, until a run reports something other than
            // Good. If the end of the connection goes unnoticed, the status stays Good and the
            // check below fails.
            for (int i = 0; i < 40 && status == UA_STATUSCODE_GOOD; ++i) status = UA_Client_runIterate(&client, 50);
            EXPECT_EQ(status, UA_STATUSCODE_BADCONNECTIONCLOSED);
            ASSERT_EQ(UA_Client_reconnect(&client), UA_STATUSCODE_GOOD);
            // Checked with no run in between, so the callback must have been called, once, before
            // UA_Client_reconnect returned.
            EXPECT_EQ(seen.statuses, std::vector<UA_StatusCode>{k.create});
            UA_ClientSubscriptionInfo info;
            // The id the client gave out before the reconnect must still work for the subscription
            // made again, so the caller does not need a new one.
            EXPECT_EQ(UA_Client_subscriptionInfo(&client, sub, &info),
                      k.create == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
            // In the refused case the single expected value, 11, came before the connection ended,
            // so the loop has nothing to wait for.
            for (int i = 0; i < 40 && seen.values.size() < k.values.size(); ++i)
                ASSERT_EQ(UA_Client_runIterate(&client, 50), UA_STATUSCODE_GOOD);
            EXPECT_EQ(UA_Client_closeSession(&client), UA_STATUSCODE_GOOD);
            EXPECT_EQ(UA_Client_disconnect(&client), UA_STATUSCODE_GOOD);
            UA_Client_deleteMembers(&client);
        }
        EXPECT_EQ(seen.values, k.values);
        // The client asks once, for the server's id of its one subscription.
        EXPECT_EQ(transferred, std::vector<UA_UInt32>{kServerSub});
        // When the subscription is refused, create() runs on the first connection only, so a
        // single handle is recorded.
        ASSERT_EQ(handles.size(), k.create == UA_STATUSCODE_GOOD ? 2u : 1u);
        if (handles.size() == 2) {
            // The server is given the same handle again, so its data changes still lead to the
            // callback registered before the reconnect.
            EXPECT_EQ(handles[0], handles[1]);
        }
    }
}

}  // namespace
