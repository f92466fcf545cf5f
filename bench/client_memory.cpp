// The peak memory of a client that receives the largest responses a server
// may send it. Each case runs the client, with its default configuration, in
// a process of its own against a scripted server on the loopback interface,
// and reports the decode's outcome, the bytes the decode allocated and the
// peak resident size of the client's process.
//   client_memory                   the cases with the default decode budget
//   client_memory --unbounded       and each case again without a budget
//   client_memory --program PATH    ua-client at PATH as the client (a read
//                                   whose output goes to /dev/null): its exit
//                                   status is the outcome
// Built with the benchmark (UA_BENCH), run by hand; a Release build without
// sanitizers gives the figures of a real client.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fake_server.h"
#include "ua_client.h"

namespace {

using fake::Bytes;

void append_u32(Bytes* b, UA_UInt32 v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<UA_Byte>(v >> (8 * i)));
}

// The body of a ReadResponse whose one result has the encoded variant as its
// value (as in the client's hostile-server tests).
Bytes read_response_body(const Bytes& variant) {
    UA_ReadResponse empty;
    UA_ReadResponse_init(&empty);
    UA_ByteString encoded;
    if (UA_ServiceMessage_encode(UA_READRESPONSE, &empty, &encoded) != UA_STATUSCODE_GOOD) return {};
    Bytes out(encoded.data, encoded.data + encoded.length - 8);  // without the counts of both lists
    append_u32(&out, 1);
    out.push_back(UA_DATAVALUE_ENCODINGMASK_VARIANT);
    out.insert(out.end(), variant.begin(), variant.end());
    out.insert(out.end(), encoded.data + encoded.length - 4, encoded.data + encoded.length);
    UA_ByteString_deleteMembers(&encoded);
    return out;
}

// A variant of an array of n values of the type with ns0 id `type`, each
// encoded as `element`.
Bytes array_of(UA_Byte type, UA_UInt32 n, const Bytes& element) {
    Bytes v{static_cast<UA_Byte>(type | UA_VARIANT_ENCODINGMASKTYPE_ARRAY)};
    append_u32(&v, n);
    v.reserve(v.size() + std::size_t{n} * element.size());
    for (UA_UInt32 i = 0; i < n; ++i) v.insert(v.end(), element.begin(), element.end());
    return v;
}

constexpr UA_Byte kBoolean = 1, kString = 12, kVariant = 24;

struct Shape {
    const char* what;
    std::function<Bytes(UA_UInt32 n)> variant;  // of n elements
    UA_UInt32 wireBytes;                        // of one element
};

const Shape kShapes[] = {
    {"Boolean array", [](UA_UInt32 n) { return array_of(kBoolean, n, Bytes{1}); }, 1},
    {"Variant array of Boolean[14]",
     [](UA_UInt32 n) { return array_of(kVariant, n, array_of(kBoolean, 14, Bytes{1})); }, 19},
    {"String array of empty strings",
     [](UA_UInt32 n) {
         return array_of(kString, n, Bytes{0, 0, 0, 0});
     },
     4},
};

struct Outcome {
    UA_StatusCode status = UA_STATUSCODE_BADINTERNALERROR;
    UA_UInt32 decodeBytes = 0;
    long peakKiB = 0;
    int exitStatus = -1;
};

// ua-client at this path is the client; null: the library's.
const char* program = nullptr;

// In the child: the program's read of the server at `url`.
[[noreturn]] void run_program(const char* url) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(126);
    ::execl(program, program, "--timeout", "60000", url, "read", "i=2255", static_cast<char*>(nullptr));
    ::_exit(127);
}

// In the child: one Read in a session with the server at the URL the pipe
// brings.
[[noreturn]] void client(int url_in, int result_out, bool unbounded) {
    char url[128] = {};
    if (::read(url_in, url, sizeof url - 1) <= 0) ::_exit(1);
    if (program != nullptr) run_program(url);
    UA_Client c;
    UA_Client_init(&c);
    c.config.timeout = 60000;
    if (unbounded) c.config.maxDecodeBytes = 0;
    Outcome o;
    o.status = UA_Client_connect(&c, url);
    if (o.status == UA_STATUSCODE_GOOD) o.status = UA_Client_createSession(&c);
    if (o.status == UA_STATUSCODE_GOOD) o.status = UA_Client_activateSession(&c);
    if (o.status == UA_STATUSCODE_GOOD) {
        UA_ReadValueId id;
        UA_ReadValueId_init(&id);
        UA_ReadValueId* ids[1] = {&id};
        UA_ReadRequest request;
        UA_ReadRequest_init(&request);
        request.nodesToReadSize = 1;
        request.nodesToRead = ids;
        UA_ReadResponse response;
        UA_ReadResponse_init(&response);
        o.status = UA_Client_service(&c, UA_READREQUEST, &request, UA_READRESPONSE, &response);
        o.decodeBytes = c.lastDecodeBytes;
        UA_ReadResponse_deleteMembers(&response);
    }
    UA_Client_deleteMembers(&c);
    if (::write(result_out, &o, sizeof o) != sizeof o) ::_exit(1);
    ::_exit(0);
}

// A client process that reads the response of the shape with n elements.
Outcome measure(const Shape& shape, UA_UInt32 n, bool unbounded) {
    int url_pipe[2], result_pipe[2];
    if (::pipe(url_pipe) != 0 || ::pipe(result_pipe) != 0) return {};
    // Forked before the response is built, so that none of it is the child's.
    const pid_t pid = ::fork();
    if (pid == 0) client(url_pipe[0], result_pipe[1], unbounded);
    Outcome o;
    {
        const Bytes body = read_response_body(shape.variant(n));
        fake::Server server([&body](fake::Connection& c) {
            fake::Request r;
            if (!c.handshake() || !c.accept_session() || !c.read_request(&r, 60000)) return;
            c.send(c.message(r.requestId, body));
            c.close_session();
        });
        const std::string& url = server.url();
        if (::write(url_pipe[1], url.c_str(), url.size()) != static_cast<ssize_t>(url.size())) return {};
        ::close(result_pipe[1]);  // the child's end: an exec'd program reports by its exit status
        result_pipe[1] = -1;
        if (::read(result_pipe[0], &o, sizeof o) != sizeof o) o = Outcome{};
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    o.peakKiB = usage.ru_maxrss;
    o.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (int fd : {url_pipe[0], url_pipe[1], result_pipe[0], result_pipe[1]})
        if (fd >= 0) ::close(fd);
    return o;
}

void report(const char* size, const Shape& shape, UA_UInt32 n, bool unbounded) {
    const Outcome o = measure(shape, n, unbounded);
    std::string outcome = program ? "exit status " + std::to_string(o.exitStatus) : "?";
    if (const char* name = program ? nullptr : UA_StatusCode_name(o.status)) outcome = name;
    std::printf("%-15s %-31s %9u %9.1f %-9s %-26s %9.1f %9.1f\n", size, shape.what, n,
                static_cast<double>(n) * shape.wireBytes / (1 << 20), unbounded ? "none" : "default", outcome.c_str(),
                o.decodeBytes / double(1 << 20), o.peakKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool unbounded = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unbounded") == 0) {
            unbounded = true;
        } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: client_memory [--unbounded] [--program PATH-OF-UA-CLIENT]\n");
            return 2;
        }
    }
    UA_Client defaults;
    UA_Client_init(&defaults);
    const UA_UInt32 budget = defaults.config.maxDecodeBytes;
    const UA_UInt32 largest = defaults.config.connection.maxMessageSize;
    UA_Client_deleteMembers(&defaults);
    std::printf("client defaults: messages up to %.1f MiB, decode budget %.1f MiB\n", largest / double(1 << 20),
                budget / double(1 << 20));
    std::printf("%-15s %-31s %9s %9s %-9s %-26s %9s %9s\n", "size", "shape", "elements", "wire MiB", "budget",
                "outcome", "used MiB", "peak MiB");
    for (const Shape& shape : kShapes) {
        // What one element costs the decode, from two small responses read
        // by the library.
        const char* chosen = program;
        program = nullptr;
        const Outcome a = measure(shape, 1000, true), b = measure(shape, 2000, true);
        program = chosen;
        const UA_UInt32 per_element = (b.decodeBytes - a.decodeBytes) / 1000;
        const UA_UInt32 fits = (budget - a.decodeBytes) / per_element * 99 / 100 + 1000;  // under the budget
        const UA_UInt32 fills = (largest - 1024) / shape.wireBytes;  // just under the largest message
        for (bool none : {false, true}) {
            if (none && (!unbounded || program != nullptr)) continue;
            report("largest", shape, fills, none);
            if (fits < fills) report("under budget", shape, fits, none);
        }
    }
    return 0;
}
