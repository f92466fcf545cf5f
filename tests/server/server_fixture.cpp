/*
 * Runs an OPC UA server on a background thread and talks to it over loopback, either chunk by
 * chunk or through the library's client. Once the loop runs, its thread alone touches the server
 * until it is joined; tests see a mutex-guarded copy of the statistics instead. On the hand-driven
 * connection, messages are first encoded to byte vectors and sent in a separate step, so a test
 * can cut, join or repeat them. Encoding and decoding share one channel state, sequence numbers
 * included, so bytes belong on the wire in the order they were built unless the disorder is what
 * is being tested.
 */
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace srv {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; an expired deadline thus
// becomes a single check without waiting.
int left_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    // A hang-up or socket error also makes poll return a positive count, so the recv that follows
    // gets to report the end of the connection.
    return n > 0;
}

// Moves a byte string of the library into a vector and releases the original, so callers have
// nothing to free. A null string has length -1, which is treated as 0 and gives an empty vector.
Bytes take(UA_ByteString* s) {
    Bytes out(s->data, s->data + (s->length > 0 ? s->length : 0));
    UA_ByteString_deleteMembers(s);
    return out;
}

UA_NodeId numeric(UA_UInt32 value) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    // The compact encoding has room for a 16-bit identifier only, enough for the 33, 84 and 85
    // used below; numeric_id is the one for larger values or another namespace.
    id.encodingByte = UA_NODEIDTYPE_FOURBYTE;
    id.identifier.numeric = value;
    return id;
}

}  // namespace

// ---- ServerThread ----

ServerThread::ServerThread(const Configure& configure, const Populate& populate) {
    UA_Server_init(&server_);
    // Set before `configure` runs so that a test can still override it. With port 0 the system
    // picks a free port, which is why the url and port are read back only after the start.
    server_.config.port = 0;
    if (configure) configure(server_.config);
    const UA_StatusCode status = UA_Server_start(&server_);
    if (status != UA_STATUSCODE_GOOD) {
        // A constructor that throws gets no destructor call, so the server has to be released
        // here.
        UA_Server_deleteMembers(&server_);
        throw std::runtime_error(std::string("the server does not start: ") + UA_StatusCode_name(status));
    }
    url_.assign(reinterpret_cast<const char*>(server_.endpointUrl.data), server_.endpointUrl.length);
    port_ = server_.port;
    // Has to come before the thread starts: nothing locks server_, so from then on only the loop
    // may use it.
    if (populate) populate(server_);
    thread_ = std::thread([this] {
        while (!stop_) {
            // A failed turn ends the loop and leaves the snapshot at its last value, so a later
            // wait_for whose condition does not hold yet runs into its timeout.
            if (UA_Server_iterate(&server_, 10) != UA_STATUSCODE_GOOD) break;
            // Taken after the turn and only for the copy, so a reader never waits for a whole
            // iteration.
            std::lock_guard<std::mutex> lock(mutex_);
            snapshot_ = server_.statistics;
        }
    });
}

ServerThread::~ServerThread() {
    stop_ = true;
    // The loop sees stop_ only between turns, so the join waits for the current one to finish.
    // Releasing the server earlier would pull it from under the loop.
    thread_.join();
    UA_Server_deleteMembers(&server_);
}

UA_ServerStatistics ServerThread::statistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // All zeros until the loop has finished its first turn.
    return snapshot_;
}

bool ServerThread::wait_for(const std::function<bool(const UA_ServerStatistics&)>& holds, int timeout_ms) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The condition is tested on a copy with the mutex released, and before the deadline is
        // looked at, so even a timeout of 0 tests it once.
        if (holds(statistics())) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- Raw ----

Raw::Raw(UA_UInt16 port, const char* from) {
    UA_SecureChannel_init(&channel);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // The source port stays 0, so only the address is fixed and the system chooses the port. If
    // the socket could not be created, the bind fails too and the check below covers both.
    const bool bound = from == nullptr || (::inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
                                           ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || !bound || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed by
        // hand.
        close();
        throw std::runtime_error("cannot connect to the server");
    }
}

Raw::~Raw() {
    close();
    UA_SecureChannel_deleteMembers(&channel);
}

// Setting fd to -1 makes a second call harmless, so a test may close early and leave the
// destructor to call it again.
void Raw::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool Raw::send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        sent += static_cast<std::size_t>(k);
    }
    return true;
}

bool Raw::read_chunk(Bytes* chunk, int timeout_ms) {
    // One deadline covers header and body together, so a server that trickles bytes cannot stretch
    // the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto read_exactly = [&](UA_Byte* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (!wait_readable(fd, left_ms(deadline))) return false;
            const ssize_t k = ::recv(fd, out + got, n - got, 0);
            if (k <= 0) return false;
            got += static_cast<std::size_t>(k);
        }
        return true;
    };
    chunk->assign(8, 0);
    if (!read_exactly(chunk->data(), 8)) return false;
    // Bytes 4 to 7 hold the size, lowest byte first, and it counts the 8-byte header: 1C 00 00 00
    // is 28, so 20 more bytes follow. The top byte is widened before its shift because shifting it
    // by 24 as an int could reach the sign bit.
    const std::size_t size =
        (*chunk)[4] | (*chunk)[5] << 8 | (*chunk)[6] << 16 | static_cast<std::size_t>((*chunk)[7]) << 24;
    // Less than 8 would make the subtraction below wrap around, and the cap of 16 MiB keeps a
    // garbled size from causing a huge allocation. Exactly 8 is a chunk without a body.
    if (size < 8 || size > (1u << 24)) return false;
    chunk->resize(size);
    return read_exactly(chunk->data() + 8, size - 8);
}

UA_StatusCode Raw::read_error(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Bytes chunk;
    // The time left shrinks with each chunk passed over, so timeout_ms bounds the whole search.
    // Indexing the type is fine because a successful read_chunk yields at least 8 bytes.
    while (read_chunk(&chunk, left_ms(deadline))) {
        if (chunk[0] != 'E' || chunk[1] != 'R' || chunk[2] != 'R') continue;
        UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
        UA_TcpErrorMessage error;
        if (UA_TcpErrorMessage_decodeChunk(&in, &error) != UA_STATUSCODE_GOOD) return 0;
        UA_TcpErrorMessage_deleteMembers(&error);
        return error.error;
    }
    // A timeout ends here as well, so 0 does not prove that the connection was closed; closed()
    // tells that.
    return 0;
}

bool Raw::closed(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    UA_Byte b[4096];
    for (;;) {
        if (!wait_readable(fd, left_ms(deadline))) return false;
        const ssize_t k = ::recv(fd, b, sizeof b, 0);
        // Data still in flight is read and dropped; an orderly end (0) and a reset (negative) both
        // count as closed.
        if (k <= 0) return true;
    }
}

// The size is sent as given, without a check, so that a test can offer one the server must reject.
// The zeros after the buffer sizes set no limit on message size or chunk count.
Bytes Raw::hello(UA_UInt32 buffer) const {
    UA_TcpHelloMessage h{{0, buffer, buffer, 0, 0}, UA_String{-1, nullptr}};
    UA_String_copycstring("opc.tcp://127.0.0.1", &h.endpointUrl);
    UA_ByteString out{-1, nullptr};
    UA_TcpHelloMessage_encodeChunk(&h, &out);
    UA_TcpHelloMessage_deleteMembers(&h);
    return take(&out);
}

Bytes Raw::open_request(UA_UInt32 request_type, UA_UInt32 mode, UA_UInt32 lifetime) {
    UA_OpenSecureChannelRequest r;
    UA_OpenSecureChannelRequest_init(&r);
    r.requestType = request_type;
    r.securityMode = mode;
    r.clientNonce = UA_ByteString{0, nullptr};
    r.requestedLifetime = lifetime;
    UA_ByteString body{-1, nullptr}, out{-1, nullptr};
    UA_ServiceMessage_encode(UA_OPENSECURECHANNELREQUEST, &r, &body);
    // The client's sizes until the Acknowledge says otherwise.
    if (channel.limits.sendChunkSize == 0) channel.limits.sendChunkSize = 8192;
    // The id is incremented first, so the first one used is 101, clear of the smaller ids the
    // tests pick themselves.
    UA_SecureChannel_encodeMessage(&channel, UA_MESSAGETYPE_OPN, ++next_id_, &body, &out);
    UA_ByteString_deleteMembers(&body);
    return take(&out);
}

bool Raw::handshake(UA_UInt32 lifetime) {
    Bytes chunk;
    if (!send(hello()) || !read_chunk(&chunk) || chunk[0] != 'A') return false;
    UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
    // Matches the default buffer size of hello(); the limits for all later encoding come from
    // combining these values with the Acknowledge.
    UA_ConnectionConfig ack, local{0, 65536, 65536, 0, 0};
    if (UA_TcpAcknowledgeMessage_decodeChunk(&in, &ack) != UA_STATUSCODE_GOOD ||
        UA_ConnectionLimits_fromAcknowledge(&local, &ack, &channel.limits) != UA_STATUSCODE_GOOD)
        return false;
    // The first token goes straight into the channel, so the messages that follow carry it.
    return open_channel(0, lifetime, &channel.tokenId);
}

bool Raw::open_channel(UA_UInt32 request_type, UA_UInt32 lifetime, UA_UInt32* token) {
    Bytes chunk;
    if (!send(open_request(request_type, 1, lifetime)) || !read_chunk(&chunk) || chunk[0] != 'O') return false;
    UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
    UA_SecureMessage m;
    UA_Boolean complete = UA_FALSE;
    // The response has to fit in one chunk; an incomplete message counts as failure.
    if (UA_SecureChannel_processChunk(&channel, &in, &m, &complete) != UA_STATUSCODE_GOOD || !complete) return false;
    UA_Int32 pos = 0, type = 0;
    UA_OpenSecureChannelResponse r;
    // Decoding the type moves pos to the start of the record, so the order matters, and the record
    // is decoded only if the type is the expected one.
    const bool ok = UA_ServiceMessage_decodeType(&m.body, &pos, &type) == UA_STATUSCODE_GOOD &&
                    type == UA_OPENSECURECHANNELRESPONSE &&
                    UA_OpenSecureChannelResponse_decodeBinary(&m.body, &pos, &r) == UA_RETVAL_OK;
    UA_SecureMessage_deleteMembers(&m);
    if (!ok) return false;
    channel.channelId = r.securityToken.channelId;
    *token = r.securityToken.tokenId;
    UA_OpenSecureChannelResponse_deleteMembers(&r);
    return true;
}

Bytes Raw::message(const Bytes& body, UA_UInt32 request_id, UA_UInt32 type) {
    // The library's byte string takes a pointer to mutable data, so the const body is copied
    // first.
    Bytes copy = body;
    UA_ByteString in{static_cast<UA_Int32>(copy.size()), copy.data()}, out{-1, nullptr};
    // The server's limits are the server's to enforce: tests send beyond them.
    const UA_ConnectionLimits limits = channel.limits;
    // Zero lifts both limits for this one encoding. With the server's maximum at 20000 bytes, a
    // body of 25000 still gets encoded, split by sendChunkSize, which stays in force.
    channel.limits.sendMaxMessageSize = channel.limits.sendMaxChunkCount = 0;
    UA_SecureChannel_encodeMessage(&channel, type, request_id, &in, &out);
    channel.limits = limits;
    return take(&out);
}

Bytes Raw::request(UA_Int32 type, const void* record, UA_UInt32 request_id) {
    UA_ByteString body{-1, nullptr};
    UA_ServiceMessage_encode(type, record, &body);
    return message(take(&body), request_id);
}

bool Raw::response(UA_Int32* type, UA_StatusCode* result, UA_UInt32* request_id, UA_UInt32* handle, int timeout_ms) {
    for (;;) {
        Bytes chunk;
        // The timeout applies to each chunk anew, so a response in several chunks may take longer
        // than timeout_ms in total.
        if (!read_chunk(&chunk, timeout_ms)) return false;
        UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
        UA_SecureMessage m;
        UA_Boolean complete = UA_FALSE;
        if (UA_SecureChannel_processChunk(&channel, &in, &m, &complete) != UA_STATUSCODE_GOOD) return false;
        // An intermediate chunk: the channel keeps its part, and the loop reads on until the final
        // one arrives.
        if (!complete) continue;
        UA_Int32 pos = 0;
        UA_ResponseHeader header;
        // Every service response starts with the same header, so this much can be decoded without
        // knowing the record's type.
        const bool ok = UA_ServiceMessage_decodeType(&m.body, &pos, type) == UA_STATUSCODE_GOOD &&
                        UA_ResponseHeader_decodeBinary(&m.body, &pos, &header) == UA_RETVAL_OK;
        // Set even when decoding failed, unlike *result and *handle, which are written only if
        // true is returned.
        if (request_id) *request_id = m.requestId;
        UA_SecureMessage_deleteMembers(&m);
        if (!ok) return false;
        *result = header.serviceResult;
        if (handle) *handle = header.requestHandle;
        UA_ResponseHeader_deleteMembers(&header);
        return true;
    }
}

// Takes the very next response as its own without comparing request ids, so earlier responses must
// have been read before the call. A leftover one of another type makes it return false.
bool Raw::usable() {
    UA_GetEndpointsRequest r;
    UA_GetEndpointsRequest_init(&r);
    UA_Int32 type = 0;
    UA_StatusCode result = 0;
    return send(request(UA_GETENDPOINTSREQUEST, &r, ++next_id_)) && response(&type, &result) &&
           type == UA_GETENDPOINTSRESPONSE && result == UA_STATUSCODE_GOOD;
}

// ---- Client ----

UA_NodeId numeric_id(UA_UInt32 value, UA_UInt16 ns) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    id.encodingByte = UA_NODEIDTYPE_NUMERIC;
    id.namespace_ = ns;
    id.identifier.numeric = value;
    return id;
}

Client::Client(const std::string& url, bool session) {
    UA_Client_init(&c);
    c.config.timeout = 5000;
    // With an empty url nothing is connected and `connected` keeps its initial error, so a test
    // can create the client first and call connect() when it suits.
    if (!url.empty()) connected = connect(url, session);
}

Client::~Client() {
    UA_Client_deleteMembers(&c);
}

// Returns the first status that is not good and skips the steps after it; activation needs the
// session created just before.
UA_StatusCode Client::connect(const std::string& url, bool session) {
    UA_StatusCode status = UA_Client_connect(&c, url.c_str());
    if (status == UA_STATUSCODE_GOOD && session) status = UA_Client_createSession(&c);
    if (status == UA_STATUSCODE_GOOD && session) status = UA_Client_activateSession(&c);
    return status;
}

UA_StatusCode Client::browse(UA_Int32 nodes, UA_BrowseResponse* out) {
    UA_BrowseRequest request;
    UA_BrowseResponse response;
    UA_BrowseRequest_init(&request);
    UA_BrowseResponse_init(&response);
    // Allocates an array of pointers to initialised elements. With 0 nodes the pointer stays null
    // and the request goes out with an empty list.
    if (nodes > 0) UA_Array_new(reinterpret_cast<void***>(&request.nodesToBrowse), nodes, UA_BROWSEDESCRIPTION);
    request.nodesToBrowseSize = nodes;
    for (UA_Int32 i = 0; i < nodes; ++i) request.nodesToBrowse[i]->nodeId = numeric(85);
    const UA_StatusCode status = UA_Client_service(&c, UA_BROWSEREQUEST, &request, UA_BROWSERESPONSE, &response);
    UA_BrowseRequest_deleteMembers(&request);
    // The plain struct copy hands the response's arrays to the caller, who must release them
    // whatever the status; that is why the local one is freed only when there is no `out`.
    // translate() and read() do the same.
    if (out) {
        *out = response;
    } else {
        UA_BrowseResponse_deleteMembers(&response);
    }
    return status;
}

UA_StatusCode Client::translate(UA_Int32 paths, UA_TranslateBrowsePathsToNodeIdsResponse* out) {
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    if (paths > 0) UA_Array_new(reinterpret_cast<void***>(&request.browsePaths), paths, UA_BROWSEPATH);
    request.browsePathsSize = paths;
    for (UA_Int32 i = 0; i < paths; ++i) {
        // Root, then its child Objects through any hierarchical reference.
        UA_BrowsePath& path = *request.browsePaths[i];
        path.startingNode = numeric(84);
        // Each path has a single element, so n paths ask the server to resolve the same one-step
        // path n times.
        UA_Array_new(reinterpret_cast<void***>(&path.relativePath.elements), 1, UA_RELATIVEPATHELEMENT);
        path.relativePath.elementsSize = 1;
        UA_RelativePathElement& e = *path.relativePath.elements[0];
        e.referenceTypeId = numeric(33);
        e.includeSubtypes = UA_TRUE;
        UA_String_copycstring("Objects", &e.targetName.name);
    }
    const UA_StatusCode status = UA_Client_service(&c, UA_TRANSLATEBROWSEPATHSTONODEIDSREQUEST, &request,
                                                   UA_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE, &response);
    UA_TranslateBrowsePathsToNodeIdsRequest_deleteMembers(&request);
    if (out) {
        *out = response;
    } else {
        UA_TranslateBrowsePathsToNodeIdsResponse_deleteMembers(&response);
    }
    return status;
}

UA_StatusCode Client::read(const std::vector<ReadOf>& what, UA_ReadResponse* out) {
    UA_ReadRequest request;
    UA_ReadResponse response;
    UA_ReadRequest_init(&request);
    UA_ReadResponse_init(&response);
    const auto n = static_cast<UA_Int32>(what.size());
    if (n > 0) UA_Array_new(reinterpret_cast<void***>(&request.nodesToRead), n, UA_READVALUEID);
    request.nodesToReadSize = n;
    for (UA_Int32 i = 0; i < n; ++i) {
        // A deep copy, because releasing the request frees its node ids while those in `what`
        // belong to the caller. browse() and translate() can assign theirs, as numeric ids own no
        // memory.
        UA_NodeId_copy(&what[static_cast<std::size_t>(i)].node, &request.nodesToRead[i]->nodeId);
        request.nodesToRead[i]->attributeId = what[static_cast<std::size_t>(i)].attribute;
    }
    const UA_StatusCode status = UA_Client_service(&c, UA_READREQUEST, &request, UA_READRESPONSE, &response);
    UA_ReadRequest_deleteMembers(&request);
    if (out) {
        *out = response;
    } else {
        UA_ReadResponse_deleteMembers(&response);
    }
    return status;
}

}  // namespace srv
