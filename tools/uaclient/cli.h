// ua-client: talks to an OPC UA server over the binary transport and prints
// what it answers with the printer of ua-dump.
//
//   ua-client [--timeout MS] [--buffer BYTES] URL endpoints
//   ua-client [options] URL browse NODEID [--direction D] [--reference-type NODEID]
//   ua-client [options] URL read NODEID [ATTRIBUTE]
//   ua-client [options] URL write NODEID VALUE [--type TYPE]
//   ua-client [options] URL call OBJECTID METHODID ARG...
//   ua-client [options] URL tree NODEID [--depth N] [--max-nodes M]
//   ua-client [options] URL translate NODEID PATH...
//   ua-client [options] URL monitor NODEID... [--interval MS] [--count N]
//   ua-client [options] URL events NODEID [--count N]
//
// The parsers are apart from the tool so that the tests can reach them; the
// commands are in commands.cpp and tree.cpp, the values' text forms in
// values.cpp, what the tool writes besides the printer's
// trees in output.cpp.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "node_text.h"
#include "ua_client.h"

namespace uaclient {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kConnectionFailed = 1;  // refused, timed out, closed, Error message, broken protocol
constexpr int kUsage = 2;
constexpr int kBadStatus = 3;  // the server answered with a bad service or operation result

// A node id in the text form the dump tool prints: "i=85", "ns=2;s=Tag",
// "g=09087e75-8e5e-499b-954f-f2a9603db28a", "b=AQID" (base64); a string
// identifier takes the printer's escapes (\\, \n, \r, \t, \xNN). The node id
// must be fresh; on failure it owns nothing and *error says why. The text
// forms of node ids are ua-dump's as well: tools/common/node_text.h.
using uatools::parse_node_id;

// A relative path in the library's text form (ua_text.h): elements "/Name" (hierarchical
// references), ".Name" (aggregates) and "<RefType>Name" with the flags '#'
// (no subtypes) and '!' (inverse) before the reference type's browse name;
// names may carry a namespace index ("2:Tag") and escape the reserved
// characters / . < > : # ! & with '&'. The last target name may be empty.
bool parse_relative_path(std::string_view text, UA_RelativePath* path, std::string* error);

// An attribute by name (Value, BrowseName, ..., case ignored) or number; -1
// when unknown.
int parse_attribute(std::string_view text);

// The built-in scalar types: the type index of one by its name ("Double"),
// or of the data type a node names (namespace 0's built-in types and their
// simple subtypes such as Duration); -1 for any other.
UA_Int32 scalar_type_by_name(std::string_view name);
UA_Int32 scalar_type_of(const UA_NodeId& dataType);
const char* scalar_type_name(UA_Int32 type);

// A value of the scalar type of index `type` from its text into the fresh
// variant *v: Boolean true|false, integers in their range, Float and Double
// as strtod reads them, String and XmlElement with the printer's escapes,
// ByteString in base64, DateTime in ISO 8601 (YYYY-MM-DDTHH:MM:SS[.fffffff]Z or
// an offset such as +01:00 for Z), Guid,
// NodeId as parse_node_id reads it, QualifiedName as [NS:]NAME,
// LocalizedText as its text. On failure *v owns nothing and *error says why.
bool parse_value(const std::string& text, UA_Int32 type, UA_Variant* v, std::string* error);

// The whole tool: args without the program name; output to out, messages to err.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace uaclient
