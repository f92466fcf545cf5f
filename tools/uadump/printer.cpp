/*
 * Decodes one binary value of a table type and renders it as an indented text tree. Bytes go
 * through decode, which yields an owned value and a result record; the value then goes to a tree
 * walker that writes to a stream, and problem turns the result into a message. The walker first
 * asks for a one-line text and opens a block only for types that have none, recursing through the
 * member tables. Type names and hex input are also read here. Callers must check that a value was
 * made before printing it, since a failed decode leaves none.
 */
#include "printer.h"

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/text.h"
#include "namespace0/current.h"
#include "namespace0/record.h"
#include "node_text.h"
#include "ns0_names.h"
#include "transport/decode_budget.h"
#include "ua_current.h"
#include "ua_statuscodes.h"

namespace uadump {
namespace {

// Copies the bytes, so the address needs no alignment and the stored type need not be T.
template <typename T>
T load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Cuts the text at 63 characters. The longest used here, the bad digit message with a 20-digit
// position, takes 49, so check the size before adding a longer one.
std::string format(const char* fmt, auto... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// ---- Texts of single values --------------------------------------------

std::string quoted(const UA_String& s) {
    // A null string prints as the bare word null and an empty one as a pair of quotes, so the two
    // stay distinct from each other and from the text "null".
    if (s.length < 0 || (s.length > 0 && s.data == nullptr)) return "null";
    std::string out(1, '"');  // built up in place: GCC 12 warns wrongly on "\"" + std::string
    out += uatools::escape(s, true);
    out += '"';
    return out;
}

// The bytes 01 ff give "2 bytes: 01 ff", and an empty string gives "0 bytes" without the colon.
std::string bytes_text(const UA_ByteString& s) {
    if (s.length < 0 || (s.length > 0 && s.data == nullptr)) return "null";
    std::string out = std::to_string(s.length) + (s.length == 1 ? " byte" : " bytes");
    if (s.length > 0) out += ":";
    for (UA_Int32 i = 0; i < s.length; ++i) out += format(" %02x", s.data[i]);
    return out;
}

template <typename T>
std::string float_text(T value) {
    char buffer[64];
    // Gives the shortest digits that read back to the same value of type T. A Float is therefore
    // passed as a float: 0.1 prints as 0.1 and not with the extra digits it would show as a
    // double. No closing zero is written, hence the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Shows the parts whose mask bits are set, as in locale="en" text="Hi". "(empty)" means that
// neither bit is set, while a null part with its bit set prints as null.
std::string localized_text(const UA_LocalizedText& t) {
    std::string out;
    if (t.encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_LOCALE) out += "locale=" + quoted(t.locale);
    if (t.encodingMask & UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT) {
        out += (out.empty() ? "text=" : " text=") + quoted(t.text);
    }
    return out.empty() ? "(empty)" : out;
}

// Two dimensions print as "[2, 3]". Each one sits behind its own pointer, which may be null.
std::string dimensions_text(const UA_Variant& v) {
    if (v.arrayDimensionsLength < 0 || v.arrayDimensions == nullptr) return "null";
    std::string out = "[";
    for (UA_Int32 i = 0; i < v.arrayDimensionsLength; ++i) {
        if (i > 0) out += ", ";
        out += v.arrayDimensions[i] ? std::to_string(*v.arrayDimensions[i]) : "null";
    }
    return out + "]";
}

// A byte other than 0 or 1 prints as its number, so an unusual encoding stays visible in the tree.
std::string boolean_text(UA_Byte b) {
    return b == 0 ? "false" : b == 1 ? "true" : std::to_string(b);
}

// Values shown on one line, or null for the types that take a block.
std::optional<std::string> inline_text(UA_Int32 type, const void* p) {
    switch (type) {
        case UA_BOOLEAN:
            return boolean_text(load<UA_Byte>(p));
        case UA_SBYTE:
            return std::to_string(load<UA_SByte>(p));
        case UA_BYTE:
            return std::to_string(load<UA_Byte>(p));
        case UA_INT16:
            return std::to_string(load<UA_Int16>(p));
        case UA_UINT16:
            return std::to_string(load<UA_UInt16>(p));
        case UA_INT32:
            return std::to_string(load<UA_Int32>(p));
        case UA_UINT32:
            return std::to_string(load<UA_UInt32>(p));
        case UA_INT64:
            return std::to_string(load<UA_Int64>(p));
        case UA_UINT64:
            return std::to_string(load<UA_UInt64>(p));
        case UA_FLOAT:
            return float_text(load<UA_Float>(p));
        case UA_DOUBLE:
            return float_text(load<UA_Double>(p));
        case UA_STRING:
            return quoted(*static_cast<const UA_String*>(p));
        case UA_DATETIME:
            return uatools::date_time_text(load<UA_DateTime>(p));
        case UA_GUID:
            return uatools::guid_text(*static_cast<const UA_Guid*>(p));
        case UA_BYTESTRING:
            return bytes_text(*static_cast<const UA_ByteString*>(p));
        case UA_XMLELEMENT:
            return quoted(static_cast<const UA_XmlElement*>(p)->data);
        case UA_NODEID:
            return uatools::node_id_text(*static_cast<const UA_NodeId*>(p));
        case UA_EXPANDEDNODEID:
            return uatools::expanded_node_id_text(*static_cast<const UA_ExpandedNodeId*>(p));
        case UA_STATUSCODE:
            return status_text(load<UA_StatusCode>(p));
        case UA_QUALIFIEDNAME: {
            const auto* q = static_cast<const UA_QualifiedName*>(p);
            return std::to_string(q->namespaceIndex) + ":" + quoted(q->name);
        }
        case UA_LOCALIZEDTEXT:
            return localized_text(*static_cast<const UA_LocalizedText*>(p));
        case UA_EXTENSIONOBJECT:
        case UA_DATAVALUE:
        case UA_VARIANT:
        case UA_DIAGNOSTICINFO:
        case UA_INVALIDTYPE:
            // These take a block, and Tree::value has a case for each. A type added here needs a
            // case there too, or it would be treated as a record.
            return std::nullopt;
        default:
            break;
    }
    const ua::TypeRow* row = ua::any_type_row(type);
    // Records also take a block. This must come before the size test, which would read a record as
    // an integer or a byte string.
    if (row->layout != nullptr) return std::nullopt;
    // Enumerations and aliases print as the built-in they are carried as.
    if (row->carriedAs >= 0 && row->carriedAs != type) return inline_text(row->carriedAs, p);
    // The second table's other entries: enumerations (a UInt32) and option
    // sets (an integer of their size), told apart by their in-memory size.
    switch (UA_typeDescriptor(type)->memSize) {
        case sizeof(UA_Byte):
            return std::to_string(load<UA_Byte>(p));
        case sizeof(UA_UInt16):
            return std::to_string(load<UA_UInt16>(p));
        case sizeof(UA_UInt32):
            return std::to_string(load<UA_UInt32>(p));
        case sizeof(UA_UInt64):
            return std::to_string(load<UA_UInt64>(p));
        default:
            return bytes_text(*static_cast<const UA_ByteString*>(p));
    }
}

// A node id, with the browse name after it when it is a reference type of
// namespace zero: "i=35 (Organizes)".
std::string reference_type_text(const void* p) {
    const auto* id = static_cast<const UA_NodeId*>(p);
    std::string text = uatools::node_id_text(*id);
    // The identifier is read as a number only for the numeric forms, told by the low six bits of
    // the encoding byte. The names are those of namespace 0, so the same number in another
    // namespace must not get one.
    if (id->namespace_ != 0 || (id->encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC) return text;
    const std::string name = uatools::reference_type_name(id->identifier.numeric);
    return name.empty() ? text : text + " (" + name + ")";
}

// ---- The tree ------------------------------------------------------------

class Tree {
  public:
    // Keeps only a reference to the stream, which must outlive the tree. The depth travels through
    // the calls instead of being stored.
    explicit Tree(std::ostream& out) : out_(out) {}

    // A value whose first line starts with `lead` (indentation and label);
    // the types that take a block name themselves after it.
    void value(const std::string& lead, int depth, UA_Int32 type, const void* p) {
        // Types with a one-line text end here, so the switch below sees only those that take a
        // block.
        if (auto text = inline_text(type, p)) return line(lead + *text);
        switch (type) {
            case UA_EXTENSIONOBJECT:
                return extension_object(lead, depth, *static_cast<const UA_ExtensionObject*>(p));
            case UA_DATAVALUE:
                return data_value(lead, depth, *static_cast<const UA_DataValue*>(p));
            case UA_VARIANT:
                return variant(lead, depth, *static_cast<const UA_Variant*>(p));
            case UA_DIAGNOSTICINFO:
                return diagnostic_info(lead, depth, *static_cast<const UA_DiagnosticInfo*>(p));
            case UA_INVALIDTYPE:
                return line(lead + "InvalidType");
            default:
                // A type with a record layout gets no text from inline_text and so arrives here,
                // where its layout is used without a test.
                return record(lead, depth, *ua::any_type_row(type)->layout, p);
        }
    }

    // As value(), with the type's name before a value that is shown on one line.
    void typed(const std::string& lead, int depth, UA_Int32 type, const void* p) {
        // An Int32 of 5 prints as "Int32 5". Block types write their own name, so adding it here
        // would print it twice.
        if (inline_text(type, p)) return value(lead + std::string(type_name(type)) + " ", depth, type, p);
        value(lead, depth, type, p);
    }

  private:
    // Two spaces for each level. The depth must not be negative, since the cast would make it a
    // huge length; print_value refuses such a depth at the start.
    static std::string indent(int depth) { return std::string(2 * static_cast<std::size_t>(depth), ' '); }
    static std::string member(int depth, const char* name) { return indent(depth) + name + ": "; }
    void line(const std::string& text) { out_ << text << '\n'; }

    // The members that travel: an optional member or a union's arm only when
    // the record's mask or switch selects it.
    void record(const std::string& lead, int depth, const ua::RecordLayout& layout, const void* p) {
        // The record's name completes the caller's line, and its members follow one level deeper.
        line(lead + layout.name);
        // Taken from the first four bytes whether or not the record starts with a mask or switch;
        // only members with a selector of 0 or more make use of it.
        const UA_UInt32 selector = layout.memberCount > 0 ? load<UA_UInt32>(static_cast<const char*>(p)) : 0;
        for (std::uint32_t i = 0; i < layout.memberCount; ++i) {
            const ua::Member& m = layout.members[i];
            // Under a mask the selector is a bit number: mask 5 shows the members with selectors 0
            // and 2. Under a switch it is the value itself: switch 2 shows only the arm with
            // selector 2. This relies on the mask or switch being the first member.
            const bool travels = m.selector < 0 || (layout.members[0].kind == ua::MemberKind::Mask
                                                        ? ((selector >> m.selector) & 1u) != 0
                                                        : selector == static_cast<UA_UInt32>(m.selector));
            if (travels) record_member(depth + 1, m, p);
        }
    }

    void record_member(int depth, const ua::Member& m, const void* record) {
        const char* field = static_cast<const char*>(record) + m.offset;
        const std::string lead = member(depth, m.name);
        switch (m.kind) {
            case ua::MemberKind::Boolean:
                return line(lead + boolean_text(load<UA_Byte>(field)));
            case ua::MemberKind::Enum:
                return line(lead + enum_text(m.typeIndex, load<UA_UInt32>(field)));
            case ua::MemberKind::Switch:
                return line(lead + std::to_string(load<UA_UInt32>(field)));
            case ua::MemberKind::Mask:
                // A mask prints as eight hex digits so that its bits can be read off, while a
                // switch prints as a plain number.
                return line(lead + format("0x%08" PRIX32, load<UA_UInt32>(field)));
            case ua::MemberKind::Fixed:
                return value(lead, depth, m.typeIndex, field);
            case ua::MemberKind::Builtin:
                // Tried for each single NodeId member; an id that belongs to no known reference
                // type prints unchanged. Node ids in arrays or variants go through value() and get
                // no name.
                if (m.typeIndex == UA_NODEID) return line(lead + reference_type_text(field));
                return value(lead, depth, m.typeIndex, field);
            case ua::MemberKind::Record:
                // The parameter named record hides the method, so this-> is needed to call it.
                return this->record(lead, depth, *m.record, field);
            case ua::MemberKind::Array:
                // The count is a separate field at its own offset from the record, and the field
                // holds the pointer to the list of element pointers.
                return array(lead, depth, m.typeIndex, load<UA_Int32>(static_cast<const char*>(record) + m.countOffset),
                             load<void* const*>(field));
        }
    }

    // Null, empty and filled arrays look different: "null", "[]", or a heading such as "Int32[3]"
    // with one line or block for each element below it.
    void array(const std::string& lead, int depth, UA_Int32 type, UA_Int32 count, void* const* block) {
        if (count < 0) return line(lead + "null");
        if (count == 0) return line(lead + "[]");
        line(lead + std::string(type_name(type)) + "[" + std::to_string(count) + "]");
        // Leaves the heading with its count as the only sign of an array whose elements are not
        // there.
        if (block == nullptr) return;
        for (UA_Int32 i = 0; i < count; ++i) {
            const std::string element = indent(depth + 1) + "[" + std::to_string(i) + "]: ";
            if (block[i] == nullptr) {
                line(element + "null");
            } else {
                // The label, such as "[0]: ", becomes the lead of the element, so an element that
                // takes a block starts on the same line.
                value(element, depth + 1, type, block[i]);
            }
        }
    }

    // The body is shown as bytes and is not decoded here, whereas the JSON output adds a decoded
    // form where it can.
    void extension_object(const std::string& lead, int depth, const UA_ExtensionObject& x) {
        line(lead + "ExtensionObject");
        line(member(depth + 1, "typeId") + uatools::node_id_text(x.typeId));
        const bool has_body = x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ||
                              x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML;
        const char* meaning = x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING ? " (binary body)"
                              : x.encoding == UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISXML      ? " (XML body)"
                                                                                             : " (no body)";
        // Keeps the raw encoding number beside its meaning, so a value other than the two body
        // forms still shows although it reads "(no body)".
        line(member(depth + 1, "encoding") + std::to_string(x.encoding) + meaning);
        if (has_body) line(member(depth + 1, "body") + bytes_text(x.body));
    }

    void data_value(const std::string& lead, int depth, const UA_DataValue& d) {
        // The six low bits are the six parts handled below. Other bits do not count, so a value
        // with none of these six is shown as empty on one line.
        if ((d.encodingMask & 0x3F) == 0) return line(lead + "DataValue (empty)");
        line(lead + "DataValue");
        const int in = depth + 1;
        // The variant gets the member's label as its lead and the member's depth, so its own lines
        // go one level below that.
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_VARIANT) variant(member(in, "value"), in, d.value);
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_STATUSCODE) line(member(in, "status") + status_text(d.status));
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP)
            line(member(in, "sourceTimestamp") + uatools::date_time_text(d.sourceTimestamp));
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SOURCEPICOSECONDS)
            line(member(in, "sourcePicoseconds") + std::to_string(d.sourcePicoseconds));
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERTIMESTAMP)
            line(member(in, "serverTimestamp") + uatools::date_time_text(d.serverTimestamp));
        if (d.encodingMask & UA_DATAVALUE_ENCODINGMASK_SERVERPICOSECONDS)
            line(member(in, "serverPicoseconds") + std::to_string(d.serverPicoseconds));
    }

    void variant(const std::string& lead, int depth, const UA_Variant& v) {
        const UA_Int32 type = v.vt ? UA_ns0ToVTableIndex(static_cast<UA_Int32>(v.vt->ns0Id)) : UA_RETVAL_INVALID;
        // Must come before the code below reads v.vt, which may be null.
        if (!UA_VTable_isValidType(type)) return line(lead + "Variant (unknown type)");
        const std::string name(type_name(type));
        // The content is what the descriptor says; a mask that names another
        // type is reported, and the content is not read.
        const UA_UInt32 id = v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
        // Compared before the empty case, so an empty descriptor with a mask that names a type is
        // reported as a disagreement and not as an empty variant.
        if (id != v.vt->ns0Id) {
            return line(lead + "Variant (type id " + std::to_string(id) + " disagrees with its descriptor " + name +
                        ")");
        }
        if (type == UA_INVALIDTYPE) return line(lead + "Variant (empty)");
        if (!(v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY)) {
            // A scalar lies behind the first pointer of the block, and either pointer may be null.
            if (v.data == nullptr || v.data[0] == nullptr) {
                line(lead + "Variant " + name + " (no value)");
            } else {
                // typed() adds the name for one-line types, as in "Variant Int32 5", and leaves
                // block types to name themselves, as in "Variant DataValue".
                typed(lead + "Variant ", depth, type, v.data[0]);
            }
        } else if (v.arrayLength <= 0) {
            // Handled here and not in array(), whose "[]" and "null" would lose the element type.
            line(lead + "Variant " + name + (v.arrayLength == 0 ? "[0]" : "[] (null)"));
        } else {
            array(lead + "Variant ", depth, type, v.arrayLength, v.data);
        }
        // Dimensions take a line of their own and do not shape the elements, which stay a flat
        // list above it.
        if (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_DIMENSIONS)
            line(member(depth + 1, "arrayDimensions") + dimensions_text(v));
    }

    void diagnostic_info(const std::string& lead, int depth, const UA_DiagnosticInfo& d) {
        // The seven low bits are the seven parts below; with none of them set the value takes a
        // single line.
        if ((d.encodingMask & 0x7F) == 0) return line(lead + "DiagnosticInfo (empty)");
        line(lead + "DiagnosticInfo");
        const int in = depth + 1;
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_SYMBOLICID)
            line(member(in, "symbolicId") + std::to_string(d.symbolicId));
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_NAMESPACE)
            line(member(in, "namespaceUri") + std::to_string(d.namespaceUri));
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALIZEDTEXT)
            line(member(in, "localizedText") + std::to_string(d.localizedText));
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_LOCALE)
            line(member(in, "locale") + std::to_string(d.locale));
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_ADDITIONALINFO)
            line(member(in, "additionalInfo") + quoted(d.additionalInfo));
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERSTATUSCODE)
            line(member(in, "innerStatusCode") + status_text(d.innerStatusCode));
        if (d.encodingMask & UA_DIAGNOSTICINFO_ENCODINGMASK_INNERDIAGNOSTICINFO) {
            if (d.innerDiagnosticInfo == nullptr) return line(member(in, "innerDiagnosticInfo") + "null");
            // Each inner level goes one step deeper and starts on its own member line. It is the
            // last part, so everything after that line belongs to the inner value.
            diagnostic_info(member(in, "innerDiagnosticInfo"), in, *d.innerDiagnosticInfo);
        }
    }

    std::ostream& out_;
};

std::string return_code_text(UA_Int32 code) {
    // The cast makes a negative code print as its 32-bit pattern: -1 becomes 0xFFFFFFFF.
    const std::string out = format("0x%08" PRIX32, static_cast<UA_UInt32>(code));
    const char* name = UA_RetVal_name(code);
    return name ? out + " (" + name + ")" : out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the casts to unsigned char.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The type indices of both tables in order: UA_'s, then UA_current_'s.
constexpr UA_Int32 kTypeEnd = UA_CURRENT_FIRST + UA_CURRENT_COUNT;
// The two tables do not follow on from each other. The step after UA_INVALIDTYPE, the last index
// of the first table, jumps to the start of the second; loops must use this and not ++ to stay on
// valid indices.
UA_Int32 next_type(UA_Int32 type) {
    return type == UA_INVALIDTYPE ? UA_CURRENT_FIRST : type + 1;
}

}  // namespace

std::string_view type_name(UA_Int32 type) {
    const UA_VTable* vt = UA_typeDescriptor(type);
    if (vt == nullptr) return "?";
    // The view points into the descriptor's own name, so it costs no copy and the caller must not
    // free it.
    std::string_view name = reinterpret_cast<const char*>(vt->name);
    return name.substr(0, 3) == "UA_" ? name.substr(3) : name;
}

// Returns the index, or -1 if no name matches. Both the prefix in the argument and the one in the
// table are removed, so "UA_Int32" and "Int32" find the same type. The prefix itself must be in
// capitals.
UA_Int32 find_type(std::string_view name) {
    if (name.substr(0, 3) == "UA_") name.remove_prefix(3);
    // The exact pass runs over all types first, so a name that differs from another only in case
    // still finds its own type. Only then does case stop counting, and the first match in table
    // order wins.
    for (UA_Int32 i = 0; i < kTypeEnd; i = next_type(i))
        if (type_name(i) == name) return i;
    for (UA_Int32 i = 0; i < kTypeEnd; i = next_type(i))
        if (same_ignoring_case(type_name(i), name)) return i;
    return -1;
}

void list_types(std::ostream& out) {
    for (UA_Int32 i = 0; i < kTypeEnd; i = next_type(i)) out << type_name(i) << '\n';
}

void print_value(std::ostream& out, UA_Int32 type, const void* p, int depth) {
    // An unknown type or a negative depth writes nothing at all.
    if (UA_typeDescriptor(type) == nullptr || depth < 0) return;
    Tree(out).typed(std::string(2 * static_cast<std::size_t>(depth), ' '), depth, type, p);
}

// Null has two meanings here: the index has no descriptor, or the type takes a block and has no
// one-line text.
std::optional<std::string> value_text(UA_Int32 type, const void* p) {
    return UA_typeDescriptor(type) == nullptr ? std::nullopt : inline_text(type, p);
}

// A known value prints as its name with the number in brackets, and an unknown one as the number
// alone. A negative index means that no type is given, so it is not looked up.
std::string enum_text(UA_Int32 type, UA_UInt32 value) {
    const UA_VTable* vt = type >= 0 ? UA_typeDescriptor(type) : nullptr;
    const std::string name = vt ? uatools::enum_value_name(vt->ns0Id, value) : "";
    return name.empty() ? std::to_string(value) : name + " (" + std::to_string(value) + ")";
}

std::string status_text(UA_StatusCode code) {
    const char* name = UA_StatusCode_name(code);
    // The hex code is printed even when the name is known, always with eight digits.
    const std::string hex = format("0x%08" PRIX32, code);
    return name ? std::string(name) + " (" + hex + ")" : hex;
}

// Gives an empty text for a type without a descriptor.
std::string to_text(UA_Int32 type, const void* p) {
    std::ostringstream out;
    print_value(out, type, p);
    return out.str();
}

std::optional<std::vector<UA_Byte>> parse_hex(std::string_view text, std::string* error) {
    std::vector<UA_Byte> out;
    // Holds the first digit of a pair until its partner comes, and -1 between pairs.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            // The skip stops on the line break, or at the end of the text, and the loop's own step
            // then moves past it. A comment may stand between the two digits of a pair.
            continue;
        }
        // White space does not end a pair, so "1 f" is the single byte 1f, just like "1f".
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int digit = ua::hex_digit(c);
        // The position in the message counts from 1 and covers all characters, including white
        // space and comments.
        if (digit < 0) {
            *error = format("not a hex digit at character %zu", i + 1);
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            // For "1f" this is 1 * 16 + 15 = 31.
            out.push_back(static_cast<UA_Byte>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit without a partner is an error, not a byte with a zero half.
    if (high >= 0) {
        *error = "odd number of hex digits";
        return std::nullopt;
    }
    return out;
}

// The type must be the one the value was made with, since its descriptor's delete also releases
// the members.
void ValueDeleter::operator()(void* p) const {
    if (const UA_VTable* vt = UA_typeDescriptor(type)) vt->delete_(p);
}

DumpResult decode(UA_Int32 type, const std::vector<UA_Byte>& input, std::size_t budget, Value* value) {
    DumpResult result;
    // Set before anything can fail, because problem() needs the length to report an input that is
    // too large.
    result.length = input.size();
    // Frees what the caller's value held, so after any failure it is empty and cannot be taken for
    // a new result.
    value->reset();
    const UA_VTable* vt = UA_typeDescriptor(type);
    // The library's byte string counts its length in an Int32, so a longer input would not survive
    // the cast below.
    if (vt == nullptr || input.size() > static_cast<std::size_t>(INT32_MAX)) {
        result.code = UA_RETVAL_INVALID;
        return result;
    }
    // The decoder only reads the bytes; the record's field is not const.
    UA_ByteString src{static_cast<UA_Int32>(input.size()), const_cast<UA_Byte*>(input.data())};
    void* p = nullptr;
    if (vt->new_(&p) != UA_RETVAL_OK) {
        // Only the invalid type has no value to create; its decoder fails.
        UA_Byte none[1] = {0};
        result.code = UA_decodeBinary(&src, &result.position, type, none);
        return result;
    }
    // A failed decode may leave what it read before the failure; the value's
    // delete releases it as well as the value itself.
    Value made(p, ValueDeleter{type});
    {
        // The budget lasts only for this block, so its state must be read before the block ends.
        // Nothing outside the decode is counted against it.
        ua::DecodeBudget limit(budget);
        result.code = vt->decodeBinary(&src, &result.position, p);
        result.overBudget = limit.exceeded();
    }
    // Handed over only on success; otherwise it is freed on return. Bytes left over are not a
    // failure here: position then stays below length, and problem() reports it.
    if (result.code == UA_RETVAL_OK) *value = std::move(made);
    return result;
}

DumpResult decode_and_print(UA_Int32 type, const std::vector<UA_Byte>& input) {
    Value value(nullptr, ValueDeleter{type});
    DumpResult result = decode(type, input, 0, &value);
    // The tree is filled even when bytes are left over, so a caller needs problem() as well to
    // know whether the input was good.
    if (value) result.tree = to_text(type, value.get());
    return result;
}

// An empty text means that the decode succeeded and used the input exactly. The tests run from the
// most specific cause to the general one, and the first that applies gives the message.
std::string problem(const DumpResult& result, UA_Int32 type) {
    const std::string name(type_name(type));
    // Comes first because decode gives such an input the same return code as an unknown type,
    // which would say nothing about its size.
    if (result.length > static_cast<std::size_t>(INT32_MAX))
        return "input of " + std::to_string(result.length) + " bytes is too large";
    const std::string where = " at byte " + std::to_string(result.position) + " of " + std::to_string(result.length);
    // Tested before the return code, so that a decode stopped by its budget is named as such.
    if (result.overBudget) return "decoding " + name + " needs more memory than one decode may take" + where;
    if (result.code != UA_RETVAL_OK)
        return "decoding " + name + " failed with return code " + return_code_text(result.code) + where;
    // With 10 bytes and a stop at 8, it reports 2 bytes left. A negative position must not get
    // here, as the subtraction would wrap.
    if (result.position >= 0 && static_cast<std::size_t>(result.position) < result.length) {
        const std::size_t rest = result.length - static_cast<std::size_t>(result.position);
        return std::to_string(rest) + (rest == 1 ? " byte" : " bytes") + " left after the " + name +
               ": decoding stopped" + where;
    }
    // Catches a position past the end and a negative one, which the cast turns into a number
    // larger than the length can be.
    if (static_cast<std::size_t>(result.position) != result.length) return "decoding stopped outside the input" + where;
    return "";
}

}  // namespace uadump
