/*
 * Turns the byte count and errno of one send or recv into a SocketResult through result_of, which
 * both directions share. A count of 0 is settled before that, because it means something different
 * to each of them. *moved is 0 unless bytes went through.
 */
#include "transport/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ua {
namespace {

// Must run right after the socket call, while errno is still that call's, and not with a count of
// 0, which sets no errno.
SocketResult result_of(ssize_t k, UA_Int32* moved) {
    if (k > 0) {
        *moved = static_cast<UA_Int32>(k);
        return SocketResult::kMoved;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? SocketResult::kWouldBlock : SocketResult::kBroken;
}

}  // namespace

SocketResult send_some(int fd, const UA_Byte* data, UA_Int32 n, UA_Int32* moved) {
    *moved = 0;
    ssize_t k;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which would end the process by default.
        k = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    if (k == 0) return SocketResult::kBroken;  // took nothing of a non-empty block
    return result_of(k, moved);
}

SocketResult receive_some(int fd, UA_Byte* data, UA_Int32 n, UA_Int32* moved) {
    *moved = 0;
    ssize_t k;
    do {
        k = ::recv(fd, data, static_cast<std::size_t>(n), 0);
    } while (k < 0 && errno == EINTR);
    // The peer's orderly end of stream. n must be above 0, as a recv of zero bytes can return 0 as
    // well.
    if (k == 0) return SocketResult::kClosed;
    return result_of(k, moved);
}

void set_no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace ua
