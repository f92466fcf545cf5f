// Any value of a table type as JSON, walked with the generated member tables
// as the printer walks them.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "json.h"
#include "namespace0/current.h"
#include "namespace0/record.h"
#include "node_text.h"
#include "ns0_names.h"
#include "printer.h"
#include "ua_current.h"
#include "ua_statuscodes.h"

namespace uadump {
namespace {

// Copies the bytes out instead of casting the pointer, so the address needs no alignment and the
// stored type need not be T. Enumerations can thus be read as a UInt32.
template <typename T>
T load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A null string and an empty one both give "" here, so callers that must tell them apart test the
// length first, as string_or_null does.
std::string bytes_of(const UA_String& s) {
    return s.length > 0 && s.data ? std::string(reinterpret_cast<const char*>(s.data), s.length) : "";
}

// Keeps null and empty distinct: length -1 gives null and length 0 gives "". A positive length
// without data also gives null rather than reading through the null pointer.
void string_or_null(uatools::Json& j, const UA_String& s) {
    if (s.length < 0 || (s.length > 0 && s.data == nullptr)) {
        j.null();
    } else {
        j.string(bytes_of(s));
    }
}

void status(uatools::Json& j, UA_StatusCode code) {
    const char* name = UA_StatusCode_name(code);
    if (name != nullptr) {
        j.string(name);
        return;
    }
    // The text takes "0x", eight digits and the closing zero, 11 bytes in all.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, code);
    j.string(hex);
}

// Writes the value's name if one is known for the type, else the bare number, so the JSON value
// may be a string or a number. A negative index means no type and is not looked up.
void enumeration(uatools::Json& j, UA_Int32 type, UA_UInt32 value) {
    const UA_VTable* vt = type >= 0 ? UA_typeDescriptor(type) : nullptr;
    const std::string name = vt ? uatools::enum_value_name(vt->ns0Id, value) : "";
    if (name.empty()) {
        j.unsigned_number(value);
    } else {
        j.string(name);
    }
}

// Walks a value recursively and appends to one shared Json, which must outlive the walk. Each
// method writes one complete JSON value, so a caller can write a key and then call any of them.
class Walk {
  public:
    explicit Walk(uatools::Json& j) : j_(j) {}

    // Built-in types are handled by the switch; the rest are resolved from their table row below.
    // The type must have a descriptor, which to_json checks before the walk starts, and p must
    // point to a value of that type in memory.
    void value(UA_Int32 type, const void* p) {
        switch (type) {
            case UA_BOOLEAN:
                // Read as a byte, so any value other than 0 counts as true.
                j_.boolean(load<UA_Byte>(p) != 0);
                return;
            case UA_SBYTE:
                j_.number(load<UA_SByte>(p));
                return;
            case UA_BYTE:
                j_.number(load<UA_Byte>(p));
                return;
            case UA_INT16:
                j_.number(load<UA_Int16>(p));
                return;
            case UA_UINT16:
                j_.number(load<UA_UInt16>(p));
                return;
            case UA_INT32:
                j_.number(load<UA_Int32>(p));
                return;
            case UA_UINT32:
                j_.number(load<UA_UInt32>(p));
                return;
            case UA_INT64:
                j_.number(load<UA_Int64>(p));
                return;
            case UA_UINT64:
                j_.unsigned_number(load<UA_UInt64>(p));
                return;
            case UA_FLOAT:
                j_.real(load<UA_Float>(p));
                return;
            case UA_DOUBLE:
                j_.real(load<UA_Double>(p));
                return;
            case UA_STRING:
                return string_or_null(j_, *static_cast<const UA_String*>(p));
            case UA_XMLELEMENT:
                return string_or_null(j_, static_cast<const UA_XmlElement*>(p)->data);
            case UA_DATETIME:
                j_.string(uatools::date_time_text(load<UA_DateTime>(p)));
                return;
            case UA_GUID:
                j_.string(uatools::guid_text(*static_cast<const UA_Guid*>(p)));
                return;
            case UA_BYTESTRING: {
                const auto* b = static_cast<const UA_ByteString*>(p);
                // Only a negative length is null; an empty byte string is still written as a
                // string.
                if (b->length < 0) {
                    j_.null();
                } else {
                    j_.string(uatools::base64(*b));
                }
                return;
            }
            case UA_NODEID:
                j_.string(uatools::node_id_text(*static_cast<const UA_NodeId*>(p)));
                return;
            case UA_EXPANDEDNODEID:
                j_.string(uatools::expanded_node_id_text(*static_cast<const UA_ExpandedNodeId*>(p)));
                return;
            case UA_STATUSCODE:
                return status(j_, load<UA_StatusCode>(p));
            case UA_QUALIFIEDNAME: {
                const auto* q = static_cast<const UA_QualifiedName*>(p);
                j_.begin_object().key("namespaceIndex").number(q->namespaceIndex).key("name");
                string_or_null(j_, q->name);
                j_.end_object();
                return;
            }
            case UA_LOCALIZEDTEXT:
                return localized_text(*static_cast<const UA_LocalizedText*>(p));
            case UA_EXTENSIONOBJECT:
                return extension_object(*static_cast<const UA_ExtensionObject*>(p));
            case UA_DATAVALUE:
                return data_value(*static_cast<const UA_DataValue*>(p));
            case UA_VARIANT:
                return variant(*static_cast<const UA_Variant*>(p));
            case UA_DIAGNOSTICINFO:
                return diagnostic_info(*static_cast<const UA_DiagnosticInfo*>(p));
            case UA_INVALIDTYPE:
                j_.null();
                return;
            default:
                break;
        }
        // The order matters: a layout means a record, then a type carried as another is written as
        // that one, and only what remains is told apart by size.
        const ua::TypeRow* row = ua::any_type_row(type);
        if (row->layout != nullptr) return record(*row->layout, p);
        // A row may name its own type as the carrier; without the second test the call would
        // repeat forever.
        if (row->carriedAs >= 0 && row->carriedAs != type) return value(row->carriedAs, p);
        switch (UA_typeDescriptor(type)->memSize) {
            case sizeof(UA_Byte):
                j_.number(load<UA_Byte>(p));
                return;
            case sizeof(UA_UInt16):
                j_.number(load<UA_UInt16>(p));
                return;
            // A four-byte entry is tried as an enumeration first and falls back to its number when
            // no name is known.
            case sizeof(UA_UInt32):
                return enumeration(j_, type, load<UA_UInt32>(p));
            case sizeof(UA_UInt64):
                j_.unsigned_number(load<UA_UInt64>(p));
                return;
            // Any other size is taken to be a ByteString record.
            default:
                j_.string(uatools::base64(*static_cast<const UA_ByteString*>(p)));
        }
    }

  private:
    void record(const ua::RecordLayout& layout, const void* p) {
        j_.begin_object();
        // Read before it is known whether the record starts with a mask or switch. It counts only
        // for members whose selector is not negative, so in other records the number is ignored.
        const UA_UInt32 selector = layout.memberCount > 0 ? load<UA_UInt32>(static_cast<const char*>(p)) : 0;
        for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
            const ua::Member& m = layout.members[i];
            // With a mask the selector is a bit number: mask 5 lets selectors 0 and 2 through but
            // not 1. Without a mask it is a union's switch value, which must match exactly, so
            // switch 2 writes only the arm with selector 2. The mask or switch must be the first
            // member.
            const bool travels = m.selector < 0 || (layout.members[0].kind == ua::MemberKind::Mask
                                                        ? ((selector >> m.selector) & 1u) != 0
                                                        : selector == static_cast<UA_UInt32>(m.selector));
            if (!travels) continue;
            j_.key(m.name);
            member(m, p);
        }
        j_.end_object();
    }

    void member(const ua::Member& m, const void* owner) {
        // Offsets count from the start of the owning record, so a nested record passes its own
        // address on as the next owner.
        const char* field = static_cast<const char*>(owner) + m.offset;
        switch (m.kind) {
            case ua::MemberKind::Boolean:
                j_.boolean(load<UA_Byte>(field) != 0);
                return;
            case ua::MemberKind::Enum:
                return enumeration(j_, m.typeIndex, load<UA_UInt32>(field));
            case ua::MemberKind::Switch:
            case ua::MemberKind::Mask:
                j_.unsigned_number(load<UA_UInt32>(field));
                return;
            case ua::MemberKind::Fixed:
            case ua::MemberKind::Builtin:
                return value(m.typeIndex, field);
            case ua::MemberKind::Record:
                return record(*m.record, field);
            case ua::MemberKind::Array:
                // The count lies in a field of its own, found from the owner and not from this
                // field. The field itself holds the pointer to the block.
                return array(m.typeIndex, load<UA_Int32>(static_cast<const char*>(owner) + m.countOffset),
                             load<void* const*>(field));
        }
    }

    // The block is a list of pointers, one for each element, and a single null element is written
    // as null. A count of 0 gives [] even without a block, while a negative count gives null.
    void array(UA_Int32 type, UA_Int32 count, void* const* block) {
        if (count < 0 || (count > 0 && block == nullptr)) {
            j_.null();
            return;
        }
        j_.begin_array();
        for (UA_Int32 i = 0; i < count; ++i) {
            if (block[i] == nullptr) {
                j_.null();
            } else {
                value(type, block[i]);
            }
        }
        j_.end_array();
    }

    // The mask decides what appears: a part whose bit is clear is left out, a null part whose bit
    // is set is written as null, and with neither bit the object is empty.
    void localized_text(const UA_LocalizedText& t) {
        j_.begin_object();
        if (t.encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE) string_or_null(j_.key("locale"), t.locale);
        if (t.encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT) string_or_null(j_.key("text"), t.text);
        j_.end_object();
    }

    // The raw body is written in base64 in any case that has one. A binary body of a known
    // namespace 0 type is also decoded and added beside it.
    void extension_object(const UA_ExtensionObject& x) {
        j_.begin_object().key("typeId").string(uatools::node_id_text(x.typeId));
        if (x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
            x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML)
            j_.key("body").string(uatools::base64(x.body));
        if (x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING && x.typeId.namespace_ == 0 &&
            (x.typeId.encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC) {
            // The typeId is taken as the id of an encoding and not of the type itself. A negative
            // index means that no type is known for it.
            const UA_Int32 type = UA_ns0EncodingToTypeIndex(static_cast<UA_Int32>(x.typeId.identifier.numeric));
            // A null body has a negative length, which must become 0 here or the end of the range
            // would lie before its start.
            const std::vector<UA_Byte> body(x.body.data, x.body.data + (x.body.length > 0 ? x.body.length : 0));
            Value decoded(nullptr, ValueDeleter{type});
            // problem() is empty only if the decode used the whole body, so a body with bytes left
            // over gets no "decoded" key. The type is tested first, before it is used for
            // decoding.
            if (type >= 0 && problem(decode(type, body, 0, &decoded), type).empty()) {
                j_.key("decoded");
                // This may reach further extension objects inside the body, which are decoded in
                // the same way. The decoded value is freed at the end of the block.
                value(type, decoded.get());
            }
        }
        j_.end_object();
    }

    // Each part depends on its mask bit, so a missing timestamp or status has no key instead of a
    // zero value.
    void data_value(const UA_DataValue& d) {
        j_.begin_object();
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) {
            j_.key("value");
            variant(d.value);
        }
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) status(j_.key("status"), d.status);
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP)
            j_.key("sourceTimestamp").string(uatools::date_time_text(d.sourceTimestamp));
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS)
            j_.key("sourcePicoseconds").number(d.sourcePicoseconds);
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP)
            j_.key("serverTimestamp").string(uatools::date_time_text(d.serverTimestamp));
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS)
            j_.key("serverPicoseconds").number(d.serverPicoseconds);
        j_.end_object();
    }

    void variant(const UA_Variant& v) {
        const UA_Int32 type = v.vt ? UA_ns0ToVTableIndex(static_cast<UA_Int32>(v.vt->ns0Id)) : UA_RETVAL_INVALID;
        const UA_UInt32 id = v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
        // The descriptor says what the data is, and a mask naming another type makes the whole
        // variant null. The validity test must come first, as v.vt may be null and is read only in
        // the last test.
        if (!UA_VTable_isValidType(type) || type == UA_INVALIDTYPE || id != v.vt->ns0Id) {
            j_.null();
            return;
        }
        j_.begin_object().key("type").string(std::string(type_name(type))).key("value");
        if (!(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY)) {
            // A scalar is kept like an array of one, behind the first pointer of the block; either
            // pointer may be null.
            if (v.data == nullptr || v.data[0] == nullptr) {
                j_.null();
            } else {
                value(type, v.data[0]);
            }
        } else {
            array(type, v.arrayLength, v.data);
        }
        // Dimensions follow the values and do not nest them: a 2 by 3 matrix is a flat list of six
        // values with arrayDimensions [2,3].
        if ((v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS) && v.arrayDimensions != nullptr) {
            j_.key("arrayDimensions").begin_array();
            for (UA_Int32 i = 0; i < v.arrayDimensionsLength; ++i) {
                if (v.arrayDimensions[i]) {
                    j_.number(*v.arrayDimensions[i]);
                } else {
                    j_.null();
                }
            }
            j_.end_array();
        }
        j_.end_object();
    }

    // Most parts are written as the numbers the record holds, without looking up any text for
    // them.
    void diagnostic_info(const UA_DiagnosticInfo& d) {
        j_.begin_object();
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_SYMBOLICID) j_.key("symbolicId").number(d.symbolicId);
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_NAMESPACE) j_.key("namespaceUri").number(d.namespaceUri);
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALIZEDTEXT)
            j_.key("localizedText").number(d.localizedText);
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALE) j_.key("locale").number(d.locale);
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO)
            string_or_null(j_.key("additionalInfo"), d.additionalInfo);
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE)
            status(j_.key("innerStatusCode"), d.innerStatusCode);
        // Each level nests one more object. A set bit with a null pointer is written as null, so
        // the key still has its value.
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERDIAGNOSTICINFO) {
            j_.key("innerDiagnosticInfo");
            if (d.innerDiagnosticInfo == nullptr) {
                j_.null();
            } else {
                diagnostic_info(*d.innerDiagnosticInfo);
            }
        }
        j_.end_object();
    }

    uatools::Json& j_;
};

}  // namespace

std::string to_json(UA_Int32 type, const void* p) {
    uatools::Json j;
    // The walk uses the descriptor and the table row without testing them, so an index without a
    // descriptor must stop here. The result is still a valid JSON document.
    if (UA_typeDescriptor(type) == nullptr) return "null";
    Walk(j).value(type, p);
    return j.text();
}

}  // namespace uadump
