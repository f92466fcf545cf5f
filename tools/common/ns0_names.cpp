/*
 * Answers name and id lookups about namespace zero by browsing the compiled address space instead
 * of keeping tables of its own. The browsing goes through targets(), which lists what one node
 * refers to; reference types are collected by following subtypes, and enumeration names by reading
 * the properties of the data type. Both results stay in function-local statics, so later calls are
 * plain linear searches. Node classes are looked up as one more enumeration, while status codes
 * bypass the address space and are tried one by one. If the address space can't be set up, the
 * enumeration lookups find nothing and References is the one reference type known.
 */
#include "ns0_names.h"

#include <cctype>
#include <map>
#include <vector>

#include "ua_addressspace.h"
#include "ua_services_addressspace.h"
#include "ua_statuscodes.h"

namespace uatools {
namespace {

constexpr UA_UInt32 kReferences = 31;
constexpr UA_UInt32 kHasSubtype = 45;
constexpr UA_UInt32 kHasProperty = 46;
constexpr UA_UInt32 kNodeClassType = 257;

// Namespace zero, compiled into the library: made once, on first use.
struct Ns0 {
    UA_AddressSpace as;
    bool ready;
    // A failed init is remembered in ready and not tried again, since the one instance is a
    // static. The destructor then skips the release.
    Ns0() { ready = UA_AddressSpace_init(&as, nullptr) == UA_STATUSCODE_GOOD; }
    ~Ns0() {
        if (ready) UA_AddressSpace_deleteMembers(&as);
    }
    // A copy would release the same address space a second time in its destructor.
    Ns0(const Ns0&) = delete;
    Ns0& operator=(const Ns0&) = delete;
};

const UA_AddressSpace* ns0() {
    // Built by the first caller and destroyed at program exit; the language makes this first
    // initialization safe between threads.
    static Ns0 space;
    return space.ready ? &space.as : nullptr;
}

std::string text_of(const UA_String& s) {
    // A length of zero or less gives "" before the cast to size_t, where a negative length would
    // become a huge one.
    return s.length > 0 ? std::string(reinterpret_cast<const char*>(s.data), static_cast<std::size_t>(s.length)) : "";
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter because std::tolower is undefined for a negative char, which a byte above
    // 0x7F can be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

UA_NodeId numeric(UA_UInt32 id) {
    UA_NodeId n;
    UA_NodeId_init(&n);
    n.encodingByte = UA_NODEIDTYPE_NUMERIC;
    n.identifier.numeric = id;
    return n;
}

struct Named {
    std::string name;
    UA_UInt32 id;
};

// The targets of the forward references of `type` (and its subtypes) from
// node i=id, with their browse names.
std::vector<Named> targets(UA_UInt32 id, UA_UInt32 type) {
    std::vector<Named> found;
    const UA_AddressSpace* as = ns0();
    // Callers see an empty list here, just as for a node without such references.
    if (as == nullptr) return found;
    UA_BrowseDescription d;
    UA_BrowseDescription_init(&d);
    d.nodeId = numeric(id);
    d.referenceTypeId = numeric(type);
    d.includeSubtypes = UA_TRUE;
    d.resultMask = 0x3F;
    // The request points at objects on this stack, so unlike the response it must not get a
    // deleteMembers call.
    UA_BrowseDescription* descriptions[1] = {&d};
    UA_BrowseRequest request;
    UA_BrowseRequest_init(&request);
    request.nodesToBrowseSize = 1;
    request.nodesToBrowse = descriptions;  // borrowed
    UA_BrowseResponse response;
    UA_BrowseResponse_init(&response);
    if (UA_Services_browse(as, nullptr, &request, &response) == UA_STATUSCODE_GOOD && response.resultsSize == 1) {
        const UA_BrowseResult& r = *response.results[0];
        for (UA_Int32 i = 0; i < r.referencesSize; ++i) {
            const UA_ReferenceDescription& ref = *r.references[i];
            const UA_NodeId& target = ref.nodeId.nodeId;
            // The two high bits of the encoding byte are flags for a namespace URI and a server
            // index, so they are masked off. What is left orders the numeric forms first (two-byte
            // 0, four-byte 1, numeric 2), and string, GUID and opaque ids are passed over.
            if (target.namespace_ != 0 || (target.encodingByte & 0x3F) > UA_NODEIDTYPE_NUMERIC) continue;
            found.push_back({text_of(ref.browseName.name), target.identifier.numeric});
        }
    }
    // Needed after a failed browse too; the names were copied into std::string, so nothing in
    // found points into the response.
    UA_BrowseResponse_deleteMembers(&response);
    return found;
}

// Every reference type of namespace zero: References and its subtypes.
const std::vector<Named>& reference_types() {
    static const std::vector<Named> all = [] {
        std::vector<Named> out{{"References", kReferences}};
        // The list is its own work queue: the subtypes of entry i are appended and visited later,
        // until no entry adds more. An index is used because push_back may move the elements and
        // invalidate iterators.
        for (std::size_t i = 0; i < out.size(); ++i)
            for (Named& n : targets(out[i].id, kHasSubtype)) out.push_back(std::move(n));
        return out;
    }();
    return all;
}

struct EnumValue {
    UA_Int64 value;
    std::string name;
};

// The names of an enumeration's values: its EnumStrings (value = index) or
// its EnumValues.
std::vector<EnumValue> read_enum_values(UA_UInt32 dataType) {
    std::vector<EnumValue> out;
    for (const Named& p : targets(dataType, kHasProperty)) {
        if (p.name != "EnumStrings" && p.name != "EnumValues") continue;
        UA_NodeId id = numeric(p.id);
        UA_DataValue dv;
        // Done before the read so that the release at the end of the loop is valid when the read
        // fails.
        UA_DataValue_init(&dv);
        const UA_Variant& v = dv.value;
        if (UA_AddressSpace_readValue(ns0(), &id, &dv) == UA_STATUSCODE_GOOD && v.vt != nullptr && v.data != nullptr) {
            // A scalar is treated as an array of one; an array length of zero or less runs the
            // loop not at all.
            const UA_Int32 count = (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) ? v.arrayLength : 1;
            for (UA_Int32 i = 0; i < count; ++i) {
                // An EnumStrings entry has no number of its own: the third text, at i = 2, names
                // the value 2.
                if (v.vt->ns0Id == UA_[UA_LOCALIZEDTEXT].ns0Id) {
                    out.push_back({i, text_of(static_cast<const UA_LocalizedText*>(v.data[i])->text)});
                    continue;
                }
                const auto* x = static_cast<const UA_ExtensionObject*>(v.data[i]);
                // The type test has to come first, as x points to an extension object only if it
                // passes.
                if (v.vt->ns0Id != UA_[UA_EXTENSIONOBJECT].ns0Id ||
                    x->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING)
                    continue;
                UA_EnumValueType e;
                UA_EnumValueType_init(&e);
                // An entry that doesn't decode is left out and the others are kept; e is released
                // in both cases.
                UA_Int32 pos = 0;
                if (UA_EnumValueType_decodeBinary(&x->body, &pos, &e) == UA_RETVAL_OK)
                    out.push_back({e.value, text_of(e.displayName.text)});
                UA_EnumValueType_deleteMembers(&e);
            }
        }
        UA_DataValue_deleteMembers(&dv);
    }
    return out;
}

// As read_enum_values, each enumeration read once: the printer asks for a
// name per value it prints.
const std::vector<EnumValue>& enum_values(UA_UInt32 dataType) {
    static std::map<UA_UInt32, std::vector<EnumValue>> known;
    // An empty result is stored as well, so asking about a type without names browses once. The
    // returned reference stays valid while the map grows, because std::map doesn't move its
    // elements.
    auto found = known.find(dataType);
    if (found == known.end()) found = known.emplace(dataType, read_enum_values(dataType)).first;
    return found->second;
}

}  // namespace

std::string reference_type_name(UA_UInt32 id) {
    for (const Named& n : reference_types())
        if (n.id == id) return n.name;
    return "";
}

bool reference_type_by_name(std::string_view name, UA_UInt32* id) {
    for (const Named& n : reference_types()) {
        // The comparison is exact, unlike the one for enumeration values, and *id is left
        // untouched when nothing matches.
        if (n.name != name) continue;
        *id = n.id;
        return true;
    }
    return false;
}

std::string enum_value_name(UA_UInt32 dataType, UA_Int64 value) {
    for (const EnumValue& e : enum_values(dataType))
        if (e.value == value) return e.name;
    return "";
}

bool enum_value_by_name(UA_UInt32 dataType, std::string_view name, UA_Int64* value) {
    for (const EnumValue& e : enum_values(dataType)) {
        // Where two names differ in case alone, the first one read wins.
        if (!same_ignoring_case(e.name, name)) continue;
        *value = e.value;
        return true;
    }
    return false;
}

bool is_enumeration(UA_UInt32 dataType) {
    return !enum_values(dataType).empty();
}

bool status_code_by_name(std::string_view name, UA_StatusCode* code) {
    // The table is searched by code: every code of the three severities
    // with its sub-code bits clear.
    for (UA_UInt32 severity : {0x00000000u, 0x40000000u, 0x80000000u}) {
        for (UA_UInt32 sub = 0; sub <= 0xFFFFu; ++sub) {
            const UA_StatusCode c = severity | (sub << 16);
            // A code without a name gives null, which must be ruled out before the comparison with
            // the string_view.
            const char* n = UA_StatusCode_name(c);
            if (n != nullptr && name == n) {
                *code = c;
                return true;
            }
        }
    }
    return false;
}

std::string node_class_name(UA_UInt32 nodeClass) {
    return nodeClass == 0 ? "" : enum_value_name(kNodeClassType, nodeClass);
}

bool node_class_by_name(std::string_view name, UA_UInt32* nodeClass) {
    UA_Int64 v = 0;
    // Value 0 counts as no node class in both directions, even where the enumeration has a name
    // for it.
    if (!enum_value_by_name(kNodeClassType, name, &v) || v == 0) return false;
    *nodeClass = static_cast<UA_UInt32>(v);
    return true;
}

}  // namespace uatools
