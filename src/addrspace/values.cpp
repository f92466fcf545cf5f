// Variable values: where they come from (the constant tables, the store,
// the application's callbacks), whether a value fits a variable, and the
// application's side of reading and writing them.
#include <cstring>

#include "addrspace/store.h"
#include "builtins/data_value.h"
#include "core/heap.h"

namespace ua {
namespace {

// Judges whether a value fits a variable, works out what a user may do with a node, and reads and
// writes values for the application. The entry points at the end check the arguments and the
// node's class, then reading and writing pick one source in a fixed order: the node's callbacks,
// the constant tables, the value held in the store node. A successful write ends in the address
// space's valueWritten hook. The permission helpers start from a mask chosen by node and user,
// from which the application's check can only take bits away. Helpers given a NodeRef need one
// that exists.
UA_Byte type_id_of(const UA_Variant& v) {
    return v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
}

bool is_array(const UA_Variant& v) {
    return (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) != 0;
}

// The data type whose binary encoding has this id: the source of the
// encoding node's inverse HasEncoding reference.
UA_NodeId type_of_encoding(const UA_AddressSpace* as, const UA_NodeId& encoding) {
    const NodeRef n = find_node(as, encoding);
    // An unknown encoding yields the null id, which structures_fit takes as a mismatch.
    if (!n.exists()) return ns0_id(0);
    return first_target(n, id::kHasEncoding, true);
}

// Each extension object is of a structure that is the data type or one of
// its subtypes.
bool structures_fit(const UA_AddressSpace* as, const UA_Variant& v, const UA_NodeId& dataType) {
    // A scalar counts as one element. An array of length 0 or -1 has none, so the loop does not
    // run and nothing is dereferenced.
    const UA_Int32 n = is_array(v) ? v.arrayLength : 1;
    for (UA_Int32 i = 0; i < n; ++i) {
        const auto* eo = static_cast<const UA_ExtensionObject*>(v.data[i]);
        const UA_NodeId type = type_of_encoding(as, eo->typeId);
        // One element of an unknown or unrelated structure refuses the whole value; a mixed array
        // passes when each element's type is dataType or below it.
        if (is_null_id(type) || !is_subtype(as, type, dataType)) return false;
    }
    return true;
}

// The variant's type id is the type index plus one, which is also the type's number in namespace
// zero: a Double has index 10, so id 11.
bool type_fits(const UA_AddressSpace* as, const UA_Variant& v, const UA_NodeId& dataType) {
    const UA_Byte builtin = type_id_of(v);
    const UA_NodeId type = ns0_id(builtin);
    // An extension object says only that it holds some structure, so for a narrower data type the
    // elements themselves must be looked at. For Structure and BaseDataType the plain hierarchy
    // test below is enough.
    if (builtin == UA_EXTENSIONOBJECT + 1 && !same_id(dataType, ns0_id(id::kStructure)) &&
        !same_id(dataType, ns0_id(id::kBaseDataType)))
        return structures_fit(as, v, dataType);
    // Covers the same type and abstract data types above it: a Double (11) fits Number, because
    // the walk up from Double reaches it.
    if (is_subtype(as, type, dataType)) return true;
    // A value of a built-in type for a data type derived from it (Duration
    // holds a Double), and an Int32 for an enumeration.
    if (is_subtype(as, dataType, type)) return true;
    return builtin == UA_INT32 + 1 && is_subtype(as, dataType, id::kEnumeration);
}

// The dimensions of an array value: its own, or its length as one.
UA_Int32 dimension_count(const UA_Variant& v) {
    return v.arrayDimensionsLength > 0 ? v.arrayDimensionsLength : 1;
}
// The length stands in only when the value lists no dimensions; a null array's length of -1 counts
// as 0. The index k must be below dimension_count(v).
UA_Int32 dimension(const UA_Variant& v, UA_Int32 k) {
    if (v.arrayDimensionsLength > 0) return *v.arrayDimensions[k];
    return v.arrayLength > 0 ? v.arrayLength : 0;
}

// An array without listed dimensions has rank 1. One of 6 elements listed as 2 by 3 fits rank 2
// and ONEORMOREDIMENSIONS, but not rank 1 or SCALARORONEDIMENSION.
bool rank_fits(const UA_Variant& v, UA_Int32 valueRank) {
    switch (valueRank) {
        case UA_VALUERANK_SCALARORONEDIMENSION:
            return !is_array(v) || dimension_count(v) == 1;
        case UA_VALUERANK_ANY:
            return true;
        case UA_VALUERANK_SCALAR:
            return !is_array(v);
        case UA_VALUERANK_ONEORMOREDIMENSIONS:
            return is_array(v);
        default:
            // A positive rank asks for exactly that many dimensions; a negative number that is
            // none of the cases above fits nothing.
            return valueRank > 0 && is_array(v) && dimension_count(v) == valueRank;
    }
}

// A limit of 0 leaves that dimension open. With limits {2, 0} a 2 by 3 array fits, since 2 is not
// above 2 and 3 is not compared; a 3 by 2 array fails on its first dimension. Scalars pass here
// because rank_fits has already judged them.
bool dimensions_fit(const UA_Variant& v, UA_Int32 size, const UA_UInt32* dims) {
    if (!is_array(v) || size <= 0 || dims == nullptr) return true;
    if (dimension_count(v) != size) return false;
    // The cast turns a negative dimension into a huge number, -1 into 4294967295, so it fails
    // against ordinary limits.
    for (UA_Int32 k = 0; k < size; ++k)
        if (dims[k] != 0 && static_cast<UA_UInt32>(dimension(v, k)) > dims[k]) return false;
    return true;
}

}  // namespace

bool value_fits(const UA_AddressSpace* as, const UA_Variant& value, const UA_NodeId& dataType, UA_Int32 valueRank,
                UA_Int32 arrayDimensionsSize, const UA_UInt32* arrayDimensions) {
    const UA_Byte builtin = type_id_of(value);
    // Id 0 means the variant holds no value, and ids run up to 25 for DiagnosticInfo. Refusing the
    // rest first lets type_fits take the id as a known built-in type.
    if (builtin == 0 || builtin > UA_DIAGNOSTICINFO + 1) return false;
    // Null data is accepted only for an array without elements. This must come before type_fits,
    // which dereferences the elements of extension objects.
    if (value.data == nullptr && (!is_array(value) || value.arrayLength > 0)) return false;
    return type_fits(as, value, dataType) && rank_fits(value, valueRank) &&
           dimensions_fit(value, arrayDimensionsSize, arrayDimensions);
}

ValueShape value_shape(const NodeRef& n) {
    if (n.constant != nullptr) {
        const ns0::Node& c = *n.constant;
        // A constant node keeps an offset into the shared ns0::dimensions table, turned into a
        // pointer only when there are dimensions.
        return ValueShape{ns0_id(c.dataType), c.valueRank, c.arrayDimensionsCount,
                          c.arrayDimensionsCount > 0 ? ns0::dimensions + c.arrayDimensions : nullptr};
    }
    const UA_StoreNode& s = *n.stored;
    return ValueShape{s.dataType, s.valueRank, s.arrayDimensionsSize, s.arrayDimensions};
}

bool value_fits_node(const UA_AddressSpace* as, const NodeRef& n, const UA_Variant& value) {
    const ValueShape shape = value_shape(n);
    return value_fits(as, value, shape.dataType, shape.valueRank, shape.dimensionsSize, shape.dimensions);
}

bool authenticated(const UA_ServiceContext* c) {
    return c != nullptr && c->user != nullptr && c->user->kind != UA_USERKIND_ANONYMOUS;
}

namespace {

// The permissions of each kind of access the application's check decides.
constexpr UA_UInt32 kCheckedPermissions[] = {
    /* UA_ACCESSKIND_BROWSE */ kPermissionBrowse,
    /* UA_ACCESSKIND_READ */ kPermissionRead | kPermissionReadHistory,
    /* UA_ACCESSKIND_WRITE */ kPermissionWrite | kPermissionChangeHistory,
    /* UA_ACCESSKIND_CALL */ kPermissionCall,
};

}  // namespace

bool check_allows(const UA_ServiceContext* c, const UA_NodeId& node, UA_AccessKind kind) {
    if (c == nullptr || c->check == nullptr) return true;
    // The check is handed a real user record even when the context has none. Being static, the
    // record outlives the call.
    static const UA_SessionUser kAnonymous{UA_USERKIND_ANONYMOUS, UA_String{-1, nullptr}, UA_String{-1, nullptr}};
    return c->check(c->checkContext, c->user != nullptr ? c->user : &kAnonymous, &node, kind) != 0;
}

UA_UInt32 session_permissions(const NodeRef& n, const UA_ServiceContext* c) {
    // Only an anonymous user on a constant node starts from a restricted mask; store nodes and
    // authenticated users start with all bits set.
    UA_UInt32 allowed = n.constant != nullptr && !authenticated(c) ? n.constant->anonymousPermissions : 0xFFFFFFFFu;
    if (c == nullptr || c->check == nullptr) return allowed;
    const UA_NodeId id = node_id(n);
    for (UA_UInt32 kind = 0; kind < sizeof kCheckedPermissions / sizeof kCheckedPermissions[0]; ++kind)
        if ((allowed & kCheckedPermissions[kind]) != 0 && !check_allows(c, id, static_cast<UA_AccessKind>(kind)))
            allowed &= ~kCheckedPermissions[kind];
    return allowed;
}

UA_Byte user_access_level(const NodeRef& n, const UA_ServiceContext* c) {
    const UA_UInt32 allowed = session_permissions(n, c);
    // A constant node has one access level for all users; anonymous ones are narrowed through the
    // permission mask below.
    UA_Byte level = n.constant != nullptr ? n.constant->accessLevel
                    : authenticated(c)    ? n.stored->accessLevel
                                          : n.stored->userAccessLevel;
    if ((allowed & kPermissionRead) == 0) level &= static_cast<UA_Byte>(~UA_ACCESSLEVEL_CURRENTREAD);
    // Writing the status or the timestamps (0x20, 0x40) is writing too.
    if ((allowed & kPermissionWrite) == 0) level &= static_cast<UA_Byte>(~(UA_ACCESSLEVEL_CURRENTWRITE | 0x60u));
    if ((allowed & kPermissionReadHistory) == 0) level &= static_cast<UA_Byte>(~UA_ACCESSLEVEL_HISTORYREAD);
    if ((allowed & kPermissionChangeHistory) == 0) level &= static_cast<UA_Byte>(~UA_ACCESSLEVEL_HISTORYWRITE);
    return level;
}

bool user_executable(const NodeRef& n, const UA_ServiceContext* c) {
    // The application's UserExecutable is its anonymous users'.
    const bool executable = n.constant != nullptr ? (n.constant->flags & ns0::kExecutable) != 0
                            : authenticated(c)    ? n.stored->executable != 0
                                                  : n.stored->userExecutable != 0;
    return executable && (session_permissions(n, c) & kPermissionCall) != 0;
}

UA_UInt32 user_write_mask(const NodeRef& n, const UA_ServiceContext* c) {
    // Attributes of the constant tables cannot be written, whoever asks.
    if (n.constant != nullptr) return 0;
    const UA_UInt32 mask = authenticated(c) ? n.stored->writeMask : n.stored->userWriteMask;
    return (session_permissions(n, c) & kPermissionWrite) != 0 ? mask : 0;
}

UA_StatusCode read_value(const UA_AddressSpace*, const NodeRef& n, UA_DataValue* out) {
    // Callbacks come before the constant test, so that they can also supply the value of a
    // namespace-zero variable.
    if (n.stored != nullptr && n.stored->hasCallbacks) {
        const UA_NodeId id = node_id(n);
        const UA_ValueCallbacks& cb = n.stored->callbacks;
        const UA_StatusCode status = cb.read(cb.context, &id, out);
        if (status != UA_STATUSCODE_GOOD) {
            // A failed callback may have filled part of the result. It is released and initialised
            // again, so the caller gets an empty value with the error.
            UA_DataValue_deleteMembers(out);
            UA_DataValue_init(out);
        }
        return status;
    }
    if (n.constant == nullptr) {
        return UA_DataValue_copy(&n.stored->value, out) == UA_RETVAL_OK ? UA_STATUSCODE_GOOD
                                                                        : UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (n.constant->value == ns0::kNone) return UA_STATUSCODE_GOOD;  // the file gives none
    const UA_ByteString bytes = ns0::blob(n.constant->value);
    UA_Int32 pos = 0;
    if (UA_Variant_decodeBinary(&bytes, &pos, &out->value) != UA_RETVAL_OK) {
        UA_Variant_deleteMembers(&out->value);
        UA_Variant_init(&out->value);
        return UA_STATUSCODE_BADOUTOFMEMORY;  // the tables decode: only the heap can refuse
    }
    // Set only after the decode succeeded, so a failure never announces a variant that was
    // released.
    out->encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT;
    return UA_STATUSCODE_GOOD;
}

namespace {

UA_StatusCode written(UA_AddressSpace* as, const NodeRef& n, UA_StatusCode status) {
    // The hook runs for exactly GOOD, after the new value is in place or the write callback has
    // returned. The id it gets is a local, so its pointer is good only during the call.
    if (status == UA_STATUSCODE_GOOD && as != nullptr && as->valueWritten != nullptr) {
        const UA_NodeId id = node_id(n);
        as->valueWritten(as->valueWrittenContext, &id);
    }
    return status;
}

}  // namespace

namespace {

// A fixed-width scalar written over one of the same type is copied into
// the blocks the node holds already: no allocation in the steady state.
bool overwrite_scalar(UA_DataValue* held, const UA_DataValue& value) {
    const ScalarNumber from = scalar_number(value.value);
    const ScalarNumber to = scalar_number(held->value);
    // Anything but the same fixed-width type on both sides takes the copying path in write_value.
    // The vt comparison makes sure the held variant uses the built-in table entry for its index.
    if (from.width <= 0 || to.index != from.index || held->value.vt != &UA_[to.index]) return false;
    copy_fixed_element(value.value.data[0], from.width, held->value.data[0]);
    data_value_copy_fields(value, *held);
    // The element was written into the held block, so the two lengths are carried over separately
    // while the held pointers stay.
    held->value.arrayLength = value.value.arrayLength;
    held->value.arrayDimensionsLength = value.value.arrayDimensionsLength;
    return true;
}

}  // namespace

UA_StatusCode write_value(UA_AddressSpace* as, const NodeRef& n, const UA_DataValue& value) {
    if (n.stored != nullptr && n.stored->hasCallbacks) {
        const UA_ValueCallbacks& cb = n.stored->callbacks;
        if (cb.write == nullptr) return UA_STATUSCODE_BADNOTWRITABLE;
        const UA_NodeId id = node_id(n);
        return written(as, n, cb.write(cb.context, &id, &value));
    }
    if (n.constant != nullptr) return UA_STATUSCODE_BADNOTWRITABLE;  // a constant of the tables
    // The store node's own value: first the write in place, then the full copy for all other
    // values.
    if (overwrite_scalar(&n.stored->value, value)) return written(as, n, UA_STATUSCODE_GOOD);
    UA_DataValue copy;
    UA_DataValue_init(&copy);
    if (UA_DataValue_copy(&value, &copy) != UA_RETVAL_OK) {
        UA_DataValue_deleteMembers(&copy);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // The old value is released only once the copy is complete, so running out of memory leaves
    // the node as it was.
    UA_DataValue_deleteMembers(&n.stored->value);
    n.stored->value = copy;
    return written(as, n, UA_STATUSCODE_GOOD);
}

}  // namespace ua

using namespace ua;

extern "C" {

UA_StatusCode UA_AddressSpace_readValue(const UA_AddressSpace* as, const UA_NodeId* nodeId, UA_DataValue* value) {
    if (as == nullptr || nodeId == nullptr || value == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const NodeRef n = find_node(as, *nodeId);
    // Class UNSPECIFIED marks a record of additions alone, not a node with attributes, so it is
    // reported as unknown.
    if (!n.exists() || node_class(n) == UA_NODECLASS_UNSPECIFIED) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (node_class(n) != UA_NODECLASS_VARIABLE && node_class(n) != UA_NODECLASS_VARIABLETYPE)
        return UA_STATUSCODE_BADNODECLASSINVALID;
    return read_value(as, n, value);
}

UA_StatusCode UA_AddressSpace_writeValue(UA_AddressSpace* as, const UA_NodeId* nodeId, const UA_Variant* value) {
    if (as == nullptr || nodeId == nullptr || value == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const NodeRef n = find_node(as, *nodeId);
    if (!n.exists() || node_class(n) == UA_NODECLASS_UNSPECIFIED) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    // Unlike reading, writing is not offered for variable types.
    if (node_class(n) != UA_NODECLASS_VARIABLE) return UA_STATUSCODE_BADNODECLASSINVALID;
    if (!value_fits_node(as, n, *value)) return UA_STATUSCODE_BADTYPEMISMATCH;
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    dv.encodingMask = UA_DATAVALUE_ENCODINGMASK_VARIANT | UA_DATAVALUE_ENCODINGMASK_SOURCETIMESTAMP;
    // Since dv shares the caller's memory, its members must not be released here.
    dv.value = *value;  // borrowed: write_value copies what it keeps
    dv.sourceTimestamp = UA_DateTime_now();
    return write_value(as, n, dv);
}

UA_StatusCode UA_AddressSpace_setValueCallbacks(UA_AddressSpace* as, const UA_NodeId* nodeId,
                                                const UA_ValueCallbacks* callbacks) {
    // Null callbacks mean removal, but a set without read is refused because read_value calls read
    // without testing it.
    if (as == nullptr || nodeId == nullptr || (callbacks != nullptr && callbacks->read == nullptr))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    NodeRef n = find_node(as, *nodeId);
    if (!n.exists() || node_class(n) == UA_NODECLASS_UNSPECIFIED) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (node_class(n) != UA_NODECLASS_VARIABLE) return UA_STATUSCODE_BADNODECLASSINVALID;
    if (callbacks == nullptr) {
        if (n.stored == nullptr) return UA_STATUSCODE_GOOD;
        // Cleared before store_forget_if_empty, which may drop the node; n.stored must not be used
        // after that call. A store variable goes back to its held value, which callback writes
        // leave untouched.
        n.stored->hasCallbacks = UA_FALSE;
        store_forget_if_empty(as, n);
        return UA_STATUSCODE_GOOD;
    }
    // For a constant node this may first create the store node that holds the additions. On
    // failure no callback has been changed.
    const UA_StatusCode status = store_node_of(as, &n);
    if (status != UA_STATUSCODE_GOOD) return status;
    // The struct is copied, so the caller need not keep it, but the context pointer inside must
    // stay valid while the callbacks are set.
    n.stored->callbacks = *callbacks;
    n.stored->hasCallbacks = UA_TRUE;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_AddressSpace_setMethodCallback(UA_AddressSpace* as, const UA_NodeId* methodId,
                                                UA_MethodCallback callback, void* context) {
    if (as == nullptr || methodId == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    NodeRef n = find_node(as, *methodId);
    if (!n.exists() || node_class(n) == UA_NODECLASS_UNSPECIFIED) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (node_class(n) != UA_NODECLASS_METHOD) return UA_STATUSCODE_BADNODECLASSINVALID;
    if (callback == nullptr) {
        if (n.stored == nullptr) return UA_STATUSCODE_GOOD;
        // Both fields are cleared first, so that a record holding nothing else can be dropped.
        n.stored->method = nullptr;
        n.stored->methodContext = nullptr;
        store_forget_if_empty(as, n);
        return UA_STATUSCODE_GOOD;
    }
    const UA_StatusCode status = store_node_of(as, &n);
    if (status != UA_STATUSCODE_GOOD) return status;
    n.stored->method = callback;
    n.stored->methodContext = context;
    return UA_STATUSCODE_GOOD;
}

}  // extern "C"
