// The server under load in the subscription benchmark (ua_sub_bench): the
// library's server with COUNT variables of type Double, ns=N;i=1..COUNT
// under the Objects folder in the namespace urn:uatypes:bench:subscriptions,
// which the program writes every 100 ms from its loop, each with the time of
// the write (microseconds since 1970, UTC) as its value: a client that gets
// a change knows when it was made. One poll waits on the server's
// descriptors, a pipe the signal handler writes to and the next write.
//
//   ua_sub_server PORT [COUNT]      (COUNT 10000 by default)
//
// Prints its endpoint URL on standard output once it listens; stops on
// SIGINT or SIGTERM with exit status 0 (1 when it cannot start, 2 for bad
// arguments). Its blocks come from the pool that ua-server uses too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ua_allocator.h"
#include "ua_server.h"

namespace {

constexpr char kUri[] = "urn:uatypes:bench:subscriptions";
constexpr UA_UInt32 kObjectsFolder = 85;
constexpr UA_UInt32 kOrganizes = 35;
constexpr UA_UInt32 kDouble = 11;
constexpr long kChangeMs = 100;
constexpr UA_UInt32 kMaxCount = 100000;

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Microseconds since 1970-01-01 UTC: exact in a Double.
UA_Double unix_us() {
    return static_cast<UA_Double>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

UA_NodeId variable_id(UA_UInt16 ns, UA_UInt32 i) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_NUMERIC;
    id.namespace_ = ns;
    id.identifier.numeric = i;
    return id;
}

UA_NodeId ns0(UA_UInt32 n) {
    return variable_id(0, n);
}

// The variables, each named V<i>, their values held by the store.
UA_StatusCode add_variables(UA_Server* server, UA_UInt16 ns, UA_UInt32 count) {
    UA_AddressSpace* as = UA_Server_addressSpace(server);
    UA_Double zero = 0;
    UA_Variant value;
    UA_Variant_init(&value);
    if (UA_Variant_borrowSetValue(&value, UA_DOUBLE, &zero) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode st = UA_STATUSCODE_GOOD;
    char name[16];
    for (UA_UInt32 i = 1; i <= count && st == UA_STATUSCODE_GOOD; ++i) {
        const int length = std::snprintf(name, sizeof name, "V%u", i);
        UA_NodeToAdd in;
        in.requestedNewNodeId = variable_id(ns, i);
        in.parentNodeId = ns0(kObjectsFolder);
        in.referenceTypeId = ns0(kOrganizes);
        in.browseName = UA_QualifiedName{ns, UA_String{length, reinterpret_cast<UA_Byte*>(name)}};
        UA_NodeId_init(&in.typeDefinition);
        UA_VariableAttributes a;
        UA_VariableAttributes_init(&a);
        a.specifiedAttributes = UA_NODEATTRIBUTESMASK_DATATYPE | UA_NODEATTRIBUTESMASK_VALUERANK |
                                UA_NODEATTRIBUTESMASK_VALUE | UA_NODEATTRIBUTESMASK_MINIMUMSAMPLINGINTERVAL;
        a.dataType = ns0(kDouble);
        a.valueRank = UA_VALUERANK_SCALAR;
        a.minimumSamplingInterval = static_cast<UA_Double>(kChangeMs);
        a.value = value;  // borrowed: the store copies it
        st = UA_AddressSpace_addVariable(as, &in, &a, nullptr, nullptr);
    }
    UA_Variant_deleteMembers(&value);
    return st;
}

// Every variable gets the time of its write.
UA_StatusCode change_all(UA_Server* server, UA_UInt16 ns, UA_UInt32 count) {
    UA_AddressSpace* as = UA_Server_addressSpace(server);
    UA_Double now = 0;
    UA_Variant value;
    UA_Variant_init(&value);
    if (UA_Variant_borrowSetValue(&value, UA_DOUBLE, &now) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode st = UA_STATUSCODE_GOOD;
    for (UA_UInt32 i = 1; i <= count && st == UA_STATUSCODE_GOOD; ++i) {
        now = unix_us();
        const UA_NodeId id = variable_id(ns, i);
        st = UA_AddressSpace_writeValue(as, &id, &value);
    }
    UA_Variant_deleteMembers(&value);
    return st;
}

// The loop: the server's descriptors, then the signal pipe; the wait ends
// for the server's next timeout or the next change, whichever is sooner.
int run(UA_Server* server, UA_UInt16 ns, UA_UInt32 count) {
    std::vector<pollfd> fds(UA_Server_maxPollDescriptors(server) + 1);
    long long next_change = now_ms() + kChangeMs;
    for (;;) {
        std::size_t n = 0;
        UA_Int32 timeout = -1;
        if (UA_Server_getPollDescriptors(server, fds.data(), fds.size() - 1, &n, &timeout) != UA_STATUSCODE_GOOD)
            return 1;
        fds[n] = pollfd{signal_pipe[0], POLLIN, 0};
        const long long until = next_change - now_ms();
        const auto wait = static_cast<UA_Int32>(until < 0 ? 0 : until);
        if (timeout < 0 || timeout > wait) timeout = wait;
        if (::poll(fds.data(), n + 1, timeout) < 0 && errno != EINTR) return 1;
        if (fds[n].revents & POLLIN) return 0;
        if (UA_Server_processReady(server, fds.data(), n) != UA_STATUSCODE_GOOD) return 1;
        if (now_ms() >= next_change) {
            if (change_all(server, ns, count) != UA_STATUSCODE_GOOD) return 1;
            // A late turn skips the changes it missed rather than bunching them.
            while (next_change <= now_ms()) next_change += kChangeMs;
        }
    }
}

bool parse_number(const char* text, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    *out = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && *out <= max;
}

int serve(int argc, char** argv) {
    unsigned long port = 0, count = 10000;
    if (argc < 2 || argc > 3 || !parse_number(argv[1], 65535, &port) ||
        (argc == 3 && (!parse_number(argv[2], kMaxCount, &count) || count == 0))) {
        std::fprintf(stderr, "usage: ua_sub_server PORT [COUNT]\n");
        return 2;
    }
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return 1;
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    UA_Server server;
    UA_Server_init(&server);
    server.config.bindAddress = "127.0.0.1";
    server.config.port = static_cast<UA_UInt16>(port);
    // The variables all hang under the Objects folder.
    server.config.addressSpace.maxReferencesPerNode = static_cast<UA_UInt32>(count) + 100;
    UA_UInt16 ns = 0;
    UA_StatusCode st = UA_Server_start(&server);
    if (st == UA_STATUSCODE_GOOD) st = UA_Server_addNamespace(&server, kUri, &ns);
    if (st == UA_STATUSCODE_GOOD) st = add_variables(&server, ns, static_cast<UA_UInt32>(count));
    if (st == UA_STATUSCODE_GOOD) st = change_all(&server, ns, static_cast<UA_UInt32>(count));
    if (st != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "ua_sub_server: cannot start: %s\n", UA_StatusCode_name(st));
        UA_Server_deleteMembers(&server);
        return 1;
    }
    std::printf("%.*s\n", static_cast<int>(server.endpointUrl.length),
                reinterpret_cast<const char*>(server.endpointUrl.data));
    std::fflush(stdout);
    const int failed = run(&server, ns, static_cast<UA_UInt32>(count));
    UA_Server_deleteMembers(&server);
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    return failed;
}

}  // namespace

// As in ua-server: a pool of released small blocks in front of malloc (at
// most 4 MiB kept), in force before the server makes its first block.
int main(int argc, char** argv) {
    UA_PoolAllocator pool;
    UA_PoolAllocator_init(&pool, 4u << 20);
    const UA_Allocator allocator = UA_PoolAllocator_allocator(&pool);
    UA_setAllocator(&allocator);
    const int status = serve(argc, argv);
    UA_setAllocator(nullptr);
    UA_PoolAllocator_clear(&pool);
    return status;
}
