// The standard names of the status codes ("BadQueryTooComplex"), by value:
// the seed's table, and the codes of the current standard that it lacks.
// UA_StatusCode_name looks them up in both.
#pragma once

#include "ua_basictypes.h"

namespace ua {

struct StatusCodeName {
    UA_StatusCode value;
    const char* name;
};
extern const StatusCodeName statuscode_names[];
extern const int statuscode_name_count;
extern const StatusCodeName current_statuscode_names[];
extern const int current_statuscode_name_count;

}  // namespace ua
