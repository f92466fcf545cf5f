/* The OPC UA status codes that travel inside messages, as UA_StatusCode
 * constants (UA_STATUSCODE_GOOD, UA_STATUSCODE_BADQUERYTOOCOMPLEX, ...),
 * produced at build time from catalogue/statuscodes.csv. */
#ifndef UA_STATUSCODES_H
#define UA_STATUSCODES_H

#include "ua_basictypes.h"
#include "ua_statuscodes_list.h"

#endif
