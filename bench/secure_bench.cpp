// The secured-load benchmark: ua-server with its certificate, loaded
// through the library's client over the policy None and over Sign and
// SignAndEncrypt under Basic256Sha256 and Aes256_Sha256_RsaPss, beside what
// OpenSSL alone reaches sealing the same chunks on the server's CPU.
//
//   ua_secure_bench --ua-server PATH --pki DIR [--server-cpu N] [--load-cpu N]
//                   [--seconds S] [--connections N] [--rounds N]
//
// DIR holds server.der and server.key (the server's certificate and key),
// server-pki (its store, which trusts the client), client.der, client.key
// and client-pki (the client's, which trusts the server); bench/secure_run.sh
// makes them with ua-cert in a temporary directory.
//
// The server runs pinned to one CPU (12 by default), every connection of
// the load (4 by default) in a thread of its own pinned to another (11);
// each connection has its own secure channel and session and sends its
// next request once the last is answered. The requests: a Read of the
// Value of the binary type dictionary of namespace zero (a ByteString of
// some 200 kB: a response of several chunks) and a Read of one small value
// (the server's state). For each security and request, after a fifth of a
// second of warm-up, S seconds (1 by default) of requests per second,
// response bytes per second (the chunks on the wire, as the negotiated
// chunk size cuts the response under the security's layout, checked
// against the chunks the client received), both also as ratios to None,
// the server's CPU time per request and the load's CPU use (a load at 100%
// of its CPU bounds the figures instead of the server). The securities
// take turns; the figures are the medians of N rounds (3 by default).
//
// The limit: OpenSSL's AES-256-CBC encryption and HMAC-SHA256, with the
// contexts made once, over the chunks of the large response as
// SignAndEncrypt sends them (one HMAC over each chunk less its signature,
// one encryption of each chunk after its header), on the server's CPU right
// after each SignAndEncrypt run, while the server waits: chunk bytes per
// second. The target: the server moves the large response under
// SignAndEncrypt at 70% of the limit or more (the median of each round's
// share). Every response is checked; a failed one makes the program fail.
// A missed target is printed, not an error.
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "ua_client.h"
#include "ua_security.h"

namespace {

using bench::Clock;
using bench::seconds_since;

constexpr double kWarmUp = 0.2;                                  // s
constexpr double kStartLimit = 10.0;                             // s
constexpr UA_UInt32 kDictionary = 7617;                          // the binary type dictionary of namespace zero
constexpr UA_UInt32 kServerState = 2259;                         // ServerStatus.State
constexpr std::size_t kChunkHeader = UA_SECURE_HEADER_SIZE + 4;  // and the token id
constexpr double kTarget = 0.70;

// ---- Securities and requests ----

struct Security {
    const char* name;
    UA_UInt32 mode;
    UA_SecurityPolicyId policy;
};
const Security kSecurities[] = {
    {"None", UA_MESSAGESECURITYMODE_NONE, UA_SECURITYPOLICY_NONE},
    {"Sign Basic256Sha256", UA_MESSAGESECURITYMODE_SIGN, UA_SECURITYPOLICY_BASIC256SHA256},
    {"SignAndEncrypt Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, UA_SECURITYPOLICY_BASIC256SHA256},
    {"Sign Aes256_Sha256_RsaPss", UA_MESSAGESECURITYMODE_SIGN, UA_SECURITYPOLICY_AES256_SHA256_RSAPSS},
    {"SignAndEncrypt Aes256_Sha256_RsaPss", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT,
     UA_SECURITYPOLICY_AES256_SHA256_RSAPSS},
};
constexpr std::size_t kSecurityCount = sizeof kSecurities / sizeof kSecurities[0];

enum Kind { kLarge, kSmall, kKinds };
const char* const kKindNames[kKinds] = {"Read of the dictionary", "Read of 1 value"};

// A Read of the Value of one node of namespace zero.
struct Request {
    UA_ReadRequest read;
    explicit Request(UA_UInt32 node) {
        UA_ReadRequest_init(&read);
        UA_Array_new(reinterpret_cast<void***>(&read.nodesToRead), 1, UA_READVALUEID);
        read.nodesToReadSize = 1;
        read.nodesToRead[0]->nodeId.encodingByte = UA_NODEIDTYPE_FOURBYTE;
        read.nodesToRead[0]->nodeId.identifier.numeric = node;
        read.nodesToRead[0]->attributeId = 13;  // Value
    }
    ~Request() { UA_ReadRequest_deleteMembers(&read); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// What an answer to the request is: a good value, and the length of its
// body as the server encodes it (type id and response).
struct Answer {
    bool good = false;
    std::size_t body = 0;
    UA_UInt32 chunks = 0;  // as the client received it
};

Answer exchange(UA_Client* c, const Request& q, bool measure) {
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    Answer a;
    const UA_StatusCode st = UA_Client_service(c, UA_READREQUEST, &q.read, UA_READRESPONSE, &r);
    if (st == UA_STATUSCODE_GOOD && r.resultsSize == 1) {
        const UA_DataValue& v = *r.results[0];
        a.good = (v.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) &&
                 !((v.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) && (v.status & 0x80000000u));
    }
    if (a.good && measure) {
        UA_ByteString body{-1, nullptr};
        a.good = UA_ServiceMessage_encode(UA_READRESPONSE, &r, &body) == UA_STATUSCODE_GOOD;
        a.body = body.length > 0 ? static_cast<std::size_t>(body.length) : 0;
        a.chunks = c->lastChunkCount;
        UA_ByteString_deleteMembers(&body);
    }
    UA_ReadResponse_deleteMembers(&r);
    return a;
}

// The lengths of the chunks a body travels in, chunks of at most
// chunk_size bytes under the policy and mode; empty when it cannot be cut.
std::vector<std::size_t> chunk_plan(const Security& s, std::size_t chunk_size, std::size_t body) {
    const UA_SecurityPolicy* policy = UA_SecurityPolicy_byId(s.policy);
    std::size_t max_plain = 0;
    if (policy == nullptr ||
        UA_Security_symmetricMaxPlain(policy, s.mode, chunk_size, kChunkHeader, &max_plain) != UA_STATUSCODE_GOOD ||
        max_plain <= UA_SEQUENCE_HEADER_SIZE)
        return {};
    const std::size_t per_chunk = max_plain - UA_SEQUENCE_HEADER_SIZE;
    std::vector<std::size_t> plan;
    std::size_t left = body;
    do {
        const std::size_t n = std::min(left, per_chunk);
        std::size_t length = 0;
        if (UA_Security_symmetricChunkLength(policy, s.mode, kChunkHeader, n + UA_SEQUENCE_HEADER_SIZE, &length) !=
            UA_STATUSCODE_GOOD)
            return {};
        plan.push_back(length);
        left -= n;
    } while (left > 0);
    return plan;
}

std::size_t sum(const std::vector<std::size_t>& v) {
    std::size_t total = 0;
    for (std::size_t n : v) total += n;
    return total;
}

// ---- Connections ----

struct Files {
    std::string clientCertificate, clientKey, clientPki;
};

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
    UA_StatusCode open(const std::string& url, const Security& s, const Files& f) {
        if (s.mode != UA_MESSAGESECURITYMODE_NONE) {
            c.config.certificateFile = f.clientCertificate.c_str();
            c.config.privateKeyFile = f.clientKey.c_str();
            c.config.pkiDirectory = f.clientPki.c_str();
            c.config.securityMode = s.mode;
            c.config.securityPolicyUri = UA_SecurityPolicy_byId(s.policy)->uri;
        }
        UA_StatusCode st = UA_Client_connect(&c, url.c_str());
        if (st == UA_STATUSCODE_GOOD) st = UA_Client_createSession(&c);
        if (st == UA_STATUSCODE_GOOD) st = UA_Client_activateSession(&c);
        return st;
    }
};

using Sessions = std::vector<std::unique_ptr<Session>>;

bool open_sessions(const std::string& url, const Security& s, const Files& f, int n, Sessions* out) {
    out->clear();
    for (int i = 0; i < n; ++i) {
        out->push_back(std::make_unique<Session>());
        const UA_StatusCode st = out->back()->open(url, s, f);
        if (st != UA_STATUSCODE_GOOD) {
            std::fprintf(stderr, "ua_secure_bench: %s: connection %d: %s\n", s.name, i, UA_StatusCode_name(st));
            return false;
        }
    }
    return true;
}

std::string url_of(UA_UInt16 port) {
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}

bool wait_for_server(pid_t pid, UA_UInt16 port) {
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < kStartLimit && bench::running(pid)) {
        UA_Client c;
        UA_Client_init(&c);
        c.config.timeout = 2000;
        const bool up = UA_Client_connect(&c, url_of(port).c_str()) == UA_STATUSCODE_GOOD;
        if (up) UA_Client_disconnect(&c);
        UA_Client_deleteMembers(&c);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// ---- Load ----

struct Result {
    double rps = 0, bps = 0;  // requests/s, response bytes/s
    double server = 0;        // µs of the server's CPU per request
    double load = 0;          // the load's CPU use, 1 for the whole CPU
    double limit = 0;         // OpenSSL's rate on the same chunks, right after (SignAndEncrypt)
    long requests = 0, failures = 0;
    bool ran = false;
};

double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Result run_load(Sessions& sessions, const Request& q, pid_t pid, double seconds, std::size_t response_bytes) {
    const Clock::time_point begin = Clock::now() + std::chrono::microseconds(static_cast<long>(kWarmUp * 1e6));
    const Clock::time_point end = begin + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
    std::vector<long> done(sessions.size()), failed(sessions.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        threads.emplace_back([&, i] {
            UA_Client* c = &sessions[i]->c;
            for (;;) {
                const Clock::time_point t0 = Clock::now();
                if (t0 >= end) break;
                const bool good = exchange(c, q, false).good;
                if (!good) {
                    ++failed[i];
                    break;  // a connection that failed once is not trusted again
                }
                if (t0 >= begin && Clock::now() <= end) ++done[i];
            }
        });
    std::this_thread::sleep_until(begin);
    const bench::CpuTime before = bench::cpu_of(pid);
    const double load_before = process_cpu();
    std::this_thread::sleep_until(end);
    const bench::CpuTime after = bench::cpu_of(pid);
    const double load_after = process_cpu();
    for (std::thread& t : threads) t.join();
    Result r;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        r.requests += done[i];
        r.failures += failed[i];
    }
    r.ran = true;
    r.rps = static_cast<double>(r.requests) / seconds;
    r.bps = r.rps * static_cast<double>(response_bytes);
    r.load = (load_after - load_before) / seconds;
    if (r.requests > 0)
        r.server = (after.user + after.kernel - before.user - before.kernel) * 1e6 / static_cast<double>(r.requests);
    return r;
}

// ---- The limit ----

struct MacFree {
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// Chunk bytes per second that OpenSSL seals in the plan's chunks (an HMAC
// over each chunk less its signature of `signature` bytes, then AES-256-CBC
// over what follows the header), for `seconds` on the calling thread; 0
// when OpenSSL fails.
double seal_rate(const std::vector<std::size_t>& plan, std::size_t signature, double seconds) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> hmac(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> aes(EVP_CIPHER_CTX_new());
    unsigned char key[32], iv[16], tag[EVP_MAX_MD_SIZE];
    std::vector<unsigned char> chunk(*std::max_element(plan.begin(), plan.end()));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (!hmac || !aes || RAND_bytes(key, sizeof key) != 1 || RAND_bytes(iv, sizeof iv) != 1 ||
        RAND_bytes(chunk.data(), static_cast<int>(chunk.size())) != 1 ||
        EVP_EncryptInit_ex(aes.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(aes.get(), 0) != 1)
        return 0;
    const std::size_t bytes = sum(plan);
    long messages = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        for (std::size_t length : plan) {
            std::size_t tag_length = 0;
            int written = 0;
            // The encrypted part is whole blocks, as a sealed chunk's is.
            const int encrypted = static_cast<int>((length - kChunkHeader) / 16 * 16);
            if (EVP_MAC_init(hmac.get(), key, sizeof key, params) != 1 ||
                EVP_MAC_update(hmac.get(), chunk.data(), length - signature) != 1 ||
                EVP_MAC_final(hmac.get(), tag, &tag_length, sizeof tag) != 1 ||
                EVP_EncryptInit_ex(aes.get(), nullptr, nullptr, nullptr, iv) != 1 ||
                EVP_EncryptUpdate(aes.get(), chunk.data() + kChunkHeader, &written, chunk.data() + kChunkHeader,
                                  encrypted) != 1)
                return 0;
        }
        ++messages;
        elapsed = seconds_since(start);
    } while (elapsed < seconds);
    return static_cast<double>(messages) * static_cast<double>(bytes) / elapsed;
}

// seal_rate on `cpu`.
double seal_rate_on(int cpu, const std::vector<std::size_t>& plan, std::size_t signature, double seconds) {
    double rate = 0;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) == 0) rate = seal_rate(plan, signature, seconds);
    });
    t.join();
    return rate;
}

// ---- Options and output ----

struct Options {
    std::string server, pki;
    int serverCpu = 12, loadCpu = 11;
    double seconds = 1.0;
    int connections = 4;
    int rounds = 3;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--ua-server") {
            o->server = value;
        } else if (key == "--pki") {
            o->pki = value;
        } else if (key == "--server-cpu") {
            o->serverCpu = std::atoi(value.c_str());
        } else if (key == "--load-cpu") {
            o->loadCpu = std::atoi(value.c_str());
        } else if (key == "--seconds") {
            o->seconds = std::strtod(value.c_str(), nullptr);
        } else if (key == "--connections") {
            o->connections = std::atoi(value.c_str());
        } else if (key == "--rounds") {
            o->rounds = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !o->server.empty() && !o->pki.empty() && o->seconds > 0 && o->seconds <= 30 &&
           o->connections >= 1 && o->connections <= 64 && o->rounds >= 1 && o->rounds <= 15 && o->serverCpu >= 0 &&
           o->loadCpu >= 0 && o->serverCpu != o->loadCpu;
}

bool pin_self(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

// The answers to both requests under one security: their chunk plans,
// checked against the chunks the client received.
bool probe(Session& s, const Security& sec, const Request* const* requests, std::vector<std::size_t>* plans) {
    const std::size_t chunk_size = s.c.channel.limits.receiveChunkSize;
    for (int k = 0; k < kKinds; ++k) {
        const Answer a = exchange(&s.c, *requests[k], true);
        plans[k] = a.good ? chunk_plan(sec, chunk_size, a.body) : std::vector<std::size_t>{};
        if (plans[k].empty() || plans[k].size() != a.chunks) {
            std::fprintf(stderr, "ua_secure_bench: %s, %s: %s\n", sec.name, kKindNames[k],
                         a.good ? "the chunks received are not the chunks planned" : "no good answer");
            return false;
        }
    }
    return true;
}

// What one security's connections measure in a round, and the chunk plans
// of both requests.
bool run_security(const Options& o, const Files& f, UA_UInt16 port, pid_t pid, const Security& sec,
                  const Request* const* requests, std::vector<std::size_t>* plans, Result* results,
                  std::size_t* chunk_size) {
    Sessions sessions;
    if (!open_sessions(url_of(port), sec, f, o.connections, &sessions) || !probe(*sessions[0], sec, requests, plans))
        return false;
    *chunk_size = sessions[0]->c.channel.limits.receiveChunkSize;
    bool good = true;
    for (int k = 0; k < kKinds; ++k) {
        Result& r = results[k];
        r = run_load(sessions, *requests[k], pid, o.seconds, sum(plans[k]));
        std::fprintf(stderr, "%-36s %-24s %9.0f requests/s %8.1f MB/s\n", sec.name, kKindNames[k], r.rps, r.bps / 1e6);
        if (r.failures > 0) {
            std::fprintf(stderr, "ua_secure_bench: %s: %ld responses failed\n", sec.name, r.failures);
            good = false;
        }
    }
    // The limit beside the run it is the limit of, while the server waits.
    if (good && sec.mode == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
        const UA_SecurityPolicy* policy = UA_SecurityPolicy_byId(sec.policy);
        results[kLarge].limit = seal_rate_on(o.serverCpu, plans[kLarge], policy->symmetricSignatureLength, 1.0);
        std::fprintf(stderr, "%-36s the limit: %.1f MB/s\n", sec.name, results[kLarge].limit / 1e6);
        if (results[kLarge].limit <= 0) {
            std::fprintf(stderr, "ua_secure_bench: OpenSSL failed\n");
            good = false;
        }
    }
    return good;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The median of each figure over the rounds.
Result median_of(const std::vector<Result>& rounds) {
    std::vector<double> rps, bps, server, load, limit;
    for (const Result& r : rounds) {
        rps.push_back(r.rps);
        bps.push_back(r.bps);
        server.push_back(r.server);
        load.push_back(r.load);
        limit.push_back(r.limit);
    }
    Result m;
    m.rps = median(rps);
    m.bps = median(bps);
    m.server = median(server);
    m.load = median(load);
    m.limit = median(limit);
    return m;
}

// The median over the rounds of each round's bytes per second over the
// limit measured beside it.
double median_of_limit(const std::vector<Result>& rounds) {
    std::vector<double> ratios;
    for (const Result& r : rounds) ratios.push_back(r.limit > 0 ? r.bps / r.limit : 0);
    return median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: ua_secure_bench --ua-server PATH --pki DIR [--server-cpu N] [--load-cpu N]\n"
                     "                       [--seconds S] [--connections N] [--rounds N]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // A light load: the clients' large responses reuse the heap's pages
    // instead of having the kernel map and clear fresh ones for each.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (!pin_self(o.loadCpu)) {
        std::fprintf(stderr, "ua_secure_bench: cannot pin the load to CPU %d\n", o.loadCpu);
        return 1;
    }
    const Files files{o.pki + "/client.der", o.pki + "/client.key", o.pki + "/client-pki"};
    const UA_UInt16 port = bench::free_port();
    const pid_t pid =
        bench::spawn({o.server, "--no-demo", "--port", std::to_string(port), "--log-level", "error", "--certificate",
                      o.pki + "/server.der", "--private-key", o.pki + "/server.key", "--pki", o.pki + "/server-pki"},
                     o.serverCpu);
    if (!wait_for_server(pid, port)) {
        std::fprintf(stderr, "ua_secure_bench: ua-server does not answer\n");
        bench::stop(pid);
        return 1;
    }
    const Request large(kDictionary), small(kServerState);
    const Request* const requests[kKinds] = {&large, &small};
    std::vector<std::size_t> plans[kSecurityCount][kKinds];
    std::vector<Result> rounds[kSecurityCount][kKinds];
    std::size_t chunk_size = 0;
    bool good = true;
    for (int round = 0; round < o.rounds && good; ++round) {
        for (std::size_t s = 0; s < kSecurityCount && good; ++s) {
            Result r[kKinds];
            good = run_security(o, files, port, pid, kSecurities[s], requests, plans[s], r, &chunk_size);
            for (int k = 0; k < kKinds; ++k) rounds[s][k].push_back(r[k]);
        }
    }
    bench::stop(pid);
    if (!good) return 1;
    Result results[kSecurityCount][kKinds];
    for (std::size_t s = 0; s < kSecurityCount; ++s)
        for (int k = 0; k < kKinds; ++k) results[s][k] = median_of(rounds[s][k]);

    std::printf(
        "%ld CPUs; ua-server pinned to CPU %d, the load (%d connections, a thread each) to CPU %d; %.1f s per "
        "run after %.1f s of warm-up, the median of %d rounds; chunks of %zu bytes\n",
        sysconf(_SC_NPROCESSORS_ONLN), o.serverCpu, o.connections, o.loadCpu, o.seconds, kWarmUp, o.rounds, chunk_size);
    const std::vector<std::size_t>& sealed = plans[2][kLarge];
    std::printf("Responses under SignAndEncrypt: %s %zu bytes in %zu chunks, %s %zu bytes\n\n", kKindNames[kLarge],
                sum(sealed), sealed.size(), kKindNames[kSmall], sum(plans[2][kSmall]));
    std::printf(
        "| security | request | requests/s | MB/s | requests/s / None | MB/s / None | server µs/request | "
        "load CPU |\n|---|---|---|---|---|---|---|---|\n");
    for (int k = 0; k < kKinds; ++k)
        for (std::size_t s = 0; s < kSecurityCount; ++s) {
            const Result& r = results[s][k];
            const Result& none = results[0][k];
            std::printf("| %s | %s | %.0f | %.1f | %.0f%% | %.0f%% | %.1f | %.0f%% |\n", kSecurities[s].name,
                        kKindNames[k], r.rps, r.bps / 1e6, ratio(r.rps, none.rps) * 100, ratio(r.bps, none.bps) * 100,
                        r.server, r.load * 100);
        }
    std::printf(
        "\nThe limit: OpenSSL's AES-256-CBC and HMAC-SHA256 over the same chunks on CPU %d, measured after each "
        "SignAndEncrypt run; the share of it: the median of each round's\n\n",
        o.serverCpu);
    std::printf(
        "| security | large Read MB/s | the limit MB/s | of the limit | target (70%%) met |\n|---|---|---|---|---|\n");
    for (std::size_t s = 0; s < kSecurityCount; ++s) {
        if (kSecurities[s].mode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) continue;
        const Result& r = results[s][kLarge];
        const double of_limit = median_of_limit(rounds[s][kLarge]);
        std::printf("| %s | %.1f | %.1f | %.0f%% | %s |\n", kSecurities[s].name, r.bps / 1e6, r.limit / 1e6,
                    of_limit * 100, of_limit >= kTarget ? "yes" : "NO");
    }
    return 0;
}
