// A scripted OPC UA server for the client tests: it listens on a free port
// of 127.0.0.1, accepts one connection on a thread of its own and runs a
// script on it. The script speaks the protocol through the server side of
// the transport layer, or sends whatever bytes a test needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ua_transport.h"

namespace fake {

using Bytes = std::vector<UA_Byte>;

// A request as the server received it.
struct Request {
    UA_UInt32 messageType = 0;
    UA_UInt32 requestId = 0;
    UA_Int32 type = UA_INVALIDTYPE;  // type index of the record
    Bytes body;                      // the record's encoding, after its encoding id
};

class Connection {
  public:
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One whole chunk, or false when the peer closed the connection or
    // nothing came within timeout_ms.
    bool read_chunk(Bytes* chunk, int timeout_ms = 5000);
    void send(const Bytes& bytes);
    // Waits until the client closes the connection; false on a timeout.
    bool wait_for_close(int timeout_ms = 5000);

    // Reads the Hello (kept in `hello`) and answers with an Acknowledge of
    // the server's limits `local`.
    bool accept_hello(const UA_ConnectionConfig& local = {0, 65536, 8192, 0, 0});
    // Reads an OpenSecureChannel request and answers it with the next token
    // and the given lifetime.
    bool open_channel(UA_UInt32 revised_lifetime = 600000);
    bool handshake() { return accept_hello() && open_channel(); }
    // Answers CreateSession and ActivateSession, each delay_ms after the
    // request: a session with the anonymous token.
    bool accept_session(int delay_ms = 0);
    // Answers CloseSession, then waits until the client has closed the
    // channel and the connection.
    bool close_session();

    // The next request on the secure channel (OPN, MSG or CLO).
    bool read_request(Request* request, int timeout_ms = 5000);
    // The next request, which must be of type index `type`, decoded into
    // the fresh record; false when it is not.
    bool read_request(Request* request, UA_Int32 type, void* record, int timeout_ms = 5000);
    // The chunks of a response record to requestId, on the secure channel.
    Bytes response(UA_UInt32 request_id, UA_Int32 type, const void* record,
                   UA_UInt32 message_type = UA_MESSAGETYPE_MSG);
    // The chunks of a message with an arbitrary body.
    Bytes message(UA_UInt32 request_id, const Bytes& body, UA_UInt32 message_type = UA_MESSAGETYPE_MSG);
    void respond(UA_UInt32 request_id, UA_Int32 type, const void* record) { send(response(request_id, type, record)); }

    UA_SecureChannel channel;
    UA_TcpHelloMessage hello;
    UA_UInt32 lastTokenId = 0;
    std::vector<UA_UInt32> openRequestTypes;  // of every OpenSecureChannel request received

  private:
    int fd_;
};

class Server {
  public:
    using Script = std::function<void(Connection&)>;
    explicit Server(Script script);
    // Runs the script on each of `connections` connections in turn, with
    // the connection's number from 0.
    Server(int connections, std::function<void(Connection&, int)> script);
    ~Server();  // waits for the script to finish
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& url() const { return url_; }

  private:
    int listener_ = -1;
    std::string url_;
    std::thread thread_;
};

// A URL of 127.0.0.1 on which nothing listens: a port just freed.
std::string refused_url();

// A GetEndpointsResponse with `count` endpoints whose URL is `url`.
Bytes endpoints_response(Connection& c, UA_UInt32 request_id, int count, const char* url = "opc.tcp://fake");

}  // namespace fake
