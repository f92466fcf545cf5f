// The client's TCP connection: a non-blocking socket waited on with poll,
// every call bounded by a deadline on the monotonic clock.
#pragma once

#include <cstdint>

#include "transport/clock.h"
#include "ua_transport.h"

namespace ua {

// Connects to host:port (a name or a numeric IPv4 or IPv6 address) before
// the deadline. BADCONNECTIONREJECTED when no address accepts, BADTIMEOUT.
UA_StatusCode tcp_connect(const UA_String& host, UA_UInt16 port, std::int64_t deadline, int* fd);
// Sends all n bytes. BADCONNECTIONCLOSED, BADTIMEOUT, BADCOMMUNICATIONERROR.
UA_StatusCode tcp_send(int fd, const UA_Byte* data, UA_Int32 n, std::int64_t deadline);
// Receives between 1 and n bytes. BADCONNECTIONCLOSED when the peer closed
// the connection, BADTIMEOUT, BADCOMMUNICATIONERROR.
UA_StatusCode tcp_receive(int fd, UA_Byte* data, UA_Int32 n, std::int64_t deadline, UA_Int32* received);

}  // namespace ua
