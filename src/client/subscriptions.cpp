// Subscriptions in the client: the records of the subscriptions and items
// the client made (for its callbacks and for a reconnect), the Publish
// requests in flight with the responses kept for them, acknowledgements,
// gaps filled with Republish.
#include <cstring>

#include "client/client_internal.h"
#include "transport/bytes.h"
#include "transport/clock.h"
#include "transport/decode_budget.h"
#include "transport/log.h"
#include "ua_addressspace.h"
#include "ua_statuscodes.h"

namespace ua {
namespace {

constexpr UA_UInt32 kValueAttribute = 13;
constexpr UA_UInt32 kReporting = 2;  // MonitoringMode
constexpr UA_UInt32 kBothTimestamps = 2;
constexpr UA_UInt32 kMaxGap = 16;   // messages of one gap asked for again
constexpr UA_Int32 kMaxAcks = 64;   // acknowledgements waiting for the next Publish
constexpr UA_Int32 kFirstSize = 4;  // entries of a table when it is first made

// `id` and `subscription` are the client's numbers and stay the same across a reconnect, while
// `serverId` changes when the item is created again. The item names its subscription by id and not
// by pointer, because the tables move when they grow and their entries move when one is removed.
struct Item {
    UA_UInt32 id;            // the client's; the client handle on the wire too
    UA_UInt32 subscription;  // the client's id of its subscription
    UA_UInt32 serverId;
    UA_MonitoredItemCreateRequest request;  // owned; sent again on a reconnect
    UA_ClientDataChangeCallback dataChange;
    UA_ClientEventCallback event;
    void* context;
};

// `requested` is what the caller asked for and is what gets sent again on a new session;
// `info.revised` is what the server granted. An `info.serverId` of 0 means the server has no such
// subscription for this client.
struct Subscription {
    UA_UInt32 id;
    UA_ClientSubscriptionParameters requested;
    UA_ClientSubscriptionInfo info;
    UA_ClientStatusCallback status;
    void* context;
    bool transferred;  // moved to the new session by a reconnect
};

// A Publish request in flight: requestId 0 is a free slot; `arrived` once
// its response came, with the body kept until runIterate handles it.
struct Slot {
    UA_UInt32 requestId;
    bool arrived;
    UA_UInt64 order;  // of arrival
    UA_ByteString body;
};

// A single heap block hung on the client, made by state() on first use and freed by
// subscriptions_release. Pointers into `subs` and `items` hold until the table grows or an entry
// is removed, so code that has run a callback looks its entry up again by id.
struct State {
    Subscription* subs;
    UA_UInt32 subCount, subCapacity;
    Item* items;
    UA_UInt32 itemCount, itemCapacity;
    Slot slots[UA_CLIENT_MAX_PUBLISH_REQUESTS];
    UA_UInt64 arrivals;
    UA_SubscriptionAcknowledgement acks[kMaxAcks];
    UA_Int32 ackCount;
    UA_UInt32 lastId;        // of subscriptions and items alike
    UA_UInt32 publishLimit;  // 0, or fewer requests since the server refused more
    bool running;            // inside runIterate, which a callback may not call again
};

bool is_bad(UA_StatusCode s) {
    return (s & 0x80000000u) != 0;
}

State* state_of(const UA_Client* c) {
    return static_cast<State*>(c->subscriptions);
}

// Zeroed memory is a valid empty state: no tables, requestId 0 in the slots so that they are free,
// and no limit on Publish requests. state_of, by contrast, returns null until this has run once.
State* state(UA_Client* c) {
    if (c->subscriptions == nullptr) {
        void* block = heap_alloc(sizeof(State));
        if (block == nullptr) return nullptr;
        std::memset(block, 0, sizeof(State));
        c->subscriptions = block;
    }
    return state_of(c);
}

// Room for one more entry of a table of at most `most` entries.
template <typename T>
UA_StatusCode make_room(T** table, UA_UInt32 count, UA_UInt32* capacity) {
    // Capacity goes 0, 4, 8, 16 and so on. Entries move by their bytes, so the requests inside
    // items change place without being copied, and the old block is freed without releasing them.
    // When memory runs out, table and capacity stay as they were. The configured limits are
    // checked by the callers before they come here.
    if (count < *capacity) return UA_STATUSCODE_GOOD;
    const UA_UInt32 next = *capacity == 0 ? kFirstSize : *capacity * 2;
    auto* block = static_cast<T*>(heap_alloc(sizeof(T) * next));
    if (block == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (count > 0) std::memcpy(static_cast<void*>(block), *table, sizeof(T) * count);
    heap_free(*table);
    *table = block;
    *capacity = next;
    return UA_STATUSCODE_GOOD;
}

Subscription* find_sub(State* st, UA_UInt32 id) {
    for (UA_UInt32 i = 0; st != nullptr && i < st->subCount; ++i)
        if (st->subs[i].id == id) return &st->subs[i];
    return nullptr;
}

Subscription* find_sub_by_server(State* st, UA_UInt32 server_id) {
    // Server id 0 must not match: several subscriptions can carry it at the same time after a
    // transfer that failed.
    for (UA_UInt32 i = 0; st != nullptr && server_id != 0 && i < st->subCount; ++i)
        if (st->subs[i].info.serverId == server_id) return &st->subs[i];
    return nullptr;
}

Item* find_item(State* st, UA_UInt32 subscription, UA_UInt32 id) {
    for (UA_UInt32 i = 0; st != nullptr && i < st->itemCount; ++i)
        if (st->items[i].id == id && st->items[i].subscription == subscription) return &st->items[i];
    return nullptr;
}

// The last entry fills the gap, so the order of the table is not kept and a pointer to the last
// item goes stale. A loop that removes while it walks must look at the same index again.
void forget_item(State* st, Item* item) {
    UA_MonitoredItemCreateRequest_deleteMembers(&item->request);
    *item = st->items[--st->itemCount];
}

// The subscription and its items; the acknowledgements for it are dropped.
void forget_sub(State* st, Subscription* sub) {
    const UA_UInt32 id = sub->id, server_id = sub->info.serverId;
    // `i` stands still after a removal because another item has taken that place. With items of
    // subscriptions 1, 2, 1 and id 1 to forget: index 0 receives the last item, which is of 1 too
    // and goes as well, then index 0 holds the item of 2 and `i` moves on.
    for (UA_UInt32 i = 0; i < st->itemCount;) {
        if (st->items[i].subscription == id) {
            forget_item(st, &st->items[i]);
        } else {
            ++i;
        }
    }
    UA_Int32 kept = 0;
    // The acknowledgements that stay are closed up in place and keep their order, so acknowledge()
    // still finds the oldest at the front.
    for (UA_Int32 i = 0; i < st->ackCount; ++i)
        if (st->acks[i].subscriptionId != server_id) st->acks[kept++] = st->acks[i];
    st->ackCount = kept;
    *sub = st->subs[--st->subCount];
}

void release_slot(Slot* s) {
    release_bytes(&s->body);
    *s = Slot{0, false, 0, UA_ByteString{-1, nullptr}};
}

UA_UInt32 next_id(State* st) {
    // 0 is skipped when the counter wraps: after 4294967295 the next id is 1.
    if (++st->lastId == 0) ++st->lastId;
    return st->lastId;
}

// ---- The services, one subscription or item each ----

UA_StatusCode create_on_server(UA_Client* c, Subscription* sub) {
    UA_CreateSubscriptionRequest request;
    UA_CreateSubscriptionResponse response;
    UA_CreateSubscriptionRequest_init(&request);
    UA_CreateSubscriptionResponse_init(&response);
    const UA_ClientSubscriptionParameters& p = sub->requested;
    request.requestedPublishingInterval = p.publishingInterval;
    request.requestedLifetimeCount = p.lifetimeCount;
    request.requestedMaxKeepAliveCount = p.maxKeepAliveCount;
    request.maxNotificationsPerPublish = p.maxNotificationsPerPublish;
    request.publishingEnabled = p.publishingEnabled;
    request.priority = p.priority;
    const UA_StatusCode status =
        UA_Client_service(c, UA_CREATESUBSCRIPTIONREQUEST, &request, UA_CREATESUBSCRIPTIONRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        // The counters go on; the sequence numbers start again.
        sub->info.serverId = response.subscriptionId;
        // With 0 here handle_publish expects message 1 next, and it also takes 0 as "nothing
        // received yet".
        sub->info.lastSequenceNumber = 0;
        // Starts from the requested values because the response revises three of them; the others
        // are recorded as asked for. When the service fails, the subscription's record is left
        // unchanged.
        sub->info.revised = p;
        sub->info.revised.publishingInterval = response.revisedPublishingInterval;
        sub->info.revised.lifetimeCount = response.revisedLifetimeCount;
        sub->info.revised.maxKeepAliveCount = response.revisedMaxKeepAliveCount;
    }
    UA_CreateSubscriptionResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode create_item_on_server(UA_Client* c, UA_UInt32 server_sub, Item* item) {
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsResponse response;
    UA_CreateMonitoredItemsRequest_init(&request);
    UA_CreateMonitoredItemsResponse_init(&response);
    UA_MonitoredItemCreateRequest* items[1] = {&item->request};  // borrowed: the request is never released
    request.subscriptionId = server_sub;
    request.timestampsToReturn = kBothTimestamps;
    request.itemsToCreateSize = 1;
    request.itemsToCreate = items;
    UA_StatusCode status =
        UA_Client_service(c, UA_CREATEMONITOREDITEMSREQUEST, &request, UA_CREATEMONITOREDITEMSRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) {
        // The service's own status says nothing about the single item, which has its own code. A
        // refused item gets server id 0, and UA_Client_deleteMonitoredItem then leaves out the
        // call to the server.
        status = response.results[0]->statusCode;
        item->serverId = is_bad(status) ? 0 : response.results[0]->monitoredItemId;
    }
    UA_CreateMonitoredItemsResponse_deleteMembers(&response);
    return status;
}

// The record of type index `type` as the body of an extension object.
UA_StatusCode extension_of(UA_Int32 type, const void* record, UA_ExtensionObject* x) {
    // The size is computed first so that the body fits the encoding exactly. If the encoding
    // fails, the body stays allocated in *x, and the caller releases it with the request that
    // holds it, as add_item does.
    const UA_Int32 size = UA_calcSize(record, static_cast<UA_UInt32>(type));
    if (size < 0 || !allocate_bytes(&x->body, size)) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_Int32 pos = 0;
    if (UA_encodeBinary(record, &pos, type, &x->body) != UA_RETVAL_OK) return UA_STATUSCODE_BADENCODINGERROR;
    x->typeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    x->typeId.identifier.numeric = static_cast<UA_UInt32>(UA_VTableIndexToNs0Encoding(type));
    x->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    return UA_STATUSCODE_GOOD;
}

// What an item is made of: its attribute, parameters, filter (a record of
// type index filterType, or none) and callback.
struct ItemParts {
    UA_UInt32 attribute;
    UA_Double sampling;
    UA_UInt32 queue;
    UA_Boolean discardOldest;
    UA_Int32 filterType;
    const void* filter;
    UA_ClientDataChangeCallback dataChange;
    UA_ClientEventCallback event;
    void* context;
};

// Adds an item to the subscription: kept only when the server created it.
UA_StatusCode add_item(UA_Client* c, UA_UInt32 subscription_id, const UA_NodeId* node, const ItemParts& parts,
                       UA_UInt32* item_id) {
    State* st = state_of(c);
    Subscription* sub = find_sub(st, subscription_id);
    // Also covers a client that has no state yet: find_sub returns null for a null `st`, so `st`
    // is not read before this check.
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    if (st->itemCount >= c->config.maxMonitoredItems) return UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
    // Room is made before the server is asked. Done the other way round, a lack of memory would
    // leave an item on the server that the client has no record of.
    UA_StatusCode status = make_room(&st->items, st->itemCount, &st->itemCapacity);
    if (status != UA_STATUSCODE_GOOD) return status;
    Item item{};
    UA_MonitoredItemCreateRequest_init(&item.request);
    item.id = next_id(st);
    item.subscription = subscription_id;
    item.dataChange = parts.dataChange;
    item.event = parts.event;
    item.context = parts.context;
    UA_MonitoredItemCreateRequest& r = item.request;
    // The node id is copied and the filter below is encoded into the request because the item
    // outlives this call and is sent again after a reconnect. The caller may release both as soon
    // as the function returns.
    if (UA_NodeId_copy(node, &r.itemToMonitor.nodeId) != UA_RETVAL_OK) status = UA_STATUSCODE_BADOUTOFMEMORY;
    r.itemToMonitor.attributeId = parts.attribute;
    r.monitoringMode = kReporting;
    // The server sends this handle back with its notifications, and data_changes and events find
    // the item by it. Being the client's own id, it remains right when the item is created again
    // under another server id.
    r.requestedParameters.clientHandle = item.id;
    r.requestedParameters.samplingInterval = parts.sampling;
    r.requestedParameters.queueSize = parts.queue;
    r.requestedParameters.discardOldest = parts.discardOldest;
    if (status == UA_STATUSCODE_GOOD && parts.filter != nullptr)
        status = extension_of(parts.filterType, parts.filter, &r.requestedParameters.filter);
    if (status == UA_STATUSCODE_GOOD) status = create_item_on_server(c, sub->info.serverId, &item);
    // An Uncertain code keeps the item and is returned to the caller as it is. On a bad one the
    // copied node id and the encoded filter go with the request.
    if (is_bad(status)) {
        UA_MonitoredItemCreateRequest_deleteMembers(&r);
        return status;
    }
    // The service call ran no callbacks, so the subscription and the room stand.
    st->items[st->itemCount++] = item;
    find_sub(st, subscription_id)->info.items++;
    if (item_id != nullptr) *item_id = item.id;
    return status;
}

// ---- Notifications ----

template <typename T>
bool decode_notification(UA_Client* c, const UA_ExtensionObject& x, UA_Int32 (*init)(T*),
                         UA_Int32 (*decode)(const UA_ByteString*, UA_Int32*, T*), T* out) {
    // Initialised before decoding, so the caller can release *out whether this succeeds or not.
    // Bytes left over after the record count as a failure too, and the budget bounds what decoding
    // may use by the configured maxDecodeBytes.
    init(out);
    UA_Int32 pos = 0;
    DecodeBudget budget(c->config.maxDecodeBytes);
    return budget.decode_status(decode(&x.body, &pos, out)) == UA_STATUSCODE_GOOD && pos == x.body.length;
}

void data_changes(UA_Client* c, UA_UInt32 subscription_id, const UA_ExtensionObject& x) {
    UA_DataChangeNotification n;
    if (decode_notification(c, x, UA_DataChangeNotification_init, UA_DataChangeNotification_decodeBinary, &n)) {
        for (UA_Int32 i = 0; i < n.monitoredItemsSize; ++i) {
            const UA_MonitoredItemNotification* m = n.monitoredItems[i];
            // Looked up afresh for each notification, since an earlier callback may have deleted
            // the item, its subscription or the whole state; find_item accepts a null state. A
            // handle without an item is passed over without a message. The decoded notification is
            // local and stays valid through the callbacks.
            const Item* item = find_item(state_of(c), subscription_id, m->clientHandle);
            if (item == nullptr || item->dataChange == nullptr) continue;
            // Copied out: the callback may delete the item.
            const UA_ClientDataChangeCallback callback = item->dataChange;
            callback(c, subscription_id, item->id, item->context, &m->value);
        }
    } else {
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SERVICES, "undecodable data change notification");
    }
    UA_DataChangeNotification_deleteMembers(&n);
}

void events(UA_Client* c, UA_UInt32 subscription_id, const UA_ExtensionObject& x) {
    UA_EventNotificationList n;
    if (decode_notification(c, x, UA_EventNotificationList_init, UA_EventNotificationList_decodeBinary, &n)) {
        for (UA_Int32 i = 0; i < n.eventsSize; ++i) {
            const UA_EventFieldList* e = n.events[i];
            const Item* item = find_item(state_of(c), subscription_id, e->clientHandle);
            if (item == nullptr || item->event == nullptr) continue;
            const UA_ClientEventCallback callback = item->event;
            // A null array has size -1; the callback gets 0 instead and need not deal with
            // negative counts.
            callback(c, subscription_id, item->id, item->context, e->eventFieldsSize > 0 ? e->eventFieldsSize : 0,
                     e->eventFields);
        }
    } else {
        log(c->config.logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SERVICES, "undecodable event notification");
    }
    UA_EventNotificationList_deleteMembers(&n);
}

void status_change(UA_Client* c, UA_UInt32 subscription_id, const UA_ExtensionObject& x) {
    UA_StatusChangeNotification n;
    const bool ok =
        decode_notification(c, x, UA_StatusChangeNotification_init, UA_StatusChangeNotification_decodeBinary, &n);
    // Read before the release, because `n` must not be used after it. The release comes ahead of
    // the checks so that the early return below leaks nothing.
    const UA_StatusCode status = n.status;
    UA_StatusChangeNotification_deleteMembers(&n);
    Subscription* sub = find_sub(state_of(c), subscription_id);
    if (!ok || sub == nullptr) return;
    // Callback and context are taken out first: forget_sub puts another subscription, or none, in
    // this place. The callback comes last, when the record is already gone, so it sees the final
    // state and may create a new subscription. A status other than BadTimeout leaves the record in
    // place.
    const UA_ClientStatusCallback callback = sub->status;
    void* context = sub->context;
    log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SERVICES, "subscription %u: status %s",
        static_cast<unsigned>(sub->info.serverId), UA_StatusCode_name(status) ? UA_StatusCode_name(status) : "?");
    // BadTimeout: the server's lifetime of it ran out and it is gone.
    if (status == UA_STATUSCODE_BADTIMEOUT) forget_sub(state_of(c), sub);
    if (callback != nullptr) callback(c, subscription_id, context, status);
}

// The notifications of one message, in order.
void dispatch(UA_Client* c, UA_UInt32 subscription_id, const UA_NotificationMessage& m) {
    for (UA_Int32 i = 0; i < m.notificationDataSize; ++i) {
        const UA_ExtensionObject* x = m.notificationData[i];
        // Elements that are not a byte string body with a numeric type id in namespace 0 are
        // skipped, and the rest of the message still counts. The mask takes off the two flag bits
        // of the encoding byte, leaving the kind of node id: two-byte, four-byte and full numeric
        // ids pass.
        if (x == nullptr || x->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
            x->typeId.namespace_ != 0 || (x->typeId.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC)
            continue;
        const UA_Int32 type = UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(x->typeId.identifier.numeric));
        if (type == UA_DATACHANGENOTIFICATION) data_changes(c, subscription_id, *x);
        if (type == UA_EVENTNOTIFICATIONLIST) events(c, subscription_id, *x);
        if (type == UA_STATUSCHANGENOTIFICATION) status_change(c, subscription_id, *x);
        // Checked after each element, as a message can hold several and a status change of
        // BadTimeout removes the subscription too.
        if (find_sub(state_of(c), subscription_id) == nullptr) return;  // a callback deleted it
    }
}

void acknowledge(State* st, UA_UInt32 server_id, UA_UInt32 sequence_number) {
    // The table is full at 64 entries: entries 1 to 63 move down by one place and the new one goes
    // in at index 63.
    if (st->ackCount == kMaxAcks) {
        // The oldest goes unacknowledged; the server drops it from its queue in time.
        std::memmove(st->acks, st->acks + 1, sizeof st->acks[0] * (kMaxAcks - 1));
        --st->ackCount;
    }
    st->acks[st->ackCount++] = UA_SubscriptionAcknowledgement{server_id, sequence_number};
}

// Sequence numbers wrap from 4294967295 to 1; 0 is not used, which leaves it free to mean "none
// yet" in lastSequenceNumber.
UA_UInt32 after(UA_UInt32 sequence_number) {
    return sequence_number == UINT32_MAX ? 1 : sequence_number + 1;
}

// A message with notifications: counted, acknowledged and dispatched.
void deliver(UA_Client* c, Subscription* sub, const UA_NotificationMessage& m) {
    const UA_UInt32 id = sub->id;
    // The counters and the acknowledgement are written before dispatch, because a callback may
    // delete the subscription and make `sub` stale. forget_sub then drops the acknowledgement just
    // added. After dispatch nothing here touches `sub` again, and callers must look it up anew as
    // well.
    sub->info.notifications++;
    sub->info.lastSequenceNumber = m.sequenceNumber;
    acknowledge(state_of(c), sub->info.serverId, m.sequenceNumber);
    dispatch(c, id, m);
}

// Asks for the messages from `first` up to (not including) `end` again.
UA_StatusCode fill_gap(UA_Client* c, UA_UInt32 id, UA_UInt32 first, UA_UInt32 end) {
    UA_UInt32 asked = 0;
    // If 4 was the last message and 8 has arrived, first is 5 and end is 8, so 5, 6 and 7 are
    // asked for in turn and delivered in order. The caller delivers 8 itself. The subscription is
    // looked up on each pass since delivery runs callbacks.
    for (UA_UInt32 n = first; n != end; n = after(n)) {
        Subscription* sub = find_sub(state_of(c), id);
        if (sub == nullptr) return UA_STATUSCODE_GOOD;
        // After 16 requests the rest of the gap is given up. With first = 5 and end = 30, messages
        // 5 to 20 are asked for; at n = 21 the count of lost messages grows by 30 - 21 = 9, and
        // the last number becomes 29 so that message 30 follows on without a new gap.
        if (asked++ == kMaxGap) {
            sub->info.lost += (end - n);
            sub->info.lastSequenceNumber = end - 1;
            return UA_STATUSCODE_GOOD;
        }
        UA_RepublishRequest request;
        UA_RepublishResponse response;
        UA_RepublishRequest_init(&request);
        UA_RepublishResponse_init(&response);
        request.subscriptionId = sub->info.serverId;
        request.retransmitSequenceNumber = n;
        const UA_StatusCode status =
            UA_Client_service(c, UA_REPUBLISHREQUEST, &request, UA_REPUBLISHRESPONSE, &response);
        sub = find_sub(state_of(c), id);
        if (status == UA_STATUSCODE_GOOD && sub != nullptr) {
            sub->info.republished++;
            deliver(c, sub, response.notificationMessage);
        } else if (sub != nullptr) {
            // A message that cannot be had again is counted, and its number is still taken as
            // passed. Without that the same gap would be found once more with the next response.
            sub->info.lost++;
            sub->info.lastSequenceNumber = n;
        }
        UA_RepublishResponse_deleteMembers(&response);
        // Any code but these is of the connection or the session.
        if (is_bad(status) && status != UA_STATUSCODE_BADMESSAGENOTAVAILABLE &&
            status != UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID)
            return status;
    }
    return UA_STATUSCODE_GOOD;
}

// Whether `n` lies ahead of `expected` (in the order that wraps).
bool ahead(UA_UInt32 n, UA_UInt32 expected) {
    // The unsigned difference handles the wrap: n = 2 against 4294967295 gives 3, which is ahead,
    // while n = 4 against 5 gives 4294967295, which is behind. Equal numbers are not ahead.
    const UA_UInt32 d = n - expected;
    return d != 0 && d < 0x80000000u;
}

UA_StatusCode handle_publish(UA_Client* c, const UA_PublishResponse& r) {
    Subscription* sub = find_sub_by_server(state_of(c), r.subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_GOOD;  // deleted meanwhile
    const UA_NotificationMessage& m = r.notificationMessage;
    const bool keep_alive = m.notificationDataSize <= 0;
    // Kept because `sub` can go stale in fill_gap, which runs callbacks; the subscription is then
    // found again by this id.
    const UA_UInt32 id = sub->id;
    // A keep-alive carries the number the next message will have.
    const UA_UInt32 expected = after(sub->info.lastSequenceNumber);
    const UA_UInt32 end = m.sequenceNumber;
    if (keep_alive) sub->info.keepAlives++;
    // Works for both kinds of response. With 4 as the last number, a keep-alive carrying 5 shows
    // no gap, while one carrying 7 shows that 5 and 6 are missing, and they are asked for although
    // no new message came.
    if (ahead(end, expected)) {
        const UA_StatusCode status = fill_gap(c, id, expected, end);
        if (status != UA_STATUSCODE_GOOD) return status;
        sub = find_sub(state_of(c), id);
        if (sub == nullptr) return UA_STATUSCODE_GOOD;
    }
    if (keep_alive) return UA_STATUSCODE_GOOD;
    // The test for 0 lets the first message of a subscription through whatever its number.
    // Otherwise a number equal to the last one or behind it is a repeat.
    if (!ahead(m.sequenceNumber, sub->info.lastSequenceNumber) && sub->info.lastSequenceNumber != 0) {
        // Seen before (it came again): acknowledged once more, not delivered twice.
        acknowledge(state_of(c), sub->info.serverId, m.sequenceNumber);
        return UA_STATUSCODE_GOOD;
    }
    deliver(c, sub, m);
    return UA_STATUSCODE_GOOD;
}

UA_UInt32 slots_in_use(const State* st) {
    UA_UInt32 n = 0;
    // Slots whose response has arrived but is not handled yet count as in use too.
    for (const Slot& s : st->slots) n += s.requestId != 0 ? 1 : 0;
    return n;
}

// A response kept for a Publish request: decoded and handled.
UA_StatusCode handle_body(UA_Client* c, const UA_ByteString& body) {
    UA_PublishResponse r;
    UA_PublishResponse_init(&r);
    UA_StatusCode status = client_decode_response(c, body, UA_PUBLISHRESPONSE, &r);
    State* st = state_of(c);
    if (status == UA_STATUSCODE_BADTOOMANYPUBLISHREQUESTS && st != nullptr) {
        // handle_arrived has freed the slot of this response already, hence the 1. With four
        // others in use, in_flight is 5 and the limit becomes 4; the limit does not fall below 1.
        // It stays in force until subscriptions_connection_lost clears it, and top_up obeys it.
        const UA_UInt32 in_flight = slots_in_use(st) + 1;  // with the one just answered
        st->publishLimit = in_flight > 1 ? in_flight - 1 : 1;
        log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SERVICES, "the server takes %u Publish requests",
            static_cast<unsigned>(st->publishLimit));
        status = UA_STATUSCODE_GOOD;
    } else if (status == UA_STATUSCODE_BADTIMEOUT || status == UA_STATUSCODE_BADNOSUBSCRIPTION) {
        status = UA_STATUSCODE_GOOD;  // sent again while there are subscriptions
    } else if (status == UA_STATUSCODE_GOOD) {
        status = handle_publish(c, r);
    }
    UA_PublishResponse_deleteMembers(&r);
    return status;
}

// The oldest response kept, if any: handled; *handled tells.
UA_StatusCode handle_arrived(UA_Client* c, bool* handled) {
    State* st = state_of(c);
    if (st == nullptr) return UA_STATUSCODE_GOOD;  // a callback closed the session
    Slot* first = nullptr;
    // Slots are reused in whatever order they come free, so their index says nothing about age;
    // `order` restores the sequence in which the responses arrived.
    for (Slot& s : st->slots)
        if (s.arrived && (first == nullptr || s.order < first->order)) first = &s;
    if (first == nullptr) return UA_STATUSCODE_GOOD;
    // The body is taken out and the slot freed before the handling. A callback may close the
    // session and with it release the state that holds the slots; the local body survives that and
    // is released at the end of this function.
    UA_ByteString body = first->body;
    first->body = UA_ByteString{-1, nullptr};
    release_slot(first);
    *handled = true;
    const UA_StatusCode status = handle_body(c, body);
    release_bytes(&body);
    return status;
}

// The time the server may hold a Publish request: twice the longest
// keep-alive period, and the client's timeout at least.
UA_UInt32 publish_hint(const UA_Client* c) {
    const State* st = state_of(c);
    double longest = 0;
    for (UA_UInt32 i = 0; i < st->subCount; ++i) {
        const UA_ClientSubscriptionParameters& p = st->subs[i].info.revised;
        // One interval is added to the keep-alive count, and 1.0 makes the arithmetic run in
        // double, where it cannot wrap. An interval of 500 ms with a count of 10 gives 500 * 11 =
        // 5500 ms, hence a hint of 11000 ms. The cap below keeps the cast within 32 bits.
        const double period = p.publishingInterval * (p.maxKeepAliveCount + 1.0);
        if (period > longest) longest = period;
    }
    const double hint = 2 * longest;
    if (hint > 4e9) return 4000000000u;
    return hint > c->config.timeout ? static_cast<UA_UInt32>(hint) : c->config.timeout;
}

// Publish requests until as many are in flight as configured, the first
// with the acknowledgements that wait.
UA_StatusCode top_up(UA_Client* c) {
    State* st = state_of(c);
    if (st == nullptr) return UA_STATUSCODE_GOOD;
    // Without subscriptions the target is 0 and nothing is sent.
    UA_UInt32 target = st->subCount == 0 ? 0 : c->config.publishRequests;
    if (st->publishLimit != 0 && st->publishLimit < target) target = st->publishLimit;
    for (Slot& s : st->slots) {
        if (slots_in_use(st) >= target) break;
        if (s.requestId != 0) continue;
        UA_PublishRequest request;
        UA_PublishRequest_init(&request);
        UA_SubscriptionAcknowledgement* acks[kMaxAcks];
        // The pointers lead into the state's own table, so that table must not change until
        // client_send returns.
        for (UA_Int32 i = 0; i < st->ackCount; ++i) acks[i] = &st->acks[i];
        request.subscriptionAcknowledgementsSize = st->ackCount;
        request.subscriptionAcknowledgements = st->ackCount > 0 ? acks : nullptr;  // borrowed
        UA_UInt32 request_id = 0;
        const UA_StatusCode status = client_send(c, UA_PUBLISHREQUEST, &request, publish_hint(c), &request_id);
        if (status != UA_STATUSCODE_GOOD) return status;
        st = state_of(c);
        if (st == nullptr) return UA_STATUSCODE_BADCONNECTIONCLOSED;
        // Cleared after the send went well: on a failure the acknowledgements stay for a later
        // attempt. Further requests of this loop then carry none, so the same acknowledgement does
        // not go out twice.
        st->ackCount = 0;
        // subscriptions_keep matches an incoming response to the slot by this number. Setting it
        // also marks the slot as in use for the count at the top of the loop.
        s.requestId = request_id;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode check_parameters(const UA_ClientSubscriptionParameters* p) {
    // The comparison of the interval with itself catches NaN, which the test for a negative value
    // lets through.
    if (p->publishingInterval < 0 || p->publishingInterval != p->publishingInterval)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    return UA_STATUSCODE_GOOD;
}

// Moves the subscriptions the old session still has to the new one: the
// server keeps their ids, items and sequence numbers, and a gap shows what
// went by meanwhile. What cannot move keeps server id 0.
void transfer(UA_Client* c) {
    State* st = state_of(c);
    UA_TransferSubscriptionsRequest request;
    UA_TransferSubscriptionsResponse response;
    UA_TransferSubscriptionsRequest_init(&request);
    UA_TransferSubscriptionsResponse_init(&response);
    const UA_Int32 n = static_cast<UA_Int32>(st->subCount);
    auto** ids = static_cast<UA_UInt32**>(heap_alloc(sizeof(UA_UInt32*) * st->subCount));
    UA_StatusCode status = ids != nullptr ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
    // The ids are lent straight from the table, in table order. The results come back in the same
    // order, which is what lets the loop below pair results[i] with subs[i].
    for (UA_Int32 i = 0; status == UA_STATUSCODE_GOOD && i < n; ++i) ids[i] = &st->subs[i].info.serverId;
    request.subscriptionIdsSize = n;
    request.subscriptionIds = ids;  // borrowed
    request.sendInitialValues = UA_FALSE;
    if (status == UA_STATUSCODE_GOOD)
        status = UA_Client_service(c, UA_TRANSFERSUBSCRIPTIONSREQUEST, &request, UA_TRANSFERSUBSCRIPTIONSRESPONSE,
                                   &response);
    heap_free(ids);
    st = state_of(c);
    for (UA_Int32 i = 0; st != nullptr && i < n; ++i) {
        Subscription& sub = st->subs[i];
        // When the service as a whole failed, the results are not looked at and no subscription
        // counts as moved. With server id 0 a subscription is skipped by find_sub_by_server until
        // recreate gives it a new id.
        const bool moved = status == UA_STATUSCODE_GOOD && !is_bad(response.results[i]->statusCode);
        sub.transferred = moved;
        if (!moved) sub.info.serverId = 0;
    }
    UA_TransferSubscriptionsResponse_deleteMembers(&response);
}

// Creates the subscription and its items again on a new session unless it
// moved there; the status callback tells how it went.
void recreate(UA_Client* c, UA_UInt32 id) {
    Subscription* sub = find_sub(state_of(c), id);
    if (sub == nullptr) return;
    if (sub->transferred) {
        // Cleared before the callback, so that a later reconnect starts from a clean flag. The
        // callback comes last because it may delete the subscription.
        sub->transferred = false;
        const UA_ClientStatusCallback callback = sub->status;
        log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "subscription %u moved to the new session",
            static_cast<unsigned>(sub->info.serverId));
        if (callback != nullptr) callback(c, id, sub->context, UA_STATUSCODE_GOOD);
        return;
    }
    UA_StatusCode status = create_on_server(c, sub);
    State* st = state_of(c);
    sub = find_sub(st, id);
    if (sub == nullptr) return;
    UA_UInt32 made = 0;
    for (UA_UInt32 i = 0; status == UA_STATUSCODE_GOOD && i < st->itemCount; ++i) {
        Item* item = &st->items[i];
        if (item->subscription != id) continue;
        const UA_StatusCode s = create_item_on_server(c, sub->info.serverId, item);
        // An item the server refuses is left out of the count, but its record stays and is tried
        // again on the next reconnect. Only a lost connection turns the failure into one of the
        // whole subscription and ends the loop. With three items and one refused, info.items
        // becomes 2.
        if (is_bad(s) && c->socket < 0) status = s;
        made += is_bad(s) ? 0 : 1;
    }
    sub->info.items = made;
    const UA_ClientStatusCallback callback = sub->status;
    void* context = sub->context;
    log(c->config.logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "subscription %u created again as %u: %s",
        static_cast<unsigned>(id), static_cast<unsigned>(sub->info.serverId),
        UA_StatusCode_name(status) ? UA_StatusCode_name(status) : "?");
    // The subscription is forgotten before its callback hears the bad status, so the id passed
    // there no longer finds a record. The callback and context were copied above for this reason.
    if (is_bad(status)) forget_sub(st, sub);
    if (callback != nullptr) callback(c, id, context, status);
}

// runIterate's loop: the responses kept first, then Publish requests topped
// up and the next message waited for.
UA_StatusCode run(UA_Client* c, UA_UInt32 timeout_ms) {
    // Done first, so that the requests below go out on a channel that is still valid. A failure
    // here skips the loop and is returned.
    UA_StatusCode status = client_renew_if_due(c);
    const std::int64_t deadline = deadline_after(timeout_ms);
    while (status == UA_STATUSCODE_GOOD) {
        bool handled = false;
        status = handle_arrived(c, &handled);
        if (status != UA_STATUSCODE_GOOD) break;
        // The slot it freed is sent again at once: the server is never left
        // short while the caller is busy between the runs.
        if (handled) return top_up(c);
        status = top_up(c);
        if (status != UA_STATUSCODE_GOOD) break;
        UA_SecureMessage message;
        status = client_next_message(c, deadline, &message);
        // Nothing arriving in time is the normal end of a quiet run, not an error.
        if (status == UA_STATUSCODE_BADTIMEOUT) return UA_STATUSCODE_GOOD;
        if (status != UA_STATUSCODE_GOOD) break;
        // Else a response to a request that timed out before.
        if (message.messageType != UA_MESSAGETYPE_MSG || !subscriptions_keep(c, &message))
            UA_SecureMessage_deleteMembers(&message);
    }
    return status;
}

}  // namespace

bool subscriptions_keep(UA_Client* c, UA_SecureMessage* message) {
    State* st = state_of(c);
    if (st == nullptr) return false;
    for (Slot& s : st->slots) {
        // A slot whose response has come is passed over, so a second message with the same request
        // id cannot replace the body that is waiting.
        if (s.requestId != message->requestId || s.arrived) continue;
        s.arrived = true;
        s.order = ++st->arrivals;
        // The body changes owner: the slot takes it and the message is left with a null one, so
        // releasing the message does not free it. On false the message is untouched and remains
        // the caller's.
        if (message->abortStatus == UA_STATUSCODE_GOOD) {
            s.body = message->body;
            message->body = UA_ByteString{-1, nullptr};
        }
        UA_SecureMessage_deleteMembers(message);
        return true;
    }
    return false;
}

void subscriptions_connection_lost(UA_Client* c) {
    State* st = state_of(c);
    if (st == nullptr) return;
    // The request ids, acknowledgements and limit belong to the connection that is gone. The
    // subscriptions and items stay in their tables, because UA_Client_reconnect needs them to set
    // everything up again.
    for (Slot& s : st->slots) release_slot(&s);
    st->ackCount = 0;
    st->publishLimit = 0;
}

void subscriptions_release(UA_Client* c) {
    State* st = state_of(c);
    if (st == nullptr) return;
    // Releases the bodies kept in the slots, which freeing the block alone would leak. The
    // requests inside the items go next, before the table that holds them.
    subscriptions_connection_lost(c);
    for (UA_UInt32 i = 0; i < st->itemCount; ++i) UA_MonitoredItemCreateRequest_deleteMembers(&st->items[i].request);
    heap_free(st->items);
    heap_free(st->subs);
    heap_free(st);
    c->subscriptions = nullptr;
}

}  // namespace ua

extern "C" {

void UA_ClientSubscriptionParameters_init(UA_ClientSubscriptionParameters* p) {
    if (p != nullptr) *p = UA_ClientSubscriptionParameters{500.0, 60, 10, 0, 0, UA_TRUE};
}

void UA_ClientMonitoringParameters_init(UA_ClientMonitoringParameters* p) {
    if (p != nullptr) *p = UA_ClientMonitoringParameters{-1.0, 1, UA_TRUE, 1, 0, 0.0};
}

UA_StatusCode UA_Client_createSubscription(UA_Client* client, const UA_ClientSubscriptionParameters* requested,
                                           UA_ClientStatusCallback statusCallback, void* context,
                                           UA_UInt32* subscriptionId, UA_ClientSubscriptionParameters* revised) {
    if (client == nullptr || subscriptionId == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ClientSubscriptionParameters p;
    UA_ClientSubscriptionParameters_init(&p);
    if (requested != nullptr) p = *requested;
    if (ua::check_parameters(&p) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ua::State* st = ua::state(client);
    if (st == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (st->subCount >= client->config.maxSubscriptions) return UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS;
    // Room comes before the server call, as in add_item, so a subscription the server has created
    // has a place to go. `sub` is local until then, and a failure leaves the table without a
    // half-made entry.
    UA_StatusCode status = ua::make_room(&st->subs, st->subCount, &st->subCapacity);
    if (status != UA_STATUSCODE_GOOD) return status;
    ua::Subscription sub{};
    sub.requested = p;
    sub.status = statusCallback;
    sub.context = context;
    status = ua::create_on_server(client, &sub);
    if (status != UA_STATUSCODE_GOOD) return status;
    st = ua::state_of(client);
    // The id is drawn after the server has agreed, so a refused subscription uses none up.
    // Subscriptions and items share the counter, and their ids therefore differ from one another
    // until it wraps.
    sub.id = ua::next_id(st);
    st->subs[st->subCount++] = sub;
    *subscriptionId = sub.id;
    if (revised != nullptr) *revised = sub.info.revised;
    return status;
}

UA_StatusCode UA_Client_modifySubscription(UA_Client* client, UA_UInt32 subscriptionId,
                                           const UA_ClientSubscriptionParameters* requested,
                                           UA_ClientSubscriptionParameters* revised) {
    if (client == nullptr || requested == nullptr || ua::check_parameters(requested) != UA_STATUSCODE_GOOD)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    ua::Subscription* sub = ua::find_sub(ua::state_of(client), subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    UA_ModifySubscriptionRequest request;
    UA_ModifySubscriptionResponse response;
    UA_ModifySubscriptionRequest_init(&request);
    UA_ModifySubscriptionResponse_init(&response);
    request.subscriptionId = sub->info.serverId;
    request.requestedPublishingInterval = requested->publishingInterval;
    request.requestedLifetimeCount = requested->lifetimeCount;
    request.requestedMaxKeepAliveCount = requested->maxKeepAliveCount;
    request.maxNotificationsPerPublish = requested->maxNotificationsPerPublish;
    request.priority = requested->priority;
    // Turning publishing on or off is a service of its own; the modify request has no field for
    // it. The second call is made only when the setting differs from the one on record, and the
    // comparison has to come before the record is updated.
    const bool mode_changes = requested->publishingEnabled != sub->requested.publishingEnabled;
    UA_StatusCode status =
        UA_Client_service(client, UA_MODIFYSUBSCRIPTIONREQUEST, &request, UA_MODIFYSUBSCRIPTIONRESPONSE, &response);
    const UA_UInt32 server_id = request.subscriptionId;
    if (status == UA_STATUSCODE_GOOD && mode_changes) {
        UA_SetPublishingModeRequest mode;
        UA_SetPublishingModeResponse answer;
        UA_SetPublishingModeRequest_init(&mode);
        UA_SetPublishingModeResponse_init(&answer);
        UA_UInt32 id = server_id;
        UA_UInt32* ids[1] = {&id};  // borrowed
        mode.publishingEnabled = requested->publishingEnabled;
        mode.subscriptionIdsSize = 1;
        mode.subscriptionIds = ids;
        status = UA_Client_service(client, UA_SETPUBLISHINGMODEREQUEST, &mode, UA_SETPUBLISHINGMODERESPONSE, &answer);
        if (status == UA_STATUSCODE_GOOD) status = *answer.results[0];
        UA_SetPublishingModeResponse_deleteMembers(&answer);
    }
    sub = ua::find_sub(ua::state_of(client), subscriptionId);
    if (status == UA_STATUSCODE_GOOD && sub != nullptr) {
        // Stored as the new request, so a reconnect creates the subscription with the changed
        // parameters and not with the first ones.
        sub->requested = *requested;
        sub->info.revised = *requested;
        sub->info.revised.publishingInterval = response.revisedPublishingInterval;
        sub->info.revised.lifetimeCount = response.revisedLifetimeCount;
        sub->info.revised.maxKeepAliveCount = response.revisedMaxKeepAliveCount;
        if (revised != nullptr) *revised = sub->info.revised;
    }
    UA_ModifySubscriptionResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_deleteSubscription(UA_Client* client, UA_UInt32 subscriptionId) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ua::Subscription* sub = ua::find_sub(ua::state_of(client), subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    // Copied before forget_sub, which overwrites the entry. Forgetting the record first means that
    // responses still under way for this subscription find no match and are dropped. The id is
    // gone for the caller even when the server call below fails.
    UA_UInt32 server_id = sub->info.serverId;
    ua::forget_sub(ua::state_of(client), sub);
    // Without a connection, or without a counterpart on the server, removing the client's record
    // is all there is to do.
    if (client->socket < 0 || server_id == 0) return UA_STATUSCODE_GOOD;
    UA_DeleteSubscriptionsRequest request;
    UA_DeleteSubscriptionsResponse response;
    UA_DeleteSubscriptionsRequest_init(&request);
    UA_DeleteSubscriptionsResponse_init(&response);
    UA_UInt32* ids[1] = {&server_id};  // borrowed
    request.subscriptionIdsSize = 1;
    request.subscriptionIds = ids;
    UA_StatusCode status =
        UA_Client_service(client, UA_DELETESUBSCRIPTIONSREQUEST, &request, UA_DELETESUBSCRIPTIONSRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) status = *response.results[0];
    UA_DeleteSubscriptionsResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_monitorValue(UA_Client* client, UA_UInt32 subscriptionId, const UA_NodeId* nodeId,
                                     UA_UInt32 attributeId, const UA_ClientMonitoringParameters* parameters,
                                     UA_ClientDataChangeCallback callback, void* context, UA_UInt32* itemId) {
    if (client == nullptr || nodeId == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ClientMonitoringParameters p;
    UA_ClientMonitoringParameters_init(&p);
    if (parameters != nullptr) p = *parameters;
    // Both are enumerations with the values 0 to 2; a larger one is refused before it reaches the
    // wire.
    if (p.trigger > 2 || p.deadbandType > 2) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_DataChangeFilter filter{p.trigger, p.deadbandType, p.deadbandValue};
    // Trigger 1 without a deadband is how a server reports changes when no filter is given, so the
    // filter is left out. With deadbandType 1, for example, `plain` is false and the filter is
    // sent. It may live on the stack, because add_item encodes it before returning.
    const bool plain = p.trigger == 1 && p.deadbandType == 0;
    // Attribute id 0 selects the value, attribute 13.
    const ua::ItemParts parts{attributeId == 0 ? ua::kValueAttribute : attributeId,
                              p.samplingInterval,
                              p.queueSize,
                              p.discardOldest,
                              UA_DATACHANGEFILTER,
                              plain ? nullptr : &filter,
                              callback,
                              nullptr,
                              context};
    return ua::add_item(client, subscriptionId, nodeId, parts, itemId);
}

UA_StatusCode UA_Client_monitorEvents(UA_Client* client, UA_UInt32 subscriptionId, const UA_NodeId* nodeId,
                                      const UA_EventFilter* filter, UA_UInt32 queueSize,
                                      UA_ClientEventCallback callback, void* context, UA_UInt32* itemId) {
    if (client == nullptr || nodeId == nullptr || filter == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The filter is lent for the length of this call; add_item stores its encoding, not the
    // pointer. The data change callback stays null, so data_changes would pass over this item.
    const ua::ItemParts parts{
        UA_ATTRIBUTEID_EVENTNOTIFIER, 0.0, queueSize, UA_TRUE, UA_EVENTFILTER, filter, nullptr, callback, context};
    return ua::add_item(client, subscriptionId, nodeId, parts, itemId);
}

UA_StatusCode UA_Client_deleteMonitoredItem(UA_Client* client, UA_UInt32 subscriptionId, UA_UInt32 itemId) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ua::State* st = ua::state_of(client);
    // Both lookups accept a null state, so a client that has made no subscription gets the
    // subscription error and `st` is not used.
    ua::Subscription* sub = ua::find_sub(st, subscriptionId);
    ua::Item* item = ua::find_item(st, subscriptionId, itemId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    if (item == nullptr) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    // Taken before forget_item moves another item into this place. `sub` stays valid, since
    // subscriptions live in a table of their own.
    UA_UInt32 server_item = item->serverId;
    const UA_UInt32 server_sub = sub->info.serverId;
    ua::forget_item(st, item);
    if (sub->info.items > 0) sub->info.items--;
    if (client->socket < 0 || server_item == 0) return UA_STATUSCODE_GOOD;
    UA_DeleteMonitoredItemsRequest request;
    UA_DeleteMonitoredItemsResponse response;
    UA_DeleteMonitoredItemsRequest_init(&request);
    UA_DeleteMonitoredItemsResponse_init(&response);
    UA_UInt32* ids[1] = {&server_item};  // borrowed
    request.subscriptionId = server_sub;
    request.monitoredItemIdsSize = 1;
    request.monitoredItemIds = ids;
    UA_StatusCode status =
        UA_Client_service(client, UA_DELETEMONITOREDITEMSREQUEST, &request, UA_DELETEMONITOREDITEMSRESPONSE, &response);
    if (status == UA_STATUSCODE_GOOD) status = *response.results[0];
    UA_DeleteMonitoredItemsResponse_deleteMembers(&response);
    return status;
}

UA_StatusCode UA_Client_subscriptionInfo(const UA_Client* client, UA_UInt32 subscriptionId,
                                         UA_ClientSubscriptionInfo* info) {
    if (client == nullptr || info == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const ua::Subscription* sub = ua::find_sub(ua::state_of(client), subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    *info = sub->info;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_runIterate(UA_Client* client, UA_UInt32 timeoutMs) {
    // The upper bound is the number of slots in the state, since a request in flight needs a slot
    // to keep its response in.
    if (client == nullptr || client->config.publishRequests == 0 ||
        client->config.publishRequests > UA_CLIENT_MAX_PUBLISH_REQUESTS)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (client->socket < 0) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    ua::State* st = ua::state(client);
    if (st == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    // A callback that calls runIterate again gets this error; a nested run could otherwise handle
    // messages in the middle of the one being dispatched.
    if (st->running) return UA_STATUSCODE_BADINVALIDSTATE;
    st->running = true;
    const UA_StatusCode status = ua::run(client, timeoutMs);
    // A callback may have closed the session, which took the record.
    if ((st = ua::state_of(client)) != nullptr) st->running = false;
    return status;
}

UA_StatusCode UA_Client_reconnect(UA_Client* client) {
    if (client == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (client->endpointUrl.length <= 0) return UA_STATUSCODE_BADINVALIDSTATE;
    // UA_Client_connect takes a null-terminated string, so one byte more than the length is
    // allocated. The copy also keeps the URL independent of the client, whose connection is taken
    // down and set up again in between.
    UA_ByteString url{-1, nullptr};
    if (!ua::allocate_bytes(&url, client->endpointUrl.length + 1)) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(url.data, client->endpointUrl.data, static_cast<std::size_t>(client->endpointUrl.length));
    url.data[client->endpointUrl.length] = '\0';
    if (client->socket >= 0) UA_Client_disconnect(client);
    UA_StatusCode status = UA_Client_connect(client, reinterpret_cast<const char*>(url.data));
    ua::release_bytes(&url);
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_createSession(client);
    if (status == UA_STATUSCODE_GOOD) status = UA_Client_activateSession(client);
    ua::State* st = ua::state_of(client);
    // After a failed step the subscriptions are not touched here.
    if (status != UA_STATUSCODE_GOOD || st == nullptr || st->subCount == 0) return status;
    // By id: the callbacks may delete subscriptions on the way.
    const UA_UInt32 n = st->subCount;
    auto* ids = static_cast<UA_UInt32*>(ua::heap_alloc(sizeof(UA_UInt32) * n));
    if (ids == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    // A snapshot of the ids, as recreate runs callbacks and can drop entries, which reorders the
    // table. An id that has vanished by its turn is skipped by recreate.
    for (UA_UInt32 i = 0; i < n; ++i) ids[i] = st->subs[i].id;
    // One request moves what can be moved before the loop starts; recreate then reads the outcome
    // from each subscription's `transferred` flag. A connection that fails on the way ends the
    // loop.
    ua::transfer(client);
    for (UA_UInt32 i = 0; i < n && client->socket >= 0; ++i) ua::recreate(client, ids[i]);
    ua::heap_free(ids);
    // GOOD speaks for the connection and the session. How a single subscription fared is told
    // through its status callback.
    return client->socket >= 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONCLOSED;
}

}  // extern "C"
