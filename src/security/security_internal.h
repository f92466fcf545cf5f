// What the parts of the security library share: whether OpenSSL is built
// in, and the reading of files of bounded size.
#pragma once

#include <cstddef>

#include "ua_security.h"

#ifndef UA_SECURITY_OPENSSL
#define UA_SECURITY_OPENSSL 0
#endif
#ifndef UA_SECURITY_WITH_DEPRECATED
#define UA_SECURITY_WITH_DEPRECATED 0
#endif

namespace ua {

// A policy other than None (and not null).
bool secured(const UA_SecurityPolicy* policy);

// The whole file at path, of at most max_size bytes, into *out (the
// library's heap): BadNotFound when it cannot be read, BadEncodingLimitsExceeded
// when it is longer, BadOutOfMemory.
UA_StatusCode read_file(const char* path, std::size_t max_size, UA_ByteString* out);

// Overwrites and releases the bytes (a file that held a key).
void release_secret(UA_ByteString* bytes);

}  // namespace ua
