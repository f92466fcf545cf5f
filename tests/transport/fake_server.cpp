/*
 * Plays the server's end of OPC UA over TCP, so that a client can be tested in the same process.
 * Server binds and listens in its constructor, then accepts connections one after another on its
 * thread and hands each to the script as a Connection. Input goes from read_chunk through the
 * secure channel into a Request; answers go back through response, message and send. A script
 * normally calls accept_hello, which fills the channel's limits, then open_channel, which sets its
 * id and token, then the session methods. A failed read comes back as false.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "namespace0/record.h"

namespace fake {
namespace {

// open_channel puts this id both into its reply and into its own channel, so that the two ends
// agree on it.
constexpr UA_UInt32 kChannelId = 5;
// Bounds the size a chunk header may declare (1048576 bytes) before read_chunk allocates for it,
// whatever limits the Hello settled.
constexpr std::size_t kLargestChunk = 1 << 20;

// True also when the peer has closed or the socket failed, since poll reports those as events too;
// the recv or accept that follows tells which it was. A signal restarts the wait with the full
// timeout.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// Reads exactly n bytes; false on EOF, error or timeout.
bool read_exactly(int fd, UA_Byte* out, std::size_t n, int timeout_ms) {
    // One deadline covers the whole read, so a peer that trickles bytes cannot stretch it: with
    // 5000 ms given and 3000 spent, the next wait lasts at most 2000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t got = 0;
    while (got < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The check on left comes first because poll takes a negative timeout as "wait forever".
        if (left <= 0 || !wait_readable(fd, static_cast<int>(left))) return false;
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k <= 0) return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

// Moves a library string into a vector: the bytes are copied and the string's own memory is
// released. A null string, of length -1, gives an empty vector.
Bytes take(UA_ByteString* s) {
    Bytes out(s->data, s->data + (s->length > 0 ? s->length : 0));
    UA_ByteString_deleteMembers(s);
    return out;
}

sockaddr_in loopback(UA_UInt16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket bound to a free port of 127.0.0.1, and that port.
int bound_socket(UA_UInt16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname then overwrites the address with the
    // one it picked.
    sockaddr_in a = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// Takes over fd, which the destructor closes. The Hello starts with a null string so that it can
// be released even if no Hello ever arrives.
Connection::Connection(int fd) : fd_(fd) {
    UA_SecureChannel_init(&channel);
    hello = UA_TcpHelloMessage{{}, UA_String{-1, nullptr}};
}

Connection::~Connection() {
    UA_SecureChannel_deleteMembers(&channel);
    UA_TcpHelloMessage_deleteMembers(&hello);
    ::close(fd_);
}

// Reads the 8 header bytes first, then as many more as the size field asks for. That size counts
// the header itself: 32 means 24 bytes follow, and 8 means none, which read_exactly grants without
// touching the socket. Each of the two reads has its own timeout_ms.
bool Connection::read_chunk(Bytes* chunk, int timeout_ms) {
    chunk->assign(8, 0);
    if (!read_exactly(fd_, chunk->data(), 8, timeout_ms)) return false;
    // The size is little-endian: bytes 00 20 00 00 give 8192. The top byte is widened before the
    // shift so that it cannot land in the sign bit of an int.
    const std::size_t size =
        (*chunk)[4] | (*chunk)[5] << 8 | (*chunk)[6] << 16 | static_cast<std::size_t>((*chunk)[7]) << 24;
    // A size below 8 would make size - 8 wrap round to a huge count.
    if (size < 8 || size > kLargestChunk) return false;
    chunk->resize(size);
    return read_exactly(fd_, chunk->data() + 8, size - 8, timeout_ms);
}

void Connection::send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process. The loop is there because send may take only part of
        // the bytes.
        const ssize_t k = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) return;  // the client is gone; the test sees that on its side
        sent += static_cast<std::size_t>(k);
    }
}

// Reads and drops whatever the client still sends, such as a CLO chunk, until recv reports the
// end. A reset connection counts as closed too.
bool Connection::wait_for_close(int timeout_ms) {
    UA_Byte b[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !wait_readable(fd_, static_cast<int>(left))) return false;
        const ssize_t k = ::recv(fd_, b, sizeof b, 0);
        if (k <= 0) return true;
    }
}

bool Connection::accept_hello(const UA_ConnectionConfig& local) {
    Bytes chunk;
    if (!read_chunk(&chunk)) return false;
    UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
    // Releases the Hello of an earlier call before the decoder overwrites it.
    UA_TcpHelloMessage_deleteMembers(&hello);
    if (UA_TcpHelloMessage_decodeChunk(&in, &hello) != UA_STATUSCODE_GOOD) return false;
    UA_ConnectionConfig ack;
    // Works out two results from both sides' values: the Acknowledge to send, and the limits this
    // channel keeps from here on.
    if (UA_ConnectionLimits_fromHello(&local, &hello.config, &ack, &channel.limits) != UA_STATUSCODE_GOOD) return false;
    UA_ByteString out;
    if (UA_TcpAcknowledgeMessage_encodeChunk(&ack, &out) != UA_STATUSCODE_GOOD) return false;
    send(take(&out));
    return true;
}

// Feeds chunks to the channel until one completes a message, so timeout_ms applies to each chunk
// and not to the whole request. When the record's type is not recognised the result is false, but
// the message type and request id are already stored.
bool Connection::read_request(Request* request, int timeout_ms) {
    for (;;) {
        Bytes chunk;
        if (!read_chunk(&chunk, timeout_ms)) return false;
        UA_ByteString in{static_cast<UA_Int32>(chunk.size()), chunk.data()};
        UA_SecureMessage m;
        UA_Boolean complete = UA_FALSE;
        if (UA_SecureChannel_processChunk(&channel, &in, &m, &complete) != UA_STATUSCODE_GOOD) return false;
        if (!complete) continue;
        request->messageType = m.messageType;
        request->requestId = m.requestId;
        UA_Int32 pos = 0;
        const bool known = UA_ServiceMessage_decodeType(&m.body, &pos, &request->type) == UA_STATUSCODE_GOOD;
        // decodeType has moved pos past the encoding id, so the record alone is kept. The copy is
        // made before m is released.
        request->body.assign(m.body.data + pos, m.body.data + m.body.length);
        UA_SecureMessage_deleteMembers(&m);
        return known;
    }
}

bool Connection::read_request(Request* request, UA_Int32 type, void* record, int timeout_ms) {
    if (!read_request(request, timeout_ms) || request->type != type) return false;
    UA_ByteString in{static_cast<UA_Int32>(request->body.size()), request->body.data()};
    UA_Int32 pos = 0;
    if (UA_decodeBinary(&in, &pos, type, record) != UA_RETVAL_OK) return false;  // which leaves nothing
    // The record must use up the whole body. With bytes left over the request counts as wrong, and
    // the decoded record is released here because the caller gets false.
    if (pos == in.length) return true;
    ua::member_releases[type](record);
    return false;
}

// The delay is applied twice, so delay_ms = 100 holds the client up for at least 200 ms. The
// requests must come in this order; their contents are decoded and then dropped.
bool Connection::accept_session(int delay_ms) {
    Request r;
    UA_CreateSessionRequest create;
    if (!read_request(&r, UA_CREATESESSIONREQUEST, &create)) return false;
    UA_CreateSessionRequest_deleteMembers(&create);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    UA_CreateSessionResponse created;
    UA_CreateSessionResponse_init(&created);
    created.sessionId.encodingByte = UA_NODEIDTYPE_NUMERIC;
    created.sessionId.namespace_ = 1;
    created.sessionId.identifier.numeric = 1000;
    created.authenticationToken.encodingByte = UA_NODEIDTYPE_NUMERIC;
    created.authenticationToken.namespace_ = 1;
    created.authenticationToken.identifier.numeric = 1001;
    created.revisedSessionTimeout = 60000;
    respond(r.requestId, UA_CREATESESSIONRESPONSE, &created);
    UA_CreateSessionResponse_deleteMembers(&created);
    UA_ActivateSessionRequest activate;
    if (!read_request(&r, UA_ACTIVATESESSIONREQUEST, &activate)) return false;
    UA_ActivateSessionRequest_deleteMembers(&activate);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    UA_ActivateSessionResponse activated;
    UA_ActivateSessionResponse_init(&activated);
    respond(r.requestId, UA_ACTIVATESESSIONRESPONSE, &activated);
    return true;
}

bool Connection::close_session() {
    Request r;
    UA_CloseSessionRequest close;
    if (!read_request(&r, UA_CLOSESESSIONREQUEST, &close)) return false;
    UA_CloseSessionRequest_deleteMembers(&close);
    UA_CloseSessionResponse closed;
    UA_CloseSessionResponse_init(&closed);
    respond(r.requestId, UA_CLOSESESSIONRESPONSE, &closed);
    // The client may still send its CLO chunk after this answer; wait_for_close swallows it.
    return wait_for_close();
}

// Serves the first opening and each renewal alike: every call gives out the next token, 1, then 2,
// and notes the request type for the test to check.
bool Connection::open_channel(UA_UInt32 revised_lifetime) {
    Request r;
    if (!read_request(&r) || r.messageType != UA_MESSAGETYPE_OPN || r.type != UA_OPENSECURECHANNELREQUEST) return false;
    UA_ByteString in{static_cast<UA_Int32>(r.body.size()), r.body.data()};
    UA_Int32 pos = 0;
    UA_OpenSecureChannelRequest request;
    if (UA_OpenSecureChannelRequest_decodeBinary(&in, &pos, &request) != UA_RETVAL_OK) return false;
    openRequestTypes.push_back(request.requestType);
    UA_OpenSecureChannelRequest_deleteMembers(&request);
    UA_OpenSecureChannelResponse reply;
    UA_OpenSecureChannelResponse_init(&reply);
    reply.securityToken.channelId = kChannelId;
    reply.securityToken.tokenId = ++lastTokenId;
    reply.securityToken.createdAt = UA_DateTime_now();
    reply.securityToken.revisedLifetime = revised_lifetime;
    channel.channelId = kChannelId;
    send(response(r.requestId, UA_OPENSECURECHANNELRESPONSE, &reply, UA_MESSAGETYPE_OPN));
    // The new token is used from the response on.
    channel.previousTokenId = channel.tokenId;
    // After a second call previousTokenId is 1 and tokenId is 2. Both are moved only once the
    // response has been encoded and sent.
    channel.tokenId = lastTokenId;
    return true;
}

Bytes Connection::message(UA_UInt32 request_id, const Bytes& body, UA_UInt32 message_type) {
    Bytes copy = body;
    UA_ByteString in{static_cast<UA_Int32>(copy.size()), copy.data()};
    UA_ByteString out{-1, nullptr};
    // The client's limits are the client's to enforce: the tests send beyond them.
    const UA_ConnectionLimits limits = channel.limits;
    // Zero stands for "no limit". The real limits are put back before the status is looked at, so
    // they survive the throw as well.
    channel.limits.sendMaxMessageSize = channel.limits.sendMaxChunkCount = 0;
    const UA_StatusCode status = UA_SecureChannel_encodeMessage(&channel, message_type, request_id, &in, &out);
    channel.limits = limits;
    if (status != UA_STATUSCODE_GOOD) throw std::runtime_error("cannot encode the message");
    return take(&out);
}

Bytes Connection::response(UA_UInt32 request_id, UA_Int32 type, const void* record, UA_UInt32 message_type) {
    UA_ByteString body;
    if (UA_ServiceMessage_encode(type, record, &body) != UA_STATUSCODE_GOOD)
        throw std::runtime_error("cannot encode the response");
    return message(request_id, take(&body), message_type);
}

Server::Server(Script script) : Server(1, [script](Connection& c, int) { script(c); }) {}

Server::Server(int connections, std::function<void(Connection&, int)> script) {
    UA_UInt16 port = 0;
    listener_ = bound_socket(&port);
    if (::listen(listener_, 1) != 0) throw std::runtime_error("listen");
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
    // The socket already listens when the thread starts, so url() can be used as soon as the
    // constructor returns; an early client waits in the backlog. The script is captured by value
    // because the thread outlives the parameter.
    thread_ = std::thread([this, connections, script] {
        for (int i = 0; i < connections; ++i) {
            // A client that never comes ends the script after five seconds.
            if (!wait_readable(listener_, 5000)) return;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Lives for one pass of the loop, so its socket is closed before the next client is
            // accepted.
            Connection connection(fd);
            script(connection, i);
        }
    });
}

Server::~Server() {
    // The join comes first because the thread still polls and accepts on listener_.
    thread_.join();
    ::close(listener_);
}

std::string refused_url() {
    UA_UInt16 port = 0;
    const int fd = bound_socket(&port);
    ::close(fd);  // bound, never listened on, now closed: connections are refused
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}

Bytes endpoints_response(Connection& c, UA_UInt32 request_id, int count, const char* url) {
    UA_GetEndpointsResponse response;
    UA_GetEndpointsResponse_init(&response);
    response.endpointsSize = count;
    // Allocates the array with its descriptors; each then gets its own copy of the URL, and
    // deleteMembers releases them all. The chunks are returned unsent, for the script to send or
    // alter.
    UA_Array_new(reinterpret_cast<void***>(&response.endpoints), count, UA_ENDPOINTDESCRIPTION);
    for (int i = 0; i < count; ++i) UA_String_copycstring(url, &response.endpoints[i]->endpointUrl);
    Bytes out = c.response(request_id, UA_GETENDPOINTSRESPONSE, &response);
    UA_GetEndpointsResponse_deleteMembers(&response);
    return out;
}

}  // namespace fake
