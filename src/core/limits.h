// What the decoders keep to on untrusted input besides the bounds of the
// buffer: no array allocated for more elements than the input can fill, a
// bounded nesting depth, and a report of the bytes they normalise. All of it
// lives in one explicit record per decode (DecodeContext), which each public
// decode entry makes and its decoders pass down; sizing, encoding and
// copying keep the nesting depth alone (Nesting). No state outlives a call.
#pragma once

#include <cstdint>

#include "core/wire.h"

namespace ua {

// ---- Nesting depth -----------------------------------------------------
// The levels of recursive values (inner diagnostic infos, variants inside
// variants and data values) that one decode, size, encoding or copy has
// entered; entering more than UA_MAX_NESTING_DEPTH levels fails.
struct Nesting {
    int depth = 0;
};

class NestingLevel {
  public:
    explicit NestingLevel(Nesting& nesting) : nesting_(nesting), ok_(++nesting.depth <= UA_MAX_NESTING_DEPTH) {}
    ~NestingLevel() { --nesting_.depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    bool ok() const { return ok_; }

  private:
    Nesting& nesting_;
    bool ok_;
};

// ---- Input that does not come back ---------------------------------------
// The few decoders that keep a value whose encoding differs from the bytes
// they read (a Boolean byte above 1, a string length below -1, a namespace
// index sent beside a URI, the count of a variant without a type; docs/types.md
// lists them) report those bytes to the decode's hook, if it has one: a
// test's way to tell normalised bytes from lost ones.
using NormalisedHook = void (*)(void* observer, const UA_Byte* at, int width);

// ---- One decode ----------------------------------------------------------
// Made in its initial state by each public decode entry and passed by
// reference to every decoder below it; a decode that another one starts
// (through a caller's allocator, say) makes its own.
struct DecodeContext {
    Nesting nesting;
    // Bytes after the position that elements not yet decoded need at least.
    std::int64_t reserved = 0;
    NormalisedHook normalised = nullptr;
    void* observer = nullptr;  // the hook's first argument
};

// While an array's element is decoded, the elements after it still need at
// least their smallest encoding each; those bytes are reserved, so that a
// count read inside the element cannot claim them again. Without this every
// level of nested arrays could allocate elements for the whole input.
class InputReservation {
  public:
    InputReservation(DecodeContext& ctx, std::int64_t bytes) : ctx_(ctx), bytes_(bytes) { ctx.reserved += bytes; }
    ~InputReservation() { ctx_.reserved -= bytes_; }
    InputReservation(const InputReservation&) = delete;
    InputReservation& operator=(const InputReservation&) = delete;

  private:
    DecodeContext& ctx_;
    std::int64_t bytes_;
};

// Bytes left after pos that no pending element has reserved.
inline std::int64_t bytes_unreserved(const DecodeContext& ctx, const UA_ByteString* src, UA_Int32 pos) {
    const std::int64_t left = bytes_left(src, pos) - ctx.reserved;
    return left > 0 ? left : 0;
}

// Whether `count` elements whose smallest encoding is min_size bytes each can
// be filled by the unreserved input: checked before an array is allocated,
// so that no input makes the library allocate more than its bytes can fill.
inline bool count_fits_input(const DecodeContext& ctx, const UA_ByteString* src, UA_Int32 pos, UA_Int32 count,
                             UA_Int32 min_size) {
    return static_cast<std::int64_t>(count) * min_size <= bytes_unreserved(ctx, src, pos);
}

inline void note_normalised(const DecodeContext& ctx, const UA_Byte* at, int width) {
    if (ctx.normalised != nullptr) ctx.normalised(ctx.observer, at, width);
}

}  // namespace ua
