// What the decoders keep to on untrusted input besides the bounds of the
// buffer: no array allocated for more elements than the input can fill, a
// bounded nesting depth, and a report of the bytes they normalise.
#pragma once

#include <cstdint>

#include "core/wire.h"

namespace ua {

// ---- Input promised to elements not yet decoded --------------------------
// While an array's element is decoded, the elements after it still need at
// least their smallest encoding each; those bytes are reserved, so that a
// count read inside the element cannot claim them again. Without this every
// level of nested arrays could allocate elements for the whole input.
class InputReservation {
  public:
    explicit InputReservation(std::int64_t bytes) : bytes_(bytes) { reserved_ += bytes; }
    ~InputReservation() { reserved_ -= bytes_; }
    InputReservation(const InputReservation&) = delete;
    InputReservation& operator=(const InputReservation&) = delete;
    static std::int64_t reserved() { return reserved_; }

  private:
    static constinit thread_local std::int64_t reserved_;
    std::int64_t bytes_;
};

// Bytes left after pos that no pending element has reserved.
inline std::int64_t bytes_unreserved(const UA_ByteString* src, UA_Int32 pos) {
    const std::int64_t left = bytes_left(src, pos) - InputReservation::reserved();
    return left > 0 ? left : 0;
}

// Whether `count` elements whose smallest encoding is min_size bytes each can
// be filled by the unreserved input: checked before an array is allocated,
// so that no input makes the library allocate more than its bytes can fill.
inline bool count_fits_input(const UA_ByteString* src, UA_Int32 pos, UA_Int32 count, UA_Int32 min_size) {
    return static_cast<std::int64_t>(count) * min_size <= bytes_unreserved(src, pos);
}

// ---- Nesting depth -----------------------------------------------------
// Decoders of recursive values (inner diagnostic infos, variants inside
// variants and data values) enter a level while they decode; entering more
// than UA_MAX_NESTING_DEPTH levels fails.
class NestingGuard {
  public:
    NestingGuard() : ok_(++depth_ <= UA_MAX_NESTING_DEPTH) {}
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const { return ok_; }
    // The levels entered now.
    static int depth() { return depth_; }

  private:
    static constinit thread_local int depth_;
    bool ok_;
};

// ---- Input that does not come back ---------------------------------------
// The few decoders that keep a value whose encoding differs from the bytes
// they read (a Boolean byte above 1, a string length below -1, a namespace
// index sent beside a URI, the count of a variant without a type; the README
// lists them) report those bytes here. Null unless a test installs a hook to
// tell normalised bytes from lost ones.
using NormalisedHook = void (*)(const UA_Byte* at, int width);
extern NormalisedHook normalised_input_hook;
inline void note_normalised(const UA_Byte* at, int width) {
    if (normalised_input_hook != nullptr) normalised_input_hook(at, width);
}

}  // namespace ua
