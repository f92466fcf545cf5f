// What the server tests share: the library's server running its loop on a
// thread of its own on a free port of 127.0.0.1, a client that speaks the
// client side of the transport by hand so that a test can send any bytes,
// and a blocking client of the library with a session.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ua_client.h"
#include "ua_server.h"

namespace srv {

using Bytes = std::vector<UA_Byte>;

class ServerThread {
  public:
    using Configure = std::function<void(UA_ServerConfig&)>;
    using Populate = std::function<void(UA_Server&)>;
    // Starts the server with the configuration `configure` leaves (on port
    // 0 of 127.0.0.1 unless it says otherwise), lets `populate` add to its
    // address space before the loop runs; throws when it cannot start.
    explicit ServerThread(const Configure& configure = nullptr, const Populate& populate = nullptr);
    ~ServerThread();  // stops the loop and releases the server
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    const std::string& url() const { return url_; }
    UA_UInt16 port() const { return port_; }
    // The statistics after the latest turn of the loop.
    UA_ServerStatistics statistics() const;
    // Waits until `holds` is true of the statistics; false after timeout_ms.
    bool wait_for(const std::function<bool(const UA_ServerStatistics&)>& holds, int timeout_ms = 5000) const;

  private:
    UA_Server server_;
    std::string url_;
    UA_UInt16 port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    UA_ServerStatistics snapshot_{};
    std::thread thread_;
};

// A TCP connection to 127.0.0.1:port with the client side of the protocol
// done by hand, from 127.0.0.1 or another loopback address (`from`).
class Raw {
  public:
    explicit Raw(UA_UInt16 port, const char* from = nullptr);
    ~Raw();
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // Sends all bytes; false when the server closed the connection.
    bool send(const Bytes& bytes);
    // One whole chunk; false on a timeout or when the connection ended.
    bool read_chunk(Bytes* chunk, int timeout_ms = 5000);
    // The code of the Error message the server sends next (passing over
    // other chunks), or 0 when the connection ends without one.
    UA_StatusCode read_error(int timeout_ms = 5000);
    // Whether the server closes the connection within timeout_ms.
    bool closed(int timeout_ms = 5000);
    void close();

    Bytes hello(UA_UInt32 buffer = 65536) const;
    // Hello and Acknowledge, then an OpenSecureChannel request and its response.
    bool handshake(UA_UInt32 lifetime = 600000);
    // An OpenSecureChannel request, issue (0) or renew (1), and its
    // response: the channel id is taken, the token id left in *token for
    // the caller to use (or not).
    bool open_channel(UA_UInt32 request_type, UA_UInt32 lifetime, UA_UInt32* token);
    // The OpenSecureChannel request: issue (0) or renew (1), with the security mode.
    Bytes open_request(UA_UInt32 request_type, UA_UInt32 mode = 1, UA_UInt32 lifetime = 600000);
    // A request record as MSG chunks of the channel; a body as it is.
    Bytes request(UA_Int32 type, const void* record, UA_UInt32 request_id);
    Bytes message(const Bytes& body, UA_UInt32 request_id, UA_UInt32 type = 0x47534D /* MSG */);
    // The next service response: its record's type index and the
    // serviceResult of its header (of a ServiceFault too).
    bool response(UA_Int32* type, UA_StatusCode* result, UA_UInt32* request_id = nullptr, UA_UInt32* handle = nullptr,
                  int timeout_ms = 5000);
    // GetEndpoints answered on this channel: it is still usable.
    bool usable();

    UA_SecureChannel channel;
    int fd = -1;

  private:
    UA_UInt32 next_id_ = 100;
};

// The library's client, connected to the server with an active session.
struct Client {
    UA_Client c;
    UA_StatusCode connected = UA_STATUSCODE_BADSERVERNOTCONNECTED;  // what the constructor's connect gave
    explicit Client(const std::string& url = "", bool session = true);
    ~Client();
    UA_StatusCode connect(const std::string& url, bool session = true);
    UA_StatusCode browse(UA_Int32 nodes = 1, UA_BrowseResponse* out = nullptr);
    UA_StatusCode translate(UA_Int32 paths = 1, UA_TranslateBrowsePathsToNodeIdsResponse* out = nullptr);
    // Browse: Objects, `nodes` times. Translate: Root/Objects, `paths` times.
    // Read: the attributes asked for. The response is the caller's.
    struct ReadOf {
        UA_NodeId node;  // borrowed
        UA_UInt32 attribute;
    };
    UA_StatusCode read(const std::vector<ReadOf>& what, UA_ReadResponse* out = nullptr);
};

// A numeric node id of namespace `ns`.
UA_NodeId numeric_id(UA_UInt32 value, UA_UInt16 ns = 0);

}  // namespace srv
