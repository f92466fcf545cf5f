// The event filter of event monitored items: an EventFilter checked once
// and compiled into a program, which then decides for each event whether
// it passes the where clause and picks the fields the select clauses name.
// A pure module: it knows events only through UA_Event and the type
// hierarchy only through the caller's IsSubtypeFn.
#pragma once

#include "ua_events.h"
#include "ua_namespace_0.h"

namespace ua {

struct EventFilterProgram;  // compiled filter, owned by the caller

// Whether `type` is `supertype` or one of its subtypes.
using IsSubtypeFn = bool (*)(void* context, const UA_NodeId& type, const UA_NodeId& supertype);

// Checks and compiles a filter. GOOD and *out set, or a bad code with *out
// null: BadEventFilterInvalid when a where element is invalid or no select
// clause is valid, BadMonitoredItemFilterInvalid for a filter beyond the
// bounds of ua_events.h (result then stays empty), BadOutOfMemory. Either
// way `result`, fresh on entry, gets a code per select clause, and per
// where element its code and a code per operand; the caller releases it.
UA_StatusCode event_filter_compile(const UA_EventFilter& filter, UA_EventFilterResult* result,
                                   EventFilterProgram** out);

// The same for a filter as a monitored item's parameters carry it: an
// extension object with the binary encoding of an EventFilter. Any other
// type (or an XML body) is BadMonitoredItemFilterUnsupported, a body that
// does not decode as one BadMonitoredItemFilterInvalid.
UA_StatusCode event_filter_compile_extension(const UA_ExtensionObject& filter, UA_EventFilterResult* result,
                                             EventFilterProgram** out);

// Whether the event passes the where clause (an empty one passes every
// event). is_subtype may be null: OfType then takes the named type alone.
bool event_filter_matches(const EventFilterProgram* p, const UA_Event& e, IsSubtypeFn is_subtype, void* context);

// The event's fields, one variant per select clause (an empty variant for a
// clause that was refused or a field the event lacks), into out->eventFields
// of a fresh out. GOOD, or BadOutOfMemory and nothing allocated in out.
UA_StatusCode event_filter_select(const EventFilterProgram* p, const UA_Event& e, UA_EventFieldList* out);

// Releases a program; null is allowed.
void event_filter_free(EventFilterProgram* p);

}  // namespace ua
