/* The OPC UA status codes that travel inside messages, as UA_StatusCode
 * constants (UA_STATUSCODE_GOOD, UA_STATUSCODE_BADQUERYTOOCOMPLEX, ...),
 * produced at build time from catalogue/statuscodes.csv, and those of the
 * current standard that it lacks (UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT),
 * from catalogue/statuscodes_current.csv. */
#ifndef UA_STATUSCODES_H
#define UA_STATUSCODES_H

#include "ua_basictypes.h"
#include "ua_statuscodes_current.h"
#include "ua_statuscodes_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The standard name of a status code ("BadNodeIdUnknown" for 0x80340000),
 * or null for a code the table does not know. */
UA_EXPORT const char* UA_StatusCode_name(UA_StatusCode code);

#ifdef __cplusplus
}
#endif

#endif
