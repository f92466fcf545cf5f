// The monotonic clock that both sides' deadlines are counted on.
#pragma once

#include <cstdint>

namespace ua {

// Milliseconds of the monotonic clock.
std::int64_t monotonic_ms();
// The deadline `ms` milliseconds from now, never early: the clock's reading
// is rounded down, so one millisecond more.
inline std::int64_t deadline_after(std::int64_t ms) {
    return monotonic_ms() + ms + 1;
}

}  // namespace ua
