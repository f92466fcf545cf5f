// ua-client's arguments in their text forms, besides node ids (which are
// ua-dump's, tools/common/node_text.h): relative paths and attributes.
#include <cctype>
#include <vector>

#include "cli.h"
#include "node_text.h"

namespace uaclient {
namespace {

struct ReferenceType {
    const char* name;
    UA_UInt32 id;
};
// The reference types of namespace zero, by browse name.
constexpr ReferenceType kReferenceTypes[] = {
    {"References", 31},
    {"NonHierarchicalReferences", 32},
    {"HierarchicalReferences", 33},
    {"HasChild", 34},
    {"Organizes", 35},
    {"HasEventSource", 36},
    {"HasModellingRule", 37},
    {"HasEncoding", 38},
    {"HasDescription", 39},
    {"HasTypeDefinition", 40},
    {"GeneratesEvent", 41},
    {"Aggregates", 44},
    {"HasSubtype", 45},
    {"HasProperty", 46},
    {"HasComponent", 47},
    {"HasNotifier", 48},
    {"HasOrderedComponent", 49},
    {"FromState", 51},
    {"ToState", 52},
    {"HasCause", 53},
    {"HasEffect", 54},
    {"HasHistoricalConfiguration", 56},
    {"HasSubStateMachine", 117},
    {"AlwaysGeneratesEvent", 3065},
    {"HasTrueSubState", 9004},
    {"HasFalseSubState", 9005},
    {"HasCondition", 9006},
    {"HasInterface", 17603},
    {"HasAddIn", 17604},
};
constexpr UA_UInt32 kHierarchicalReferences = 33;
constexpr UA_UInt32 kAggregates = 44;
constexpr std::string_view kReserved = "/.<>:#!&";

struct PathElement {
    UA_UInt32 referenceType = kHierarchicalReferences;
    bool inverse = false;
    bool subtypes = true;
    UA_UInt16 ns = 0;
    std::string name;
};

// A browse name up to the next element (or up to '>' in a reference type);
// leading digits and ':' give its namespace index.
bool read_name(std::string_view text, std::size_t* i, bool in_brackets, UA_UInt16* ns, std::string* name,
               std::string* error) {
    bool has_ns = false;
    bool escaped_any = false;
    for (; *i < text.size(); ++*i) {
        const char c = text[*i];
        if (c == '&') {
            if (*i + 1 == text.size() || kReserved.find(text[*i + 1]) == std::string_view::npos) {
                *error = "'&' must be followed by one of " + std::string(kReserved);
                return false;
            }
            *name += text[++*i];
            escaped_any = true;
            continue;
        }
        if (kReserved.find(c) == std::string_view::npos) {
            *name += c;
            continue;
        }
        if (c == ':' && !has_ns && !escaped_any && !name->empty() &&
            name->find_first_not_of("0123456789") == std::string::npos) {
            if (!uatools::parse_number<UA_UInt16>(*name, 0xFFFF, ns)) {
                *error = "namespace index " + *name + " is out of range";
                return false;
            }
            has_ns = true;
            name->clear();
            continue;
        }
        if (in_brackets ? c == '>' : (c == '/' || c == '.' || c == '<')) return true;
        *error =
            std::string("reserved character '") + c + "' at " + std::to_string(*i + 1) + " must be escaped with '&'";
        return false;
    }
    if (in_brackets) {
        *error = "a reference type in '<' has no closing '>'";
        return false;
    }
    return true;
}

bool read_element(std::string_view text, std::size_t* i, PathElement* e, std::string* error) {
    const char c = text[(*i)++];
    if (c == '.') {
        e->referenceType = kAggregates;
    } else if (c == '<') {
        for (; *i < text.size() && (text[*i] == '#' || text[*i] == '!'); ++*i) {
            if (text[*i] == '#') e->subtypes = false;
            if (text[*i] == '!') e->inverse = true;
        }
        UA_UInt16 ns = 0;
        std::string type;
        if (!read_name(text, i, true, &ns, &type, error)) return false;
        ++*i;  // the '>'
        const ReferenceType* found = nullptr;
        for (const ReferenceType& r : kReferenceTypes)
            if (type == r.name) found = &r;
        if (ns != 0 || found == nullptr) {
            *error = "unknown reference type " + (ns ? std::to_string(ns) + ":" : "") + type +
                     " (ua-client knows those of namespace 0 by browse name)";
            return false;
        }
        e->referenceType = found->id;
    } else if (c != '/') {
        *error = std::string("a path element starts with '/', '.' or '<', not '") + c + "'";
        return false;
    }
    return read_name(text, i, false, &e->ns, &e->name, error);
}

}  // namespace

bool parse_relative_path(std::string_view text, UA_RelativePath* path, std::string* error) {
    UA_RelativePath_init(path);
    std::vector<PathElement> elements;
    for (std::size_t i = 0; i < text.size();) {
        PathElement e;
        if (!read_element(text, &i, &e, error)) return false;
        elements.push_back(e);
    }
    if (elements.empty()) {
        *error = "a relative path has at least one element";
        return false;
    }
    for (std::size_t k = 0; k + 1 < elements.size(); ++k) {
        if (elements[k].name.empty()) {
            *error = "element " + std::to_string(k + 1) + " has no target name (only the last may omit it)";
            return false;
        }
    }
    const auto n = static_cast<UA_Int32>(elements.size());
    if (UA_Array_new(reinterpret_cast<void***>(&path->elements), n, UA_RELATIVEPATHELEMENT) != UA_RETVAL_OK) {
        *error = "out of memory";
        return false;
    }
    path->elementsSize = n;
    for (UA_Int32 k = 0; k < n; ++k) {
        UA_RelativePathElement* out = path->elements[k];
        const PathElement& e = elements[k];
        uatools::set_numeric_node_id(&out->referenceTypeId, 0, e.referenceType);
        out->isInverse = e.inverse;
        out->includeSubtypes = e.subtypes;
        out->targetName.namespaceIndex = e.ns;
        if (!uatools::copy_bytes(e.name, &out->targetName.name)) {
            UA_RelativePath_deleteMembers(path);
            *error = "out of memory";
            return false;
        }
    }
    return true;
}

int parse_attribute(std::string_view text) {
    static const char* const names[] = {
        "NodeId",
        "NodeClass",
        "BrowseName",
        "DisplayName",
        "Description",
        "WriteMask",
        "UserWriteMask",
        "IsAbstract",
        "Symmetric",
        "InverseName",
        "ContainsNoLoops",
        "EventNotifier",
        "Value",
        "DataType",
        "ValueRank",
        "ArrayDimensions",
        "AccessLevel",
        "UserAccessLevel",
        "MinimumSamplingInterval",
        "Historizing",
        "Executable",
        "UserExecutable",
        "DataTypeDefinition",
        "RolePermissions",
        "UserRolePermissions",
        "AccessRestrictions",
        "AccessLevelEx",
    };
    constexpr int count = sizeof names / sizeof names[0];
    UA_UInt32 number = 0;
    if (uatools::parse_number<UA_UInt32>(text, count, &number)) return number >= 1 ? static_cast<int>(number) : -1;
    for (int i = 0; i < count; ++i) {
        const std::string_view name = names[i];
        if (name.size() != text.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same =
                std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(text[k]));
        if (same) return i + 1;
    }
    return -1;
}

}  // namespace uaclient
