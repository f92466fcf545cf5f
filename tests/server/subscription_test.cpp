// The subscriptions and their monitored items driven directly, with a clock
// of the test's own: each case is a script of Publish requests, writes,
// acknowledgements, republishes and times the loop runs at, and the
// transcript of what the Publish requests were answered with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "server/subscriptions.h"
#include "ua_addressspace.h"
#include "ua_events.h"
#include "ua_namespace_0.h"

namespace {

using namespace ua;

// The result borrows the bytes of `s`, without the terminating zero, so it must not be freed and
// is good only as long as `s` is. Structures that free their strings need a copy instead, as the
// browse path names in event_filter() show.
UA_String str(const char* s) {
    return UA_String{static_cast<UA_Int32>(std::strlen(s)), reinterpret_cast<UA_Byte*>(const_cast<char*>(s))};
}

// A numeric id holds no heap memory, so it can be returned and copied by value and needs no
// deleteMembers afterwards. That is what lets monitor() borrow a node id with a plain assignment.
UA_NodeId num(UA_UInt16 ns, UA_UInt32 id) {
    UA_NodeId n;
    UA_NodeId_init(&n);
    n.encodingByte = UA_NODEIDTYPE_NUMERIC;
    n.namespace_ = ns;
    n.identifier.numeric = id;
    return n;
}

// Results are compared and printed by name so that a failing case can be read without a table of
// numbers. A null name becomes "?", because building a std::string from a null pointer is
// undefined.
std::string code(UA_StatusCode s) {
    const char* name = UA_StatusCode_name(s);
    return name != nullptr ? name : "?";
}

// Writes `value` (a Double, or a String) with UA_AddressSpace_writeValue.
UA_StatusCode write_double(UA_AddressSpace* as, const UA_NodeId& id, UA_Double value) {
    UA_Variant v;
    UA_Variant_init(&v);
    // The variant takes its own copy of the double, so it has to be released again below, after a
    // failed write as well as after a good one.
    UA_Variant_copySetValue(&v, UA_DOUBLE, &value);
    const UA_StatusCode s = UA_AddressSpace_writeValue(as, &id, &v);
    UA_Variant_deleteMembers(&v);
    return s;
}

// The address space of the cases: x (Double), y (Double with EURange 0 to
// 20) and text (String), all in namespace 2 under Objects.
class Space {
  public:
    // A constructor cannot use the ASSERT_ macros, since they return from the function; a failure
    // here is recorded and the construction goes on.
    Space() {
        EXPECT_EQ(UA_AddressSpace_init(&as, nullptr), UA_STATUSCODE_GOOD);
        const UA_String uri = str("urn:test:plant");
        UA_UInt16 ns = 0;
        // The namespace has to be registered before the first node is added, and it must come out
        // as index 2, because add() and the cases build their node ids with a fixed 2.
        EXPECT_EQ(UA_AddressSpace_addNamespace(&as, &uri, &ns), UA_STATUSCODE_GOOD);
        // Both numbers start at 0, which is the 0 that opens most of the expected transcripts.
        const UA_Double zero = 0;
        add(kX, "x", UA_DOUBLE, &zero, 11);
        add(kY, "y", UA_DOUBLE, &zero, 11);
        const UA_String hello = str("hello");
        add(kText, "text", UA_STRING, &hello, 12);
        // The range goes in after y, since y is the parent it is attached to.
        add_range(kY, 0, 20);
    }
    ~Space() { UA_AddressSpace_deleteMembers(&as); }
    static constexpr UA_UInt32 kX = 1, kY = 2, kText = 3, kRange = 4;
    UA_AddressSpace as;

  private:
    // Adds one scalar variable whose id is in namespace 2. The defaults place it under Objects;
    // add_range() overrides them to hang a property below another variable.
    void add(UA_UInt32 id, const char* name, UA_Int32 type, const void* value, UA_UInt32 dataType,
             UA_UInt32 parent = 85, UA_UInt32 reference = 35, UA_UInt16 nameNs = 2) {
        UA_VariableAttributes a;
        UA_VariableAttributes_init(&a);
        // The mask names the attributes filled in below. An attribute that is set here later needs
        // its bit in the mask too.
        a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUE |
                                UA_NODEATTRIBUTESMASK_ACCESSLEVEL | UA_NODEATTRIBUTESMASK_VALUERANK;
        a.dataType = num(0, dataType);
        // A value rank of -1 declares a scalar.
        a.valueRank = -1;
        a.accessLevel = UA_ACCESSLEVEL_CURRENTREAD | UA_ACCESSLEVEL_CURRENTWRITE;
        // The value is copied into the attributes, so the caller keeps its own, and the copy is
        // released at the end of the method.
        UA_Variant_copySetValue(&a.value, type, value);
        UA_NodeToAdd in;
        in.requestedNewNodeId = num(2, id);
        // One number carries both the parent's namespace and its id: below 100 it is an id in
        // namespace 0, otherwise 100 is taken off and the rest is an id in namespace 2. For y's
        // range the argument is 100 + 2 = 102, which gives node 2, y itself; the default 85 stays
        // in namespace 0. The ids of the cases' own nodes therefore need no overlap check against
        // the standard ones used here.
        in.parentNodeId = parent < 100 ? num(0, parent) : num(2, parent - 100);
        in.referenceTypeId = num(0, reference);
        // The name is borrowed from the caller's literal. EURange passes namespace 0 for it,
        // because it is a standard property and is looked up under its standard name.
        in.browseName = UA_QualifiedName{nameNs, str(name)};
        UA_NodeId_init(&in.typeDefinition);
        EXPECT_EQ(UA_AddressSpace_addVariable(&as, &in, &a, nullptr, nullptr), UA_STATUSCODE_GOOD) << name;
        UA_Variant_deleteMembers(&a.value);
    }
    // Gives the variable `of` an EURange property. The percent deadband cases depend on it: y has
    // one and x does not, so the same filter is accepted on y and refused on x.
    void add_range(UA_UInt32 of, UA_Double low, UA_Double high) {
        UA_Range r{low, high};
        UA_ExtensionObject eo;
        UA_ExtensionObject_init(&eo);
        // A Range is a structure, so a variant carries it encoded in an extension object.
        // ASSERT_EQ leaves the method on failure, which it can do only because the method returns
        // void.
        ASSERT_EQ(to_extension(UA_RANGE, 886, &r, &eo), UA_STATUSCODE_GOOD);
        add(kRange, "EURange", UA_EXTENSIONOBJECT, &eo, 884, 100 + of, 46, 0);
        // add() stored a copy of the object in the variant it built, so this one is still owned
        // here.
        UA_ExtensionObject_deleteMembers(&eo);
    }
};

// One text per Publish answered: "A:dc3=1,2!" (session A, sequence 3,
// values 1 and 2, the second with the overflow bits), "A:ka2" (keep-alive,
// next sequence 2), "A:st=BadTimeout" (a status change), "A:fault=..." (a
// bad service result); acknowledgement results follow in brackets.
struct Recorder {
    // Lines are appended and never cleared, so a transcript read in the middle of a test also
    // holds the answers from before.
    std::vector<std::string> lines;
    UA_UInt32 lastSubscription = 0;

    // It is static so that its address fits the host's plain function pointer; the recorder itself
    // comes back through `context`. The order of the tests matters: a fault is told by its code
    // alone, and describe() may be called only once the message is known to hold at least one
    // notification.
    static void respond(void* context, const PendingPublish& p, UA_PublishResponse* r) {
        auto* self = static_cast<Recorder*>(context);
        std::ostringstream out;
        // Channel 1 becomes 'A' and channel 2 'B'. The cast is needed because the sum is an int
        // and would be printed as 65 or 66.
        out << static_cast<char>('A' + p.channelId - 1) << ':';
        if (r->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
            out << "fault=" << code(r->responseHeader.serviceResult);
        } else if (r->notificationMessage.notificationDataSize == 0) {
            out << "ka" << r->notificationMessage.sequenceNumber;
        } else {
            describe(r->notificationMessage, out);
        }
        // The plus sign stands for moreNotifications: with five queued values and two per Publish,
        // the first answers read "0,1+" and "2,3+", and the last one, with just 4 in it, has no
        // plus.
        if (r->moreNotifications) out << '+';
        // These results belong to the acknowledgements sent with the Publish being answered, not
        // to the message it carries. They are printed for faults too, as in
        // "fault=BadTooManyPublishRequests[Good]".
        if (r->resultsSize > 0) {
            out << '[';
            for (UA_Int32 i = 0; i < r->resultsSize; ++i) out << (i ? "," : "") << code(*r->results[i]);
            out << ']';
        }
        self->lines.push_back(out.str());
    }

    // Chooses the decoder by the encoding id of the first notification; whatever is neither a
    // status change nor an event list is decoded as a data change. The caller must have checked
    // that there is a first element.
    static void describe(const UA_NotificationMessage& m, std::ostringstream& out) {
        const UA_ExtensionObject& eo = *m.notificationData[0];
        // The decoders take this as their read position in the body, so it has to start at 0.
        UA_Int32 pos = 0;
        if (eo.typeId.identifier.numeric == kStatusChangeEncoding) {
            UA_StatusChangeNotification sc;
            UA_StatusChangeNotification_decodeBinary(&eo.body, &pos, &sc);
            out << "st=" << code(sc.status);
            UA_StatusChangeNotification_deleteMembers(&sc);
            return;
        }
        if (eo.typeId.identifier.numeric == kEventListEncoding) {
            UA_EventNotificationList list;
            // A body that does not decode fails the test and leaves the method at once, so the
            // recorded line ends after the session's letter and colon.
            ASSERT_EQ(UA_EventNotificationList_decodeBinary(&eo.body, &pos, &list), UA_RETVAL_OK);
            out << "ev" << m.sequenceNumber << '=';
            for (UA_Int32 i = 0; i < list.eventsSize; ++i) {
                const UA_EventFieldList& f = *list.events[i];
                out << (i ? "," : "");
                // The low six bits of a variant's encoding byte are the built-in type id, which is
                // one more than the library's type index, hence the + 1. The field order is that
                // of the select clauses in event_filter(): Severity first, then Message.
                if (f.eventFieldsSize > 0 && (f.eventFields[0]->encodingMask & 0x3F) == UA_UINT16 + 1)
                    out << *static_cast<UA_UInt16*>(f.eventFields[0]->data[0]);
                if (f.eventFieldsSize > 1 && (f.eventFields[1]->encodingMask & 0x3F) == UA_LOCALIZEDTEXT + 1) {
                    const UA_LocalizedText& t = *static_cast<UA_LocalizedText*>(f.eventFields[1]->data[0]);
                    // A null string has length -1, which would turn into a huge size; it is
                    // printed as empty instead.
                    out << ':'
                        << std::string(reinterpret_cast<const char*>(t.text.data),
                                       t.text.length > 0 ? t.text.length : 0);
                }
            }
            UA_EventNotificationList_deleteMembers(&list);
            return;
        }
        UA_DataChangeNotification dc;
        ASSERT_EQ(UA_DataChangeNotification_decodeBinary(&eo.body, &pos, &dc), UA_RETVAL_OK);
        out << "dc" << m.sequenceNumber << '=';
        for (UA_Int32 i = 0; i < dc.monitoredItemsSize; ++i) {
            const UA_DataValue& v = dc.monitoredItems[i]->value;
            out << (i ? "," : "");
            // A data value may come without a value at all; it then leaves just its place between
            // the commas.
            if (v.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) {
                // Doubles are printed as numbers, and a value of another type becomes a plain 's',
                // so its content does not show in a transcript.
                if ((v.value.encodingMask & 0x3F) == UA_DOUBLE + 1)
                    out << *static_cast<UA_Double*>(v.value.data[0]);
                else
                    out << 's';
            }
            // Both bits of 0x480 have to be set: 0x400 says that the info bits belong to a data
            // value, and 0x80 is the overflow bit. A status with just one of the two gets no mark.
            // The status field counts only when the encoding mask says it is present.
            if ((v.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) && (v.status & 0x480) == 0x480) out << '!';
        }
        UA_DataChangeNotification_deleteMembers(&dc);
    }
};

// The bounds are small so that a short script can reach them, and many expected results are
// derived from them. Changing one means going through the tables and the Limits tests again.
SubscriptionLimits test_limits() {
    SubscriptionLimits l{};
    l.minPublishingInterval = 10;
    l.maxPublishingInterval = 10000;
    l.maxLifetimeCount = 1000;
    l.maxKeepAliveCount = 100;
    l.maxSubscriptionsPerSession = 4;
    // Twice the bound per session, so in the Refusals test, where one session creates them all, it
    // is the session's bound that is hit.
    l.maxSubscriptions = 8;
    l.maxItemsPerSubscription = 4;
    // Less than two full subscriptions of 4, so the total can be hit while a subscription still
    // has room: 4 items in one and 2 in another make 6.
    l.maxItems = 6;
    l.maxQueueSize = 10;
    l.maxNotificationsPerPublish = 100;
    // A third waiting Publish pushes out the oldest: "P P P" answers the first with
    // BadTooManyPublishRequests and keeps two.
    l.maxPublishRequests = 2;
    // Two sent messages are kept for Republish. After messages 1, 2 and 3 the first has been
    // dropped, so R1 fails while R2 and R3 succeed.
    l.maxRetransmissions = 2;
    l.minSamplingInterval = 10;
    l.maxSamplingInterval = 10000;
    return l;
}

// Two sessions (A and B, their channels 1 and 2) over the space, and the
// host that records what their Publish requests get.
class Bench {
  public:
    // The host and the address space are given pointers to members of this object and to the
    // object itself, so a Bench must stay where it was built and not be copied or moved.
    Bench() {
        host.as = &space.as;
        host.limits = test_limits();
        host.respond = &Recorder::respond;
        host.context = &recorder;
        session_subscriptions_init(&a, UA_ServiceContext{nullptr, nullptr, nullptr});
        session_subscriptions_init(&b, UA_ServiceContext{nullptr, nullptr, nullptr});
        // From here on a write to the space reaches the subscriptions through written(), so the
        // scripts need no call of their own to announce a change.
        space.as.valueWritten = &written;
        space.as.valueWrittenContext = this;
    }
    // The sessions are released before the host they are released against. This body runs before
    // the members are destroyed, so the space and the recorder that the host points to still
    // exist.
    ~Bench() {
        session_subscriptions_release(&host, &a);
        session_subscriptions_release(&host, &b);
        subscription_host_release(&host);
    }
    // The write is reported at the time of the last @ step, since that is the one place where the
    // clock moves.
    static void written(void* context, const UA_NodeId* node) {
        auto* self = static_cast<Bench*>(context);
        subscriptions_value_written(&self->host, *node, self->now);
    }

    // A subscription of A: 100 ms, keep-alive 3, lifetime 9.
    UA_UInt32 subscribe(UA_UInt32 keepAlive = 3, UA_UInt32 lifetime = 9, UA_UInt32 maxNotifications = 0) {
        UA_CreateSubscriptionRequest r;
        UA_CreateSubscriptionRequest_init(&r);
        r.requestedPublishingInterval = 100;
        // The defaults keep the lifetime at three times the keep-alive count, 9 to 3. A smaller
        // lifetime is raised to that ratio, as the Revised test shows with 0 becoming 300 for a
        // keep-alive count of 100.
        r.requestedMaxKeepAliveCount = keepAlive;
        r.requestedLifetimeCount = lifetime;
        r.maxNotificationsPerPublish = maxNotifications;
        r.publishingEnabled = UA_TRUE;
        UA_CreateSubscriptionResponse out;
        UA_CreateSubscriptionResponse_init(&out);
        // If the creation fails, the test is marked as failed but goes on, and the id returned is
        // whatever the response holds.
        EXPECT_EQ(create_subscription(&host, &a, r, &out, now), UA_STATUSCODE_GOOD);
        return out.subscriptionId;
    }

    // Creates one item on `node`'s Value (or `attribute`); its result code.
    UA_StatusCode monitor(UA_UInt32 sub, const UA_NodeId& node, UA_UInt32 queue = 1, bool discardOldest = true,
                          const UA_ExtensionObject* filter = nullptr, UA_UInt32 attribute = 13,
                          const char* range = nullptr, UA_UInt32 mode = 2, UA_UInt32* id = nullptr) {
        // Node id, index range and filter are borrowed from the caller, so the item is
        // deliberately not passed to a deleteMembers; that would free memory it does not own. Only
        // the response is released.
        UA_MonitoredItemCreateRequest item;
        UA_MonitoredItemCreateRequest_init(&item);
        item.itemToMonitor.nodeId = node;  // borrowed
        item.itemToMonitor.attributeId = attribute;
        if (range != nullptr) item.itemToMonitor.indexRange = str(range);
        item.monitoringMode = mode;
        item.requestedParameters.samplingInterval = 100;
        item.requestedParameters.queueSize = queue;
        item.requestedParameters.discardOldest = discardOldest;
        if (filter != nullptr) item.requestedParameters.filter = *filter;  // borrowed
        // Arrays in requests are arrays of pointers to the elements, so even a single item needs
        // this one-element list.
        UA_MonitoredItemCreateRequest* items[] = {&item};
        UA_CreateMonitoredItemsRequest r;
        UA_CreateMonitoredItemsRequest_init(&r);
        r.subscriptionId = sub;
        r.timestampsToReturn = 2;
        r.itemsToCreate = items;
        r.itemsToCreateSize = 1;
        UA_CreateMonitoredItemsResponse out;
        UA_CreateMonitoredItemsResponse_init(&out);
        const UA_StatusCode status = create_monitored_items(&host, &a, r, &out, now);
        // There are two levels of result, that of the whole call and that of the item. The item's
        // is read only if the call succeeded, since otherwise results[0] need not exist. It is
        // copied out before the response is released.
        const UA_StatusCode result = status != UA_STATUSCODE_GOOD ? status : out.results[0]->statusCode;
        if (id != nullptr && status == UA_STATUSCODE_GOOD) *id = out.results[0]->monitoredItemId;
        UA_CreateMonitoredItemsResponse_deleteMembers(&out);
        return result;
    }

    // Sends one Publish for the given session and channel. The sequence numbers in `acks` are
    // acknowledged for subscription `sub`, and a deadline of 0 means that the Publish waits
    // without a time limit.
    void publish_on(SessionSubscriptions* ss, UA_UInt32 channel, UA_UInt32 sub, const std::vector<UA_UInt32>& acks,
                    std::int64_t deadline = 0) {
        // The records get their full size up front, because the request takes pointers to them and
        // a vector that grew would move its elements.
        std::vector<UA_SubscriptionAcknowledgement> records(acks.size());
        std::vector<UA_SubscriptionAcknowledgement*> pointers;
        for (std::size_t i = 0; i < acks.size(); ++i) {
            records[i] = UA_SubscriptionAcknowledgement{sub, acks[i]};
            pointers.push_back(&records[i]);
        }
        UA_PublishRequest r;
        UA_PublishRequest_init(&r);
        r.subscriptionAcknowledgements = pointers.data();
        r.subscriptionAcknowledgementsSize = static_cast<UA_Int32>(acks.size());
        // The channel number kept here is what Recorder::respond later turns into the session's
        // letter.
        const PendingPublish p{channel, 0, 0, deadline, nullptr, 0};
        const UA_StatusCode status = publish(&host, ss, r, p, now);
        // A Publish refused straight away is reported by the return value and not through the
        // recorder, so its line is added here. After the lifetime expiry the second P gives
        // "A:refused=BadNoSubscription" this way.
        if (status != UA_STATUSCODE_GOOD)
            recorder.lines.push_back(std::string(channel == 1 ? "A" : "B") + ":refused=" + code(status));
    }

    // Runs the script's steps (see the table) against subscription `sub`.
    void run(const std::string& script, UA_UInt32 sub) {
        // Steps are separated by blanks and run in order. The first letter of each is its kind and
        // the rest its argument, so a step must not contain a blank.
        std::istringstream in(script);
        std::string step;
        while (in >> step) {
            const char kind = step[0];
            const std::string arg = step.substr(1);
            if (kind == '@') {
                // Time jumps straight to the given value, without visiting the intervals between.
                // "@400" after "@100" therefore tests that three intervals slept through are
                // counted as three.
                now = std::stoll(arg);
                // The subscriptions run before the waiting Publish requests are checked for
                // expiry, so one that can be answered at this time gets its message and not a
                // BadTimeout.
                subscriptions_run(&host, now);
                // The expiry calls need somewhere to put the next deadline; the script dictates
                // the times itself, so the value is not used.
                std::int64_t next = INT64_MAX;
                session_publishes_expire(&host, &a, now, &next);
                session_publishes_expire(&host, &b, now, &next);
            } else if (kind == 'H') {
                // The hint becomes an absolute deadline. An H at 100 has until 250, so it survives
                // @200 and is answered with BadTimeout at @300, where the keep-alive is not yet
                // due.
                publish_on(&a, 1, sub, {}, now + 150);
            } else if (kind == 'P' || kind == 'Q') {
                std::vector<UA_UInt32> acks;
                // Collects the number after each plus sign. For "P+1+2" the argument is "+1+2":
                // the first find stops at 0 and stoul reads 1 up to the next sign, the second
                // stops at 2 and reads 2, and the third finds nothing. Moving `at` on by one is
                // what keeps the same sign from being found again.
                for (std::size_t at = 0; (at = arg.find('+', at)) != std::string::npos; ++at)
                    acks.push_back(static_cast<UA_UInt32>(std::stoul(arg.substr(at + 1))));
                if (kind == 'P')
                    publish_on(&a, 1, sub, acks);
                else
                    publish_on(&b, 2, sub, acks);
            } else if (kind == 'w') {
                // The argument still starts with the equals sign, which is skipped before the
                // number is read.
                EXPECT_EQ(write_double(&space.as, num(2, Space::kX), std::stod(arg.substr(1))), UA_STATUSCODE_GOOD);
            } else if (kind == 'R') {
                UA_RepublishRequest r;
                UA_RepublishRequest_init(&r);
                r.subscriptionId = sub;
                r.retransmitSequenceNumber = static_cast<UA_UInt32>(std::stoul(arg));
                UA_RepublishResponse out;
                UA_RepublishResponse_init(&out);
                const UA_StatusCode s = republish(&host, &a, r, &out);
                // On success the sequence number of the message that came back is printed rather
                // than the one asked for, so "re2=2" also shows that the right message was found.
                recorder.lines.push_back(
                    "re" + arg + "=" +
                    (s == UA_STATUSCODE_GOOD ? std::to_string(out.notificationMessage.sequenceNumber) : code(s)));
                UA_RepublishResponse_deleteMembers(&out);
            } else if (kind == 'T') {
                UA_TransferResult out;
                UA_TransferResult_init(&out);
                // The transfer always goes from A to B; any argument other than "i" leaves the
                // initial values out.
                const UA_StatusCode s = transfer_subscription(&host, &a, &b, sub, arg == "i", &out, now);
                // The number after the slash counts the messages still available for Republish: 1
                // after a delivered message that was not acknowledged, 0 if nothing had been sent
                // yet.
                recorder.lines.push_back("tr=" + code(s) + "/" + std::to_string(out.availableSequenceNumbersSize));
                UA_TransferResult_deleteMembers(&out);
            } else {
                // A mistyped step fails the test instead of being skipped, while the remaining
                // steps still run.
                ADD_FAILURE() << "unknown step " << step;
            }
        }
    }

    // Joins the lines with single blanks and none at the ends, which is the form the tables have
    // to be written in.
    std::string transcript() const {
        std::string t;
        for (const std::string& line : recorder.lines) t += (t.empty() ? "" : " ") + line;
        return t;
    }

    Space space;
    SubscriptionHost host{};
    Recorder recorder;
    SessionSubscriptions a{}, b{};
    // Items and subscriptions made before the first @ step are created at time 0, so with an
    // interval of 100 ms the publishing times fall on 100, 200 and so on.
    std::int64_t now = 0;
};

struct ScriptCase {
    const char* name;
    // Queue size and discard policy are those of the single item on x that the test creates before
    // the script starts.
    UA_UInt32 queue;
    bool discardOldest;
    const char* script;
    const char* transcript;
    UA_UInt32 maxNotifications = 0;  // per Publish; 0: the bound of the limits
};

// Steps: P (Publish of A; P+3 acknowledges sequence 3), H (Publish of A
// with a timeout hint of 150 ms), Q (Publish of B),
// @t (the loop runs at t ms), w=v (x written), R3 (Republish of 3), T / Ti
// (transfer to B, with initial values). The subscription publishes every
// 100 ms, a keep-alive after 3 intervals without news, and expires after
// 9 intervals without a Publish; its item on x reports the first value 0.
const ScriptCase kScripts[] = {
    {"first interval reports the initial value", 1, true, "P @100", "A:dc1=0"},
    {"keep-alive after three quiet intervals", 1, true, "P @100 P @200 @300 @400", "A:dc1=0 A:ka2"},
    {"no keep-alive before then", 1, true, "P @100 P @200 @300", "A:dc1=0"},
    {"keep-alive count includes intervals slept through", 1, true, "P @100 P @400", "A:dc1=0 A:ka2"},
    {"late: the Publish that comes later is answered at once", 1, true, "@100 @200 P", "A:dc1=0"},
    {"writes reported in order", 5, true, "P @100 w=1 w=2 w=3 P @200", "A:dc1=0 A:dc2=1,2,3"},
    {"a queue of one keeps the newest, no overflow bit", 1, true, "P @100 w=1 w=2 w=3 P @200", "A:dc1=0 A:dc2=3"},
    {"overflow discarding the oldest marks the oldest kept", 2, true, "w=1 w=2 w=3 P @100", "A:dc1=2!,3"},
    {"overflow keeping the oldest marks the newest", 2, false, "w=1 w=2 w=3 P @100", "A:dc1=0,3!"},
    {"the same value twice is one change", 5, true, "P @100 w=1 w=1 P @200", "A:dc1=0 A:dc2=1"},
    {"back to an earlier value is a change", 5, true, "P @100 w=1 w=2 w=2 w=1 P @200", "A:dc1=0 A:dc2=1,2,1"},
    {"lifetime expiry: BadTimeout, then no subscription", 1, true, "@900 P P",
     "A:st=BadTimeout A:refused=BadNoSubscription"},
    {"a Publish before the lifetime ends keeps it", 1, true, "@800 P @900 P", "A:dc1=0"},
    {"acknowledgements: known once, then unknown", 1, true, "P @100 P+1 P+1 P+7 @400",
     "A:dc1=0 A:fault=BadTooManyPublishRequests[Good] A:ka2[BadSequenceNumberUnknown]"},
    {"a Publish whose timeout hint runs out", 1, true, "P @100 H @200 @300", "A:dc1=0 A:fault=BadTimeout"},
    {"too many Publish requests: the oldest is answered", 1, true, "P P P @100",
     "A:fault=BadTooManyPublishRequests A:dc1=0"},
    {"republish inside and outside the queue", 1, true, "P @100 w=1 P @200 w=2 P @300 R1 R2 R3",
     "A:dc1=0 A:dc2=1 A:dc3=2 re1=BadMessageNotAvailable re2=2 re3=3"},
    {"an acknowledged message is not republished", 1, true, "P @100 P+1 R1", "A:dc1=0 re1=BadMessageNotAvailable"},
    {"transfer: the old session learns it, the new one publishes", 1, true, "P T Q @100",
     "A:st=GoodSubscriptionTransferred tr=Good/0 B:dc1=0"},
    {"transfer without initial values sends nothing new", 1, true, "P @100 T Q @200", "A:dc1=0 tr=Good/1"},
    {"transfer with initial values resends them", 1, true, "P @100 Ti Q @200", "A:dc1=0 tr=Good/1 B:dc2=0"},
    {"more notifications than a Publish takes: the rest goes at once", 5, true, "w=1 w=2 w=3 w=4 P P @100 R9 P",
     "A:dc1=0,1+ A:dc2=2,3+ re9=BadMessageNotAvailable A:dc3=4", 2},
    {"a transferred subscription is no longer the old session's", 1, true, "T P T",
     "tr=Good/0 A:st=GoodSubscriptionTransferred tr=BadSubscriptionIdInvalid/0"},
};

class Scripts : public ::testing::TestWithParam<ScriptCase> {};

// The item already holds the first value 0 when the script begins, and this counts in the overflow
// cases. With a queue of 2 that discards the oldest, 0 and the writes 1, 2, 3 leave 2 and 3, with
// the mark on the 2. If the oldest are kept, each new value replaces the last one, which leaves 0
// and 3 with the mark on the 3.
TEST_P(Scripts, Transcript) {
    const ScriptCase& c = GetParam();
    Bench bench;
    const UA_UInt32 sub = bench.subscribe(3, 9, c.maxNotifications);
    ASSERT_EQ(bench.monitor(sub, num(2, Space::kX), c.queue, c.discardOldest), UA_STATUSCODE_GOOD);
    bench.run(c.script, sub);
    // One comparison covers the content, the order and the number of the answers. A Publish that
    // is still waiting at the end leaves no trace in the transcript.
    EXPECT_EQ(bench.transcript(), c.transcript) << c.name;
}

INSTANTIATE_TEST_SUITE_P(StateMachine, Scripts, ::testing::ValuesIn(kScripts));

// A DataChangeFilter, or a filter of another type or body.
UA_ExtensionObject data_change(UA_UInt32 trigger, UA_UInt32 deadbandType, UA_Double deadband) {
    UA_DataChangeFilter f{static_cast<UA_DataChangeTrigger>(trigger), deadbandType, deadband};
    UA_ExtensionObject eo;
    // The returned object owns its encoded body, so the caller has to release it.
    EXPECT_EQ(to_extension(UA_DATACHANGEFILTER, 724, &f, &eo), UA_STATUSCODE_GOOD);
    return eo;
}

enum class Filter { kNone, kAbsolute, kPercent, kBadDeadbandType, kGarbage, kAggregate, kEvent, kNegative };

// Builds the filter for a case; the caller releases the result whatever the kind. For kNone it is
// an initialised, empty extension object, which stands for a request without a filter.
UA_ExtensionObject make_filter(Filter f) {
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    switch (f) {
        case Filter::kNone:
            break;
        case Filter::kAbsolute:
            return data_change(1, 1, 1.0);
        case Filter::kPercent:
            return data_change(1, 2, 10.0);
        case Filter::kBadDeadbandType:
            return data_change(1, 5, 1.0);
        case Filter::kNegative:
            return data_change(1, 1, -1.0);
        case Filter::kGarbage:
            eo = data_change(1, 1, 1.0);
            // Only the length is changed, so the allocation stays as it was and is released
            // normally. The filter starts with a four-byte trigger, and three bytes cannot hold
            // even that.
            eo.body.length = 3;  // cut short
            break;
        case Filter::kAggregate:
            eo = data_change(1, 0, 0);
            // The body is still that of a data change filter; the type id alone makes it another
            // filter, and the refusal expected is for the type rather than for a damaged body.
            eo.typeId.identifier.numeric = 730;
            break;
        case Filter::kEvent: {
            UA_EventFilter ef;
            // No clauses are needed, since the case expects the filter to be turned down because
            // of the attribute it is used on.
            UA_EventFilter_init(&ef);
            EXPECT_EQ(to_extension(UA_EVENTFILTER, 727, &ef, &eo), UA_STATUSCODE_GOOD);
            break;
        }
    }
    return eo;
}

struct ItemCase {
    const char* name;
    UA_UInt32 node;  // in namespace 2; 99: none
    UA_UInt32 attribute;
    const char* range;
    Filter filter;
    // 0 is disabled, 1 samples without reporting, 2 reports; 3 is the first value out of range.
    UA_UInt32 mode;
    UA_StatusCode expected;
};

const ItemCase kItems[] = {
    {"a plain value", Space::kX, 13, nullptr, Filter::kNone, 2, UA_STATUSCODE_GOOD},
    {"an absolute deadband on a number", Space::kX, 13, nullptr, Filter::kAbsolute, 2, UA_STATUSCODE_GOOD},
    {"a percent deadband with EURange", Space::kY, 13, nullptr, Filter::kPercent, 2, UA_STATUSCODE_GOOD},
    {"another attribute", Space::kX, 4, nullptr, Filter::kNone, 1, UA_STATUSCODE_GOOD},
    {"an unknown node", 99, 13, nullptr, Filter::kNone, 2, UA_STATUSCODE_BADNODEIDUNKNOWN},
    {"an attribute variables lack", Space::kX, 12, nullptr, Filter::kNone, 2, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
    {"no such attribute", Space::kX, 99, nullptr, Filter::kNone, 2, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
    {"a malformed index range", Space::kX, 13, "1:x", Filter::kNone, 2, UA_STATUSCODE_BADINDEXRANGEINVALID},
    {"a mode out of range", Space::kX, 13, nullptr, Filter::kNone, 3, UA_STATUSCODE_BADMONITORINGMODEINVALID},
    {"a data change filter on another attribute", Space::kX, 4, nullptr, Filter::kAbsolute, 2,
     UA_STATUSCODE_BADFILTERNOTALLOWED},
    {"a deadband on a string", Space::kText, 13, nullptr, Filter::kAbsolute, 2, UA_STATUSCODE_BADFILTERNOTALLOWED},
    {"a percent deadband without EURange", Space::kX, 13, nullptr, Filter::kPercent, 2,
     UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED},
    {"an unknown deadband type", Space::kX, 13, nullptr, Filter::kBadDeadbandType, 2,
     UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
    {"a negative deadband", Space::kX, 13, nullptr, Filter::kNegative, 2, UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
    {"a filter body cut short", Space::kX, 13, nullptr, Filter::kGarbage, 2,
     UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID},
    {"an aggregate filter", Space::kX, 13, nullptr, Filter::kAggregate, 2,
     UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED},
    {"an event filter on a value", Space::kX, 13, nullptr, Filter::kEvent, 2, UA_STATUSCODE_BADFILTERNOTALLOWED},
};

class Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Items, CreateResult) {
    const ItemCase& c = GetParam();
    Bench bench;
    const UA_UInt32 sub = bench.subscribe();
    UA_ExtensionObject filter = make_filter(c.filter);
    const UA_StatusCode got = bench.monitor(sub, num(2, c.node), 1, true, &filter, c.attribute, c.range, c.mode);
    // The request only borrowed the filter and monitor() has returned, so it can be released
    // before the results are looked at.
    UA_ExtensionObject_deleteMembers(&filter);
    EXPECT_EQ(code(got), code(c.expected)) << c.name;
    // A refused item must not use up any of the host's total, or refusals would slowly eat into
    // the bound on items.
    EXPECT_EQ(bench.host.items, c.expected == UA_STATUSCODE_GOOD ? 1u : 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codes, Items, ::testing::ValuesIn(kItems));

struct DeadbandCase {
    const char* name;
    UA_UInt32 node;
    Filter filter;
    // Written in order before the first interval, so the changes that pass the filter arrive
    // together in one message.
    std::vector<UA_Double> writes;
    const char* transcript;
};

// x starts at 0; y at 0 with EURange 0 to 20 (10 % is 2).
const DeadbandCase kDeadbands[] = {
    {"no deadband: every change", Space::kX, Filter::kNone, {0.5, 1.2, 1.9}, "A:dc1=0,0.5,1.2,1.9"},
    {"absolute 1: from the last reported value",
     Space::kX,
     Filter::kAbsolute,
     {0.5, 1.2, 1.9, 2.5, 1.4},
     "A:dc1=0,1.2,2.5,1.4"},
    {"percent 10 of 20", Space::kY, Filter::kPercent, {1.5, 2.5, 4, 4.6, 0.4}, "A:dc1=0,2.5,4.6,0.4"},
};

class Deadbands : public ::testing::TestWithParam<DeadbandCase> {};

// The distance is taken from the last value reported, not from the last one written. With an
// absolute deadband of 1, 0.5 is too near to 0, 1.2 passes, 1.9 is 0.7 from 1.2 and is dropped,
// 2.5 is 1.3 away and passes, and 1.4 passes at 1.1. For y, 10 percent of the range 20 gives 2, so
// 4 is dropped after 2.5, but 4.6 passes at 2.1.
TEST_P(Deadbands, Reported) {
    const DeadbandCase& c = GetParam();
    Bench bench;
    const UA_UInt32 sub = bench.subscribe();
    UA_ExtensionObject filter = make_filter(c.filter);
    // The queue of 10 is longer than any row's writes plus the first value, so a value missing
    // from the transcript was dropped by the filter and not by an overflow.
    ASSERT_EQ(bench.monitor(sub, num(2, c.node), 10, true, &filter), UA_STATUSCODE_GOOD);
    UA_ExtensionObject_deleteMembers(&filter);
    for (UA_Double v : c.writes) ASSERT_EQ(write_double(&bench.space.as, num(2, c.node), v), UA_STATUSCODE_GOOD);
    bench.run("P @100", sub);
    EXPECT_EQ(bench.transcript(), c.transcript) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Filters, Deadbands, ::testing::ValuesIn(kDeadbands));

// The bounds of the configuration: subscriptions per session, items per
// subscription and in all; every refusal leaves nothing behind.
TEST(Limits, Refusals) {
    Bench bench;
    // Exactly as many as one session may have, so the next creation is the one that has to fail.
    UA_UInt32 subs[4];
    for (UA_UInt32& s : subs) s = bench.subscribe();
    UA_CreateSubscriptionRequest r;
    UA_CreateSubscriptionRequest_init(&r);
    UA_CreateSubscriptionResponse out;
    UA_CreateSubscriptionResponse_init(&out);
    EXPECT_EQ(code(create_subscription(&bench.host, &bench.a, r, &out, 0)), "BadTooManySubscriptions");
    // Fills the first subscription to its own bound while the host still has room for two more.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bench.monitor(subs[0], num(2, Space::kX)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(code(bench.monitor(subs[0], num(2, Space::kX))), "BadTooManyMonitoredItems");
    // The second subscription holds only 2 of its 4 after this, so the next refusal comes from the
    // total of 6.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(bench.monitor(subs[1], num(2, Space::kX)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(code(bench.monitor(subs[1], num(2, Space::kX))), "BadTooManyMonitoredItems");  // 6 in all
    // The counters show that neither the refused items nor the refused subscription were counted.
    EXPECT_EQ(bench.host.items, 6u);
    EXPECT_EQ(bench.host.subscriptions, 4u);
}

// An event filter that selects Severity and Message of BaseEventType, and
// passes the events whose Severity is above `above` (0: every event).
UA_ExtensionObject event_filter(UA_UInt16 above) {
    UA_EventFilter f;
    UA_EventFilter_init(&f);
    const char* names[] = {"Severity", "Message"};
    f.selectClausesSize = 2;
    // Allocates the elements along with the array of pointers, which is why they can be filled in
    // directly. From here on the filter owns them.
    UA_Array_new(reinterpret_cast<void***>(&f.selectClauses), 2, UA_SIMPLEATTRIBUTEOPERAND);
    for (int i = 0; i < 2; ++i) {
        UA_SimpleAttributeOperand& o = *f.selectClauses[i];
        o.typeDefinitionId = num(0, UA_NS0ID_BASEEVENTTYPE);
        o.attributeId = 13;
        o.browsePathSize = 1;
        UA_Array_new(reinterpret_cast<void***>(&o.browsePath), 1, UA_QUALIFIEDNAME);
        // The name is copied because the filter is released as a whole at the end, and a borrowed
        // literal must not be freed.
        UA_String_copycstring(names[i], &o.browsePath[0]->name);
    }
    // The condition is Severity > `above`, with the field as the first operand and the number as
    // the second. For 200, the event of severity 100 is dropped while 500 and 700 pass. Without it
    // the where clause stays empty and lets every event through.
    if (above > 0) {
        UA_ContentFilter& w = f.whereClause;
        w.elementsSize = 1;
        UA_Array_new(reinterpret_cast<void***>(&w.elements), 1, UA_CONTENTFILTERELEMENT);
        UA_ContentFilterElement& e = *w.elements[0];
        e.filterOperator = 2;  // GreaterThan
        e.filterOperandsSize = 2;
        UA_Array_new(reinterpret_cast<void***>(&e.filterOperands), 2, UA_EXTENSIONOBJECT);
        // Both elements are emptied before to_extension writes new content into them.
        UA_ExtensionObject_deleteMembers(e.filterOperands[0]);
        UA_ExtensionObject_deleteMembers(e.filterOperands[1]);
        // The first select clause doubles as the operand, so "Severity" must stay first in the
        // list of names.
        to_extension(UA_SIMPLEATTRIBUTEOPERAND, UA_VTableIndexToNs0Encoding(UA_SIMPLEATTRIBUTEOPERAND),
                     f.selectClauses[0], e.filterOperands[0]);
        UA_LiteralOperand literal;
        UA_LiteralOperand_init(&literal);
        // The literal has the same type as the Severity field it is compared with.
        UA_Variant_copySetValue(&literal.value, UA_UINT16, &above);
        to_extension(UA_LITERALOPERAND, UA_VTableIndexToNs0Encoding(UA_LITERALOPERAND), &literal, e.filterOperands[1]);
        UA_LiteralOperand_deleteMembers(&literal);
    }
    UA_ExtensionObject eo;
    EXPECT_EQ(to_extension(UA_EVENTFILTER, 727, &f, &eo), UA_STATUSCODE_GOOD);
    // The encoded body does not refer to the structure any more, so the whole filter can go; the
    // caller releases the extension object returned.
    UA_EventFilter_deleteMembers(&f);
    return eo;
}

// Raises an event on a node of namespace 0. The event borrows its text and has nothing of its own
// to free, so it is not released afterwards.
void raise(Bench& bench, UA_UInt32 notifier, UA_UInt16 severity) {
    UA_Event e;
    UA_Event_init(&e);
    e.eventType = num(0, UA_NS0ID_BASEEVENTTYPE);
    e.severity = severity;
    // The string type takes a pointer to writable bytes, hence an array and not a literal.
    static char text[] = "boiler";
    e.message.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
    e.message.text = UA_String{6, reinterpret_cast<UA_Byte*>(text)};
    subscriptions_raise_event(&bench.host, num(0, notifier), e);
}

struct EventCase {
    const char* name;
    UA_UInt32 notifier;  // of the item
    UA_UInt16 above;
    // A size of 0 leaves the choice to the server: the cases with 0 expect all three events to be
    // kept, so it must not be treated as a queue of one.
    UA_UInt32 queue;
    UA_StatusCode created;
    const char* transcript;  // after events of severity 100, 500, 700 on the Server object
};

const EventCase kEvents[] = {
    {"every event, its fields selected", 2253, 0, 0, UA_STATUSCODE_GOOD, "A:ev1=100:boiler,500:boiler,700:boiler"},
    {"the where clause passes some", 2253, 200, 0, UA_STATUSCODE_GOOD, "A:ev1=500:boiler,700:boiler"},
    {"a queue of two keeps the newest", 2253, 0, 2, UA_STATUSCODE_GOOD, "A:ev1=500:boiler,700:boiler"},
    {"a node that is no event notifier", 85, 0, 0, UA_STATUSCODE_BADFILTERNOTALLOWED, "A:ka1"},
};

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, Delivered) {
    const EventCase& c = GetParam();
    Bench bench;
    const UA_UInt32 sub = bench.subscribe();
    UA_ExtensionObject filter = event_filter(c.above);
    // Attribute 12 is EventNotifier, the one an event item watches. The refusal for node 85 is
    // checked here, and the script still runs afterwards.
    EXPECT_EQ(code(bench.monitor(sub, num(0, c.notifier), c.queue, true, &filter, 12)), code(c.created)) << c.name;
    UA_ExtensionObject_deleteMembers(&filter);
    for (UA_UInt16 severity : {100, 500, 700}) raise(bench, 2253, severity);
    // The subscription whose item was refused has nothing to report, yet its Publish is answered
    // at the first interval, with "ka1", and not only after three quiet ones. No message has been
    // sent, so the next sequence number is still 1.
    bench.run("P @100", sub);
    EXPECT_EQ(bench.transcript(), c.transcript) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Notifier, Events, ::testing::ValuesIn(kEvents));

// A count of 0 or less gives an empty list, so a missing result array shows up as a failed
// comparison.
std::vector<std::string> codes(UA_StatusCode** results, UA_Int32 n) {
    std::vector<std::string> out;
    for (UA_Int32 i = 0; i < n; ++i) out.push_back(code(*results[i]));
    return out;
}

// An item that only samples reports when its triggering item reports; a
// disabled one neither samples nor reports; modify and delete answer per
// item.
TEST(Items, TriggeringModesModifyAndDelete) {
    Bench bench;
    const UA_UInt32 sub = bench.subscribe();
    UA_UInt32 x = 0, y = 0;
    // x reports and y only samples, so a value of y can reach the client only through x.
    ASSERT_EQ(bench.monitor(sub, num(2, Space::kX), 1, true, nullptr, 13, nullptr, 2, &x), UA_STATUSCODE_GOOD);
    ASSERT_EQ(bench.monitor(sub, num(2, Space::kY), 1, true, nullptr, 13, nullptr, 1, &y), UA_STATUSCODE_GOOD);

    // 999 belongs to no item. One good and one bad id in the same request show that each gets its
    // own result while the call as a whole succeeds.
    UA_UInt32 add[] = {y, 999};
    UA_UInt32* adds[] = {&add[0], &add[1]};
    UA_SetTriggeringRequest t;
    UA_SetTriggeringRequest_init(&t);
    t.subscriptionId = sub;
    t.triggeringItemId = x;
    t.linksToAdd = adds;
    t.linksToAddSize = 2;
    UA_SetTriggeringResponse linked;
    UA_SetTriggeringResponse_init(&linked);
    ASSERT_EQ(set_triggering(&bench.host, &bench.a, t, &linked), UA_STATUSCODE_GOOD);
    EXPECT_EQ(codes(linked.addResults, linked.addResultsSize),
              (std::vector<std::string>{"Good", "BadMonitoredItemIdInvalid"}));
    UA_SetTriggeringResponse_deleteMembers(&linked);

    const UA_NodeId ny = num(2, Space::kY);
    ASSERT_EQ(write_double(&bench.space.as, ny, 5), UA_STATUSCODE_GOOD);
    // The first message holds x's 0 alone, although y has already changed to 5. The write w=1
    // makes x report again, and the 5 waiting in y's queue comes along in the same message, ahead
    // of the 1.
    bench.run("P @100 w=1 P @200", sub);
    EXPECT_EQ(bench.transcript(), "A:dc1=0 A:dc2=5,1") << "y waits for x to report";

    UA_UInt32* ys[] = {&y};
    UA_SetMonitoringModeRequest m;
    UA_SetMonitoringModeRequest_init(&m);
    m.subscriptionId = sub;
    m.monitoringMode = 0;  // disabled
    m.monitoredItemIds = ys;
    m.monitoredItemIdsSize = 1;
    UA_SetMonitoringModeResponse moded;
    UA_SetMonitoringModeResponse_init(&moded);
    ASSERT_EQ(set_monitoring_mode(&bench.host, &bench.a, m, &moded, bench.now), UA_STATUSCODE_GOOD);
    UA_SetMonitoringModeResponse_deleteMembers(&moded);
    ASSERT_EQ(write_double(&bench.space.as, ny, 6), UA_STATUSCODE_GOOD);
    // The link to x has not been removed, yet x reporting 2 brings no 6 with it, because y is
    // disabled.
    bench.run("w=2 P @300", sub);
    EXPECT_EQ(bench.transcript(), "A:dc1=0 A:dc2=5,1 A:dc3=2") << "a disabled item reports nothing";

    UA_MonitoredItemModifyRequest items[2];
    UA_MonitoredItemModifyRequest* modifies[] = {&items[0], &items[1]};
    for (UA_MonitoredItemModifyRequest& i : items) UA_MonitoredItemModifyRequest_init(&i);
    items[0].monitoredItemId = x;
    // Far above the longest interval allowed, so it is revised to 10000; the queue size of 7 is
    // within its bound of 10 and is kept.
    items[0].requestedParameters.samplingInterval = 1e9;
    items[0].requestedParameters.queueSize = 7;
    items[1].monitoredItemId = 999;
    UA_ModifyMonitoredItemsRequest mr;
    UA_ModifyMonitoredItemsRequest_init(&mr);
    mr.subscriptionId = sub;
    mr.itemsToModify = modifies;
    mr.itemsToModifySize = 2;
    UA_ModifyMonitoredItemsResponse modified;
    UA_ModifyMonitoredItemsResponse_init(&modified);
    ASSERT_EQ(modify_monitored_items(&bench.host, &bench.a, mr, &modified, bench.now), UA_STATUSCODE_GOOD);
    EXPECT_EQ(modified.results[0]->statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(modified.results[0]->revisedSamplingInterval, 10000.0);
    EXPECT_EQ(modified.results[0]->revisedQueueSize, 7u);
    EXPECT_EQ(code(modified.results[1]->statusCode), "BadMonitoredItemIdInvalid");
    UA_ModifyMonitoredItemsResponse_deleteMembers(&modified);

    UA_UInt32 gone[] = {x, 999};
    UA_UInt32* gones[] = {&gone[0], &gone[1]};
    UA_DeleteMonitoredItemsRequest d;
    UA_DeleteMonitoredItemsRequest_init(&d);
    d.subscriptionId = sub;
    d.monitoredItemIds = gones;
    d.monitoredItemIdsSize = 2;
    UA_DeleteMonitoredItemsResponse deleted;
    UA_DeleteMonitoredItemsResponse_init(&deleted);
    ASSERT_EQ(delete_monitored_items(&bench.host, &bench.a, d, &deleted), UA_STATUSCODE_GOOD);
    EXPECT_EQ(codes(deleted.results, deleted.resultsSize),
              (std::vector<std::string>{"Good", "BadMonitoredItemIdInvalid"}));
    UA_DeleteMonitoredItemsResponse_deleteMembers(&deleted);
    // Deleting x leaves y, and the unknown id 999 changes nothing in the count.
    EXPECT_EQ(bench.host.items, 1u);
    d.subscriptionId = 77;
    // The response was released above, so it is initialised again before it is reused. This time
    // the subscription itself is unknown, and the whole call fails instead of a single item.
    UA_DeleteMonitoredItemsResponse_init(&deleted);
    EXPECT_EQ(code(delete_monitored_items(&bench.host, &bench.a, d, &deleted)), "BadSubscriptionIdInvalid");
    UA_DeleteMonitoredItemsResponse_deleteMembers(&deleted);
}

// A queue size of 2^32-1 and a sampling interval of 0 are revised to the
// configured bounds.
TEST(Limits, Revised) {
    Bench bench;
    // The keep-alive count is cut to its bound of 100 first, and the lifetime then follows from
    // the revised value: 3 * 100 = 300, well below its own bound of 1000. Taken from the requested
    // million it would come out differently.
    const UA_UInt32 sub = bench.subscribe(1000000, 0);
    // This is the only subscription of the session, so it is the first in the list. The pointer
    // belongs to the session and must not be used after the bench is gone.
    const Subscription* s = bench.a.first;
    EXPECT_EQ(s->keepAliveCount, 100u);
    EXPECT_EQ(s->lifetimeCount, 300u);
    ASSERT_EQ(bench.monitor(sub, num(2, Space::kX), 0xFFFFFFFFu), UA_STATUSCODE_GOOD);
    EXPECT_EQ(s->items->queueSize, 10u);
    EXPECT_GE(s->items->interval, 10.0);
}

}  // namespace
