#include "services/services_common.h"

namespace ua {
namespace {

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

bool attribute_of_class(UA_UInt32 attributeId, UA_UInt32 nodeClass) {
    return attributeId < sizeof kClassesOf / sizeof kClassesOf[0] && (kClassesOf[attributeId] & nodeClass) != 0;
}

UA_StatusCode expanded_copy(const UA_NodeId& id, UA_ExpandedNodeId* out) {
    UA_ExpandedNodeId_init(out);
    return copy_id(id, &out->nodeId);
}

}  // namespace ua
