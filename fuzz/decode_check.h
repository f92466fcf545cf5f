// The invariants that every decoder keeps for hostile input, checked on one
// input. Shared by the fuzzer, the replay driver and the hostile-input test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ua_basictypes.h"

namespace fuzz {

// Heap a decode may request for each byte of its input.
constexpr std::size_t kHeapBytesPerInputByte = 128;

struct Outcome {
    UA_Int32 code = 0;      // the decoder's return code
    UA_Int32 consumed = 0;  // the position it stopped at
    std::string fault;      // the first invariant broken, empty when all held
};

// Decodes size bytes as a value of type index `type` (0 to UA_INVALIDTYPE-1)
// and checks:
//  - the position stays inside the input and the heap requested stays
//    within kHeapBytesPerInputByte per input byte;
//  - a failed decode leaves no block allocated (for the types above: none
//    after the type's deleteMembers);
//  - a successful one encodes to exactly calcSize bytes, which are the
//    bytes it read except those a decoder reported as normalised (through
//    the hook of the decode's context); that encoding decodes and re-encodes to the
//    same bytes, a copy encodes to them too, and releasing every value
//    leaves no block allocated.
Outcome check_decode(UA_Int32 type, const UA_Byte* data, std::size_t size);

// An input of the fuzzer and of the committed cases: two bytes that select
// the type (little-endian, modulo the number of real entries), then the
// bytes to decode. Returns the broken invariant, or an empty string.
std::string check_input(const std::uint8_t* data, std::size_t size);

// The selector bytes that check_input maps to type.
void type_selector(UA_Int32 type, std::uint8_t out[2]);

// The type index check_input picks for an input (0 for one shorter than the
// selector).
UA_Int32 selected_type(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
