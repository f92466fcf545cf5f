// The names of the status codes, by value, from the status-code table.
#pragma once

#include "ua_basictypes.h"

namespace ua {

struct StatusCodeName {
    UA_StatusCode value;
    const char* name;
};
extern const StatusCodeName statuscode_names[];
extern const int statuscode_name_count;

// The name of a status code ("BADQUERYTOOCOMPLEX"), or null when the table has none.
const char* statuscode_name(UA_StatusCode code);

}  // namespace ua
