/* The generated namespace-zero types: records, enumerations and aliases with
 * their eight operations, produced from the catalogue at build time. */
#ifndef UA_OPCUA_H
#define UA_OPCUA_H

#include "ua_basictypes.h"
#include "ua_text.h"
#include "ua_types_generated.h"

#endif
