// The generic operations of generated records, driven by a member table that
// the generator produces from the catalogue. One walk per operation serves
// every record, so size, encoding, decoding, copy and release always agree
// on the members.
#pragma once

#include <cstdint>

#include "core/internal.h"

namespace ua {

enum class MemberKind : std::uint8_t {
    Boolean,  // one byte, written as 0 or 1
    Fixed,    // a number of `width` bytes
    Enum,     // an enumeration: a UInt32 (typeIndex is its index, or -1)
    Builtin,  // any other built-in, through builtin_ops[typeIndex]
    Record,   // a nested record, embedded by value
    Array,    // a count at countOffset and a block of element pointers at offset
};

struct RecordLayout;

struct Member {
    const char* name;
    MemberKind kind;
    std::uint8_t width;         // Fixed: encoded width in bytes
    std::int16_t typeIndex;     // Builtin: its index; Array: the element type's index
    std::uint32_t offset;       // the value (Array: the pointer block)
    std::uint32_t countOffset;  // Array: the Int32 count
    const RecordLayout* record; // Record: the nested record's layout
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

UA_Int32 record_calcSize(const RecordLayout& layout, const void* p);
UA_Int32 record_encode(const RecordLayout& layout, const void* src, UA_Int32* pos, UA_ByteString* dst);
UA_Int32 record_decode(const RecordLayout& layout, const UA_ByteString* src, UA_Int32* pos, void* dst);
UA_Int32 record_init(const RecordLayout& layout, void* p);
UA_Int32 record_new(const RecordLayout& layout, void** p, const char* sizeText);
UA_Int32 record_copy(const RecordLayout& layout, const void* src, void* dst);
UA_Int32 record_deleteMembers(const RecordLayout& layout, void* p);
UA_Int32 record_delete(const RecordLayout& layout, void* p);

// Decodes an array's count into *count, refuses a count that the input
// cannot fill, creates the elements and decodes them. On failure the block
// is null.
UA_Int32 decode_array(const UA_ByteString* src, UA_Int32* pos, UA_Int32 type, UA_Int32* count, void*** block);

}  // namespace ua
