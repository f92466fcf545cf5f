// The client's subscriptions against node-opcua's server (started by the
// CTest fixture, its URL in UA_TEST_SERVER_DIR/url): ns=1;s=Counter counts
// up by one every 100 ms, ns=1;s=Constant never changes, and the Server
// object raises an event every 250 ms ("tick N", severity 100 * (1 + N % 3),
// source "Ticker").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "ua_client.h"

namespace {

std::string server_url() {
    std::ifstream in(UA_TEST_SERVER_DIR "/url");
    std::string url;
    std::getline(in, url);
    return url;
}

UA_NodeId string_node(const char* name) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_STRING;
    id.namespace_ = 1;
    id.identifier.string = UA_String{static_cast<UA_Int32>(std::strlen(name)),
                                     reinterpret_cast<UA_Byte*>(const_cast<char*>(name))};  // borrowed
    return id;
}

UA_NodeId numeric(UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    id.identifier.numeric = value;
    return id;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the callbacks saw.
struct Seen {
    std::vector<UA_UInt32> values;  // UInt32 changes
    std::vector<UA_StatusCode> statuses;
    std::vector<std::vector<std::string>> events;  // each field's text
    int changes = 0;
};

void on_change(UA_Client*, UA_UInt32, UA_UInt32, void* context, const UA_DataValue* value) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->changes;
    const UA_Variant& v = value->value;
    if (v.vt != nullptr && v.vt->ns0Id == UA_[UA_UINT32].ns0Id && v.data != nullptr)
        seen->values.push_back(*static_cast<const UA_UInt32*>(v.data[0]));
}

void on_status(UA_Client*, UA_UInt32, void* context, UA_StatusCode status) {
    static_cast<Seen*>(context)->statuses.push_back(status);
}

std::string field_text(const UA_Variant* v) {
    if (v == nullptr || v->vt == nullptr || v->data == nullptr || v->data[0] == nullptr) return "null";
    const void* p = v->data[0];
    if (v->vt->ns0Id == UA_[UA_STRING].ns0Id) {
        const auto* s = static_cast<const UA_String*>(p);
        return std::string(reinterpret_cast<const char*>(s->data), s->length > 0 ? s->length : 0);
    }
    if (v->vt->ns0Id == UA_[UA_LOCALIZEDTEXT].ns0Id) {
        const auto& s = static_cast<const UA_LocalizedText*>(p)->text;
        return std::string(reinterpret_cast<const char*>(s.data), s.length > 0 ? s.length : 0);
    }
    if (v->vt->ns0Id == UA_[UA_UINT16].ns0Id) return std::to_string(*static_cast<const UA_UInt16*>(p));
    if (v->vt->ns0Id == UA_[UA_NODEID].ns0Id) {
        const auto* id = static_cast<const UA_NodeId*>(p);
        return "i=" + std::to_string(id->identifier.numeric);
    }
    if (v->vt->ns0Id == UA_[UA_DATETIME].ns0Id) return "time";
    return "other";
}

void on_event(UA_Client*, UA_UInt32, UA_UInt32, void* context, UA_Int32 size, UA_Variant* const* fields) {
    std::vector<std::string> texts;
    for (UA_Int32 i = 0; i < size; ++i) texts.push_back(field_text(fields[i]));
    static_cast<Seen*>(context)->events.push_back(texts);
}

class NodeSubscriptions : public ::testing::Test {
  protected:
    NodeSubscriptions() {
        UA_Client_init(&client_);
        client_.config.timeout = 5000;
    }
    void SetUp() override {
        const std::string url = server_url();
        ASSERT_FALSE(url.empty()) << "no node-opcua server: its fixture did not start it";
        ASSERT_EQ(UA_Client_connect(&client_, url.c_str()), UA_STATUSCODE_GOOD) << url;
        ASSERT_EQ(UA_Client_createSession(&client_), UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_Client_activateSession(&client_), UA_STATUSCODE_GOOD);
    }
    void TearDown() override {
        if (client_.socket >= 0) {
            EXPECT_EQ(UA_Client_closeSession(&client_), UA_STATUSCODE_GOOD);
        }
        if (client_.socket >= 0) {
            EXPECT_EQ(UA_Client_disconnect(&client_), UA_STATUSCODE_GOOD);
        }
        UA_Client_deleteMembers(&client_);
    }
    // A subscription publishing every `interval` ms with a keep-alive every `keep_alive` intervals.
    UA_UInt32 subscribe(double interval, UA_UInt32 keep_alive = 10, UA_UInt32 lifetime = 60) {
        UA_ClientSubscriptionParameters p;
        UA_ClientSubscriptionParameters_init(&p);
        p.publishingInterval = interval;
        p.maxKeepAliveCount = keep_alive;
        p.lifetimeCount = lifetime;
        UA_UInt32 id = 0;
        UA_ClientSubscriptionParameters revised;
        EXPECT_EQ(UA_Client_createSubscription(&client_, &p, on_status, &seen_, &id, &revised), UA_STATUSCODE_GOOD);
        EXPECT_EQ(revised.maxKeepAliveCount, keep_alive);
        return id;
    }
    UA_UInt32 monitor_counter(UA_UInt32 sub, double deadband = 0) {
        UA_ClientMonitoringParameters m;
        UA_ClientMonitoringParameters_init(&m);
        m.samplingInterval = 0;
        m.queueSize = 20;
        if (deadband > 0) {
            m.deadbandType = 1;  // absolute
            m.deadbandValue = deadband;
        }
        const UA_NodeId counter = string_node("Counter");
        UA_UInt32 item = 0;
        EXPECT_EQ(UA_Client_monitorValue(&client_, sub, &counter, 13, &m, on_change, &seen_, &item),
                  UA_STATUSCODE_GOOD);
        return item;
    }
    // Runs the subscriptions until `done` or for ms at most.
    template <typename Done>
    void run_until(std::int64_t ms, Done done) {
        const std::int64_t end = now_ms() + ms;
        while (!done() && now_ms() < end) ASSERT_EQ(UA_Client_runIterate(&client_, 100), UA_STATUSCODE_GOOD);
    }
    // The counter's values came each once and in order, `step` apart.
    void expect_steps(std::size_t from, UA_UInt32 step) {
        for (std::size_t i = from + 1; i < seen_.values.size(); ++i)
            ASSERT_EQ(seen_.values[i], seen_.values[i - 1] + step) << "at " << i;
    }

    UA_Client client_;
    Seen seen_;
};

// Sampling at every change, publishing every 100 ms: every value of the
// counter arrives once and in order; an absolute deadband lets only the
// changes past it through (the counter steps by one, so a deadband of 2.5
// reports every third value).
TEST_F(NodeSubscriptions, EveryChangeOnceInOrderAndDeadbandsSuppress) {
    const struct {
        double deadband;
        UA_UInt32 step;
        std::size_t values;
    } cases[] = {{0, 1, 12}, {2.5, 3, 4}, {4.5, 5, 3}};
    for (const auto& c : cases) {
        seen_ = Seen{};
        const UA_UInt32 sub = subscribe(100);
        monitor_counter(sub, c.deadband);
        run_until(4000, [&] { return seen_.values.size() >= c.values; });
        ASSERT_GE(seen_.values.size(), c.values) << "deadband " << c.deadband;
        expect_steps(0, c.step);
        UA_ClientSubscriptionInfo info;
        ASSERT_EQ(UA_Client_subscriptionInfo(&client_, sub, &info), UA_STATUSCODE_GOOD);
        EXPECT_EQ(info.lost, 0u);
        EXPECT_EQ(info.republished, 0u);
        EXPECT_EQ(UA_Client_deleteSubscription(&client_, sub), UA_STATUSCODE_GOOD);
    }
}

// Short tokens (node-opcua makes them 2.5 s, its least): renewed when
// three quarters of that passed.
class NodeSubscriptionsShortTokens : public NodeSubscriptions {
  protected:
    NodeSubscriptionsShortTokens() { client_.config.secureChannelLifetime = 1000; }
};

// Nothing changes: the first value arrives, then keep-alives every three
// publishing intervals, and no other change; the token is renewed on the
// way while Publish requests are outstanding.
TEST_F(NodeSubscriptionsShortTokens, KeepAlivesWhenNothingChanges) {
    const UA_UInt32 sub = subscribe(100, 3);
    const UA_UInt32 first_token = client_.channel.tokenId;
    const UA_NodeId constant = string_node("Constant");
    ASSERT_EQ(UA_Client_monitorValue(&client_, sub, &constant, 13, nullptr, on_change, &seen_, nullptr),
              UA_STATUSCODE_GOOD);
    UA_ClientSubscriptionInfo info{};
    run_until(4000, [&] {
        return UA_Client_subscriptionInfo(&client_, sub, &info) == 0 && info.keepAlives >= 6 &&
               client_.channel.tokenId > first_token;
    });
    EXPECT_GE(info.keepAlives, 6u);
    EXPECT_EQ(seen_.changes, 1);
    EXPECT_EQ(info.notifications, 1u);
    EXPECT_GT(client_.channel.tokenId, first_token);
}

// The Server object's events with five select clauses: each field as
// selected, the ticks in order.
TEST_F(NodeSubscriptions, EventsArriveWithTheSelectedFields) {
    const UA_UInt32 sub = subscribe(100);
    const char* names[] = {"Message", "Severity", "SourceName", "EventType", "Time"};
    UA_EventFilter filter;
    UA_EventFilter_init(&filter);
    filter.selectClausesSize = 5;
    UA_Array_new(reinterpret_cast<void***>(&filter.selectClauses), 5, UA_SIMPLEATTRIBUTEOPERAND);
    for (int i = 0; i < 5; ++i) {
        UA_SimpleAttributeOperand* op = filter.selectClauses[i];
        op->typeDefinitionId = numeric(2041);  // BaseEventType
        op->attributeId = 13;
        op->browsePathSize = 1;
        UA_Array_new(reinterpret_cast<void***>(&op->browsePath), 1, UA_QUALIFIEDNAME);
        UA_String_copycstring(names[i], &op->browsePath[0]->name);
    }
    const UA_NodeId server = numeric(2253);
    ASSERT_EQ(UA_Client_monitorEvents(&client_, sub, &server, &filter, 100, on_event, &seen_, nullptr),
              UA_STATUSCODE_GOOD);
    UA_EventFilter_deleteMembers(&filter);  // the client keeps its own copy
    run_until(3000, [&] { return seen_.events.size() >= 4; });
    ASSERT_GE(seen_.events.size(), 4u);
    int last = -1;
    for (const auto& e : seen_.events) {
        ASSERT_EQ(e.size(), 5u);
        ASSERT_EQ(e[0].rfind("tick ", 0), 0u) << e[0];
        const int tick = std::stoi(e[0].substr(5));
        if (last >= 0) {
            EXPECT_EQ(tick, last + 1);
        }
        last = tick;
        EXPECT_EQ(e[1], std::to_string(100 * (1 + tick % 3)));
        EXPECT_EQ(e[2], "Ticker");
        EXPECT_EQ(e[3], "i=2041");
        EXPECT_EQ(e[4], "time");
    }
}

// Reads between the iterations, with two Publish requests always
// outstanding: each read gets its own response and no notification is
// lost to a read (the values stay consecutive, nothing republished).
TEST_F(NodeSubscriptions, ServiceCallsBetweenOutstandingPublishRequests) {
    client_.config.publishRequests = 3;
    const UA_UInt32 sub = subscribe(50);
    monitor_counter(sub);
    const UA_NodeId counter = string_node("Counter");
    UA_UInt32 previous = 0;
    // Mostly reading: most Publish responses come while a read waits.
    for (const std::int64_t end = now_ms() + 1500; now_ms() < end;) {
        ASSERT_EQ(UA_Client_runIterate(&client_, 10), UA_STATUSCODE_GOOD);
        for (int i = 0; i < 20; ++i) {
            UA_Variant v;
            ASSERT_EQ(UA_Client_readValue(&client_, &counter, &v), UA_STATUSCODE_GOOD);
            ASSERT_TRUE(v.vt != nullptr && v.vt->ns0Id == UA_[UA_UINT32].ns0Id);
            const UA_UInt32 read = *static_cast<UA_UInt32*>(v.data[0]);
            EXPECT_GE(read, previous);
            previous = read;
            UA_Variant_deleteMembers(&v);
        }
    }
    run_until(1000, [&] { return !seen_.values.empty() && seen_.values.back() >= previous; });
    ASSERT_GE(seen_.values.size(), 10u);
    expect_steps(0, 1);
    UA_ClientSubscriptionInfo info;
    ASSERT_EQ(UA_Client_subscriptionInfo(&client_, sub, &info), UA_STATUSCODE_GOOD);
    EXPECT_EQ(info.lost + info.republished, 0u);
}

// The connection breaks under the subscription: runIterate says so, and
// the reconnect makes a new session. The subscription still lives on the
// server, so it moves to the new session (the same server id) and what
// went by meanwhile is republished: the values go on without a gap. (The
// scripted server's test makes one again when it cannot move.)
TEST_F(NodeSubscriptions, ReconnectMovesTheSubscriptionAndFillsTheGap) {
    const UA_UInt32 sub = subscribe(100);
    monitor_counter(sub);
    run_until(2000, [&] { return seen_.values.size() >= 3; });
    ASSERT_GE(seen_.values.size(), 3u);
    UA_ClientSubscriptionInfo before;
    ASSERT_EQ(UA_Client_subscriptionInfo(&client_, sub, &before), UA_STATUSCODE_GOOD);
    ::shutdown(client_.socket, SHUT_RDWR);
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    for (int i = 0; i < 20 && status == UA_STATUSCODE_GOOD; ++i) status = UA_Client_runIterate(&client_, 100);
    EXPECT_NE(status, UA_STATUSCODE_GOOD);
    EXPECT_LT(client_.socket, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // three changes go by
    ASSERT_EQ(UA_Client_reconnect(&client_), UA_STATUSCODE_GOOD);
    ASSERT_EQ(seen_.statuses, std::vector<UA_StatusCode>{UA_STATUSCODE_GOOD});
    UA_ClientSubscriptionInfo after;
    ASSERT_EQ(UA_Client_subscriptionInfo(&client_, sub, &after), UA_STATUSCODE_GOOD);
    EXPECT_EQ(after.serverId, before.serverId);
    const std::size_t first = seen_.values.size();
    run_until(3000, [&] { return seen_.values.size() >= first + 4; });
    ASSERT_GE(seen_.values.size(), first + 4);
    expect_steps(0, 1);
    ASSERT_EQ(UA_Client_subscriptionInfo(&client_, sub, &after), UA_STATUSCODE_GOOD);
    EXPECT_GT(after.republished, 0u);
    EXPECT_EQ(after.lost, 0u);
}

// The client record's bounds: subscriptions, monitored items over all of
// them, Publish requests; past them a clear code and nothing kept.
TEST_F(NodeSubscriptions, TheClientsBoundsGiveTheirCodes) {
    client_.config.maxSubscriptions = 2;
    client_.config.maxMonitoredItems = 3;
    const UA_UInt32 a = subscribe(100), b = subscribe(100);
    UA_UInt32 c = 0;
    EXPECT_EQ(UA_Client_createSubscription(&client_, nullptr, nullptr, nullptr, &c, nullptr),
              UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS);
    const UA_NodeId constant = string_node("Constant");
    for (UA_UInt32 sub : {a, b, a})
        EXPECT_EQ(UA_Client_monitorValue(&client_, sub, &constant, 13, nullptr, on_change, &seen_, nullptr),
                  UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_monitorValue(&client_, b, &constant, 13, nullptr, on_change, &seen_, nullptr),
              UA_STATUSCODE_BADTOOMANYMONITOREDITEMS);
    UA_ClientSubscriptionInfo info;
    ASSERT_EQ(UA_Client_subscriptionInfo(&client_, b, &info), UA_STATUSCODE_GOOD);
    EXPECT_EQ(info.items, 1u);
    // Deleting one makes room again.
    EXPECT_EQ(UA_Client_deleteSubscription(&client_, a), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_createSubscription(&client_, nullptr, nullptr, nullptr, &c, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_monitorValue(&client_, c, &constant, 13, nullptr, on_change, &seen_, nullptr),
              UA_STATUSCODE_GOOD);
    for (UA_UInt32 n : {0u, UA_CLIENT_MAX_PUBLISH_REQUESTS + 1}) {
        client_.config.publishRequests = n;
        EXPECT_EQ(UA_Client_runIterate(&client_, 10), UA_STATUSCODE_BADINVALIDARGUMENT) << n;
    }
    client_.config.publishRequests = UA_CLIENT_MAX_PUBLISH_REQUESTS;
    run_until(800, [] { return false; });
    EXPECT_EQ(seen_.changes, 2);  // the first value of each item left
}

// A callback that ends its own subscription at the first change: no
// change after it, the client forgets the subscription, the runs go on;
// runIterate from inside a callback is refused.
struct Ender {
    int changes = 0;
    UA_StatusCode nested = UA_STATUSCODE_GOOD;
    UA_StatusCode deleted = UA_STATUSCODE_BADINTERNALERROR;
};

void end_at_first_change(UA_Client* client, UA_UInt32 sub, UA_UInt32, void* context, const UA_DataValue*) {
    auto* e = static_cast<Ender*>(context);
    ++e->changes;
    e->nested = UA_Client_runIterate(client, 10);
    e->deleted = UA_Client_deleteSubscription(client, sub);
}

TEST_F(NodeSubscriptions, ACallbackMayEndItsOwnSubscription) {
    Ender e;
    const UA_UInt32 sub = subscribe(100);
    UA_ClientMonitoringParameters m;
    UA_ClientMonitoringParameters_init(&m);
    m.samplingInterval = 0;
    const UA_NodeId counter = string_node("Counter");
    ASSERT_EQ(UA_Client_monitorValue(&client_, sub, &counter, 13, &m, end_at_first_change, &e, nullptr),
              UA_STATUSCODE_GOOD);
    run_until(1000, [] { return false; });
    EXPECT_EQ(e.changes, 1);
    EXPECT_EQ(e.nested, UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(e.deleted, UA_STATUSCODE_GOOD);
    UA_ClientSubscriptionInfo info;
    EXPECT_EQ(UA_Client_subscriptionInfo(&client_, sub, &info), UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
}

// ua-client monitor and events: each line of the form its command
// prints, the values or ticks in order, as many lines as --count; a node
// that does not exist is a bad status and no line. monitor samples at its
// --interval, here half the counter's period: sampled at the period itself,
// two changes may fall between two samples and one goes unseen.
TEST(UaClientSubscriptions, MonitorAndEventsPrintALineEach) {
    const std::string url = server_url();
    ASSERT_FALSE(url.empty());
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string line;  // each line's pattern; its group 1 counts up
        std::size_t lines;
    } cases[] = {
        {{url, "monitor", "ns=1;s=Counter", "--interval", "50", "--count", "3"},
         0,
         time + " ns=1;s=Counter (\\d+) Good",
         3},
        {{"--json", url, "monitor", "ns=1;s=Counter", "--interval", "50", "--count", "2"},
         0,
         R"re(\{"time":")re" + time +
             R"re(","nodeId":"ns=1;s=Counter","value":\{"type":"UInt32","value":(\d+)\},"status":"Good"\})re",
         2},
        {{url, "events", "i=2253", "--count", "3"}, 0, time + R"re( [123]00 "Ticker" "tick (\d+)" i=2041)re", 3},
        {{"--json", url, "events", "i=2253", "--count", "2"},
         0,
         R"re(\{"time":")re" + time +
             R"re(","severity":[123]00,"sourceName":"Ticker","message":"tick (\d+)","eventType":"i=2041"\})re",
         2},
        {{url, "monitor", "ns=1;s=NoSuchNode", "--count", "1"}, uaclient::kBadStatus, "", 0},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        const int status = uaclient::run(c.args, out, err);
        SCOPED_TRACE(out.str() + err.str());
        ASSERT_EQ(status, c.status);
        std::istringstream lines(out.str());
        std::vector<long> counted;
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, std::regex(c.line))) << line;
            counted.push_back(std::stol(m[m.size() - 1].str()));
        }
        ASSERT_EQ(counted.size(), c.lines);
        for (std::size_t i = 1; i < counted.size(); ++i) EXPECT_EQ(counted[i], counted[i - 1] + 1);
    }
}

// Without --count monitor runs until SIGINT, then ends as it should: the
// lines so far, exit status 0. The signal comes once three lines are out
// (or after 30 s, which then fails on the count).
class LineCount : public std::streambuf {
  public:
    std::string text;
    std::atomic<int> lines{0};

  protected:
    int_type overflow(int_type ch) override {
        if (ch == traits_type::eof()) return traits_type::not_eof(ch);
        text.push_back(traits_type::to_char_type(ch));
        if (ch == '\n') ++lines;
        return ch;
    }
};

TEST(UaClientSubscriptions, MonitorStopsCleanlyOnSigint) {
    const std::string url = server_url();
    ASSERT_FALSE(url.empty());
    LineCount buffer;
    std::ostream out(&buffer);
    std::thread interrupt([&buffer] {
        for (const std::int64_t end = now_ms() + 30000; buffer.lines < 3 && now_ms() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(::getpid(), SIGINT);
    });
    std::ostringstream err;
    const int status = uaclient::run({url, "monitor", "ns=1;s=Counter", "--interval", "100"}, out, err);
    interrupt.join();
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(err.str(), "");
    std::istringstream lines(buffer.text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+Z ns=1;s=Counter \d+ Good)"))) << line;
    EXPECT_GE(count, 3) << buffer.text;
}

}  // namespace
