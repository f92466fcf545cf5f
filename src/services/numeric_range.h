// Index ranges ("2", "1:3", "0:1,2:4"): parsed, then applied to a value
// when it is read (the part it selects) or written (the part replaced).
#pragma once

#include "ua_basictypes.h"
#include "ua_statuscodes.h"

namespace ua {

constexpr int kMaxRangeDimensions = 32;

struct NumericRange {
    struct Bounds {
        UA_UInt32 min, max;
    };
    int count = 0;
    Bounds dims[kMaxRangeDimensions];
};

// GOOD, or BadIndexRangeInvalid for text that is no index range (a bound
// below its start, a number too large, anything but digits, ':' and ',').
UA_StatusCode parse_range(const UA_String& text, NumericRange* out);

// The part of `src` in the range, into *dst (an owned variant): the
// elements of an array with as many dimensions as the range, or one
// dimension fewer for strings and byte strings, whose last range then
// selects their bytes; the bytes of a scalar string. Upper bounds beyond the
// value are cut; BadIndexRangeNoData when a lower bound is beyond it or the
// dimensions do not match.
UA_StatusCode range_read(const UA_Variant& src, const NumericRange& range, UA_Variant* dst);

// Replaces the elements of the array `target` (owned) in the range with
// those of `src`, an array of the same type with as many elements as the
// range selects (BadIndexRangeDataMismatch otherwise). The range lies within
// the array (BadIndexRangeNoData otherwise). On failure `target` may have
// been changed in part: the caller works on a copy.
UA_StatusCode range_write(UA_Variant* target, const NumericRange& range, const UA_Variant& src);

}  // namespace ua
