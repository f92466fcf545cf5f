// The text forms of node ids, expanded node ids, qualified names, GUIDs,
// byte strings (base64) and times (ISO 8601), both ways, and the node id
// constructors (ua_text.h). The relative path's text is in
// addrspace/path_text.cpp, beside the names of namespace zero.
#include "ua_text.h"

#include <cstring>
#include <limits>

#include "builtins/nodeid.h"
#include "builtins/strings.h"
#include "builtins/text_forms.h"
#include "core/calendar.h"

using ua::make_null;
using ua::TextIn;
using ua::TextOut;

namespace {

// The low six bits of encodingByte select the identifier's form. The expanded id's server index
// and namespace URI flags share the byte above them, so the mask must come off before the form is
// compared.
constexpr UA_Byte kFormMask = 0x3F;
constexpr char kUpperHex[] = "0123456789ABCDEF";

UA_Int32 set_numeric(UA_UInt16 ns, UA_UInt32 value, UA_NodeId* out) {
    ua::node_id_init(out);
    out->namespace_ = ns;
    out->identifier.numeric = value;
    // Picks the shortest form that holds both numbers: namespace 0 with 255 is two-byte, namespace
    // 0 with 256 or namespace 1 with 5 is four-byte, and a namespace above 255 or a value above
    // 65535 needs the full numeric form.
    out->encodingByte = ns == 0 && value <= 0xFF        ? UA_NODEIDTYPE_TWOBYTE
                        : ns <= 0xFF && value <= 0xFFFF ? UA_NODEIDTYPE_FOURBYTE
                                                        : UA_NODEIDTYPE_NUMERIC;
    return UA_RETVAL_OK;
}

// 8-4-4-4-12 hex digits: the whole of in.
bool read_guid(TextIn in, UA_Guid* g) {
    static const int kGroups[] = {8, 4, 4, 4, 12};
    UA_Byte bytes[16];
    int n = 0;
    for (int group = 0; group < 5; ++group) {
        if (group > 0 && !in.take('-')) return false;
        // Each step reads two digits as one byte, which works because the group sizes are all
        // even; the five groups fill the 16 bytes exactly.
        for (int i = 0; i < kGroups[group]; i += 2) {
            // The length is tested before p[0] and p[1] are read, so a text that ends early
            // becomes -1 and fails in the same way as a bad digit.
            const int high = in.left() >= 2 ? ua::hex_digit(in.p[0]) : -1;
            const int low = in.left() >= 2 ? ua::hex_digit(in.p[1]) : -1;
            if (high < 0 || low < 0) return false;
            bytes[n++] = static_cast<UA_Byte>(high << 4 | low);
            in.p += 2;
        }
    }
    if (!in.done()) return false;
    // The digits stand most significant first, so the numbers are put together by shifts, whatever
    // the host's byte order. g is written only from here on, after the whole text has passed;
    // read_identifier relies on that, as it does not reset its node id when the GUID is bad.
    g->data1 = static_cast<UA_UInt32>(bytes[0]) << 24 | static_cast<UA_UInt32>(bytes[1]) << 16 |
               static_cast<UA_UInt32>(bytes[2]) << 8 | bytes[3];
    g->data2 = static_cast<UA_UInt16>(bytes[4] << 8 | bytes[5]);
    g->data3 = static_cast<UA_UInt16>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g->data4, bytes + 8, 8);
    return true;
}

void put_guid(TextOut& out, const UA_Guid& g) {
    out.put_hex(g.data1, 4);
    out.put('-');
    out.put_hex(g.data2, 2);
    out.put('-');
    out.put_hex(g.data3, 2);
    out.put('-');
    for (int i = 0; i < 8; ++i) {
        // data4 covers the last two groups: two bytes make the four digits before this dash, six
        // bytes the twelve after it.
        if (i == 2) out.put('-');
        out.put_hex(g.data4[i], 1);
    }
}

// "ns=N;" when the text continues with it; namespace 0 otherwise.
bool read_namespace(TextIn* in, UA_UInt16* ns) {
    std::uint64_t value = 0;
    // Without the prefix this succeeds and leaves ns alone, so callers set it to 0 beforehand.
    // Once "ns=" has been taken, a bad number or a missing ';' is an error.
    if (!in->take("ns=")) return true;
    if (!in->decimal(0xFFFF, 5, &value) || !in->take(';')) return false;
    *ns = static_cast<UA_UInt16>(value);
    return true;
}

// "i=", "s=", "g=" or "b=" and the identifier: the whole of in.
UA_Int32 read_identifier(TextIn in, UA_UInt16 ns, UA_NodeId* out) {
    // Starting from an initialised id means that the early returns below leave a valid id that
    // owns nothing.
    ua::node_id_init(out);
    if (in.take("i=")) {
        std::uint64_t value = 0;
        // The upper limit makes the cast to 32 bits lossless, and done() turns away anything after
        // the digits.
        if (!in.decimal(0xFFFFFFFFu, 10, &value) || !in.done()) return UA_RETVAL_INVALID;
        return set_numeric(ns, static_cast<UA_UInt32>(value), out);
    }
    if (in.take("g=")) {
        if (!read_guid(in, &out->identifier.guid)) return UA_RETVAL_INVALID;
        out->encodingByte = UA_NODEIDTYPE_GUID;
        out->namespace_ = ns;
        return UA_RETVAL_OK;
    }
    // Stays invalid when neither prefix below matches, so an unknown identifier type ends in the
    // common failure branch.
    UA_Int32 rc = UA_RETVAL_INVALID;
    if (in.take("s=")) {
        // All the remaining text is the identifier, with no escapes: a ';' in it is kept, and "s="
        // alone gives the empty string.
        rc = ua::copy_text(in.p, in.left(), &out->identifier.string);
        out->encodingByte = UA_NODEIDTYPE_STRING;
    } else if (in.take("b=")) {
        TextOut bytes;
        rc = ua::read_base64(in, &bytes) ? ua::finish_bytes(bytes, &out->identifier.byteString) : UA_RETVAL_INVALID;
        out->encodingByte = UA_NODEIDTYPE_BYTESTRING;
    }
    // The form byte is already set when the copy or the decoding fails, so the id is reset;
    // otherwise it would claim a string it does not have.
    if (rc != UA_RETVAL_OK) {
        ua::node_id_init(out);
        return rc;
    }
    out->namespace_ = ns;
    return UA_RETVAL_OK;
}

// in is this function's own copy. read_namespace moves it past the prefix and read_identifier gets
// the rest: "ns=2;i=85" leaves "i=85", which becomes a four-byte id in namespace 2.
UA_Int32 read_node_id(TextIn in, UA_NodeId* out) {
    UA_UInt16 ns = 0;
    if (!read_namespace(&in, &ns)) {
        ua::node_id_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_identifier(in, ns, out);
}

// The namespace URI up to its ';', each %XX read as its byte.
bool read_uri(TextIn* in, TextOut* uri) {
    // Only a bare ';' ends the URI; one that belongs to it must be written %3B. The loop steps
    // over one character, and an escape adds two more below.
    for (; !in->done() && *in->p != ';'; ++in->p) {
        if (*in->p != '%') {
            uri->put(*in->p);
            continue;
        }
        // Three characters must remain, the '%' and its two digits, before p[1] and p[2] may be
        // read.
        const int high = in->left() >= 3 ? ua::hex_digit(in->p[1]) : -1;
        const int low = in->left() >= 3 ? ua::hex_digit(in->p[2]) : -1;
        if (high < 0 || low < 0) return false;
        uri->put(static_cast<char>(high << 4 | low));
        in->p += 2;
    }
    return in->take(';');
}

// Reads an optional "svr=N;", then either "nsu=URI;" or "ns=N;", then the identifier, in that
// fixed order. On failure out is left initialised and owns nothing.
UA_Int32 read_expanded(TextIn in, UA_ExpandedNodeId* out) {
    UA_ExpandedNodeId_init(out);
    UA_Byte flags = 0;
    std::uint64_t server = 0;
    if (in.take("svr=")) {
        // Nothing has been allocated yet, so this can return without the cleanup further down.
        if (!in.decimal(0xFFFFFFFFu, 10, &server) || !in.take(';')) return UA_RETVAL_INVALID;
        flags |= UA_NODEIDTYPE_SERVERINDEX_FLAG;
    }
    UA_UInt16 ns = 0;
    UA_Int32 rc = UA_RETVAL_OK;
    // With a URI the numeric namespace stays 0. A "ns=" after it is not skipped but reaches
    // read_identifier, which rejects it.
    if (in.take("nsu=")) {
        TextOut uri;
        rc = read_uri(&in, &uri) ? ua::finish_bytes(uri, &out->namespaceUri) : UA_RETVAL_INVALID;
        flags |= UA_NODEIDTYPE_NAMESPACE_URI_FLAG;
    } else if (!read_namespace(&in, &ns)) {
        rc = UA_RETVAL_INVALID;
    }
    if (rc == UA_RETVAL_OK) rc = read_identifier(in, ns, &out->nodeId);
    if (rc != UA_RETVAL_OK) {
        // The URI may already own its block when the identifier turns out bad, so the members are
        // released before the reset.
        UA_ExpandedNodeId_deleteMembers(out);
        UA_ExpandedNodeId_init(out);
        return rc;
    }
    // The flags are added last because read_identifier initialises the node id and assigns
    // encodingByte outright, which would wipe them. In "svr=1;nsu=urn:a;i=5" the byte ends up as
    // the two-byte form with both flags.
    out->nodeId.encodingByte |= flags;
    out->serverIndex = static_cast<UA_UInt32>(server);
    return UA_RETVAL_OK;
}

// Writes the text that read_identifier takes back, with "ns=N;" before it unless the namespace is
// 0 or the caller has already written a URI. It returns false for an unknown form, when out may
// already hold the prefix, so the caller must then drop the text.
bool put_node_id(TextOut& out, const UA_NodeId& id, bool with_namespace) {
    if (with_namespace && id.namespace_ != 0) {
        out.put("ns=");
        out.put_decimal(id.namespace_);
        out.put(';');
    }
    switch (id.encodingByte & kFormMask) {
        case UA_NODEIDTYPE_TWOBYTE:
        case UA_NODEIDTYPE_FOURBYTE:
        case UA_NODEIDTYPE_NUMERIC:
            out.put("i=");
            out.put_decimal(id.identifier.numeric);
            return true;
        case UA_NODEIDTYPE_STRING:
            out.put("s=");
            ua::put_string(out, id.identifier.string);
            return true;
        case UA_NODEIDTYPE_GUID:
            out.put("g=");
            put_guid(out, id.identifier.guid);
            return true;
        case UA_NODEIDTYPE_BYTESTRING:
            out.put("b=");
            ua::put_base64(out, id.identifier.byteString);
            return true;
        default:
            return false;
    }
}

// ---- Date and time -----------------------------------------------------------

void put_date_time(TextOut& out, UA_DateTime time) {
    std::int64_t fraction = 0;
    std::int64_t second_of_day = 0;
    // Rounding down rather than towards zero keeps the fraction and the second of the day
    // non-negative for times before 1601. A time of -1 is second -1 with fraction 9999999, printed
    // as 1600-12-31T23:59:59.9999999Z. The subtraction moves the origin from 1601 to 1970, where
    // the day count of civil_from_days starts.
    const std::int64_t seconds = ua::floor_div(time, ua::kTicksPerSecond, &fraction) - ua::kUnixEpochSeconds;
    const ua::CivilDate date = ua::civil_from_days(ua::floor_div(seconds, ua::kSecondsPerDay, &second_of_day));
    if (date.year < 0) out.put('-');
    // The sign has been written on its own, so the four-digit padding applies to the bare year, as
    // read_date expects.
    out.put_decimal(static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
    out.put('-');
    out.put_decimal(static_cast<std::uint64_t>(date.month), 2);
    out.put('-');
    out.put_decimal(static_cast<std::uint64_t>(date.day), 2);
    out.put('T');
    out.put_decimal(static_cast<std::uint64_t>(second_of_day / 3600), 2);
    out.put(':');
    out.put_decimal(static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
    out.put(':');
    out.put_decimal(static_cast<std::uint64_t>(second_of_day % 60), 2);
    // Whole seconds get no fraction; the test also keeps the loop below from running forever on 0.
    if (fraction != 0) {
        int width = 7;
        // Drops trailing zeros while width remembers the leading ones: 500000 ticks become 5 with
        // width 2, printed as ".05".
        for (; fraction % 10 == 0; fraction /= 10) --width;
        out.put('.');
        out.put_decimal(static_cast<std::uint64_t>(fraction), width);
    }
    out.put('Z');
}

// [+|-]YYYY, more digits only without a leading zero, then -MM-DD.
bool read_date(TextIn* in, std::int64_t* days) {
    // The sign is stepped over before start is set, so it does not count as a digit of the year.
    const bool negative = in->peek() == '-';
    if (negative || in->peek() == '+') ++in->p;
    const char* start = in->p;
    std::uint64_t year = 0;
    // The number of digits is taken from how far the cursor moved: "987" is too short, "02024" is
    // refused for its leading zero, and "12024" passes. The year limit keeps the later arithmetic
    // on seconds far inside 64 bits; whether the date fits a DateTime is left to to_date_time.
    if (!in->decimal(999999, 6, &year) || in->p - start < 4 || (in->p - start > 4 && *start == '0')) return false;
    const std::int64_t y = negative ? -static_cast<std::int64_t>(year) : static_cast<std::int64_t>(year);
    int month = 0;
    int day = 0;
    if (!in->take('-') || !in->digits(2, &month) || !in->take('-') || !in->digits(2, &day)) return false;
    // The month is checked first, so days_in_month gets only 1 to 12. It takes the signed year
    // because the length of February depends on it.
    if (month < 1 || month > 12 || day < 1 || day > ua::days_in_month(y, month)) return false;
    *days = ua::days_from_civil(y, month, day);
    return true;
}

// HH:MM:SS and a fraction, as seconds of the day and ticks.
bool read_clock(TextIn* in, std::int64_t* seconds, std::int64_t* ticks) {
    int h = 0;
    int m = 0;
    int s = 0;
    if (!in->digits(2, &h) || !in->take(':') || !in->digits(2, &m) || !in->take(':') || !in->digits(2, &s))
        return false;
    // Neither 24:00:00 nor a leap second 60 is accepted.
    if (h > 23 || m > 59 || s > 59) return false;
    *seconds = h * 3600 + m * 60 + s;
    *ticks = 0;
    if (!in->take('.')) return true;
    int digits = 0;
    for (; !in->done() && *in->p >= '0' && *in->p <= '9'; ++in->p, ++digits) {
        // A tick is the seventh decimal place. Further digits are read but cut off, not rounded,
        // so the fraction never carries into the seconds.
        if (digits < 7) *ticks = *ticks * 10 + (*in->p - '0');
    }
    // Scales a short fraction up to ticks: ".05" gives 5 after two digits, and five more factors
    // of ten make 500000.
    for (int d = digits; d < 7; ++d) *ticks *= 10;
    // A point with no digit after it is an error.
    return digits > 0;
}

// Z, or +HH:MM / -HH:MM as seconds east of UTC.
bool read_zone(TextIn* in, std::int64_t* offset) {
    *offset = 0;
    if (in->take('Z')) return true;
    const char sign = in->peek();
    // The zone is required; a time without one is rejected and not taken as UTC or local time.
    if (sign != '+' && sign != '-') return false;
    ++in->p;
    int h = 0;
    int m = 0;
    // The sign covers the hours and the minutes together: "-05:30" gives -(18000 + 1800) = -19800.
    if (!in->digits(2, &h) || !in->take(':') || !in->digits(2, &m) || h > 23 || m > 59) return false;
    *offset = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
    return true;
}

// Seconds since 1601 and ticks (0 <= ticks < 10^7) as one DateTime, if it fits.
bool to_date_time(std::int64_t seconds, std::int64_t ticks, UA_DateTime* out) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / ua::kTicksPerSecond;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / ua::kTicksPerSecond;
    // The lowest time is second -922337203686 plus 5224192 ticks, and that second alone times 10^7
    // overflows. Moved by one it is -922337203685 and -4775808 ticks, where both the product and
    // the sum fit.
    if (seconds < 0 && ticks > 0) {  // so that the product stays in range near the lowest time
        ++seconds;
        ticks -= ua::kTicksPerSecond;
    }
    // This bounds the product only. At the highest second the ticks can still push the sum over,
    // which the checked addition below catches.
    if (seconds > kMax || seconds < kMin) return false;
    std::int64_t sum = 0;
    if (__builtin_add_overflow(seconds * ua::kTicksPerSecond, ticks, &sum)) return false;
    *out = sum;
    return true;
}

}  // namespace

namespace ua {

// The bytes need no terminating zero. Length 0 is handled here because string_fill takes only
// positive lengths, and it gives the empty string, not the null one.
UA_Int32 copy_text(const char* bytes, std::size_t n, UA_String* out) {
    make_null(out);
    if (n > static_cast<std::size_t>(std::numeric_limits<UA_Int32>::max())) return UA_RETVAL_INVALID;
    if (n == 0) {
        out->length = 0;
        return UA_RETVAL_OK;
    }
    return string_fill(out, bytes, static_cast<UA_Int32>(n));
}

UA_Int32 finish_bytes(TextOut& text, UA_String* out) {
    make_null(out);
    // Tested before the size, so that a text which ran out of memory is not taken for an empty
    // one.
    if (text.failed()) return UA_RETVAL_NOMEM;
    if (text.size() == 0) {
        out->length = 0;
        return UA_RETVAL_OK;
    }
    return text.finish(out);
}

// The null and the empty string both add nothing, so the text cannot tell them apart.
void put_string(TextOut& out, const UA_String& s) {
    if (s.length > 0 && s.data != nullptr) out.put(s.data, static_cast<std::size_t>(s.length));
}

void put_base64(TextOut& out, const UA_ByteString& s) {
    if (s.length > 0 && s.data != nullptr) out.put_base64(s.data, static_cast<std::size_t>(s.length));
}

UA_Int32 read_qualified_name(TextIn in, UA_QualifiedName* out) {
    UA_QualifiedName_init(out);
    const char* colon = in.p;
    while (colon != in.end && *colon >= '0' && *colon <= '9') ++colon;
    // Digits count as a namespace only with a ':' right after them. "2:Pump" is Pump in namespace
    // 2, while "12abc" and ":x" are whole names in namespace 0.
    if (colon != in.p && colon != in.end && *colon == ':') {
        std::uint64_t ns = 0;
        // A prefix that is too large, as in "70000:x", is an error; it is not read as part of the
        // name.
        if (!in.decimal(0xFFFF, 5, &ns)) return UA_RETVAL_INVALID;
        ++in.p;
        out->namespaceIndex = static_cast<UA_UInt16>(ns);
    }
    return copy_text(in.p, in.left(), &out->name);
}

// Makes the same test as read_qualified_name, on a stored name. The two must change together, or
// printed names would no longer read back as they were.
bool name_reads_as_namespace(const UA_String& name) {
    if (name.length <= 0 || name.data == nullptr) return false;
    UA_Int32 i = 0;
    while (i < name.length && name.data[i] >= '0' && name.data[i] <= '9') ++i;
    return i > 0 && i < name.length && name.data[i] == ':';
}

}  // namespace ua

extern "C" {

// ---- Constructors --------------------------------------------------------------

UA_Int32 UA_NodeId_numeric(UA_UInt16 ns, UA_UInt32 value, UA_NodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    return set_numeric(ns, value, out);
}

UA_Int32 UA_NodeId_string(UA_UInt16 ns, const char* text, UA_NodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    ua::node_id_init(out);
    // out has been initialised by now, so after a failure it is still a valid id.
    if (text == nullptr) return UA_RETVAL_INVALID;
    const UA_Int32 rc = ua::copy_text(text, std::strlen(text), &out->identifier.string);
    if (rc != UA_RETVAL_OK) {
        ua::node_id_init(out);
        return rc;
    }
    // The form is set only once the copy exists, so a string id is never left without its string.
    out->encodingByte = UA_NODEIDTYPE_STRING;
    out->namespace_ = ns;
    return UA_RETVAL_OK;
}

UA_Int32 UA_NodeId_guid(UA_UInt16 ns, const UA_Guid* guid, UA_NodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    ua::node_id_init(out);
    if (guid == nullptr) return UA_RETVAL_INVALID;
    out->encodingByte = UA_NODEIDTYPE_GUID;
    out->namespace_ = ns;
    out->identifier.guid = *guid;
    return UA_RETVAL_OK;
}

UA_Int32 UA_NodeId_byteString(UA_UInt16 ns, const UA_Byte* bytes, UA_Int32 length, UA_NodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    ua::node_id_init(out);
    // -1 stands for the null byte string and 0 for the empty one; neither needs bytes, so a null
    // pointer is accepted with them.
    if (length < -1 || (length > 0 && bytes == nullptr)) return UA_RETVAL_INVALID;
    UA_Int32 rc = UA_RETVAL_OK;
    if (length > 0) {
        rc = ua::string_fill(&out->identifier.byteString, bytes, length);
    } else {
        // string_fill needs a positive length, so these two are stored as the length alone,
        // without a block.
        out->identifier.byteString.length = length;
    }
    if (rc != UA_RETVAL_OK) {
        ua::node_id_init(out);
        return rc;
    }
    out->encodingByte = UA_NODEIDTYPE_BYTESTRING;
    out->namespace_ = ns;
    return UA_RETVAL_OK;
}

// ---- Node ids and expanded node ids ------------------------------------------------

UA_Int32 UA_NodeId_parse(const char* text, UA_NodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    // Even without a text, out is initialised, so the caller can handle it the same way after
    // success and failure.
    if (text == nullptr) {
        UA_NodeId_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_node_id(ua::text_of(text), out);
}

// The counterpart of UA_NodeId_parse for a counted string, which has no terminating zero.
UA_Int32 UA_NodeId_parseText(const UA_String* text, UA_NodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_NodeId_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_node_id(ua::text_of(text), out);
}

UA_Int32 UA_NodeId_print(const UA_NodeId* id, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    // This overwrites the fields and frees nothing, as in the other print functions here: a string
    // that out already owns must be released by the caller first.
    make_null(out);
    TextOut text;
    // For an unknown form the partly built text is dropped, and out stays the null string.
    if (id == nullptr || !put_node_id(text, *id, true)) return UA_RETVAL_INVALID;
    return text.finish(out);
}

UA_Int32 UA_ExpandedNodeId_parse(const char* text, UA_ExpandedNodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_ExpandedNodeId_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_expanded(ua::text_of(text), out);
}

UA_Int32 UA_ExpandedNodeId_parseText(const UA_String* text, UA_ExpandedNodeId* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_ExpandedNodeId_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_expanded(ua::text_of(text), out);
}

UA_Int32 UA_ExpandedNodeId_print(const UA_ExpandedNodeId* id, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    make_null(out);
    if (id == nullptr) return UA_RETVAL_INVALID;
    TextOut text;
    const UA_Byte flags = id->nodeId.encodingByte;
    if (flags & UA_NODEIDTYPE_SERVERINDEX_FLAG) {
        text.put("svr=");
        text.put_decimal(id->serverIndex);
        text.put(';');
    }
    // The URI takes the place of the numeric namespace, so put_node_id is told below to leave
    // "ns=" out.
    const bool uri = (flags & UA_NODEIDTYPE_NAMESPACE_URI_FLAG) != 0;
    if (uri) {
        text.put("nsu=");
        const UA_String& u = id->namespaceUri;
        for (UA_Int32 i = 0; u.data != nullptr && i < u.length; ++i) {
            // read_uri ends at the first ';' and decodes after '%', so these two must be escaped
            // for the URI to read back. ';' is 0x3B, whose halves 3 and 11 give "%3B"; '%' becomes
            // "%25".
            if (u.data[i] == '%' || u.data[i] == ';') {
                const char escape[] = {'%', kUpperHex[u.data[i] >> 4], kUpperHex[u.data[i] & 0x0F]};
                // The array has no terminating zero, so its size is passed along.
                text.put(escape, sizeof escape);
                continue;
            }
            text.put(static_cast<char>(u.data[i]));
        }
        text.put(';');
    }
    if (!put_node_id(text, id->nodeId, !uri)) return UA_RETVAL_INVALID;
    return text.finish(out);
}

// ---- Qualified names ---------------------------------------------------------------

UA_Int32 UA_QualifiedName_parse(const char* text, UA_QualifiedName* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_QualifiedName_init(out);
        return UA_RETVAL_INVALID;
    }
    return ua::read_qualified_name(ua::text_of(text), out);
}

UA_Int32 UA_QualifiedName_parseText(const UA_String* text, UA_QualifiedName* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_QualifiedName_init(out);
        return UA_RETVAL_INVALID;
    }
    return ua::read_qualified_name(ua::text_of(text), out);
}

UA_Int32 UA_QualifiedName_print(const UA_QualifiedName* name, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    make_null(out);
    if (name == nullptr) return UA_RETVAL_INVALID;
    TextOut text;
    // Namespace 0 is normally left out. A name such as "5:x" would then read back as x in
    // namespace 5, so it is written "0:5:x".
    if (name->namespaceIndex != 0 || ua::name_reads_as_namespace(name->name)) {
        text.put_decimal(name->namespaceIndex);
        text.put(':');
    }
    ua::put_string(text, name->name);
    return text.finish(out);
}

// ---- GUIDs and base64 ----------------------------------------------------------------

UA_Int32 UA_Guid_parse(const char* text, UA_Guid* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text != nullptr && read_guid(ua::text_of(text), out)) return UA_RETVAL_OK;
    // Covers both the missing and the malformed text, as read_guid leaves out untouched when it
    // fails.
    UA_Guid_init(out);
    return UA_RETVAL_INVALID;
}

UA_Int32 UA_Guid_print(const UA_Guid* guid, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    make_null(out);
    if (guid == nullptr) return UA_RETVAL_INVALID;
    TextOut text;
    put_guid(text, *guid);
    return text.finish(out);
}

UA_Int32 UA_ByteString_parseBase64(const char* text, UA_ByteString* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    make_null(out);
    TextOut bytes;
    // Decoding goes into a separate buffer, so a text that turns out bad halfway leaves out as the
    // null string.
    if (text == nullptr || !ua::read_base64(ua::text_of(text), &bytes)) return UA_RETVAL_INVALID;
    return ua::finish_bytes(bytes, out);
}

UA_Int32 UA_ByteString_printBase64(const UA_ByteString* bytes, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    make_null(out);
    if (bytes == nullptr) return UA_RETVAL_INVALID;
    TextOut text;
    ua::put_base64(text, *bytes);
    return text.finish(out);
}

// ---- Date and time -------------------------------------------------------------------

UA_Int32 UA_DateTime_parseIso(const char* text, UA_DateTime* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    *out = 0;
    // out already holds 0 here and keeps it on each failure below, since to_date_time writes it
    // only on success.
    if (text == nullptr) return UA_RETVAL_INVALID;
    TextIn in = ua::text_of(text);
    std::int64_t days = 0;
    std::int64_t second_of_day = 0;
    std::int64_t ticks = 0;
    std::int64_t offset = 0;
    // The readers share one cursor and each starts where the one before stopped, so their order is
    // the order of the text; the last test refuses anything after the zone.
    if (!read_date(&in, &days) || !in.take('T') || !read_clock(&in, &second_of_day, &ticks) ||
        !read_zone(&in, &offset) || !in.done()) {
        return UA_RETVAL_INVALID;
    }
    // The offset counts east of UTC, so it is subtracted: 1970-01-01T02:00:00+02:00 is 7200 - 7200
    // = 0 seconds from 1970, and the constant then moves the origin to 1601.
    const std::int64_t seconds = days * ua::kSecondsPerDay + second_of_day - offset + ua::kUnixEpochSeconds;
    return to_date_time(seconds, ticks, out) ? UA_RETVAL_OK : UA_RETVAL_INVALID;
}

// Prints in UTC with a closing Z; a time of 0 gives 1601-01-01T00:00:00Z.
UA_Int32 UA_DateTime_printIso(UA_DateTime time, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    make_null(out);
    TextOut text;
    put_date_time(text, time);
    return text.finish(out);
}

}  // extern "C"
