// ua-client's commands, one service call each (browse with the BrowseNext
// rounds that finish it): each prints the response, reports a failed call
// or bad results through the run, and returns the exit status.
#pragma once

#include "run.h"

namespace uaclient {

int endpoints(Run& r);
int browse(Run& r, const UA_NodeId& node);
int read(Run& r, const UA_NodeId& node, UA_UInt32 attribute);
int translate(Run& r, UA_TranslateBrowsePathsToNodeIdsRequest* request);

}  // namespace uaclient
