/*
 * Answers small questions for the address-space services: whether a node class has an attribute,
 * how a local id becomes an expanded one, and whether a session user holds a role. The attribute
 * check is a lookup of class bits in a constant table indexed by attribute id, and the role check
 * scans a comma-separated list in place, without allocating.
 */
#include "services/services_common.h"

#include <cstring>

namespace ua {
namespace {

// Node classes are single bits, so a table entry can join several and one AND tests membership.
constexpr UA_UInt32 kAll = 0xFF;
constexpr UA_UInt32 kTypes =
    UA_NODECLASS_OBJECTTYPE | UA_NODECLASS_VARIABLETYPE | UA_NODECLASS_REFERENCETYPE | UA_NODECLASS_DATATYPE;
constexpr UA_UInt32 kValues = UA_NODECLASS_VARIABLE | UA_NODECLASS_VARIABLETYPE;

// The node classes of each attribute, by attribute id.
constexpr UA_UInt32 kClassesOf[] = {
    0,                                        // no attribute 0
    kAll,                                     // NodeId
    kAll,                                     // NodeClass
    kAll,                                     // BrowseName
    kAll,                                     // DisplayName
    kAll,                                     // Description
    kAll,                                     // WriteMask
    kAll,                                     // UserWriteMask
    kTypes,                                   // IsAbstract
    UA_NODECLASS_REFERENCETYPE,               // Symmetric
    UA_NODECLASS_REFERENCETYPE,               // InverseName
    UA_NODECLASS_VIEW,                        // ContainsNoLoops
    UA_NODECLASS_OBJECT | UA_NODECLASS_VIEW,  // EventNotifier
    kValues,                                  // Value
    kValues,                                  // DataType
    kValues,                                  // ValueRank
    kValues,                                  // ArrayDimensions
    UA_NODECLASS_VARIABLE,                    // AccessLevel
    UA_NODECLASS_VARIABLE,                    // UserAccessLevel
    UA_NODECLASS_VARIABLE,                    // MinimumSamplingInterval
    UA_NODECLASS_VARIABLE,                    // Historizing
    UA_NODECLASS_METHOD,                      // Executable
    UA_NODECLASS_METHOD,                      // UserExecutable
    UA_NODECLASS_DATATYPE,                    // DataTypeDefinition
    kAll,                                     // RolePermissions
    kAll,                                     // UserRolePermissions
    kAll,                                     // AccessRestrictions
    UA_NODECLASS_VARIABLE,                    // AccessLevelEx
};

}  // namespace

// The bounds test comes first, so ids past the table's end give false. Id 0 gives false too, as
// its entry has no bits. Value, id 13, passes for variables and variable types only.
bool attribute_of_class(UA_UInt32 attributeId, UA_UInt32 nodeClass) {
    return attributeId < sizeof kClassesOf / sizeof kClassesOf[0] && (kClassesOf[attributeId] & nodeClass) != 0;
}

UA_StatusCode expanded_copy(const UA_NodeId& id, UA_ExpandedNodeId* out) {
    UA_ExpandedNodeId_init(out);
    return copy_id(id, &out->nodeId);
}

}  // namespace ua

// Compares whole list items byte for byte, so case and spaces count and "admin" does not match
// "administrator". A missing user, role or list gives false.
extern "C" UA_Boolean UA_SessionUser_hasRole(const UA_SessionUser* user, const char* role) {
    if (user == nullptr || role == nullptr || user->roles.length <= 0 || user->roles.data == nullptr) return UA_FALSE;
    const std::size_t wanted = std::strlen(role);
    const char* roles = reinterpret_cast<const char*>(user->roles.data);
    const auto length = static_cast<std::size_t>(user->roles.length);
    // In "admin,operator" the items span 0 to 5 and 6 to 14. The last one has no comma, so it ends
    // at the length, and start becomes 15, which ends the loop.
    for (std::size_t start = 0; start <= length;) {
        const void* comma = std::memchr(roles + start, ',', length - start);
        const std::size_t end =
            comma != nullptr ? static_cast<std::size_t>(static_cast<const char*>(comma) - roles) : length;
        if (end - start == wanted && std::memcmp(roles + start, role, wanted) == 0) return UA_TRUE;
        start = end + 1;
    }
    return UA_FALSE;
}
