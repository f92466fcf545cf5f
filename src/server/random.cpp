// The server's random numbers: session ids, authentication tokens, nonces,
// channel and token ids, from the configured source or the kernel's.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "core/wire.h"
#include "server/server_internal.h"
#include "transport/bytes.h"

namespace ua {
namespace {

// Supplies random bytes to the rest of the server. server_random picks the source: the configured
// callback if there is one, else kernel_random, which asks getrandom and turns to the device for
// what is left. fresh_u32 and random_bytes build ids and byte strings on it and pass its errors
// on.
UA_StatusCode kernel_random(UA_Byte* out, UA_Int32 length) {
    UA_Int32 got = 0;
    while (got < length) {
        // May deliver fewer bytes than asked, so the loop continues behind those it has.
        const ssize_t k = ::getrandom(out + got, static_cast<std::size_t>(length - got), 0);
        if (k > 0) {
            got += static_cast<UA_Int32>(k);
        } else if (k < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == length) return UA_STATUSCODE_GOOD;
    // A kernel without getrandom: its device, never anything weaker.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UA_STATUSCODE_BADINTERNALERROR;
    while (got < length) {
        const ssize_t k = ::read(fd, out + got, static_cast<std::size_t>(length - got));
        if (k > 0) {
            got += static_cast<UA_Int32>(k);
        } else if (k == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return got == length ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

}  // namespace

// An error of the configured source is returned as it is; the kernel does not step in for it.
UA_StatusCode server_random(UA_Server* s, UA_Byte* out, UA_Int32 length) {
    if (s->config.randomBytes != nullptr) return s->config.randomBytes(s->config.randomContext, out, length);
    return kernel_random(out, length);
}

// Draws until the number is neither 0 nor one of the two given; callers with nothing to exclude
// pass 0. *out holds a usable number only on success.
UA_StatusCode fresh_u32(UA_Server* s, UA_UInt32 not_a, UA_UInt32 not_b, UA_UInt32* out) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        UA_Byte b[4];
        const UA_StatusCode status = server_random(s, b, 4);
        if (status != UA_STATUSCODE_GOOD) return status;
        *out = static_cast<UA_UInt32>(get_le<4>(b));
        if (*out != 0 && *out != not_a && *out != not_b) return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADINTERNALERROR;  // a source that repeats itself is no source
}

// On success the caller owns the bytes; on failure they are released here.
UA_StatusCode random_bytes(UA_Server* s, UA_Int32 n, UA_ByteString* out) {
    if (!allocate_bytes(out, n)) return UA_STATUSCODE_BADOUTOFMEMORY;
    const UA_StatusCode status = server_random(s, out->data, n);
    if (status != UA_STATUSCODE_GOOD) release_bytes(out);
    return status;
}

}  // namespace ua
