// The few status codes of the current standard that the services answer
// with and the seed's table lacks (catalogue/statuscodes_current.csv).
#pragma once

#include "ua_statuscodes.h"

#ifndef UA_STATUSCODE_BADTOOMANYARGUMENTS
#define UA_STATUSCODE_BADTOOMANYARGUMENTS ((UA_StatusCode)0x80E50000u)
#endif
#ifndef UA_STATUSCODE_BADINDEXRANGEDATAMISMATCH
#define UA_STATUSCODE_BADINDEXRANGEDATAMISMATCH ((UA_StatusCode)0x80EA0000u)
#endif
#ifndef UA_STATUSCODE_BADNOTEXECUTABLE
#define UA_STATUSCODE_BADNOTEXECUTABLE ((UA_StatusCode)0x81110000u)
#endif
