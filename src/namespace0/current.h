// The rows of both descriptor tables by one type index, for the tools and
// tests that walk the types of either.
#pragma once

#include "namespace0/record.h"

namespace ua {

// The row of a type index of UA_ or UA_current_, or null for any other.
const TypeRow* any_type_row(UA_Int32 type);

}  // namespace ua
