// ua-client's commands, one service call each (browse with the BrowseNext
// rounds that finish it): each prints the response, reports a failed call
// or bad results through the run, and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace uaclient {

// How far tree goes by default: --depth and --max-nodes.
constexpr UA_UInt32 kTreeDepth = 3;
constexpr UA_UInt32 kTreeNodes = 10000;
// monitor's publishing and sampling interval (--interval), and the nodes it takes at most.
constexpr UA_UInt32 kMonitorInterval = 1000;
constexpr std::size_t kMonitorNodes = 1000;

// A value's text as parse_value reads it, and a StatusCode by name as well
// ("BadNodeIdUnknown").
bool parse_named_value(const std::string& text, UA_Int32 type, UA_Variant* v, std::string* error);

int endpoints(Run& r);
// The node id in `description` is the node browsed; its result mask is set.
int browse(Run& r, UA_BrowseDescription description);
int read(Run& r, const UA_NodeId& node, UA_UInt32 attribute);
int translate(Run& r, UA_TranslateBrowsePathsToNodeIdsRequest* request);
// The value's text in the scalar type of index `type`, or, with type -1,
// in the type that the node's DataType names.
int write(Run& r, const UA_NodeId& node, const std::string& value, UA_Int32 type);
// The arguments' texts in the types of the method's InputArguments.
int call(Run& r, const UA_NodeId& object, const UA_NodeId& method, const std::vector<std::string>& args);
// The subtree under the node over hierarchical references, `depth` levels
// deep, of at most max_nodes nodes (tree.cpp).
int tree(Run& r, const UA_NodeId& node, UA_UInt32 depth, UA_UInt32 max_nodes);
// A subscription publishing every `interval` ms with an item on the Value
// of each node, sampled as often: a line for each change, until `count`
// changes (0: no bound) or SIGINT (monitor.cpp).
int monitor(Run& r, const std::vector<UA_NodeId>& nodes, double interval, UA_UInt32 count);
// The events of the notifier node, a line each (time, severity, source
// name, message, event type), until `count` events or SIGINT.
int events(Run& r, const UA_NodeId& node, UA_UInt32 count);

}  // namespace uaclient
