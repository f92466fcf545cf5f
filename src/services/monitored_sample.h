// What a monitored item reads of the address space: one attribute sampled
// as Read gives it, and the EURange property that a percent deadband is
// measured against.
#pragma once

#include "ua_services_addressspace.h"

namespace ua {

// The attribute as Read returns it to the context's user, with both
// timestamps: *out (fresh) holds the value or the bad code of the read.
void sample_attribute(const UA_AddressSpace* as, const UA_ServiceContext* context, const UA_ReadValueId& id,
                      UA_DataValue* out);

// The low and high of the node's EURange property; false when it has
// none, or none that holds a Range.
bool eu_range(const UA_AddressSpace* as, const UA_NodeId& node, UA_Double* low, UA_Double* high);

// Whether the node's Value is of a numeric type (or array of one), as its
// value now shows: the deadbands apply to those alone.
bool numeric_value(const UA_Variant& v);

// The value's element k as a Double; false for a non-numeric one.
bool number_at(const UA_Variant& v, UA_Int32 k, UA_Double* out);

}  // namespace ua
