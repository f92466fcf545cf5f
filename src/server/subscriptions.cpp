// Subscriptions: their revised parameters, their state from one publishing
// interval to the next (normal, late, keep-alive, expired), the Publish
// requests queued per session, acknowledgements and the retransmission
// queue that Republish reads.
#include "server/subscriptions.h"

#include <cstring>

#include "core/heap.h"
#include "server/server_internal.h"

namespace ua {
namespace {

// Drives each subscription as a timed state machine fed by a queue of waiting Publish requests. A
// new request enters the session's ring through publish, and serve pairs it with a pending status
// change or with the subscription that has been late the longest at the highest priority. The
// timer side is subscriptions_run, which samples items, lets tick decide whether something is due,
// and returns when it must run next. Every subscription hangs on two lists, the host's `all` and
// its owner's `first`, and both links and their counters must change together. Sent messages stay
// in `retained` until they are acknowledged or pushed out.
constexpr std::int64_t kNever = INT64_MAX;

// Adds without wrapping, because a counter that wrapped to a small value would fall below its
// limit again and the keep-alive or expiry would be missed.
UA_UInt32 sat_add(UA_UInt32 a, UA_UInt32 b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// Cuts the interval to whole milliseconds, at least 1: 0.5 becomes 0 and then 1. tick divides by
// this value, so it must not be 0.
std::int64_t interval_ms(UA_Double interval) {
    const auto ms = static_cast<std::int64_t>(interval);
    return ms > 0 ? ms : 1;
}

}  // namespace

// A record as an extension object in its default binary encoding.
UA_StatusCode to_extension(UA_Int32 type, UA_UInt32 encoding, const void* record, UA_ExtensionObject* out) {
    // The record starts out empty so that the failure path below can release it whatever step
    // failed.
    UA_ExtensionObject_init(out);
    out->typeId.encodingByte = UA_NODEIDTYPE_NUMERIC;
    out->typeId.identifier.numeric = encoding;
    out->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
    UA_Int32 pos = 0;
    // The body is allocated at exactly the size the encoder will need, and encoding starts at
    // offset 0. On success the caller owns the body through `out`. Either failure is reported as
    // BadOutOfMemory and leaves `out` initialised and empty, so a later delete of the enclosing
    // array has nothing to free twice.
    if (UA_ByteString_newMembers(&out->body, UA_[type].calcSize(record)) != UA_RETVAL_OK ||
        UA_[type].encodeBinary(record, &pos, &out->body) != UA_RETVAL_OK) {
        UA_ExtensionObject_deleteMembers(out);
        UA_ExtensionObject_init(out);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

namespace {

// Removes the oldest request from the ring buffer and returns it by value. The queue must not be
// empty, since size is decremented unchecked. The caller now owns `results` and must either answer
// the request or free them.
PendingPublish take_publish(SessionSubscriptions* ss) {
    const PendingPublish p = ss->queue[ss->head];
    ss->head = (ss->head + 1) % ss->queueCapacity;
    --ss->size;
    return p;
}

// Answers a queued request with the response, which gets its results.
void answer(SubscriptionHost* h, PendingPublish* p, UA_PublishResponse* response) {
    // The acknowledgement results worked out in publish are copied into the response's own array,
    // whose elements are allocated one by one, hence the extra dereference. If that array cannot
    // be allocated, the response still goes out, only without results.
    response->results = nullptr;
    response->resultsSize = 0;
    if (p->resultsSize > 0) {
        if (UA_Array_new(reinterpret_cast<void***>(&response->results), p->resultsSize, UA_STATUSCODE) ==
            UA_RETVAL_OK) {
            response->resultsSize = p->resultsSize;
            for (UA_Int32 i = 0; i < p->resultsSize; ++i) *response->results[i] = p->results[i];
        } else {
            response->results = nullptr;
        }
    }
    // The request's copy is released before respond is called, and the pointer cleared, so the
    // callback sees a request that no longer carries results.
    heap_free(p->results);
    p->results = nullptr;
    h->respond(h->context, *p, response);
}

// Sends a response that carries only a service result, plus any acknowledgement results the
// request had. The response lives on the stack here, so its members are released once respond
// returns.
void answer_with(SubscriptionHost* h, PendingPublish* p, UA_StatusCode status) {
    UA_PublishResponse response;
    UA_PublishResponse_init(&response);
    response.responseHeader.serviceResult = status;
    answer(h, p, &response);
    UA_PublishResponse_deleteMembers(&response);
}

// The sequence numbers kept for Republish, and `extra` (not 0) after them.
UA_StatusCode available_numbers(const Subscription& sub, UA_UInt32 extra, UA_UInt32*** out, UA_Int32* size) {
    *size = 0;
    *out = nullptr;
    // Zero can mark "no extra number" because sequence numbers start at 1 and skip 0 on wrapping.
    // With 5 and 6 retained and extra 7, n is 3 and the list reads 5, 6, 7.
    const UA_Int32 n = static_cast<UA_Int32>(sub.retainedCount) + (extra != 0);
    if (n == 0) return UA_STATUSCODE_GOOD;
    if (UA_Array_new(reinterpret_cast<void***>(out), n, UA_UINT32) != UA_RETVAL_OK) {
        *out = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    for (UA_UInt32 i = 0; i < sub.retainedCount; ++i) *(*out)[i] = sub.retained[i]->sequenceNumber;
    if (extra != 0) *(*out)[n - 1] = extra;
    *size = n;
    return UA_STATUSCODE_GOOD;
}

// Closes the gap by shifting the later entries down, which keeps the queue ordered from oldest to
// newest. retain_slot relies on that order when it drops index 0. k must be below retainedCount.
void drop_retained(Subscription* sub, UA_UInt32 k) {
    UA_NotificationMessage_delete(sub->retained[k]);
    for (UA_UInt32 i = k + 1; i < sub->retainedCount; ++i) sub->retained[i - 1] = sub->retained[i];
    --sub->retainedCount;
}

// A record to keep a message in for Republish once it is sent, with room
// for it in the subscription's queue (the oldest giving way); null when
// none is kept.
UA_NotificationMessage* retain_slot(SubscriptionHost* h, Subscription* sub) {
    if (h->limits.maxRetransmissions == 0) return nullptr;
    // The pointer array is allocated on first use at its full size and does not grow afterwards,
    // so retainedCount must stay within maxRetransmissions.
    if (sub->retained == nullptr) {
        sub->retained = static_cast<UA_NotificationMessage**>(
            heap_alloc(sizeof(UA_NotificationMessage*) * h->limits.maxRetransmissions));
        if (sub->retained == nullptr) return nullptr;
    }
    UA_NotificationMessage* kept = nullptr;
    // The new record is allocated before the oldest one is dropped, so running out of memory here
    // does not cost a message that could still be republished. With null returned, the message is
    // still sent but is not listed as available.
    if (UA_NotificationMessage_new(&kept) != UA_RETVAL_OK) return nullptr;
    if (sub->retainedCount == h->limits.maxRetransmissions) drop_retained(sub, 0);
    return kept;
}

// The next sequence number (never 0 once it wraps).
UA_UInt32 next_sequence(Subscription* sub) {
    // Hands out the current number and advances. Only messages with notifications come through
    // here; keep-alives and status changes read nextSequence without using it up.
    const UA_UInt32 n = sub->nextSequence;
    sub->nextSequence = n == UINT32_MAX ? 1 : n + 1;
    return n;
}

bool has_notifications(const Subscription& sub) {
    for (const MonitoredItem* item = sub.items; item != nullptr; item = item->next)
        if (item_reportable(*item)) return true;
    return false;
}

// Answers the session's oldest queued Publish with what the subscription
// has: its notifications, or a keep-alive.
void send_from(SubscriptionHost* h, Subscription* sub, std::int64_t now) {
    // The owner must have at least one queued request, which both callers check first. The request
    // is taken from the queue before anything is built, so every path below has to answer it.
    SessionSubscriptions* ss = sub->owner;
    PendingPublish p = take_publish(ss);
    UA_PublishResponse response;
    UA_PublishResponse_init(&response);
    response.subscriptionId = sub->id;
    UA_NotificationMessage& m = response.notificationMessage;
    m.publishTime = UA_DateTime_now();
    bool more = false;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_NotificationMessage* kept = nullptr;
    if (sub->enabled && has_notifications(*sub)) {
        const UA_UInt32 room = sub->maxNotifications;
        status = collect_notifications(sub, room, &m, &more);
        if (status == UA_STATUSCODE_GOOD && m.notificationDataSize > 0) {
            m.sequenceNumber = next_sequence(sub);
            // Making room comes before the available numbers are listed, so the list matches the
            // queue as it will be after sending. With a limit of 3 and 4, 5, 6 retained, sending 7
            // drops 4 and the response lists 5, 6, 7.
            kept = retain_slot(h, sub);
        }
    }
    // A keep-alive announces the number the next real message will carry and does not advance it.
    // If nextSequence is 8, the keep-alive says 8 and the following notification is 8 too.
    if (m.notificationDataSize <= 0) m.sequenceNumber = sub->nextSequence;  // a keep-alive
    if (status == UA_STATUSCODE_GOOD)
        status = available_numbers(*sub, kept != nullptr ? m.sequenceNumber : 0, &response.availableSequenceNumbers,
                                   &response.availableSequenceNumbersSize);
    response.moreNotifications = more;
    response.responseHeader.serviceResult = status;
    // The response is sent while it still owns the message. Moving the message into `kept` must
    // wait until after this call, or an empty one would be sent.
    answer(h, &p, &response);
    if (kept != nullptr && status == UA_STATUSCODE_GOOD) {
        *kept = m;  // the message sent is kept as it is: moved into the fresh record, not copied
        // Clearing the response's message after the move leaves its data with one owner. Without
        // this, UA_PublishResponse_deleteMembers would free what the retained record now points
        // to.
        UA_NotificationMessage_init(&m);
        sub->retained[sub->retainedCount++] = kept;
    } else if (kept != nullptr) {
        UA_NotificationMessage_delete(kept);
    }
    UA_PublishResponse_deleteMembers(&response);
    // Any response, keep-alives included, restarts both counters.
    sub->keepAliveCounter = 0;
    sub->lifetimeCounter = 0;
    // Notifications left over make the subscription late at once, so the loop in serve picks it
    // again for the next queued request. Otherwise the flag is cleared, which is what lets that
    // loop end.
    sub->late = more;
    sub->lateSince = now;
}

// Answers the oldest queued Publish with a status change of a
// subscription that is gone (or went to another session).
void send_status(SubscriptionHost* h, SessionSubscriptions* ss) {
    // The first status is copied out and the rest shift down, so statuses are delivered in the
    // order they were pushed. There must be one pending and a Publish queued, as serve ensures.
    const PendingStatus st = ss->statuses[0];
    for (UA_UInt32 i = 1; i < ss->statusCount; ++i) ss->statuses[i - 1] = ss->statuses[i];
    --ss->statusCount;
    PendingPublish p = take_publish(ss);
    UA_PublishResponse response;
    UA_PublishResponse_init(&response);
    response.subscriptionId = st.subscriptionId;
    UA_NotificationMessage& m = response.notificationMessage;
    m.publishTime = UA_DateTime_now();
    // The number was recorded when the status was pushed, since the subscription may have been
    // freed by now. This message is not retained, so Republish cannot find it.
    m.sequenceNumber = st.sequence;
    UA_StatusChangeNotification change;
    UA_StatusChangeNotification_init(&change);
    change.status = st.status;
    UA_ExtensionObject* eo = nullptr;
    UA_StatusCode status = UA_STATUSCODE_BADOUTOFMEMORY;
    // On failure the response still goes out with BadOutOfMemory as its service result, and the
    // status change is not queued again.
    if (UA_Array_new(reinterpret_cast<void***>(&m.notificationData), 1, UA_EXTENSIONOBJECT) == UA_RETVAL_OK) {
        m.notificationDataSize = 1;
        eo = m.notificationData[0];
        status = to_extension(UA_STATUSCHANGENOTIFICATION, kStatusChangeEncoding, &change, eo);
    } else {
        m.notificationData = nullptr;
    }
    response.responseHeader.serviceResult = status;
    answer(h, &p, &response);
    UA_PublishResponse_deleteMembers(&response);
}

// Holds at most kPendingStatuses entries; when full, the oldest is discarded for the new one. It
// copies the id and sequence number out of the subscription, so it has to run before the
// subscription is freed.
void push_status(SessionSubscriptions* ss, const Subscription& sub, UA_StatusCode status) {
    if (ss->statusCount == kPendingStatuses) {
        for (UA_UInt32 i = 1; i < ss->statusCount; ++i) ss->statuses[i - 1] = ss->statuses[i];
        --ss->statusCount;
    }
    ss->statuses[ss->statusCount++] = PendingStatus{sub.id, status, sub.nextSequence};
}

// The late subscription to answer first: the highest priority, then the
// one late the longest.
Subscription* most_late(SessionSubscriptions* ss) {
    Subscription* best = nullptr;
    for (Subscription* sub = ss->first; sub != nullptr; sub = sub->next) {
        if (!sub->late) continue;
        // Priorities 5, 9 and 9 with lateSince 100, 300 and 200 select the third: 9 beats 5, then
        // 200 is earlier than 300. On a full tie the one found first in the list stays.
        if (best == nullptr || sub->priority > best->priority ||
            (sub->priority == best->priority && sub->lateSince < best->lateSince))
            best = sub;
    }
    return best;
}

// Answers the queued Publish requests while something waits for them;
// without subscriptions they get BadNoSubscription.
void serve(SubscriptionHost* h, SessionSubscriptions* ss, std::int64_t now) {
    while (ss->size > 0) {
        // Status changes go ahead of notifications, and they are sent even when the session has no
        // subscription left.
        if (ss->statusCount > 0) {
            send_status(h, ss);
            continue;
        }
        Subscription* sub = most_late(ss);
        if (sub == nullptr) break;
        send_from(h, sub, now);
    }
    // Runs only for a session with no subscriptions. If there are some and none is late, the
    // remaining requests stay queued for a later tick.
    while (ss->count == 0 && ss->size > 0) {
        PendingPublish p = take_publish(ss);
        answer_with(h, &p, UA_STATUSCODE_BADNOSUBSCRIPTION);
    }
}

void unlink_all(SubscriptionHost* h, Subscription* sub) {
    // Walks the links themselves rather than the nodes, so removing the head needs no special
    // case. A subscription that is not on the list is ignored.
    for (Subscription** p = &h->all; *p != nullptr; p = &(*p)->allNext)
        if (*p == sub) {
            *p = sub->allNext;
            return;
        }
}

void unlink_session(Subscription* sub) {
    // Finds the list through sub->owner and reads sub->next, so it must run before either of them
    // is changed.
    SessionSubscriptions* ss = sub->owner;
    for (Subscription** p = &ss->first; *p != nullptr; p = &(*p)->next)
        if (*p == sub) {
            *p = sub->next;
            --ss->count;
            return;
        }
}

void free_subscription(SubscriptionHost* h, Subscription* sub) {
    while (sub->items != nullptr) {
        MonitoredItem* item = sub->items;
        // The next item is read before item_delete, and the list head always points to an item
        // that still exists.
        sub->items = item->next;
        item_delete(h, item);
    }
    for (UA_UInt32 i = 0; i < sub->retainedCount; ++i) UA_NotificationMessage_delete(sub->retained[i]);
    heap_free(sub->retained);
    UA_String_deleteMembers(&sub->userName);
    --h->subscriptions;
    heap_free(sub);
}

// Both unlink steps read fields of the subscription, so freeing comes last. free_subscription
// itself does not touch the lists; calling it alone would leave dangling links.
void delete_subscription(SubscriptionHost* h, Subscription* sub) {
    unlink_all(h, sub);
    unlink_session(sub);
    free_subscription(h, sub);
}

void revise(const SubscriptionLimits& l, UA_Double interval, UA_UInt32 lifetime, UA_UInt32 keepAlive,
            UA_UInt32 maxNotifications, Subscription* sub) {
    sub->interval = clamp(interval, l.minPublishingInterval, l.maxPublishingInterval);
    sub->keepAliveCount = clamp<UA_UInt32>(keepAlive, 1, l.maxKeepAliveCount);
    // The lifetime must span at least three keep-alive periods. The product is computed in 64 bits
    // because three times a large 32-bit count would overflow.
    const UA_UInt64 least = 3ull * sub->keepAliveCount;
    UA_UInt64 revised = lifetime < least ? least : lifetime;
    if (revised > l.maxLifetimeCount) revised = l.maxLifetimeCount;
    sub->lifetimeCount = static_cast<UA_UInt32>(revised);
    // When the server's lifetime limit breaks the three-to-one rule, the keep-alive count gives
    // way instead. Asking for keep-alive 10 and lifetime 5 raises the lifetime to 30; a limit of
    // 20 cuts it to 20, and the keep-alive count becomes 20 / 3 = 6, never less than 1.
    if (sub->lifetimeCount < least) sub->keepAliveCount = sub->lifetimeCount / 3 > 0 ? sub->lifetimeCount / 3 : 1;
    // A request of 0 means no limit from the client, so the server's own limit applies.
    sub->maxNotifications = maxNotifications == 0 || maxNotifications > l.maxNotificationsPerPublish
                                ? l.maxNotificationsPerPublish
                                : maxNotifications;
}

// One publishing interval ended; true when the subscription's lifetime
// ran out (it is then to be deleted).
bool tick(SubscriptionHost* h, Subscription* sub, std::int64_t now) {
    // Intervals the loop slept through count as well.
    const std::int64_t step = interval_ms(sub->interval);
    // With step 100, nextTick 1000 and now 1250, passed is 1 + 250 / 100 = 3 and nextTick moves to
    // 1300. Ticks stay on their original grid and the next one is always after now. The caller
    // must ensure that now has reached nextTick.
    const std::int64_t passed = 1 + (now - sub->nextTick) / step;
    sub->nextTick += passed * step;
    const auto counted = static_cast<UA_UInt32>(passed < UINT32_MAX ? passed : UINT32_MAX);
    SessionSubscriptions* ss = sub->owner;
    const bool notify = sub->enabled && has_notifications(*sub);
    // Only intervals with nothing to report count towards the keep-alive.
    if (!notify) sub->keepAliveCounter = sat_add(sub->keepAliveCounter, counted);
    const bool due = notify || sub->keepAliveCounter >= sub->keepAliveCount;
    if (due && ss->size > 0) {
        send_from(h, sub, now);
        serve(h, ss, now);  // what did not fit goes to the next queued Publish at once
        return false;
    }
    // Nothing could be sent for want of a Publish request. lateSince is set only on the first such
    // interval, so that most_late can compare how long each subscription has really waited.
    if (due && !sub->late) {
        sub->late = true;
        sub->lateSince = now;
    }
    // Reached with requests queued only when nothing is due. A waiting Publish shows the client is
    // still there, so the lifetime starts over.
    if (ss->size > 0) {
        sub->lifetimeCounter = 0;
        return false;
    }
    // Only intervals that end with no Publish queued use up the lifetime.
    sub->lifetimeCounter = sat_add(sub->lifetimeCounter, counted);
    return sub->lifetimeCounter >= sub->lifetimeCount;
}

}  // namespace

Subscription* find_subscription(SessionSubscriptions* ss, UA_UInt32 id) {
    for (Subscription* sub = ss->first; sub != nullptr; sub = sub->next)
        if (sub->id == id) return sub;
    return nullptr;
}

bool has_subscription(const SessionSubscriptions* ss, UA_UInt32 id) {
    return find_subscription(const_cast<SessionSubscriptions*>(ss), id) != nullptr;
}

void subscription_limits_from(const UA_ServerConfig& c, SubscriptionLimits* out) {
    *out = SubscriptionLimits{c.minPublishingInterval,
                              c.maxPublishingInterval,
                              c.maxLifetimeCount,
                              c.maxKeepAliveCount,
                              c.maxSubscriptionsPerSession,
                              c.maxSubscriptions,
                              c.maxMonitoredItemsPerSubscription,
                              c.maxMonitoredItems,
                              c.maxQueueSize,
                              c.maxNotificationsPerPublish,
                              c.maxPublishRequestsPerSession,
                              c.maxRetransmissionQueueSize,
                              c.minSamplingInterval,
                              c.maxSamplingInterval};
}

// Overwrites every field without freeing anything, so a session that already holds subscriptions
// or a queue must be released first.
void session_subscriptions_init(SessionSubscriptions* ss, const UA_ServiceContext& context) {
    *ss = SessionSubscriptions{};
    ss->context = context;
}

// Discards queued requests without answering them and frees the results each one owns. The ring
// itself stays allocated for reuse.
void session_subscriptions_drop_publishes(SessionSubscriptions* ss) {
    while (ss->size > 0) {
        PendingPublish p = take_publish(ss);
        heap_free(p.results);
    }
}

void session_subscriptions_orphan(SubscriptionHost* h, SessionSubscriptions* ss) {
    session_subscriptions_drop_publishes(ss);
    while (ss->first != nullptr) {
        Subscription* sub = ss->first;
        // Unlinking comes first because it needs the old owner and the old next pointer. The
        // subscription stays on the host's `all` list, so subscriptions_run keeps ticking it, and
        // its lifetime runs on while the orphans have no Publish queued.
        unlink_session(sub);
        sub->owner = &h->orphans;
        sub->next = h->orphans.first;
        h->orphans.first = sub;
        ++h->orphans.count;
    }
}

bool subscription_of_user(const SessionSubscriptions* ss, UA_UInt32 id, const UA_SessionUser* user) {
    const Subscription* sub = find_subscription(const_cast<SessionSubscriptions*>(ss), id);
    if (sub == nullptr) return false;
    const UA_Byte kind = user != nullptr ? static_cast<UA_Byte>(user->kind) : 0;
    const UA_String none{-1, nullptr};
    const UA_String& name = user != nullptr ? user->name : none;
    // Negative lengths count as 0, so a null name and an empty one compare equal, and memcmp is
    // not called when there may be no data. Both the kind and the name must match.
    const UA_Int32 a = sub->userName.length > 0 ? sub->userName.length : 0, b = name.length > 0 ? name.length : 0;
    return sub->userKind == kind && a == b &&
           (a == 0 || std::memcmp(sub->userName.data, name.data, static_cast<std::size_t>(a)) == 0);
}

// Deletes the subscriptions outright, with no status change pushed and no answer to queued
// requests. Only the context survives, so the record can be used again.
void session_subscriptions_release(SubscriptionHost* h, SessionSubscriptions* ss) {
    while (ss->first != nullptr) delete_subscription(h, ss->first);
    session_subscriptions_drop_publishes(ss);
    heap_free(ss->queue);
    const UA_ServiceContext context = ss->context;
    session_subscriptions_init(ss, context);
}

void session_publishes_expire(SubscriptionHost* h, SessionSubscriptions* ss, std::int64_t now, std::int64_t* next) {
    // Requests are queued oldest first, but their timeouts differ: one
    // pass answers those that ran out and keeps the rest in order.
    // An answer that cannot be sent ends the connection, which empties the
    // queue: the pass stops there.
    const UA_UInt32 n = ss->size;
    // Every request kept goes back to the tail, so a full pass restores the order: A, B, C with B
    // expired ends as A, C. Taking one out first guarantees a free slot to write to. A deadline of
    // 0 means none, and `next` is only ever lowered.
    for (UA_UInt32 i = 0; i < n && ss->size > 0; ++i) {
        PendingPublish p = take_publish(ss);
        if (p.deadline != 0 && now >= p.deadline) {
            answer_with(h, &p, UA_STATUSCODE_BADTIMEOUT);
            continue;
        }
        ss->queue[(ss->head + ss->size) % ss->queueCapacity] = p;
        ++ss->size;
        if (p.deadline != 0 && p.deadline < *next) *next = p.deadline;
    }
}

std::int64_t subscriptions_run(SubscriptionHost* h, std::int64_t now) {
    std::int64_t next = kNever;
    for (Subscription** p = &h->all; *p != nullptr;) {
        Subscription* sub = *p;
        // Sampling runs before the tick, so values picked up in this pass can be reported by the
        // interval that ends in it. With no items nextSample becomes kNever and this block is
        // skipped.
        if (now >= sub->nextSample) {
            std::int64_t soonest = kNever;
            for (MonitoredItem* item = sub->items; item != nullptr; item = item->next) {
                if (now >= item->nextSample) item_sample(h, item, now);
                if (item->nextSample < soonest) soonest = item->nextSample;
            }
            sub->nextSample = soonest;
        }
        if (now >= sub->nextTick && tick(h, sub, now)) {
            SessionSubscriptions* ss = sub->owner;
            *p = sub->allNext;
            // Expiry unlinks from `all` in place through p, so the walk continues at the following
            // subscription. The status must be pushed while the subscription still exists, and
            // unlink_session needs it too.
            push_status(ss, *sub, UA_STATUSCODE_BADTIMEOUT);
            unlink_session(sub);
            free_subscription(h, sub);
            serve(h, ss, now);
            continue;
        }
        // The two times are read after the tick because tick has moved nextTick. The result is the
        // earliest moment any subscription needs attention, or kNever if there are none.
        if (sub->nextSample < next) next = sub->nextSample;
        if (sub->nextTick < next) next = sub->nextTick;
        p = &sub->allNext;
    }
    return next;
}

UA_StatusCode create_subscription(SubscriptionHost* h, SessionSubscriptions* ss, const UA_CreateSubscriptionRequest& r,
                                  UA_CreateSubscriptionResponse* out, std::int64_t now) {
    if (ss->count >= h->limits.maxSubscriptionsPerSession || h->subscriptions >= h->limits.maxSubscriptions)
        return UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS;
    auto* sub = static_cast<Subscription*>(heap_alloc(sizeof(Subscription)));
    if (sub == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    *sub = Subscription{};
    const UA_SessionUser* user = ss->context.user;
    sub->userName = UA_String{-1, nullptr};
    if (user != nullptr) {
        sub->userKind = static_cast<UA_Byte>(user->kind);
        if (UA_String_copy(&user->name, &sub->userName) != UA_RETVAL_OK) {
            // The subscription is on no list and not yet counted here, so freeing the bare record
            // undoes everything.
            heap_free(sub);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }
    revise(h->limits, r.requestedPublishingInterval, r.requestedLifetimeCount, r.requestedMaxKeepAliveCount,
           r.maxNotificationsPerPublish, sub);
    do {
        // Skips 0 when the id counter wraps.
        sub->id = ++h->lastSubscriptionId;
    } while (sub->id == 0);
    sub->owner = ss;
    sub->priority = r.priority;
    sub->enabled = r.publishingEnabled != 0;
    sub->nextSequence = 1;
    sub->nextTick = now + interval_ms(sub->interval);
    // There are no items to sample yet.
    sub->nextSample = kNever;
    // The first interval with nothing to report sends a keep-alive.
    sub->keepAliveCounter = sub->keepAliveCount - 1;
    sub->next = ss->first;
    ss->first = sub;
    ++ss->count;
    sub->allNext = h->all;
    h->all = sub;
    ++h->subscriptions;
    out->subscriptionId = sub->id;
    out->revisedPublishingInterval = sub->interval;
    out->revisedLifetimeCount = sub->lifetimeCount;
    out->revisedMaxKeepAliveCount = sub->keepAliveCount;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode modify_subscription(SubscriptionHost* h, SessionSubscriptions* ss, const UA_ModifySubscriptionRequest& r,
                                  UA_ModifySubscriptionResponse* out, std::int64_t now) {
    Subscription* sub = find_subscription(ss, r.subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    revise(h->limits, r.requestedPublishingInterval, r.requestedLifetimeCount, r.requestedMaxKeepAliveCount,
           r.maxNotificationsPerPublish, sub);
    sub->priority = r.priority;
    // The new interval starts from now and not from the old tick, which may have been set with a
    // much longer interval.
    sub->nextTick = now + interval_ms(sub->interval);
    sub->lifetimeCounter = 0;
    out->revisedPublishingInterval = sub->interval;
    out->revisedLifetimeCount = sub->lifetimeCount;
    out->revisedMaxKeepAliveCount = sub->keepAliveCount;
    return UA_STATUSCODE_GOOD;
}

// A results block of n status codes, each from `each`.
template <typename F>
UA_StatusCode status_results(UA_Int32 n, UA_StatusCode*** results, UA_Int32* size, F each) {
    // Covers both empty and null arrays, whose size may be negative. The results are allocated
    // before the first call of `each`, so on BadOutOfMemory no subscription has been changed or
    // deleted.
    if (n <= 0) return UA_STATUSCODE_BADNOTHINGTODO;
    if (UA_Array_new(reinterpret_cast<void***>(results), n, UA_STATUSCODE) != UA_RETVAL_OK) {
        *results = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    *size = n;
    for (UA_Int32 i = 0; i < n; ++i) *(*results)[i] = each(i);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode set_publishing_mode(SubscriptionHost*, SessionSubscriptions* ss, const UA_SetPublishingModeRequest& r,
                                  UA_SetPublishingModeResponse* out) {
    return status_results(r.subscriptionIdsSize, &out->results, &out->resultsSize, [&](UA_Int32 i) {
        Subscription* sub = find_subscription(ss, *r.subscriptionIds[i]);
        if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        sub->enabled = r.publishingEnabled != 0;
        return UA_STATUSCODE_GOOD;
    });
}

UA_StatusCode delete_subscriptions(SubscriptionHost* h, SessionSubscriptions* ss,
                                   const UA_DeleteSubscriptionsRequest& r, UA_DeleteSubscriptionsResponse* out) {
    const UA_StatusCode status =
        status_results(r.subscriptionIdsSize, &out->results, &out->resultsSize, [&](UA_Int32 i) {
            // The lookup is made afresh for each id, so one listed twice is deleted the first time
            // and gets BadSubscriptionIdInvalid the second.
            Subscription* sub = find_subscription(ss, *r.subscriptionIds[i]);
            if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
            delete_subscription(h, sub);
            return UA_STATUSCODE_GOOD;
        });
    // If that was the session's last subscription, its queued requests are answered with
    // BadNoSubscription now instead of waiting.
    serve(h, ss, 0);
    return status;
}

UA_StatusCode transfer_subscription(SubscriptionHost* h, SessionSubscriptions* from, SessionSubscriptions* to,
                                    UA_UInt32 id, bool sendInitialValues, UA_TransferResult* out, std::int64_t now) {
    Subscription* sub = find_subscription(from, id);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    if (from != to) {
        // Checked before anything is unlinked, so a refused transfer leaves the subscription where
        // it was.
        if (to->count >= h->limits.maxSubscriptionsPerSession) return UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS;
        unlink_session(sub);
        sub->owner = to;
        sub->next = to->first;
        to->first = sub;
        ++to->count;
        sub->lifetimeCounter = 0;
        // The old session learns of the move through a status change. serve delivers it if a
        // Publish is queued there; otherwise it waits for the next one.
        push_status(from, *sub, UA_STATUSCODE_GOODSUBSCRIPTIONTRANSFERRED);
        serve(h, from, now);
    }
    if (sendInitialValues) items_resend(h, sub, now);
    // Retained messages move along with the subscription, so the new session learns which numbers
    // it can still ask for.
    return available_numbers(*sub, 0, &out->availableSequenceNumbers, &out->availableSequenceNumbersSize);
}

UA_StatusCode publish(SubscriptionHost* h, SessionSubscriptions* ss, const UA_PublishRequest& r,
                      const PendingPublish& request, std::int64_t now) {
    // A pending status change is reason enough to accept a request, otherwise a client whose last
    // subscription expired would not hear of it.
    if (ss->count == 0 && ss->statusCount == 0) return UA_STATUSCODE_BADNOSUBSCRIPTION;
    if (ss->queue == nullptr) {
        ss->queueCapacity = h->limits.maxPublishRequests;
        ss->queue = static_cast<PendingPublish*>(heap_alloc(sizeof(PendingPublish) * ss->queueCapacity));
        if (ss->queue == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    PendingPublish p = request;
    // The results pointer starts as null whatever the caller passed in, and from here the queued
    // copy owns the array until it is answered or dropped.
    p.results = nullptr;
    p.resultsSize = 0;
    const UA_Int32 n = r.subscriptionAcknowledgementsSize;
    if (n > 0) {
        p.results = static_cast<UA_StatusCode*>(heap_alloc(sizeof(UA_StatusCode) * static_cast<std::size_t>(n)));
        if (p.results == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
        p.resultsSize = n;
    }
    for (UA_Int32 i = 0; i < n; ++i) {
        const UA_SubscriptionAcknowledgement& ack = *r.subscriptionAcknowledgements[i];
        Subscription* sub = find_subscription(ss, ack.subscriptionId);
        UA_StatusCode result =
            sub == nullptr ? UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID : UA_STATUSCODE_BADSEQUENCENUMBERUNKNOWN;
        // Acknowledged messages are dropped before serve runs below, so the response to this very
        // request no longer lists them. A number acknowledged twice gets BadSequenceNumberUnknown
        // the second time.
        for (UA_UInt32 k = 0; sub != nullptr && k < sub->retainedCount; ++k)
            if (sub->retained[k]->sequenceNumber == ack.sequenceNumber) {
                drop_retained(sub, k);
                result = UA_STATUSCODE_GOOD;
                break;
            }
        p.results[i] = result;
    }
    // A full queue gives up its oldest request, which is answered with an error, and the new one
    // takes the slot.
    if (ss->size == ss->queueCapacity) {
        PendingPublish oldest = take_publish(ss);
        answer_with(h, &oldest, UA_STATUSCODE_BADTOOMANYPUBLISHREQUESTS);
    }
    // The tail wraps around the ring: with capacity 4, head 3 and size 2 the request goes into
    // slot (3 + 2) % 4 = 1.
    ss->queue[(ss->head + ss->size) % ss->queueCapacity] = p;
    ++ss->size;
    // One Publish keeps all of the session's subscriptions alive, not just the one it ends up
    // serving.
    for (Subscription* sub = ss->first; sub != nullptr; sub = sub->next) sub->lifetimeCounter = 0;
    serve(h, ss, now);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode republish(SubscriptionHost*, SessionSubscriptions* ss, const UA_RepublishRequest& r,
                        UA_RepublishResponse* out) {
    Subscription* sub = find_subscription(ss, r.subscriptionId);
    if (sub == nullptr) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    // The client gets a copy, so the retained message can be asked for again until it is
    // acknowledged or pushed out by newer ones.
    for (UA_UInt32 k = 0; k < sub->retainedCount; ++k)
        if (sub->retained[k]->sequenceNumber == r.retransmitSequenceNumber)
            return UA_NotificationMessage_copy(sub->retained[k], &out->notificationMessage) == UA_RETVAL_OK
                       ? UA_STATUSCODE_GOOD
                       : UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_STATUSCODE_BADMESSAGENOTAVAILABLE;
}

}  // namespace ua
