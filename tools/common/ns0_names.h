// Names of namespace zero's nodes and of the values of its enumerations, as
// the compiled namespace zero has them (its BrowseNames, EnumStrings and
// EnumValues): reference types by browse name both ways ("Organizes" is
// i=35), an enumeration's value by name both ways (ServerState 0 is
// "Running"), status codes by name.
#pragma once

#include <string>
#include <string_view>

#include "ua_namespace_0.h"

namespace uatools {

// The browse name of the reference type i=id of namespace zero, or "" for
// any other node.
std::string reference_type_name(UA_UInt32 id);
// The id of the reference type of namespace zero named `name`; false when
// there is none.
bool reference_type_by_name(std::string_view name, UA_UInt32* id);

// The name of `value` of the enumeration of namespace zero whose data type
// is i=dataType, or "" when it has none.
std::string enum_value_name(UA_UInt32 dataType, UA_Int64 value);
// The value named `name` (case ignored) of that enumeration; false when
// there is none.
bool enum_value_by_name(UA_UInt32 dataType, std::string_view name, UA_Int64* value);

// Whether i=dataType of namespace zero has names for its values.
bool is_enumeration(UA_UInt32 dataType);

// The status code named `name` ("BadNodeIdUnknown"); false when no code
// has that name.
bool status_code_by_name(std::string_view name, UA_StatusCode* code);

// The name of a node class (1 "Object", ... 128 "View"), "" for a value
// that is none; and the value of one by name.
std::string node_class_name(UA_UInt32 nodeClass);
bool node_class_by_name(std::string_view name, UA_UInt32* nodeClass);

}  // namespace uatools
