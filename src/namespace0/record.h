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
    Mask,     // the UInt32 whose bits say which optional members travel (first member)
    Switch,   // the UInt32 that says which arm of a union travels, 0 for none (first member)
};

struct RecordLayout;

// A member names the fields its kind uses; the others keep these defaults.
struct Member {
    const char* name = nullptr;
    MemberKind kind = MemberKind::Builtin;
    std::uint8_t width = 0;         // Boolean, Fixed, Enum: encoded width in bytes
    std::int16_t typeIndex = 0;     // Boolean, Fixed, Builtin: its index; Array: the element type's index
    std::uint32_t offset = 0;       // the value (Array: the pointer block)
    std::uint32_t countOffset = 0;  // Array: the Int32 count
    // -1: the member always travels. Otherwise the record's first member is
    // a Mask, and the member travels when bit `selector` of it is set, or a
    // Switch, and the member is the arm that travels when it equals
    // `selector`. In memory every member is always there, in its initial
    // state when it does not travel.
    std::int16_t selector = -1;
    const RecordLayout* record = nullptr;  // Record: the nested record's layout; Array: the element's, if a record
};

struct RecordLayout {
    const char* name;
    std::uint32_t memSize;
    std::int32_t fixedSize;  // the encoded bytes of all fixed-size members, folded
    std::int32_t minSize;    // the fewest bytes an encoding of the record takes (at least 1)
    std::uint32_t memberCount;
    const Member* members;
};

// What the generator knows of each entry of the descriptor table beyond the
// entry itself, in one row per type index.
struct TypeRow {
    const RecordLayout* layout;    // a record's member table, else null
    UA_Int32 (*release)(void* p);  // deleteMembers, which the entry has no slot for
    UA_Int32 minSize;              // the fewest bytes a value encodes in (at least 1)
    UA_Int32 encodingId;           // the node id of its default binary encoding, 0 for none
    UA_Int32 carriedAs = -1;       // an enumeration's or alias's built-in (its type index), else -1
};

extern const TypeRow type_rows[UA_INVALIDTYPE + 1];

// One fact of every row, read as a table by type index.
template <auto Fact>
struct RowColumn {
    auto operator[](UA_Int32 type) const { return type_rows[type].*Fact; }
};

// The layout of each entry that is a record, else null.
inline constexpr RowColumn<&TypeRow::layout> record_layouts{};
// The deleteMembers of each entry.
inline constexpr RowColumn<&TypeRow::release> member_releases{};
// The fewest bytes a value of each entry encodes in, for the check of an
// array's count against its input.
inline constexpr RowColumn<&TypeRow::minSize> min_encoded_sizes{};

}  // namespace ua
