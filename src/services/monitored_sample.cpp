// Sampling for monitored items: one attribute read as Read reads it, and
// the EURange property of analog variables.
#include "services/monitored_sample.h"

#include <cstring>

#include "addrspace/store.h"
#include "services/services_common.h"
#include "ua_namespace_0.h"

namespace ua {
namespace {

constexpr UA_UInt32 kHasProperty = 46;
constexpr UA_UInt32 kRangeEncoding = 886;

bool is_eu_range(const UA_AddressSpace* as, const UA_NodeId& id) {
    const NodeRef n = find_node(as, id);
    if (!n.exists()) return false;
    const UA_QualifiedName name = browse_name(n);
    static const char kName[] = "EURange";
    // The length, 7 without the terminator, is compared first, so memcmp reads only names that
    // have that many bytes.
    return name.namespaceIndex == 0 && name.name.length == static_cast<UA_Int32>(sizeof kName - 1) &&
           std::memcmp(name.name.data, kName, sizeof kName - 1) == 0;
}

// Takes a scalar extension object only. The outputs are written once the body decodes, even if the
// answer is then false, so use them only on true.
bool decode_range(const UA_Variant& v, UA_Double* low, UA_Double* high) {
    if ((v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK) != UA_EXTENSIONOBJECT + 1 ||
        (v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_ARRAY) != 0 || v.data == nullptr)
        return false;
    const auto* eo = static_cast<const UA_ExtensionObject*>(v.data[0]);
    if (eo->encoding != UA_EXTENSIONOBJECT_ENCODINGMASK_BODYISBYTESTRING || eo->typeId.namespace_ != 0 ||
        eo->typeId.identifier.numeric != kRangeEncoding)
        return false;
    UA_Range range;
    UA_Int32 pos = 0;
    if (UA_Range_decodeBinary(&eo->body, &pos, &range) != UA_RETVAL_OK) return false;
    *low = range.low;
    *high = range.high;
    // An empty or reversed range is refused: 0 to 100 passes, 5 to 5 does not. A NaN bound fails
    // the comparison too.
    return range.high > range.low;
}

}  // namespace

void sample_attribute(const UA_AddressSpace* as, const UA_ServiceContext* context, const UA_ReadValueId& id,
                      UA_DataValue* out) {
    // What a Read of this one attribute with both timestamps would give,
    // without the request and response around it.
    if (as == nullptr || as->config.maxNodesPerRead < 1) {
        // The null test comes first, since the limit is read through the same pointer. A limit
        // below 1 refuses even this single read, and the mask announces a status and no value.
        out->encodingMask = UA_DATAVALUE_ENCODINGMASK_STATUSCODE;
        out->status = as == nullptr ? UA_STATUSCODE_BADINVALIDARGUMENT : UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    read_one_now(as, context, id, 2, out);  // both timestamps
}

// The first forward HasProperty reference to an EURange settles the answer: if its value cannot be
// read or is no valid range, the result is false and no later reference is tried.
bool eu_range(const UA_AddressSpace* as, const UA_NodeId& node, UA_Double* low, UA_Double* high) {
    const NodeRef n = find_node(as, node);
    if (!n.exists()) return false;
    const UA_UInt32 count = reference_count(n);
    for (UA_UInt32 k = 0; k < count; ++k) {
        const RefView r = reference_at(n, k);
        // The node lookup in is_eu_range comes last, so it is made only for forward property
        // references.
        if (r.inverse || !same_id(r.type, ns0_id(kHasProperty)) || !is_eu_range(as, r.target)) continue;
        UA_DataValue v;
        UA_DataValue_init(&v);
        const bool found =
            UA_AddressSpace_readValue(as, &r.target, &v) == UA_STATUSCODE_GOOD && decode_range(v.value, low, high);
        // Can be released on both outcomes, because decode_range has copied the two numbers out.
        UA_DataValue_deleteMembers(&v);
        return found;
    }
    return false;
}

bool numeric_value(const UA_Variant& v) {
    // The mask drops the array bits, so an array is judged by its element type. The numeric types
    // lie side by side from SByte to Double, with Boolean just below and String just above.
    const UA_Byte type = v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK;
    return type >= UA_SBYTE + 1 && type <= UA_DOUBLE + 1;
}

// Element k is not compared with the array length, so the caller must keep it in range; a scalar
// is element 0.
bool number_at(const UA_Variant& v, UA_Int32 k, UA_Double* out) {
    if (!numeric_value(v) || v.data == nullptr) return false;
    const void* p = v.data[k];
    // Subtracting one turns the encoded type id back into the UA_ type constant.
    switch ((v.encodingMask & UA_VARIANT_ENCODINGMASKTYPE_TYPEID_MASK) - 1) {
        case UA_SBYTE:
            *out = *static_cast<const UA_SByte*>(p);
            return true;
        case UA_BYTE:
            *out = *static_cast<const UA_Byte*>(p);
            return true;
        case UA_INT16:
            *out = *static_cast<const UA_Int16*>(p);
            return true;
        case UA_UINT16:
            *out = *static_cast<const UA_UInt16*>(p);
            return true;
        case UA_INT32:
            *out = *static_cast<const UA_Int32*>(p);
            return true;
        case UA_UINT32:
            *out = *static_cast<const UA_UInt32*>(p);
            return true;
        // A Double holds integers exactly only up to 2^53, so larger 64-bit values are rounded:
        // 9007199254740993 becomes 9007199254740992.
        case UA_INT64:
            *out = static_cast<UA_Double>(*static_cast<const UA_Int64*>(p));
            return true;
        case UA_UINT64:
            *out = static_cast<UA_Double>(*static_cast<const UA_UInt64*>(p));
            return true;
        case UA_FLOAT:
            *out = *static_cast<const UA_Float*>(p);
            return true;
        case UA_DOUBLE:
            *out = *static_cast<const UA_Double*>(p);
            return true;
        default:
            return false;
    }
}

}  // namespace ua
