/* A program with an event loop of its own that also serves OPC UA: one
 * poll() waits on the server's descriptors, on a pipe that the signal
 * handler writes to, and for the program's own timer, which counts ticks
 * every 100 ms. The server shows the count as the variable Ticks
 * (ns=2;i=1000, under the Objects folder). Plain C against the library.
 *
 *   poll_server [PORT]      (4840 by default, 0 for a free one)
 *
 * Prints its endpoint URL on standard output once it listens, logs on
 * standard error, and stops on SIGINT or SIGTERM with exit status 0 (1
 * when it cannot start, 2 for a bad argument). */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <ua_server.h>

#define TICK_MS 100

static int signal_pipe[2] = {-1, -1};

static void on_signal(int signal) {
    const char byte = (char)signal;
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

static void log_line(void* context, UA_LogLevel level, UA_LogCategory category, const char* message) {
    (void)context;
    fprintf(stderr, "poll_server: %s %s: %s\n", UA_LogLevel_name(level), UA_LogCategory_name(category), message);
}

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The value of Ticks, read when a client asks for it. */
static UA_StatusCode read_ticks(void* context, const UA_NodeId* nodeId, UA_DataValue* value) {
    (void)nodeId;
    value->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_Variant_copySetValue(&value->value, UA_INT32, context) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                                     : UA_STATUSCODE_BADOUTOFMEMORY;
}

static UA_StatusCode add_ticks(UA_Server* server, UA_Int32* ticks) {
    UA_UInt16 ns = 0;
    UA_NodeToAdd in;
    UA_VariableAttributes attributes;
    UA_ValueCallbacks callbacks;
    UA_NodeId id;
    UA_StatusCode status = UA_Server_addNamespace(server, "urn:uatypes:example:poll", &ns);
    if (status != UA_STATUSCODE_GOOD) return status;
    UA_NodeId_init(&in.requestedNewNodeId);
    in.requestedNewNodeId.encodingByte = UA_NODEIDTYPE_NUMERIC;
    in.requestedNewNodeId.namespace_ = ns;
    in.requestedNewNodeId.identifier.numeric = 1000;
    UA_NodeId_init(&in.parentNodeId);
    in.parentNodeId.identifier.numeric = 85; /* Objects */
    UA_NodeId_init(&in.referenceTypeId);
    in.referenceTypeId.identifier.numeric = 35; /* Organizes */
    in.browseName.namespaceIndex = ns;
    in.browseName.name.length = 5;
    in.browseName.name.data = (UA_Byte*)"Ticks";
    UA_NodeId_init(&in.typeDefinition);
    UA_NodeId_init(&id);
    UA_VariableAttributes_init(&attributes);
    callbacks.read = read_ticks;
    callbacks.write = UA_NULL;
    callbacks.context = ticks;
    status = UA_AddressSpace_addVariable(UA_Server_addressSpace(server), &in, &attributes, &callbacks, &id);
    UA_NodeId_deleteMembers(&id);
    return status;
}

/* The program's loop: the server's descriptors first, the signal pipe
 * last; the wait ends for the server's next timeout or the next tick,
 * whichever comes first. */
static int run(UA_Server* server, UA_Int32* ticks) {
    const size_t capacity = UA_Server_maxPollDescriptors(server) + 1;
    struct pollfd* fds = (struct pollfd*)calloc(capacity, sizeof *fds);
    long long next_tick = now_ms() + TICK_MS;
    int stopped = 0, failed = 0;
    if (fds == NULL) return 1;
    while (!stopped && !failed) {
        size_t count = 0;
        UA_Int32 timeout = -1;
        long long until_tick;
        if (UA_Server_getPollDescriptors(server, fds, capacity - 1, &count, &timeout) != UA_STATUSCODE_GOOD) {
            failed = 1;
            break;
        }
        fds[count].fd = signal_pipe[0];
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        until_tick = next_tick - now_ms();
        if (until_tick < 0) until_tick = 0;
        if (timeout < 0 || timeout > until_tick) timeout = (UA_Int32)until_tick;
        if (poll(fds, (nfds_t)(count + 1), timeout) < 0 && errno != EINTR) {
            failed = 1;
            break;
        }
        if (fds[count].revents & POLLIN) stopped = 1;
        if (UA_Server_processReady(server, fds, count) != UA_STATUSCODE_GOOD) failed = 1;
        while (now_ms() >= next_tick) {
            ++*ticks;
            next_tick += TICK_MS;
        }
    }
    free(fds);
    return failed;
}

int main(int argc, char** argv) {
    UA_Server server;
    UA_Int32 ticks = 0;
    struct sigaction action;
    char* end = NULL;
    long port = argc > 1 ? strtol(argv[1], &end, 10) : 4840;
    int failed;
    if (argc > 2 || (argc > 1 && (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535))) {
        fprintf(stderr, "usage: poll_server [PORT]\n");
        return 2;
    }
    if (pipe(signal_pipe) != 0) return 1;
    fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    signal(SIGPIPE, SIG_IGN);

    UA_Server_init(&server);
    server.config.port = (UA_UInt16)port;
    server.config.logger.callback = log_line;
    if (UA_Server_start(&server) != UA_STATUSCODE_GOOD || add_ticks(&server, &ticks) != UA_STATUSCODE_GOOD) {
        fprintf(stderr, "poll_server: cannot start the server\n");
        UA_Server_deleteMembers(&server);
        return 1;
    }
    printf("%.*s\n", (int)server.endpointUrl.length, (const char*)server.endpointUrl.data);
    fflush(stdout);
    failed = run(&server, &ticks);
    UA_Server_deleteMembers(&server);
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    return failed;
}
