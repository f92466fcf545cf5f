// The server benchmark: ua-server (namespace zero alone), node-opcua's
// server (its own namespace zero) and the floor of the design (ua_floor,
// ua-server's own responses replayed without decoding) side by side, each
// pinned to one CPU, loaded from this program through the library's client.
//
//   ua_server_bench --ua-server PATH --floor PATH [--node-script PATH --pki DIR]
//                   [--server-cpu N] [--seconds S] [--connections 1,8,64]
//
// Every connection has its own secure channel and session and a thread of
// its own, which sends one request, waits for its response and sends the
// next. Each run of a request kind and connection count on a server warms
// up for a fifth of a second and is then measured for S seconds (1 by
// default): requests answered per second, the median and 99th percentile of
// their latency, and the server's CPU time per request, user and kernel
// apart (from /proc/PID/stat before and after). The requests: a Read of the
// Value of 100 variables of namespace zero (the first 100 of a walk of the
// hierarchy that both servers answer with a good value of at most 256
// bytes), a Browse of 10
// nodes and a TranslateBrowsePathsToNodeIds of 10 paths. Every response is
// checked (each operation good); a failed one counts against its run and
// makes the program fail.
//
// Also per server: the start-up time (from fork and exec to the first
// GetEndpoints answered; the median of several starts), its resident memory
// once started and its peak at the end (VmRSS, VmHWM), and the ratios of
// ua-server's requests per second to node-opcua's and to the floor's, with
// the targets (at 8 and 64 connections: 5 times node-opcua's, 85% of the
// floor's; under 8 MB resident; start-up under 10 ms). Without
// --node-script, node-opcua's columns are left out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "ua_addressspace.h"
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

constexpr int kReadValues = 100;
constexpr int kBrowseNodes = 10;
constexpr int kPaths = 10;
constexpr double kWarmUp = 0.2;  // s
constexpr int kStartsOurs = 7;
constexpr int kStartsNode = 3;
constexpr double kNodeStartLimit = 120.0;  // s
constexpr double kStartLimit = 10.0;       // s
constexpr UA_UInt32 kHierarchical = 33;
// Values of more bytes than this (the type dictionaries) are not read: the
// response stays one chunk.
constexpr UA_Int32 kLargestValue = 256;

// ---- Requests ----

UA_NodeId numeric(UA_UInt32 id) {
    UA_NodeId n;
    UA_NodeId_init(&n);
    n.encodingByte = id < 65536 ? UA_NODEIDTYPE_FOURBYTE : UA_NODEIDTYPE_NUMERIC;
    n.identifier.numeric = id;
    return n;
}

bool bad(UA_StatusCode s) {
    return (s & 0x80000000u) != 0;
}

enum Kind { kRead, kBrowse, kTranslate, kKinds };
const char* const kKindNames[kKinds] = {"Read 100 values", "Browse 10 nodes", "Translate 10 paths"};

// The three requests, built once and only read by the connections' threads.
struct Requests {
    UA_ReadRequest read;
    UA_BrowseRequest browse;
    UA_TranslateBrowsePathsToNodeIdsRequest translate;
    Requests() {
        UA_ReadRequest_init(&read);
        UA_BrowseRequest_init(&browse);
        UA_TranslateBrowsePathsToNodeIdsRequest_init(&translate);
    }
    ~Requests() {
        UA_ReadRequest_deleteMembers(&read);
        UA_BrowseRequest_deleteMembers(&browse);
        UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&translate);
    }
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;
};

void make_read(UA_ReadRequest* r, const std::vector<UA_UInt32>& nodes) {
    UA_ReadRequest_deleteMembers(r);
    UA_ReadRequest_init(r);
    const auto n = static_cast<UA_Int32>(nodes.size());
    UA_Array_new(reinterpret_cast<void***>(&r->nodesToRead), n, UA_READVALUEID);
    r->nodesToReadSize = n;
    for (UA_Int32 i = 0; i < n; ++i) {
        r->nodesToRead[i]->nodeId = numeric(nodes[static_cast<std::size_t>(i)]);
        r->nodesToRead[i]->attributeId = 13;  // Value
    }
}

void make_browse(UA_BrowseRequest* r) {
    // The folders under the root and the roots of the type hierarchies.
    const UA_UInt32 nodes[kBrowseNodes] = {84, 85, 86, 88, 89, 90, 91, 58, 62, 24};
    UA_Array_new(reinterpret_cast<void***>(&r->nodesToBrowse), kBrowseNodes, UA_BROWSEDESCRIPTION);
    r->nodesToBrowseSize = kBrowseNodes;
    for (int i = 0; i < kBrowseNodes; ++i) {
        UA_BrowseDescription& d = *r->nodesToBrowse[i];
        d.nodeId = numeric(nodes[i]);
        d.browseDirection = 0;  // forward
        d.referenceTypeId = numeric(kHierarchical);
        d.includeSubtypes = UA_TRUE;
        d.resultMask = 63;  // all fields
    }
}

void make_translate(UA_TranslateBrowsePathsToNodeIdsRequest* r) {
    // From the root, through hierarchical references.
    static const std::vector<std::vector<const char*>> paths = {
        {"Objects"},
        {"Objects", "Server"},
        {"Objects", "Server", "ServerStatus"},
        {"Objects", "Server", "ServerStatus", "State"},
        {"Objects", "Server", "ServerStatus", "BuildInfo"},
        {"Objects", "Server", "ServerStatus", "BuildInfo", "ProductName"},
        {"Objects", "Server", "ServerCapabilities"},
        {"Objects", "Server", "NamespaceArray"},
        {"Types", "ObjectTypes", "BaseObjectType"},
        {"Types", "DataTypes", "BaseDataType"},
    };
    UA_Array_new(reinterpret_cast<void***>(&r->browsePaths), kPaths, UA_BROWSEPATH);
    r->browsePathsSize = kPaths;
    for (int i = 0; i < kPaths; ++i) {
        UA_BrowsePath& p = *r->browsePaths[i];
        const auto& names = paths[static_cast<std::size_t>(i)];
        p.startingNode = numeric(84);
        const auto n = static_cast<UA_Int32>(names.size());
        UA_Array_new(reinterpret_cast<void***>(&p.relativePath.elements), n, UA_RELATIVEPATHELEMENT);
        p.relativePath.elementsSize = n;
        for (UA_Int32 k = 0; k < n; ++k) {
            UA_RelativePathElement& e = *p.relativePath.elements[k];
            e.referenceTypeId = numeric(kHierarchical);
            e.includeSubtypes = UA_TRUE;
            UA_String_copycstring(names[static_cast<std::size_t>(k)], &e.targetName.name);
        }
    }
}

// Sends the request of `kind`; the count of operations answered with a bad
// status, or -1 when the service failed.
int exchange(UA_Client* c, const Requests& q, Kind kind) {
    int failed = 0;
    UA_StatusCode st;
    if (kind == kRead) {
        UA_ReadResponse r;
        UA_ReadResponse_init(&r);
        st = UA_Client_service(c, UA_READREQUEST, &q.read, UA_READRESPONSE, &r);
        for (UA_Int32 i = 0; st == UA_STATUSCODE_GOOD && i < r.resultsSize; ++i) {
            const UA_DataValue& v = *r.results[i];
            if (((v.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) && bad(v.status)) ||
                !(v.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT))
                ++failed;
        }
        UA_ReadResponse_deleteMembers(&r);
    } else if (kind == kBrowse) {
        UA_BrowseResponse r;
        UA_BrowseResponse_init(&r);
        st = UA_Client_service(c, UA_BROWSEREQUEST, &q.browse, UA_BROWSERESPONSE, &r);
        for (UA_Int32 i = 0; st == UA_STATUSCODE_GOOD && i < r.resultsSize; ++i)
            if (bad(r.results[i]->statusCode) || r.results[i]->referencesSize <= 0) ++failed;
        UA_BrowseResponse_deleteMembers(&r);
    } else {
        UA_TranslateBrowsePathsToNodeIdsResponse r;
        UA_TranslateBrowsePathsToNodeIdsResponse_init(&r);
        st = UA_Client_service(c, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &q.translate,
                               UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &r);
        for (UA_Int32 i = 0; st == UA_STATUSCODE_GOOD && i < r.resultsSize; ++i)
            if (bad(r.results[i]->statusCode) || r.results[i]->targetsSize != 1) ++failed;
        UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&r);
    }
    return st == UA_STATUSCODE_GOOD ? failed : -1;
}

// ---- Connections ----

struct Session {
    UA_Client c;
    Session() { UA_Client_init(&c); }
    ~Session() {
        if (c.socket >= 0) {
            UA_Client_closeSession(&c);
            UA_Client_disconnect(&c);
        }
        UA_Client_deleteMembers(&c);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    UA_StatusCode open(const std::string& url) {
        UA_StatusCode st = UA_Client_connect(&c, url.c_str());
        if (st == UA_STATUSCODE_GOOD) st = UA_Client_createSession(&c);
        if (st == UA_STATUSCODE_GOOD) st = UA_Client_activateSession(&c);
        return st;
    }
};

std::string url_of(UA_UInt16 port) {
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}

// The variables of a walk of the hierarchy (the types first, then the
// objects), breadth first, up to `want` of them.
std::vector<UA_UInt32> walk_variables(UA_Client* c, std::size_t want) {
    std::vector<UA_UInt32> queue = {86, 85}, seen = queue, found;
    for (std::size_t head = 0; head < queue.size() && found.size() < want; ++head) {
        UA_BrowseDescription d;
        UA_BrowseDescription_init(&d);
        d.nodeId = numeric(queue[head]);
        d.referenceTypeId = numeric(kHierarchical);
        d.includeSubtypes = UA_TRUE;
        d.resultMask = 63;
        UA_BrowseResult r;
        UA_BrowseResult_init(&r);
        if (UA_Client_browse(c, &d, 0, 0, &r) == UA_STATUSCODE_GOOD) {
            for (UA_Int32 i = 0; i < r.referencesSize; ++i) {
                const UA_ReferenceDescription& ref = *r.references[i];
                const UA_NodeId& id = ref.nodeId.nodeId;
                const bool numeric_ns0 = (id.encodingByte & 0x3f) <= UA_NODEIDTYPE_NUMERIC && id.namespace_ == 0;
                if (!numeric_ns0) continue;
                const UA_UInt32 n = id.identifier.numeric;
                if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
                seen.push_back(n);
                queue.push_back(n);
                if (ref.nodeClass == UA_NODECLASS_VARIABLE) found.push_back(n);
            }
        }
        UA_BrowseResult_deleteMembers(&r);
    }
    return found;
}

// Which of the candidates a server reads with a good value of a few bytes.
std::vector<bool> good_values(const std::string& url, const std::vector<UA_UInt32>& candidates) {
    std::vector<bool> good(candidates.size(), false);
    Session s;
    if (s.open(url) != UA_STATUSCODE_GOOD) return good;
    UA_ReadRequest q;
    UA_ReadRequest_init(&q);
    make_read(&q, candidates);
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    if (UA_Client_service(&s.c, UA_READREQUEST, &q, UA_READRESPONSE, &r) == UA_STATUSCODE_GOOD)
        for (UA_Int32 i = 0; i < r.resultsSize; ++i) {
            const UA_DataValue& v = *r.results[i];
            good[static_cast<std::size_t>(i)] =
                (v.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) &&
                !((v.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) && bad(v.status)) &&
                UA_calcSize(&v, UA_DATAVALUE) <= kLargestValue;
        }
    UA_ReadResponse_deleteMembers(&r);
    UA_ReadRequest_deleteMembers(&q);
    return good;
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

// Connects and asks for the endpoints until the server answers; false when
// it does not within `limit` seconds or its process ended.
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
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

struct Server {
    std::string name;
    pid_t pid = -1;
    UA_UInt16 port = 0;
    std::vector<double> starts;  // ms, from fork to the first GetEndpoints answered
    long rssKb = -1;             // once started
    double startup_ms() const {
        std::vector<double> s = starts;
        if (s.empty()) return -1;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

// Starts the server `starts` times, each start timed, and keeps the last.
bool start_timed(Server* s, const std::function<std::vector<std::string>(UA_UInt16)>& argv, int cpu, int starts,
                 double limit) {
    for (int i = 0; i < starts; ++i) {
        if (s->pid > 0) stop(s->pid);
        s->port = free_port();
        const Clock::time_point t = Clock::now();
        s->pid = spawn(argv(s->port), cpu);
        if (!wait_for_endpoints(s->pid, s->port, limit)) {
            std::fprintf(stderr, "ua_server_bench: %s does not answer GetEndpoints\n", s->name.c_str());
            return false;
        }
        s->starts.push_back(seconds_since(t) * 1e3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s->rssKb = status_kb(s->pid, "VmRSS");
    return true;
}

// ---- Load ----

struct Result {
    double rps = 0, p50 = 0, p99 = 0;  // requests/s, µs
    double user = 0, kernel = 0;       // µs of server CPU per request
    long requests = 0, failures = 0;
    bool ran = false;
};

struct Worker {
    std::vector<float> latencies;  // µs, of the requests inside the window
    long done = 0;
    long failures = 0;
};

Result run_load(std::vector<std::unique_ptr<Session>>& sessions, const Requests& q, Kind kind, pid_t pid,
                double seconds) {
    const Clock::time_point begin = Clock::now() + std::chrono::microseconds(static_cast<long>(kWarmUp * 1e6));
    const Clock::time_point end = begin + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    std::vector<Worker> workers(sessions.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        threads.emplace_back([&, i] {
            Worker& w = workers[i];
            w.latencies.reserve(200000);
            UA_Client* c = &sessions[i]->c;
            for (;;) {
                const Clock::time_point t0 = Clock::now();
                if (t0 >= end) break;
                const int failed = exchange(c, q, kind);
                const Clock::time_point t1 = Clock::now();
                if (failed != 0) ++w.failures;
                if (failed < 0) break;  // the connection is gone
                if (t0 >= begin && t1 <= end) {
                    ++w.done;
                    w.latencies.push_back(std::chrono::duration<float, std::micro>(t1 - t0).count());
                }
            }
        });
    }
    std::this_thread::sleep_until(begin);
    const CpuTime before = cpu_of(pid);
    std::this_thread::sleep_until(end);
    const CpuTime after = cpu_of(pid);
    for (std::thread& t : threads) t.join();
    Result r;
    std::vector<float> all;
    for (const Worker& w : workers) {
        r.requests += w.done;
        r.failures += w.failures;
        all.insert(all.end(), w.latencies.begin(), w.latencies.end());
    }
    r.ran = true;
    r.rps = static_cast<double>(r.requests) / seconds;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        r.p50 = all[all.size() / 2];
        r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    if (r.requests > 0) {
        r.user = (after.user - before.user) * 1e6 / static_cast<double>(r.requests);
        r.kernel = (after.kernel - before.kernel) * 1e6 / static_cast<double>(r.requests);
    }
    return r;
}

// The connections, each with its channel and session, opened one after the
// other (a server bounds the connections without a channel from one address).
bool open_sessions(const Server& s, int n, std::vector<std::unique_ptr<Session>>* out) {
    out->clear();
    for (int i = 0; i < n; ++i) {
        out->push_back(std::make_unique<Session>());
        const UA_StatusCode st = out->back()->open(url_of(s.port));
        if (st != UA_STATUSCODE_GOOD) {
            std::fprintf(stderr, "ua_server_bench: %s: connection %d: %s\n", s.name.c_str(), i, UA_StatusCode_name(st));
            return false;
        }
    }
    return true;
}

// The floor records ua-server's answers through one connection that asks
// what the load will ask.
bool record_floor(const Server& floor, const Requests& q) {
    Session s;
    if (s.open(url_of(floor.port)) != UA_STATUSCODE_GOOD) return false;
    for (int k = 0; k < kKinds; ++k) {
        const int failed = exchange(&s.c, q, static_cast<Kind>(k));
        if (failed != 0) {
            std::fprintf(stderr, "ua_server_bench: recording %s: %d operations failed\n", kKindNames[k], failed);
            return false;
        }
    }
    return true;
}

struct Options {
    std::string ours, floor, node, pki;
    int serverCpu = -1;
    double seconds = 1.0;
    std::vector<int> connections = {1, 8, 64};
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--ua-server") {
            o->ours = value;
        } else if (key == "--floor") {
            o->floor = value;
        } else if (key == "--node-script") {
            o->node = value;
        } else if (key == "--pki") {
            o->pki = value;
        } else if (key == "--server-cpu") {
            o->serverCpu = std::atoi(value.c_str());
        } else if (key == "--seconds") {
            o->seconds = std::strtod(value.c_str(), nullptr);
        } else if (key == "--connections") {
            o->connections.clear();
            std::istringstream list(value);
            std::string n;
            while (std::getline(list, n, ',')) o->connections.push_back(std::atoi(n.c_str()));
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !o->ours.empty() && !o->floor.empty() && (o->node.empty() || !o->pki.empty()) &&
           o->seconds > 0 && o->seconds <= 30;
}

std::string cpu_list(const cpu_set_t& set) {
    std::string out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) {
            // Appended piece by piece: g++ 12 at -O3 misreads a chain of
            // concatenations as overlapping copies.
            if (!out.empty()) out += ',';
            out += std::to_string(i);
        }
    return out;
}

const char* mark(bool met) {
    return met ? "yes" : "NO";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: ua_server_bench --ua-server PATH --floor PATH [--node-script PATH --pki DIR]\n"
                     "                       [--server-cpu N] [--seconds S] [--connections 1,8,64]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (o.serverCpu < 0) o.serverCpu = static_cast<int>(cores) - 1;
    // The client keeps off the servers' CPU.
    CPU_CLR(o.serverCpu, &mine);
    if (CPU_COUNT(&mine) == 0 || sched_setaffinity(0, sizeof mine, &mine) != 0) {
        std::fprintf(stderr, "ua_server_bench: no CPU left for the client besides %d\n", o.serverCpu);
        return 1;
    }

    std::vector<Server> servers(o.node.empty() ? 2 : 3);
    Server& ours = servers[0];
    Server& floor = servers[1];
    ours.name = "ua-server";
    floor.name = "floor";
    int status = 0;
    bool started = start_timed(
        &ours,
        [&](UA_UInt16 port) {
            return std::vector<std::string>{o.ours, "--no-demo", "--port", std::to_string(port)};
        },
        o.serverCpu, kStartsOurs, kStartLimit);
    if (started && servers.size() == 3) {
        servers[2].name = "node-opcua";
        started = start_timed(
            &servers[2],
            [&](UA_UInt16 port) {
                return std::vector<std::string>{"node", o.node, std::to_string(port), o.pki};
            },
            o.serverCpu, kStartsNode, kNodeStartLimit);
    }
    Requests q;
    if (started) {
        // The floor: its listener answers once it accepts; it is timed
        // like the others only to be sure it runs.
        floor.port = free_port();
        floor.pid = spawn({o.floor, std::to_string(floor.port), std::to_string(ours.port)}, o.serverCpu);
        started = false;
        for (int i = 0; i < 1000 && !started; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(floor.port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            started = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (started) {
        // 100 variables that every server reads with a good value.
        Session walker;
        std::vector<UA_UInt32> candidates;
        if (walker.open(url_of(ours.port)) == UA_STATUSCODE_GOOD) candidates = walk_variables(&walker.c, 400);
        std::vector<bool> everywhere(candidates.size(), true);
        for (std::size_t s = 0; s < servers.size(); ++s) {
            if (&servers[s] == &floor) continue;
            const std::vector<bool> good = good_values(url_of(servers[s].port), candidates);
            for (std::size_t i = 0; i < good.size(); ++i) everywhere[i] = everywhere[i] && good[i];
        }
        std::vector<UA_UInt32> chosen;
        for (std::size_t i = 0; i < candidates.size() && chosen.size() < kReadValues; ++i)
            if (everywhere[i]) chosen.push_back(candidates[i]);
        if (chosen.size() < kReadValues) {
            std::fprintf(stderr, "ua_server_bench: only %zu variables read well everywhere\n", chosen.size());
            started = false;
        }
        make_read(&q.read, chosen);
        make_browse(&q.browse);
        make_translate(&q.translate);
        if (started && !record_floor(floor, q)) {
            std::fprintf(stderr, "ua_server_bench: the floor could not record ua-server's answers\n");
            started = false;
        }
        if (started) floor.rssKb = status_kb(floor.pid, "VmRSS");
    }
    if (!started) {
        for (Server& s : servers) stop(s.pid);
        return 1;
    }

    // results[count][kind][server]
    const std::size_t counts = o.connections.size();
    std::vector<std::vector<std::vector<Result>>> results(
        counts, std::vector<std::vector<Result>>(kKinds, std::vector<Result>(servers.size())));
    for (std::size_t n = 0; n < counts; ++n) {
        for (std::size_t s = 0; s < servers.size(); ++s) {
            std::vector<std::unique_ptr<Session>> sessions;
            if (!open_sessions(servers[s], o.connections[n], &sessions)) {
                status = 1;
                continue;
            }
            for (int k = 0; k < kKinds; ++k) {
                Result& r = results[n][static_cast<std::size_t>(k)][s];
                r = run_load(sessions, q, static_cast<Kind>(k), servers[s].pid, o.seconds);
                std::fprintf(stderr, "%-10s %2d connections, %-18s %9.0f requests/s\n", servers[s].name.c_str(),
                             o.connections[n], kKindNames[k], r.rps);
                if (r.failures > 0) {
                    std::fprintf(stderr, "ua_server_bench: %s: %ld responses failed\n", servers[s].name.c_str(),
                                 r.failures);
                    status = 1;
                }
            }
        }
    }
    std::vector<long> peak(servers.size());
    for (std::size_t s = 0; s < servers.size(); ++s) peak[s] = status_kb(servers[s].pid, "VmHWM");
    for (Server& s : servers) stop(s.pid);

    std::printf("%ld CPUs; servers pinned to CPU %d, the client on CPUs %s; %.1f s per run after %.1f s of warm-up\n\n",
                cores, o.serverCpu, cpu_list(mine).c_str(), o.seconds, kWarmUp);
    std::printf(
        "| connections | request | server | requests/s | median µs | p99 µs | server user µs/request | "
        "server kernel µs/request |\n|---|---|---|---|---|---|---|---|\n");
    for (std::size_t n = 0; n < counts; ++n)
        for (int k = 0; k < kKinds; ++k)
            for (std::size_t s = 0; s < servers.size(); ++s) {
                const Result& r = results[n][static_cast<std::size_t>(k)][s];
                if (!r.ran) continue;
                std::printf("| %d | %s | %s | %.0f | %.0f | %.0f | %.2f | %.2f |\n", o.connections[n], kKindNames[k],
                            servers[s].name.c_str(), r.rps, r.p50, r.p99, r.user, r.kernel);
            }
    const bool node = servers.size() == 3;
    std::printf(
        "\n| connections | request | ua-server / node-opcua | ua-server / floor | targets met |\n"
        "|---|---|---|---|---|\n");
    for (std::size_t n = 0; n < counts; ++n)
        for (int k = 0; k < kKinds; ++k) {
            const auto& row = results[n][static_cast<std::size_t>(k)];
            const double vs_node = node && row[2].rps > 0 ? row[0].rps / row[2].rps : 0;
            const double vs_floor = row[1].rps > 0 ? row[0].rps / row[1].rps : 0;
            const bool checked = o.connections[n] >= 8;
            const bool met = vs_floor >= 0.85 && (!node || vs_node >= 5.0);
            std::printf("| %d | %s | %s | %.0f%% | %s |\n", o.connections[n], kKindNames[k],
                        node ? (std::to_string(vs_node).substr(0, 4) + "×").c_str() : "-", vs_floor * 100,
                        checked ? mark(met) : "(not a target)");
        }
    std::printf(
        "\n| server | start-up ms: median (each start) | VmRSS started | VmHWM at the end |\n|---|---|---|---|\n");
    for (std::size_t s = 0; s < servers.size(); ++s) {
        std::string all;
        for (double t : servers[s].starts) {
            if (!all.empty()) all += ' ';
            all += std::to_string(t).substr(0, 5);
        }
        std::printf("| %s | %s | %.1f MB | %.1f MB |\n", servers[s].name.c_str(),
                    servers[s].starts.empty()
                        ? "-"
                        : (std::to_string(servers[s].startup_ms()).substr(0, 6) + " (" + all + ")").c_str(),
                    static_cast<double>(servers[s].rssKb) / 1024.0, static_cast<double>(peak[s]) / 1024.0);
    }
    std::printf("\nua-server: resident under 8 MB: %s; start-up under 10 ms: %s\n", mark(peak[0] < 8 * 1024),
                mark(ours.startup_ms() < 10.0));
    return status;
}
