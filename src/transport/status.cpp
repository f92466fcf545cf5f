/*
 * Supplies the text and the bytes of Error messages and translates return codes into status codes.
 * The texts sit in a constant table searched from the top, with a general text for a status not
 * listed, so a reason is never null. That text can go straight into encode_error, which leaves
 * layout and allocation to UA_TcpErrorMessage_encodeChunk.
 */
#include "transport/status.h"

#include <cstring>

namespace ua {
namespace {

struct Reason {
    UA_StatusCode status;
    const char* text;
};

constexpr Reason kReasons[] = {
    {UA_STATUSCODE_BADTCPMESSAGETOOLARGE, "chunk or message beyond the negotiated limits"},
    {UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "unexpected message or chunk type"},
    {UA_STATUSCODE_BADSECURECHANNELIDINVALID, "unknown secure channel id"},
    {UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "unknown security token"},
    {UA_STATUSCODE_BADSEQUENCENUMBERINVALID, "sequence number out of order"},
    {UA_STATUSCODE_BADSECURITYPOLICYREJECTED, "only the security policy None is supported"},
    {UA_STATUSCODE_BADCONNECTIONREJECTED, "buffers below 8192 bytes"},
    {UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "malformed endpoint URL"},
    {UA_STATUSCODE_BADOUTOFMEMORY, "out of memory"},
};

}  // namespace

const char* reason_of(UA_StatusCode status) {
    for (const Reason& r : kReasons)
        if (r.status == status) return r.text;
    return "malformed chunk";
}

// The reason must not be null, as strlen reads it. It is wrapped, not copied; the const_cast only
// satisfies the type of UA_String, and the encoder just reads the bytes.
UA_StatusCode encode_error(UA_StatusCode status, const char* reason, UA_ByteString* chunk) {
    const UA_TcpErrorMessage error{status, UA_String{static_cast<UA_Int32>(std::strlen(reason)),
                                                     reinterpret_cast<UA_Byte*>(const_cast<char*>(reason))}};
    return UA_TcpErrorMessage_encodeChunk(&error, chunk);
}

UA_StatusCode status_of(UA_Int32 rc, UA_StatusCode otherwise) {
    if (rc == UA_RETVAL_OK) return UA_STATUSCODE_GOOD;
    return rc == UA_RETVAL_NOMEM ? UA_STATUSCODE_BADOUTOFMEMORY : otherwise;
}

}  // namespace ua
