// The state behind the decoders' limits: one per thread, like the decoding
// that uses it.
#include "core/limits.h"

namespace ua {

NormalisedHook normalised_input_hook = nullptr;

constinit thread_local int NestingGuard::depth_ = 0;
constinit thread_local std::int64_t InputReservation::reserved_ = 0;

}  // namespace ua
