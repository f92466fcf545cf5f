// The invalid type, the delete of borrowed data and the namespace-zero lookup.
#include "namespace0/statuscode_names.h"
#include "namespace0/tables.h"
#include "ua_statuscodes.h"

namespace ua {

UA_Int32 phantom_delete(void*) {
    return UA_RETVAL_OK;
}

const UA_ByteString continued_decode = {0, nullptr};

}  // namespace ua

extern "C" {

const char* UA_StatusCode_name(UA_StatusCode code) {
    for (int i = 0; i < ua::statuscode_name_count; ++i)
        if (ua::statuscode_names[i].value == code) return ua::statuscode_names[i].name;
    for (int i = 0; i < ua::current_statuscode_name_count; ++i)
        if (ua::current_statuscode_names[i].value == code) return ua::current_statuscode_names[i].name;
    return nullptr;
}

UA_Int32 UA_InvalidType_calcSize(const void*) {
    return 0;
}
UA_Int32 UA_InvalidType_encodeBinary(const void*, UA_Int32*, UA_ByteString*) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_decodeBinary(const UA_ByteString*, UA_Int32*, void*) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_init(void*) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_new(void**) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_copy(const void*, void*) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_delete(void*) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_deleteMembers(void*) {
    return UA_RETVAL_INVALID;
}
UA_Int32 UA_InvalidType_free(void*) {
    return UA_RETVAL_INVALID;
}

UA_Int32 UA_ns0ToVTableIndex(UA_Int32 id) {
    if (id == 0) return UA_INVALIDTYPE;
    // An id that stands at the index one below its value needs no search:
    // the built-ins, whose ids 1 to 25 variants carry, stand at 0 to 24.
    if (id > 0 && id <= UA_INVALIDTYPE && ua::sorted_ns0_ids[id - 1] == id) return id - 1;
    // Binary search by hand: std::lower_bound would leave an instantiation
    // of the C++ library among the symbols of an unoptimised build.
    UA_Int32 low = 0, high = UA_INVALIDTYPE;  // the id, if listed, is in [low, high)
    while (low < high) {
        const UA_Int32 mid = low + (high - low) / 2;
        if (ua::sorted_ns0_ids[mid] < id)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == UA_INVALIDTYPE || ua::sorted_ns0_ids[low] != id) return UA_RETVAL_INVALID;
    return low;
}

}  // extern "C"
