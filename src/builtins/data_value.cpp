// DataValue: a variant with an optional status and time stamps; its named
// operations (the codec is in data_value.h) and its lifecycle.
#include "builtins/data_value.h"

#include "core/heap.h"

extern "C" {

UA_Int32 UA_DataValue_init(UA_DataValue* p) {
    if (p == nullptr) return UA_RETVAL_ERROR;
    ua::data_value_init(p);
    return UA_RETVAL_OK;
}

UA_Int32 UA_DataValue_new(UA_DataValue** p) {
    return ua::new_value<UA_DataValue, UA_DataValue_init>(p);
}

UA_Int32 UA_DataValue_deleteMembers(UA_DataValue* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    UA_Variant_deleteMembers(&p->value);
    return UA_RETVAL_OK;
}

UA_Int32 UA_DataValue_delete(UA_DataValue* p) {
    return ua::delete_value<UA_DataValue, UA_DataValue_deleteMembers>(p);
}

// A value the variant copy refuses leaves dst untouched as a whole.
UA_Int32 UA_DataValue_copy(const UA_DataValue* src, UA_DataValue* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 index = 0;
    if (const UA_Int32 refused = ua::variant_content_type(src->value, &index)) return refused;
    ua::data_value_copy_fields(*src, *dst);
    return UA_Variant_copy(&src->value, &dst->value);
}

UA_Int32 UA_DataValue_calcSize(const UA_DataValue* p) {
    return ua::data_value_calcSize(p);
}

UA_Int32 UA_DataValue_encodeBinary(const UA_DataValue* src, UA_Int32* pos, UA_ByteString* dst) {
    return ua::data_value_encode(src, pos, dst);
}

UA_Int32 UA_DataValue_decodeBinary(const UA_ByteString* src, UA_Int32* pos, UA_DataValue* dst) {
    return ua::data_value_decode(src, pos, dst);
}

}  // extern "C"
