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

UA_Int32 UA_DataValue_deleteMembers(UA_DataValue* p) {
    if (p == nullptr) return UA_RETVAL_INVALID;
    UA_Variant_deleteMembers(&p->value);
    return UA_RETVAL_OK;
}

// A value the variant copy refuses leaves dst untouched as a whole.
UA_Int32 UA_DataValue_copy(const UA_DataValue* src, UA_DataValue* dst) {
    if (src == nullptr || dst == nullptr) return UA_RETVAL_INVALID;
    UA_Int32 index = 0;
    if (const UA_Int32 refused = ua::variant_content_type(src->value, &index)) return refused;
    ua::data_value_copy_fields(*src, *dst);
    return UA_Variant_copy(&src->value, &dst->value);
}

}  // extern "C"
