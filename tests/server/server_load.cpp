// The server under load: CLIENTS clients at once (200 by default), each on
// a thread of its own with a secure channel and a session, send REQUESTS
// requests each (50 by default; Browse and TranslateBrowsePathsToNodeIds in
// turn) once all of them are connected. Every request must be answered
// right, the server must end with no connection, session or buffer left,
// and it may hold no more than one receive chunk and one small response per
// connection at any time. Reports the requests per second, the server's
// peak buffers and the process's peak memory on standard error.
//
//   server_load [CLIENTS [REQUESTS]]
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace {

// The largest response of the run (GetEndpoints, CreateSession) is far
// below this.
constexpr std::uint64_t kLargestResponse = 4096;

std::string peak_memory() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(6 + line.find_first_not_of(" \t", 6) - 6);
    return "unknown";
}

int cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 50;
    if (clients < 1 || requests < 1 || clients > 1000) {
        std::fprintf(stderr, "usage: server_load [CLIENTS (1 to 1000) [REQUESTS]]\n");
        return 2;
    }
    // All of them connect at once from one address: the table has room to
    // spare, and the bound on connections without a channel from one
    // address is theirs.
    srv::ServerThread server([&](UA_ServerConfig& c) {
        c.maxConnections = 2 * static_cast<UA_UInt32>(clients);
        c.maxPendingConnectionsPerAddress = static_cast<UA_UInt32>(clients);
        c.maxSessions = static_cast<UA_UInt32>(clients) + 8;
    });
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::atomic<long> answered{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            srv::Client client;
            client.c.config.timeout = 30000;
            const UA_StatusCode status = client.connect(server.url());
            if (status != UA_STATUSCODE_GOOD) {
                std::fprintf(stderr, "client %d: connect: %s\n", t, UA_StatusCode_name(status));
                ++failures;
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            if (status != UA_STATUSCODE_GOOD) return;
            for (int i = 0; i < requests; ++i) {
                bool right = false;
                if (i % 2 == 0) {
                    UA_BrowseResponse r;
                    right = client.browse(1, &r) == UA_STATUSCODE_GOOD && r.resultsSize == 1 &&
                            r.results[0]->statusCode == UA_STATUSCODE_GOOD && r.results[0]->referencesSize > 0;
                    UA_BrowseResponse_deleteMembers(&r);
                } else {
                    UA_TranslateBrowsePathsToNodeIdsResponse r;
                    right = client.translate(2, &r) == UA_STATUSCODE_GOOD && r.resultsSize == 2 &&
                            r.results[0]->statusCode == UA_STATUSCODE_GOOD &&
                            r.results[1]->statusCode == UA_STATUSCODE_GOOD;
                    UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&r);
                }
                if (!right) {
                    std::fprintf(stderr, "client %d: request %d not answered right\n", t, i);
                    ++failures;
                    return;
                }
                ++answered;
            }
            if (UA_Client_closeSession(&client.c) != UA_STATUSCODE_GOOD ||
                UA_Client_disconnect(&client.c) != UA_STATUSCODE_GOOD)
                ++failures;
        });
    }
    std::chrono::steady_clock::time_point start;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == clients; });
        const UA_ServerStatistics st = server.statistics();
        std::fprintf(stderr, "server_load: %d clients connected, %u sessions, %u channels\n", clients, st.sessions,
                     st.channels);
        go = true;
        start = std::chrono::steady_clock::now();
        changed.notify_all();
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const bool drained =
        server.wait_for([](const UA_ServerStatistics& s) { return s.connections == 0 && s.sessions == 0; });
    const UA_ServerStatistics st = server.statistics();
    const long expected = static_cast<long>(clients) * requests;
    std::fprintf(stderr,
                 "server_load: %ld of %ld requests answered in %.3f s: %.0f requests per second (%d cores)\n"
                 "server_load: server: %llu requests, %llu faults, %llu connection errors, peak buffers %llu bytes "
                 "(%llu per client); process peak memory %s\n",
                 answered.load(), expected, seconds, static_cast<double>(answered.load()) / seconds, cores(),
                 static_cast<unsigned long long>(st.requests), static_cast<unsigned long long>(st.serviceFaults),
                 static_cast<unsigned long long>(st.connectionErrors),
                 static_cast<unsigned long long>(st.peakBufferedBytes),
                 static_cast<unsigned long long>(st.peakBufferedBytes / static_cast<std::uint64_t>(clients)),
                 peak_memory().c_str());
    int status = 0;
    auto require = [&](bool holds, const char* what) {
        if (!holds) {
            std::fprintf(stderr, "server_load: FAILED: %s\n", what);
            status = 1;
        }
    };
    require(failures == 0 && answered == expected, "every request answered right");
    // Each client's channel and session cost three requests more.
    require(st.requests == static_cast<UA_UInt64>(expected + 3L * clients), "the server counted every request");
    require(st.serviceFaults == 0 && st.connectionErrors == 0, "no fault and no connection ended in error");
    require(drained && st.bufferedBytes == 0, "no connection, session or buffer left");
    require(st.peakBufferedBytes <= static_cast<std::uint64_t>(clients) * (65536 + kLargestResponse),
            "no more than a receive chunk and a response held per connection");
    return status;
}
