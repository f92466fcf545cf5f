// ua-client monitor and events: one subscription, its items, and a line
// for each change or event until --count of them or Ctrl-C; then the
// subscription is deleted and the run goes on to close the session.
#include <signal.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "json.h"
#include "node_text.h"
#include "printer.h"
#include "ua_statuscodes.h"

namespace uaclient {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) {
    interrupted = 1;
}

// SIGINT ends the loop rather than the process while it is in force.
class Interrupt {
  public:
    Interrupt() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~Interrupt() { sigaction(SIGINT, &previous_, nullptr); }
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

  private:
    struct sigaction previous_ {};
};

// What the callbacks print into, and how many lines are left to print.
struct Watch {
    Run* r;
    std::vector<std::string> nodes;  // the text of each item's node id, by the item's index
    std::vector<UA_UInt32> items;
    UA_UInt32 left;  // 0: no bound
    bool done = false;

    void printed() {
        if (left != 0 && --left == 0) done = true;
    }
};

std::string status_name(UA_StatusCode code) {
    const char* name = UA_StatusCode_name(code);
    return name != nullptr ? name : uadump::status_text(code);
}

// A variant's value on one line: a scalar as the printer shows it, anything
// else in its JSON form.
std::string value_line(const UA_Variant& v) {
    const UA_Int32 type = v.vt ? UA_ns0ToVTableIndex(static_cast<UA_Int32>(v.vt->ns0Id)) : UA_RETVAL_INVALID;
    if (type < 0 || v.data == nullptr) return "null";
    if (!(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) && v.data[0] != nullptr) {
        if (type == UA_LOCALIZEDTEXT)
            return uadump::to_json(UA_STRING, &static_cast<const UA_LocalizedText*>(v.data[0])->text);
        if (auto text = uadump::value_text(type, v.data[0])) return *text;
    }
    return uadump::to_json(UA_VARIANT, &v);
}

// A field of an event in JSON: a scalar as its value (a localized text as
// its text), anything else as the variant.
std::string value_json(const UA_Variant& v) {
    const UA_Int32 type = v.vt ? UA_ns0ToVTableIndex(static_cast<UA_Int32>(v.vt->ns0Id)) : UA_RETVAL_INVALID;
    if (type < 0 || v.data == nullptr) return "null";
    if ((v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) || v.data[0] == nullptr)
        return uadump::to_json(UA_VARIANT, &v);
    if (type == UA_LOCALIZEDTEXT)
        return uadump::to_json(UA_STRING, &static_cast<const UA_LocalizedText*>(v.data[0])->text);
    return uadump::to_json(type, v.data[0]);
}

void on_change(UA_Client*, UA_UInt32, UA_UInt32 item, void* context, const UA_DataValue* d) {
    auto* w = static_cast<Watch*>(context);
    if (w->done) return;
    std::size_t index = 0;
    while (index < w->items.size() && w->items[index] != item) ++index;
    const std::string node = index < w->nodes.size() ? w->nodes[index] : "?";
    const UA_DateTime time = (d->encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP)   ? d->sourceTimestamp
                             : (d->encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP) ? d->serverTimestamp
                                                                                             : UA_DateTime_now();
    const UA_StatusCode status = (d->encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) ? d->status : 0;
    const bool has_value = (d->encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) != 0;
    std::ostream& out = w->r->out;
    if (w->r->output.json) {
        uatools::Json j;
        j.begin_object().key("time").string(uatools::date_time_text(time)).key("nodeId").string(node);
        j.key("value").raw(has_value ? uadump::to_json(UA_VARIANT, &d->value) : std::string("null"));
        j.key("status").string(status_name(status));
        out << j.end_object().text() << "\n";
    } else {
        out << uatools::date_time_text(time) << ' ' << node << ' ' << (has_value ? value_line(d->value) : "null") << ' '
            << status_name(status) << "\n";
    }
    out.flush();
    w->printed();
}

// The fields events selects, in this order.
constexpr const char* kEventFields[] = {"Time", "Severity", "SourceName", "Message", "EventType"};
constexpr UA_UInt32 kBaseEventType = 2041;

void on_event(UA_Client*, UA_UInt32, UA_UInt32, void* context, UA_Int32 size, UA_Variant* const* fields) {
    auto* w = static_cast<Watch*>(context);
    if (w->done) return;
    std::string texts[5];
    std::string json[5];
    for (int i = 0; i < 5; ++i) {
        const UA_Variant* v = i < size ? fields[i] : nullptr;
        texts[i] = v != nullptr ? value_line(*v) : "null";
        json[i] = v != nullptr ? value_json(*v) : "null";
    }
    std::ostream& out = w->r->out;
    if (w->r->output.json) {
        const char* keys[] = {"time", "severity", "sourceName", "message", "eventType"};
        uatools::Json j;
        j.begin_object();
        for (int i = 0; i < 5; ++i) j.key(keys[i]).raw(json[i]);
        out << j.end_object().text() << "\n";
    } else {
        out << texts[0] << ' ' << texts[1] << ' ' << texts[2] << ' ' << texts[3] << ' ' << texts[4] << "\n";
    }
    out.flush();
    w->printed();
}

// The request's timeout for each call: the run's --timeout bounds each
// request here, not the whole run, which lasts until Ctrl-C or --count.
UA_Client* each(Run& r) {
    r.client->config.timeout = r.timeout;
    return r.client;
}

// Runs the subscription until the count is reached or Ctrl-C; the
// subscription is deleted at the end.
int watch(Run& r, UA_UInt32 subscription, Watch& w) {
    Interrupt interrupt;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    while (!w.done && !interrupted && status == UA_STATUSCODE_GOOD) status = UA_Client_runIterate(each(r), 200);
    if (status != UA_STATUSCODE_GOOD) {
        UA_Client_deleteSubscription(r.client, subscription);
        return r.failed("Publish", status);
    }
    status = UA_Client_deleteSubscription(each(r), subscription);
    return status == UA_STATUSCODE_GOOD ? kOk : r.failed("DeleteSubscriptions", status);
}

UA_StatusCode subscribe(Run& r, double interval, UA_UInt32* subscription) {
    UA_ClientSubscriptionParameters p;
    UA_ClientSubscriptionParameters_init(&p);
    p.publishingInterval = interval;
    return UA_Client_createSubscription(each(r), &p, nullptr, nullptr, subscription, nullptr);
}

}  // namespace

int monitor(Run& r, const std::vector<UA_NodeId>& nodes, double interval, UA_UInt32 count) {
    UA_UInt32 subscription = 0;
    const UA_StatusCode status = subscribe(r, interval, &subscription);
    if (status != UA_STATUSCODE_GOOD) return r.failed("CreateSubscription", status);
    Watch w{&r, {}, {}, count};
    for (const UA_NodeId& node : nodes) {
        UA_ClientMonitoringParameters m;
        UA_ClientMonitoringParameters_init(&m);
        m.queueSize = 10;
        UA_UInt32 item = 0;
        const std::string text = uatools::node_id_text(node);
        const UA_StatusCode s = UA_Client_monitorValue(each(r), subscription, &node, 13, &m, on_change, &w, &item);
        if (r.client->socket < 0) return r.failed("CreateMonitoredItems", s);
        r.check(text, s);
        w.nodes.push_back(text);
        w.items.push_back(item);  // 0 when it failed: never named by a change
    }
    UA_ClientSubscriptionInfo info;
    if (UA_Client_subscriptionInfo(r.client, subscription, &info) != UA_STATUSCODE_GOOD || info.items == 0) {
        UA_Client_deleteSubscription(each(r), subscription);
        return kBadStatus;
    }
    return watch(r, subscription, w);
}

int events(Run& r, const UA_NodeId& node, UA_UInt32 count) {
    UA_UInt32 subscription = 0;
    UA_StatusCode status = subscribe(r, 500, &subscription);
    if (status != UA_STATUSCODE_GOOD) return r.failed("CreateSubscription", status);
    UA_EventFilter filter;
    UA_EventFilter_init(&filter);
    status =
        UA_Array_new(reinterpret_cast<void***>(&filter.selectClauses), 5, UA_SIMPLEATTRIBUTEOPERAND) == UA_RETVAL_OK
            ? UA_STATUSCODE_GOOD
            : UA_STATUSCODE_BADOUTOFMEMORY;
    if (status == UA_STATUSCODE_GOOD) filter.selectClausesSize = 5;
    for (int i = 0; status == UA_STATUSCODE_GOOD && i < 5; ++i) {
        UA_SimpleAttributeOperand* op = filter.selectClauses[i];
        UA_NodeId_numeric(0, kBaseEventType, &op->typeDefinitionId);
        op->attributeId = 13;
        if (UA_Array_new(reinterpret_cast<void***>(&op->browsePath), 1, UA_QUALIFIEDNAME) != UA_RETVAL_OK ||
            UA_String_copycstring(kEventFields[i], &op->browsePath[0]->name) != UA_RETVAL_OK)
            status = UA_STATUSCODE_BADOUTOFMEMORY;
        op->browsePathSize = op->browsePath != nullptr ? 1 : 0;
    }
    Watch w{&r, {}, {}, count};
    if (status == UA_STATUSCODE_GOOD)
        status = UA_Client_monitorEvents(each(r), subscription, &node, &filter, 100, on_event, &w, nullptr);
    UA_EventFilter_deleteMembers(&filter);
    if (status != UA_STATUSCODE_GOOD) {
        if (r.client->socket < 0) return r.failed("CreateMonitoredItems", status);
        r.check(uatools::node_id_text(node), status);
        UA_Client_deleteSubscription(each(r), subscription);
        return kBadStatus;
    }
    return watch(r, subscription, w);
}

}  // namespace uaclient
