// Subscriptions and their monitored items, apart from the connections: a
// subscription's state moves only in subscriptions_run and on the
// services' calls, each given the time (monotonic ms) as `now`, so that a
// test drives it with a clock of its own. What a Publish gets is handed to
// the host's respond callback, which sends it (the server) or keeps it (a
// test).
#pragma once

#include <cstdint>

#include "ua_events.h"
#include "ua_server.h"

namespace ua {

struct Subscription;
struct MonitoredItem;
struct EventFilterProgram;

// The bounds the server's configuration sets.
struct SubscriptionLimits {
    UA_Double minPublishingInterval, maxPublishingInterval;
    UA_UInt32 maxLifetimeCount, maxKeepAliveCount;
    UA_UInt32 maxSubscriptionsPerSession, maxSubscriptions;
    UA_UInt32 maxItemsPerSubscription, maxItems;
    UA_UInt32 maxQueueSize, maxNotificationsPerPublish;
    UA_UInt32 maxPublishRequests, maxRetransmissions;
    UA_Double minSamplingInterval, maxSamplingInterval;
};

// A Publish request that waits for something to answer it with.
struct PendingPublish {
    UA_UInt32 channelId;
    UA_UInt32 requestId;
    UA_UInt32 requestHandle;
    std::int64_t deadline;   // 0: none
    UA_StatusCode* results;  // of its acknowledgements, owned
    UA_Int32 resultsSize;
};

// A status change waiting for a Publish of the session.
struct PendingStatus {
    UA_UInt32 subscriptionId;
    UA_StatusCode status;
    UA_UInt32 sequence;  // the subscription's next sequence number then
};
constexpr UA_UInt32 kPendingStatuses = 4;

// A session's subscriptions and its queue of Publish requests.
struct SessionSubscriptions {
    Subscription* first;
    UA_UInt32 count;
    PendingPublish* queue;  // a ring of limits.maxPublishRequests entries, allocated on the first Publish
    UA_UInt32 queueCapacity, head, size;
    PendingStatus statuses[kPendingStatuses];
    UA_UInt32 statusCount;
    UA_ServiceContext context;  // whom its items read for (the session's user, borrowed)
};

// What the subscriptions of all sessions share.
struct SubscriptionHost {
    UA_AddressSpace* as;
    SubscriptionLimits limits;
    // Sends a Publish response (its header's serviceResult set) for the
    // request; the response stays the caller's.
    void (*respond)(void* context, const PendingPublish& request, UA_PublishResponse* response);
    void* context;
    // Whether `type` is `supertype` or derives from it, for event filters.
    bool (*isSubtype)(void* context, const UA_NodeId& type, const UA_NodeId& supertype);
    Subscription* all;  // every subscription, through Subscription::allNext
    UA_UInt32 subscriptions, items;
    UA_UInt32 lastSubscriptionId, lastItemId;
    UA_UInt64 droppedNotifications;  // queue overflows, for the statistics
    // The items on a Value by node (hash_id), for the writes to find them:
    // bucketCount (0 or a power of two) chains through MonitoredItem::hashNext.
    MonitoredItem** buckets;
    UA_UInt32 bucketCount, indexedItems;
    // The subscriptions of sessions closed without deleting them, until a
    // session of their user takes them over or their lifetime ends.
    SessionSubscriptions orphans;
};

// Releases what the host holds beside the sessions' subscriptions (which
// go first).
void subscription_host_release(SubscriptionHost* h);

void subscription_limits_from(const UA_ServerConfig& config, SubscriptionLimits* out);
void session_subscriptions_init(SessionSubscriptions* ss, const UA_ServiceContext& context);
// Deletes the session's subscriptions and drops its queued Publish
// requests unanswered.
void session_subscriptions_release(SubscriptionHost* h, SessionSubscriptions* ss);
// The session closes keeping its subscriptions: they go to the host's
// orphans (their Publish requests are dropped).
void session_subscriptions_orphan(SubscriptionHost* h, SessionSubscriptions* ss);
// Whether the subscription was made by this user.
bool subscription_of_user(const SessionSubscriptions* ss, UA_UInt32 id, const UA_SessionUser* user);
// Its channel is gone: the queued Publish requests are dropped.
void session_subscriptions_drop_publishes(SessionSubscriptions* ss);

// Answers the queued Publish requests whose timeout hint ran out with
// BadTimeout; lowers *next to the next such timeout.
void session_publishes_expire(SubscriptionHost* h, SessionSubscriptions* ss, std::int64_t now, std::int64_t* next);

// Applies what fell due by `now` (sampling, publishing intervals, Publish
// timeouts); the next time something falls due, or INT64_MAX.
std::int64_t subscriptions_run(SubscriptionHost* h, std::int64_t now);
// An event of the notifier: the event items on it whose filter it passes
// queue its selected fields.
void subscriptions_raise_event(SubscriptionHost* h, const UA_NodeId& notifier, const UA_Event& e);
// A variable's value was written: items on it report at once.
void subscriptions_value_written(SubscriptionHost* h, const UA_NodeId& node, std::int64_t now);

// ---- The services ----
// Each returns GOOD (the response filled) or the service result of a fault.
UA_StatusCode create_subscription(SubscriptionHost* h, SessionSubscriptions* ss, const UA_CreateSubscriptionRequest& r,
                                  UA_CreateSubscriptionResponse* out, std::int64_t now);
UA_StatusCode modify_subscription(SubscriptionHost* h, SessionSubscriptions* ss, const UA_ModifySubscriptionRequest& r,
                                  UA_ModifySubscriptionResponse* out, std::int64_t now);
UA_StatusCode set_publishing_mode(SubscriptionHost* h, SessionSubscriptions* ss, const UA_SetPublishingModeRequest& r,
                                  UA_SetPublishingModeResponse* out);
UA_StatusCode delete_subscriptions(SubscriptionHost* h, SessionSubscriptions* ss,
                                   const UA_DeleteSubscriptionsRequest& r, UA_DeleteSubscriptionsResponse* out);
// Moves one subscription of `from` to `to` (the caller checked the user);
// `from` learns it by a status change GoodSubscriptionTransferred.
UA_StatusCode transfer_subscription(SubscriptionHost* h, SessionSubscriptions* from, SessionSubscriptions* to,
                                    UA_UInt32 id, bool sendInitialValues, UA_TransferResult* out, std::int64_t now);
// Whether the session has a subscription of this id.
bool has_subscription(const SessionSubscriptions* ss, UA_UInt32 id);
// Takes a Publish request: its acknowledgements applied, then queued (the
// oldest answered BadTooManyPublishRequests when the queue is full) or
// answered at once by a late subscription. Not GOOD: answer it with a
// fault of that code instead (nothing queued).
UA_StatusCode publish(SubscriptionHost* h, SessionSubscriptions* ss, const UA_PublishRequest& r,
                      const PendingPublish& request, std::int64_t now);
UA_StatusCode republish(SubscriptionHost* h, SessionSubscriptions* ss, const UA_RepublishRequest& r,
                        UA_RepublishResponse* out);

UA_StatusCode create_monitored_items(SubscriptionHost* h, SessionSubscriptions* ss,
                                     const UA_CreateMonitoredItemsRequest& r, UA_CreateMonitoredItemsResponse* out,
                                     std::int64_t now);
UA_StatusCode modify_monitored_items(SubscriptionHost* h, SessionSubscriptions* ss,
                                     const UA_ModifyMonitoredItemsRequest& r, UA_ModifyMonitoredItemsResponse* out,
                                     std::int64_t now);
UA_StatusCode set_monitoring_mode(SubscriptionHost* h, SessionSubscriptions* ss, const UA_SetMonitoringModeRequest& r,
                                  UA_SetMonitoringModeResponse* out, std::int64_t now);
UA_StatusCode set_triggering(SubscriptionHost* h, SessionSubscriptions* ss, const UA_SetTriggeringRequest& r,
                             UA_SetTriggeringResponse* out);
UA_StatusCode delete_monitored_items(SubscriptionHost* h, SessionSubscriptions* ss,
                                     const UA_DeleteMonitoredItemsRequest& r, UA_DeleteMonitoredItemsResponse* out);

// ---- Between the two files ----
// The default binary encodings of what a notification message carries.
constexpr UA_UInt32 kDataChangeEncoding = 811;
constexpr UA_UInt32 kEventListEncoding = 916;
constexpr UA_UInt32 kStatusChangeEncoding = 820;
UA_StatusCode to_extension(UA_Int32 type, UA_UInt32 encoding, const void* record, UA_ExtensionObject* out);

struct Subscription {
    Subscription* next;  // in its session's list
    Subscription* allNext;
    SessionSubscriptions* owner;
    UA_UInt32 id;
    UA_Byte userKind;  // of the session that made it
    UA_String userName;
    UA_Double interval;
    UA_UInt32 lifetimeCount, keepAliveCount, maxNotifications;
    UA_Byte priority;
    bool enabled;
    bool late;
    std::int64_t nextTick;
    std::int64_t lateSince;
    UA_UInt32 lifetimeCounter, keepAliveCounter;
    UA_UInt32 nextSequence;
    UA_NotificationMessage** retained;  // oldest first, limits.maxRetransmissions slots
    UA_UInt32 retainedCount;
    MonitoredItem* items;
    UA_UInt32 itemCount;
    std::int64_t nextSample;
};

// A monitored item's notifications, oldest first: DataValues (a data item)
// or EventFieldLists (an event item).
struct ItemQueue {
    void** entries;
    UA_UInt32 capacity, head, size;
};

struct MonitoredItem {
    MonitoredItem* next;
    MonitoredItem* hashNext;  // in the host's index, when inIndex
    Subscription* sub;
    UA_UInt32 id, clientHandle;
    UA_ReadValueId target;
    UA_Byte mode;        // UA_MonitoringMode
    UA_Byte timestamps;  // TimestampsToReturn
    UA_Byte trigger;     // DataChangeTrigger
    UA_Byte deadbandType;
    bool discardOldest;
    bool released;  // a triggering item reported: its queue goes out once though it only samples
    bool sampled;   // something was sampled and compared since creation
    bool event;
    bool inIndex;
    UA_Double interval;
    UA_Double deadband;  // absolute, a percent already converted
    UA_UInt32 queueSize;
    std::int64_t nextSample;
    UA_StatusCode lastStatus;
    UA_DateTime lastSourceTime;
    UA_ByteString lastValue;  // the last value reported, encoded
    ItemQueue queue;
    UA_UInt32* links;  // the items it triggers
    UA_UInt32 linkCount;
    EventFilterProgram* filter;
};

// monitored_items.cpp, for subscriptions.cpp.
void item_delete(SubscriptionHost* h, MonitoredItem* item);
void item_sample(SubscriptionHost* h, MonitoredItem* item, std::int64_t now);
// Whether the item has notifications to report now.
bool item_reportable(const MonitoredItem& item);
// Moves up to `room` notifications of the subscription's items into
// the message's lists; true when more remain.
UA_StatusCode collect_notifications(Subscription* sub, UA_UInt32 room, UA_NotificationMessage* message, bool* more);
// The items report their latest value again (a transfer with initial values).
void items_resend(SubscriptionHost* h, Subscription* sub, std::int64_t now);
MonitoredItem* find_item(Subscription* sub, UA_UInt32 id);
Subscription* find_subscription(SessionSubscriptions* ss, UA_UInt32 id);

}  // namespace ua
