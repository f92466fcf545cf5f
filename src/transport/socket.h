// One call on a non-blocking TCP socket, as the client's blocking calls and
// the server's loop both make it: retried when a signal interrupts it, and
// told apart by what it did.
#pragma once

#include "ua_basictypes.h"

namespace ua {

enum class SocketResult : UA_Byte {
    kMoved,       // some bytes went through
    kWouldBlock,  // none can go through now
    kClosed,      // the peer closed its side (receiving only)
    kBroken,      // the connection failed; errno tells why
};

// Sends what the socket takes now of the n bytes at data: *moved of them.
SocketResult send_some(int fd, const UA_Byte* data, UA_Int32 n, UA_Int32* moved);
// Receives what has arrived, up to n bytes: *moved of them.
SocketResult receive_some(int fd, UA_Byte* data, UA_Int32 n, UA_Int32* moved);
// Small messages go out at once rather than waiting to be joined.
void set_no_delay(int fd);
// Closes fd unless it is -1.
void close_socket(int fd);

}  // namespace ua
