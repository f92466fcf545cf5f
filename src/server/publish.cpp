// The subscription services of the server: each request handed to the
// subscriptions of its session (subscriptions.cpp, monitored_items.cpp)
// with the time of the loop, the Publish requests they queue answered
// later through the connection that brought them, their timers run in the
// loop's one wait, and the writes of the address space reported to the
// items that watch them.
#include <cstring>

#include "addrspace/store.h"
#include "core/heap.h"
#include "server/server_internal.h"
#include "transport/clock.h"

namespace ua {
namespace {

// Sits between the decoded service requests and the subscription code. subscriptions_start
// allocates one block holding the SubscriptionHost and the timer table, hangs it on the server and
// gives the host and the address space callbacks that lead back here; subscriptions_stop takes the
// block down. In between, the handlers pass the session's own subscriptions on, and a Publish that
// was queued is answered later through respond_publish. subscriptions_due is the loop's entry: it
// runs the application's timers, then the subscriptions, and lowers the loop's next wake-up time
// to the earliest deadline.
struct AppTimer {
    UA_ServerTimerCallback callback;  // null: a free slot
    void* context;
    // Both in milliseconds; due is a time of monotonic_ms, so changes of the wall clock do not
    // move it.
    std::int64_t interval, due;
    UA_UInt32 id;
};

// The subscriptions' table and the application's timers, one block.
struct ServerSubscriptions {
    SubscriptionHost host;
    AppTimer timers[UA_SERVER_MAX_TIMERS];
    // Keeps counting when timers are removed, so the id of a removed timer does not soon name a
    // newer one in the same slot.
    UA_UInt32 lastTimerId;
};

// The block is there only between subscriptions_start and subscriptions_stop; callers test for
// null before they use the result.
ServerSubscriptions* block_of(const UA_Server* s) {
    return static_cast<ServerSubscriptions*>(s->subscriptions);
}

// Calls each due timer once per pass and lowers *next to the earliest due time it finds; *next is
// never raised, so the caller's own deadlines survive.
void run_app_timers(UA_Server* s, std::int64_t now, std::int64_t* next) {
    for (AppTimer& t : block_of(s)->timers) {
        if (t.callback == nullptr) continue;
        if (now >= t.due) {
            // The next time is set before the call, so nothing is written to a slot the callback
            // has cleared. With interval 100 and due 1000, a pass at 1030 gives 1100 and keeps the
            // rhythm; a pass at 1250 finds 1100 already past and gives 1350, so missed calls are
            // skipped instead of made up in a burst.
            t.due += t.interval;
            if (t.due <= now) t.due = now + t.interval;
            t.callback(s, t.context);  // may remove itself or others: the slot is read again below
        }
        if (t.callback != nullptr && t.due < *next) *next = t.due;
    }
}

// The ServiceCall of the Publish is gone by now; the channel, request id and handle saved by
// handle_publish are what lead the answer back to its request.
void respond_publish(void* context, const PendingPublish& p, UA_PublishResponse* response) {
    send_deferred(static_cast<UA_Server*>(context), p.channelId, p.requestId, p.requestHandle, UA_PUBLISHRESPONSE,
                  response);
}

bool is_subtype_of(void* context, const UA_NodeId& type, const UA_NodeId& supertype) {
    return is_subtype(&static_cast<const UA_Server*>(context)->addressSpace, type, supertype);
}

// The address space calls this for a written node. It keeps the hook after subscriptions_stop, so
// the null test is needed for writes made from then on.
void value_written(void* context, const UA_NodeId* node) {
    auto* s = static_cast<UA_Server*>(context);
    if (server_subscriptions(s) != nullptr) subscriptions_value_written(server_subscriptions(s), *node, monotonic_ms());
}

SubscriptionHost* host(const ServiceCall& call) {
    return server_subscriptions(call.server);
}

// The subscriptions that hold the id: a session's, or those of sessions
// closed without deleting them.
SessionSubscriptions* holder(UA_Server* s, UA_UInt32 id) {
    SubscriptionHost* h = server_subscriptions(s);
    // Every session in use is searched, not just the caller's, since a transfer takes a
    // subscription from another session.
    for (UA_UInt32 i = 0; i < s->sessionSlots; ++i)
        if (s->sessions[i].used && has_subscription(&s->sessions[i].subs, id)) return &s->sessions[i].subs;
    // The orphans come last; null tells handle_transfer_subscriptions that the id is unknown.
    return has_subscription(&h->orphans, id) ? &h->orphans : nullptr;
}

}  // namespace

SubscriptionHost* server_subscriptions(const UA_Server* s) {
    return s->subscriptions != nullptr ? &block_of(s)->host : nullptr;
}

// Part of valid_config, so a server with limits outside these ranges does not start. Each minimum
// must lie at or below its maximum. A lifetime count is at least three keep-alive counts in OPC
// UA, so with the smallest keep-alive of 1 its limit cannot be under 3. maxRetransmissionQueueSize
// may be 0, the other counts may not.
bool valid_subscription_limits(const UA_ServerConfig& c) {
    return c.minPublishingInterval > 0 && c.minPublishingInterval <= c.maxPublishingInterval &&
           c.maxKeepAliveCount >= 1 && c.maxLifetimeCount >= 3 && c.maxNotificationsPerPublish >= 1 &&
           c.maxSubscriptionsPerSession >= 1 && c.maxSubscriptions >= 1 && c.maxMonitoredItemsPerSubscription >= 1 &&
           c.maxMonitoredItems >= 1 && c.maxQueueSize >= 1 && c.maxQueueSize <= (1u << 20) &&
           c.maxPublishRequestsPerSession >= 1 && c.maxPublishRequestsPerSession <= 10000 &&
           c.maxRetransmissionQueueSize <= 10000 && c.minSamplingInterval >= 0 &&
           c.minSamplingInterval <= c.maxSamplingInterval;
}

// Needs an initialised address space, as it stores its hook there. If it fails nothing is attached
// to the server.
UA_StatusCode subscriptions_start(UA_Server* s) {
    auto* block = static_cast<ServerSubscriptions*>(heap_alloc(sizeof(ServerSubscriptions)));
    if (block == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    *block = ServerSubscriptions{};
    SubscriptionHost* h = &block->host;
    h->as = &s->addressSpace;
    // The limits are taken from the configuration here, once per start.
    subscription_limits_from(s->config, &h->limits);
    h->respond = &respond_publish;
    // The server is the context of both host callbacks, which cast it back to UA_Server.
    h->context = s;
    h->isSubtype = &is_subtype_of;
    s->subscriptions = block;
    s->addressSpace.valueWritten = &value_written;
    s->addressSpace.valueWrittenContext = s;
    return UA_STATUSCODE_GOOD;
}

// Can run on a server whose start failed early: without a block there is nothing to release. The
// sessions must have given up their subscriptions before, because the host they belong to ends
// here.
void subscriptions_stop(UA_Server* s) {
    if (s->subscriptions != nullptr) {
        // The orphans belong to no session, so no session's release reaches them; they need the
        // host and go before it.
        session_subscriptions_release(&block_of(s)->host, &block_of(s)->host.orphans);
        subscription_host_release(&block_of(s)->host);
    }
    heap_free(s->subscriptions);
    s->subscriptions = nullptr;
}

// Called twice per turn of the loop, before the wait to learn how long it may last and after the
// events are handled.
void subscriptions_due(UA_Server* s, std::int64_t now, std::int64_t* next) {
    if (server_subscriptions(s) == nullptr) return;
    run_app_timers(s, now, next);
    // The application's timers ran first, so values they wrote are already in place for this run.
    const std::int64_t due = subscriptions_run(server_subscriptions(s), now);
    if (due < *next) *next = due;
}

UA_StatusCode handle_create_subscription(ServiceCall& call, const UA_CreateSubscriptionRequest& r,
                                         UA_CreateSubscriptionResponse* response) {
    return create_subscription(host(call), &call.session->subs, r, response, monotonic_ms());
}

UA_StatusCode handle_modify_subscription(ServiceCall& call, const UA_ModifySubscriptionRequest& r,
                                         UA_ModifySubscriptionResponse* response) {
    return modify_subscription(host(call), &call.session->subs, r, response, monotonic_ms());
}

UA_StatusCode handle_set_publishing_mode(ServiceCall& call, const UA_SetPublishingModeRequest& r,
                                         UA_SetPublishingModeResponse* response) {
    return set_publishing_mode(host(call), &call.session->subs, r, response);
}

UA_StatusCode handle_delete_subscriptions(ServiceCall& call, const UA_DeleteSubscriptionsRequest& r,
                                          UA_DeleteSubscriptionsResponse* response) {
    return delete_subscriptions(host(call), &call.session->subs, r, response);
}

// Gives each id its own result, so one bad id does not fail the others. The call as a whole fails
// only when the results cannot be allocated.
UA_StatusCode handle_transfer_subscriptions(ServiceCall& call, const UA_TransferSubscriptionsRequest& r,
                                            UA_TransferSubscriptionsResponse* response) {
    const UA_Int32 n = r.subscriptionIdsSize;
    if (UA_Array_new(reinterpret_cast<void***>(&response->results), n, UA_TRANSFERRESULT) != UA_RETVAL_OK) {
        response->results = nullptr;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    response->resultsSize = n;
    // One time for the whole request, so all its transfers count from the same moment.
    const std::int64_t now = monotonic_ms();
    for (UA_Int32 i = 0; i < n; ++i) {
        const UA_UInt32 id = *r.subscriptionIds[i];
        UA_TransferResult* result = response->results[i];
        // Looked up anew for each id, because an earlier transfer in this request may have moved
        // the subscription already.
        SessionSubscriptions* from = holder(call.server, id);
        if (from == nullptr) {
            result->statusCode = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        } else if (!subscription_of_user(from, id, &call.session->user)) {
            result->statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
        } else {
            result->statusCode =
                transfer_subscription(host(call), from, &call.session->subs, id, r.sendInitialValues != 0, result, now);
        }
    }
    return UA_STATUSCODE_GOOD;
}

// Leaves the response untouched: a queued request is answered through respond_publish, a refused
// one by the status returned here.
UA_StatusCode handle_publish(ServiceCall& call, const UA_PublishRequest& r, UA_PublishResponse*) {
    const std::int64_t now = monotonic_ms();
    const UA_UInt32 hint = r.requestHeader.timeoutHint;
    // The client's timeout hint becomes a point in time: at 5000 a hint of 2000 gives 7000. A hint
    // of 0 is passed on as 0 instead of a time.
    const PendingPublish p{call.channelId, call.requestId, call.requestHandle, hint > 0 ? now + hint : 0, nullptr, 0};
    const UA_StatusCode status = publish(host(call), &call.session->subs, r, p, now);
    // Set only when the request was queued; otherwise the caller has to answer at once with the
    // error.
    call.deferred = status == UA_STATUSCODE_GOOD;
    return status;
}

UA_StatusCode handle_republish(ServiceCall& call, const UA_RepublishRequest& r, UA_RepublishResponse* response) {
    return republish(host(call), &call.session->subs, r, response);
}

UA_StatusCode handle_create_monitored_items(ServiceCall& call, const UA_CreateMonitoredItemsRequest& r,
                                            UA_CreateMonitoredItemsResponse* response) {
    return create_monitored_items(host(call), &call.session->subs, r, response, monotonic_ms());
}

UA_StatusCode handle_modify_monitored_items(ServiceCall& call, const UA_ModifyMonitoredItemsRequest& r,
                                            UA_ModifyMonitoredItemsResponse* response) {
    return modify_monitored_items(host(call), &call.session->subs, r, response, monotonic_ms());
}

UA_StatusCode handle_set_monitoring_mode(ServiceCall& call, const UA_SetMonitoringModeRequest& r,
                                         UA_SetMonitoringModeResponse* response) {
    return set_monitoring_mode(host(call), &call.session->subs, r, response, monotonic_ms());
}

UA_StatusCode handle_set_triggering(ServiceCall& call, const UA_SetTriggeringRequest& r,
                                    UA_SetTriggeringResponse* response) {
    return set_triggering(host(call), &call.session->subs, r, response);
}

UA_StatusCode handle_delete_monitored_items(ServiceCall& call, const UA_DeleteMonitoredItemsRequest& r,
                                            UA_DeleteMonitoredItemsResponse* response) {
    return delete_monitored_items(host(call), &call.session->subs, r, response);
}

}  // namespace ua

using namespace ua;

extern "C" {

// Completes a copy of the event and raises it at the notifier, or at a fixed node of namespace
// zero when that is null. The caller's event is not changed.
UA_StatusCode UA_Server_raiseEvent(UA_Server* server, const UA_NodeId* notifier, const UA_Event* event) {
    if (server == nullptr || event == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server_subscriptions(server) == nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    const UA_NodeId node = notifier != nullptr ? *notifier : ns0_id(2253);
    if (!find_node(&server->addressSpace, node).exists()) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    UA_Event e = *event;  // borrowed fields; the id made here is released below
    UA_ByteString made{-1, nullptr};
    // An event without an id gets 16 random bytes. On failure random_bytes has released them
    // already, so the early return leaks nothing.
    if (e.eventId.length <= 0) {
        const UA_StatusCode status = random_bytes(server, 16, &made);
        if (status != UA_STATUSCODE_GOOD) return status;
        e.eventId = made;
    }
    const UA_DateTime now = UA_DateTime_now();
    // A time given by the application is kept, while the receive time is always that of this call.
    if (e.time == 0) e.time = now;
    e.receiveTime = now;
    if (is_null_id(e.eventType)) e.eventType = ns0_id(UA_NS0ID_BASEEVENTTYPE);
    subscriptions_raise_event(server_subscriptions(server), node, e);
    // Frees only an id made here; with an id from the caller, made is still empty. Whatever
    // outlives the call must not point to it.
    UA_ByteString_deleteMembers(&made);
    return UA_STATUSCODE_GOOD;
}

// Takes the first free slot of the fixed table; the first call comes one full interval from now.
// timerId may be null when the timer is never to be removed.
UA_StatusCode UA_Server_addTimer(UA_Server* server, UA_UInt32 intervalMs, UA_ServerTimerCallback callback,
                                 void* context, UA_UInt32* timerId) {
    if (server == nullptr || callback == nullptr || intervalMs == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server->subscriptions == nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    ServerSubscriptions* block = block_of(server);
    for (AppTimer& t : block->timers) {
        if (t.callback != nullptr) continue;
        // Ids start at 1, and 0 is skipped when the counter wraps.
        do {
            t.id = ++block->lastTimerId;
        } while (t.id == 0);
        t.callback = callback;
        t.context = context;
        t.interval = intervalMs;
        t.due = monotonic_ms() + intervalMs;
        if (timerId != nullptr) *timerId = t.id;
        return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
}

// May be called from a timer's own callback: run_app_timers reads the slot again afterwards.
UA_StatusCode UA_Server_removeTimer(UA_Server* server, UA_UInt32 timerId) {
    if (server == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server->subscriptions == nullptr) return UA_STATUSCODE_BADINVALIDSTATE;
    for (AppTimer& t : block_of(server)->timers)
        if (t.callback != nullptr && t.id == timerId) {
            // Clearing the callback is what frees the slot.
            t = AppTimer{};
            return UA_STATUSCODE_GOOD;
        }
    return UA_STATUSCODE_BADNOTFOUND;
}

}  // extern "C"
