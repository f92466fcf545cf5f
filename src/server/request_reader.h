// The decodes of one request under the server's budget; what they read and
// allocate is counted in the server's statistics.
#pragma once

#include "transport/decode_budget.h"
#include "ua_server.h"

namespace ua {

class RequestReader {
  public:
    RequestReader(UA_Server* s, const UA_ByteString& body) : s_(s), body_(body), budget_(s->config.maxDecodeBytes) {}
    ~RequestReader() { s_->statistics.decodeAllocatedBytes += budget_.used(); }
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    UA_Int32 length() const { return body_.length; }

    // The type index of the encoding id at *pos: BadDecodingError when
    // there is none the server knows.
    UA_StatusCode type(UA_Int32* pos, UA_Int32* out) {
        const UA_Int32 before = *pos;
        const UA_StatusCode status = UA_ServiceMessage_decodeType(&body_, pos, out);
        count(before, *pos);
        if (status == UA_STATUSCODE_GOOD) return status;
        return budget_.exceeded() ? UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED : UA_STATUSCODE_BADDECODINGERROR;
    }
    // Decodes a value of `type` at *pos into `out` (which it initialises):
    // BadDecodingError, BadOutOfMemory, or BadEncodingLimitsExceeded past
    // the budget; a failed decode leaves nothing allocated.
    UA_StatusCode read(UA_Int32 type, UA_Int32* pos, void* out) {
        const UA_Int32 before = *pos;
        const UA_Int32 rc = UA_decodeBinary(&body_, pos, type, out);
        count(before, *pos);
        return budget_.decode_status(rc);
    }

  private:
    void count(UA_Int32 before, UA_Int32 after) {
        if (after > before) s_->statistics.decodedBytes += static_cast<UA_UInt64>(after - before);
    }
    UA_Server* s_;
    const UA_ByteString& body_;
    DecodeBudget budget_;
};

}  // namespace ua
