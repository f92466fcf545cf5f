// The member tables of the generated records: one constexpr table per
// record, written by the generator from the catalogue. They are the only
// description of a record: the record operations (namespace0/record_ops.h)
// walk them at compile time, and the tools and tests walk them at run time
// to reach any record's members by name.
#pragma once

#include <cstdint>

#include "ua_basictypes.h"

namespace ua {

enum class MemberKind : std::uint8_t {
    Boolean,  // one byte, written as 0 or 1
    Fixed,    // a number of `width` bytes (typeIndex is its built-in)
    Enum,     // an enumeration: a UInt32 (typeIndex is its index, or -1)
    Builtin,  // any other built-in, of type index typeIndex
    Record,   // a nested record, embedded by value
    Array,    // a count at countOffset and a block of element pointers at offset
};

struct RecordLayout;

struct Member {
    const char* name;
    MemberKind kind;
    std::uint8_t width;          // Boolean, Fixed, Enum: encoded width in bytes
    std::int16_t typeIndex;      // Boolean, Fixed, Builtin: its index; Array: the element type's index
    std::uint32_t offset;        // the value (Array: the pointer block)
    std::uint32_t countOffset;   // Array: the Int32 count
    const RecordLayout* record;  // Record: the nested record's layout; Array: the element's, if a record
};

struct RecordLayout {
    const char* name;
    std::uint32_t memSize;
    std::int32_t fixedSize;  // the encoded bytes of all fixed-size members, folded
    std::int32_t minSize;    // the fewest bytes an encoding of the record takes (at least 1)
    std::uint32_t memberCount;
    const Member* members;
};

// The layout of each entry of the descriptor table that is a record, else null.
extern const RecordLayout* const record_layouts[UA_INVALIDTYPE + 1];

// The deleteMembers of each entry of the descriptor table, which has no slot
// for it.
extern UA_Int32 (*const member_releases[UA_INVALIDTYPE + 1])(void* p);

}  // namespace ua
