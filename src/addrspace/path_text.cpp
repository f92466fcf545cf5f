// The text form of a relative path (ua_text.h): "/2:Block&.Name",
// "<!HasChild>2:Wheel". The reference types between '<' and '>' are those of
// namespace zero, by the browse names of its tables.
#include <cstring>

#include "addrspace/ns0.h"
#include "builtins/strings.h"
#include "builtins/text_forms.h"
#include "ua_text.h"

using ua::TextIn;
using ua::TextOut;

namespace {

constexpr UA_UInt32 kHierarchicalReferences = 33;
constexpr UA_UInt32 kAggregates = 44;
constexpr std::uint8_t kReferenceTypeClass = 32;
constexpr const char kReserved[] = "/.<>:#!&";

// strchr also finds the terminating zero of its string, so a zero byte has to be ruled out first.
bool reserved(char c) {
    return c != '\0' && std::strchr(kReserved, c) != nullptr;
}

// The reference type of namespace zero whose browse name is the n bytes at
// name, or 0.
UA_UInt32 reference_type_named(const char* name, std::size_t n) {
    // A scan over the nodes in turn, since the tables are indexed by id and not by name.
    for (std::uint32_t i = 0; i < ua::ns0::node_count; ++i) {
        const ua::ns0::Node& node = ua::ns0::nodes[i];
        if (node.nodeClass != kReferenceTypeClass) continue;
        const UA_String browse = ua::ns0::text(node.browseName);
        if (browse.length == static_cast<UA_Int32>(n) && std::memcmp(browse.data, name, n) == 0) return node.id;
    }
    return 0;
}

// One element as read; its names are collected in text of their own.
struct Element {
    UA_UInt32 referenceType = kHierarchicalReferences;
    bool inverse = false;
    bool subtypes = true;
    UA_UInt16 ns = 0;
    TextOut name;
};

// A qualified name up to the end of its element (or up to the '>' of a
// reference type, which is read): leading digits and ':' give its namespace.
bool read_name(TextIn* in, bool in_brackets, UA_UInt16* ns, TextOut* name) {
    bool digits_only = true;  // so far, and nothing escaped
    const char* start = in->p;
    for (; !in->done(); ++in->p) {
        const char c = *in->p;
        if (c == '&') {
            // An '&' must stand before a reserved character: "&." gives '.', while "&a" or an '&'
            // at the end makes the name malformed.
            if (in->left() < 2 || !reserved(in->p[1])) return false;
            name->put(*++in->p);
            digits_only = false;
            continue;
        }
        if (!reserved(c)) {
            name->put(c);
            digits_only = digits_only && c >= '0' && c <= '9';
            continue;
        }
        // In "2:Wheel" the '2' is first collected as part of the name; at the ':' it is read again
        // from start as the namespace, and the name begins anew. Clearing digits_only lets this
        // happen once, so a second bare ':' falls through to the checks below and fails.
        if (c == ':' && digits_only && in->p != start) {
            TextIn number{start, in->p};
            std::uint64_t value = 0;
            if (!number.decimal(0xFFFF, 5, &value)) return false;
            *ns = static_cast<UA_UInt16>(value);
            name->clear();
            digits_only = false;
            continue;
        }
        // The '>' belongs to the bracketed type and is consumed; the '/', '.' or '<' that ends a
        // plain name is left in place, since read_element needs it to open the next element.
        if (in_brackets) return c == '>' && (++in->p, true);
        return c == '/' || c == '.' || c == '<';
    }
    // The end of the text may end a target name but cannot stand in for a missing '>'.
    return !in_brackets;
}

// INVALID for a malformed element, NOMEM when its names found no room.
UA_Int32 read_element(TextIn* in, Element* e) {
    // Reads a character without a check, so callers must have text left: count_elements tests
    // done() first, and read_path calls read_into no more often than that count.
    const char c = *in->p++;
    if (c == '.') {
        e->referenceType = kAggregates;
    } else if (c == '<') {
        // The marks may come in either order or be repeated; '#' excludes subtypes and '!' follows
        // the reference inversely.
        for (; in->peek() == '#' || in->peek() == '!'; ++in->p) {
            if (*in->p == '#') e->subtypes = false;
            if (*in->p == '!') e->inverse = true;
        }
        UA_UInt16 ns = 0;
        TextOut type;
        // Types are looked up in namespace zero alone, so "<2:Wheel>" is refused, whereas an
        // explicit "0:" passes.
        if (!read_name(in, true, &ns, &type) || ns != 0) return UA_RETVAL_INVALID;
        if (type.failed()) return UA_RETVAL_NOMEM;
        e->referenceType = reference_type_named(type.data(), type.size());
        if (e->referenceType == 0) return UA_RETVAL_INVALID;
    } else if (c != '/') {
        return UA_RETVAL_INVALID;
    }
    if (!read_name(in, false, &e->ns, &e->name)) return UA_RETVAL_INVALID;
    return e->name.failed() ? UA_RETVAL_NOMEM : UA_RETVAL_OK;
}

// Checks the whole text and counts its elements; only the last one's name
// may be empty.
UA_Int32 count_elements(TextIn in, UA_Int32* count) {
    *count = 0;
    bool empty_name = false;
    while (!in.done()) {
        // An element with an empty name was followed by another one: "/a/" is accepted, "//a" is
        // not.
        if (empty_name) return UA_RETVAL_INVALID;
        Element e;
        const UA_Int32 rc = read_element(&in, &e);
        if (rc != UA_RETVAL_OK) return rc;
        empty_name = e.name.size() == 0;
        ++*count;
    }
    return *count > 0 ? UA_RETVAL_OK : UA_RETVAL_INVALID;
}

UA_Int32 read_into(TextIn* in, UA_RelativePathElement* out) {
    Element e;
    const UA_Int32 rc = read_element(in, &e);
    if (rc != UA_RETVAL_OK) return rc;
    out->isInverse = e.inverse;
    out->includeSubtypes = e.subtypes;
    out->targetName.namespaceIndex = e.ns;
    UA_NodeId_numeric(0, e.referenceType, &out->referenceTypeId);
    return ua::finish_bytes(e.name, &out->targetName.name);
}

// Two passes over the text: the first validates and counts, the second fills an array of exactly
// that size. count_elements takes its TextIn by value, so in still stands at the start for the
// second pass.
UA_Int32 read_path(TextIn in, UA_RelativePath* out) {
    UA_RelativePath_init(out);
    UA_Int32 n = 0;
    UA_Int32 rc = count_elements(in, &n);
    if (rc != UA_RETVAL_OK) return rc;
    rc = UA_Array_new(reinterpret_cast<void***>(&out->elements), n, UA_RELATIVEPATHELEMENT);
    if (rc != UA_RETVAL_OK) {
        out->elements = nullptr;
        return UA_RETVAL_NOMEM;
    }
    // Set before the elements are filled, so that deleteMembers after a failure covers the whole
    // array.
    out->elementsSize = n;
    for (UA_Int32 i = 0; i < n && rc == UA_RETVAL_OK; ++i) rc = read_into(&in, out->elements[i]);
    if (rc != UA_RETVAL_OK) {
        UA_RelativePath_deleteMembers(out);
        UA_RelativePath_init(out);
    }
    return rc;
}

void put_escaped(TextOut& out, const UA_String& s) {
    for (UA_Int32 i = 0; s.data != nullptr && i < s.length; ++i) {
        const char c = static_cast<char>(s.data[i]);
        if (reserved(c)) out.put('&');
        out.put(c);
    }
}

bool put_element(TextOut& out, const UA_RelativePathElement& e) {
    const UA_NodeId& type = e.referenceTypeId;
    // The mask drops the flag bits above the encoding form; the forms up to UA_NODEIDTYPE_NUMERIC
    // are the numeric ones.
    const bool numeric = (type.encodingByte & 0x3F) <= UA_NODEIDTYPE_NUMERIC && type.namespace_ == 0;
    const ua::ns0::Node* node = numeric ? ua::ns0::find(type.identifier.numeric) : nullptr;
    if (node == nullptr || node->nodeClass != kReferenceTypeClass) return false;
    // The short signs '/' and '.' imply a forward reference with subtypes; an inverse Aggregates
    // has to be written "<!Aggregates>".
    const bool plain = !e.isInverse && e.includeSubtypes;
    if (plain && node->id == kHierarchicalReferences) {
        out.put('/');
    } else if (plain && node->id == kAggregates) {
        out.put('.');
    } else {
        out.put('<');
        if (!e.includeSubtypes) out.put('#');
        if (e.isInverse) out.put('!');
        put_escaped(out, ua::ns0::text(node->browseName));
        out.put('>');
    }
    // Namespace 0 is left out, as the parser assumes it. A name "2:Wheel" in namespace 0 is not
    // misread, because its colon is escaped to "2&:Wheel".
    if (e.targetName.namespaceIndex != 0) {
        out.put_decimal(e.targetName.namespaceIndex);
        out.put(':');
    }
    put_escaped(out, e.targetName.name);
    return true;
}

}  // namespace

extern "C" {

UA_Int32 UA_RelativePath_parse(const char* text, UA_RelativePath* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_RelativePath_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_path(ua::text_of(text), out);
}

UA_Int32 UA_RelativePath_parseText(const UA_String* text, UA_RelativePath* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    if (text == nullptr) {
        UA_RelativePath_init(out);
        return UA_RETVAL_INVALID;
    }
    return read_path(ua::text_of(text), out);
}

// The empty path has no text: the parser needs one element at least.
UA_Int32 UA_RelativePath_print(const UA_RelativePath* path, UA_String* out) {
    if (out == nullptr) return UA_RETVAL_INVALID;
    ua::make_null(out);
    if (path == nullptr || path->elementsSize <= 0 || path->elements == nullptr) return UA_RETVAL_INVALID;
    TextOut text;
    for (UA_Int32 i = 0; i < path->elementsSize; ++i) {
        const UA_RelativePathElement* e = path->elements[i];
        if (e == nullptr || !put_element(text, *e)) return UA_RETVAL_INVALID;
        const bool last = i + 1 == path->elementsSize;
        // Same rule as in count_elements: an empty name is allowed in the last element alone.
        if (!last && (e->targetName.name.length <= 0 || e->targetName.name.data == nullptr)) return UA_RETVAL_INVALID;
    }
    return text.finish(out);
}

}  // extern "C"
