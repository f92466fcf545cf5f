// The built-in types' operations by type index, for the generic record code.
#include "core/internal.h"

namespace ua {

// Builds a table through which generic code can run a built-in type's operations knowing only its
// type index. The lambda casts the untyped pointer back to T for the type's own deleteMembers.
#define BUILTIN(T)                                                                                   \
    {                                                                                                \
        UA_UNTYPED_OPS(T), [](void* p) -> UA_Int32 { return T##_deleteMembers(static_cast<T*>(p)); } \
    }

// The position is the type index: UA_Boolean is entry 0 and UA_Double entry 10. Entries must keep
// that order, or a value would be handled as another type.
const BuiltinOps builtin_ops[UA_DIAGNOSTICINFO + 1] = {
    BUILTIN(UA_Boolean),         BUILTIN(UA_SByte),         BUILTIN(UA_Byte),
    BUILTIN(UA_Int16),           BUILTIN(UA_UInt16),        BUILTIN(UA_Int32),
    BUILTIN(UA_UInt32),          BUILTIN(UA_Int64),         BUILTIN(UA_UInt64),
    BUILTIN(UA_Float),           BUILTIN(UA_Double),        BUILTIN(UA_String),
    BUILTIN(UA_DateTime),        BUILTIN(UA_Guid),          BUILTIN(UA_ByteString),
    BUILTIN(UA_XmlElement),      BUILTIN(UA_NodeId),        BUILTIN(UA_ExpandedNodeId),
    BUILTIN(UA_StatusCode),      BUILTIN(UA_QualifiedName), BUILTIN(UA_LocalizedText),
    BUILTIN(UA_ExtensionObject), BUILTIN(UA_DataValue),     BUILTIN(UA_Variant),
    BUILTIN(UA_DiagnosticInfo),
};

}  // namespace ua
