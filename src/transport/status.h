// Status codes as both sides put them on the wire: the reason an Error
// message gives with a code, the Error message itself, and the status code
// of a return code of the type layer.
#pragma once

#include "ua_transport.h"

namespace ua {

// The reason an Error message gives for a status the transport reported.
const char* reason_of(UA_StatusCode status);
// The Error message of `status` and `reason` (a C string), as one chunk
// allocated here.
UA_StatusCode encode_error(UA_StatusCode status, const char* reason, UA_ByteString* chunk);
// GOOD for UA_RETVAL_OK, BADOUTOFMEMORY for UA_RETVAL_NOMEM, `otherwise`
// for any other return code.
UA_StatusCode status_of(UA_Int32 rc, UA_StatusCode otherwise);

}  // namespace ua
