// The built-in scalar types by name and by the node id of their data type,
// and their values read from the command line's text.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "cli.h"
#include "node_text.h"

namespace uaclient {
namespace {

// Chooses the branch in value_of that parses a type. Types may share a kind: String and XmlElement
// are both Text, and StatusCode is read as a plain Unsigned.
enum class Kind { Boolean, Signed, Unsigned, Float, Double, Text, Bytes, DateTime, Guid, NodeId, Qualified, Localized };

struct ScalarType {
    const char* name;
    UA_UInt32 dataType;  // its node id in namespace 0
    UA_Int32 type;       // its index in the descriptor tables
    Kind kind;
    // The bounds are read by set_number alone. The minimum is signed and the maximum unsigned so
    // that one row type can hold both INT64_MIN and UINT64_MAX; kinds that are not whole numbers
    // do not use them.
    std::int64_t min;
    std::uint64_t max;
};

// For whole numbers the maximum must be the exact limit of the type, since set_number also picks
// the width of the stored integer by it.
constexpr ScalarType kScalarTypes[] = {
    {"Boolean", 1, UA_BOOLEAN, Kind::Boolean, 0, 1},
    {"SByte", 2, UA_SBYTE, Kind::Signed, INT8_MIN, INT8_MAX},
    {"Byte", 3, UA_BYTE, Kind::Unsigned, 0, UINT8_MAX},
    {"Int16", 4, UA_INT16, Kind::Signed, INT16_MIN, INT16_MAX},
    {"UInt16", 5, UA_UINT16, Kind::Unsigned, 0, UINT16_MAX},
    {"Int32", 6, UA_INT32, Kind::Signed, INT32_MIN, INT32_MAX},
    {"UInt32", 7, UA_UINT32, Kind::Unsigned, 0, UINT32_MAX},
    {"Int64", 8, UA_INT64, Kind::Signed, INT64_MIN, INT64_MAX},
    {"UInt64", 9, UA_UINT64, Kind::Unsigned, 0, UINT64_MAX},
    {"Float", 10, UA_FLOAT, Kind::Float, 0, 0},
    {"Double", 11, UA_DOUBLE, Kind::Double, 0, 0},
    {"String", 12, UA_STRING, Kind::Text, 0, 0},
    {"DateTime", 13, UA_DATETIME, Kind::DateTime, 0, 0},
    {"Guid", 14, UA_GUID, Kind::Guid, 0, 0},
    {"ByteString", 15, UA_BYTESTRING, Kind::Bytes, 0, 0},
    {"XmlElement", 16, UA_XMLELEMENT, Kind::Text, 0, 0},
    {"NodeId", 17, UA_NODEID, Kind::NodeId, 0, 0},
    {"StatusCode", 19, UA_STATUSCODE, Kind::Unsigned, 0, UINT32_MAX},
    {"QualifiedName", 20, UA_QUALIFIEDNAME, Kind::Qualified, 0, 0},
    {"LocalizedText", 21, UA_LOCALIZEDTEXT, Kind::Localized, 0, 0},
};

// Maps a data type id to the id of the built-in type that carries its values. The base must be a
// dataType of kScalarTypes, because scalar_type_of looks it up there next.
struct Alias {
    UA_UInt32 dataType;
    UA_UInt32 base;
};
// The simple data types of namespace 0 whose values are those of a built-in type.
constexpr Alias kAliases[] = {
    {288, 7},   // IntegerId
    {289, 7},   // Counter
    {290, 11},  // Duration
    {291, 12},  // NumericRange
    {294, 13},  // UtcTime
    {295, 12},  // LocaleId
};

// The result points into the constant table, so nobody frees it; null means the index has no
// scalar row.
const ScalarType* by_type(UA_Int32 type) {
    for (const ScalarType& t : kScalarTypes)
        if (t.type == type) return &t;
    return nullptr;
}

// T must be the in-memory type that belongs to the index: the library gets only an address, so a
// wrong width would make it read the wrong bytes.
template <typename T>
bool set(UA_Variant* v, UA_Int32 type, T value) {
    return UA_Variant_copySetValue(v, type, &value) == UA_RETVAL_OK;
}

// Reads the text in the widest integer of its sign, checks it against the row's bounds and only
// then narrows it, so no cast here can lose digits.
bool set_number(const ScalarType& t, std::string_view text, UA_Variant* v, std::string* error) {
    if (t.kind == Kind::Unsigned) {
        std::uint64_t n = 0;
        if (!uatools::parse_number<std::uint64_t>(text, t.max, &n)) {
            *error = std::string(t.name) + " takes a whole number from 0 to " + std::to_string(t.max);
            return false;
        }
        // The maximum stands for the width. Byte with "200" passes the bound 255 and is stored as
        // one byte; StatusCode shares the 32-bit branch with UInt32.
        if (t.max == UINT8_MAX) return set(v, t.type, static_cast<UA_Byte>(n));
        if (t.max == UINT16_MAX) return set(v, t.type, static_cast<UA_UInt16>(n));
        if (t.max == UINT32_MAX) return set(v, t.type, static_cast<UA_UInt32>(n));
        return set(v, t.type, static_cast<UA_UInt64>(n));
    }
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end check refuses trailing text such as "12x". The maximum is cast to signed because
    // comparing a negative n with an unsigned value would turn n into a huge number. For SByte,
    // "-128" passes and "128" fails against 127.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < t.min ||
        n > static_cast<std::int64_t>(t.max)) {
        *error = std::string(t.name) + " takes a whole number from " + std::to_string(t.min) + " to " +
                 std::to_string(t.max);
        return false;
    }
    if (t.max == INT8_MAX) return set(v, t.type, static_cast<UA_SByte>(n));
    if (t.max == INT16_MAX) return set(v, t.type, static_cast<UA_Int16>(n));
    if (t.max == INT32_MAX) return set(v, t.type, static_cast<UA_Int32>(n));
    return set(v, t.type, static_cast<UA_Int64>(n));
}

bool set_real(const ScalarType& t, const std::string& text, UA_Variant* v, std::string* error) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    // strtod skips leading white space by itself. Such text and empty text are not passed to it,
    // so end stays null and the whole test below fails.
    const double d =
        text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ? 0 : std::strtod(text.c_str(), &end);
    const bool whole = end != nullptr && *end == '\0';
    // A Float must fit before it is narrowed: 1e39 is finite as a double but above the largest
    // float, so it is refused. inf and nan pass here, which leaves an overflow such as 1e400 to
    // the ERANGE test.
    const bool fits = t.kind == Kind::Double || !std::isfinite(d) || std::fabs(d) <= std::numeric_limits<float>::max();
    if (!whole || errno == ERANGE || !fits) {
        *error = std::string(t.name) + " takes a number such as 1.5, -2e-3, inf or nan";
        return false;
    }
    return t.kind == Kind::Double ? set(v, t.type, d) : set(v, t.type, static_cast<float>(d));
}

// The types whose values own memory: built in a record, copied into the
// variant, the record released.
template <typename T>
bool set_owned(UA_Variant* v, UA_Int32 type, T* record, UA_Int32 (*release)(T*)) {
    // The result is kept first because the record is released whether or not the copy succeeded;
    // the variant holds its own copy.
    const bool ok = UA_Variant_copySetValue(v, type, record) == UA_RETVAL_OK;
    release(record);
    return ok;
}

bool set_bytes(const std::string& text, UA_Variant* v, std::string* error) {
    UA_ByteString b;
    const UA_Int32 rc = UA_ByteString_parseBase64(text.c_str(), &b);
    if (rc != UA_RETVAL_OK) {
        // Only malformed text gets a message here. Other failures leave the error empty, which
        // parse_value then reports as out of memory.
        if (rc == UA_RETVAL_INVALID) *error = "ByteString takes base64";
        return false;
    }
    return set_owned(v, UA_BYTESTRING, &b, UA_ByteString_deleteMembers);
}

bool set_text(const ScalarType& t, const std::string& text, UA_Variant* v, std::string* error) {
    // Base64 has no escapes, so this kind branches off before the text is unescaped.
    if (t.kind == Kind::Bytes) return set_bytes(text, v, error);
    std::string bytes;
    if (!uatools::unescape(text, &bytes)) {
        *error = "a bad escape (\\\\, \\n, \\r, \\t, \\xNN)";
        return false;
    }
    UA_String s{-1, nullptr};
    // A failed copy sets no message, so it too ends up as out of memory in parse_value.
    if (!uatools::copy_bytes(bytes, &s)) return false;
    if (t.kind == Kind::Localized) {
        UA_LocalizedText l;
        UA_LocalizedText_init(&l);
        l.encodingMask = UA_LOCALIZEDTEXT_ENCODINGMASKTYPE_TEXT;
        // The record takes over the bytes of s, and releasing l releases them. Releasing s as well
        // would free them twice.
        l.text = s;
        return set_owned(v, t.type, &l, UA_LocalizedText_deleteMembers);
    }
    return set_owned(v, t.type, &s, UA_String_deleteMembers);
}

bool set_qualified(const std::string& text, UA_Variant* v, std::string* error) {
    UA_QualifiedName q;
    const UA_Int32 rc = UA_QualifiedName_parse(text.c_str(), &q);
    if (rc != UA_RETVAL_OK) {
        if (rc == UA_RETVAL_INVALID) *error = "QualifiedName takes NAME or NS:NAME with NS up to 65535";
        return false;
    }
    return set_owned(v, UA_QUALIFIEDNAME, &q, UA_QualifiedName_deleteMembers);
}

}  // namespace

UA_Int32 scalar_type_by_name(std::string_view name) {
    for (const ScalarType& t : kScalarTypes)
        if (name == t.name) return t.type;
    return -1;
}

UA_Int32 scalar_type_of(const UA_NodeId& dataType) {
    // Only numeric ids of namespace 0 can match. The low six bits of the encoding byte give the
    // form of the identifier, and numeric may be read only for the numeric forms.
    if (dataType.namespace_ != 0 || (dataType.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC) return -1;
    UA_UInt32 id = dataType.identifier.numeric;
    // Duration, 290, becomes 11 and so finds Double below. No base is itself an alias, so one pass
    // is enough.
    for (const Alias& a : kAliases)
        if (a.dataType == id) id = a.base;
    for (const ScalarType& t : kScalarTypes)
        if (t.dataType == id) return t.type;
    return -1;
}

const char* scalar_type_name(UA_Int32 type) {
    const ScalarType* t = by_type(type);
    return t != nullptr ? t->name : "?";
}

// Expects an initialised variant. On false the error holds a message or is still empty, and
// parse_value fills in the empty case.
static bool value_of(const std::string& text, UA_Int32 type, UA_Variant* v, std::string* error) {
    const ScalarType* t = by_type(type);
    if (t == nullptr) {
        *error = "not a built-in scalar type";
        return false;
    }
    bool ok = false;
    switch (t->kind) {
        case Kind::Boolean:
            ok = (text == "true" || text == "false") && set(v, t->type, UA_Boolean{text == "true"});
            if (!ok) *error = "Boolean takes true or false";
            return ok;
        case Kind::Signed:
        case Kind::Unsigned:
            return set_number(*t, text, v, error);
        case Kind::Float:
        case Kind::Double:
            return set_real(*t, text, v, error);
        case Kind::Text:
        case Kind::Bytes:
        case Kind::Localized:
            return set_text(*t, text, v, error);
        case Kind::Qualified:
            return set_qualified(text, v, error);
        case Kind::DateTime: {
            UA_DateTime d = 0;
            ok = UA_DateTime_parseIso(text.c_str(), &d) == UA_RETVAL_OK && set(v, t->type, d);
            if (!ok) *error = "DateTime takes YYYY-MM-DDTHH:MM:SS[.fffffff] and Z or an offset (+01:00)";
            return ok;
        }
        case Kind::Guid: {
            UA_Guid g{};
            ok = UA_Guid_parse(text.c_str(), &g) == UA_RETVAL_OK && set(v, t->type, g);
            if (!ok) *error = "Guid takes 8-4-4-4-12 hex digits";
            return ok;
        }
        case Kind::NodeId: {
            UA_NodeId id;
            // A failed parse has already put its message in error. A parsed id may own memory, so
            // it goes through set_owned.
            if (!uatools::parse_node_id(text, &id, error)) return false;
            return set_owned(v, t->type, &id, UA_NodeId_deleteMembers);
        }
    }
    return false;
}

// The error must be empty on entry, since an older message would hide the out of memory text.
bool parse_value(const std::string& text, UA_Int32 type, UA_Variant* v, std::string* error) {
    UA_Variant_init(v);
    if (value_of(text, type, v, error)) return true;
    // Releases whatever a failed attempt left, then initialises again, so that the caller gets an
    // empty variant on failure.
    UA_Variant_deleteMembers(v);
    UA_Variant_init(v);
    if (error->empty()) *error = "out of memory";
    return false;
}

}  // namespace uaclient
