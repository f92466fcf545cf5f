// The standard names of the status codes ("BadQueryTooComplex"), by value,
// from the status-code table; UA_StatusCode_name looks them up.
#pragma once

#include "ua_basictypes.h"

namespace ua {

struct StatusCodeName {
    UA_StatusCode value;
    const char* name;
};
extern const StatusCodeName statuscode_names[];
extern const int statuscode_name_count;

}  // namespace ua
