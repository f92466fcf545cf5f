// The client's TCP connection over POSIX sockets.
#include "client/socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport/socket.h"

namespace ua {
namespace {

// Waits for `events` on fd until the deadline: 1 ready, 0 timed out, -1 failed.
int wait_for(int fd, short events, std::int64_t deadline) {
    // The time left is worked out again on each pass, so neither a signal (EINTR) nor a wait cut
    // into parts moves the deadline. With 150000 ms left and nothing happening, the polls last
    // 60000, 60000 and 30000 ms. The cap also keeps the cast to int in range. A poll that returns
    // for an error or hang-up counts as ready; the socket call that follows reports the cause.
    for (;;) {
        const std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
    }
}

UA_StatusCode connection_error(int error) {
    switch (error) {
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
            return UA_STATUSCODE_BADCONNECTIONCLOSED;
        default:
            return UA_STATUSCODE_BADCOMMUNICATIONERROR;
    }
}

// One connection attempt to one address: 0 connected, else the errno or
// ETIMEDOUT.
int try_connect(const addrinfo& address, std::int64_t deadline, int* fd) {
    const int s = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (s < 0) return errno;
    int error = 0;
    if (::connect(s, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            const int ready = wait_for(s, POLLOUT, deadline);
            // Writable means only that the attempt has ended. SO_ERROR replaces EINPROGRESS in
            // `error` with the outcome, 0 when connected.
            socklen_t length = sizeof error;
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        ::close(s);
        return error;
    }
    set_no_delay(s);
    *fd = s;
    return 0;
}

}  // namespace

UA_StatusCode tcp_connect(const UA_String& host, UA_UInt16 port, std::int64_t deadline, int* fd) {
    *fd = -1;
    // A host name has at most 253 characters; a longer one cannot be reached.
    char name[256];
    if (host.length < 0 || host.length >= static_cast<UA_Int32>(sizeof name))
        return UA_STATUSCODE_BADCONNECTIONREJECTED;
    if (host.length > 0) std::memcpy(name, host.data, static_cast<std::size_t>(host.length));
    name[host.length] = '\0';
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(name, service, &hints, &addresses) != 0) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    // The deadline is shared by the addresses, so a timeout on one ends the loop: no time is left
    // for the next. Another error moves on to the next address, and the last error decides the
    // result.
    int error = ECONNREFUSED;
    for (const addrinfo* a = addresses; a != nullptr && error != ETIMEDOUT; a = a->ai_next) {
        error = try_connect(*a, deadline, fd);
        if (error == 0) break;
    }
    ::freeaddrinfo(addresses);
    if (error == 0) return UA_STATUSCODE_GOOD;
    return error == ETIMEDOUT ? UA_STATUSCODE_BADTIMEOUT : UA_STATUSCODE_BADCONNECTIONREJECTED;
}

UA_StatusCode tcp_send(int fd, const UA_Byte* data, UA_Int32 n, std::int64_t deadline) {
    UA_Int32 sent = 0;
    while (sent < n) {
        UA_Int32 moved = 0;
        const SocketResult r = send_some(fd, data + sent, n - sent, &moved);
        sent += moved;
        // errno is read straight after send_some, with just an addition in between; a library call
        // put before this line could overwrite it.
        if (r == SocketResult::kBroken) return connection_error(errno);
        if (r != SocketResult::kWouldBlock) continue;
        const int ready = wait_for(fd, POLLOUT, deadline);
        if (ready == 0) return UA_STATUSCODE_BADTIMEOUT;
        if (ready < 0) return UA_STATUSCODE_BADCOMMUNICATIONERROR;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode tcp_receive(int fd, UA_Byte* data, UA_Int32 n, std::int64_t deadline, UA_Int32* received) {
    // Reads first and waits afterwards, so bytes that have already arrived are returned even when
    // the deadline has passed. After a wait reports ready the read is tried again, and a socket
    // that still has nothing goes back to waiting with the same deadline.
    for (;;) {
        const SocketResult r = receive_some(fd, data, n, received);
        if (r == SocketResult::kMoved) return UA_STATUSCODE_GOOD;
        if (r == SocketResult::kClosed) return UA_STATUSCODE_BADCONNECTIONCLOSED;
        if (r == SocketResult::kBroken) return connection_error(errno);
        const int ready = wait_for(fd, POLLIN, deadline);
        if (ready == 0) return UA_STATUSCODE_BADTIMEOUT;
        if (ready < 0) return UA_STATUSCODE_BADCOMMUNICATIONERROR;
    }
}

}  // namespace ua
