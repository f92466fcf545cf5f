// Builds values of any descriptor-table type with every member set to a
// non-default value, for round-trip tests over the whole catalogue.
#pragma once

#include "ua_namespace_0.h"

namespace test {

// Fills the freshly initialised value *p of type index `type`. Arrays get
// two elements, nested records are filled in turn; `seed` varies the
// choices (node id forms, numbers) between calls.
void fill(UA_Int32 type, void* p, int seed = 0);

}  // namespace test
