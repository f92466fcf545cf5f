/*
 * Puts fixed, recognisable values into a value whose type is given by index, using the type tables
 * to learn how it is built. fill sorts the type into record, built-in, string-sized or integer,
 * and records are walked member by member through their layout. Array members call fill again for
 * their elements and nested records call fill_record, so control recurses until plain values are
 * reached. The seed is passed down and shifted per member and element, so neighbours can differ
 * while the same seed repeats the same result. Values must be initialised beforehand, since some
 * fields are left as they were.
 */
#include "fill.h"

#include <cstring>
#include <string>

#include "core/array_block.h"
#include "namespace0/current.h"
#include "namespace0/record.h"
#include "ua_current.h"

namespace test {
namespace {

// The text goes through c_str(), so it ends at the first zero byte; the byte string literals used
// here therefore contain none.
void set_string(UA_String* s, const std::string& text) {
    UA_String_copycstring(text.c_str(), s);
}

// The remainder picks the form, so six consecutive seeds from 0 upwards cover all six; seed 7
// gives 7 % 6 = 1, the string "Device1.Tag7".
void fill_nodeid(UA_NodeId* id, int seed) {
    switch (seed % 6) {
        case 0:
            id->encodingByte = UA_NODEIDTYPE_NUMERIC;
            id->namespace_ = 1;
            id->identifier.numeric = 123456;
            break;
        case 1:
            id->encodingByte = UA_NODEIDTYPE_STRING;
            id->namespace_ = 2;
            set_string(&id->identifier.string, "Device1.Tag" + std::to_string(seed));
            break;
        case 2:
            id->encodingByte = UA_NODEIDTYPE_GUID;
            id->namespace_ = 3;
            id->identifier.guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
            break;
        case 3:
            id->encodingByte = UA_NODEIDTYPE_BYTESTRING;
            id->namespace_ = 4;
            set_string(&id->identifier.byteString, "\x01\x02\x03");
            break;
        case 4:
            // This form is encoded with one byte of namespace and two of identifier, so both
            // numbers must stay within those ranges.
            id->encodingByte = UA_NODEIDTYPE_FOURBYTE;
            id->namespace_ = 5;
            id->identifier.numeric = 4660;
            break;
        // Reached for remainder 5 and for negative remainders. The two-byte form encodes a
        // one-byte identifier and no namespace, so namespace_ keeps its initialised value.
        default:
            id->encodingByte = UA_NODEIDTYPE_TWOBYTE;
            id->identifier.numeric = 85;
            break;
    }
}

// p must point to a value of exactly the C type that belongs to the index, because each case casts
// without a check. Only some cases use the seed: with seed 4 an Int32 becomes -123460, while a
// Boolean is 1 for every seed.
void fill_builtin(UA_Int32 type, void* p, int seed) {
    switch (type) {
        case UA_BOOLEAN:
            *static_cast<UA_Boolean*>(p) = 1;
            break;
        case UA_SBYTE:
            *static_cast<UA_SByte*>(p) = -5;
            break;
        case UA_BYTE:
            *static_cast<UA_Byte*>(p) = 0xAB;
            break;
        case UA_INT16:
            *static_cast<UA_Int16*>(p) = -1234;
            break;
        case UA_UINT16:
            *static_cast<UA_UInt16*>(p) = 0xBEEF;
            break;
        case UA_INT32:
            *static_cast<UA_Int32*>(p) = -123456 - seed;
            break;
        case UA_UINT32:
            *static_cast<UA_UInt32*>(p) = 0xDEADBEEFu - static_cast<UA_UInt32>(seed);
            break;
        case UA_INT64:
            *static_cast<UA_Int64*>(p) = -1234567890123LL;
            break;
        case UA_UINT64:
            *static_cast<UA_UInt64*>(p) = 0xFEDCBA9876543210ULL;
            break;
        case UA_FLOAT:
            *static_cast<UA_Float*>(p) = 1.5f;
            break;
        case UA_DOUBLE:
            *static_cast<UA_Double*>(p) = -2.25;
            break;
        case UA_DATETIME:
            *static_cast<UA_DateTime*>(p) = 130000000000000000LL + seed;
            break;
        case UA_STATUSCODE:
            *static_cast<UA_StatusCode*>(p) = 0x806E0000u;
            break;
        case UA_STRING:
            set_string(static_cast<UA_String*>(p), "text" + std::to_string(seed));
            break;
        case UA_BYTESTRING:
            set_string(static_cast<UA_ByteString*>(p), "\x10\x20\x30\x40");
            break;
        case UA_XMLELEMENT:
            set_string(&static_cast<UA_XmlElement*>(p)->data, "<a/>");
            break;
        case UA_GUID:
            *static_cast<UA_Guid*>(p) = {0xA1B2C3D4u, 0xE5F6, 0x0718, {1, 2, 3, 4, 5, 6, 7, 8}};
            break;
        case UA_NODEID:
            fill_nodeid(static_cast<UA_NodeId*>(p), seed);
            break;
        case UA_EXPANDEDNODEID: {
            auto* e = static_cast<UA_ExpandedNodeId*>(p);
            fill_nodeid(&e->nodeId, seed);
            // The flags are added with OR because the low bits already hold the identifier form
            // that fill_nodeid chose.
            e->nodeId.encodingByte |= UA_NODEIDTYPE_NAMESPACE_URI_FLAG | UA_NODEIDTYPE_SERVERINDEX_FLAG;
            // The namespace is named by its URI here, so the index that fill_nodeid may have set
            // is cleared again.
            e->nodeId.namespace_ = 0;
            set_string(&e->namespaceUri, "urn:test");
            e->serverIndex = 7;
            break;
        }
        case UA_QUALIFIEDNAME: {
            auto* q = static_cast<UA_QualifiedName*>(p);
            q->namespaceIndex = 3;
            set_string(&q->name, "Name" + std::to_string(seed));
            break;
        }
        case UA_LOCALIZEDTEXT: {
            auto* t = static_cast<UA_LocalizedText*>(p);
            t->encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE | UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
            set_string(&t->locale, "en");
            set_string(&t->text, "Text" + std::to_string(seed));
            break;
        }
        case UA_EXTENSIONOBJECT: {
            auto* x = static_cast<UA_ExtensionObject*>(p);
            // Seed 0 is passed on purpose of a constant result: the type id is numeric 123456 in
            // namespace 1 whatever the caller's seed.
            fill_nodeid(&x->typeId, 0);
            x->encoding = UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING;
            set_string(&x->body, "body");
            break;
        }
        case UA_VARIANT: {
            UA_Int32 values[2] = {1, 2 + seed};
            UA_Variant_copySetArray(static_cast<UA_Variant*>(p), UA_INT32, 2, sizeof(UA_Int32), values);
            break;
        }
        case UA_DATAVALUE: {
            auto* d = static_cast<UA_DataValue*>(p);
            // Six bits for the six fields set below; a field added here needs its bit as well, or
            // the encoding would not carry it.
            d->encodingMask = 0x3F;
            UA_Double value = 3.5;
            UA_Variant_copySetValue(&d->value, UA_DOUBLE, &value);
            d->status = 0x80000000u;
            d->sourceTimestamp = 130000000000000000LL;
            d->sourcePicoseconds = 9999;
            d->serverTimestamp = 130000000000000001LL;
            d->serverPicoseconds = 1001;
            break;
        }
        case UA_DIAGNOSTICINFO: {
            auto* d = static_cast<UA_DiagnosticInfo*>(p);
            // Seven bits for the seven fields set below, the inner diagnostic info among them.
            d->encodingMask = 0x7F;
            d->symbolicId = 1;
            d->namespaceUri = 2;
            d->localizedText = 3;
            d->locale = 4;
            set_string(&d->additionalInfo, "info");
            d->innerStatusCode = 0x80010000u;
            UA_DiagnosticInfo_new(&d->innerDiagnosticInfo);
            // The inner value selects nothing but its symbolic id, which ends the nesting after
            // one level.
            d->innerDiagnosticInfo->encodingMask = UA_DIAGNOSTICINFO_ENCODINGMASK_SYMBOLICID;
            d->innerDiagnosticInfo->symbolicId = 9;
            break;
        }
        default:
            break;
    }
}

// Declared ahead because fill_member and fill_record call each other for nested records.
void fill_record(const ua::RecordLayout& layout, void* p, int seed);

// An unsigned integer of `size` bytes.
void set_integer(void* p, UA_UInt32 size, UA_UInt64 value) {
    switch (size) {
        case 1:
            *static_cast<UA_Byte*>(p) = static_cast<UA_Byte>(value);
            break;
        case 2:
            *static_cast<UA_UInt16*>(p) = static_cast<UA_UInt16>(value);
            break;
        case 4:
            *static_cast<UA_UInt32*>(p) = static_cast<UA_UInt32>(value);
            break;
        // Every size other than 1, 2 and 4 lands here and writes eight bytes, so p must have room
        // for them.
        default:
            *static_cast<UA_UInt64*>(p) = value;
    }
}

// n initialised elements of a type of either table, as a record holds them.
void new_elements(void*** block, UA_Int32 n, UA_Int32 type) {
    // UA_Array_new serves the types its own table knows; for the others the block is built by hand
    // and each element passed through init, since fill expects initialised values.
    if (UA_VTable_isValidType(type)) {
        UA_Array_new(block, n, type);
        return;
    }
    const UA_VTable* vt = UA_typeDescriptor(type);
    *block = ua::block_new(n, vt->memSize);
    for (UA_Int32 i = 0; *block != nullptr && i < n; ++i) vt->init((*block)[i]);
}

void fill_member(const ua::Member& m, void* record, int seed) {
    char* field = static_cast<char*>(record) + m.offset;
    switch (m.kind) {
        case ua::MemberKind::Boolean:
        case ua::MemberKind::Fixed:
        case ua::MemberKind::Builtin:
            fill_builtin(m.typeIndex, field, seed);
            break;
        case ua::MemberKind::Enum:
            *reinterpret_cast<UA_UInt32*>(field) = 2;
            break;
        case ua::MemberKind::Record:
            fill_record(*m.record, field, seed);
            break;
        case ua::MemberKind::Array: {
            auto* count = reinterpret_cast<UA_Int32*>(static_cast<char*>(record) + m.countOffset);
            auto* block = reinterpret_cast<void***>(field);
            *count = 2;
            new_elements(block, 2, m.typeIndex);
            // Going through fill rather than fill_builtin lets elements be records or enumerations
            // too. With seed 4 the two elements get seeds 5 and 6, so swapped elements can show up
            // in a comparison.
            for (int i = 0; i < 2; ++i) fill(m.typeIndex, (*block)[i], seed + i + 1);
            break;
        }
        case ua::MemberKind::Mask:
        case ua::MemberKind::Switch:
            break;  // set by fill_record
    }
}

// A mask selects every optional member; a switch one of the arms, by seed.
void fill_selector(const ua::RecordLayout& layout, void* p, int seed) {
    // A member with a selector of 0 or more depends on the first member and is counted, as
    // optional under a mask and as an arm otherwise.
    UA_UInt32 optional = 0, arms = 0;
    for (std::uint32_t i = 0; i < layout.memberCount; ++i)
        if (layout.members[i].selector >= 0) ++(layout.members[0].kind == ua::MemberKind::Mask ? optional : arms);
    auto* selector = static_cast<UA_UInt32*>(p);
    // Three optional members give (1 << 3) - 1 = 7. From 32 on all bits are set directly, because
    // shifting a 32-bit value by 32 is undefined.
    if (layout.members[0].kind == ua::MemberKind::Mask) *selector = optional >= 32 ? ~0u : (1u << optional) - 1;
    // Arms are numbered from 1, so 0 is never chosen: three arms and seed 4 give 1 + 4 % 3 = 2. A
    // switch layout needs at least one arm, as arms is the divisor.
    if (layout.members[0].kind == ua::MemberKind::Switch) *selector = 1 + static_cast<UA_UInt32>(seed) % arms;
}

void fill_record(const ua::RecordLayout& layout, void* p, int seed) {
    // The index shifts the seed, so two Int32 members at positions 1 and 2 of a record with seed 0
    // get -123457 and -123458.
    for (std::uint32_t i = 0; i < layout.memberCount; ++i)
        fill_member(layout.members[i], p, seed + static_cast<int>(i));
    // The selector is written at the start of the record, which fill_member leaves alone for masks
    // and switches. The count is tested first because fill_selector reads members[0].
    if (layout.memberCount > 0) fill_selector(layout, p, seed);
}

}  // namespace

void fill(UA_Int32 type, void* p, int seed) {
    // Indexes without a usable descriptor leave *p untouched, so a caller can loop over a whole
    // index range.
    if (type < 0 || type == UA_INVALIDTYPE || UA_typeDescriptor(type) == nullptr) return;
    // A layout takes precedence over the index and size tests below, which would otherwise treat a
    // record as a plain value.
    if (const ua::RecordLayout* layout = ua::any_type_row(type)->layout) {
        fill_record(*layout, p, seed);
    } else if (type <= UA_DIAGNOSTICINFO) {
        // Built-in types must be handled before the size test: a UA_Guid, for example, can be as
        // large as a UA_ByteString without being one.
        fill_builtin(type, p, seed);
    } else if (UA_typeDescriptor(type)->memSize == sizeof(UA_ByteString)) {
        set_string(static_cast<UA_ByteString*>(p), "alias");
    } else {
        set_integer(p, UA_typeDescriptor(type)->memSize, 3);  // an enumeration or an option set
    }
}

}  // namespace test
