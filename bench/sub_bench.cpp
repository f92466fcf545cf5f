// The subscription benchmark: ua_sub_server (the library's server) and
// node-opcua's server (bench/node_sub_server.js) with the same variables,
// Doubles that change every 100 ms and carry the time of their change as
// their value, each under the same load in turn, from this program.
//
//   ua_sub_bench [--ua-server PATH] [--node-script PATH] [--server-cpu N] [--load-cpu N]
//                [--sessions 100] [--items 100] [--seconds 10] [--warm-up 3] [--publishes 3]
//
// The servers run pinned to one CPU, this program to another: one thread
// that drives every session. Each session (a connection, its secure channel
// and an anonymous session of its own, opened with the library's client)
// creates one subscription (publishing interval 100 ms) with ITEMS monitored
// items (sampling interval 100 ms, queue size 1) on variables of its own:
// SESSIONS x ITEMS variables in all, each monitored once. Then the sockets
// are driven without blocking from one poll: every session keeps PUBLISHES
// Publish requests outstanding and acknowledges in each the notification
// messages received since the one before. After the warm-up, a window of
// SECONDS counts the notifications delivered, the latency of each (from the
// change, the value's time, to the arrival of its chunk), the server's CPU
// time (/proc/PID/stat) and this program's own.
//
// Per server: notifications per second, CPU seconds per million
// notifications, notifications per CPU second (also with the CPU that the
// changes alone cost, measured before any session, taken off), latency
// median and 99th percentile, resident memory (VmRSS started, with the
// sessions open, once the items are made, at the end of the window; VmHWM
// at the end) and the bytes of memory per monitored item: (RSS at the end
// of the window - RSS with the sessions alone) / the items. Then the ratios
// of ua-server to node-opcua and the targets: at least 10 times
// node-opcua's notifications per CPU second, under 1 KiB of server memory
// per monitored item. A server that fails to set up or to serve the load
// leaves its columns out and makes the program fail; a missed target is
// printed, not an error.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "ua_client.h"

namespace {

using bench::Clock;
using bench::cpu_of;
using bench::CpuTime;
using bench::free_port;
using bench::running;
using bench::seconds_since;
using bench::spawn;
using bench::stop;

constexpr char kUri[] = "urn:uatypes:bench:subscriptions";
constexpr UA_UInt32 kNamespaceArray = 2255;
constexpr UA_UInt32 kValue = 13;
constexpr UA_UInt32 kDoubleId = 11;
constexpr UA_Double kIntervalMs = 100;
constexpr UA_UInt32 kKeepAliveCount = 10;
constexpr UA_UInt32 kLifetimeCount = 3000;  // 5 minutes at 100 ms
constexpr UA_UInt32 kReporting = 2;         // MonitoringMode
constexpr UA_UInt32 kSource = 0;            // TimestampsToReturn
constexpr UA_UInt32 kPublishTimeoutMs = 600000;
constexpr double kStartLimit = 120.0;  // s
constexpr double kSettle = 5.0;        // s after the start before anything is measured
constexpr double kChangesAlone = 3.0;  // s of CPU measured without sessions
constexpr double kReportEvery = 1.0;   // s between progress lines
constexpr int kPollMs = 20;

// Microseconds since 1970-01-01 UTC, the clock of the values' times.
double unix_us() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

double own_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool bad(UA_StatusCode s) {
    return (s & 0x80000000u) != 0;
}

UA_NodeId numeric(UA_UInt16 ns, UA_UInt32 id) {
    UA_NodeId n;
    UA_NodeId_init(&n);
    n.encodingByte = UA_NODEIDTYPE_NUMERIC;
    n.namespace_ = ns;
    n.identifier.numeric = id;
    return n;
}

std::uint32_t get32(const UA_Byte* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string url_of(UA_UInt16 port) {
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}

// ---- Server processes ----

// A line of /proc/PID/status in kB (VmRSS, VmHWM); -1 when missing.
long status_kb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

bool pin_self(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Asks for the endpoints until the server answers; false when it does not
// within `limit` seconds or its process ended.
bool wait_for_endpoints(pid_t pid, UA_UInt16 port, double limit) {
    const std::string url = url_of(port);
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < limit) {
        UA_Client c;
        UA_Client_init(&c);
        c.config.timeout = 2000;
        bool answered = false;
        if (UA_Client_connect(&c, url.c_str()) == UA_STATUSCODE_GOOD) {
            UA_GetEndpointsResponse r;
            UA_GetEndpointsResponse_init(&r);
            answered = UA_Client_getEndpoints(&c, &r) == UA_STATUSCODE_GOOD && r.endpointsSize > 0;
            UA_GetEndpointsResponse_deleteMembers(&r);
            UA_Client_disconnect(&c);
        }
        UA_Client_deleteMembers(&c);
        if (answered) return true;
        if (!running(pid)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ---- Sessions ----

struct Options {
    std::string ours, node;
    int serverCpu = 10, loadCpu = 9;
    int sessions = 100, items = 100, publishes = 3;
    double seconds = 10, warmUp = 3;
    int variables() const { return sessions * items; }
};

// What the window saw.
struct Tally {
    long notifications = 0;
    long messages = 0;    // publish responses with notifications
    long keepAlives = 0;  // publish responses without
    long faults = 0;      // service faults and bad service results
    long strange = 0;     // notifications without a Double value
    std::vector<float> latencyMs;
};

// One session and its non-blocking connection once it is set up. The
// library's client opens it and makes the subscription; then its socket
// and secure channel are driven here.
struct Session {
    UA_Client c;
    UA_UInt32 subscriptionId = 0;
    UA_UInt32 requestHandle = 0;
    int outstanding = 0;
    bool broken = false;
    std::vector<UA_Byte> input;
    std::size_t received = 0;
    std::vector<UA_Byte> output;
    std::size_t sent = 0;
    std::vector<UA_UInt32> acknowledge;  // sequence numbers received since the last Publish
    Session() { UA_Client_init(&c); }
    ~Session() { UA_Client_deleteMembers(&c); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

UA_StatusCode open_session(Session* s, const std::string& url) {
    UA_StatusCode st = UA_Client_connect(&s->c, url.c_str());
    if (st == UA_STATUSCODE_GOOD) st = UA_Client_createSession(&s->c);
    if (st == UA_STATUSCODE_GOOD) st = UA_Client_activateSession(&s->c);
    return st;
}

// The index of the benchmark's namespace, read from the NamespaceArray.
UA_StatusCode find_namespace(Session* s, UA_UInt16* ns) {
    UA_Variant v;
    const UA_NodeId id = numeric(0, kNamespaceArray);
    UA_StatusCode st = UA_Client_readValue(&s->c, &id, &v);
    const UA_String uri{static_cast<UA_Int32>(std::strlen(kUri)), reinterpret_cast<UA_Byte*>(const_cast<char*>(kUri))};
    UA_StatusCode found = UA_STATUSCODE_BADNOTFOUND;
    for (UA_Int32 i = 0; st == UA_STATUSCODE_GOOD && i < v.arrayLength && v.vt == &UA_[UA_STRING]; ++i)
        if (UA_String_compare(static_cast<const UA_String*>(v.data[i]), &uri) == 0) {
            *ns = static_cast<UA_UInt16>(i);
            found = UA_STATUSCODE_GOOD;
        }
    UA_Variant_deleteMembers(&v);
    return st != UA_STATUSCODE_GOOD ? st : found;
}

UA_StatusCode create_subscription(Session* s, UA_Double* revisedInterval) {
    UA_CreateSubscriptionRequest q;
    UA_CreateSubscriptionRequest_init(&q);
    q.requestedPublishingInterval = kIntervalMs;
    q.requestedLifetimeCount = kLifetimeCount;
    q.requestedMaxKeepAliveCount = kKeepAliveCount;
    q.publishingEnabled = UA_TRUE;
    UA_CreateSubscriptionResponse r;
    UA_CreateSubscriptionResponse_init(&r);
    const UA_StatusCode st =
        UA_Client_service(&s->c, UA_CREATESUBSCRIPTIONREQUEST, &q, UA_CREATESUBSCRIPTIONRESPONSE, &r);
    s->subscriptionId = r.subscriptionId;
    *revisedInterval = r.revisedPublishingInterval;
    UA_CreateSubscriptionResponse_deleteMembers(&r);
    UA_CreateSubscriptionRequest_deleteMembers(&q);
    return st;
}

// Items on variables first .. first + count - 1 of namespace ns, each with
// its variable's number as client handle; the first bad item's code.
UA_StatusCode create_items(Session* s, UA_UInt16 ns, UA_UInt32 first, int count, UA_Double* revisedSampling) {
    UA_CreateMonitoredItemsRequest q;
    UA_CreateMonitoredItemsRequest_init(&q);
    q.subscriptionId = s->subscriptionId;
    q.timestampsToReturn = kSource;
    if (UA_Array_new(reinterpret_cast<void***>(&q.itemsToCreate), count, UA_MONITOREDITEMCREATEREQUEST) != UA_RETVAL_OK)
        return UA_STATUSCODE_BADOUTOFMEMORY;
    q.itemsToCreateSize = count;
    for (int i = 0; i < count; ++i) {
        UA_MonitoredItemCreateRequest& item = *q.itemsToCreate[i];
        item.itemToMonitor.nodeId = numeric(ns, first + static_cast<UA_UInt32>(i));
        item.itemToMonitor.attributeId = kValue;
        item.monitoringMode = kReporting;
        item.requestedParameters.clientHandle = first + static_cast<UA_UInt32>(i);
        item.requestedParameters.samplingInterval = kIntervalMs;
        item.requestedParameters.queueSize = 1;
        item.requestedParameters.discardOldest = UA_TRUE;
    }
    UA_CreateMonitoredItemsResponse r;
    UA_CreateMonitoredItemsResponse_init(&r);
    UA_StatusCode st =
        UA_Client_service(&s->c, UA_CREATEMONITOREDITEMSREQUEST, &q, UA_CREATEMONITOREDITEMSRESPONSE, &r);
    if (st == UA_STATUSCODE_GOOD && r.resultsSize != count) st = UA_STATUSCODE_BADUNKNOWNRESPONSE;
    for (UA_Int32 i = 0; st == UA_STATUSCODE_GOOD && i < r.resultsSize; ++i) {
        st = r.results[i]->statusCode;
        *revisedSampling = r.results[i]->revisedSamplingInterval;
    }
    UA_CreateMonitoredItemsResponse_deleteMembers(&r);
    UA_CreateMonitoredItemsRequest_deleteMembers(&q);
    return st;
}

// ---- The load: Publish requests and their responses ----

// Sends what waits; false when the connection broke.
bool flush(Session* s) {
    while (s->sent < s->output.size()) {
        const ssize_t k =
            ::send(s->c.socket, s->output.data() + s->sent, s->output.size() - s->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        s->sent += static_cast<std::size_t>(k);
    }
    s->output.clear();
    s->sent = 0;
    return true;
}

// A Publish that acknowledges what arrived since the last one.
bool send_publish(Session* s) {
    UA_PublishRequest q;
    UA_PublishRequest_init(&q);
    q.requestHeader.authenticationToken = s->c.authenticationToken;  // borrowed
    q.requestHeader.timestamp = UA_DateTime_now();
    q.requestHeader.requestHandle = ++s->requestHandle;
    q.requestHeader.timeoutHint = kPublishTimeoutMs;
    const auto acks = static_cast<UA_Int32>(s->acknowledge.size());
    bool ok = acks == 0 || UA_Array_new(reinterpret_cast<void***>(&q.subscriptionAcknowledgements), acks,
                                        UA_SUBSCRIPTIONACKNOWLEDGEMENT) == UA_RETVAL_OK;
    if (ok) q.subscriptionAcknowledgementsSize = acks;
    for (UA_Int32 i = 0; ok && i < acks; ++i) {
        q.subscriptionAcknowledgements[i]->subscriptionId = s->subscriptionId;
        q.subscriptionAcknowledgements[i]->sequenceNumber = s->acknowledge[static_cast<std::size_t>(i)];
    }
    UA_ByteString body{0, nullptr}, chunks{0, nullptr};
    ok = ok && UA_ServiceMessage_encode(UA_PUBLISHREQUEST, &q, &body) == UA_STATUSCODE_GOOD &&
         UA_SecureChannel_encodeMessage(&s->c.channel, UA_MESSAGETYPE_MSG, ++s->c.lastRequestId, &body, &chunks) ==
             UA_STATUSCODE_GOOD;
    if (ok) {
        s->output.insert(s->output.end(), chunks.data, chunks.data + chunks.length);
        s->acknowledge.clear();
        ++s->outstanding;
    }
    UA_ByteString_deleteMembers(&body);
    UA_ByteString_deleteMembers(&chunks);
    UA_NodeId_init(&q.requestHeader.authenticationToken);
    UA_PublishRequest_deleteMembers(&q);
    return ok && flush(s);
}

// The values of one DataChangeNotification, counted when `counting`.
void count_changes(const UA_ExtensionObject& data, double arrival, bool counting, Tally* t) {
    const bool dataChange =
        (data.typeId.encodingByte & 0x3f) <= UA_NODEIDTYPE_NUMERIC && data.typeId.namespace_ == 0 &&
        UA_ns0EncodingToVTableIndex(static_cast<UA_Int32>(data.typeId.identifier.numeric)) == UA_DATACHANGENOTIFICATION;
    if (!dataChange || data.encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING) {
        if (counting) ++t->strange;
        return;
    }
    UA_DataChangeNotification n;
    UA_DataChangeNotification_init(&n);
    UA_Int32 pos = 0;
    if (UA_DataChangeNotification_decodeBinary(&data.body, &pos, &n) != UA_RETVAL_OK) {
        if (counting) ++t->strange;
        return;
    }
    for (UA_Int32 i = 0; counting && i < n.monitoredItemsSize; ++i) {
        const UA_DataValue& v = n.monitoredItems[i]->value;
        const bool isDouble = (v.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) && v.value.vt != nullptr &&
                              v.value.vt->ns0Id == kDoubleId && v.value.arrayLength <= 1 && v.value.data != nullptr;
        ++t->notifications;
        if (!isDouble) {
            ++t->strange;
            continue;
        }
        const double changed = *static_cast<const UA_Double*>(v.value.data[0]);
        t->latencyMs.push_back(static_cast<float>((arrival - changed) / 1000.0));
    }
    UA_DataChangeNotification_deleteMembers(&n);
}

// One whole message; false when it is none the load expects.
bool handle_message(Session* s, const UA_SecureMessage& m, double arrival, bool counting, Tally* t) {
    UA_Int32 pos = 0, type = 0;
    if (m.messageType != UA_MESSAGETYPE_MSG || UA_ServiceMessage_decodeType(&m.body, &pos, &type) != UA_STATUSCODE_GOOD)
        return false;
    --s->outstanding;
    if (type != UA_PUBLISHRESPONSE) {
        if (counting) ++t->faults;
        return type == UA_SERVICEFAULT;
    }
    UA_PublishResponse r;
    UA_PublishResponse_init(&r);
    const bool decoded = UA_PublishResponse_decodeBinary(&m.body, &pos, &r) == UA_RETVAL_OK;
    if (decoded && bad(r.responseHeader.serviceResult) && counting) ++t->faults;
    const UA_NotificationMessage& n = r.notificationMessage;
    if (decoded && n.notificationDataSize > 0) {
        s->acknowledge.push_back(n.sequenceNumber);
        if (counting) ++t->messages;
        for (UA_Int32 i = 0; i < n.notificationDataSize; ++i)
            count_changes(*n.notificationData[i], arrival, counting, t);
    } else if (decoded && counting) {
        ++t->keepAlives;
    }
    UA_PublishResponse_deleteMembers(&r);
    return decoded;
}

// Reads what arrived and handles every whole chunk; false when the
// connection broke or sent what it should not.
bool receive(Session* s, bool counting, Tally* t) {
    const ssize_t k = ::recv(s->c.socket, s->input.data() + s->received, s->input.size() - s->received, 0);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (k <= 0) return false;
    const double arrival = unix_us();
    s->received += static_cast<std::size_t>(k);
    std::size_t start = 0;
    bool ok = true;
    while (ok && s->received - start >= UA_TCP_HEADER_SIZE) {
        const UA_Byte* at = s->input.data() + start;
        const std::size_t size = get32(at + 4);
        if (size < UA_TCP_HEADER_SIZE || size > s->input.size()) return false;
        if (s->received - start < size) break;
        const UA_ByteString chunk{static_cast<UA_Int32>(size), const_cast<UA_Byte*>(at)};
        UA_SecureMessage m;
        UA_SecureMessage_init(&m);
        UA_Boolean complete = UA_FALSE;
        ok = UA_SecureChannel_processChunk(&s->c.channel, &chunk, &m, &complete) == UA_STATUSCODE_GOOD;
        if (ok && complete) ok = handle_message(s, m, arrival, counting, t);
        UA_SecureMessage_deleteMembers(&m);
        start += size;
    }
    std::memmove(s->input.data(), s->input.data() + start, s->received - start);
    s->received -= start;
    return ok;
}

// Drives every session until `end`, counting inside [begin, end).
void drive(std::vector<std::unique_ptr<Session>>& sessions, const Options& o, Clock::time_point begin,
           Clock::time_point end, Tally* t) {
    std::vector<pollfd> fds(sessions.size());
    while (Clock::now() < end) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& s = *sessions[i];
            while (!s.broken && s.outstanding < o.publishes)
                if (!send_publish(&s)) s.broken = true;
            const short events = static_cast<short>(POLLIN | (s.output.empty() ? 0 : POLLOUT));
            fds[i] = pollfd{s.broken ? -1 : s.c.socket, events, 0};
        }
        if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
        const bool counting = Clock::now() >= begin;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& s = *sessions[i];
            if (fds[i].revents & POLLOUT) s.broken = s.broken || !flush(&s);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) s.broken = s.broken || !receive(&s, counting, t);
        }
    }
}

// ---- One server under the load ----

struct Result {
    std::string name;
    bool measured = false;
    long rssStarted = 0, rssSessions = 0, rssCreated = 0, rssItems = 0, peak = 0;  // kB
    double changesAloneCpu = 0;                                                    // CPU s per s, before any session
    double seconds = 0, serverCpu = 0, serverKernel = 0, loadCpu = 0;              // of the window
    UA_Double revisedPublishing = 0, revisedSampling = 0;
    int broken = 0;
    Tally tally;
    double rate() const { return static_cast<double>(tally.notifications) / seconds; }
    double perCpuSecond() const { return serverCpu > 0 ? static_cast<double>(tally.notifications) / serverCpu : 0; }
    // The notifications per CPU second the changes alone do not account for.
    double perExtraCpuSecond() const {
        const double extra = serverCpu - changesAloneCpu * seconds;
        return extra > 0 ? static_cast<double>(tally.notifications) / extra : 0;
    }
    double bytesPerItem(int items) const {
        return static_cast<double>(rssItems - rssSessions) * 1024.0 / static_cast<double>(items);
    }
    float percentile(double p) const {
        if (tally.latencyMs.empty()) return 0;
        std::vector<float> all = tally.latencyMs;
        const std::size_t k = std::min(all.size() - 1, static_cast<std::size_t>(static_cast<double>(all.size()) * p));
        std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
        return all[k];
    }
};

// The sessions with their subscriptions and items; false (and why on
// standard error) when any of it fails.
bool set_up(const Options& o, UA_UInt16 port, std::vector<std::unique_ptr<Session>>* sessions, pid_t pid, Result* r) {
    const std::string url = url_of(port);
    for (int i = 0; i < o.sessions; ++i) {
        sessions->push_back(std::make_unique<Session>());
        const UA_StatusCode st = open_session(sessions->back().get(), url);
        if (st != UA_STATUSCODE_GOOD) {
            std::fprintf(stderr, "ua_sub_bench: %s: session %d: %s\n", r->name.c_str(), i, UA_StatusCode_name(st));
            return false;
        }
    }
    UA_UInt16 ns = 0;
    UA_StatusCode st = find_namespace(sessions->front().get(), &ns);
    if (st != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "ua_sub_bench: %s: no namespace %s: %s\n", r->name.c_str(), kUri, UA_StatusCode_name(st));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r->rssSessions = status_kb(pid, "VmRSS");
    for (int i = 0; i < o.sessions && st == UA_STATUSCODE_GOOD; ++i) {
        Session* s = (*sessions)[static_cast<std::size_t>(i)].get();
        st = create_subscription(s, &r->revisedPublishing);
        const auto first = static_cast<UA_UInt32>(i * o.items + 1);
        if (st == UA_STATUSCODE_GOOD) st = create_items(s, ns, first, o.items, &r->revisedSampling);
        if (st != UA_STATUSCODE_GOOD)
            std::fprintf(stderr, "ua_sub_bench: %s: session %d: subscription or items: %s\n", r->name.c_str(), i,
                         UA_StatusCode_name(st));
        s->input.assign(s->c.channel.limits.receiveChunkSize, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r->rssCreated = status_kb(pid, "VmRSS");
    return st == UA_STATUSCODE_GOOD;
}

void load(const Options& o, pid_t pid, std::vector<std::unique_ptr<Session>>& sessions, Result* r) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point begin = start + std::chrono::milliseconds(static_cast<long>(o.warmUp * 1e3));
    const Clock::time_point end = begin + std::chrono::milliseconds(static_cast<long>(o.seconds * 1e3));
    Tally warm;
    drive(sessions, o, begin, begin, &warm);
    const CpuTime cpu0 = cpu_of(pid);
    const double own0 = own_cpu();
    const Clock::time_point t0 = Clock::now();
    // In steps, each with a line of progress on standard error.
    for (Clock::time_point step = t0; step < end;) {
        step = std::min(end, step + std::chrono::milliseconds(static_cast<long>(kReportEvery * 1e3)));
        const long before = r->tally.notifications;
        drive(sessions, o, t0, step, &r->tally);
        std::fprintf(stderr, "%-10s %8ld notifications/s\n", r->name.c_str(), r->tally.notifications - before);
    }
    r->seconds = seconds_since(t0);
    const CpuTime cpu1 = cpu_of(pid);
    r->serverCpu = cpu1.user + cpu1.kernel - cpu0.user - cpu0.kernel;
    r->serverKernel = cpu1.kernel - cpu0.kernel;
    r->loadCpu = own_cpu() - own0;
    r->rssItems = status_kb(pid, "VmRSS");
    r->peak = status_kb(pid, "VmHWM");
    for (const auto& s : sessions) r->broken += s->broken ? 1 : 0;
}

Result measure(const Options& o, const std::string& name, const std::vector<std::string>& argv, UA_UInt16 port) {
    Result r;
    r.name = name;
    const pid_t pid = spawn(argv, o.serverCpu);
    if (!wait_for_endpoints(pid, port, kStartLimit)) {
        std::fprintf(stderr, "ua_sub_bench: %s does not answer GetEndpoints\n", name.c_str());
        stop(pid);
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(kSettle * 1e3)));
    r.rssStarted = status_kb(pid, "VmRSS");
    const CpuTime cpu0 = cpu_of(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(kChangesAlone * 1e3)));
    const CpuTime cpu1 = cpu_of(pid);
    r.changesAloneCpu = (cpu1.user + cpu1.kernel - cpu0.user - cpu0.kernel) / kChangesAlone;
    std::vector<std::unique_ptr<Session>> sessions;
    if (set_up(o, port, &sessions, pid, &r)) {
        load(o, pid, sessions, &r);
        r.measured = r.broken == 0 && r.tally.faults == 0 && r.tally.strange == 0;
        if (!r.measured)
            std::fprintf(stderr, "ua_sub_bench: %s: %d connections broke, %ld faults, %ld strange notifications\n",
                         name.c_str(), r.broken, r.tally.faults, r.tally.strange);
    }
    stop(pid);
    return r;
}

// ---- Report ----

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        const int n = std::atoi(value.c_str());
        const double x = std::strtod(value.c_str(), nullptr);
        if (key == "--ua-server")
            o->ours = value;
        else if (key == "--node-script")
            o->node = value;
        else if (key == "--server-cpu")
            o->serverCpu = n;
        else if (key == "--load-cpu")
            o->loadCpu = n;
        else if (key == "--sessions")
            o->sessions = n;
        else if (key == "--items")
            o->items = n;
        else if (key == "--publishes")
            o->publishes = n;
        else if (key == "--seconds")
            o->seconds = x;
        else if (key == "--warm-up")
            o->warmUp = x;
        else
            return false;
    }
    return argc % 2 == 1 && (!o->ours.empty() || !o->node.empty()) && o->sessions > 0 && o->sessions <= 200 &&
           o->items > 0 && o->items <= 1000 && o->publishes > 0 && o->publishes <= 10 && o->seconds > 0 &&
           o->seconds <= 120 && o->warmUp >= 0 && o->warmUp <= 60;
}

const char* mark(bool met) {
    return met ? "yes" : "NO";
}

void print_results(const Options& o, const std::vector<Result>& results) {
    std::printf(
        "| server | notifications/s | server CPU s per million notifications (kernel) | notifications per CPU s | "
        "the same, the changes' own CPU taken off | latency median ms | latency p99 ms | load CPU |\n"
        "|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        if (!r.measured) continue;
        const double million = static_cast<double>(std::max(1L, r.tally.notifications)) / 1e6;
        std::printf("| %s | %.0f | %.2f (%.2f) | %.0f | %.0f | %.1f | %.1f | %.0f%% |\n", r.name.c_str(), r.rate(),
                    r.serverCpu / million, r.serverKernel / million, r.perCpuSecond(), r.perExtraCpuSecond(),
                    r.percentile(0.5), r.percentile(0.99), r.loadCpu * 100 / r.seconds);
    }
    std::printf(
        "\n| server | CPU of the changes alone | VmRSS started | with the sessions | items created | at the end | "
        "VmHWM | bytes per item | publish responses/s | keep-alives | revised intervals ms |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        if (!r.measured) continue;
        std::printf(
            "| %s | %.1f%% | %.1f MB | %.1f MB | %.1f MB | %.1f MB | %.1f MB | %.0f | %.0f | %ld | %.0f / %.0f |\n",
            r.name.c_str(), r.changesAloneCpu * 100, static_cast<double>(r.rssStarted) / 1024.0,
            static_cast<double>(r.rssSessions) / 1024.0, static_cast<double>(r.rssCreated) / 1024.0,
            static_cast<double>(r.rssItems) / 1024.0, static_cast<double>(r.peak) / 1024.0,
            r.bytesPerItem(o.variables()), static_cast<double>(r.tally.messages) / r.seconds, r.tally.keepAlives,
            r.revisedPublishing, r.revisedSampling);
    }
}

void print_ratios(const Options& o, const Result& ours, const Result* node) {
    if (ours.measured && node != nullptr && node->measured) {
        const double vs = ours.perCpuSecond() / node->perCpuSecond();
        std::printf(
            "\nua-server / node-opcua: notifications/s %.2f×, notifications per CPU s %.1f× (the changes' own CPU "
            "taken off: %.1f×), latency median %.2f×, p99 %.2f×, memory per item %.2f×\n",
            ours.rate() / node->rate(), vs, ours.perExtraCpuSecond() / node->perExtraCpuSecond(),
            ours.percentile(0.5) / node->percentile(0.5), ours.percentile(0.99) / node->percentile(0.99),
            ours.bytesPerItem(o.variables()) / node->bytesPerItem(o.variables()));
        std::printf("target: at least 10 times node-opcua's notifications per CPU second: %s\n", mark(vs >= 10));
    }
    if (ours.measured)
        std::printf("target: under 1024 bytes of server memory per monitored item: %s (%.0f)\n",
                    mark(ours.bytesPerItem(o.variables()) < 1024), ours.bytesPerItem(o.variables()));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: ua_sub_bench [--ua-server PATH] [--node-script PATH] [--server-cpu N] [--load-cpu N]\n"
                     "                    [--sessions 100] [--items 100] [--seconds 10] [--warm-up 3] "
                     "[--publishes 3]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (o.serverCpu == o.loadCpu || !pin_self(o.loadCpu)) {
        std::fprintf(stderr, "ua_sub_bench: cannot run on CPU %d apart from the servers' %d\n", o.loadCpu, o.serverCpu);
        return 1;
    }
    const std::string count = std::to_string(o.variables());
    std::vector<Result> results;
    int status = 0;
    if (!o.ours.empty()) {
        const UA_UInt16 port = free_port();
        results.push_back(measure(o, "ua-server", {o.ours, std::to_string(port), count}, port));
        status |= results.back().measured ? 0 : 1;
    }
    if (!o.node.empty()) {
        const UA_UInt16 port = free_port();
        results.push_back(measure(o, "node-opcua", {"node", o.node, std::to_string(port), count}, port));
        status |= results.back().measured ? 0 : 1;
    }
    std::printf(
        "%ld CPUs; servers pinned to CPU %d, the load (one thread) to CPU %d; %d sessions x %d items, publishing "
        "and sampling every %.0f ms, %d Publish requests outstanding; %.1f s measured after %.1f s of warm-up\n\n",
        sysconf(_SC_NPROCESSORS_ONLN), o.serverCpu, o.loadCpu, o.sessions, o.items, kIntervalMs, o.publishes, o.seconds,
        o.warmUp);
    print_results(o, results);
    const Result* node = results.size() == 2 ? &results[1] : (o.ours.empty() ? &results[0] : nullptr);
    if (!o.ours.empty()) print_ratios(o, results[0], node);
    return status;
}
