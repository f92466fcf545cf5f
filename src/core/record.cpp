/*
 * Sizes, encodes, decodes, initialises, creates, copies and deletes records from a table that
 * describes their members. An operation walks the layout's members in table order, finds a field
 * by its byte offset and branches on its kind: plain numbers are moved here, built-in types go
 * through builtin_ops, nested records recurse, and arrays go to the array functions. Encoding and
 * decoding pass one position from member to member, so the table order is also the order on the
 * wire. Decoding initialises the record first, so that a failure can release a half-filled one.
 */
#include "core/record.h"

#include "ua_namespace_0.h"

namespace ua {
namespace {

// The offset counts bytes, so the base is stepped as char before the cast. Nothing checks that T
// matches the field.
template <typename T>
T* at(void* base, std::uint32_t offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}
template <typename T>
const T* at(const void* base, std::uint32_t offset) {
    return reinterpret_cast<const T*>(static_cast<const char*>(base) + offset);
}

// Widens a field to its raw bits without sign extension: an Int16 of -1 loads as 65535, and
// store_fixed cuts that back to the same two bytes.
std::uint64_t load_fixed(const void* field, int width) {
    switch (width) {
        case 1:
            return *static_cast<const std::uint8_t*>(field);
        case 2:
            return *static_cast<const std::uint16_t*>(field);
        case 4:
            return *static_cast<const std::uint32_t*>(field);
        // Any width but 1, 2 or 4 moves eight bytes, so the only other width a table may give is
        // 8.
        default: {
            std::uint64_t v;
            std::memcpy(&v, field, 8);
            return v;
        }
    }
}

void store_fixed(void* field, std::uint64_t v, int width) {
    switch (width) {
        case 1:
            *static_cast<std::uint8_t*>(field) = static_cast<std::uint8_t>(v);
            break;
        case 2:
            *static_cast<std::uint16_t*>(field) = static_cast<std::uint16_t>(v);
            break;
        case 4:
            *static_cast<std::uint32_t*>(field) = static_cast<std::uint32_t>(v);
            break;
        default:
            std::memcpy(field, &v, 8);
            break;
    }
}

// A value that does not fit leaves both the buffer and *pos as they were.
UA_Int32 encode_fixed(std::uint64_t v, int width, UA_Int32* pos, UA_ByteString* dst) {
    if (!fits(*pos, width, dst->length)) return UA_RETVAL_INVALID;
    put_le(dst->data + *pos, v, width);
    *pos += width;
    return UA_RETVAL_OK;
}

UA_Int32 decode_fixed(const UA_ByteString* src, UA_Int32* pos, void* field, int width) {
    if (!fits(*pos, width, src->length)) return UA_RETVAL_INVALID;
    store_fixed(field, get_le(src->data + *pos, width), width);
    *pos += width;
    return UA_RETVAL_OK;
}

UA_Int32 member_encode(const Member& m, const void* src, UA_Int32* pos, UA_ByteString* dst) {
    const void* field = at<char>(src, m.offset);
    switch (m.kind) {
        case MemberKind::Boolean:
            // A nonzero byte in memory, such as 5, goes out as 1.
            return encode_fixed(*static_cast<const UA_Byte*>(field) != 0, 1, pos, dst);
        case MemberKind::Fixed:
        case MemberKind::Enum:
            return encode_fixed(load_fixed(field, m.width), m.width, pos, dst);
        case MemberKind::Builtin:
            return builtin_ops[m.typeIndex].encodeBinary(field, pos, dst);
        case MemberKind::Record:
            return record_encode(*m.record, field, pos, dst);
        case MemberKind::Array:
            // The field holds a pointer to a block of element pointers; the count is a separate
            // field at countOffset.
            return UA_Array_encodeBinary(*static_cast<void* const* const*>(field), *at<UA_Int32>(src, m.countOffset),
                                         m.typeIndex, pos, dst);
    }
    // Reached only when a table entry has a kind outside the cases above.
    return UA_RETVAL_ERROR;
}

UA_Int32 member_decode(const Member& m, const UA_ByteString* src, UA_Int32* pos, void* dst) {
    void* field = at<char>(dst, m.offset);
    switch (m.kind) {
        case MemberKind::Boolean: {
            UA_Int32 rc = decode_fixed(src, pos, field, 1);
            // The byte is first stored as read and then reduced, so an input of 5 decodes as 1.
            if (rc == UA_RETVAL_OK) *static_cast<UA_Byte*>(field) = *static_cast<UA_Byte*>(field) != 0;
            return rc;
        }
        case MemberKind::Fixed:
        case MemberKind::Enum:
            return decode_fixed(src, pos, field, m.width);
        case MemberKind::Builtin:
            return builtin_ops[m.typeIndex].decodeBinary(src, pos, field);
        case MemberKind::Record:
            return record_decode(*m.record, src, pos, field);
        case MemberKind::Array:
            return decode_array(src, pos, m.typeIndex, at<UA_Int32>(dst, m.countOffset), static_cast<void***>(field));
    }
    return UA_RETVAL_ERROR;
}

}  // namespace

// If the count cannot be read or is refused, *block is left untouched while *count may already be
// written. The caller must therefore set *block to null beforehand, as record_init does for array
// members.
UA_Int32 decode_array(const UA_ByteString* src, UA_Int32* pos, UA_Int32 type, UA_Int32* count, void*** block) {
    UA_Int32 rc = UA_Int32_decodeBinary(src, pos, count);
    if (rc != UA_RETVAL_OK) return rc;
    // Every element takes at least one byte of input.
    if (*count > bytes_left(src, *pos)) return UA_RETVAL_INVALID;
    // With 10 bytes left, a count of 11 has been refused by now and 10 goes on to be allocated.
    // Zero and negative counts also get this far and are left to UA_Array_new.
    rc = UA_Array_new(block, *count, type);
    if (rc != UA_RETVAL_OK) {
        *block = nullptr;
        return rc;
    }
    return UA_Array_decodeBinary(src, *count, type, pos, block);
}

// A member whose size is a failure code (a variant that cannot be encoded)
// makes the whole record's size that code.
UA_Int32 record_calcSize(const RecordLayout& layout, const void* p) {
    // Null asks for the size of the struct in memory, not of an encoding.
    if (p == nullptr) return static_cast<UA_Int32>(layout.memSize);
    // Must already include the members the loop skips, Guids among them. A fixedSize of 8 with
    // parts of 9 and 4 gives 21.
    UA_Int32 size = layout.fixedSize;
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const Member& m = layout.members[i];
        const void* field = at<char>(p, m.offset);
        UA_Int32 part = 0;
        switch (m.kind) {
            case MemberKind::Boolean:
            case MemberKind::Fixed:
            case MemberKind::Enum:
                continue;
            case MemberKind::Builtin:
                if (m.typeIndex == UA_GUID) continue;
                part = builtin_ops[m.typeIndex].calcSize(field);
                break;
            case MemberKind::Record:
                part = record_calcSize(*m.record, field);
                break;
            case MemberKind::Array:
                part = UA_Array_calcSize(*at<UA_Int32>(p, m.countOffset), m.typeIndex,
                                         *static_cast<void* const* const*>(field));
                break;
        }
        // Failure codes have bit 31 set, so they are negative as UA_Int32 and cannot be taken for
        // a size.
        if (part < 0) return part;
        size += part;
    }
    return size;
}

// Goes on after a failure and combines the codes. A fixed-width member that does not fit leaves
// *pos alone, so with 3 bytes left a UInt32 fails and a UInt16 after it is still written in its
// place. The output is meaningful only when the result is UA_RETVAL_OK.
UA_Int32 record_encode(const RecordLayout& layout, const void* src, UA_Int32* pos, UA_ByteString* dst) {
    UA_Int32 rc = UA_RETVAL_OK;
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) rc |= member_encode(layout.members[i], src, pos, dst);
    return rc;
}

// Stops at the first failure, unlike record_encode. Whatever dst owned before is overwritten
// without being released.
UA_Int32 record_decode(const RecordLayout& layout, const UA_ByteString* src, UA_Int32* pos, void* dst) {
    record_init(layout, dst);
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        UA_Int32 rc = member_decode(layout.members[i], src, pos, dst);
        if (rc != UA_RETVAL_OK) {
            // Members not yet reached still hold their initial values. A nested record that failed
            // has already released its own members and is walked again here, so deleteMembers
            // operations must stand a second call.
            record_deleteMembers(layout, dst);
            return rc;
        }
    }
    return UA_RETVAL_OK;
}

// Overwrites pointers without releasing them, so it is for fresh memory or a record that owns
// nothing.
UA_Int32 record_init(const RecordLayout& layout, void* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    UA_Int32 rc = UA_RETVAL_OK;
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const Member& m = layout.members[i];
        void* field = at<char>(p, m.offset);
        switch (m.kind) {
            case MemberKind::Boolean:
            case MemberKind::Fixed:
            case MemberKind::Enum:
                // Booleans use the table's width here, not a constant 1 as in decoding; an entry
                // with another width would overwrite neighbouring fields.
                store_fixed(field, 0, m.width);
                break;
            case MemberKind::Builtin:
                rc |= builtin_ops[m.typeIndex].init(field);
                break;
            case MemberKind::Record:
                rc |= record_init(*m.record, field);
                break;
            case MemberKind::Array:
                *at<UA_Int32>(p, m.countOffset) = 0;
                *static_cast<void***>(field) = nullptr;
                break;
        }
    }
    return rc;
}

// On success the caller owns an initialised record, ready to be decoded into or passed to
// record_delete.
UA_Int32 record_new(const RecordLayout& layout, void** p, const char* sizeText) {
    UA_Int32 rc = _UA_alloc(p, static_cast<UA_Int32>(layout.memSize), "(void**)p", sizeText, __FILE__, __LINE__);
    if (rc != UA_RETVAL_OK) return rc;
    return record_init(layout, *p);
}

// Only dst is checked for null. What dst held is not released first, and a failing member neither
// stops the walk nor undoes the earlier copies.
UA_Int32 record_copy(const RecordLayout& layout, const void* src, void* dst) {
    if (dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_RETVAL_OK;
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const Member& m = layout.members[i];
        const void* from = at<char>(src, m.offset);
        void* to = at<char>(dst, m.offset);
        switch (m.kind) {
            case MemberKind::Boolean:
                *static_cast<UA_Byte*>(to) = *static_cast<const UA_Byte*>(from);
                break;
            case MemberKind::Fixed:
            case MemberKind::Enum:
                store_fixed(to, load_fixed(from, m.width), m.width);
                break;
            case MemberKind::Builtin:
                rc |= builtin_ops[m.typeIndex].copy(from, to);
                break;
            case MemberKind::Record:
                rc |= record_copy(*m.record, from, to);
                break;
            case MemberKind::Array: {
                const UA_Int32 count = *at<UA_Int32>(src, m.countOffset);
                *at<UA_Int32>(dst, m.countOffset) = count;
                rc |= UA_Array_copy(*static_cast<void* const* const*>(from), count, m.typeIndex,
                                    static_cast<void***>(to));
                break;
            }
        }
    }
    return rc;
}

// Releases what the members own but not the record's own memory, so it also serves records
// embedded in others. It continues after a failure so that later members are still released.
UA_Int32 record_deleteMembers(const RecordLayout& layout, void* p) {
    UA_Int32 rc = UA_RETVAL_OK;
    for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
        const Member& m = layout.members[i];
        void* field = at<char>(p, m.offset);
        switch (m.kind) {
            case MemberKind::Boolean:
            case MemberKind::Fixed:
            case MemberKind::Enum:
                break;
            case MemberKind::Builtin:
                rc |= builtin_ops[m.typeIndex].deleteMembers(field);
                break;
            case MemberKind::Record:
                rc |= record_deleteMembers(*m.record, field);
                break;
            case MemberKind::Array:
                rc |= UA_Array_delete(static_cast<void***>(field), *at<UA_Int32>(p, m.countOffset), m.typeIndex);
                break;
        }
    }
    return rc;
}

// Only for a record with a heap block of its own; a nested one lies inside its parent's block. The
// block is freed even if releasing a member failed, so p is invalid afterwards whatever the code.
UA_Int32 record_delete(const RecordLayout& layout, void* p) {
    UA_Int32 rc = record_deleteMembers(layout, p);
    ua::heap_free(p);
    return rc;
}

}  // namespace ua
