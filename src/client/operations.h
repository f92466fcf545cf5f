// Whether a response answers its request: the services that take a list of
// operations answer with one result for each, in the same order.
#pragma once

#include "ua_basictypes.h"

namespace ua {

// GOOD, or BADUNKNOWNRESPONSE when `response` (of type index response_type)
// holds a list of results whose count differs from the operations of
// `request` (of type index request_type), or diagnostic infos that are
// neither empty nor one per operation. Pairs of types that the table of
// services does not know are not checked.
UA_StatusCode check_results(UA_Int32 request_type, const void* request, UA_Int32 response_type, const void* response);

}  // namespace ua
