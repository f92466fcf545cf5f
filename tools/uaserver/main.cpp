// ua-server: serves namespace zero and a demonstration namespace (demo.h)
// over opc.tcp with the security policy None (see ua_server.h) until SIGINT
// or SIGTERM; with --no-demo namespace zero alone.
//
//   ua-server [--port N] [--max-connections N] [--host ADDRESS] [--no-demo]
//             [--log-level error|warning|info|debug]
//
// Once it listens it prints its endpoint URL on a line of its own on
// standard output; what it does is logged on standard error. Exit status: 0 when stopped by a signal, 1 when it
// cannot listen or its loop fails, 2 for a usage error.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo.h"
#include "ua_server.h"
#include "ua_version.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_signal(int signal) {
    stop_signal = signal;
}

// One line on standard error for each message of the server's log.
void log_to_stderr(void*, UA_LogLevel level, UA_LogCategory category, const char* message) {
    std::fprintf(stderr, "ua-server: %s %s: %s\n", UA_LogLevel_name(level), UA_LogCategory_name(category), message);
}

void print_usage(std::FILE* out) {
    std::fputs(
        "usage: ua-server [--port N] [--max-connections N] [--host ADDRESS] [--no-demo]\n"
        "                 [--log-level error|warning|info|debug]\n"
        "       ua-server --help | --version\n"
        "Serves namespace zero and a demonstration namespace (urn:uatypes:demo: the\n"
        "folder Demo under Objects) over opc.tcp with the security policy None and\n"
        "anonymous sessions, until SIGINT or SIGTERM: Read, Write, Browse, BrowseNext,\n"
        "TranslateBrowsePathsToNodeIds, RegisterNodes, UnregisterNodes and Call.\n"
        "--port: 4840 by default, 0 for a free one; --max-connections: 256 by default;\n"
        "--host: the numeric address to listen on, 127.0.0.1 by default; --no-demo:\n"
        "namespace zero alone; --log-level: what it logs on standard error, info by\n"
        "default. Prints the endpoint URL once it listens.\n",
        out);
}

int usage(const char* message, const std::string& arg) {
    std::fprintf(stderr, "ua-server: %s%s\n", message, arg.c_str());
    print_usage(stderr);
    return 2;
}

// A whole decimal number from 0 to max.
bool parse_number(const char* text, unsigned long max, unsigned long* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    UA_Server server;
    UA_Server_init(&server);
    server.config.logger = UA_Logger{log_to_stderr, nullptr, UA_LOGLEVEL_INFO};
    bool demo = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long number = 0;
        if (arg == "--help") {
            print_usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("ua-server %s\n", UA_version());
            return 0;
        } else if (arg == "--port") {
            if (!parse_number(value, 65535, &number)) return usage("--port takes a number from 0 to 65535", "");
            server.config.port = static_cast<UA_UInt16>(number);
            ++i;
        } else if (arg == "--max-connections") {
            if (!parse_number(value, 65536, &number) || number == 0)
                return usage("--max-connections takes a number from 1 to 65536", "");
            server.config.maxConnections = static_cast<UA_UInt32>(number);
            ++i;
        } else if (arg == "--log-level") {
            if (UA_LogLevel_parse(value, &server.config.logger.minLevel) != 0)
                return usage("--log-level takes error, warning, info or debug", "");
            ++i;
        } else if (arg == "--no-demo") {
            demo = false;
        } else if (arg == "--host") {
            if (value == nullptr) return usage("--host takes a numeric address", "");
            server.config.bindAddress = value;
            ++i;
        } else {
            return usage("unknown argument ", arg);
        }
    }

    // Without SA_RESTART: a signal cuts the server's wait short. Writes to
    // a closed standard output must not kill the server either.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    UA_StatusCode status = UA_Server_start(&server);
    if (status != UA_STATUSCODE_GOOD) {
        const char* name = UA_StatusCode_name(status);
        std::fprintf(stderr, "ua-server: cannot listen on %s port %u: %s\n", server.config.bindAddress,
                     static_cast<unsigned>(server.config.port),
                     status == UA_STATUSCODE_BADRESOURCEUNAVAILABLE ? "the address or port is not available"
                     : status == UA_STATUSCODE_BADINVALIDARGUMENT   ? "not a numeric address"
                                                                    : (name ? name : "failed"));
        UA_Server_deleteMembers(&server);
        return 1;
    }
    Demo namespace_demo{};
    if (demo) status = add_demo(&server, &namespace_demo);
    if (status != UA_STATUSCODE_GOOD) {
        const char* name = UA_StatusCode_name(status);
        std::fprintf(stderr, "ua-server: cannot add the demonstration namespace: %s\n", name ? name : "failed");
        UA_Server_deleteMembers(&server);
        return 1;
    }
    std::printf("%.*s\n", static_cast<int>(server.endpointUrl.length),
                reinterpret_cast<const char*>(server.endpointUrl.data));
    std::fflush(stdout);
    while (stop_signal == 0 && status == UA_STATUSCODE_GOOD) status = UA_Server_iterate(&server, 200);
    std::fflush(stdout);
    const UA_ServerStatistics st = server.statistics;
    UA_Server_deleteMembers(&server);
    if (status != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "ua-server: waiting for the connections failed\n");
        return 1;
    }
    std::fprintf(stderr,
                 "ua-server: stopped by %s after %llu connections (%llu refused), %llu requests (%llu faults)\n",
                 stop_signal == SIGINT ? "SIGINT" : "SIGTERM", static_cast<unsigned long long>(st.connectionsAccepted),
                 static_cast<unsigned long long>(st.connectionsRefused), static_cast<unsigned long long>(st.requests),
                 static_cast<unsigned long long>(st.serviceFaults));
    return 0;
}
