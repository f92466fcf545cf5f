// ua-server: serves namespace zero and a demonstration namespace (demo.h)
// over opc.tcp with the security policy None (see ua_server.h) until SIGINT
// or SIGTERM; with --no-demo namespace zero alone.
//
//   ua-server [--port N] [--max-connections N] [--host HOST] [--no-demo]
//             [--log-level error|warning|info|debug]
//             [--certificate FILE --private-key FILE [--users FILE] [--pki DIR]]
//             [--no-anonymous]
//
// Once it listens it prints its endpoint URL on a line of its own on
// standard output; what it does is logged on standard error. Exit status:
// 0 when stopped by a signal, 1 when it cannot listen or its loop fails, 2
// for a usage error.
#include <arpa/inet.h>
#include <getopt.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo.h"
#include "identity.h"
#include "options.h"
#include "ua_security.h"
#include "ua_allocator.h"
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
        "usage: ua-server [--port N] [--max-connections N] [--host HOST] [--no-demo]\n"
        "                 [--log-level error|warning|info|debug]\n"
        "                 [--certificate FILE --private-key FILE --pki DIR]\n"
        "                 [--security none,sign,signandencrypt] [--security-policy NAME,...]\n"
        "                 [--users FILE] [--no-anonymous] [--event-interval MS]\n"
        "       ua-server --help | --version\n"
        "Serves namespace zero and a demonstration namespace (urn:uatypes:demo: the\n"
        "folder Demo under Objects) over opc.tcp with anonymous sessions, until SIGINT\n"
        "or SIGTERM: Read, Write, Browse, BrowseNext, TranslateBrowsePathsToNodeIds,\n"
        "RegisterNodes, UnregisterNodes, Call, and subscriptions to values and events.\n"
        "--port: 4840 by default, 0 for a free one; --max-connections: 256 by default;\n"
        "--host: the address or host name to listen on, 127.0.0.1 by default; --no-demo:\n"
        "namespace zero alone; --log-level: what it logs on standard error, info by\n"
        "default. Prints the endpoint URL once it listens.\n"
        "--certificate and --private-key: the server's certificate and key (DER or PEM,\n"
        "made with ua-cert); --pki: the certificate store whose trusted/certs decides\n"
        "which clients are trusted (untrusted ones land in rejected/certs). With them\n"
        "the server offers the security policy None and Sign and SignAndEncrypt under\n"
        "Basic256Sha256, Aes128_Sha256_RsaOaep and Aes256_Sha256_RsaPss; --security and\n"
        "--security-policy narrow that down.\n"
        "Users: --users, a user file (ua-cert user add) whose names and passwords it\n"
        "accepts; the trusted certificates of --pki are accepted as users too; the\n"
        "clients encrypt passwords with the server's certificate and sign for it\n"
        "(Basic256Sha256). --no-anonymous: no anonymous sessions.\n"
        "--event-interval: ms between the events the demonstration raises, 10000 by\n"
        "default.\n",
        out);
}

// A usage error: what was wrong on one line, then where the usage is.
int usage(const std::string& message) {
    std::fprintf(stderr, "ua-server: %s\nTry 'ua-server --help' for more information.\n", message.c_str());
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

// The first address of a host name or numeric address into `address`
// (INET6_ADDRSTRLEN bytes), as numbers, an IPv4 one when it has one; the
// resolver's message on failure.
const char* resolve(const char* host, char* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int error = ::getaddrinfo(host, nullptr, &hints, &found);
    if (error != 0) {
        hints.ai_family = AF_UNSPEC;
        error = ::getaddrinfo(host, nullptr, &hints, &found);
    }
    if (error != 0) return ::gai_strerror(error);
    const void* bytes = found->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    const bool written = ::inet_ntop(found->ai_family, bytes, address, INET6_ADDRSTRLEN) != nullptr;
    ::freeaddrinfo(found);
    return written ? nullptr : "no address";
}

// Why the address could not be bound, as bind tells it on a socket of our
// own (the server's listening socket is gone by now).
std::string bind_problem(const char* address, UA_UInt16 port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address, nullptr, &hints, &found) != 0) return "the address or port is not available";
    reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_port = htons(port);  // at the same offset for IPv6
    const int s = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (s >= 0) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int error = s < 0 || ::bind(s, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
    if (s >= 0) ::close(s);
    ::freeaddrinfo(found);
    if (error == EADDRINUSE) return "port " + std::to_string(port) + " is in use";
    if (error != 0) return std::strerror(error);
    return "the address or port is not available";
}

// Sets the bits of the comma-separated names found in the table; false for
// a name not in it or an empty list.
struct Name {
    const char* name;
    UA_UInt32 bit;
};
template <std::size_t N>
bool parse_names(const char* text, const Name (&table)[N], UA_UInt32* bits) {
    *bits = 0;
    std::string list(text);
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string word = list.substr(at, end - at);
        bool found = false;
        for (const Name& n : table)
            if (strcasecmp(word.c_str(), n.name) == 0) {
                *bits |= n.bit;
                found = true;
            }
        if (!found) return false;
        at = end + 1;
    }
    return *bits != 0;
}

const Name kModes[] = {{"none", UA_SERVERSECURITY_NONE},
                       {"sign", UA_SERVERSECURITY_SIGN},
                       {"signandencrypt", UA_SERVERSECURITY_SIGNANDENCRYPT}};
const Name kPolicies[] = {{"Basic256Sha256", 1u << UA_SECURITYPOLICY_BASIC256SHA256},
                          {"Aes128_Sha256_RsaOaep", 1u << UA_SECURITYPOLICY_AES128_SHA256_RSAOAEP},
                          {"Aes256_Sha256_RsaPss", 1u << UA_SECURITYPOLICY_AES256_SHA256_RSAPSS}};

}  // namespace

static int serve(int argc, char** argv) {
    UA_Server server;
    UA_Server_init(&server);
    server.config.logger = UA_Logger{log_to_stderr, nullptr, UA_LOGLEVEL_INFO};
    bool demo = true;
    UA_UInt32 event_interval = 10000;
    char address[INET6_ADDRSTRLEN] = "";
    IdentityFiles files;
    bool anonymous = true;
    enum {
        kPort = 256,
        kMaxConnections,
        kHost,
        kNoDemo,
        kLogLevel,
        kVersion,
        kCertificate,
        kPrivateKey,
        kPki,
        kSecurity,
        kSecurityPolicy,
        kUsers,
        kNoAnonymous,
        kEventInterval
    };
    const option options[] = {{"port", required_argument, nullptr, kPort},
                              {"max-connections", required_argument, nullptr, kMaxConnections},
                              {"host", required_argument, nullptr, kHost},
                              {"no-demo", no_argument, nullptr, kNoDemo},
                              {"log-level", required_argument, nullptr, kLogLevel},
                              {"certificate", required_argument, nullptr, kCertificate},
                              {"private-key", required_argument, nullptr, kPrivateKey},
                              {"pki", required_argument, nullptr, kPki},
                              {"security", required_argument, nullptr, kSecurity},
                              {"security-policy", required_argument, nullptr, kSecurityPolicy},
                              {"users", required_argument, nullptr, kUsers},
                              {"no-anonymous", no_argument, nullptr, kNoAnonymous},
                              {"event-interval", required_argument, nullptr, kEventInterval},
                              {"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, kVersion},
                              {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        unsigned long number = 0;
        switch (c) {
            case 'h':
                print_usage(stdout);
                return 0;
            case kVersion:
                std::printf("ua-server %s\n", UA_version());
                return 0;
            case kPort:
                if (!parse_number(optarg, 65535, &number)) return usage("--port takes a number from 0 to 65535");
                server.config.port = static_cast<UA_UInt16>(number);
                break;
            case kEventInterval:
                if (!parse_number(optarg, 86400000, &number) || number == 0)
                    return usage("--event-interval takes a number of ms from 1 to 86400000");
                event_interval = static_cast<UA_UInt32>(number);
                break;
            case kMaxConnections:
                if (!parse_number(optarg, 65536, &number) || number == 0)
                    return usage("--max-connections takes a number from 1 to 65536");
                server.config.maxConnections = static_cast<UA_UInt32>(number);
                break;
            case kNoDemo:
                demo = false;
                break;
            case kUsers:
                files.users = optarg;
                break;
            case kNoAnonymous:
                anonymous = false;
                break;
            case kLogLevel:
                if (UA_LogLevel_parse(optarg, &server.config.logger.minLevel) != 0)
                    return usage("--log-level takes error, warning, info or debug");
                break;
            case kCertificate:
                server.config.certificateFile = optarg;
                files.certificate = optarg;
                break;
            case kPrivateKey:
                server.config.privateKeyFile = optarg;
                files.privateKey = optarg;
                break;
            case kPki:
                server.config.pkiDirectory = optarg;
                files.pki = optarg;
                break;
            case kSecurity:
                if (!parse_names(optarg, kModes, &server.config.securityModes))
                    return usage("--security takes a list of none, sign and signandencrypt");
                break;
            case kSecurityPolicy:
                if (!parse_names(optarg, kPolicies, &server.config.securityPolicies))
                    return usage(
                        "--security-policy takes a list of Basic256Sha256, Aes128_Sha256_RsaOaep and "
                        "Aes256_Sha256_RsaPss");
                break;
            case kHost:
                if (const char* problem = resolve(optarg, address)) {
                    std::fprintf(stderr, "ua-server: cannot resolve --host %s: %s\n", uatools::escape(optarg).c_str(),
                                 problem);
                    return 1;
                }
                server.config.bindAddress = address;
                break;
            default:
                return usage(uatools::option_error(c, argv));
        }
    }
    if (optind < argc) return usage("unexpected argument " + uatools::escape(argv[optind]));
    const UA_ServerConfig& config = server.config;
    if ((config.certificateFile != nullptr) != (config.privateKeyFile != nullptr) ||
        (config.certificateFile != nullptr) != (config.pkiDirectory != nullptr))
        return usage("--certificate, --private-key and --pki go together");
    if (config.certificateFile == nullptr && (config.securityPolicies != 0 || (config.securityModes & ~1u) != 0))
        return usage("sign and signandencrypt need --certificate, --private-key and --pki");
    if (!files.users.empty() && config.certificateFile == nullptr)
        return usage("--users takes the server's --certificate, --private-key and --pki");
    if (!anonymous && files.users.empty() && files.pki.empty())
        return usage("--no-anonymous leaves no one to log in: give --users or --pki");
    server.config.allowAnonymous = anonymous ? UA_TRUE : UA_FALSE;
    Identity identity{};
    if (files.any() && !setup_identity(files, &identity, &server.config)) {
        release_identity(&identity);
        return 1;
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
        const bool secured = server.config.certificateFile != nullptr;
        const std::string why =
            status == UA_STATUSCODE_BADRESOURCEUNAVAILABLE ? bind_problem(server.config.bindAddress, server.config.port)
            : status == UA_STATUSCODE_BADINVALIDARGUMENT
                ? (secured ? "not a numeric address, or no endpoint left" : "not a numeric address")
            : secured
                ? std::string(name ? name : "failed") + " (the certificate, the private key or the certificate store)"
                : (name ? name : "failed");
        std::fprintf(stderr, "ua-server: cannot listen on %s port %u: %s\n", server.config.bindAddress,
                     static_cast<unsigned>(server.config.port), why.c_str());
        UA_Server_deleteMembers(&server);
        release_identity(&identity);
        return 1;
    }
    Demo namespace_demo{};
    namespace_demo.eventInterval = event_interval;
    if (demo) status = add_demo(&server, &namespace_demo);
    if (status != UA_STATUSCODE_GOOD) {
        const char* name = UA_StatusCode_name(status);
        std::fprintf(stderr, "ua-server: cannot add the demonstration namespace: %s\n", name ? name : "failed");
        UA_Server_deleteMembers(&server);
        release_identity(&identity);
        return 1;
    }
#if defined(__GLIBC__)
    // A large response takes a few blocks of its size (its value, its
    // encoding, its chunks): they come from the heap up to 1 MiB each, and
    // the heap keeps up to 1 MiB of released pages instead of giving them
    // back after every response, to have them mapped and cleared again for
    // the next.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
    std::printf("%.*s\n", static_cast<int>(server.endpointUrl.length),
                reinterpret_cast<const char*>(server.endpointUrl.data));
    std::fflush(stdout);
    while (stop_signal == 0 && status == UA_STATUSCODE_GOOD) status = UA_Server_iterate(&server, 200);
    std::fflush(stdout);
    const UA_ServerStatistics st = server.statistics;
    UA_Server_deleteMembers(&server);
    release_identity(&identity);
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

// The server makes and releases many small records for each request: a
// pool of released blocks in front of malloc serves them (at most 4 MiB
// kept), put in force before the server makes its first block.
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
