// Lookups between a record's type index and the node id of its default
// binary encoding.
#include "namespace0/encodings.h"

#include <algorithm>

#include "namespace0/record.h"

extern "C" {

UA_Int32 UA_ns0EncodingToVTableIndex(UA_Int32 encodingId) {
    const ua::BinaryEncoding* begin = ua::binary_encodings;
    const ua::BinaryEncoding* end = begin + ua::binary_encoding_count;
    const ua::BinaryEncoding* found = std::lower_bound(
        begin, end, encodingId, [](const ua::BinaryEncoding& e, UA_Int32 id) { return e.encodingId < id; });
    if (found == end || found->encodingId != encodingId) return UA_RETVAL_INVALID;
    return found->type;
}

UA_Int32 UA_VTableIndexToNs0Encoding(UA_Int32 type) {
    if (type < 0 || type >= UA_VTABLE_SIZE || ua::type_rows[type].encodingId == 0) return UA_RETVAL_INVALID;
    return ua::type_rows[type].encodingId;
}

}  // extern "C"
