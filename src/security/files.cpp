// Reading the files of certificates, keys and revocation lists: whole, of
// bounded size, into the library's heap.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>

#include "security/security_internal.h"

namespace ua {
namespace {

// Brings a regular file whole into a newly allocated byte string. read_file opens the path,
// compares the size from fstat with the caller's limit and hands the descriptor to read_all, which
// delivers exactly that many bytes or releases its buffer. release_secret overwrites bytes before
// freeing them, so partial contents are wiped as well.
UA_StatusCode read_all(int fd, std::size_t size, UA_ByteString* out) {
    if (UA_ByteString_newMembers(out, static_cast<UA_Int32>(size)) != UA_RETVAL_OK) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, out->data + done, size - done);
        // A signal can interrupt read before a byte arrives, so the call is repeated. End of file
        // stops the loop, and a file that shrank after fstat fails instead of coming back short.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == size) return UA_STATUSCODE_GOOD;
    release_secret(out);
    return UA_STATUSCODE_BADNOTFOUND;
}

}  // namespace

UA_StatusCode read_file(const char* path, std::size_t max_size, UA_ByteString* out) {
    *out = UA_String_null;
    if (path == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UA_STATUSCODE_BADNOTFOUND;
    struct stat st {};
    UA_StatusCode status = UA_STATUSCODE_BADNOTFOUND;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::size_t>(st.st_size);
        status = size > max_size ? UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED : read_all(fd, size, out);
    }
    close(fd);
    return status;
}

void release_secret(UA_ByteString* bytes) {
    // The wipe must come before the free; OPENSSL_cleanse is not optimised away as a plain memset
    // could be.
    if (bytes->data != nullptr && bytes->length > 0)
        OPENSSL_cleanse(bytes->data, static_cast<std::size_t>(bytes->length));
    UA_ByteString_deleteMembers(bytes);
}

}  // namespace ua
