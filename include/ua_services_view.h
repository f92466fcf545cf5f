/* The handlers of the View service set: Browse and TranslateBrowsePathsToNodeIds. */
#ifndef UA_SERVICES_VIEW_H
#define UA_SERVICES_VIEW_H

#include "ua_services.h"

#endif
