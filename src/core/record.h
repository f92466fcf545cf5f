// The member tables of the generated records, which the generator produces
// from the catalogue: what the tools and the tests read to reach any record's
// members by name. The records' named operations are produced per record by
// the same generator from the same catalogue, out of the building blocks of
// core/members.h, and follow these tables member for member.
#pragma once

#include <cstdint>

#include "core/internal.h"

namespace ua {

enum class MemberKind : std::uint8_t {
    Boolean,  // one byte, written as 0 or 1
    Fixed,    // a number of `width` bytes
    Enum,     // an enumeration: a UInt32 (typeIndex is its index, or -1)
    Builtin,  // any other built-in, of type index typeIndex
    Record,   // a nested record, embedded by value
    Array,    // a count at countOffset and a block of element pointers at offset
};

struct RecordLayout;

struct Member {
    const char* name;
    MemberKind kind;
    std::uint8_t width;          // Fixed: encoded width in bytes
    std::int16_t typeIndex;      // Builtin: its index; Array: the element type's index
    std::uint32_t offset;        // the value (Array: the pointer block)
    std::uint32_t countOffset;   // Array: the Int32 count
    const RecordLayout* record;  // Record: the nested record's layout
};

struct RecordLayout {
    const char* name;
    std::uint32_t memSize;
    std::int32_t fixedSize;  // the encoded bytes of all fixed-width members, folded
    std::uint32_t memberCount;
    const Member* members;
};

// The layout of each entry of the descriptor table that is a record, else null.
extern const RecordLayout* const record_layouts[UA_INVALIDTYPE + 1];

// The deleteMembers of each entry of the descriptor table, which has no slot
// for it.
extern UA_Int32 (*const member_releases[UA_INVALIDTYPE + 1])(void* p);

// The array operations behind UA_Array_calcSize, _encodeBinary,
// _decodeBinary, _new, _delete and _copy, for a valid element type index and
// non-null pointers to the block.
UA_Int32 array_calcSize(UA_Int32 n, UA_Int32 type, const void* const* data);
UA_Int32 array_encode(const void* const* src, UA_Int32 n, UA_Int32 type, UA_Int32* pos, UA_ByteString* dst);
UA_Int32 array_decode(const UA_ByteString* src, UA_Int32 n, UA_Int32 type, UA_Int32* pos, void*** dst);
UA_Int32 array_new(void*** p, UA_Int32 n, UA_Int32 type);
UA_Int32 array_delete(void*** p, UA_Int32 n, UA_Int32 type);
UA_Int32 array_copy(const void* const* src, UA_Int32 n, UA_Int32 type, void*** dst);

}  // namespace ua
